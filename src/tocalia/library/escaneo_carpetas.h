// The scan's listing: the media files below an artist folder with their
// sizes and times, in code-point order of their paths. Sizes and times are
// read relative to each open folder, one system call per file. Any thread;
// nothing shared.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace tocalia::library::escaneo {

// The suffixes to take (".mp3", ...), lower case with the point.
using Sufijos = std::vector<QByteArray>;
Sufijos sufijos(bool incluir_video);
bool tiene_sufijo(const QByteArray& name, const Sufijos& set);

// A listed media file with its size and time, or the error that reading them
// gave (errno).
struct Archivo {
    QByteArray path;
    int error = 0;
    qint64 size = 0;
    double mtime = 0.0;
};

// The listing of a folder and its sub-folders (hidden ones and links to
// folders are not entered), or nothing when the folder itself cannot be
// opened.
std::optional<std::vector<Archivo>> listar(const QString& folder, bool incluir_video);

}  // namespace tocalia::library::escaneo
