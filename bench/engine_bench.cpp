// Soak of the engine: thousands of song changes, half of them requests that
// wait in the queue and half background choices, over a real database.
//   TOCALIA_BENCH_CAMBIOS    song changes per run with the fake backend (2000)
//   TOCALIA_BENCH_CANCIONES  songs in the catalogue (5000)
//   TOCALIA_BENCH_REALES     changes through the real player and real short
//                            files, which take their playing time (100; 0 skips)
// Reports the time per change and the resident memory before and after.
#include "biblioteca_sintetica.h"
#include "resumen.h"

#include "support/catalogo_sql.h"
#include "support/fake_media.h"
#include "support/media.h"
#include "tocalia/core/config.h"
#include "tocalia/core/db.h"
#include "tocalia/playback/engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <unistd.h>

using namespace tocalia;

namespace {

// Held by pointer so that the report step can delete the directory at a chosen moment, after the
// database in it is closed.
std::unique_ptr<QTemporaryDir> trabajo;
std::vector<Song> pedibles;  // songs requested during the soak
// Set during setup, before BM_CambiosReales is registered, and read when that benchmark runs.
qint64 genero_real = 0;

// Gathers the readings of all repetitions of one benchmark. Runs of 100 to 102 MiB and 102 to 103
// MiB leave antes 100, despues 103 and peor_crecimiento 2: the growth is the worst of a single
// run, not the distance between the two extremes.
struct Memoria {
    double antes = 0.0;
    double despues = 0.0;
    double peor_crecimiento = 0.0;
    // Tells the first reading apart, as the initial 0.0 would otherwise win every min. It also
    // lets the report leave out a benchmark that never ran.
    bool medida = false;

    void anotar(benchmark::State& state, double a, double d)
    {
        state.counters["rss_antes_MiB"] = a;
        state.counters["rss_despues_MiB"] = d;
        antes = medida ? std::min(antes, a) : a;
        despues = std::max(despues, d);
        // Starts from 0, so a run that ends with less memory counts as no growth.
        peor_crecimiento = std::max(peor_crecimiento, d - a);
        medida = true;
    }
};
Memoria memoria_falsa;
Memoria memoria_real;
bool con_reales = false;
int atascos_reales = 0;  // waits of 10 s without a song change

void BM_CambiosConMediaFalsa(benchmark::State& state)
{
    auto backend = std::make_unique<test::FakeMediaBackend>();
    // Taken before the move below empties backend; the engine owns the object from then on, and
    // this pointer is only for driving it.
    test::FakeMediaBackend* media = backend.get();
    Engine engine(std::move(backend));
    engine.start();
    // Warm-up: SQLite's page cache and Qt's allocations reach their size.
    for (int i = 0; i < 200; ++i)
        media->end_of_media();
    QCoreApplication::processEvents();
    const double antes = bench::rss_mib();

    std::size_t i = 0;
    for (auto _ : state) {
        // i is already 1 on the first pass, so odd passes leave the choice to the engine and even
        // ones request a song. The modulus needs a non-empty pedibles, which holds even for a
        // catalogue of one song, since song 0 is not flagged missing.
        if (++i % 2 == 0)
            engine.pedir(pedibles[i % pedibles.size()]);  // waits for the current song
        media->end_of_media();
        QCoreApplication::processEvents();
        // Without a current song the remaining passes would time an idle engine. SkipWithError
        // does not leave the loop by itself, hence the break.
        if (!engine.cancion_actual()) {
            state.SkipWithError("el motor se quedo en silencio");
            break;
        }
    }
    memoria_falsa.anotar(state, antes, bench::rss_mib());
    engine.shutdown();
}

void BM_CambiosReales(benchmark::State& state)
{
    // The other songs in the catalogue have one-byte files that a real player cannot decode, so
    // background choices are confined to the genre with real audio.
    get_config().set(QStringLiteral("ambiental_generos"), QString::number(genero_real));
    Engine engine;
    QEventLoop bucle;
    QTimer limite;  // one waiting limit, restarted for every change
    limite.setSingleShot(true);
    QObject::connect(&limite, &QTimer::timeout, &bucle, &QEventLoop::quit);
    int cambios = 0;
    // The song itself is ignored: any emission counts as a change, even one that carries no song.
    // One that arrives while bucle is not running still raises the count, and its quit has no
    // effect.
    QObject::connect(&engine, &Engine::now_playing_changed, [&](const std::optional<Song>&) {
        ++cambios;
        bucle.quit();
    });
    // Both a change and the timeout end the loop, so the counter tells them apart. It is read on
    // entry, which keeps earlier changes from passing for the awaited one.
    auto siguiente = [&] {
        const int antes = cambios;
        limite.start(10000);
        bucle.exec();
        return cambios > antes;
    };
    engine.start();
    // Warm-up: GStreamer loads its plugins and sizes its pools over the
    // first changes.
    for (int i = 0; i < 20; ++i)
        if (!siguiente())
            ++atascos_reales;
    const double antes = bench::rss_mib();
    for (auto _ : state) {
        if (!siguiente()) {
            ++atascos_reales;
            state.SkipWithError("la reproduccion real no termino");
            break;
        }
    }
    memoria_real.anotar(state, antes, bench::rss_mib());
    // Done while cambios and bucle still exist: the handler refers to them, and they are destroyed
    // before engine, which was declared first.
    engine.shutdown();
    get_config().set(QStringLiteral("ambiental_generos"), QString());
}

}  // namespace

int main(int argc, char** argv)
{
    return bench::correr(
        argc, argv,
        [] {
            trabajo = std::make_unique<QTemporaryDir>();
            set_db(std::make_unique<Database>(trabajo->filePath(QStringLiteral("tocalia.db"))));
            reset_config();
            Database& db = get_db();
            const int n = bench::entero_del_entorno("TOCALIA_BENCH_CANCIONES", 5000);
            bench::poblar_catalogo(db, n);
            bench::dar_archivos(db, trabajo->filePath(QStringLiteral("musica")));
            Config& cfg = get_config();
            cfg.set(QStringLiteral("no_repetir_minutos"), 0);
            cfg.set(QStringLiteral("max_por_artista_en_cola"), 0);
            cfg.set(QStringLiteral("fade_ms"), 0);
            // Read before the real files are added further down, so requests never pick those. The
            // empty genre_name gives from_row that column without a join.
            for (const Row& r : db.query(QStringLiteral("SELECT s.*, '' AS genre_name FROM songs s "
                                                        "WHERE missing = 0 ORDER BY random() LIMIT 500")))
                pedibles.push_back(Song::from_row(r));

            const int cambios = bench::entero_del_entorno("TOCALIA_BENCH_CAMBIOS", 2000);
            // A fixed iteration count makes every repetition do the same work, so their memory
            // growth can be compared. By default each one makes 200 warm-up changes and 2000 timed
            // ones.
            benchmark::RegisterBenchmark("BM_CambiosConMediaFalsa", BM_CambiosConMediaFalsa)
                ->Iterations(cambios)
                ->Repetitions(3)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);

            // The minimum of 0 lets 0 through as "skip"; with the usual minimum of 1 it would turn
            // into the default 100.
            const int reales = bench::entero_del_entorno("TOCALIA_BENCH_REALES", 100, 0);
            con_reales = reales > 0;
            if (con_reales) {
                // Real files in a genre of their own, so only they play.
                genero_real = test::sql_genero(db, QStringLiteral("Reales"));
                const qint64 artista = test::sql_artista(db, genero_real, QStringLiteral("Tono"));
                const QString fuentes[] = {test::tono(QStringLiteral("soak.mp3"), 0.2),
                    test::tono(QStringLiteral("soak.ogg"), 0.2), test::tono(QStringLiteral("soak.wav"), 0.2)};
                // Thirty songs, ten of each format, so changes also cross from one format to
                // another.
                for (int i = 0; i < 30; ++i) {
                    const QString& fuente = fuentes[i % 3];
                    const QString path = test::copiar(fuente, trabajo->filePath(QStringLiteral("reales")),
                        QStringLiteral("%1.%2").arg(i).arg(QFileInfo(fuente).suffix()));
                    test::sql_cancion(db, artista, test::CancionSql{.title = QString::number(i), .path = path});
                }
                benchmark::RegisterBenchmark("BM_CambiosReales", BM_CambiosReales)
                    ->Iterations(reales)
                    ->UseRealTime()
                    ->Unit(benchmark::kMillisecond);
            }
        },
        [](const bench::Resumen& r) {
            // Empty when the benchmark gave no time, and passed on as empty rather than as 0 ms.
            const auto s = r.segundos("BM_CambiosConMediaFalsa");
            r.meta("cambio de cancion (media falsa)", s ? std::optional(*s * 1e3) : std::nullopt, "ms", true, 20);
            const auto informe = [&r](const char* texto, const Memoria& m) {
                if (!m.medida)
                    return;
                std::printf("  %s: memoria residente %.1f MiB antes, %.1f MiB despues\n", texto, m.antes, m.despues);
                r.meta("  crecimiento en una pasada", m.peor_crecimiento, "MiB", true, 4);
            };
            informe("media falsa", memoria_falsa);
            informe("reproductor real", memoria_real);
            if (con_reales)
                r.meta("reproductor real: esperas de 10 s sin cambio", atascos_reales, "", true, 0);
            pedibles.clear();
            // The database must go before the directory that holds its file.
            set_db(nullptr);
            trabajo.reset();
        });
}
