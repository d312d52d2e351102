// The catalogue's inner steps, for the library's own sources and its tests:
// the next free code, the search without its index, and a scan's file
// reading and listing. Same threads and errors as library.h.
#pragma once

#include "tocalia/library/library.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace tocalia::library {

// Highest numeric code of all songs + 1, at least `inicial`. `largo` does
// not take part (codes are never cut).
qint64 next_song_code(Database& db, int largo, qint64 inicial);

// The same search walking the titles in order, without the trigram index
// search_songs uses when it has few candidates (tests compare the two).
QList<Song> buscar_sin_indice(const QString& texto, int limite = 200);

// The title a file name gives: suffix dropped, underscores as blanks, a
// leading track number removed unless nothing would remain.
QString titulo_desde_archivo(const QString& path);
// Tags and length through TagLib; videos only get the probed duration. Never
// throws: an unreadable file gives the title from its name and nothing else.
DatosArchivo leer_metadatos(const QString& path);
// The media files below `folder` in code-point path order: hidden folders and
// links to folders are not entered, unreadable folders are skipped.
QStringList archivos_media(const QString& folder, bool incluir_video = true);

}  // namespace tocalia::library
