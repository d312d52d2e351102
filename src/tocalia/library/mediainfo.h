// Duration of music videos read from their file headers, for the formats the
// tag reader cannot handle: the MP4 family (.mp4, .m4v, .mov) and AVI.
// A pure reader: any thread may call it; it writes nothing and keeps no state.
#pragma once

#include <QByteArrayView>
#include <QString>

namespace tocalia::mediainfo {

// Seconds, or 0.0 when the suffix is not one of the above or the header
// cannot be read or interpreted (never throws). Only header bytes are read.
double duracion_video(const QString& ruta);

// The same probe over bytes already in memory; `ruta` only chooses the reader
// by its suffix. For the fuzzer and for hand-made fixtures.
double duracion_de_bytes(QByteArrayView datos, const QString& ruta);

}  // namespace tocalia::mediainfo
