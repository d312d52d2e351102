#include "tocalia/library/escaneo_carpetas.h"

#include "tocalia/core/models.h"
#include "tocalia/library/library.h"
#include "tocalia/library/library_detalle.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tocalia::library {

namespace escaneo {

namespace {

// Appends the media files of the open folder `fd` (path `dir`, ending in
// '/') and its sub-folders in code-point order: entries sorted by their UTF-8
// bytes, each sub-folder walked where its name falls, which orders the paths
// component by component. Sizes and times are read relative to the folder so
// that the kernel does not resolve the whole path once per file. Takes `fd`.
void walk(int fd, const QByteArray& dir, const Sufijos& set, std::vector<Archivo>& out)
{
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return;
    }
    struct Entry {
        QByteArray name;
        bool folder = false;
        Archivo file;
    };
    std::vector<Entry> entries;
    while (const dirent* e = ::readdir(d)) {
        const QByteArray name(e->d_name);
        if (name == "." || name == "..")
            continue;
        unsigned char type = e->d_type;
        struct stat st { };
        if (type == DT_UNKNOWN) {
            if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : 0;
        }
        if (type == DT_DIR) {
            if (!name.startsWith('.'))
                entries.push_back({name, true, {}});
            continue;
        }
        if ((type != DT_REG && type != DT_LNK) || !tiene_sufijo(name, set))
            continue;  // a pipe or device would block the tag reader
        Archivo f;
        if (::fstatat(fd, e->d_name, &st, 0) != 0) {
            f.error = errno;  // a dangling link, or gone since the listing
        } else if (!S_ISREG(st.st_mode)) {
            continue;  // links to folders are not followed
        } else {
            f.size = st.st_size;
            f.mtime = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
        }
        entries.push_back({name, false, f});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    for (Entry& e : entries) {
        if (e.folder) {
            // An unreadable sub-folder is skipped; O_NOFOLLOW keeps a link
            // that replaced it from being entered.
            const int sub = ::openat(fd, e.name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0)
                walk(sub, dir + e.name + '/', set, out);
        } else {
            e.file.path = dir + e.name;
            out.push_back(std::move(e.file));
        }
    }
    ::closedir(d);
}

}  // namespace

Sufijos sufijos(bool incluir_video)
{
    Sufijos out;
    for (const QString& s : incluir_video ? MEDIA_EXTS : AUDIO_EXTS)
        out.push_back(s.toUtf8());
    return out;
}

bool tiene_sufijo(const QByteArray& name, const Sufijos& set)
{
    const qsizetype dot = name.lastIndexOf('.');
    if (dot < 0)
        return false;
    const QByteArray suffix = name.mid(dot).toLower();
    return std::find(set.begin(), set.end(), suffix) != set.end();
}

std::optional<std::vector<Archivo>> listar(const QString& folder, bool incluir_video)
{
    QByteArray dir = QFile::encodeName(folder);
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    if (!dir.endsWith('/'))
        dir += '/';
    std::vector<Archivo> files;
    walk(fd, dir, sufijos(incluir_video), files);
    return files;
}

}  // namespace escaneo

QStringList archivos_media(const QString& folder, bool incluir_video)
{
    QStringList out;
    if (const auto files = escaneo::listar(folder, incluir_video)) {
        out.reserve(static_cast<qsizetype>(files->size()));
        for (const escaneo::Archivo& f : *files)
            out.append(QFile::decodeName(f.path));
    }
    return out;
}

}  // namespace tocalia::library
