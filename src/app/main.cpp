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
#include "tocalia/playback/informe.h"
#include "tocalia/remote/api.h"
#include "tocalia/ui/admin/admin_listado.h"
#include "tocalia/ui/admin/informe_pdf.h"
#include "tocalia/ui/aplicacion.h"
#include "tocalia/ui/icono.h"
#include "tocalia/ui/screen/main_window.h"
#include "tocalia/ui/theme.h"

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDate>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QString>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {

struct Opciones {
    bool ventana = false;
    bool admin = false;
    bool escanear = false;
    QString listado;  // the PDF to write, empty when not asked
    QString informe;  // the takings report (.pdf or .csv), empty when not asked
    std::optional<QDate> desde, hasta;  // its range
};

constexpr char USO[] = "uso: tocalia [-h] [--ventana] [--admin] [--escanear] [--listado ARCHIVO]\n"
                       "              [--informe ARCHIVO [--desde AAAA-MM-DD] [--hasta AAAA-MM-DD]]\n";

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
               "              escribir el listado de codigos para imprimir (PDF) y salir\n"
               "  --informe ARCHIVO [--desde AAAA-MM-DD] [--hasta AAAA-MM-DD]\n"
               "              escribir el informe de recaudacion (.pdf o .csv) y salir\n",
        stdout);
}

// Takes the value of --informe, --desde or --hasta; the error's text, empty when it is good.
QString leer_informe(const char* nombre, const QString& valor, Opciones& op)
{
    if (!std::strcmp(nombre, "--informe")) {
        const QString ext = QFileInfo(valor).suffix().toLower();
        if (valor.isEmpty() || (ext != QLatin1String("pdf") && ext != QLatin1String("csv")))
            return QStringLiteral("--informe necesita el nombre de un archivo .pdf o .csv");
        op.informe = valor;
        return {};
    }
    const QDate fecha = QDate::fromString(valor, QStringLiteral("yyyy-MM-dd"));
    if (!fecha.isValid())
        return QStringLiteral("%1 necesita una fecha AAAA-MM-DD: %2").arg(QLatin1String(nombre), valor);
    (!std::strcmp(nombre, "--desde") ? op.desde : op.hasta) = fecha;
    return {};
}

int error_de_uso(const QString& texto)
{
    std::fputs(USO, stderr);
    std::fprintf(stderr, "tocalia: error: %s\n", texto.toLocal8Bit().constData());
    return 2;
}

// The options as the parser knows them, and what each does to Opciones.
struct Linea {
    QCommandLineOption opcion;
    bool Opciones::*interruptor = nullptr;  // a switch
    // or an option with a value: takes it and gives the error's text, empty
    // when the value is good
    std::function<QString(const QString& valor, Opciones& op)> tomar = {};
};

QList<Linea> lineas()
{
    return {
        {QCommandLineOption(QStringList{QStringLiteral("h"), QStringLiteral("help")})},
        {QCommandLineOption(QStringLiteral("ventana")), &Opciones::ventana},
        {QCommandLineOption(QStringLiteral("admin")), &Opciones::admin},
        {QCommandLineOption(QStringLiteral("escanear")), &Opciones::escanear},
        {QCommandLineOption(QStringLiteral("listado"), {}, QStringLiteral("ARCHIVO")), nullptr,
            [](const QString& valor, Opciones& op) {
                op.listado = valor;
                return valor.isEmpty() ? QStringLiteral("--listado necesita el nombre del archivo PDF") : QString();
            }},
        {QCommandLineOption(QStringLiteral("informe"), {}, QStringLiteral("ARCHIVO")), nullptr,
            [](const QString& valor, Opciones& op) { return leer_informe("--informe", valor, op); }},
        {QCommandLineOption(QStringLiteral("desde"), {}, QStringLiteral("AAAA-MM-DD")), nullptr,
            [](const QString& valor, Opciones& op) { return leer_informe("--desde", valor, op); }},
        {QCommandLineOption(QStringLiteral("hasta"), {}, QStringLiteral("AAAA-MM-DD")), nullptr,
            [](const QString& valor, Opciones& op) { return leer_informe("--hasta", valor, op); }},
    };
}

// Returns the exit status to end with, or -1 to go on. The parser reads the
// options; it tells what it did not understand but not where, and arguments
// count from the left (the help wins only when it comes before the first one
// not understood), so one pass finds the first of either.
int leer_opciones(int argc, char** argv, Opciones& op)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    const QList<Linea> todas = lineas();
    for (const Linea& l : todas)
        parser.addOption(l.opcion);
    const bool entendido = parser.parse(args);

    // The line a "--name" or "--name=value" argument names, if any (long
    // names only: "--h" is no way to ask for help).
    const auto linea = [&](const QString& a) -> const Linea* {
        const QString nombre = a.mid(2).section(QLatin1Char('='), 0, 0);
        for (const Linea& l : todas)
            if (a.startsWith(QLatin1String("--")) && nombre.size() > 1 && l.opcion.names().contains(nombre))
                return &l;
        return nullptr;
    };
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        const Linea* l = linea(a);
        const bool junto = a.contains(QLatin1Char('='));
        if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            imprimir_ayuda();
            return 0;
        }
        if (l && l->tomar) {
            Opciones prueba;
            const QString valor = junto ? a.section(QLatin1Char('='), 1) : args.value(++i);
            if (const QString error = l->tomar(valor, prueba); !error.isEmpty())
                return error_de_uso(error);
        } else if (!l || junto) {
            return error_de_uso(QStringLiteral("argumento no reconocido: ") + a);
        }
    }
    if (!entendido)
        return error_de_uso(parser.errorText());

    for (const Linea& l : todas) {
        if (l.interruptor)
            op.*l.interruptor = parser.isSet(l.opcion);
        else if (l.tomar && parser.isSet(l.opcion))
            l.tomar(parser.value(l.opcion), op);
    }
    if (op.informe.isEmpty() && (op.desde || op.hasta))
        return error_de_uso(QStringLiteral("--desde y --hasta van con --informe"));
    if (op.desde && op.hasta && *op.desde > *op.hasta)
        return error_de_uso(QStringLiteral("--desde es posterior a --hasta"));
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
bool datos_utilizables(bool con_integridad = true)
{
    const QString problema = tocalia::preparar_datos(con_integridad);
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
        imprimir(QStringLiteral("Listado guardado en %1: %2, %3")
                     .arg(QFileInfo(op.listado).absoluteFilePath(),
                         cantidad(r.canciones, QStringLiteral("cancion"), QStringLiteral("canciones")),
                         cantidad(r.paginas, QStringLiteral("pagina"), QStringLiteral("paginas"))));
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
    ventana.set_ventana_forzada(op.ventana);
    QObject::connect(&ventana, &ui::VentanaTocalia::cerrando, &remoto, &RemotoEngine::shutdown);

    // The window is built and holds the video output: the first song starts
    // while its first frame is drawn, not after.
    engine.start();
    if (cfg.get_bool(QStringLiteral("pantalla_completa")) && !op.ventana)
        ventana.showFullScreen();
    else {
        ventana.resize(1366, 768);
        ventana.show();
    }
    remoto.start();

    // The integrity check reads the whole file, which grows with the library:
    // it runs once the first song has started and the event loop turns, on a
    // worker of its own, and a file that fails it ends the kiosk with the line
    // and status a check before the window gives.
    bool rechazada = false;
    std::unique_ptr<QThread> chequeo(QThread::create([&ventana, &rechazada] {
        const QString problema = comprobar_integridad();
        get_db().close();
        if (problema.isEmpty())
            return;
        QMetaObject::invokeMethod(
            &ventana,
            [&ventana, &rechazada, problema] {
                rechazada = true;
                std::fprintf(stderr, "%s\n", problema.toUtf8().constData());
                ventana.close();
                QCoreApplication::exit(1);
            },
            Qt::QueuedConnection);
    }));
    QTimer::singleShot(0, &app, [&chequeo] { chequeo->start(QThread::LowPriority); });
    // Its worker ends before the database it reads.
    const auto esperar_chequeo = qScopeGuard([&chequeo] { chequeo->wait(); });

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
            return rechazada ? 1 : 0;  // the administration closed the kiosk (an update installs)
    }
    const int estado = app.exec();
    return rechazada ? 1 : estado;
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

// Writes the takings report of the range and prints where it went. The
// charts are graphics widgets: a widget application, offscreen.
int _informe_consola(int argc, char** argv, const Opciones& op)
{
    using namespace tocalia;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return _sin_caerse(
        [&] {
            const informe::Informe inf = informe::calcular(op.desde, op.hasta);
            const ui::ResumenInforme r = ui::escribir_informe(op.informe, inf);
            QString linea = QStringLiteral("Informe guardado en %1: %2 dias")
                                .arg(QFileInfo(op.informe).absoluteFilePath())
                                .arg(r.dias);
            if (!inf.dias.empty())
                linea += QLatin1Char(' ') + informe::texto_del_rango(inf.desde, inf.hasta);
            if (r.paginas)
                linea += QStringLiteral(", %1 paginas").arg(r.paginas);
            imprimir(linea);
            std::fflush(stdout);
            return 0;
        },
        true);
}

}  // namespace

int main(int argc, char** argv)
{
    Opciones op;
    if (const int fin = leer_opciones(argc, argv, op); fin >= 0)
        return fin;

    if (!op.listado.isEmpty())
        return datos_utilizables() ? _listado_consola(argc, argv, op) : 1;
    if (!op.informe.isEmpty())
        return datos_utilizables() ? _informe_consola(argc, argv, op) : 1;

    // The console scan wins over --ventana and --admin; no GUI is created.
    if (op.escanear) {
        if (!datos_utilizables())
            return 1;
        return _sin_caerse([] { return _escanear_consola(); }, true);
    }

    // The kiosk checks the file's integrity once the first song plays.
    if (!datos_utilizables(false))
        return 1;
    return _sin_caerse([&] { return _arrancar_kiosco(argc, argv, op); }, false);
}
