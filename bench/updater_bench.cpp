// Update packages: verification (SHA-256 and every member's CRC) and the
// whole download over HTTPS from `openssl s_server`, of one large package.
//   TOCALIA_BENCH_PAQUETE_MIB  package size in MiB (256)
// Reports the throughput and how much the peak resident memory grows: both
// stream in 256 KiB blocks, so the growth must not follow the package size.
#include "biblioteca_sintetica.h"
#include "resumen.h"

#include "support/pki.h"
#include "tocalia/core/certificados.h"
#include "tocalia/updates/updater.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <memory>
#include <sys/resource.h>
#include <zip.h>

using namespace tocalia;

namespace {

// Shared by the set-up in main and both benchmarks: the set-up fills all five before a benchmark
// runs. The server is declared after the folder, so static destruction would also end it before
// the folder it serves from is removed.
std::unique_ptr<QTemporaryDir> trabajo;
std::unique_ptr<test::ServidorOpenssl> servidor;
QString paquete;
QString firma;
qint64 bytes = 0;
// The largest growth noted by any run of either benchmark; the goal in main is judged on this, not
// on the per-run counters.
double peor_crecimiento_mib = 0.0;

// The peak is a high-water mark for the whole process and never falls. A difference of two
// readings therefore shows only growth beyond everything that ran before, set-up and earlier
// benchmarks included.
double pico_rss_mib()
{
    rusage uso{};
    getrusage(RUSAGE_SELF, &uso);
    return static_cast<double>(uso.ru_maxrss) / 1024.0;  // KiB on Linux
}

// The package: the executable and one stored member of random bytes, written
// piece by piece so that making it does not raise the peak being measured.
void hacer_paquete(const QString& ruta, int mib)
{
    const QString datos = trabajo->filePath(QStringLiteral("datos.bin"));
    QFile f(datos);
    if (!f.open(QIODevice::WriteOnly))
        throw std::runtime_error("no se pudo escribir datos.bin");
    // One 1 MiB piece, refilled for each MiB of the package; fillRange counts 32-bit words, hence
    // size / 4 = 262144.
    QByteArray trozo(1 << 20, Qt::Uninitialized);
    for (int i = 0; i < mib; ++i) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(trozo.data()), trozo.size() / 4);
        f.write(trozo);
    }
    f.close();
    int error = 0;
    zip_t* za = zip_open(QFile::encodeName(ruta).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!za)
        throw std::runtime_error("zip_open");
    // Static because libzip keeps the pointer and reads it only in zip_close; sizeof - 1 leaves
    // out the final NUL, giving 10 bytes.
    static const char programa[] = "#!/bin/sh\n";
    zip_file_add(za, "PlumaTono-9.9.9/PlumaTono", zip_source_buffer(za, programa, sizeof programa - 1, 0), 0);
    const zip_int64_t i = zip_file_add(
        za, "PlumaTono-9.9.9/datos.bin", zip_source_file(za, QFile::encodeName(datos).constData(), 0, 0), 0);
    // Stored, not deflated, so the package comes out slightly over `mib` MiB.
    zip_set_file_compression(za, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
    // The archive is written here, and datos.bin is read here too, so it can be removed only
    // afterwards.
    if (zip_close(za) != 0)
        throw std::runtime_error("zip_close");
    QFile::remove(datos);
}

QString sha256(const QString& ruta)
{
    QFile f(ruta);
    f.open(QIODevice::ReadOnly);
    QCryptographicHash h(QCryptographicHash::Sha256);
    // Hashing from the device reads it in pieces, which keeps the package out of memory before the
    // first measurement.
    h.addData(&f);
    return QString::fromLatin1(h.result().toHex());
}

void anotar(benchmark::State& state, double antes)
{
    const double crecimiento = pico_rss_mib() - antes;
    peor_crecimiento_mib = std::max(peor_crecimiento_mib, crecimiento);
    state.counters["pico_rss_crece_MiB"] = crecimiento;
    // Three passes over a 256 MiB package count as about 768 MiB processed.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}

void BM_Verificar(benchmark::State& state)
{
    const double antes = pico_rss_mib();
    for (auto _ : state) {
        // An empty string means the package passed.
        const QString error = updater::verificar(paquete, firma);
        if (!error.isEmpty()) {
            state.SkipWithError(error.toStdString().c_str());
            break;
        }
    }
    anotar(state, antes);
}

void BM_DescargarPorHttps(benchmark::State& state)
{
    Actualizacion a;
    a.version = QStringLiteral("9.9.9");
    a.url = QStringLiteral("https://localhost:%1/paquete.http").arg(servidor->puerto());
    a.sha256 = firma;
    const double antes = pico_rss_mib();
    for (auto _ : state) {
        // Clears what the previous iteration left, so each one starts without a package at that
        // path.
        QFile::remove(updater::ruta_paquete(a.version));
        Descarga d(a);
        d.arrancar();
        // The outcome is read only after the wait.
        d.esperar();
        if (!d.error().isEmpty()) {
            state.SkipWithError(d.error().toStdString().c_str());
            break;
        }
    }
    anotar(state, antes);
}

}  // namespace

int main(int argc, char** argv)
{
    return bench::correr(
        argc, argv,
        [] {
            trabajo = std::make_unique<QTemporaryDir>();
            const int mib = bench::entero_del_entorno("TOCALIA_BENCH_PAQUETE_MIB", 256);
            paquete = trabajo->filePath(QStringLiteral("PlumaTono-9.9.9.zip"));
            hacer_paquete(paquete, mib);
            firma = sha256(paquete);
            bytes = QFile(paquete).size();

            // s_server -HTTP sends a file as the whole response.
            const QString www = trabajo->filePath(QStringLiteral("www"));
            QDir().mkpath(www);
            QFile respuesta(www + QStringLiteral("/paquete.http"));
            QFile origen(paquete);
            if (!respuesta.open(QIODevice::WriteOnly) || !origen.open(QIODevice::ReadOnly))
                throw std::runtime_error("no se pudo preparar la respuesta");
            // Content-Length counts the package alone, without these header bytes.
            respuesta.write("HTTP/1.0 200 OK\r\nContent-Length: " + QByteArray::number(bytes) + "\r\n\r\n");
            while (!origen.atEnd())
                respuesta.write(origen.read(updater::BLOQUE));
            // Closing flushes the buffered tail, so the server finds the complete file.
            respuesta.close();
            const test::Pki pki = test::crear_pki(trabajo->path());
            certificados::usar_paquete(pki.ca);
            servidor = std::make_unique<test::ServidorOpenssl>(pki, QStringList{QStringLiteral("-HTTP")}, www);

            // Wall time, since CPU time of this thread would miss waiting on disk, network or
            // other threads.
            benchmark::RegisterBenchmark("BM_Verificar", BM_Verificar)
                ->Iterations(3)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("BM_DescargarPorHttps", BM_DescargarPorHttps)
                ->Iterations(2)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        },
        [](const bench::Resumen& r) {
            // Tells something only for packages well above 32 MiB: one of 16 MiB could be held
            // whole and still meet the goal.
            r.meta("crecimiento del pico de memoria", peor_crecimiento_mib, "MiB", true, 32.0);
            // Stops the server here instead of in static destruction, after main has returned.
            servidor.reset();
        });
}
