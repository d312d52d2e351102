// The printable code catalogue of a large library (songs written straight
// into the database, no files), as "Imprimir listado..." and --listado write it:
//   TOCALIA_BENCH_CANCIONES  songs in the catalogue (100000)
#include "biblioteca_sintetica.h"
#include "resumen.h"

#include "tocalia/core/db.h"
#include "tocalia/library/listado.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <memory>

using namespace tocalia;

namespace {

std::unique_ptr<QTemporaryDir> trabajo;
bench::Catalogo catalogo;

// Each pass writes the same path again, so one PDF remains and its size is that of the latest
// pass. The counters carry the figures over to the report step, which reads them back by name.
void BM_EscribirListado(benchmark::State& state)
{
    const QString pdf = trabajo->filePath(QStringLiteral("listado.pdf"));
    for (auto _ : state) {
        const listado::Resumen r = listado::escribir(pdf);
        if (r.canciones == 0)
            state.SkipWithError("listado vacio");
        state.counters["canciones"] = r.canciones;
        state.counters["paginas"] = r.paginas;
        state.counters["MiB"] = static_cast<double>(QFileInfo(pdf).size()) / (1 << 20);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Must precede the QGuiApplication, which picks its platform plugin when constructed;
    // offscreen lets the fonts work without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);  // fonts
    return bench::correr_en_aplicacion(
        argc, argv,
        [] {
            trabajo = std::make_unique<QTemporaryDir>();
            set_db(std::make_unique<Database>(trabajo->filePath(QStringLiteral("catalogo.db"))));
            catalogo = bench::poblar_catalogo(get_db(), bench::entero_del_entorno("TOCALIA_BENCH_CANCIONES", 100000));
            std::printf("Catalogo de %d canciones\n", catalogo.canciones);
            // One listing per repetition, as a single one is long enough to time; the three
            // repetitions supply the aggregates.
            benchmark::RegisterBenchmark("BM_EscribirListado", BM_EscribirListado)
                ->Repetitions(3)
                ->Iterations(1)
                ->ReportAggregatesOnly()
                ->UseRealTime()
                ->Unit(benchmark::kSecond);
        },
        [](const bench::Resumen& r) {
            // The counter is absent when the benchmark did not run, and then the line is left out.
            if (const auto p = r.contador("BM_EscribirListado", "paginas"))
                std::printf("  %.0f canciones impresas en %.0f paginas, %.1f MiB\n",
                    r.contador("BM_EscribirListado", "canciones").value_or(0), *p,
                    r.contador("BM_EscribirListado", "MiB").value_or(0));
            r.meta("listado de la biblioteca", r.segundos("BM_EscribirListado"), "s", true, 10);
            // Closes the database before its directory is deleted.
            set_db(nullptr);
            trabajo.reset();
        });
}
