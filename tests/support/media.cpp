/*
 * Makes audio and video test files with ffmpeg and runs programs with a time limit and a chosen
 * environment. tono() and video() build argument lists; ffmpeg_media() turns name and arguments
 * into a cache path and runs ffmpeg only when that file is absent. Cached files are shared between
 * tests, so a test that alters one should work on its own copy from copiar().
 */
#include "support/media.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <stdexcept>

namespace tocalia::test {

// Blocks until the program ends or the time is up. A failed start or a timeout does not throw: it
// comes back as text in err, with code left at its initial value.
Salida ejecutar(const QString& program, const QStringList& args, const QProcessEnvironment& env, int timeout_ms)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    Salida s;
    if (!p.waitForStarted(10000)) {
        s.err = p.errorString().toUtf8();
        return s;
    }
    if (!p.waitForFinished(timeout_ms)) {
        p.kill();
        // Gives the killed process time to end, because destroying a QProcess that still runs
        // warns and blocks.
        p.waitForFinished(2000);
        s.err = "timeout";
        return s;
    }
    s.out = p.readAllStandardOutput();
    s.err = p.readAllStandardError();
    // A crashed process has no meaningful exit code, so -1 marks it as failed.
    s.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return s;
}

QProcessEnvironment entorno_del_programa(const QString& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TOCALIA_HOME"), home);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

QProcessEnvironment entorno_sin_pantalla(const QString& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TOCALIA_HOME"), home);
    // Without these, Qt in the child has neither a forced platform nor an X11 or Wayland display
    // to connect to.
    for (const char* v : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QLatin1String(v));
    return env;
}

QString ffmpeg_media(const QString& name, const QStringList& args)
{
    // The key covers the name and all arguments, so asking for 2 seconds instead of 1 leads to
    // another folder and never returns the older file.
    const QByteArray key = QCryptographicHash::hash(
        (name + QLatin1Char('\n') + args.join(QLatin1Char('\n'))).toUtf8(), QCryptographicHash::Sha1)
                               .toHex()
                               .left(12);
    const QString dir = QStringLiteral(TOCALIA_TEST_MEDIA_DIR "/") + QString::fromLatin1(key);
    const QString target = dir + QLatin1Char('/') + name;
    if (QFileInfo::exists(target))
        return target;
    QDir().mkpath(dir);
    // Write beside the target and rename, so a parallel test never reads a
    // half-written file.
    const QString suffix = QFileInfo(name).suffix();
    // The process id keeps parallel runs apart, and the suffix stays because ffmpeg picks the
    // container from the output name: process 4321 making Alba.mp3 writes .tmp-4321.mp3.
    const QString tmp = dir + QStringLiteral("/.tmp-%1.%2").arg(QCoreApplication::applicationPid()).arg(suffix);
    QStringList full{
        QStringLiteral("-y"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error")};
    full << args << tmp;
    const Salida s = ejecutar(QStringLiteral("ffmpeg"), full);
    if (s.code != 0)
        throw std::runtime_error(("ffmpeg fallo para " + name + ": " + QString::fromUtf8(s.err)).toStdString());
    if (!QFileInfo::exists(tmp))
        throw std::runtime_error(("ffmpeg no escribio " + name).toStdString());
    // Another test process may have made the same file meanwhile: keep theirs.
    if (!QFile::rename(tmp, target) && !QFileInfo::exists(target))
        throw std::runtime_error(("no se pudo guardar " + target).toStdString());
    // QFile::rename does not overwrite, so the temporary file is still here when another process
    // was first; after a successful rename there is nothing to remove.
    QFile::remove(tmp);
    return target;
}

namespace {
// Each filled tag becomes two arguments, such as -metadata and title=Alba. An empty one adds
// nothing, which allows files without tags.
QStringList metadata(const Tags& t)
{
    QStringList a;
    auto add = [&a](const char* k, const QString& v) {
        if (!v.isEmpty())
            a << QStringLiteral("-metadata") << QStringLiteral("%1=%2").arg(QLatin1String(k), v);
    };
    add("title", t.title);
    add("artist", t.artist);
    add("album_artist", t.albumartist);
    add("album", t.album);
    return a;
}
}  // namespace

QString tono(const QString& name, double seconds, const Tags& tags)
{
    QStringList a{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(seconds)};
    // Suffixes not listed, such as mp3, get ffmpeg's default codec for that container.
    const QString ext = QFileInfo(name).suffix().toLower();
    if (ext == QLatin1String("ogg"))
        a << QStringLiteral("-c:a") << QStringLiteral("libvorbis");
    else if (ext == QLatin1String("opus"))
        a << QStringLiteral("-c:a") << QStringLiteral("libopus");
    else if (ext == QLatin1String("m4a"))
        a << QStringLiteral("-c:a") << QStringLiteral("aac");
    // Tags must follow the input, since ffmpeg applies options to the next file named, here the
    // output.
    a << metadata(tags);
    return ffmpeg_media(name, a);
}

QString video(const QString& name, double seconds, const QStringList& extra)
{
    QStringList a{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("testsrc=size=160x120:rate=25:duration=%1").arg(seconds), QStringLiteral("-f"),
        QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=440:duration=%1").arg(seconds),
        QStringLiteral("-shortest")};
    const QString ext = QFileInfo(name).suffix().toLower();
    if (ext == QLatin1String("avi"))
        a << QStringLiteral("-c:v") << QStringLiteral("mpeg4") << QStringLiteral("-c:a") << QStringLiteral("mp3");
    else if (ext == QLatin1String("mkv"))
        a << QStringLiteral("-c:v") << QStringLiteral("mpeg4") << QStringLiteral("-c:a") << QStringLiteral("libvorbis");
    else
        a << QStringLiteral("-c:v") << QStringLiteral("mpeg4") << QStringLiteral("-c:a") << QStringLiteral("aac");
    // Placed after the codec choices, so a caller can override them by repeating an option.
    a << extra;
    return ffmpeg_media(name, a);
}

QString copiar(const QString& source, const QString& dir, const QString& name)
{
    QDir().mkpath(dir);
    const QString target = QDir(dir).filePath(name);
    // QFile::copy refuses to overwrite, so an earlier copy has to go first.
    QFile::remove(target);
    if (!QFile::copy(source, target))
        throw std::runtime_error(("no se pudo copiar " + source + " a " + target).toStdString());
    // QFile::copy carries over the source's permissions; this makes the copy writable by its owner
    // whatever the source had.
    QFile(target).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return target;
}

double ffprobe_duracion(const QString& path)
{
    const Salida s = ejecutar(QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
            QStringLiteral("format=duration"), QStringLiteral("-of"),
            QStringLiteral("default=noprint_wrappers=1:nokey=1"), path});
    if (s.code != 0)
        throw std::runtime_error(("ffprobe fallo para " + path).toStdString());
    // The options leave a bare number and a newline, such as 1.000000; text that is not a number
    // gives 0.
    return QString::fromUtf8(s.out).trimmed().toDouble();
}

}  // namespace tocalia::test
