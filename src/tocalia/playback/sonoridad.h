// Loudness levelling: every song gets a stored integrated loudness (LUFS),
// from its ReplayGain track-gain tag or measured by the outside program
// ffmpeg, and each start turns it into an attenuation factor for the player.
//
// The correction is never positive and never beyond TOPE_DB. ganancia_para
// and factor_para are cheap and run on the GUI thread; medir_con_ffmpeg and
// analizar_biblioteca block for seconds per track and belong on a worker
// thread, which uses its own database connection (it may relax_durability
// it first and must close it when it ends). Tag and measurement failures
// give no value; database errors reach the caller.
#pragma once

#include "tocalia/core/models.h"

#include <QString>
#include <functional>
#include <optional>

namespace tocalia::sonoridad {

// Largest correction in dB, either way.
inline constexpr double TOPE_DB = 15.0;
// Time limit of one measurement, so that a damaged file cannot stall an analysis.
inline constexpr int LIMITE_MEDICION_S = 180;

// Correction in dB for the song, from -TOPE_DB to 0.0; 0.0 when levelling is
// off or the song was never analysed.
double ganancia_para(const Song& song);
// The correction as an amplitude factor, 10^(dB/20): about 0.178 to 1.0.
double factor_para(const Song& song);

// Loudness in LUFS derived from the file's ReplayGain track gain (Vorbis
// comment, APEv2 item, ID3v2 TXXX frame or MP4 free-form item), or nothing.
std::optional<double> leer_etiqueta(const QString& path);

// Integrated loudness in LUFS measured by ffmpeg's ebur128 filter (first
// audio stream), or nothing when ffmpeg is absent, fails, runs past the time
// limit or reports a value outside -70..0 LUFS. Blocks until ffmpeg ends.
std::optional<double> medir_con_ffmpeg(const QString& path, int limite_segundos = LIMITE_MEDICION_S);
// ffmpeg can be found on the executable search path as it is right now.
bool hay_ffmpeg();

// Playable songs never analysed.
int pendientes();
// Songs with a stored loudness, whatever their other flags.
int analizadas();
// Stores the loudness (rounded to two decimals) and its origin ("tag" or
// "medido") in one committed statement.
void guardar(qint64 song_id, double lufs, const QString& origen);

struct Resumen {
    int total = 0;  // songs selected
    int por_etiqueta = 0;
    int medidas = 0;
    int sin_medir = 0;  // neither source gave a value; they stay pending
    bool cancelado = false;
    QString error{};  // left empty here; for callers that catch a failure

    bool operator==(const Resumen&) const = default;
};

// Called before each song with (count from 1, total, title); false stops the
// analysis before that song.
using Progreso = std::function<bool(int actual, int total, const QString& titulo)>;

// Analyses the pending songs in id order (at most `limite` when above 0):
// the tag first, then a measurement when `usar_ffmpeg` is on and ffmpeg is
// present. Each value is stored as soon as it is known, so a stop keeps what
// was done.
Resumen analizar_biblioteca(const Progreso& progreso = {}, bool usar_ffmpeg = true, int limite = 0);

// Forgets every stored loudness (gain_db 0, gain_origen empty).
void olvidar_todo();

}  // namespace tocalia::sonoridad
