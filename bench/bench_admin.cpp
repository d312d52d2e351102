// The administration window on large libraries, on the offscreen platform:
// building it over a 100,000-song catalogue until its tree first paints,
// reloading that tree, listing the 5,000 songs of one artist, a song search,
// and the GUI thread's longest stall while a 5,000-file
// scan runs from the library tab with a real song playing (the player's
// position reports must keep coming).
//   TOCALIA_BENCH_CANCIONES  songs of the catalogue (100000)
//   TOCALIA_BENCH_GENEROS    genres of the catalogue (200)
//   TOCALIA_BENCH_ARTISTAS   artists of the catalogue (5000)
//   TOCALIA_BENCH_ARCHIVOS   files of the scanned tree (5000)
#include "biblioteca_sintetica.h"
#include "resumen.h"

#include "support/fake_media.h"
#include "support/media.h"
#include "tocalia/core/config.h"
#include "tocalia/core/db.h"
#include "tocalia/library/library.h"
#include "tocalia/playback/engine.h"
#include "tocalia/playback/player.h"
#include "tocalia/ui/admin/admin.h"
#include "tocalia/ui/admin/admin_biblioteca.h"
#include "tocalia/ui/theme.h"
#include "ui/admin/acceso_biblioteca.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <memory>

using namespace tocalia;
using namespace tocalia::ui;

namespace {

// Drives the administration window through its own event loop and times what an operator would
// wait for, mostly from a request to the first paint that follows it. Setup fills a catalogue
// database and a tree of audio files in a temporary directory, then registers the benchmarks. Each
// benchmark first points the process-wide database at the file it needs, because the scan works on
// another one than the rest. Times are taken by hand with an elapsed timer and passed on in
// seconds. The closing step prints the figures beside their limits, then lets go of the database
// before its directory is deleted.
std::unique_ptr<QTemporaryDir> trabajo;
bench::Arbol arbol;
QString cancion_larga;
// Largest stall over the scan iterations of the whole process. The counter pausa_max_ms is
// overwritten by each iteration, so this is the value that keeps the worst one.
double peor_pausa_ms = 0.0;

// Needs trabajo to be set, so it can be called from the setup step onwards and until the closing
// step resets it.
QString ruta(const char* nombre)
{
    return trabajo->filePath(QString::fromLatin1(nombre));
}

// Makes `archivo` the process-wide database (the catalogue one is kept
// between runs; the scan one starts empty every time).
void usar_base(const QString& archivo, bool vaciar)
{
    reset_config();
    // The current database is let go before its files are removed, so that nothing is deleted
    // under an open connection.
    set_db(nullptr);
    // SQLite keeps its write-ahead log and shared memory in files beside the database. They go
    // with it, or an old log would be left next to a new, empty file.
    if (vaciar)
        for (const char* sufijo : {"", "-wal", "-shm"})
            QFile::remove(archivo + QLatin1String(sufijo));
    set_db(std::make_unique<Database>(archivo));
}

// Notes the first paint of a widget.
class Pintura : public QObject {
public:
    // The filter has to be in place before the paint it waits for. An object created after the
    // widget was painted sees only the next paint.
    explicit Pintura(QWidget* w) { w->installEventFilter(this); }
    bool pintado = false;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        // Stays true once set, whatever events follow. A filter runs before the widget handles the
        // event, so the flag is raised just ahead of the painting itself.
        pintado = pintado || e->type() == QEvent::Paint;
        // False lets the event go on to the widget, which still paints as usual.
        return false;
    }
};

void esperar_pintura(const Pintura& p)
{
    // Ends at a paint and at nothing else, so the widget must be visible with an update due. The
    // flag is looked at after processEvents returns, so the measured time includes the painting.
    while (!p.pintado)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void BM_AbrirVentana(benchmark::State& state)
{
    // Another benchmark may have left a different database in use. False keeps the rows that setup
    // wrote.
    usar_base(ruta("catalogo.db"), false);
    Engine engine(std::make_unique<test::FakeMediaBackend>());
    for (auto _ : state) {
        QElapsedTimer reloj;
        reloj.start();
        auto w = std::make_unique<VentanaAdmin>(engine);
        // A tree widget draws its items on its viewport, so the paint events arrive there and not
        // at the tree. The filter goes in after construction, which is already being timed, and
        // before show, so the first paint cannot be missed.
        Pintura p(tocalia::test::AccesoBiblioteca::arbol(*w->biblioteca())->viewport());
        w->show();
        esperar_pintura(p);
        // Nanoseconds to seconds: 250,000,000 ns is reported as 0.25.
        state.SetIterationTime(reloj.nsecsElapsed() / 1e9);
        state.counters["elementos"] = tocalia::test::AccesoBiblioteca::arbol(*w->biblioteca())->topLevelItemCount();
        // The window is destroyed after the time has been stored, and the events still queued are
        // handled here, so that neither is charged to the next iteration.
        w.reset();
        QCoreApplication::processEvents();
    }
}

// The administration over the catalogue, shown and settled.
struct AdminDelCatalogo {
    // Opens the catalogue as a side effect. It is called from the initializer of engine, which
    // puts the right database in place before the engine and the window are constructed.
    static std::unique_ptr<test::FakeMediaBackend> medios()
    {
        usar_base(ruta("catalogo.db"), false);
        return std::make_unique<test::FakeMediaBackend>();
    }
    AdminDelCatalogo()
        : engine(medios())
        , w(engine)
    {
        // The window's opening work and first paint happen here, outside the time of the benchmark
        // that uses it.
        w.show();
        QCoreApplication::processEvents();
    }
    // Members are built in the order they are declared: the window takes a reference to the
    // engine, so engine must stay above w. Destruction runs the other way and removes the window
    // first.
    Engine engine;
    VentanaAdmin w;
};

void BM_RecargarArbol(benchmark::State& state)
{
    AdminDelCatalogo a;
    VentanaAdmin& w = a.w;
    QTreeWidget* arbol_w = tocalia::test::AccesoBiblioteca::arbol(*w.biblioteca());
    // A selected artist deep in the tree, as after an operator's click.
    QTreeWidgetItem* g = arbol_w->topLevelItem(arbol_w->topLevelItemCount() / 2);
    // With 200 genres this is the first artist of the one at index 100, or the genre itself when
    // it has no artists.
    arbol_w->setCurrentItem(g->childCount() ? g->child(0) : g);
    for (auto _ : state) {
        Pintura p(arbol_w->viewport());
        // Asks for a repaint up front, so that the wait below has a paint to end on even if the
        // reload asks for none. The request is queued and is served once events are processed,
        // after the reload.
        arbol_w->viewport()->update();
        QElapsedTimer reloj;
        reloj.start();
        test::AccesoBiblioteca::cargar_arbol(*w.biblioteca());
        esperar_pintura(p);
        state.SetIterationTime(reloj.nsecsElapsed() / 1e9);
    }
}

// One artist of 5,000 songs in the catalogue, for the song list.
qint64 artista_grande = 0;

// Needs a genre in the database, so it runs after the catalogue has been filled.
void agregar_artista_grande()
{
    Database& db = get_db();
    const qint64 genero = db.scalar(QStringLiteral("SELECT MIN(id) FROM genres")).toLongLong();
    artista_grande = db.execute(QStringLiteral("INSERT INTO artists(genre_id, name, folder) VALUES(?, ?, ?)"),
                           {genero, QStringLiteral("Bench grande"), trabajo->filePath(QStringLiteral("grande"))})
                         .lastrowid;
    std::vector<Params> filas;
    // Codes run from G00000 to G04999 and titles from Grande 0 to Grande 4999, which the search
    // benchmark relies on. Durations cycle from 100 to 399: song 301 gets 101. The rows are all
    // that the list needs, as no files are written at these paths.
    for (int i = 0; i < 5000; ++i)
        filas.push_back({artista_grande, QStringLiteral("G%1").arg(i, 5, 10, QLatin1Char('0')),
            QStringLiteral("Grande %1").arg(i), QStringLiteral("Bench grande"), 100.0 + i % 300,
            trabajo->filePath(QStringLiteral("grande/%1.mp3").arg(i))});
    db.executemany(QStringLiteral("INSERT INTO songs (artist_id, code, title, artist_name, duration, path) "
                                  "VALUES (?, ?, ?, ?, ?, ?)"),
        filas);
    // The rows went in through plain SQL, so the pending search indexing is run now, as part of
    // setup and not of a timed search.
    library::indexar_busqueda_pendiente();
}

// Selecting the 5,000-song artist until its song list is filled and painted.
void BM_CancionesDeUnArtista(benchmark::State& state)
{
    AdminDelCatalogo a;
    VentanaAdmin& w = a.w;
    QTreeWidget* arbol_w = tocalia::test::AccesoBiblioteca::arbol(*w.biblioteca());
    QTreeWidget* lista = tocalia::test::AccesoBiblioteca::canciones(*w.biblioteca());
    QTreeWidgetItem* grande = nullptr;
    // Top-level items are genres and their children artists. The name is compared with the whole
    // text of column 0, so a change to what that column shows would make this lookup fail.
    for (int i = 0; i < arbol_w->topLevelItemCount() && !grande; ++i)
        for (int j = 0; j < arbol_w->topLevelItem(i)->childCount(); ++j)
            if (arbol_w->topLevelItem(i)->child(j)->text(0) == QStringLiteral("Bench grande"))
                grande = arbol_w->topLevelItem(i)->child(j);
    if (!grande) {
        state.SkipWithError("no esta el artista de 5000 canciones");
        return;
    }
    for (auto _ : state) {
        // From the second iteration on the artist is already the current item. Emptying the
        // selection makes selecting it a change again, and the events this causes are handled
        // before the paint filter is installed.
        arbol_w->clearSelection();
        QCoreApplication::processEvents();
        Pintura p(lista->viewport());
        QElapsedTimer reloj;
        reloj.start();
        arbol_w->setCurrentItem(grande);
        esperar_pintura(p);
        state.SetIterationTime(reloj.nsecsElapsed() / 1e9);
        state.counters["filas"] = lista->topLevelItemCount();
    }
}

// A search typed into the library tab's box over the whole catalogue.
void BM_BuscarCanciones(benchmark::State& state)
{
    AdminDelCatalogo a;
    VentanaAdmin& w = a.w;
    PestanaBiblioteca* tab = w.biblioteca();
    int vuelta = 0;
    for (auto _ : state) {
        // The text goes from Grande 40 to Grande 49 and starts over, so consecutive searches
        // differ. Grande 47, for example, begins 111 titles: 47 itself, 470 to 479 and 4700 to
        // 4799. Setting the text is left out of the time, which covers mostrar_canciones and the
        // paint.
        tab->busqueda()->setText(QStringLiteral("Grande 4%1").arg(vuelta++ % 10));
        Pintura p(tocalia::test::AccesoBiblioteca::canciones(*tab)->viewport());
        QElapsedTimer reloj;
        reloj.start();
        tab->mostrar_canciones();
        esperar_pintura(p);
        state.SetIterationTime(reloj.nsecsElapsed() / 1e9);
        state.counters["filas"] = tocalia::test::AccesoBiblioteca::canciones(*tab)->topLevelItemCount();
    }
}

// Each run: a fresh database with the tree's artist folders in one genre, a
// real song playing, then "Escanear TODA la biblioteca" until its end.
void BM_EscaneoConMusica(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        usar_base(ruta("escaneo.db"), true);
        const Genre genero = library::create_genre(QStringLiteral("Bench"));
        // The scan is given its artists here: the folders under the tree's root are registered in
        // the new genre before it starts.
        library::add_artist_folders_from_parent(genero.id, arbol.raiz);
        Engine engine;  // the real media backend
        Player* player = engine.player();
        qint64 posiciones = 0;
        QElapsedTimer desde_posicion;
        double hueco_posicion_ms = 0.0;
        QObject::connect(player, &Player::position_changed, [&](double) {
            // The first report has no predecessor and only starts the clock. Reports at 0, 100 and
            // 250 ms leave a longest gap of 150.
            if (posiciones++ > 0)
                hueco_posicion_ms = std::max(hueco_posicion_ms, desde_posicion.nsecsElapsed() / 1e6);
            desde_posicion.start();
        });
        player->play_file(cancion_larga);
        QElapsedTimer espera;
        espera.start();
        // Three reports show that playback is under way. After 20 seconds without them the
        // benchmark gives up, since gaps between reports would mean nothing.
        while (posiciones < 3 && espera.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (posiciones < 3) {
            state.SkipWithError("el reproductor no informa su posicion");
            return;
        }
        VentanaAdmin w(engine);
        w.show();
        QCoreApplication::processEvents();

        // A zero timer fires once per turn of the event loop.
        QTimer vuelta;
        // The time between two shots is therefore how long the GUI thread was held by one turn.
        // Turns of 12, 3 and 40 ms give a stall of 40.
        vuelta.setInterval(0);
        QElapsedTimer desde_vuelta;
        double pausa_ms = 0.0;
        QObject::connect(&vuelta, &QTimer::timeout, [&] {
            pausa_ms = std::max(pausa_ms, desde_vuelta.nsecsElapsed() / 1e6);
            desde_vuelta.start();
        });
        QEventLoop bucle;
        // Connected before the scan starts. The first biblioteca_cambiada ends the wait, so the
        // signal has to mean that the scan is over.
        QObject::connect(&w, &VentanaAdmin::biblioteca_cambiada, &bucle, &QEventLoop::quit);
        // Clears what was gathered while the song started and the window opened. With the count at
        // zero, the next report only restarts the clock.
        posiciones = 0;
        hueco_posicion_ms = 0.0;
        state.ResumeTiming();

        QElapsedTimer reloj;
        reloj.start();
        // Started before escanear is called, so the first shot also measures the time spent inside
        // that call.
        desde_vuelta.start();
        vuelta.start();
        w.biblioteca()->escanear(library::Alcance::todo);
        bucle.exec();
        vuelta.stop();
        const double segundos = reloj.nsecsElapsed() / 1e9;

        state.PauseTiming();
        state.SetIterationTime(segundos);
        // The database began empty, so this counts the songs of this scan alone. A partial scan is
        // reported as an error and not as a fast time.
        const int canciones = get_db().scalar(QStringLiteral("SELECT COUNT(*) FROM songs")).toInt();
        if (canciones != arbol.archivos)
            state.SkipWithError(
                qPrintable(QStringLiteral("se escanearon %1 de %2").arg(canciones).arg(arbol.archivos)));
        // The song has to outlast the scan for this check to hold.
        if (!player->is_playing())
            state.SkipWithError("la cancion dejo de sonar durante el escaneo");
        peor_pausa_ms = std::max(peor_pausa_ms, pausa_ms);
        state.counters["pausa_max_ms"] = pausa_ms;
        state.counters["posiciones"] = static_cast<double>(posiciones);
        state.counters["hueco_posicion_ms"] = hueco_posicion_ms;
        state.counters["archivos_s"] = arbol.archivos / segundos;
        // Done while the counters that the position slot writes to still exist. They are declared
        // after the engine and would be destroyed before it.
        engine.shutdown();
        state.ResumeTiming();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform when the application object is constructed, so this comes first. A
    // platform already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Before the first multimedia object: no JACK, OpenAL or OSS output.
    QtMediaBackend::preparar_gstreamer();
    QApplication app(argc, argv);
    return bench::correr_en_aplicacion(
        argc, argv,
        [] {
            trabajo = std::make_unique<QTemporaryDir>();
            theme::aplicar(*qApp, QStringLiteral("oscuro"), QStringLiteral("1.0"));
            const int canciones = bench::entero_del_entorno("TOCALIA_BENCH_CANCIONES", 100000);
            const int generos = bench::entero_del_entorno("TOCALIA_BENCH_GENEROS", 200);
            const int artistas = bench::entero_del_entorno("TOCALIA_BENCH_ARTISTAS", 5000);
            const int archivos = bench::entero_del_entorno("TOCALIA_BENCH_ARCHIVOS", 5000);
            QElapsedTimer reloj;
            reloj.start();
            // The one call that empties the catalogue; the benchmarks reopen the same file with
            // false.
            usar_base(ruta("catalogo.db"), true);
            bench::poblar_catalogo(get_db(), canciones, generos, artistas);
            agregar_artista_grande();
            // The count printed is the one requested, without the 5,000 songs added for the large
            // artist.
            std::printf("Catalogo de %d canciones, %d generos, %d artistas en %.1f s\n", canciones, generos, artistas,
                reloj.elapsed() / 1000.0);
            reloj.restart();
            arbol = bench::generar_arbol(ruta("musica"), archivos);
            cancion_larga = test::tono(QStringLiteral("bench_admin_larga.mp3"), 300.0);
            std::printf("Arbol de %d archivos en %lld carpetas, hecho en %.1f s\n", arbol.archivos,
                static_cast<long long>(arbol.carpetas.size()), reloj.elapsed() / 1000.0);
            bench::registrar_manual("BM_AbrirVentana", BM_AbrirVentana, 7);
            bench::registrar_manual("BM_RecargarArbol", BM_RecargarArbol, 9);
            bench::registrar_manual("BM_CancionesDeUnArtista", BM_CancionesDeUnArtista, 9);
            bench::registrar_manual("BM_BuscarCanciones", BM_BuscarCanciones, 9);
            bench::registrar_manual("BM_EscaneoConMusica", BM_EscaneoConMusica, 5);
        },
        [](const bench::Resumen& r) {
            // Seconds to milliseconds, 0.12 becoming 120. A benchmark without a result gives an
            // empty value, which is handed on as it is.
            const auto ms = [&](const char* nombre) -> std::optional<double> {
                if (const auto s = r.segundos(nombre))
                    return *s * 1e3;
                return std::nullopt;
            };
            r.meta("ventana hasta pintar el arbol", ms("BM_AbrirVentana"), "ms", true, 500);
            r.meta("recarga del arbol", ms("BM_RecargarArbol"), "ms", true, 200);
            r.meta("canciones de un artista de 5000", ms("BM_CancionesDeUnArtista"), "ms", true, 100);
            r.meta("una busqueda de canciones", ms("BM_BuscarCanciones"), "ms", true, 30);
            if (const auto s = r.segundos("BM_EscaneoConMusica"))
                std::printf("  Escaneo desde la pestana: %.2f s (%.0f archivos/s)\n", *s, arbol.archivos / *s);
            if (const auto n = r.contador("BM_EscaneoConMusica", "posiciones"))
                std::printf("  Informes de posicion durante el escaneo: %.0f\n", *n);
            std::printf("  Peor pausa de todas las vueltas: %.1f ms\n", peor_pausa_ms);
            r.meta("pausa mas larga del hilo de la interfaz", r.contador("BM_EscaneoConMusica", "pausa_max_ms"), "ms",
                true, 50);
            r.meta("hueco mas largo entre informes de posicion", r.contador("BM_EscaneoConMusica", "hueco_posicion_ms"),
                "ms", true, 1000);
            // The database lies inside the temporary directory, whose destruction deletes its
            // contents, so it is closed first.
            set_db(nullptr);
            trabajo.reset();
        });
}
