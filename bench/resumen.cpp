/*
 * Runs a benchmark program and judges its medians against targets. correr prepares the data, then
 * passes a Resumen as the display reporter; ReportRuns stores the medians as results arrive, and
 * the resumir callback looks them up and checks them through meta. The exit code carries the
 * verdict: 0 met, 1 a target missed, 2 preparation threw.
 */
#include "resumen.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <exception>

namespace tocalia::bench {

void Resumen::ReportRuns(const std::vector<Run>& runs)
{
    for (const Run& r : runs) {
        if (r.run_type != Run::RT_Aggregate || r.aggregate_name != "median")
            continue;
        // A benchmark with arguments is known as "name/arg".
        const std::string clave =
            r.run_name.function_name + (r.run_name.args.empty() ? std::string() : "/" + r.run_name.args);
        // The adjusted time is in the benchmark's own unit, so dividing by the multiplier gives
        // seconds: 5 ms is 5 / 1000 = 0.005.
        medianas_[clave] = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
        for (const auto& [nombre, c] : r.counters)
            contadores_[clave][nombre] = c.value;
    }
    // The base class still prints the usual table, with the runs skipped above included.
    ConsoleReporter::ReportRuns(runs);
}

std::optional<double> Resumen::segundos(const std::string& nombre) const
{
    const auto it = medianas_.find(nombre);
    if (it == medianas_.end())
        return std::nullopt;
    return it->second;
}

std::optional<double> Resumen::contador(const std::string& nombre, const std::string& contador) const
{
    const auto it = contadores_.find(nombre);
    if (it == contadores_.end())
        return std::nullopt;
    const auto c = it->second.find(contador);
    if (c == it->second.end())
        return std::nullopt;
    return c->second;
}

void Resumen::meta(
    const char* texto, std::optional<double> valor, const char* unidad, bool menor_o_igual, double objetivo) const
{
    if (!valor) {
        // A missing median, as when a filter leaves the benchmark out, does not count as a
        // failure.
        std::printf("  %s: no medido\n", texto);
        return;
    }
    const bool ok = menor_o_igual ? *valor <= objetivo : *valor >= objetivo;
    // Sticky: one missed target fails the whole run, whatever later ones give.
    fallida_ = fallida_ || !ok;
    std::printf("  %s: %.3f %s (objetivo %s %g) %s\n", texto, *valor, unidad, menor_o_igual ? "<=" : ">=", objetivo,
        ok ? "ok" : "NO");
}

int correr(
    int argc, char** argv, const std::function<void()>& preparar, const std::function<void(const Resumen&)>& resumir)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    // Set before preparar, so that it and the benchmarks see the temporary directory, which is
    // removed on return.
    qputenv("TOCALIA_HOME", home.path().toUtf8());
    benchmark::Initialize(&argc, argv);
    try {
        preparar();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "preparando: %s\n", e.what());
        return 2;
    }
    Resumen resumen;
    benchmark::RunSpecifiedBenchmarks(&resumen);
    std::printf("\nMedianas frente a sus objetivos:\n");
    resumir(resumen);
    benchmark::Shutdown();
    return resumen.alguna_meta_fallida() ? 1 : 0;
}

}  // namespace tocalia::bench
