/*
 * Brings the songs table in line with the media files found on disk, reading tags just for files
 * that are new or changed. The worker threads of Planes list folders, compare them with the known
 * songs and queue the tag reads in plan order; the writer takes the plans one by one and passes
 * them to Escaneo::escanear. That method turns differences into Escritura entries, which go to the
 * database in batches of short transactions. Meanwhile Trasvase checkpoints the write-ahead log
 * from its own thread. A song taken over from another artist makes the comparisons done beforehand
 * stale, so later plans are compared again.
 */
#include "tocalia/library/escaneo_escritor.h"

#include "tocalia/core/config.h"
#include "tocalia/library/library_detalle.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <sqlite3.h>
#include <utility>

namespace tocalia::library::escaneo {

// ---------------------------------------------------------------- log copier

Trasvase::Trasvase(Database& db)
    : db_(db)
    , hilo_([this] { trabajar(); })
{
}

Trasvase::~Trasvase()
{
    detener(m_, parar_, cv_, {&hilo_, 1});
}

void Trasvase::trabajar()
{
    // wait_for gives false when 5 ms pass without a stop, and each such timeout runs one
    // checkpoint. The lock is released around the statement so that setting parar_ does not have
    // to wait for it.
    std::unique_lock lock(m_);
    while (!cv_.wait_for(lock, std::chrono::milliseconds(5), [this] { return parar_; })) {
        lock.unlock();
        try {
            // PASSIVE copies what it can without waiting for readers or writers, so the scan is
            // not held up.
            db_.execute(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
        } catch (const DatabaseError&) {
            // Tried again next time; the log only grows meanwhile.
        }
        lock.lock();
    }
    lock.unlock();
    db_.close();
}

// ---------------------------------------------------------------- writer

namespace {

QString interprete(const DatosArchivo& d, const Artist& artist)
{
    return d.artist_name.isEmpty() ? artist.name : d.artist_name;
}

}  // namespace

namespace {

// Runs `sql` (binding `artist_id` when not 0) and hands each row's artist and
// song to `tomar`: straight from the statement, each path as the bytes
// stored, without a row of variants and a decoded text per song (the
// rescan's largest read is every song of the library).
template <typename Tomar> void leer_conocidas(Database& db, const char* sql, qint64 artist_id, Tomar tomar)
{
    sqlite3* conn = db.conn();
    sqlite3_stmt* st = nullptr;
    const auto fallo = [&](int rc) {
        return DatabaseError(QString::fromLatin1(sql), QString::fromUtf8(sqlite3_errmsg(conn)), rc);
    };
    if (const int rc = sqlite3_prepare_v2(conn, sql, -1, &st, nullptr); rc != SQLITE_OK)
        throw fallo(rc);
    // Finalizes on every way out, also when tomar throws. An error from the loop is built before
    // this runs, while sqlite3_errmsg still describes it.
    const auto fin = qScopeGuard([st] { sqlite3_finalize(st); });
    // 0 goes with the statement that has no placeholder.
    if (artist_id)
        sqlite3_bind_int64(st, 1, artist_id);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        // Both callers must select the columns in the same order, with the path as column 2.
        // SQLite's text pointer is valid only until the next step, so the bytes are copied into
        // the QByteArray.
        const auto* path = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
        tomar(sqlite3_column_int64(st, 0), QByteArray(path, sqlite3_column_bytes(st, 2)),
            Conocida{sqlite3_column_int64(st, 1), sqlite3_column_int64(st, 3), sqlite3_column_double(st, 4),
                sqlite3_column_int64(st, 5) != 0, false});
    }
    // Anything but SQLITE_DONE means the rows were cut short; a partial list must not pass for the
    // whole, or known songs would look new.
    if (rc != SQLITE_DONE)
        throw fallo(rc);
}

}  // namespace

Conocidas conocidas_de(Database& db, qint64 artist_id)
{
    Conocidas known;
    leer_conocidas(db, "SELECT artist_id, id, path, size, mtime, missing FROM songs WHERE artist_id = ?", artist_id,
        [&](qint64, QByteArray path, const Conocida& k) { known.insert(std::move(path), k); });
    return known;
}

QHash<qint64, Leidas> leidas_de_todos(Database& db)
{
    // One pass over the table serves all artists. The rows stay in plain lists here; preparar
    // builds the hash for each plan later, on a worker when the plan goes through Planes.
    QHash<qint64, Leidas> todas;
    leer_conocidas(db, "SELECT artist_id, id, path, size, mtime, missing FROM songs", 0,
        [&](qint64 artist_id, QByteArray path, const Conocida& k) {
            todas[artist_id].emplace_back(std::move(path), k);
        });
    return todas;
}

QByteArray clave(const Archivo& f)
{
    // The key has to equal the bytes stored in songs.path, which was written from a decoded
    // QString. Valid UTF-8 needs no conversion; a name with a stray byte takes the same round trip
    // as the stored text and so still finds its row.
    return f.path.isValidUtf8() ? f.path : QFile::encodeName(QFile::decodeName(f.path));
}

bool sin_cambios(const Conocida& k, const Archivo& f)
{
    // A missing song is not unchanged even if size and time agree, so a file that returns gets the
    // update that clears the mark. Times 100.0 and 100.9 count as equal, 100.0 and 101.0 do not.
    return !k.missing && k.size == f.size && std::abs(k.mtime - f.mtime) < 1.0;
}

Escaneo::Escaneo(const Progreso& p, const std::function<void()>& antes)
    : progreso(p)
    , antes_de_escribir(antes)
    , largo(get_config().get_int(QStringLiteral("largo_codigo"), 4))
    , inicial(get_config().get_int(QStringLiteral("codigo_inicial"), 1000))
{
}

void Escaneo::empezar_a_escribir()
{
    // trasvase doubles as the mark that writing has begun. It is set last, so if an earlier step
    // throws, the next call repeats them all, which OR IGNORE allows. A scan that finds nothing to
    // write does not get here.
    if (trasvase)
        return;
    if (antes_de_escribir)
        antes_de_escribir();
    // The search index waits until the end (library.h).
    db.execute(QStringLiteral("INSERT OR IGNORE INTO songs_busqueda_diferida(unica) VALUES (1)"));
    trasvase.emplace(db);
}

Plan Escaneo::leer_plan(qint64 artist_id, std::optional<Artist> artist)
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

std::optional<std::vector<Archivo>> Escaneo::listar_carpeta(const Artist& artist, bool incluir_video)
{
    // A folder that exists but cannot be opened is as unavailable as an
    // unplugged disk.
    if (!QFileInfo(artist.folder).isDir())
        return std::nullopt;
    return listar(artist.folder, incluir_video);
}

std::vector<QByteArray> Escaneo::preparar(Plan& plan) const
{
    // Changes nothing but the plan, so workers can prepare different plans at the same time.
    plan.preparado = true;
    if (!plan.leidas.empty()) {
        plan.known.reserve(static_cast<qsizetype>(plan.leidas.size()));
        for (auto& [path, k] : plan.leidas)
            plan.known.insert(std::move(path), k);
        plan.leidas = {};
    }
    std::vector<QByteArray> leer;
    if (!plan.files)
        return leer;
    // One mark per file, at the same index as in files; escanear relies on that match.
    plan.iguales.assign(plan.files->size(), 0);
    for (std::size_t n = 0; n < plan.files->size(); ++n) {
        const Archivo& f = (*plan.files)[n];
        const auto it = plan.known.find(clave(f));
        // Marked before the error check: a listed file that cannot be examined is still there, and
        // its song must not end up missing.
        if (it != plan.known.end())
            it->seen = true;
        if (f.error)
            continue;
        if (it != plan.known.end() && sin_cambios(*it, f))
            plan.iguales[n] = 1;
        else
            leer.push_back(f.path);
    }
    return leer;
}

void Escaneo::pedir_lecturas(Plan& plan)
{
    // Planes does these two steps apart, because its workers may finish preparing out of order.
    lectura.pedir(preparar(plan));
}

void Escaneo::agregar(Escritura e)
{
    // The age counts from the oldest waiting entry; escanear uses it to flush a batch that fills
    // slowly.
    if (lote.empty())
        edad_lote.start();
    lote.push_back(std::move(e));
    if (lote.size() >= 100)
        escribir_lote();
}

void Escaneo::escribir_lote()
{
    if (!lote.empty())
        empezar_a_escribir();
    std::size_t hechas = 0;
    while (hechas < lote.size()) {
        // Each transaction holds the write lock a few milliseconds at
        // most, so the GUI thread's writes (credits, queue) barely wait.
        const std::size_t desde = hechas;
        QElapsedTimer dentro;
        dentro.start();
        // The do-while writes at least one entry per transaction, so the loop advances even if a
        // single write takes over 4 ms. At 0.1 ms each, 100 entries take about three transactions.
        db.transaction([&] {
            do
                escribir(lote[hechas++]);
            while (hechas < lote.size() && dentro.elapsed() < 4);
        });
        // Reported after the transaction, outside the write lock, so a slow callback does not hold
        // up other writers.
        if (progreso)
            for (std::size_t i = desde; i < hechas; ++i)
                if (!lote[i].linea.isEmpty())
                    progreso(lote[i].linea);
    }
    lote.clear();
}

void Escaneo::escribir(const Escritura& e)
{
    // Parameters are bound by position: the lists built in escanear must follow the order of the
    // question marks.
    switch (e.tipo) {
    case Escritura::Actualizar:
        db.execute(QStringLiteral("UPDATE songs SET title = ?, artist_name = ?, album = ?, duration = ?, "
                                  "size = ?, mtime = ?, missing = 0 WHERE id = ?"),
            e.params);
        break;
    case Escritura::Traspasar:
        // The code column is left out on purpose of the takeover: the song keeps its number under
        // the new artist.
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

std::optional<qint64> Escaneo::duenio_de(const QString& path)
{
    // The set of all paths is read once, at the first unknown file, and spares a query for each
    // new one. A hit is only a hint; the query below decides.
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

ScanResult Escaneo::escanear(Plan& plan)
{
    ScanResult r;
    if (!plan.artist) {
        r.errores << QStringLiteral("Artista %1 inexistente").arg(plan.artist_id);
        return r;
    }
    const Artist& artist = *plan.artist;
    const qint64 artist_id = plan.artist_id;
    if (!plan.preparado)
        preparar(plan);
    // After a takeover the songs are read again, and compared here.
    const bool marcadas = !hubo_traspaso;
    // A plan read before a takeover may still hold the id that another artist took, and the last
    // step would mark that song missing.
    Conocidas known = hubo_traspaso ? conocidas_de(db, artist_id) : std::move(plan.known);
    if (!plan.files) {
        empezar_a_escribir();
        // An unavailable folder loses no rows: the songs are only marked, and sin_cambios lets
        // them be revived when the folder is back.
        db.execute(QStringLiteral("UPDATE songs SET missing = 1 WHERE artist_id = ?"), {artist_id});
        r.faltantes += static_cast<int>(known.size());
        r.errores << QStringLiteral("Carpeta no disponible: %1").arg(artist.folder);
        return r;
    }

    for (std::size_t n = 0; n < plan.files->size(); ++n) {
        const Archivo& f = (*plan.files)[n];
        // No batch waits behind a slow read for longer than this.
        if (!lote.empty() && edad_lote.elapsed() >= 50)
            escribir_lote();
        if (marcadas && plan.iguales[n])
            continue;  // unchanged (its tags are not read again), and seen
        const auto it = known.find(clave(f));
        if (it != known.end())
            it->seen = true;
        if (it != known.end() && !f.error && sin_cambios(*it, f))
            continue;  // unchanged: its tags are not read again
        const QString path = QFile::decodeName(f.path);
        if (f.error) {
            r.errores << path.mid(path.lastIndexOf(QLatin1Char('/')) + 1) + QStringLiteral(": ") +
                    qt_error_string(f.error);
            continue;
        }
        if (it != known.end()) {
            const DatosArchivo d = lectura.tomar(f.path);
            agregar({Escritura::Actualizar,
                {d.title, interprete(d, artist), d.album, d.duration, f.size, f.mtime, it->id}, {}});
            // Looks at the mark as it was read, before the queued update clears it.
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
        // The table is asked once; after that the count goes on here, since inserts waiting in
        // lote are not in the table yet. From 1000, three new songs take 1000, 1001 and 1002.
        if (!next)
            next = next_song_code(db, largo, inicial);
        const QString code = format_code((*next)++, largo);
        const DatosArchivo d = lectura.tomar(f.path);
        agregar({Escritura::Insertar,
            {artist_id, code, d.title, interprete(d, artist), d.album, d.duration, path, f.size, f.mtime},
            QStringLiteral("[%1] %2").arg(code, d.title)});
        // duenio_de has filled rutas by now.
        rutas->insert(path);
        ++r.agregadas;
    }
    // The next plan may read the songs again after a takeover, so no entry may stay behind in the
    // batch.
    escribir_lote();

    // Only once the whole listing was walked.
    std::vector<Params> gone;
    // Of 10 known songs with 8 seen and 1 already missing, only 1 is marked and counted.
    for (const Conocida& k : std::as_const(known))
        if (!k.seen && !k.missing)
            gone.push_back({k.id});
    if (!gone.empty()) {
        empezar_a_escribir();
        db.executemany(QStringLiteral("UPDATE songs SET missing = 1 WHERE id = ?"), gone);
    }
    r.faltantes += static_cast<int>(gone.size());
    return r;
}

// ---------------------------------------------------------------- plans

Planes::Planes(Escaneo& escaneo, QList<Artist> artistas, bool incluir_video, int listadores)
    : artistas_(std::move(artistas))
    , planes_(static_cast<std::size_t>(artistas_.size()))
    , listas_(planes_.size())
    , listados_(planes_.size(), 0)
    , leer_(planes_.size())
    , preparados_(planes_.size(), 0)
{
    // At least one thread and at most one per plan: 8 listers for 3 artists become 3, and 0
    // becomes 1.
    const std::size_t hilos = std::clamp<std::size_t>(
        static_cast<std::size_t>(std::max(listadores, 1)), 1, std::max<std::size_t>(planes_.size(), 1));
    // Started last, since trabajar uses the vectors at once. The threads hold a reference to
    // escaneo, which must outlive this object.
    for (std::size_t i = 0; i < hilos; ++i)
        hilos_.emplace_back([this, &escaneo, incluir_video] { trabajar(escaneo, incluir_video); });
}

Planes::~Planes()
{
    detener(m_, parar_, cv_, hilos_);
}

void Planes::dar(std::size_t i, Plan plan)
{
    std::lock_guard lock(m_);
    planes_[i] = std::move(plan);
    // Plans must be given in order from 0: the workers take every index below dados_ as given.
    dados_ = i + 1;
    cv_.notify_all();
}

Plan Planes::tomar(std::size_t i)
{
    std::unique_lock lock(m_);
    // Plans that became ready before a failure are still handed out; only one that was not reached
    // rethrows it. The plan is moved out, so each index can be taken once.
    cv_.wait(lock, [&] { return listos_ > i || fallo_; });
    if (listos_ <= i)
        std::rethrow_exception(fallo_);
    return std::move(planes_[i]);
}

void Planes::trabajar(Escaneo& escaneo, bool incluir_video)
{
    try {
        std::unique_lock lock(m_);
        for (;;) {
            if (parar_ || fallo_ || listos_ == planes_.size())
                return;
            if (preparando_ < dados_ && listados_[preparando_]) {
                // The next plan given and listed comes before another folder,
                // so that the readers get work early.
                const std::size_t j = preparando_++;
                // The index j belongs to this worker alone and planes_ is not resized, so the
                // reference holds while the lock is released.
                Plan& plan = planes_[j];
                plan.files = std::move(listas_[j]);
                lock.unlock();
                std::vector<QByteArray> leer = escaneo.preparar(plan);
                lock.lock();
                leer_[j] = std::move(leer);
                preparados_[j] = 1;
                // In order, as the writer will want them (the readers never
                // take this lock).
                bool avanzo = false;
                // If plan 1 is prepared before plan 0, listos_ stays at 0; once plan 0 is done,
                // both requests go out in order and listos_ becomes 2.
                for (; listos_ < planes_.size() && preparados_[listos_]; ++listos_, avanzo = true)
                    escaneo.lectura.pedir(std::exchange(leer_[listos_], {}));
                if (avanzo)
                    cv_.notify_all();
            } else if (tomados_ < planes_.size()) {
                // Listing needs only the artist, so it can run ahead of the plans given through
                // dar.
                const std::size_t i = tomados_++;
                lock.unlock();
                auto files = Escaneo::listar_carpeta(artistas_[static_cast<qsizetype>(i)], incluir_video);
                lock.lock();
                listas_[i] = std::move(files);
                listados_[i] = 1;
                cv_.notify_all();
            } else {
                // No condition here: after any wake-up the loop checks everything again.
                cv_.wait(lock);
            }
        }
    } catch (...) {
        // Unwinding has released the lock taken inside the try. The first failure is kept, and the
        // other workers stop when they see it.
        std::lock_guard lock(m_);
        if (!fallo_)
            fallo_ = std::current_exception();
        cv_.notify_all();
    }
}

}  // namespace tocalia::library::escaneo
