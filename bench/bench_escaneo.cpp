// Scanning a synthetic library: the first scan against a bare loop that opens
// every file with TagLib and inserts a row, and the rescan of the unchanged
// tree against `find` listing sizes and times (warm cache), each pair timed
// back to back. Both the scan and the baseline write on a connection with
// relaxed durability, as the scan worker does.
//   TOCALIA_BENCH_ARCHIVOS  files in the tree (5000)
#include "biblioteca_sintetica.h"
#include "resumen.h"

#include "tocalia/core/config.h"
#include "tocalia/core/db.h"
#include "tocalia/library/library.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <audioproperties.h>
#include <chrono>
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

using Reloj = std::chrono::steady_clock;

double segundos_desde(Reloj::time_point inicio)
{
    return std::chrono::duration<double>(Reloj::now() - inicio).count();
}

// The bare loop: list, open with TagLib, insert one row per file. Returns the
// seconds of the loop alone (the fresh database is made before).
double linea_base()
{
    base_nueva();
    Database& db = get_db();
    const qint64 genero =
        db.execute(QStringLiteral("INSERT INTO genres (name, code, position) VALUES ('Base', '01', 1)")).lastrowid;
    const qint64 artista = db.execute(QStringLiteral("INSERT INTO artists (genre_id, name, folder) VALUES (?, ?, ?)"),
                                 {genero, QStringLiteral("Base"), arbol.raiz})
                               .lastrowid;
    const auto inicio = Reloj::now();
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
    return segundos_desde(inicio);
}

// Seconds of `find TREE -type f -printf '%s %T@\n'`, or a negative value when
// it fails.
double tiempo_find()
{
    const auto inicio = Reloj::now();
    QProcess find;
    find.setStandardOutputFile(QProcess::nullDevice());
    find.start(QStringLiteral("find"),
        {arbol.raiz, QStringLiteral("-type"), QStringLiteral("f"), QStringLiteral("-printf"),
            QStringLiteral("%s %T@\\n")});
    if (!find.waitForFinished(60000) || find.exitStatus() != QProcess::NormalExit || find.exitCode() != 0)
        return -1.0;
    return segundos_desde(inicio);
}

// A fresh database with one genre holding every artist folder of the tree.
void registrar_arbol()
{
    base_nueva();
    const Genre genero = library::create_genre(QStringLiteral("Bench"));
    if (library::add_artist_folders_from_parent(genero.id, arbol.raiz).size() != arbol.carpetas.size())
        throw std::runtime_error("no se registraron todas las carpetas");
}

// Each repetition times the baseline and the first scan back to back, in
// alternating order, so that the load of a shared machine hits both alike;
// the ratio is taken per pair.
void BM_PrimerEscaneo(benchmark::State& state)
{
    static int par = 0;
    for (auto _ : state) {
        double base = 0.0;
        if (par % 2 == 0)
            base = linea_base();
        registrar_arbol();
        const auto inicio = Reloj::now();
        const library::ScanResult r = library::scan_all(true);
        const double escaneo = segundos_desde(inicio);
        if (par++ % 2 == 1)
            base = linea_base();
        if (r.agregadas != arbol.archivos || !r.errores.isEmpty())
            state.SkipWithError(qPrintable(QStringLiteral("primer escaneo: ") + r.resumen()));
        state.SetIterationTime(escaneo);
        state.counters["archivos_s"] = arbol.archivos / escaneo;
        state.counters["base_archivos_s"] = arbol.archivos / base;
        state.counters["pct_base"] = base / escaneo * 100.0;
    }
}

// The same pairing for the rescan of the unchanged tree and find.
void BM_Reescaneo(benchmark::State& state)
{
    static bool escaneado = false;
    if (!escaneado) {
        registrar_arbol();
        library::scan_all(true);
        escaneado = true;
    }
    static int par = 0;
    for (auto _ : state) {
        double find = par % 2 == 0 ? tiempo_find() : 0.0;
        const auto inicio = Reloj::now();
        const library::ScanResult r = library::scan_all(true);
        const double reescaneo = segundos_desde(inicio);
        if (par++ % 2 == 1)
            find = tiempo_find();
        if (find <= 0.0)
            state.SkipWithError("find fallo");
        if (r.agregadas + r.actualizadas + r.revividas + r.faltantes != 0 || !r.errores.isEmpty())
            state.SkipWithError(qPrintable(QStringLiteral("reescaneo: ") + r.resumen()));
        state.SetIterationTime(reescaneo);
        state.counters["find_ms"] = find * 1000.0;
        state.counters["veces_find"] = reescaneo / find;
    }
}

template <typename F> benchmark::internal::Benchmark* registrar(const char* nombre, F f, int repeticiones)
{
    return benchmark::RegisterBenchmark(nombre, f)
        ->Iterations(1)
        ->Repetitions(repeticiones)
        ->ReportAggregatesOnly()
        ->UseManualTime()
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
            registrar("BM_PrimerEscaneo", BM_PrimerEscaneo, 7);
            // Warm cache: the tree has just been written and read.
            registrar("BM_Reescaneo", BM_Reescaneo, 15);
        },
        [](const bench::Resumen& r) {
            const auto primero = r.segundos("BM_PrimerEscaneo");
            const auto re = r.segundos("BM_Reescaneo");
            if (const auto base = r.contador("BM_PrimerEscaneo", "base_archivos_s"))
                std::printf("  Linea base (TagLib + una fila por archivo): %.0f archivos/s\n", *base);
            if (primero)
                std::printf("  Primer escaneo: %.0f archivos/s\n", arbol.archivos / *primero);
            if (const auto find = r.contador("BM_Reescaneo", "find_ms"))
                std::printf("  find -printf '%%s %%T@': %.1f ms\n", *find);
            if (re)
                std::printf("  Reescaneo sin cambios: %.1f ms\n", *re * 1000.0);
            r.meta(
                "primer escaneo / linea base", r.contador("BM_PrimerEscaneo", "pct_base"), "% del caudal", false, 80);
            r.meta("reescaneo / find", r.contador("BM_Reescaneo", "veces_find"), "veces", true, 1.5);
            trabajo.reset();
        });
}
