// Process entry: command line first (nothing else happens for a bad one),
// then the console scan or the kiosk.
#include "tocalia/core/config.h"
#include "tocalia/core/db.h"
#include "tocalia/core/models.h"
#include "tocalia/core/tocalia.h"
#include "tocalia/core/vigilante.h"
#include "tocalia/library/library.h"
#include "tocalia/library/listado.h"
#include "tocalia/playback/engine.h"
#include "tocalia/remote/api.h"
#include "tocalia/ui/admin/admin_listado.h"
#include "tocalia/ui/aplicacion.h"
#include "tocalia/ui/icono.h"
#include "tocalia/ui/screen/main_window.h"
#include "tocalia/ui/theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QString>
#include <cstdio>
#include <cstring>
#include <exception>
#include <unistd.h>

namespace {

struct Opciones {
    bool ventana = false;
    bool admin = false;
    bool escanear = false;
    QString listado;  // the PDF to write, empty when not asked
};

constexpr char USO[] = "uso: tocalia [-h] [--ventana] [--admin] [--escanear] [--listado ARCHIVO]\n";

void imprimir_ayuda()
{
    std::fputs(USO, stdout);
    std::printf("\n%s %s\n\n", tocalia::APP_NAME, tocalia::VERSION);
    std::fputs("opciones:\n"
               "  -h, --help  mostrar esta ayuda y salir\n"
               "  --ventana   no iniciar en pantalla completa\n"
               "  --admin     abrir la administracion al arrancar\n"
               "  --escanear  escanear la biblioteca por consola y salir\n"
               "  --listado ARCHIVO\n"
               "              escribir el listado de codigos para imprimir (PDF) y salir\n",
        stdout);
}

// Returns the exit status to end with, or -1 to go on.
int leer_opciones(int argc, char** argv, Opciones& op)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!std::strcmp(a, "-h") || !std::strcmp(a, "--help")) {
            imprimir_ayuda();
            return 0;
        }
        if (!std::strcmp(a, "--ventana"))
            op.ventana = true;
        else if (!std::strcmp(a, "--admin"))
            op.admin = true;
        else if (!std::strcmp(a, "--escanear"))
            op.escanear = true;
        else if (!std::strcmp(a, "--listado") || !std::strncmp(a, "--listado=", 10)) {
            const char* valor = a[9] == '=' ? a + 10 : (i + 1 < argc ? argv[++i] : "");
            if (!*valor) {
                std::fputs(USO, stderr);
                std::fputs("tocalia: error: --listado necesita el nombre del archivo PDF\n", stderr);
                return 2;
            }
            op.listado = QString::fromLocal8Bit(valor);
        } else {
            std::fputs(USO, stderr);
            std::fprintf(stderr, "tocalia: error: argumento no reconocido: %s\n", a);
            return 2;
        }
    }
    return -1;
}

void imprimir(const QString& linea)
{
    std::fputs(linea.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    // Progress shows as it happens, also through a pipe; a pipe or file is
    // flushed at most every 100 ms, since a flush per song costs more than
    // the song's database write.
    static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    static QElapsedTimer desde_flush;
    if (terminal || !desde_flush.isValid() || desde_flush.elapsed() >= 100) {
        std::fflush(stdout);
        desde_flush.start();
    }
}

// Opens and checks the data folder and the database before anything else
// uses them (console scan and kiosk alike). Prints the operator's line and
// returns false when they cannot be used.
bool datos_utilizables()
{
    const QString problema = tocalia::preparar_datos();
    if (problema.isEmpty())
        return true;
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", problema.toUtf8().constData());
    return false;
}

// Scans every genre and prints its progress, summary, errors and the library
// figures. Per-file problems are printed, not fatal: it returns 0. Another
// scan running (any process) throws before the first line.
int _escanear_consola()
{
    using namespace tocalia;
    const library::BloqueoEscaneo bloqueo;
    imprimir(
        QStringLiteral("%1 %2 - escaneo del repositorio local\n").arg(QLatin1String(APP_NAME), QLatin1String(VERSION)));
    // This process does nothing but the scan: its connection may trade the
    // last commits on power loss for speed, as the administration's worker does.
    get_db().relax_durability();
    const bool video = get_config().get_bool(QStringLiteral("incluir_video_al_escanear"));
    const library::ScanResult r =
        library::scan_all(video, [](const QString& texto) { imprimir(QStringLiteral("  ") + texto); });
    imprimir(QString());
    imprimir(r.resumen());
    for (const QString& e : r.errores)
        imprimir(QStringLiteral("  ! ") + e);
    const QVariantMap st = library::library_stats();
    imprimir(QString());
    imprimir(QStringLiteral("Biblioteca: %1 generos, %2 artistas, %3 canciones")
                 .arg(st.value(QStringLiteral("generos")).toLongLong())
                 .arg(st.value(QStringLiteral("artistas")).toLongLong())
                 .arg(st.value(QStringLiteral("canciones")).toLongLong()));
    std::fflush(stdout);
    return 0;
}

// Writes the printable code catalogue (after the console scan when both are
// asked for) and prints where it went. No window opens: the fonts need a GUI
// application, which runs offscreen so this works without a display.
int _listado_consola(int argc, char** argv, const Opciones& op)
{
    using namespace tocalia;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    try {
        if (op.escanear)
            _escanear_consola();
        int decena = 0;
        const listado::Resumen r = listado::escribir(op.listado, ui::opciones_de_listado(), [&](int hechas, int total) {
            for (; total > 0 && (decena + 1) * total <= hechas * 10; ++decena)
                imprimir(QStringLiteral("  %1%").arg((decena + 1) * 10));
        });
        imprimir(QStringLiteral("Listado guardado en %1: %2 canciones, %3 paginas")
                     .arg(QFileInfo(op.listado).absoluteFilePath())
                     .arg(r.canciones)
                     .arg(r.paginas));
        return 0;
    } catch (const DatabaseError& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", describir_error(e, get_db().path()).toUtf8().constData());
    } catch (const Rechazo& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "tocalia: error: %s\n", e.mensaje().toUtf8().constData());
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "tocalia: error: %s\n", e.what());
    }
    return 1;
}

// The kiosk: settings, theme, engine and relay, window, engine start, the
// event loop. The window's close shuts the relay and the engine down.
int _arrancar_kiosco(int argc, char** argv, const Opciones& op)
{
    using namespace tocalia;
    QGuiApplication::setApplicationDisplayName(QLatin1String(APP_NAME));
    // Qt's Spanish and the GUI thread's error boundary.
    ui::Aplicacion app(argc, argv);
    app.hablar_espanol();
    QApplication::setApplicationName(QLatin1String(APP_NAME));
    QApplication::setApplicationVersion(QLatin1String(VERSION));

    if (QFileInfo::exists(ui::icono::ORIGEN) && !QFileInfo::exists(ui::icono::destino()))
        ui::icono::generar_multitamano();
    QApplication::setWindowIcon(ui::icono::icono_app());

    // The first settings read creates or migrates the database.
    Config& cfg = get_config();
    // A scan that was killed left songs the search index has not taken yet
    // (searches find them meanwhile, more slowly).
    try {
        library::indexar_busqueda_pendiente();
    } catch (const DatabaseError&) {
        // a disk that cannot take it now: the next scan does it
    }
    ui::theme::aplicar(app, cfg.get(QStringLiteral("tema"), QStringLiteral("oscuro")),
        cfg.get(QStringLiteral("escala_ui"), QStringLiteral("auto")));

    Engine engine;
    app.set_engine(&engine);
    RemotoEngine remoto(engine);
    ui::VentanaTocalia ventana(engine);
    QObject::connect(&ventana, &ui::VentanaTocalia::cerrando, &remoto, &RemotoEngine::shutdown);

    if (cfg.get_bool(QStringLiteral("pantalla_completa")) && !op.ventana)
        ventana.showFullScreen();
    else {
        ventana.resize(1366, 768);
        ventana.show();
    }

    engine.start();
    remoto.start();

    // A GUI thread frozen for 30 s (longer than any wait the program does on
    // it) starts the kiosk again, without reopening the administration.
    QStringList programa{QStringLiteral("/proc/self/exe")};
    for (int i = 0; i < argc; ++i)
        if (i == 0 || std::strcmp(argv[i], "--admin") != 0)
            programa << QString::fromLocal8Bit(argv[i]);
    const Vigilante vigilante(programa, std::chrono::seconds(30));

    if (op.admin) {
        ventana._abrir_admin();
        if (!ventana.isVisible())
            return 0;  // the administration closed the kiosk (an update installs)
    }
    return app.exec();
}

// Runs one way of starting (the console scan, the kiosk) and hands back its
// exit status. A refusal, a database that fails (a full disk, a file that went
// bad) or any other failure ends as the operator's line on stderr and status
// 1, no crash. `vaciar_salida`: flush stdout first, so a console report stays
// ahead of that line.
template <typename Camino> int _sin_caerse(Camino camino, bool vaciar_salida)
{
    QString problema;
    try {
        return camino();
    } catch (const tocalia::Rechazo& e) {
        problema = e.mensaje();
    } catch (const tocalia::DatabaseError& e) {
        problema = tocalia::describir_error(e, tocalia::get_db().path());
    } catch (const std::exception& e) {
        problema = QStringLiteral("tocalia: error: ") + QString::fromLocal8Bit(e.what());
    }
    if (vaciar_salida)
        std::fflush(stdout);
    std::fprintf(stderr, "%s\n", problema.toUtf8().constData());
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    Opciones op;
    if (const int fin = leer_opciones(argc, argv, op); fin >= 0)
        return fin;

    if (!op.listado.isEmpty())
        return datos_utilizables() ? _listado_consola(argc, argv, op) : 1;

    // The console scan wins over --ventana and --admin; no GUI is created.
    if (op.escanear) {
        if (!datos_utilizables())
            return 1;
        return _sin_caerse([] { return _escanear_consola(); }, true);
    }

    if (!datos_utilizables())
        return 1;
    return _sin_caerse([&] { return _arrancar_kiosco(argc, argv, op); }, false);
}
