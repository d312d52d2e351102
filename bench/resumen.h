// Benchmark output: Google Benchmark's console table, then each figure's
// median set against the goal it has to reach.
#pragma once

#include <benchmark/benchmark.h>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace tocalia::bench {

class Resumen : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;

    // Median wall time in seconds of a benchmark (its function name, with
    // "/arg" for one registered with an argument).
    std::optional<double> segundos(const std::string& nombre) const;
    // Median of a counter that a benchmark sets once per repetition.
    std::optional<double> contador(const std::string& nombre, const std::string& contador) const;

    // Prints "  <texto>: <valor> <unidad> (objetivo <op> <meta>) ok|NO".
    void meta(
        const char* texto, std::optional<double> valor, const char* unidad, bool menor_o_igual, double objetivo) const;
    bool alguna_meta_fallida() const { return fallida_; }

private:
    std::map<std::string, double> medianas_;
    std::map<std::string, std::map<std::string, double>> contadores_;
    mutable bool fallida_ = false;
};

// Runs the registered benchmarks (after `preparar`, with a Qt core
// application and a throw-away data folder) and then `resumir`. The exit
// status is 1 when a goal is missed, 2 on a failure while preparing.
int correr(
    int argc, char** argv, const std::function<void()>& preparar, const std::function<void(const Resumen&)>& resumir);
// The same inside an application object the caller made (a QApplication
// for benchmarks of widgets).
int correr_en_aplicacion(
    int argc, char** argv, const std::function<void()>& preparar, const std::function<void(const Resumen&)>& resumir);

// One run per repetition, timed by the benchmark itself (SetIterationTime),
// medians only, in milliseconds.
template <typename F> benchmark::internal::Benchmark* registrar_manual(const char* nombre, F f, int repeticiones)
{
    return benchmark::RegisterBenchmark(nombre, f)
        ->Iterations(1)
        ->Repetitions(repeticiones)
        ->ReportAggregatesOnly()
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

}  // namespace tocalia::bench
