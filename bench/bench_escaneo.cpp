// Scanning a synthetic library: the first scan, with the writer alone and
// with 1, 2 and 4 tag readers, against a bare single-threaded loop that opens
// every file with TagLib and inserts a row (committing every row, and
// committing every 500 rows; no search index), and the rescan of the unchanged tree against
// `find` listing sizes and times (warm cache), each pair timed back to back.
// Then one first scan with 4 readers while another connection commits every
// 5 ms: that writer's longest wait, and the write-ahead log's largest size.
// The scan and the baselines write on a connection with relaxed durability,
// as the scan worker does.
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
#include <algorithm>
#include <atomic>
#include <audioproperties.h>
#include <chrono>
#include <fileref.h>
#include <functional>
#include <memory>
#include <stdexcept>
#include <tag.h>
#include <thread>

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

// The bare loop: list, open with TagLib, insert one row per file, committing
// every `por_commit` rows. Returns the seconds of the loop alone (the fresh
// database is made before).
double linea_base(int por_commit)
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
    int en_lote = 0;
    QDirIterator it(arbol.raiz, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (por_commit > 1 && en_lote == 0)
            db.execute(QStringLiteral("BEGIN IMMEDIATE"));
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
        if (por_commit > 1 && ++en_lote == por_commit) {
            db.execute(QStringLiteral("COMMIT"));
            en_lote = 0;
        }
    }
    if (en_lote > 0)
        db.execute(QStringLiteral("COMMIT"));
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

// Each repetition times both baselines and the first scan (with
// state.range(0) tag readers) back to back, the scan first or last in turn,
// so that the load of a shared machine hits them alike; ratios are per run,
// and nine runs keep their median steady when the machine's speed moves.
void BM_PrimerEscaneo(benchmark::State& state)
{
    static int par = 0;
    const int lectores = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const bool base_antes = par++ % 2 == 0;
        double por_fila = 0.0, por_lotes = 0.0;
        if (base_antes) {
            por_fila = linea_base(1);
            por_lotes = linea_base(500);
        }
        registrar_arbol();
        library::set_lectores_escaneo(lectores);
        const auto inicio = Reloj::now();
        const library::ScanResult r = library::scan_all(true);
        const double escaneo = segundos_desde(inicio);
        library::set_lectores_escaneo(-1);
        if (!base_antes) {
            por_fila = linea_base(1);
            por_lotes = linea_base(500);
        }
        if (r.agregadas != arbol.archivos || !r.errores.isEmpty())
            state.SkipWithError(qPrintable(QStringLiteral("primer escaneo: ") + r.resumen()));
        state.SetIterationTime(escaneo);
        state.counters["archivos_s"] = arbol.archivos / escaneo;
        state.counters["base_fila_archivos_s"] = arbol.archivos / por_fila;
        state.counters["base_lotes_archivos_s"] = arbol.archivos / por_lotes;
        state.counters["veces_base_lotes"] = por_lotes / escaneo;
        state.counters["veces_base_fila"] = por_fila / escaneo;
    }
}

// Another connection of this process commits a small write every 5 ms, as
// the GUI thread does with credits and the queue, for as long as `trabajo`
// runs: the longest a commit took, and the log's largest size. With nothing
// else running it measures the disk's own commit time, the control.
struct Latido {
    double peor_ms = 0.0;
    qint64 mayor_wal = 0;
    int commits = 0;
};
Latido durante(const std::function<void()>& trabajo)
{
    get_db().execute(QStringLiteral("CREATE TABLE IF NOT EXISTS latido (n INTEGER)"));
    std::atomic<bool> fin{false};
    Latido l;
    std::thread otro([&] {
        Database& db = get_db();  // its own connection, synchronous FULL as the GUI's
        const QString wal = ruta_db() + QStringLiteral("-wal");
        while (!fin) {
            const auto t = Reloj::now();
            db.execute(QStringLiteral("INSERT INTO latido (n) VALUES (?)"), {l.commits++});
            l.peor_ms = std::max(l.peor_ms, segundos_desde(t) * 1000.0);
            l.mayor_wal = std::max(l.mayor_wal, QFileInfo(wal).size());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        db.close();
    });
    trabajo();
    fin = true;
    otro.join();
    return l;
}

// The same writer during a first scan with 4 readers, and alone for as long.
void BM_EscrituraDuranteElEscaneo(benchmark::State& state)
{
    for (auto _ : state) {
        registrar_arbol();
        library::ScanResult r;
        double segundos = 0.0;
        const Latido con = durante([&] {
            library::set_lectores_escaneo(4);
            const auto inicio = Reloj::now();
            r = library::scan_all(true);
            segundos = segundos_desde(inicio);
            library::set_lectores_escaneo(-1);
        });
        const Latido solo = durante([&] { std::this_thread::sleep_for(std::chrono::duration<double>(segundos)); });
        state.SetIterationTime(segundos);
        if (r.agregadas != arbol.archivos)
            state.SkipWithError(qPrintable(QStringLiteral("escaneo: ") + r.resumen()));
        state.counters["espera_max_ms"] = con.peor_ms;
        state.counters["sola_max_ms"] = solo.peor_ms;
        state.counters["wal_max_mb"] = static_cast<double>(con.mayor_wal) / (1024.0 * 1024.0);
        state.counters["commits"] = con.commits;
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
            for (const int lectores : {0, 1, 2, 4})
                bench::registrar_manual("BM_PrimerEscaneo", BM_PrimerEscaneo, 9)->Arg(lectores);
            bench::registrar_manual("BM_EscrituraDuranteElEscaneo", BM_EscrituraDuranteElEscaneo, 5);
            // Warm cache: the tree has just been written and read.
            bench::registrar_manual("BM_Reescaneo", BM_Reescaneo, 15);
        },
        [](const bench::Resumen& r) {
            const auto caudal = [&](const char* contador) { return r.contador("BM_PrimerEscaneo/0", contador); };
            if (const auto b = caudal("base_fila_archivos_s"))
                std::printf("  Linea base (TagLib + una fila por archivo, un commit por fila): %.0f archivos/s\n", *b);
            if (const auto b = caudal("base_lotes_archivos_s"))
                std::printf("  Linea base (TagLib + una fila por archivo, un commit cada 500): %.0f archivos/s\n", *b);
            for (const int lectores : {0, 1, 2, 4}) {
                const std::string nombre = "BM_PrimerEscaneo/" + std::to_string(lectores);
                if (const auto t = r.segundos(nombre))
                    std::printf("  Primer escaneo con %d lectores: %.0f archivos/s, %.2fx la base por lotes\n",
                        lectores, arbol.archivos / *t, r.contador(nombre, "veces_base_lotes").value_or(0.0));
            }
            if (const auto find = r.contador("BM_Reescaneo", "find_ms"))
                std::printf("  find -printf '%%s %%T@': %.1f ms\n", *find);
            if (const auto re = r.segundos("BM_Reescaneo"))
                std::printf("  Reescaneo sin cambios: %.1f ms\n", *re * 1000.0);
            r.meta("primer escaneo sin lectores / base por lotes", r.contador("BM_PrimerEscaneo/0", "veces_base_lotes"),
                "veces", false, 0.9);
            r.meta("primer escaneo con 4 lectores / base por lotes",
                r.contador("BM_PrimerEscaneo/4", "veces_base_lotes"), "veces", false, 2.0);
            r.meta("reescaneo / find", r.contador("BM_Reescaneo", "veces_find"), "veces", true, 1.5);
            if (const auto sola = r.contador("BM_EscrituraDuranteElEscaneo", "sola_max_ms"))
                std::printf("  El mismo escritor sin escaneo (el disco y la maquina): %.1f ms como maximo\n", *sola);
            r.meta("espera de otro escritor durante el escaneo",
                r.contador("BM_EscrituraDuranteElEscaneo", "espera_max_ms"), "ms", true, 15);
            r.meta("registro de escritura durante el primer escaneo",
                r.contador("BM_EscrituraDuranteElEscaneo", "wal_max_mb"), "MB", true, 8);
            trabajo.reset();
        });
}
