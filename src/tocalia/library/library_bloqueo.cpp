// The scan lock (library.h, BloqueoEscaneo).
#include "tocalia/core/db.h"
#include "tocalia/library/library.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tocalia::library {

namespace {

// Scans nested on this thread (scan_all -> scan_genre -> scan_artist).
thread_local int anidados = 0;

}  // namespace

BloqueoEscaneo::BloqueoEscaneo()
{
    if (anidados > 0) {
        ++anidados;
        return;
    }
    const QString path = QFileInfo(get_db().path()).dir().filePath(ARCHIVO);
    const QByteArray nativo = QFile::encodeName(path);
    // Close-on-exec: ffmpeg or the update script must not carry the lock on
    // after this process.
    int fd = ::open(nativo.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        fd = ::open(nativo.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw LibraryError(
            QStringLiteral("No se pudo abrir %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    // flock locks belong to the open file, so another thread of this process
    // (its own open) is refused like another process.
    int r;
    do
        r = ::flock(fd, LOCK_EX | LOCK_NB);
    while (r < 0 && errno == EINTR);
    if (r < 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            throw LibraryError(QStringLiteral("Ya hay un escaneo en curso."));
        throw LibraryError(
            QStringLiteral("No se pudo bloquear %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error))));
    }
    fd_ = fd;
    anidados = 1;
}

BloqueoEscaneo::~BloqueoEscaneo()
{
    --anidados;
    if (fd_ >= 0)
        ::close(fd_);  // releases the lock
}

}  // namespace tocalia::library
