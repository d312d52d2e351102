// Real media files for tests, made by ffmpeg and cached in the build tree
// (keyed by name and arguments, so parallel test processes share them).
// A missing ffmpeg makes the calling test fail, never skip.
#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace tocalia::test {

struct Tags {
    QString title;
    QString artist;
    QString albumartist;
    QString album;
};

// The cached output of `ffmpeg -y <args> <cache>/<name>`; throws on failure.
QString ffmpeg_media(const QString& name, const QStringList& args);

// A sine tone of `seconds` in the container given by the extension of
// `name` (mp3, flac, ogg, opus, m4a, wav, ...), with the given tags.
QString tono(const QString& name, double seconds = 1.0, const Tags& tags = {});

// A small test-pattern video with sound (mp4, m4v, mov, avi, mkv, ...).
// `extra` goes before the output (for example {"-movflags", "+faststart"}).
QString video(const QString& name, double seconds = 1.0, const QStringList& extra = {});

// Copies `source` to `dir`/`name` (folders created); returns the new path.
QString copiar(const QString& source, const QString& dir, const QString& name);

struct Salida {
    int code = -1;  // exit status; -1 when it did not start or timed out
    QByteArray out;
    QByteArray err;
};
// Runs a program with an argument list and waits for it.
Salida ejecutar(const QString& program, const QStringList& args,
    const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(), int timeout_ms = 120000);

// The environment to run the program in: this process's, plus TOCALIA_HOME
// set to `home` and the offscreen platform.
QProcessEnvironment entorno_del_programa(const QString& home);
// The same without any display or platform: for the console's ways of
// writing files, which must not need one.
QProcessEnvironment entorno_sin_pantalla(const QString& home);

// Duration in seconds as ffprobe reports it for the container.
double ffprobe_duracion(const QString& path);

}  // namespace tocalia::test
