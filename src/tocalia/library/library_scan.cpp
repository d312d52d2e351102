// Scanning half of the catalogue: lists the media files below each artist
// folder and brings the songs table in line with them.
#include "tocalia/library/library.h"

#include "tocalia/core/config.h"
#include "tocalia/core/db.h"
#include "tocalia/library/mediainfo.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <audioproperties.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <fileref.h>
#include <functional>
#include <mutex>
#include <span>
#include <sys/stat.h>
#include <tfile.h>
#include <thread>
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
    // QRegularExpression is reentrant, not thread-safe, and tag readers call
    // this on several threads: each matches with an object of its own.
    thread_local const QRegularExpression prefijo(TRACK_PREFIX.pattern(), TRACK_PREFIX.patternOptions());
    const QRegularExpressionMatch m = prefijo.match(base);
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
    QString ruta;  // path decoded, filled by whoever plans the scan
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

// ---------------------------------------------------------------- read-ahead

namespace {

std::atomic<int> g_lectores{-1};

// Tells the threads that wait on `cv` under `m` to stop (`parar`), then waits
// for them to end.
void detener(std::mutex& m, bool& parar, std::condition_variable& cv, std::span<std::thread> hilos)
{
    {
        std::lock_guard lock(m);
        parar = true;
    }
    cv.notify_all();
    for (std::thread& t : hilos)
        t.join();
}

// Reads tags ahead of the scan's writer on a few threads, in the order the
// writer will want them. The writer takes each result as it comes to its file;
// a file no reader has started is read by the writer itself, so a slow reader
// never holds the scan up and the result is the same either way (a file's
// tags depend on nothing but the file).
class LecturaAnticipada {
public:
    explicit LecturaAnticipada(int hilos)
    {
        for (int i = 0; i < hilos; ++i)
            hilos_.emplace_back([this] { trabajar(); });
    }
    ~LecturaAnticipada() { detener(m_, parar_, hay_trabajo_, hilos_); }
    LecturaAnticipada(const LecturaAnticipada&) = delete;
    LecturaAnticipada& operator=(const LecturaAnticipada&) = delete;

    bool activa() const { return !hilos_.empty(); }

    // Adds files to read, after those asked before. A path asked twice (two
    // artist folders that overlap) is read once; the second taker reads it.
    void pedir(const std::vector<QByteArray>& rutas)
    {
        if (hilos_.empty() || rutas.empty())
            return;
        {
            std::lock_guard lock(m_);
            for (const QByteArray& r : rutas)
                if (!estados_.contains(r)) {
                    estados_.insert(r, Estado{});
                    cola_.push_back(r);
                }
        }
        hay_trabajo_.notify_all();
    }

    // The tags of the file: a reader's result, waiting for one that is being
    // read, or read here when no reader has started it.
    DatosArchivo tomar(const QByteArray& ruta)
    {
        {
            std::unique_lock lock(m_);
            const auto leyendo = [&] {
                const auto it = estados_.find(ruta);
                return it != estados_.end() && it->fase == Fase::Leyendo;
            };
            // While a reader finishes this file, read one nobody has started
            // rather than sleep: a writer that has caught up with its readers
            // would otherwise wait for each file in turn.
            while (leyendo())
                if (listos_ >= MAX_ADELANTO || !leer_siguiente(lock))
                    listo_.wait(lock, [&] { return !leyendo(); });
            const auto it = estados_.find(ruta);
            if (it != estados_.end()) {
                const bool listo = it->fase == Fase::Listo;
                DatosArchivo d = std::move(it->datos);
                estados_.erase(it);
                if (listo) {
                    // Readers held back by the limit are woken together once
                    // it has room for a run of files, not one by one: a
                    // wake-up per song cost the writer a system call each.
                    const bool despertar = --listos_ == MAX_ADELANTO - TANDA;
                    lock.unlock();
                    if (despertar)
                        hay_trabajo_.notify_all();
                    return d;
                }
                // Still waiting in the queue: the reader will skip it.
            }
        }
        return _leer_metadatos(QFile::decodeName(ruta));
    }

private:
    enum class Fase { Pendiente, Leyendo, Listo };
    struct Estado {
        Fase fase = Fase::Pendiente;
        DatosArchivo datos;
    };
    // Results held at most, so a writer slowed by the disk does not make
    // the readers fill memory with a whole library's tags.
    static constexpr int MAX_ADELANTO = 512;
    static constexpr int TANDA = 64;

    void trabajar()
    {
        std::unique_lock lock(m_);
        for (;;) {
            hay_trabajo_.wait(lock, [&] { return parar_ || (!cola_.empty() && listos_ < MAX_ADELANTO); });
            if (parar_)
                return;
            leer_siguiente(lock);
        }
    }

    // Reads the first file of the queue that nobody has started, releasing
    // the lock meanwhile; false when there is none. Caller holds the lock.
    bool leer_siguiente(std::unique_lock<std::mutex>& lock)
    {
        while (!cola_.empty()) {
            const QByteArray ruta = std::move(cola_.front());
            cola_.pop_front();
            auto it = estados_.find(ruta);
            if (it == estados_.end() || it->fase != Fase::Pendiente)
                continue;  // the writer took it already
            it->fase = Fase::Leyendo;
            lock.unlock();
            std::optional<DatosArchivo> d;
            try {
                d = _leer_metadatos(QFile::decodeName(ruta));
            } catch (...) {
                // The writer reads it again and meets the failure itself.
            }
            lock.lock();
            it = estados_.find(ruta);  // a file being read is never taken away
            if (d) {
                it->fase = Fase::Listo;
                it->datos = std::move(*d);
                ++listos_;
            } else {
                estados_.erase(it);
            }
            listo_.notify_all();
            return true;
        }
        return false;
    }

    std::mutex m_;
    std::condition_variable hay_trabajo_;
    std::condition_variable listo_;
    std::deque<QByteArray> cola_;
    QHash<QByteArray, Estado> estados_;
    int listos_ = 0;
    bool parar_ = false;
    std::vector<std::thread> hilos_;
};

}  // namespace

void set_lectores_escaneo(int lectores)
{
    g_lectores = lectores;
}

int lectores_escaneo()
{
    const int n = g_lectores;
    return n >= 0 ? n : std::clamp(QThread::idealThreadCount(), 2, 4);
}

// ---------------------------------------------------------------- scans

namespace {

// While a scan writes, the write-ahead log is copied into the database file
// on a thread of its own, so that the checkpoint the writer's commit runs
// every thousand pages finds little left to copy (it was a tenth of the
// writer's time) and can still restart the log, which keeps it small. A
// passive copy takes no write lock, so no writer waits for it.
class Trasvase {
public:
    explicit Trasvase(Database& db)
        : db_(db)
        , hilo_([this] { trabajar(); })
    {
    }
    ~Trasvase() { detener(m_, parar_, cv_, {&hilo_, 1}); }
    Trasvase(const Trasvase&) = delete;
    Trasvase& operator=(const Trasvase&) = delete;

private:
    void trabajar()
    {
        std::unique_lock lock(m_);
        while (!cv_.wait_for(lock, std::chrono::milliseconds(5), [this] { return parar_; })) {
            lock.unlock();
            try {
                db_.execute(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
            } catch (const DatabaseError&) {
                // Tried again next time; the log only grows meanwhile.
            }
            lock.lock();
        }
        lock.unlock();
        db_.close();
    }

    Database& db_;
    std::mutex m_;
    std::condition_variable cv_;
    bool parar_ = false;
    std::thread hilo_;
};

struct Conocida {
    qint64 id = 0;
    qint64 size = 0;
    double mtime = 0.0;
    bool missing = false;
    bool seen = false;
};
using Conocidas = QHash<QString, Conocida>;

QString interprete(const DatosArchivo& d, const Artist& artist)
{
    return d.artist_name.isEmpty() ? artist.name : d.artist_name;
}

Conocidas conocidas_de(Database& db, qint64 artist_id)
{
    Conocidas known;
    for (const Row& row :
        db.query(QStringLiteral("SELECT id, path, size, mtime, missing FROM songs WHERE artist_id = ?"), {artist_id}))
        known.insert(row[1].toString(),
            {row[0].toLongLong(), row[2].toLongLong(), row[3].toDouble(), row[4].toLongLong() != 0, false});
    return known;
}

bool sin_cambios(const Conocida& k, const Archivo& f)
{
    return !k.missing && k.size == f.size && std::abs(k.mtime - f.mtime) < 1.0;
}

// An artist as the scan found it before writing: its folder's listing (none
// when the folder cannot be opened) and its songs at that moment.
struct Plan {
    qint64 artist_id = 0;
    QString nombre;
    std::optional<Artist> artist;
    std::optional<std::vector<Archivo>> files;
    Conocidas known;
};

// A write of one batch; the batch runs in one transaction.
struct Escritura {
    enum Tipo { Actualizar, Traspasar, Insertar } tipo;
    Params params;
    QString linea;  // progress text shown once it is committed
};

// What lasts across the artists of one scan.
struct Escaneo {
    Database& db = get_db();
    const Progreso& progreso;
    int largo = get_config().get_int(QStringLiteral("largo_codigo"), 4);
    qint64 inicial = get_config().get_int(QStringLiteral("codigo_inicial"), 1000);
    LecturaAnticipada lectura{lectores_escaneo()};
    Trasvase trasvase{db};
    // Both made at the first new file: the next code (only one scan runs,
    // and nothing else adds songs), and every song path, for takeovers.
    std::optional<qint64> next;
    std::optional<QSet<QString>> rutas;
    // A takeover moves a song between artists, so from then on each artist's
    // songs are read again instead of taken from its plan.
    bool hubo_traspaso = false;

    std::vector<Escritura> lote;
    QElapsedTimer edad_lote;

    explicit Escaneo(const Progreso& p)
        : progreso(p)
    {
        // The search index waits until the end (library.h).
        db.execute(QStringLiteral("INSERT OR IGNORE INTO songs_busqueda_diferida(unica) VALUES (1)"));
    }

    // An artist (none: gone) and its songs, read on the writer's connection
    // (another thread's would start with a cold cache).
    Plan leer_plan(qint64 artist_id, std::optional<Artist> artist)
    {
        Plan plan;
        plan.artist_id = artist_id;
        plan.artist = std::move(artist);
        if (plan.artist) {
            plan.nombre = plan.artist->name;
            plan.known = conocidas_de(db, artist_id);
        }
        return plan;
    }

    // The listing of an artist's folder, with its paths decoded; any thread.
    static std::optional<std::vector<Archivo>> listar_carpeta(const Artist& artist, bool incluir_video)
    {
        // A folder that exists but cannot be opened is as unavailable as an
        // unplugged disk.
        if (!QFileInfo(artist.folder).isDir())
            return std::nullopt;
        auto files = listar(artist.folder, incluir_video);
        if (files)
            for (Archivo& f : *files)
                f.ruta = QFile::decodeName(f.path);
        return files;
    }

    // Asks the readers for the files of the plan whose tags the writer will
    // need; any thread.
    void pedir_lecturas(const Plan& plan)
    {
        if (!plan.files || !lectura.activa())
            return;
        std::vector<QByteArray> leer;
        for (const Archivo& f : *plan.files) {
            const auto it = plan.known.constFind(f.ruta);
            if (!f.error && (it == plan.known.constEnd() || !sin_cambios(*it, f)))
                leer.push_back(f.path);
        }
        lectura.pedir(leer);
    }

    void agregar(Escritura e)
    {
        if (lote.empty())
            edad_lote.start();
        lote.push_back(std::move(e));
        if (lote.size() >= 100)
            escribir_lote();
    }

    void escribir_lote()
    {
        std::size_t hechas = 0;
        while (hechas < lote.size()) {
            // Each transaction holds the write lock a few milliseconds at
            // most, so the GUI thread's writes (credits, queue) barely wait.
            const std::size_t desde = hechas;
            QElapsedTimer dentro;
            dentro.start();
            db.transaction([&] {
                do
                    escribir(lote[hechas++]);
                while (hechas < lote.size() && dentro.elapsed() < 4);
            });
            if (progreso)
                for (std::size_t i = desde; i < hechas; ++i)
                    if (!lote[i].linea.isEmpty())
                        progreso(lote[i].linea);
        }
        lote.clear();
    }

    void escribir(const Escritura& e)
    {
        switch (e.tipo) {
        case Escritura::Actualizar:
            db.execute(QStringLiteral("UPDATE songs SET title = ?, artist_name = ?, album = ?, duration = ?, "
                                      "size = ?, mtime = ?, missing = 0 WHERE id = ?"),
                e.params);
            break;
        case Escritura::Traspasar:
            db.execute(QStringLiteral("UPDATE songs SET artist_id = ?, title = ?, artist_name = ?, album = ?, "
                                      "duration = ?, size = ?, mtime = ?, missing = 0 WHERE id = ?"),
                e.params);
            break;
        case Escritura::Insertar:
            db.execute(QStringLiteral("INSERT INTO songs(artist_id, code, title, artist_name, album, duration, "
                                      "path, size, mtime) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                e.params);
            break;
        }
    }

    // The id of another song stored at path, if any.
    std::optional<qint64> duenio_de(const QString& path)
    {
        if (!rutas) {
            rutas.emplace();
            for (const Row& row : db.query(QStringLiteral("SELECT path FROM songs")))
                rutas->insert(row[0].toString());
        }
        if (!rutas->contains(path))
            return std::nullopt;
        if (const auto other = db.one(QStringLiteral("SELECT id FROM songs WHERE path = ?"), {path}))
            return (*other)[0].toLongLong();
        return std::nullopt;  // deleted since the set was read
    }

    ScanResult escanear(Plan& plan)
    {
        ScanResult r;
        if (!plan.artist) {
            r.errores << QStringLiteral("Artista %1 inexistente").arg(plan.artist_id);
            return r;
        }
        const Artist& artist = *plan.artist;
        const qint64 artist_id = plan.artist_id;
        Conocidas known = hubo_traspaso ? conocidas_de(db, artist_id) : std::move(plan.known);
        if (!plan.files) {
            db.execute(QStringLiteral("UPDATE songs SET missing = 1 WHERE artist_id = ?"), {artist_id});
            r.faltantes += static_cast<int>(known.size());
            r.errores << QStringLiteral("Carpeta no disponible: %1").arg(artist.folder);
            return r;
        }

        for (const Archivo& f : *plan.files) {
            // No batch waits behind a slow read for longer than this.
            if (!lote.empty() && edad_lote.elapsed() >= 50)
                escribir_lote();
            const QString& path = f.ruta;
            const auto it = known.find(path);
            if (it != known.end())
                it->seen = true;
            if (f.error) {
                r.errores << path.mid(path.lastIndexOf(QLatin1Char('/')) + 1) + QStringLiteral(": ") +
                        qt_error_string(f.error);
                continue;
            }
            if (it != known.end()) {
                if (sin_cambios(*it, f))
                    continue;  // unchanged: its tags are not read again
                const DatosArchivo d = lectura.tomar(f.path);
                agregar({Escritura::Actualizar,
                    {d.title, interprete(d, artist), d.album, d.duration, f.size, f.mtime, it->id}, {}});
                ++(it->missing ? r.revividas : r.actualizadas);
                continue;
            }
            if (const auto other = duenio_de(path)) {
                // Another artist's song at this path: taken over with its code.
                const DatosArchivo d = lectura.tomar(f.path);
                agregar({Escritura::Traspasar,
                    {artist_id, d.title, interprete(d, artist), d.album, d.duration, f.size, f.mtime, *other}, {}});
                hubo_traspaso = true;
                ++r.actualizadas;
                continue;
            }
            if (!next)
                next = _next_song_code(db, largo, inicial);
            const QString code = format_code((*next)++, largo);
            const DatosArchivo d = lectura.tomar(f.path);
            agregar({Escritura::Insertar,
                {artist_id, code, d.title, interprete(d, artist), d.album, d.duration, path, f.size, f.mtime},
                QStringLiteral("[%1] %2").arg(code, d.title)});
            rutas->insert(path);
            ++r.agregadas;
        }
        escribir_lote();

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
};

// Lists the artists' folders in order on a thread of its own while the
// writer reads their songs and writes the earlier artists, then asks the
// readers for each folder's files, so the readers run ahead across folders
// and the listing costs the writer nothing. A plan whose songs were read
// before an earlier artist's writes is still right: those touch only their
// own artist's songs, and a takeover makes the writer read the songs again
// (hubo_traspaso).
class Planes {
public:
    Planes(Escaneo& escaneo, QList<Artist> artistas, bool incluir_video)
        : artistas_(std::move(artistas))
        , planes_(static_cast<std::size_t>(artistas_.size()))
        , hilo_([this, &escaneo, incluir_video] { trabajar(escaneo, incluir_video); })
    {
    }
    ~Planes() { detener(m_, parar_, cv_, {&hilo_, 1}); }
    Planes(const Planes&) = delete;
    Planes& operator=(const Planes&) = delete;

    // The writer gives the i-th artist's songs, in order.
    void dar(std::size_t i, Plan plan)
    {
        std::lock_guard lock(m_);
        planes_[i] = std::move(plan);
        dados_ = i + 1;
        cv_.notify_all();
    }

    // The i-th plan once listed; the lister's failure is thrown here.
    Plan tomar(std::size_t i)
    {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return listos_ > i || fallo_; });
        if (listos_ <= i)
            std::rethrow_exception(fallo_);
        return std::move(planes_[i]);
    }

private:
    void trabajar(Escaneo& escaneo, bool incluir_video)
    {
        try {
            for (std::size_t i = 0; i < planes_.size(); ++i) {
                auto files = Escaneo::listar_carpeta(artistas_[static_cast<qsizetype>(i)], incluir_video);
                std::unique_lock lock(m_);
                cv_.wait(lock, [&] { return parar_ || dados_ > i; });
                if (parar_)
                    return;
                planes_[i].files = std::move(files);
                lock.unlock();
                escaneo.pedir_lecturas(planes_[i]);  // the writer waits for listos_
                lock.lock();
                listos_ = i + 1;
                cv_.notify_all();
            }
        } catch (...) {
            std::lock_guard lock(m_);
            fallo_ = std::current_exception();
            cv_.notify_all();
        }
    }

    const QList<Artist> artistas_;
    std::vector<Plan> planes_;
    std::mutex m_;
    std::condition_variable cv_;
    std::size_t dados_ = 0;
    std::size_t listos_ = 0;
    std::exception_ptr fallo_;
    bool parar_ = false;
    std::thread hilo_;
};

// The artists of one genre (or of all, genre by genre), planned ahead.
ScanResult escanear_artistas(
    Escaneo& e, const std::vector<std::pair<QString, QList<Artist>>>& grupos, bool incluir_video, bool con_titulos)
{
    QList<Artist> todos;
    for (const auto& [nombre, artistas] : grupos)
        todos += artistas;
    Planes planes(e, todos, incluir_video);
    // The artists were just listed under the scan lock, which every edit of
    // the catalogue takes too.
    for (qsizetype i = 0; i < todos.size(); ++i)
        planes.dar(static_cast<std::size_t>(i), e.leer_plan(todos[i].id, todos[i]));
    ScanResult r;
    std::size_t i = 0;
    for (const auto& [nombre, artistas] : grupos) {
        if (con_titulos && e.progreso)
            e.progreso(QStringLiteral("--- Genero: %1 ---").arg(nombre));
        for (qsizetype k = 0; k < artistas.size(); ++k) {
            Plan plan = planes.tomar(i++);
            if (e.progreso)
                e.progreso(QStringLiteral("Escaneando %1...").arg(plan.nombre));
            r.merge(e.escanear(plan));
        }
    }
    return r;
}

}  // namespace

namespace {

// A scan under the scan lock; at its end the search index takes what it wrote.
ScanResult escanear_bajo_bloqueo(const Progreso& progreso, const std::function<ScanResult(Escaneo&)>& trabajo)
{
    const BloqueoEscaneo bloqueo;
    Escaneo e(progreso);
    const ScanResult r = trabajo(e);
    indexar_busqueda_pendiente();
    return r;
}

}  // namespace

ScanResult scan_artist(qint64 artist_id, bool incluir_video, const Progreso& progreso)
{
    return escanear_bajo_bloqueo(progreso, [&](Escaneo& e) {
        Plan plan = e.leer_plan(artist_id, get_artist(artist_id));
        if (plan.artist)
            plan.files = Escaneo::listar_carpeta(*plan.artist, incluir_video);
        e.pedir_lecturas(plan);
        return e.escanear(plan);
    });
}

ScanResult scan_genre(qint64 genre_id, bool incluir_video, const Progreso& progreso)
{
    return escanear_bajo_bloqueo(progreso, [&](Escaneo& e) {
        return escanear_artistas(e, {{QString(), list_artists(genre_id, false)}}, incluir_video, false);
    });
}

ScanResult scan_all(bool incluir_video, const Progreso& progreso)
{
    return escanear_bajo_bloqueo(progreso, [&](Escaneo& e) {
        std::vector<std::pair<QString, QList<Artist>>> generos;
        for (const Genre& g : list_genres(false))
            generos.emplace_back(g.name, list_artists(g.id, false));
        return escanear_artistas(e, generos, incluir_video, true);
    });
}

int purge_missing()
{
    return static_cast<int>(get_db().execute(QStringLiteral("DELETE FROM songs WHERE missing = 1")).rowcount);
}

}  // namespace tocalia::library
