// Catalogue queries on a large library (songs written straight into the
// database, no files):
//   TOCALIA_BENCH_CANCIONES  songs in the catalogue (100000)
//   TOCALIA_BENCH_DB         keep the catalogue in this file (replaced), to
//                            study query plans with the sqlite3 shell
#include "biblioteca_sintetica.h"
#include "resumen.h"

#include "tocalia/core/db.h"
#include "tocalia/library/library.h"

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

using namespace tocalia;

namespace {

// Times the library's query functions directly against one large database, without any window.
// Setup fills the database and draws random samples of codes and song ids, which the benchmarks
// then use as their input. The benchmarks only read, so they share the same data and can run in
// any order. Most of them check the result and mark the run as failed when it is not the expected
// one, so that a wrong answer cannot pass for a fast one. The closing step converts the times and
// prints them beside their limits.
std::unique_ptr<QTemporaryDir> trabajo;
bench::Catalogo catalogo;
QStringList codigos;  // a spread of playable codes to look up
QList<qint64> ultimas_25;  // ids of the "last 25 played"

void BM_GetSongByCode(benchmark::State& state)
{
    qsizetype i = 0;
    for (auto _ : state) {
        // Walks the sample in a circle, so that consecutive lookups ask for different codes: with
        // 1,000 codes, the lookup numbered 1000 starts again at index 0. The sample must not be
        // empty, as its size is the divisor.
        auto s = library::get_song_by_code(codigos[i++ % codigos.size()]);
        if (!s)
            state.SkipWithError("codigo no encontrado");
        // Keeps the compiler from dropping a result that nothing else uses.
        benchmark::DoNotOptimize(s);
    }
}

void BM_SearchSongs(benchmark::State& state)
{
    for (auto _ : state) {
        auto r = library::search_songs(QStringLiteral("a"));
        // Exactly 200 rows are expected, so the catalogue needs at least that many matches. One
        // made very small through the environment fails here.
        if (r.size() != 200)
            state.SkipWithError("la busqueda no llena su limite");
        benchmark::DoNotOptimize(r);
    }
}

// The worst case of an ordered walk: a text that matches nothing.
void BM_SearchSongsSinResultados(benchmark::State& state)
{
    for (auto _ : state) {
        // Relies on the synthetic names and codes never containing this text.
        auto r = library::search_songs(QStringLiteral("qqx"));
        if (!r.isEmpty())
            state.SkipWithError("la busqueda encontro algo");
        benchmark::DoNotOptimize(r);
    }
}

// Texts of every kind, for the goal that every search meets: one and two
// characters (the plain walk), three and more (the trigram index, or the walk
// when thousands match), frequent and absent, letters and code digits.
const char* const TEXTOS[] = {
    "x", "qq", "la", "zq", "00", "qqx", "lam", "mor", "zonqui", "Corazon de", "1234", "sol luz", "quiyo"};

void BM_SearchTexto(benchmark::State& state)
{
    // The argument is an index into TEXTOS. Results are not checked, because some of the texts are
    // meant to find nothing.
    const QString texto = QString::fromUtf8(TEXTOS[state.range(0)]);
    for (auto _ : state)
        benchmark::DoNotOptimize(library::search_songs(texto));
}

void BM_RandomSongs(benchmark::State& state)
{
    for (auto _ : state) {
        auto r = library::random_songs(1, {}, ultimas_25);
        // The size is tested first, so front is not called on an empty list.
        if (r.size() != 1 || ultimas_25.contains(r.front().id))
            state.SkipWithError("eleccion al azar incorrecta");
        benchmark::DoNotOptimize(r);
    }
}

void BM_ListGenres(benchmark::State& state)
{
    for (auto _ : state) {
        auto r = library::list_genres(true, true);
        // Setup fills the catalogue without naming a number of genres, so this figure has to
        // follow the default of poblar_catalogo.
        if (r.size() != 12)
            state.SkipWithError("faltan generos");
        benchmark::DoNotOptimize(r);
    }
}

void BM_ListArtistsGeneroMayor(benchmark::State& state)
{
    for (auto _ : state) {
        auto r = library::list_artists(catalogo.genero_mayor);
        if (r.isEmpty())
            state.SkipWithError("genero sin artistas");
        benchmark::DoNotOptimize(r);
    }
}

benchmark::internal::Benchmark* registrar(const char* nombre, void (*f)(benchmark::State&), benchmark::TimeUnit unidad)
{
    // Five repetitions are reported as aggregates only, measured in wall-clock time. The
    // registered benchmark is returned so that a caller can add an argument to it.
    return benchmark::RegisterBenchmark(nombre, f)->Repetitions(5)->ReportAggregatesOnly()->UseRealTime()->Unit(unidad);
}

}  // namespace

int main(int argc, char** argv)
{
    return bench::correr(
        argc, argv,
        [] {
            trabajo = std::make_unique<QTemporaryDir>();
            QString archivo = qEnvironmentVariable("TOCALIA_BENCH_DB");
            // A file named in the environment lies outside the temporary directory and so outlives
            // the run. Either way the file and its SQLite companions are removed before opening,
            // so the catalogue starts empty.
            if (archivo.isEmpty())
                archivo = trabajo->filePath(QStringLiteral("catalogo.db"));
            for (const char* sufijo : {"", "-wal", "-shm"})
                QFile::remove(archivo + QLatin1String(sufijo));
            set_db(std::make_unique<Database>(archivo));
            const int n = bench::entero_del_entorno("TOCALIA_BENCH_CANCIONES", 100000);
            catalogo = bench::poblar_catalogo(get_db(), n);
            // Only songs not marked missing are drawn, since the lookup benchmark treats a code
            // that is not found as an error. A smaller catalogue gives fewer than 1,000.
            for (const Row& r :
                get_db().query(QStringLiteral("SELECT code FROM songs WHERE missing = 0 ORDER BY random() LIMIT 1000")))
                codigos << r[0].toString();
            for (const Row& r : get_db().query(QStringLiteral("SELECT id FROM songs ORDER BY random() LIMIT 25")))
                ultimas_25 << r[0].toLongLong();
            std::printf("Catalogo de %d canciones; genero mayor: %lld\n", catalogo.canciones,
                static_cast<long long>(catalogo.genero_mayor));
            registrar("BM_GetSongByCode", BM_GetSongByCode, benchmark::kMicrosecond);
            registrar("BM_SearchSongs", BM_SearchSongs, benchmark::kMillisecond);
            registrar("BM_SearchSongsSinResultados", BM_SearchSongsSinResultados, benchmark::kMillisecond);
            // All the texts share one name and the argument tells them apart: the text at index 3,
            // zq, becomes BM_SearchTexto/3. The closing step builds the same names to find the
            // results, so both loops must agree.
            for (int i = 0; i < static_cast<int>(std::size(TEXTOS)); ++i)
                registrar("BM_SearchTexto", BM_SearchTexto, benchmark::kMillisecond)->Arg(i);
            registrar("BM_RandomSongs", BM_RandomSongs, benchmark::kMillisecond);
            registrar("BM_ListGenres", BM_ListGenres, benchmark::kMillisecond);
            registrar("BM_ListArtistsGeneroMayor", BM_ListArtistsGeneroMayor, benchmark::kMillisecond);
        },
        [](const bench::Resumen& r) {
            const auto ms = [&r](const char* n) {
                const auto s = r.segundos(n);
                return s ? std::optional(*s * 1e3) : std::nullopt;
            };
            // Seconds to microseconds: 0.00002 becomes 20.
            const auto us = r.segundos("BM_GetSongByCode");
            r.meta("get_song_by_code", us ? std::optional(*us * 1e6) : std::nullopt, "us", true, 50);
            r.meta("search_songs(\"a\")", ms("BM_SearchSongs"), "ms", true, 30);
            r.meta("random_songs(1, 25 excluidas)", ms("BM_RandomSongs"), "ms", true, 5);
            r.meta("list_genres con cuentas", ms("BM_ListGenres"), "ms", true, 30);
            if (const auto b = ms("BM_SearchSongsSinResultados"))
                std::printf("  search_songs de un texto sin resultados: %.3f ms\n", *b);
            // Stays empty when none of the texts was run, which differs from a slowest time of
            // zero. Times of 4, 11 and 7 ms leave 11.
            std::optional<double> peor;
            for (int i = 0; i < static_cast<int>(std::size(TEXTOS)); ++i)
                if (const auto t = ms(("BM_SearchTexto/" + std::to_string(i)).c_str())) {
                    std::printf("  search_songs(\"%s\"): %.3f ms\n", TEXTOS[i], *t);
                    peor = std::max(peor.value_or(0.0), *t);
                }
            r.meta("la busqueda mas lenta de esos textos", peor, "ms", true, 30);
            if (const auto a = ms("BM_ListArtistsGeneroMayor"))
                std::printf("  list_artists del genero mayor: %.3f ms\n", *a);
            // Closed before the directory that may hold the database is deleted.
            set_db(nullptr);
            trabajo.reset();
        });
}
