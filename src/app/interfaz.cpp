// The interface module's entry: the kiosk, the code catalogue and the
// takings report, each after its own data check.
#include "app/interfaz.h"

#include "app/admin_de_serie.h"

#include "tocalia/core/config.h"
#include "tocalia/core/db.h"
#include "tocalia/core/db_diagnostico.h"
#include "tocalia/core/models.h"
#include "tocalia/core/tocalia.h"
#include "tocalia/core/vigilante.h"
#include "tocalia/library/library.h"
#include "tocalia/library/listado.h"
#include "tocalia/playback/engine.h"
#include "tocalia/playback/informe.h"
#include "tocalia/playback/player.h"
#include "tocalia/remote/api.h"
#include "tocalia/ui/admin/admin_listado.h"
#include "tocalia/ui/admin/informe_pdf.h"
#include "tocalia/ui/aplicacion.h"
#include "tocalia/ui/icono.h"
#include "tocalia/ui/screen/main_window.h"
#include "tocalia/ui/theme.h"
#include "tocalia/updates/updater.h"

#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibrary>
#include <QScopeGuard>
#include <QString>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>

namespace {

using namespace tocalia::app;

// Writes the printable code catalogue (after the console scan when both are
// asked for) and prints where it went. No window opens: the fonts need a GUI
// application, which runs offscreen so this works without a display.
int listado_consola(int argc, char** argv, const Opciones& op)
{
    using namespace tocalia;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    try {
        if (op.escanear)
            escanear_consola();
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

// GStreamer reads its plugin registry the first time Qt Multimedia makes a
// player; a worker starts it while the application and the settings load.
// gst_init may be called from any thread and more than once: Qt's own call
// then returns at once. The library is the one Qt's backend loads; without
// it nothing is started here.
std::jthread adelantar_gstreamer()
{
    tocalia::QtMediaBackend::preparar_gstreamer();  // its environment, before any thread reads it
    return std::jthread([] {
        QLibrary gst(QStringLiteral("gstreamer-1.0"), 0);
        if (auto iniciar = reinterpret_cast<void (*)(int*, char***)>(gst.resolve("gst_init")))
            iniciar(nullptr, nullptr);
    });
}

// The kiosk: settings, theme, engine and relay, window, engine start, the
// event loop. The window's close shuts the relay and the engine down.
int arrancar_kiosco(int argc, char** argv, const Opciones& op)
{
    using namespace tocalia;
    const std::jthread gstreamer = adelantar_gstreamer();
    QGuiApplication::setApplicationDisplayName(QLatin1String(APP_NAME));
    // Qt's Spanish and the GUI thread's error boundary.
    ui::Aplicacion app(argc, argv);
    app.hablar_espanol();
    QApplication::setApplicationName(QLatin1String(APP_NAME));
    QApplication::setApplicationVersion(QLatin1String(VERSION));

    // The first settings read creates or migrates the database.
    Config& cfg = get_config();
    // A scan that was killed left songs the search index has not taken yet
    // (searches find them meanwhile, more slowly).
    try {
        library::indexar_busqueda_pendiente();
    } catch (const DatabaseError&) {
        // a disk that cannot take it now: the next scan does it
    }
    // The first view's genre counts walk the whole catalogue: a worker reads
    // them while the player loads.
    ui::adelantar_generos();
    ui::theme::aplicar(app, cfg.get(QStringLiteral("tema"), QStringLiteral("oscuro")),
        cfg.get(QStringLiteral("escala_ui"), QStringLiteral("auto")));

    Engine engine;
    app.set_engine(&engine);
    Actualizador actualizador(engine);
    conectar_actualizador(engine, actualizador);
    RemotoEngine remoto(engine);
    ui::VentanaTocalia ventana(engine);
    // Queued: the call that started the install script returns first.
    QObject::connect(
        &actualizador, &Actualizador::actualizacion_aplicandose, &ventana, &QWidget::close, Qt::QueuedConnection);
    ventana.set_ventana_forzada(op.ventana);
    ventana.set_fabrica_admin(admin_de_serie);
    QObject::connect(&ventana, &ui::VentanaTocalia::cerrando, &remoto, &RemotoEngine::shutdown);

    // The window is built and holds the video output: the first song starts
    // while its first frame is drawn, not after.
    engine.start();
    // What the first song does not need waits until it has started.
    if (QFileInfo::exists(ui::icono::ORIGEN) && !QFileInfo::exists(ui::icono::destino()))
        ui::icono::generar_multitamano();
    QApplication::setWindowIcon(ui::icono::icono_app());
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
        ventana.abrir_admin();
        if (!ventana.isVisible())
            return rechazada ? 1 : 0;  // the administration closed the kiosk (an update installs)
    }
    const int estado = app.exec();
    return rechazada ? 1 : estado;
}

// Writes the takings report of the range and prints where it went. The
// charts are graphics widgets: a widget application, offscreen.
int informe_consola(int argc, char** argv, const Opciones& op)
{
    using namespace tocalia;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return sin_caerse(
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

int tocalia_interfaz(int argc, char** argv, const tocalia::app::Opciones* opciones)
{
    const Opciones& op = *opciones;
    if (!op.listado.isEmpty())
        return datos_utilizables() ? listado_consola(argc, argv, op) : 1;
    if (!op.informe.isEmpty())
        return datos_utilizables() ? informe_consola(argc, argv, op) : 1;
    // The kiosk checks the file's integrity once the first song plays.
    if (!datos_utilizables(false))
        return 1;
    return sin_caerse([&] { return arrancar_kiosco(argc, argv, op); }, false);
}
