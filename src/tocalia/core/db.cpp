#include "tocalia/core/db.h"

#include "tocalia/core/config.h"
#include "tocalia/core/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <sqlite3.h>
#include <thread>
#include <unordered_map>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tocalia {

namespace {

// Tables and indexes of the first release; later columns go through the
// migration below so that old files and new ones end up alike.
constexpr const char* SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS meta (
    key   TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS genres (
    id       INTEGER PRIMARY KEY AUTOINCREMENT,
    name     TEXT NOT NULL UNIQUE,
    code     TEXT NOT NULL UNIQUE,
    position INTEGER NOT NULL DEFAULT 0,
    active   INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS artists (
    id       INTEGER PRIMARY KEY AUTOINCREMENT,
    genre_id INTEGER NOT NULL REFERENCES genres(id) ON DELETE CASCADE,
    name     TEXT NOT NULL,
    folder   TEXT NOT NULL,
    active   INTEGER NOT NULL DEFAULT 1,
    UNIQUE (genre_id, folder)
);
CREATE INDEX IF NOT EXISTS idx_artists_genre ON artists(genre_id);
CREATE TABLE IF NOT EXISTS songs (
    id          INTEGER PRIMARY KEY AUTOINCREMENT,
    artist_id   INTEGER NOT NULL REFERENCES artists(id) ON DELETE CASCADE,
    code        TEXT NOT NULL UNIQUE,
    title       TEXT NOT NULL,
    artist_name TEXT NOT NULL DEFAULT '',
    album       TEXT NOT NULL DEFAULT '',
    duration    REAL NOT NULL DEFAULT 0,
    path        TEXT NOT NULL UNIQUE,
    size        INTEGER NOT NULL DEFAULT 0,
    mtime       REAL NOT NULL DEFAULT 0,
    play_count  INTEGER NOT NULL DEFAULT 0,
    last_played TEXT,
    missing     INTEGER NOT NULL DEFAULT 0,
    active      INTEGER NOT NULL DEFAULT 1,
    added_at    TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);
CREATE INDEX IF NOT EXISTS idx_songs_artist ON songs(artist_id);
CREATE INDEX IF NOT EXISTS idx_songs_title ON songs(title);
-- Playable songs only: song counts per artist and genre without reading rows,
-- and a search that walks titles in display order and stops at its limit.
CREATE INDEX IF NOT EXISTS idx_songs_playable ON songs(artist_id) WHERE active = 1 AND missing = 0;
CREATE INDEX IF NOT EXISTS idx_songs_busqueda ON songs(title COLLATE NOCASE, artist_name, code, artist_id, active, missing)
    WHERE active = 1 AND missing = 0;
CREATE TABLE IF NOT EXISTS queue (
    id       INTEGER PRIMARY KEY AUTOINCREMENT,
    song_id  INTEGER NOT NULL REFERENCES songs(id) ON DELETE CASCADE,
    priority INTEGER NOT NULL DEFAULT 0,
    added_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
    seq      INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS plays (
    id        INTEGER PRIMARY KEY AUTOINCREMENT,
    song_id   INTEGER REFERENCES songs(id) ON DELETE SET NULL,
    played_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
    source    TEXT NOT NULL DEFAULT 'cola'
);
CREATE INDEX IF NOT EXISTS idx_plays_song ON plays(song_id);
CREATE TABLE IF NOT EXISTS credit_log (
    id      INTEGER PRIMARY KEY AUTOINCREMENT,
    delta   INTEGER NOT NULL,
    balance INTEGER NOT NULL,
    reason  TEXT NOT NULL,
    at      TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);
-- Takings reports: every figure is a time range within one reason or source.
CREATE INDEX IF NOT EXISTS idx_credit_log_reason ON credit_log(reason, at, delta);
CREATE INDEX IF NOT EXISTS idx_plays_source ON plays(source, played_at);
CREATE TABLE IF NOT EXISTS settings (
    key   TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
)sql";

struct ColumnaNueva {
    const char* tabla;
    const char* columna;
    const char* definicion;
};
constexpr ColumnaNueva MIGRACION[] = {
    {"songs", "gain_db", "REAL NOT NULL DEFAULT 0"},
    {"songs", "gain_origen", "TEXT NOT NULL DEFAULT ''"},
    // the price slot in force at a charge; empty: the base prices
    {"credit_log", "franja", "TEXT NOT NULL DEFAULT ''"},
};
constexpr const char* INDICES_MIGRADOS = "CREATE INDEX IF NOT EXISTS idx_songs_gain ON songs(gain_origen);"
                                         // the few missing songs, for the administration's search
                                         "CREATE INDEX IF NOT EXISTS idx_songs_faltantes ON songs(title COLLATE NOCASE)"
                                         " WHERE active = 1 AND missing = 1;";

// Substring search over titles, performers and codes: a trigram index kept
// in step through the songs table's triggers (an older build writing the file
// keeps it in step too, since the triggers live in the file). New songs wait
// for it: songs_busqueda_marca holds the highest id the index has taken, and
// whoever adds songs (only scans do) gives it the ones above at its end, in
// bulk, several times cheaper than row by row; an insert trigger would also
// make every insert keep a statement journal, doubling its cost. While
// songs_busqueda_diferida holds its row (a scan is writing), indexed songs
// that change are only listed in songs_busqueda_pendiente, and taken
// afterwards too. Searches cover the waiting songs meanwhile. A listed song,
// or one above the mark, has no entry in the index.
constexpr const char* BUSQUEDA = R"sql(
CREATE VIRTUAL TABLE IF NOT EXISTS songs_busqueda USING fts5(
    title, artist_name, code, content='songs', content_rowid='id', tokenize='trigram');
CREATE TABLE IF NOT EXISTS songs_busqueda_pendiente (id INTEGER PRIMARY KEY);
CREATE TABLE IF NOT EXISTS songs_busqueda_diferida (unica INTEGER PRIMARY KEY CHECK (unica = 1));
CREATE TABLE IF NOT EXISTS songs_busqueda_marca (
    unica INTEGER PRIMARY KEY CHECK (unica = 1),
    hasta INTEGER NOT NULL);
INSERT OR IGNORE INTO songs_busqueda_marca(unica, hasta) VALUES (1, COALESCE((SELECT MAX(id) FROM songs), 0));
CREATE TRIGGER IF NOT EXISTS songs_busqueda_baja AFTER DELETE ON songs
WHEN old.id <= (SELECT hasta FROM songs_busqueda_marca) BEGIN
    INSERT INTO songs_busqueda(songs_busqueda, rowid, title, artist_name, code)
        SELECT 'delete', old.id, old.title, old.artist_name, old.code
        WHERE NOT EXISTS (SELECT 1 FROM songs_busqueda_pendiente WHERE id = old.id);
    DELETE FROM songs_busqueda_pendiente WHERE id = old.id;
END;
CREATE TRIGGER IF NOT EXISTS songs_busqueda_cambio AFTER UPDATE OF title, artist_name, code ON songs
WHEN old.id <= (SELECT hasta FROM songs_busqueda_marca) BEGIN
    INSERT INTO songs_busqueda(songs_busqueda, rowid, title, artist_name, code)
        SELECT 'delete', old.id, old.title, old.artist_name, old.code
        WHERE NOT EXISTS (SELECT 1 FROM songs_busqueda_pendiente WHERE id = old.id);
    INSERT INTO songs_busqueda(rowid, title, artist_name, code)
        SELECT new.id, new.title, new.artist_name, new.code
        WHERE NOT EXISTS (SELECT 1 FROM songs_busqueda_pendiente WHERE id = old.id)
            AND NOT EXISTS (SELECT 1 FROM songs_busqueda_diferida);
    INSERT OR IGNORE INTO songs_busqueda_pendiente(id)
        SELECT new.id WHERE EXISTS (SELECT 1 FROM songs_busqueda_diferida);
END;
)sql";
// The triggers of files from before the mark, under the same names (an
// insert trigger among them).
constexpr const char* BUSQUEDA_ANTERIOR = R"sql(
DROP TRIGGER IF EXISTS songs_busqueda_alta;
DROP TRIGGER IF EXISTS songs_busqueda_baja;
DROP TRIGGER IF EXISTS songs_busqueda_cambio;
)sql";

constexpr int BUSY_MS = 15000;
// Statements per connection kept prepared; beyond it the cache starts over.
constexpr std::size_t MAX_CACHE = 256;

std::atomic<std::uint64_t> next_id{1};

QString sqlite_message(sqlite3* db)
{
    return QString::fromUtf8(sqlite3_errmsg(db));
}

}  // namespace

DatabaseError::DatabaseError(const QString& statement, const QString& message, int code)
    : std::runtime_error((message + QStringLiteral(" [") + statement.simplified() + QLatin1Char(']')).toStdString())
    , statement_(statement)
    , message_(message)
    , code_(code)
{
}

EsquemaMasNuevoError::EsquemaMasNuevoError(const QString& path, int version)
    : DatabaseError(QStringLiteral("schema_version"),
          QStringLiteral("schema version %1 of %2 is newer than %3").arg(version).arg(path).arg(ESQUEMA_VERSION),
          SQLITE_ERROR)
    , version_(version)
{
}

// ---------------------------------------------------------------- Row

Row::Row(std::shared_ptr<const QStringList> columns, QVector<QVariant> values)
    : columns_(std::move(columns))
    , values_(std::move(values))
{
}

const QStringList& Row::keys() const
{
    static const QStringList empty;
    return columns_ ? *columns_ : empty;
}

int Row::index_of(const QString& column) const
{
    return columns_ ? static_cast<int>(columns_->indexOf(column)) : -1;
}

const QVariant& Row::operator[](const QString& column) const
{
    const int i = index_of(column);
    if (i < 0)
        throw std::out_of_range(("columna inexistente: " + column).toStdString());
    return values_.at(i);
}

QVariant Row::value(const QString& column, const QVariant& fallback) const
{
    const int i = index_of(column);
    return i < 0 ? fallback : values_.at(i);
}

// ---------------------------------------------------------------- connections

struct Database::Connection {
    std::mutex mutex;  // Database's destructor may close it from another thread
    sqlite3* db = nullptr;
    std::chrono::steady_clock::time_point ocupada_desde;  // start of the current wait for a lock
    std::unordered_map<QString, sqlite3_stmt*> cache;

    void close_now()
    {
        std::lock_guard lock(mutex);
        for (auto& [sql, stmt] : cache)
            sqlite3_finalize(stmt);
        cache.clear();
        if (db)
            sqlite3_close_v2(db);
        db = nullptr;
    }
    ~Connection() { close_now(); }
};

namespace {
// Connections of this thread, keyed by the owning Database's unique id (never
// reused, so a new Database at an old address cannot pick up a stale handle).
thread_local std::unordered_map<std::uint64_t, std::shared_ptr<Database::Connection>> t_connections;
}  // namespace

Database::Connection& Database::connection()
{
    auto it = t_connections.find(id_);
    if (it != t_connections.end() && it->second->db)
        return *it->second;

    auto c = std::make_shared<Connection>();
    const QByteArray file = QFile::encodeName(path_);
    int rc = sqlite3_open_v2(file.constData(), &c->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        const QString msg = c->db ? sqlite_message(c->db) : QString::fromUtf8(sqlite3_errstr(rc));
        throw DatabaseError(QStringLiteral("open ") + path_, msg, rc);
    }
    sqlite3_extended_result_codes(c->db, 1);
    // A retry every 100 microseconds for the first 50 ms, then every
    // millisecond up to the time-out. SQLite's own busy time-out sleeps ever
    // longer (up to 100 ms a try), so a short write would wait several times
    // longer than the writer holds the lock; and a scan leaves the lock free
    // for about a millisecond between its transactions, which a retry every
    // millisecond often missed.
    sqlite3_busy_handler(
        c->db,
        [](void* datos, int intentos) -> int {
            auto* con = static_cast<Connection*>(datos);
            const auto ahora = std::chrono::steady_clock::now();
            if (intentos == 0)
                con->ocupada_desde = ahora;
            else if (ahora - con->ocupada_desde >= std::chrono::milliseconds(BUSY_MS))
                return 0;
            std::this_thread::sleep_for(ahora - con->ocupada_desde < std::chrono::milliseconds(50)
                    ? std::chrono::microseconds(100)
                    : std::chrono::microseconds(1000));
            return 1;
        },
        c.get());
    for (const char* pragma : {"PRAGMA foreign_keys = ON", "PRAGMA journal_mode = WAL", "PRAGMA synchronous = FULL"}) {
        char* err = nullptr;
        rc = sqlite3_exec(c->db, pragma, nullptr, nullptr, &err);
        if (rc != SQLITE_OK) {
            const QString msg = QString::fromUtf8(err ? err : sqlite3_errstr(rc));
            sqlite3_free(err);
            throw DatabaseError(QString::fromLatin1(pragma), msg, rc);
        }
    }
    {
        std::lock_guard lock(mutex_);
        std::erase_if(connections_, [](const auto& w) { return w.expired(); });
        connections_.push_back(c);
    }
    t_connections[id_] = c;
    return *c;
}

sqlite3* Database::conn()
{
    return connection().db;
}

void Database::close()
{
    auto it = t_connections.find(id_);
    if (it == t_connections.end())
        return;
    it->second->close_now();
    t_connections.erase(it);
}

void Database::relax_durability()
{
    execute(QStringLiteral("PRAGMA synchronous = NORMAL"));
}

// ---------------------------------------------------------------- statements

namespace {

// Prepared statement borrowed from the cache; reset and unbound when done.
class Statement {
public:
    Statement(sqlite3* db, std::unordered_map<QString, sqlite3_stmt*>& cache, const QString& sql)
        : db_(db)
        , sql_(sql)
    {
        auto it = cache.find(sql);
        if (it != cache.end()) {
            stmt_ = it->second;
            return;
        }
        const QByteArray text = sql.toUtf8();
        const char* tail = nullptr;
        const int rc = sqlite3_prepare_v3(
            db, text.constData(), static_cast<int>(text.size()), SQLITE_PREPARE_PERSISTENT, &stmt_, &tail);
        if (rc != SQLITE_OK)
            throw DatabaseError(sql, sqlite_message(db), rc);
        if (!stmt_)
            throw DatabaseError(sql, QStringLiteral("sentencia vacia"), SQLITE_MISUSE);
        if (tail && *tail && QByteArray(tail).trimmed().size() > 0) {
            sqlite3_finalize(stmt_);
            stmt_ = nullptr;
            throw DatabaseError(sql, QStringLiteral("solo se admite una sentencia"), SQLITE_MISUSE);
        }
        if (cache.size() >= MAX_CACHE) {
            for (auto& [k, s] : cache)
                sqlite3_finalize(s);
            cache.clear();
        }
        cache.emplace(sql, stmt_);
    }
    ~Statement()
    {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void bind(const Params& params)
    {
        sqlite3_reset(stmt_);
        const int expected = sqlite3_bind_parameter_count(stmt_);
        if (expected != params.size())
            throw DatabaseError(sql_,
                QStringLiteral("se esperaban %1 parametros y llegaron %2").arg(expected).arg(params.size()),
                SQLITE_RANGE);
        for (int i = 0; i < params.size(); ++i) {
            const QVariant& v = params.at(i);
            const int n = i + 1;
            int rc = SQLITE_OK;
            switch (v.typeId()) {
            case QMetaType::UnknownType:
            case QMetaType::Nullptr:
                rc = sqlite3_bind_null(stmt_, n);
                break;
            case QMetaType::Bool:
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::Long:
            case QMetaType::LongLong:
            case QMetaType::ULong:
            case QMetaType::ULongLong:
            case QMetaType::Short:
            case QMetaType::UShort:
            case QMetaType::Char:
            case QMetaType::SChar:
            case QMetaType::UChar:
                rc = sqlite3_bind_int64(stmt_, n, v.toLongLong());
                break;
            case QMetaType::Double:
            case QMetaType::Float:
                rc = sqlite3_bind_double(stmt_, n, v.toDouble());
                break;
            case QMetaType::QByteArray: {
                const QByteArray b = v.toByteArray();
                rc = sqlite3_bind_blob64(
                    stmt_, n, b.constData(), static_cast<sqlite3_uint64>(b.size()), SQLITE_TRANSIENT);
                break;
            }
            default: {
                const QByteArray t = v.toString().toUtf8();
                rc = sqlite3_bind_text64(
                    stmt_, n, t.constData(), static_cast<sqlite3_uint64>(t.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
            }
            }
            if (rc != SQLITE_OK)
                throw DatabaseError(sql_, sqlite_message(db_), rc);
        }
    }

    // One step; in autocommit mode a busy result left over by the busy
    // handler (a stale WAL snapshot) is retried until the time-out.
    int step()
    {
        using clock = std::chrono::steady_clock;
        const auto deadline = clock::now() + std::chrono::milliseconds(BUSY_MS);
        for (;;) {
            const int rc = sqlite3_step(stmt_);
            if (rc == SQLITE_ROW || rc == SQLITE_DONE)
                return rc;
            if ((rc & 0xff) == SQLITE_BUSY && sqlite3_get_autocommit(db_) && clock::now() < deadline) {
                sqlite3_reset(stmt_);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            throw DatabaseError(sql_, sqlite_message(db_), sqlite3_extended_errcode(db_));
        }
    }

    QVariant column(int i) const
    {
        switch (sqlite3_column_type(stmt_, i)) {
        case SQLITE_INTEGER:
            return QVariant(static_cast<qlonglong>(sqlite3_column_int64(stmt_, i)));
        case SQLITE_FLOAT:
            return QVariant(sqlite3_column_double(stmt_, i));
        case SQLITE_TEXT: {
            const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
            return QVariant(QString::fromUtf8(t, sqlite3_column_bytes(stmt_, i)));
        }
        case SQLITE_BLOB: {
            const auto* b = static_cast<const char*>(sqlite3_column_blob(stmt_, i));
            return QVariant(QByteArray(b, sqlite3_column_bytes(stmt_, i)));
        }
        default:
            return QVariant();
        }
    }

    std::shared_ptr<const QStringList> columns() const
    {
        auto names = std::make_shared<QStringList>();
        const int n = sqlite3_column_count(stmt_);
        names->reserve(n);
        for (int i = 0; i < n; ++i)
            names->append(QString::fromUtf8(sqlite3_column_name(stmt_, i)));
        return names;
    }

    int column_count() const { return sqlite3_column_count(stmt_); }

private:
    sqlite3* db_;
    QString sql_;
    sqlite3_stmt* stmt_ = nullptr;
};

void exec_plain(sqlite3* db, const char* sql)
{
    char* err = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        const QString msg = QString::fromUtf8(err ? err : sqlite3_errstr(rc));
        sqlite3_free(err);
        throw DatabaseError(QString::fromUtf8(sql), msg, sqlite3_extended_errcode(db));
    }
}

}  // namespace

Rows Database::query(const QString& sql, const Params& params)
{
    Connection& c = connection();
    Statement st(c.db, c.cache, sql);
    st.bind(params);
    Rows rows;
    std::shared_ptr<const QStringList> names;
    while (st.step() == SQLITE_ROW) {
        if (!names)
            names = st.columns();
        const int n = st.column_count();
        QVector<QVariant> values;
        values.reserve(n);
        for (int i = 0; i < n; ++i)
            values.append(st.column(i));
        rows.emplace_back(names, std::move(values));
    }
    return rows;
}

std::optional<Row> Database::one(const QString& sql, const Params& params)
{
    Connection& c = connection();
    Statement st(c.db, c.cache, sql);
    st.bind(params);
    if (st.step() != SQLITE_ROW)
        return std::nullopt;
    const int n = st.column_count();
    QVector<QVariant> values;
    values.reserve(n);
    for (int i = 0; i < n; ++i)
        values.append(st.column(i));
    return Row(st.columns(), std::move(values));
}

QVariant Database::scalar(const QString& sql, const Params& params, const QVariant& fallback)
{
    Connection& c = connection();
    Statement st(c.db, c.cache, sql);
    st.bind(params);
    if (st.step() != SQLITE_ROW)
        return fallback;
    return st.column(0);
}

ExecResult Database::execute(const QString& sql, const Params& params)
{
    Connection& c = connection();
    Statement st(c.db, c.cache, sql);
    st.bind(params);
    while (st.step() == SQLITE_ROW) { }
    return {sqlite3_last_insert_rowid(c.db), sqlite3_changes64(c.db)};
}

qint64 Database::executemany(const QString& sql, const std::vector<Params>& rows)
{
    qint64 changed = 0;
    transaction([&] {
        Connection& c = connection();
        Statement st(c.db, c.cache, sql);
        for (const Params& p : rows) {
            st.bind(p);
            while (st.step() == SQLITE_ROW) { }
            changed += sqlite3_changes64(c.db);
        }
    });
    return changed;
}

void Database::transaction(const std::function<void()>& work)
{
    sqlite3* db = connection().db;
    if (!sqlite3_get_autocommit(db)) {
        // Nested: a savepoint, so only this part is undone when it fails.
        exec_plain(db, "SAVEPOINT anidada");
        try {
            work();
        } catch (...) {
            sqlite3_exec(db, "ROLLBACK TO anidada; RELEASE anidada", nullptr, nullptr, nullptr);
            throw;
        }
        exec_plain(db, "RELEASE anidada");
        return;
    }
    // IMMEDIATE takes the write lock up front, so the busy time-out applies
    // to it instead of failing later on a read-to-write upgrade.
    exec_plain(db, "BEGIN IMMEDIATE");
    try {
        work();
        exec_plain(db, "COMMIT");
    } catch (...) {
        if (!sqlite3_get_autocommit(db))
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// ---------------------------------------------------------------- settings

QString Database::texto_de(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return {};
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        QString t = QString::number(d, 'g', QLocale::FloatingPointShortest);
        if (std::isfinite(d) && !t.contains(QLatin1Char('.')) && !t.contains(QLatin1Char('e')))
            t += QStringLiteral(".0");
        return t;
    }
    default:
        return value.toString();
    }
}

QString Database::get_setting(const QString& key, const QString& fallback)
{
    const QVariant v = scalar(QStringLiteral("SELECT value FROM settings WHERE key = ?"), {key});
    return v.isValid() ? v.toString() : fallback;
}

void Database::set_setting(const QString& key, const QVariant& value)
{
    execute(QStringLiteral("INSERT INTO settings(key, value) VALUES(?, ?) "
                           "ON CONFLICT(key) DO UPDATE SET value = excluded.value"),
        {key, texto_de(value)});
}

// ---------------------------------------------------------------- schema

Database::Database(const QString& path)
    : path_(path.isEmpty() ? paths::db_path() : path)
    , id_(next_id++)
{
#ifndef Q_OS_WIN
    // The file holds the relay secret: create it readable by its owner only.
    // SQLite gives the -wal and -shm files the same permissions.
    if (!QFileInfo::exists(path_)) {
        const int fd = ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
    }
#endif
    comprobar_version();
    apply_schema();
}

void Database::comprobar_version() const
{
    // Read-only, before the connection's pragmas and the schema could write
    // to a file a newer build made.
    if (QFileInfo(path_).size() <= 0)
        return;
    sqlite3* db = nullptr;
    int version = 0;
    if (sqlite3_open_v2(QFile::encodeName(path_).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT value FROM meta WHERE key = 'schema_version'", -1, &st, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            version = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);  // a problem opening it is reported by the real open
    if (version > ESQUEMA_VERSION)
        throw EsquemaMasNuevoError(path_, version);
}

Database::~Database()
{
    std::lock_guard lock(mutex_);
    for (auto& weak : connections_)
        if (auto c = weak.lock())
            c->close_now();
    connections_.clear();
    // This thread's entry is left in place: it holds a closed handle under an
    // id never used again, and at process exit the thread's map may already
    // be gone when the process-wide instance is destroyed.
}

void Database::apply_schema()
{
    sqlite3* db = conn();
    exec_plain(db, "BEGIN IMMEDIATE");
    try {
        exec_plain(db, SCHEMA);
        for (const ColumnaNueva& m : MIGRACION) {
            const QString tabla = QString::fromLatin1(m.tabla);
            bool present = false;
            for (const Row& r : query(QStringLiteral("SELECT name FROM pragma_table_info(?)"), {tabla}))
                present = present || r[0].toString() == QLatin1String(m.columna);
            if (!present) {
                const QByteArray alter =
                    QByteArray("ALTER TABLE ") + m.tabla + " ADD COLUMN " + m.columna + ' ' + m.definicion;
                exec_plain(db, alter.constData());
            }
        }
        exec_plain(db, INDICES_MIGRADOS);
        const auto existe = [this](const char* nombre) {
            return scalar(QStringLiteral("SELECT 1 FROM sqlite_master WHERE name = ?"), {QString::fromLatin1(nombre)})
                .isValid();
        };
        const bool sin_busqueda = !existe("songs_busqueda");
        const bool sin_marca = !existe("songs_busqueda_marca");
        // An insert trigger in a file that has the mark was put back by an
        // older build, which indexed or listed the songs it added while it
        // knew nothing of the mark.
        const bool alta_de_vuelta = !sin_marca && existe("songs_busqueda_alta");
        if (sin_marca || alta_de_vuelta)
            exec_plain(db, BUSQUEDA_ANTERIOR);
        // Made now, the mark stands above every song: the insert trigger
        // indexed or listed each of them.
        exec_plain(db, BUSQUEDA);
        if (sin_busqueda || alta_de_vuelta) {
            // A file from before the index, or one that cannot say which songs
            // it holds: filled from the songs it has.
            exec_plain(db, "INSERT INTO songs_busqueda(songs_busqueda) VALUES ('rebuild')");
            exec_plain(db, "DELETE FROM songs_busqueda_pendiente");
            exec_plain(db, "UPDATE songs_busqueda_marca SET hasta = COALESCE((SELECT MAX(id) FROM songs), 0)");
        }
        const QByteArray version = "INSERT OR IGNORE INTO meta(key, value) VALUES('schema_version', '" +
            QByteArray::number(ESQUEMA_VERSION) + "')";
        exec_plain(db, version.constData());
        exec_plain(db, "COMMIT");
    } catch (...) {
        if (!sqlite3_get_autocommit(db))
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// ---------------------------------------------------------------- instance

namespace {
std::mutex g_db_mutex;
std::unique_ptr<Database> g_db;
}  // namespace

Database& get_db()
{
    std::lock_guard lock(g_db_mutex);
    if (!g_db)
        g_db = std::make_unique<Database>();
    return *g_db;
}

void set_db(std::unique_ptr<Database> database)
{
    std::unique_ptr<Database> old;
    std::lock_guard lock(g_db_mutex);
    old = std::move(g_db);
    g_db = std::move(database);
}

// ---------------------------------------------------------------- start-up

namespace {

const QString OTRA_CARPETA = QStringLiteral("o indique otra carpeta de datos con TOCALIA_HOME");

QString con_detalle(const QString& linea, const QString& detalle)
{
    QString d = detalle.simplified();
    if (d.size() > 160)
        d = d.left(157) + QStringLiteral("...");
    return d.isEmpty() ? linea : linea + QStringLiteral(" (detalle: %1)").arg(d);
}

QString error_del_sistema()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

}  // namespace

QString describir_error(const DatabaseError& e, const QString& archivo)
{
    if (const auto* nuevo = dynamic_cast<const EsquemaMasNuevoError*>(&e))
        return QStringLiteral("La base de datos %1 es de una version mas nueva del programa (esquema %2; esta version "
                              "conoce hasta el %3) y no se modifico: actualice el programa, %4.")
            .arg(archivo)
            .arg(nuevo->version())
            .arg(ESQUEMA_VERSION)
            .arg(OTRA_CARPETA);
    QString linea;
    switch (e.code() & 0xff) {
    case SQLITE_FULL:
        linea = QStringLiteral("El disco de la base de datos %1 esta lleno: libere espacio y vuelva a intentarlo.");
        break;
    case SQLITE_IOERR:
        linea = QStringLiteral("No se pudo leer o escribir la base de datos %1: el disco puede estar lleno o fallando; "
                               "libere espacio o revise el disco y vuelva a intentarlo.");
        break;
    case SQLITE_READONLY:
        linea = QStringLiteral("La base de datos %1 es de solo lectura (disco protegido o sin permiso de escritura): "
                               "de permiso de escritura a este usuario, ") +
            OTRA_CARPETA + QLatin1Char('.');
        break;
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        linea = QStringLiteral("No se pudo abrir la base de datos %1: revise que este usuario pueda leer y escribir "
                               "en su carpeta, ") +
            OTRA_CARPETA + QLatin1Char('.');
        break;
    case SQLITE_NOTADB:
        linea = QStringLiteral("El archivo %1 no es una base de datos de Pluma Tono: muevalo a otro lugar para empezar "
                               "con una nueva, o restaure una copia.");
        break;
    case SQLITE_CORRUPT:
        linea = QStringLiteral("La base de datos %1 esta danada: restaure una copia, o muevala a otro lugar para "
                               "empezar con una nueva.");
        break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        linea = QStringLiteral("La base de datos %1 esta ocupada por otro programa: cierre el otro Pluma Tono y vuelva "
                               "a intentarlo.");
        break;
    default:
        linea = QStringLiteral("La base de datos %1 no tiene la forma que esta version espera: restaure una copia, o "
                               "muevala a otro lugar para empezar con una nueva.");
        break;
    }
    return con_detalle(linea.arg(archivo), e.message());
}

namespace {

void quick_check(Database& db)
{
    const QString chequeo = db.scalar(QStringLiteral("PRAGMA quick_check(1)")).toString();
    if (chequeo != QLatin1String("ok"))
        throw DatabaseError(QStringLiteral("PRAGMA quick_check"), chequeo, SQLITE_CORRUPT);
}

}  // namespace

QString comprobar_integridad()
{
    Database& db = get_db();
    QString problema;
    try {
        quick_check(db);
    } catch (const DatabaseError& e) {
        problema = describir_error(e, db.path());
    }
    return problema;
}

QString preparar_datos(bool con_integridad)
{
    const QString carpeta = paths::carpeta_datos(paths::Entorno::actual());
    const QFileInfo info(carpeta);
    if (info.exists() && !info.isDir())
        return QStringLiteral("En lugar de la carpeta de datos %1 hay un archivo: muevalo o borrelo, %2.")
            .arg(carpeta, OTRA_CARPETA);
    try {
        paths::app_home();
    } catch (const std::exception&) {
        return con_detalle(QStringLiteral("No se pudo crear la carpeta de datos %1: revise los permisos de la carpeta "
                                          "que la contiene, %2.")
                               .arg(carpeta, OTRA_CARPETA),
            error_del_sistema());
    }
    if (::access(QFile::encodeName(carpeta).constData(), R_OK | W_OK | X_OK) != 0) {
        if (errno == EROFS)
            return con_detalle(QStringLiteral("La carpeta de datos %1 esta en un disco de solo lectura: "
                                              "quite la proteccion del disco, %2.")
                                   .arg(carpeta, OTRA_CARPETA),
                error_del_sistema());
        return con_detalle(QStringLiteral("No hay permiso para usar la carpeta de datos %1: de permiso de lectura y "
                                          "escritura a este usuario, %2.")
                               .arg(carpeta, OTRA_CARPETA),
            error_del_sistema());
    }
    const QString archivo = QDir(carpeta).filePath(QLatin1String(paths::NOMBRE_DB));
    try {
        auto db = std::make_unique<Database>(archivo);
        if (con_integridad)
            quick_check(*db);
        // Opening may have fallen back to reading only; a write tells.
        db->execute(QStringLiteral("UPDATE meta SET value = value WHERE key = 'schema_version'"));
        set_db(std::move(db));
        reset_config();
        get_config();
    } catch (const DatabaseError& e) {
        set_db(nullptr);
        return describir_error(e, archivo);
    } catch (const std::exception& e) {
        set_db(nullptr);
        return con_detalle(
            QStringLiteral("No se pudo usar la base de datos %1.").arg(archivo), QString::fromLocal8Bit(e.what()));
    }
    return {};
}

}  // namespace tocalia
