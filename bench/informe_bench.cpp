// Takings and plays reports over the history of a busy bar, written
// straight into the ledger and the play history:
//   TOCALIA_BENCH_ANIOS    years of nights, up to yesterday (3)
//   TOCALIA_BENCH_COBROS   charged selections a night (300)
// Each night, from 20:00 to 3:00: the charges (one in ten VIP), a coin for
// every two of them, two credits from the operator, every request played,
// and a background song for every three. The figures are what --informe
// and the statistics tab compute; the goal is 200 ms for the whole history.
#include "resumen.h"

#include "biblioteca_sintetica.h"
#include "tocalia/core/db.h"
#include "tocalia/playback/informe.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <chrono>
#include <memory>

using namespace tocalia;

namespace {

std::unique_ptr<QTemporaryDir> trabajo;

void poblar(int anios, int cobros)
{
    Database& db = get_db();
    std::vector<Params> libro, tocadas;
    const QDate ayer = QDate::currentDate().addDays(-1);
    const int noches = anios * 365;
    const qint64 paso = 7 * 3600 / cobros;  // seconds between charges, 20:00 to 3:00
    for (int n = noches; n >= 1; --n) {
        const QDateTime abre(ayer.addDays(1 - n), QTime(20, 0));
        for (int i = 0; i < cobros; ++i) {
            const QString t = abre.addSecs(i * paso).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            if (i % 2 == 0)
                libro.push_back({2, 4, QStringLiteral("monedero"), t});
            libro.push_back({i % 10 ? -1 : -3, 1, QStringLiteral("cancion"), t});
            tocadas.push_back({QStringLiteral("cola"), t});
            if (i % 3 == 0)
                tocadas.push_back({QStringLiteral("ambiental"), t});
        }
        for (const char* r : {"operador", "administracion"})
            libro.push_back(
                {1, 1, QLatin1String(r), abre.addSecs(3600).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))});
    }
    db.executemany(QStringLiteral("INSERT INTO credit_log(delta, balance, reason, at) VALUES(?, ?, ?, ?)"), libro);
    db.executemany(QStringLiteral("INSERT INTO plays(source, played_at) VALUES(?, ?)"), tocadas);
    std::printf(
        "%d noches: %zu filas del libro de creditos, %zu reproducciones\n", noches, libro.size(), tocadas.size());
}

template <typename F> void cronometrar(benchmark::State& state, F f)
{
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
}

// The console's and the exports' report of the whole history.
void BM_InformeCompleto(benchmark::State& state)
{
    cronometrar(state, [&] {
        const informe::Informe r = informe::calcular();
        state.counters["dias"] = static_cast<double>(r.dias.size());
        state.counters["cobrado"] = static_cast<double>(r.total.cobrado);
        benchmark::DoNotOptimize(informe::por_mes(r.dias));
        benchmark::DoNotOptimize(informe::por_semana(r.dias));
    });
}

// What the statistics tab reads: two months of days and the last night.
void BM_Pestana(benchmark::State& state)
{
    cronometrar(state, [] {
        const QDate hoy = informe::hoy();
        benchmark::DoNotOptimize(informe::dias(hoy.addDays(-62), hoy));
        if (const auto n = informe::ultima_noche(hoy))
            benchmark::DoNotOptimize(informe::horas(*n));
    });
}

void BM_CsvCompleto(benchmark::State& state)
{
    const QString csv = trabajo->filePath(QStringLiteral("informe.csv"));
    cronometrar(state, [&] { informe::escribir_csv(csv, informe::calcular()); });
}

}  // namespace

int main(int argc, char** argv)
{
    return bench::correr(
        argc, argv,
        [] {
            trabajo = std::make_unique<QTemporaryDir>();
            set_db(std::make_unique<Database>(trabajo->filePath(QStringLiteral("bar.db"))));
            poblar(bench::entero_del_entorno("TOCALIA_BENCH_ANIOS", 3),
                bench::entero_del_entorno("TOCALIA_BENCH_COBROS", 300));
            bench::registrar_manual("BM_InformeCompleto", BM_InformeCompleto, 9);
            bench::registrar_manual("BM_Pestana", BM_Pestana, 9);
            bench::registrar_manual("BM_CsvCompleto", BM_CsvCompleto, 5);
        },
        [](const bench::Resumen& r) {
            const auto ms = [&](const char* n) {
                const auto s = r.segundos(n);
                return s ? std::optional<double>(*s * 1000) : std::nullopt;
            };
            std::printf("  %.0f dias, %.0f creditos cobrados\n", r.contador("BM_InformeCompleto", "dias").value_or(0),
                r.contador("BM_InformeCompleto", "cobrado").value_or(0));
            r.meta("informe de toda la historia", ms("BM_InformeCompleto"), "ms", true, 200);
            r.meta("cifras de la pestana", ms("BM_Pestana"), "ms", true, 200);
            r.meta("CSV de toda la historia", ms("BM_CsvCompleto"), "ms", true, 200);
            set_db(nullptr);
            trabajo.reset();
        });
}
