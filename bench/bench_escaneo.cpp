// Scanning a synthetic library: the first scan against a bare loop that opens
// every file with TagLib and inserts a row, and the rescan of the unchanged
// tree against `find` listing sizes and times (warm cache). Both the scan and
// the baseline write on a connection with relaxed durability, as the scan
// worker does.
//   TOCALIA_BENCH_ARCHIVOS  files in the tree (5000)
#include "biblioteca_sintetica.h"
#include "resumen.h"

#include "tocalia/config.h"
#include "tocalia/db.h"
#include "tocalia/library.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <audioproperties.h>
#include <fileref.h>
#include <memory>
#include <stdexcept>
#include <tag.h>

using namespace tocalia;

namespace {

std::unique_ptr<QTemporaryDir> trabajo;
bench::Arbol arbol;

QString ruta_db()
{
    return trabajo->filePath(QStringLiteral("bench.db"));
}

// A fresh, empty database on a bulk-writing connection, as the scan worker
// uses it.
void base_nueva()
{
    reset_config();
    set_db(nullptr);
    for (const char* sufijo : {"", "-wal", "-shm"})
        QFile::remove(ruta_db() + QLatin1String(sufijo));
    set_db(std::make_unique<Database>(ruta_db()));
    get_db().relax_durability();
}

QString texto(const TagLib::String& s)
{
    return QString::fromStdString(s.to8Bit(true)).trimmed();
}

void BM_LineaBase(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        base_nueva();
        Database& db = get_db();
        const qint64 genero =
            db.execute(QStringLiteral("INSERT INTO genres (name, code, position) VALUES ('Base', '01', 1)")).lastrowid;
        const qint64 artista =
            db.execute(QStringLiteral("INSERT INTO artists (genre_id, name, folder) VALUES (?, ?, ?)"),
                  {genero, QStringLiteral("Base"), arbol.raiz})
                .lastrowid;
        state.ResumeTiming();
        qint64 codigo = 1000;
        QDirIterator it(arbol.raiz, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString ruta = it.next();
            const QFileInfo info = it.fileInfo();
            TagLib::FileRef f(QFile::encodeName(ruta).constData());
            QString titulo = info.completeBaseName();
            QString interprete;
            QString album;
            double duracion = 0.0;
            if (!f.isNull() && f.tag()) {
                titulo = texto(f.tag()->title());
                interprete = texto(f.tag()->artist());
                album = texto(f.tag()->album());
            }
            if (!f.isNull() && f.audioProperties())
                duracion = f.audioProperties()->lengthInMilliseconds() / 1000.0;
            db.execute(QStringLiteral("INSERT INTO songs (artist_id, code, title, artist_name, album, duration, path, "
                                      "size, mtime) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                {artista, QString::number(codigo++), titulo, interprete, album, duracion, ruta, info.size(),
                    info.lastModified().toMSecsSinceEpoch() / 1000.0});
        }
    }
    state.counters["archivos_s"] = benchmark::Counter(arbol.archivos, benchmark::Counter::kIsIterationInvariantRate);
}

// A fresh database with one genre holding every artist folder of the tree.
void registrar_arbol()
{
    base_nueva();
    const Genre genero = library::create_genre(QStringLiteral("Bench"));
    if (library::add_artist_folders_from_parent(genero.id, arbol.raiz).size() != arbol.carpetas.size())
        throw std::runtime_error("no se registraron todas las carpetas");
}

void BM_PrimerEscaneo(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        registrar_arbol();
        state.ResumeTiming();
        const library::ScanResult r = library::scan_all(true);
        if (r.agregadas != arbol.archivos || !r.errores.isEmpty())
            state.SkipWithError(qPrintable(QStringLiteral("primer escaneo: ") + r.resumen()));
    }
    state.counters["archivos_s"] = benchmark::Counter(arbol.archivos, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Reescaneo(benchmark::State& state)
{
    static bool escaneado = false;
    for (auto _ : state) {
        if (!escaneado) {
            state.PauseTiming();
            registrar_arbol();
            library::scan_all(true);
            escaneado = true;
            state.ResumeTiming();
        }
        const library::ScanResult r = library::scan_all(true);
        if (r.agregadas + r.actualizadas + r.revividas + r.faltantes != 0 || !r.errores.isEmpty())
            state.SkipWithError(qPrintable(QStringLiteral("reescaneo: ") + r.resumen()));
    }
}

void BM_Find(benchmark::State& state)
{
    for (auto _ : state) {
        QProcess find;
        find.setStandardOutputFile(QProcess::nullDevice());
        find.start(QStringLiteral("find"),
            {arbol.raiz, QStringLiteral("-type"), QStringLiteral("f"), QStringLiteral("-printf"),
                QStringLiteral("%s %T@\\n")});
        if (!find.waitForFinished(60000) || find.exitCode() != 0)
            state.SkipWithError("find fallo");
    }
}

template <typename F> benchmark::internal::Benchmark* registrar(const char* nombre, F f, int repeticiones)
{
    return benchmark::RegisterBenchmark(nombre, f)
        ->Iterations(1)
        ->Repetitions(repeticiones)
        ->ReportAggregatesOnly()
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv)
{
    return bench::correr(
        argc, argv,
        [] {
            trabajo = std::make_unique<QTemporaryDir>();
            const int n = bench::entero_del_entorno("TOCALIA_BENCH_ARCHIVOS", 5000);
            QElapsedTimer reloj;
            reloj.start();
            arbol = bench::generar_arbol(trabajo->filePath(QStringLiteral("musica")), n);
            std::printf("Arbol de %d archivos en %lld carpetas de artista, hecho en %.1f s: %s\n", arbol.archivos,
                static_cast<long long>(arbol.carpetas.size()), reloj.elapsed() / 1000.0, qPrintable(arbol.raiz));
            registrar("BM_LineaBase", BM_LineaBase, 5);
            registrar("BM_PrimerEscaneo", BM_PrimerEscaneo, 5);
            // Both on a warm cache: the tree has just been read.
            registrar("BM_Find", BM_Find, 9);
            registrar("BM_Reescaneo", BM_Reescaneo, 9);
        },
        [](const bench::Resumen& r) {
            const auto base = r.segundos("BM_LineaBase");
            const auto primero = r.segundos("BM_PrimerEscaneo");
            const auto find = r.segundos("BM_Find");
            const auto re = r.segundos("BM_Reescaneo");
            if (base)
                std::printf("  Linea base (TagLib + una fila por archivo): %.0f archivos/s\n", arbol.archivos / *base);
            if (primero)
                std::printf("  Primer escaneo: %.0f archivos/s\n", arbol.archivos / *primero);
            if (find)
                std::printf("  find -printf '%%s %%T@': %.1f ms\n", *find * 1000.0);
            if (re)
                std::printf("  Reescaneo sin cambios: %.1f ms\n", *re * 1000.0);
            r.meta("primer escaneo / linea base",
                base && primero ? std::optional(*base / *primero * 100.0) : std::nullopt, "% del caudal", false, 80);
            r.meta("reescaneo / find", find && re ? std::optional(*re / *find) : std::nullopt, "veces", true, 1.5);
            trabajo.reset();
        });
}
