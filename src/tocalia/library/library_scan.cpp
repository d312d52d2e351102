// Scanning half of the catalogue: lists the media files below each artist
// folder and brings the songs table in line with them.
#include "tocalia/library/library.h"

#include "tocalia/core/config.h"
#include "tocalia/core/db.h"
#include "tocalia/library/mediainfo.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <audioproperties.h>
#include <cerrno>
#include <cmath>
#include <dirent.h>
#include <fcntl.h>
#include <fileref.h>
#include <sys/stat.h>
#include <tfile.h>
#include <tpropertymap.h>
#include <unistd.h>
#include <vector>

namespace tocalia::library {

// ---------------------------------------------------------------- ScanResult

void ScanResult::merge(const ScanResult& other)
{
    agregadas += other.agregadas;
    actualizadas += other.actualizadas;
    faltantes += other.faltantes;
    revividas += other.revividas;
    errores += other.errores;
}

QString ScanResult::resumen() const
{
    return QStringLiteral("%1 nuevas, %2 actualizadas, %3 recuperadas, %4 no encontradas")
        .arg(agregadas)
        .arg(actualizadas)
        .arg(revividas)
        .arg(faltantes);
}

// ---------------------------------------------------------------- file data

const QRegularExpression TRACK_PREFIX(QStringLiteral("^\\s*[0-9]{1,3}\\s*[-.)\\]]\\s*"));

QString _titulo_desde_archivo(const QString& path)
{
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    // A leading point starts a hidden name, not a suffix.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    QString base = dot > 0 ? name.left(dot) : name;
    base = base.replace(QLatin1Char('_'), QLatin1Char(' ')).trimmed();
    const QRegularExpressionMatch m = TRACK_PREFIX.match(base);
    if (!m.hasMatch())
        return base;
    const QString rest = base.mid(m.capturedLength()).trimmed();
    return rest.isEmpty() ? base : rest;
}

namespace {

QString first_value(const TagLib::PropertyMap& props, const char* key)
{
    const auto it = props.find(key);
    if (it == props.end() || it->second.isEmpty())
        return {};
    return QString::fromUtf8(it->second.front().toCString(true)).trimmed();
}

}  // namespace

DatosArchivo _leer_metadatos(const QString& path)
{
    DatosArchivo d;
    d.title = _titulo_desde_archivo(path);
    if (es_ruta_de_video(path)) {
        d.duration = mediainfo::duracion_video(path);
        return d;
    }
    try {
        const QByteArray file = QFile::encodeName(path);
        TagLib::FileRef ref(file.constData(), true, TagLib::AudioProperties::Average);
        if (ref.isNull() || !ref.file()->isValid())
            return d;
        // The generic names are the same for every container.
        const TagLib::PropertyMap props = ref.file()->properties();
        if (const QString title = first_value(props, "TITLE"); !title.isEmpty())
            d.title = title;
        d.artist_name = first_value(props, "ARTIST");
        if (d.artist_name.isEmpty())
            d.artist_name = first_value(props, "ALBUMARTIST");
        d.album = first_value(props, "ALBUM");
        if (const TagLib::AudioProperties* audio = ref.audioProperties(); audio && audio->lengthInMilliseconds() > 0)
            d.duration = audio->lengthInMilliseconds() / 1000.0;
    } catch (...) {
        // A reader failure of any kind leaves the values from the name.
    }
    return d;
}

// ---------------------------------------------------------------- listing

namespace {

using Sufijos = std::vector<QByteArray>;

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

// A listed media file with its size and time, or the error that reading them
// gave (errno).
struct Archivo {
    QByteArray path;
    int error = 0;
    qint64 size = 0;
    double mtime = 0.0;
};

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

// The listing of an artist folder, or nothing when the folder itself cannot
// be opened.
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

}  // namespace

QStringList _archivos_media(const QString& folder, bool incluir_video)
{
    QStringList out;
    if (const auto files = listar(folder, incluir_video)) {
        out.reserve(static_cast<qsizetype>(files->size()));
        for (const Archivo& f : *files)
            out.append(QFile::decodeName(f.path));
    }
    return out;
}

// ---------------------------------------------------------------- scans

namespace {

struct Conocida {
    qint64 id = 0;
    qint64 size = 0;
    double mtime = 0.0;
    bool missing = false;
    bool seen = false;
};

QString interprete(const DatosArchivo& d, const Artist& artist)
{
    return d.artist_name.isEmpty() ? artist.name : d.artist_name;
}

}  // namespace

ScanResult scan_artist(qint64 artist_id, bool incluir_video, const Progreso& progreso)
{
    const BloqueoEscaneo bloqueo;
    ScanResult r;
    const std::optional<Artist> artist = get_artist(artist_id);
    if (!artist) {
        r.errores << QStringLiteral("Artista %1 inexistente").arg(artist_id);
        return r;
    }
    Database& db = get_db();
    QHash<QString, Conocida> known;
    for (const Row& row :
        db.query(QStringLiteral("SELECT id, path, size, mtime, missing FROM songs WHERE artist_id = ?"), {artist_id}))
        known.insert(row[1].toString(),
            {row[0].toLongLong(), row[2].toLongLong(), row[3].toDouble(), row[4].toLongLong() != 0, false});

    // A folder that exists but cannot be opened is as unavailable as an
    // unplugged disk: its songs are flagged and the operator is told.
    const auto files = QFileInfo(artist->folder).isDir() ? listar(artist->folder, incluir_video) : std::nullopt;
    if (!files) {
        db.execute(QStringLiteral("UPDATE songs SET missing = 1 WHERE artist_id = ?"), {artist_id});
        r.faltantes += static_cast<int>(known.size());
        r.errores << QStringLiteral("Carpeta no disponible: %1").arg(artist->folder);
        return r;
    }

    Config& cfg = get_config();
    const int largo = cfg.get_int(QStringLiteral("largo_codigo"), 4);
    const qint64 inicial = cfg.get_int(QStringLiteral("codigo_inicial"), 1000);
    // Worked out at the first new file instead of up front: the same number
    // (only one scan runs, and nothing before it adds songs), without reading
    // every code when nothing is new.
    std::optional<qint64> next;

    for (const Archivo& f : *files) {
        const QString path = QFile::decodeName(f.path);
        const auto it = known.find(path);
        if (it != known.end())
            it->seen = true;
        if (f.error) {
            r.errores << path.mid(path.lastIndexOf(QLatin1Char('/')) + 1) + QStringLiteral(": ") +
                    qt_error_string(f.error);
            continue;
        }
        const qint64 size = f.size;
        const double mtime = f.mtime;

        if (it != known.end()) {
            if (!it->missing && it->size == size && std::abs(it->mtime - mtime) < 1.0)
                continue;  // unchanged: its tags are not read again
            const DatosArchivo d = _leer_metadatos(path);
            db.execute(QStringLiteral("UPDATE songs SET title = ?, artist_name = ?, album = ?, duration = ?, "
                                      "size = ?, mtime = ?, missing = 0 WHERE id = ?"),
                {d.title, interprete(d, *artist), d.album, d.duration, size, mtime, it->id});
            ++(it->missing ? r.revividas : r.actualizadas);
            continue;
        }
        if (const auto other = db.one(QStringLiteral("SELECT id FROM songs WHERE path = ?"), {path})) {
            // Another artist's song at this path: taken over with its code.
            const DatosArchivo d = _leer_metadatos(path);
            db.execute(QStringLiteral("UPDATE songs SET artist_id = ?, title = ?, artist_name = ?, album = ?, "
                                      "duration = ?, size = ?, mtime = ?, missing = 0 WHERE id = ?"),
                {artist_id, d.title, interprete(d, *artist), d.album, d.duration, size, mtime, (*other)[0]});
            ++r.actualizadas;
            continue;
        }
        if (!next)
            next = _next_song_code(db, largo, inicial);
        const QString code = format_code((*next)++, largo);
        const DatosArchivo d = _leer_metadatos(path);
        db.execute(QStringLiteral("INSERT INTO songs(artist_id, code, title, artist_name, album, duration, path, "
                                  "size, mtime) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)"),
            {artist_id, code, d.title, interprete(d, *artist), d.album, d.duration, path, size, mtime});
        ++r.agregadas;
        if (progreso)
            progreso(QStringLiteral("[%1] %2").arg(code, d.title));
    }

    // Only once the whole listing was walked.
    std::vector<Params> gone;
    for (const Conocida& k : std::as_const(known))
        if (!k.seen && !k.missing)
            gone.push_back({k.id});
    if (!gone.empty())
        db.executemany(QStringLiteral("UPDATE songs SET missing = 1 WHERE id = ?"), gone);
    r.faltantes += static_cast<int>(gone.size());
    return r;
}

ScanResult scan_genre(qint64 genre_id, bool incluir_video, const Progreso& progreso)
{
    const BloqueoEscaneo bloqueo;
    ScanResult r;
    for (const Artist& a : list_artists(genre_id, false)) {
        if (progreso)
            progreso(QStringLiteral("Escaneando %1...").arg(a.name));
        r.merge(scan_artist(a.id, incluir_video, progreso));
    }
    return r;
}

ScanResult scan_all(bool incluir_video, const Progreso& progreso)
{
    const BloqueoEscaneo bloqueo;
    ScanResult r;
    for (const Genre& g : list_genres(false)) {
        if (progreso)
            progreso(QStringLiteral("--- Genero: %1 ---").arg(g.name));
        r.merge(scan_genre(g.id, incluir_video, progreso));
    }
    return r;
}

int purge_missing()
{
    return static_cast<int>(get_db().execute(QStringLiteral("DELETE FROM songs WHERE missing = 1")).rowcount);
}

}  // namespace tocalia::library
