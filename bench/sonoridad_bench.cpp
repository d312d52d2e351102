// Library analysis over 200 short real tracks: tracks per second, the share
// of the time spent inside ffmpeg, and the program's own cost per track.
//
//   build/bench/sonoridad_bench
// Prints the figures against their goal: the program's own cost per track
// (beside ffmpeg's) at most 5 ms.
#include "resumen.h"

#include "support/catalogo_sql.h"
#include "support/media.h"
#include "tocalia/core/config.h"
#include "tocalia/core/db.h"
#include "tocalia/playback/sonoridad.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <utility>

#include <taglib/flacfile.h>
#include <taglib/xiphcomment.h>

using namespace tocalia;
namespace so = tocalia::sonoridad;

namespace {

constexpr int PISTAS = 200;

// A fresh data folder with PISTAS songs, each its own copy of a short tone;
// `tagged` gives every copy a ReplayGain tag so that nothing is measured.
class Biblioteca {
public:
    explicit Biblioteca(bool tagged)
    {
        qputenv("TOCALIA_HOME", dir_.path().toUtf8());
        reset_config();
        set_db(std::make_unique<Database>(dir_.filePath("tocalia.db")));
        const qint64 artist = test::sql_artista(get_db(), test::sql_genero(get_db(), "Bench"), "Bench");
        const QString tono = test::tono("bench.flac", 2.0);
        for (int i = 0; i < PISTAS; ++i) {
            const QString path = test::copiar(tono, dir_.filePath("media"), QStringLiteral("%1.flac").arg(i));
            if (tagged) {
                TagLib::FLAC::File f(QFile::encodeName(path).constData());
                f.xiphComment(true)->addField("REPLAYGAIN_TRACK_GAIN", "-6.54 dB");
                f.save();
            }
            paths_ << path;
            test::sql_cancion(get_db(), artist, test::CancionSql{.title = QString::number(i), .path = path});
        }
    }
    ~Biblioteca()
    {
        reset_config();
        set_db(nullptr);
    }
    const QStringList& paths() const { return paths_; }

private:
    QTemporaryDir dir_;
    QStringList paths_;
};

// Seconds that ffmpeg alone takes for every track, run the way the analysis
// runs it.
double solo_ffmpeg(const QStringList& paths)
{
    QElapsedTimer t;
    t.start();
    for (const QString& p : paths)
        test::ejecutar(
            "ffmpeg", {"-nostdin", "-hide_banner", "-i", p, "-map", "a:0", "-af", "ebur128", "-f", "null", "-"});
    return t.nsecsElapsed() / 1e9;
}

// One timed analysis of the whole library, every stored value forgotten first.
double analizar_todo(benchmark::State& state, int so::Resumen::*cuenta)
{
    state.PauseTiming();
    so::olvidar_todo();
    state.ResumeTiming();
    QElapsedTimer t;
    t.start();
    const so::Resumen r = so::analizar_biblioteca();
    const double segundos = t.nsecsElapsed() / 1e9;
    if (r.*cuenta != PISTAS)
        state.SkipWithError("not every track was analysed");
    return segundos;
}

void BM_AnalisisMedido(benchmark::State& state)
{
    Biblioteca lib(false);
    double total = 0, ffmpeg = 0;
    for (auto _ : state) {
        total += analizar_todo(state, &so::Resumen::medidas);
        state.PauseTiming();
        ffmpeg += solo_ffmpeg(lib.paths());
        state.ResumeTiming();
    }
    const double n = double(PISTAS) * state.iterations();
    state.counters["pistas_por_s"] = n / total;
    state.counters["parte_ffmpeg"] = ffmpeg / total;
    state.counters["propio_ms_por_pista"] = (total - ffmpeg) / n * 1000;
}

// Tags only: all of the time is the program's own (tag read + one commit).
// `relajada`: the worker's connection relaxes durability as the analysis
// worker may.
void por_etiqueta(benchmark::State& state, bool relajada)
{
    Biblioteca lib(true);
    if (relajada)
        get_db().relax_durability();
    double total = 0;
    for (auto _ : state)
        total += analizar_todo(state, &so::Resumen::por_etiqueta);
    const double n = double(PISTAS) * state.iterations();
    state.counters["pistas_por_s"] = n / total;
    state.counters["propio_ms_por_pista"] = total / n * 1000;
}

void BM_AnalisisPorEtiqueta(benchmark::State& state)
{
    por_etiqueta(state, false);
}

void BM_AnalisisPorEtiquetaRelajada(benchmark::State& state)
{
    por_etiqueta(state, true);
}

// The outside program bounds the analysis; the program's own work per track
// has to stay small beside it.
constexpr double PROPIO_MAXIMO_MS = 5.0;

}  // namespace

int main(int argc, char** argv)
{
    return bench::correr(
        argc, argv,
        [] {
            benchmark::RegisterBenchmark("BM_AnalisisMedido", BM_AnalisisMedido)
                ->Unit(benchmark::kSecond)
                ->Iterations(1)
                ->Repetitions(3)
                ->UseRealTime();
            using Funcion = void (*)(benchmark::State&);
            const std::pair<const char*, Funcion> etiquetas[] = {{"BM_AnalisisPorEtiqueta", BM_AnalisisPorEtiqueta},
                {"BM_AnalisisPorEtiquetaRelajada", BM_AnalisisPorEtiquetaRelajada}};
            for (const auto& [nombre, f] : etiquetas)
                benchmark::RegisterBenchmark(nombre, f)
                    ->Unit(benchmark::kMillisecond)
                    ->Iterations(3)
                    ->Repetitions(3)
                    ->UseRealTime();
        },
        [](const bench::Resumen& r) {
            if (const auto v = r.contador("BM_AnalisisMedido", "pistas_por_s"))
                std::printf("  analisis con ffmpeg: %.1f pistas/s\n", *v);
            if (const auto v = r.contador("BM_AnalisisMedido", "parte_ffmpeg"))
                std::printf("  parte del tiempo dentro de ffmpeg: %.0f %%\n", *v * 100);
            r.meta("coste propio por pista medida", r.contador("BM_AnalisisMedido", "propio_ms_por_pista"), "ms", true,
                PROPIO_MAXIMO_MS);
            r.meta("coste propio por pista con etiqueta", r.contador("BM_AnalisisPorEtiqueta", "propio_ms_por_pista"),
                "ms", true, PROPIO_MAXIMO_MS);
            r.meta("  con durabilidad relajada", r.contador("BM_AnalisisPorEtiquetaRelajada", "propio_ms_por_pista"),
                "ms", true, PROPIO_MAXIMO_MS);
        });
}
