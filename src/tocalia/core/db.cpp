#include "tocalia/core/db.h"

#include "tocalia/core/db_esquema.h"
#include "tocalia/core/paths.h"

#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <chrono>
#include <cmath>
#include <sqlite3.h>
#include <thread>
#include <unordered_map>
#include <utility>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tocalia {

namespace {

// SQLite counts every allocation under one process-wide lock unless told
// otherwise before its first use; nothing here reads the counts, and a
// scan's threads queued on that lock.
[[maybe_unused]] const int sin_recuento_de_memoria = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

// Limits both a single lock wait in the busy handler and the whole retry loop in
// Statement::step().
constexpr int BUSY_MS = 15000;
// Statements per connection kept prepared; beyond it the cache starts over.
constexpr std::size_t MAX_CACHE = 256;

std::atomic<std::uint64_t> next_id{1};

QString sqlite_message(sqlite3* db)
{
    return QString::fromUtf8(sqlite3_errmsg(db));
}

}  // namespace

// what() joins the message and the statement squeezed onto one line, as in "no such table: x
// [SELECT * FROM x]"; statement() keeps the text as it was given.
DatabaseError::DatabaseError(const QString& statement, const QString& message, int code)
    : std::runtime_error((message + QStringLiteral(" [") + statement.simplified() + QLatin1Char(']')).toStdString())
    , statement_(statement)
    , message_(message)
    , code_(code)
{
}

// Handlers for DatabaseError catch this as well, so one that treats it differently must come
// first. Its statement() is a label, not SQL.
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
    // Lets a default-constructed Row, which has no column list, still return a valid reference.
    static const QStringList empty;
    return columns_ ? *columns_ : empty;
}

int Row::index_of(const QString& column) const
{
    // The match is case-sensitive and takes the first hit, so when two result columns share a name
    // the later one can be reached only by position.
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
    // Keyed by the exact SQL text; the same statement with other spacing is prepared again. The
    // handles belong to this map and are finalized with it.
    std::unordered_map<QString, sqlite3_stmt*> cache;

    void close_now()
    {
        std::lock_guard lock(mutex);
        // Statements go first, because sqlite3_close_v2 keeps a handle half alive while any of its
        // statements remain.
        for (auto& [sql, stmt] : cache)
            sqlite3_finalize(stmt);
        cache.clear();
        if (db)
            sqlite3_close_v2(db);
        // Null marks the connection as closed: connection() then opens a new one, and a second
        // close_now() from the destructor has nothing left to do.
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

    // This thread's map will own the connection and the Database keeps only a weak pointer, so a
    // thread's end closes its handle. If a step below throws, dropping `c` closes the partly set
    // up one.
    auto c = std::make_shared<Connection>();
    const QByteArray file = QFile::encodeName(path_);
    int rc = sqlite3_open_v2(file.constData(), &c->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        const QString msg = c->db ? sqlite_message(c->db) : QString::fromUtf8(sqlite3_errstr(rc));
        throw DatabaseError(QStringLiteral("open ") + path_, msg, rc);
    }
    // Results now carry detail in their upper bits, so comparisons with a primary code must mask
    // with 0xff.
    sqlite3_extended_result_codes(c->db, 1);
    // The first connection reads the file's version before its pragmas and
    // the schema could write to a file a newer build made.
    if (std::exchange(leer_version_, false))
        if (const int version = esquema::version_de(c->db); version > ESQUEMA_VERSION) {
            // Closing it would copy a log that build left into the file.
            sqlite3_db_config(c->db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
            throw EsquemaMasNuevoError(path_, version);
        }
    // A retry every 100 microseconds for the first 50 ms, then every
    // millisecond up to the time-out. SQLite's own busy time-out sleeps ever
    // longer (up to 100 ms a try), so a short write would wait several times
    // longer than the writer holds the lock; and a scan leaves the lock free
    // for about a millisecond between its transactions, which a retry every
    // millisecond often missed.
    sqlite3_busy_handler(
        c->db,
        [](void* datos, int intentos) -> int {
            // This is the Connection passed as the last argument. It outlives the handle, which
            // its own destructor closes, so the raw pointer stays valid.
            auto* con = static_cast<Connection*>(datos);
            const auto ahora = std::chrono::steady_clock::now();
            // SQLite counts from 0 for each new wait, so the clock restarts with every lock.
            // Returning 0 gives up and the statement fails with SQLITE_BUSY.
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
    // Run after the busy handler is set, since switching to WAL may have to wait for a lock. The
    // journal mode stays in the file, but foreign_keys and synchronous belong to the connection
    // and must be set on each one.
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
        // Drops entries of threads that have ended, so the list does not grow with every
        // short-lived worker.
        std::erase_if(connections_, [](const auto& w) { return w.expired(); });
        connections_.push_back(c);
    }
    // Registered last, so a connection whose setup threw is never found by a later call.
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
    // Lasts only as long as this connection: after close(), the thread's next one starts at FULL
    // again.
    execute(QStringLiteral("PRAGMA synchronous = NORMAL"));
}

// ---------------------------------------------------------------- statements

namespace {

// Prepared statement borrowed from the cache; reset and unbound when done.
class Statement {
public:
    // One SQL text has one handle per connection, so two live Statements with the same text would
    // disturb each other. The Database methods below finish with theirs before returning.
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
        // Blank or comment-only text prepares without an error but yields no statement.
        if (!stmt_)
            throw DatabaseError(sql, QStringLiteral("sentencia vacia"), SQLITE_MISUSE);
        // SQLite compiles just the first statement and points `tail` at the rest. "SELECT 1; "
        // passes, while "SELECT 1; SELECT 2" is refused rather than half run. The handle is
        // finalized here because it is not cached yet and a constructor that throws gets no
        // destructor call.
        if (tail && *tail && QByteArray(tail).trimmed().size() > 0) {
            sqlite3_finalize(stmt_);
            stmt_ = nullptr;
            throw DatabaseError(sql, QStringLiteral("solo se admite una sentencia"), SQLITE_MISUSE);
        }
        // The 257th distinct text discards the 256 cached ones and starts again from one. No other
        // Statement of this connection may be alive at this point, as its handle would be
        // finalized under it.
        if (cache.size() >= MAX_CACHE) {
            for (auto& [k, s] : cache)
                sqlite3_finalize(s);
            cache.clear();
        }
        cache.emplace(sql, stmt_);
    }
    ~Statement()
    {
        // one() and scalar() stop at the first row; without the reset the statement would keep its
        // read snapshot open. Clearing the bindings releases the copies of bound values.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void bind(const Params& params)
    {
        // SQLite refuses to bind to a statement that has been stepped and not reset, which matters
        // when executemany() reuses one for many rows.
        sqlite3_reset(stmt_);
        const int expected = sqlite3_bind_parameter_count(stmt_);
        // SQLite would quietly treat an unbound parameter as NULL, so a count that differs is an
        // error here.
        if (expected != params.size())
            throw DatabaseError(sql_,
                QStringLiteral("se esperaban %1 parametros y llegaron %2").arg(expected).arg(params.size()),
                SQLITE_RANGE);
        for (int i = 0; i < params.size(); ++i) {
            const QVariant& v = params.at(i);
            // SQLite numbers parameters from 1, the list from 0.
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
                // SQLITE_TRANSIENT makes SQLite take its own copy, needed because `b` is gone
                // before the statement is stepped.
                rc = sqlite3_bind_blob64(
                    stmt_, n, b.constData(), static_cast<sqlite3_uint64>(b.size()), SQLITE_TRANSIENT);
                break;
            }
            // Strings land here, a null QString included: its type is still QString, so it is
            // bound as text and not through the null case.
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
            // The mask catches the extended forms too: SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff
            // is 5, SQLITE_BUSY. Inside an explicit transaction a retry cannot renew the snapshot,
            // so the error goes to the caller, who has to start the transaction over.
            if ((rc & 0xff) == SQLITE_BUSY && sqlite3_get_autocommit(db_) && clock::now() < deadline) {
                // A reset keeps the bound values, so the retry runs with the same parameters.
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
            // The length is asked for after the text, because fetching the text may convert it and
            // change the byte count. Passing it keeps text with embedded NULs whole.
            return QVariant(QString::fromUtf8(t, sqlite3_column_bytes(stmt_, i)));
        }
        case SQLITE_BLOB: {
            const auto* b = static_cast<const char*>(sqlite3_column_blob(stmt_, i));
            return QVariant(QByteArray(b, sqlite3_column_bytes(stmt_, i)));
        }
        // SQL NULL becomes an invalid QVariant, which get_setting() relies on to choose its
        // fallback.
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
    // SQLite allocates this text, so it is copied into a QString and then freed before the throw.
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
        // Read after the first step, since stepping may re-prepare a statement whose tables have
        // changed. All rows of the result share this one list.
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
    // SQLite updates these counters only for inserts, updates and deletes, so after another kind
    // of statement they still show an earlier one's values.
    return {sqlite3_last_insert_rowid(c.db), sqlite3_changes64(c.db)};
}

qint64 Database::executemany(const QString& sql, const std::vector<Params>& rows)
{
    qint64 changed = 0;
    transaction([&] {
        Connection& c = connection();
        // One prepared statement serves all rows. It lives inside the lambda, so it is reset
        // before transaction() commits.
        Statement st(c.db, c.cache, sql);
        for (const Params& p : rows) {
            st.bind(p);
            while (st.step() == SQLITE_ROW) { }
            // Rows skipped by INSERT OR IGNORE add 0: three rows with one already present give 2.
            changed += sqlite3_changes64(c.db);
        }
    });
    return changed;
}

void Database::transaction(const std::function<void()>& work)
{
    // Kept for the whole call, so `work` must not close this thread's connection.
    sqlite3* db = connection().db;
    if (!sqlite3_get_autocommit(db)) {
        // Nested: a savepoint, so only this part is undone when it fails.
        exec_plain(db, "SAVEPOINT anidada");
        try {
            work();
        } catch (...) {
            // ROLLBACK TO undoes the writes but leaves the savepoint open, hence the RELEASE.
            // Deeper levels can reuse the name because SQLite picks the innermost match. Errors
            // are ignored so that the original exception reaches the caller.
            sqlite3_exec(db, "ROLLBACK TO anidada; RELEASE anidada", nullptr, nullptr, nullptr);
            throw;
        }
        // Merges the writes into the enclosing transaction; they still vanish if that one rolls
        // back.
        exec_plain(db, "RELEASE anidada");
        return;
    }
    // IMMEDIATE takes the write lock up front, so the busy time-out applies
    // to it instead of failing later on a read-to-write upgrade.
    exec_plain(db, "BEGIN IMMEDIATE");
    try {
        work();
        // Inside the try, because a COMMIT that fails can leave the transaction open and in need
        // of a rollback.
        exec_plain(db, "COMMIT");
    } catch (...) {
        // After some errors, such as a full disk, SQLite has already rolled back by itself and
        // there is no transaction left to end.
        if (!sqlite3_get_autocommit(db))
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void Database::execute_script(const char* sql)
{
    // Adds no transaction of its own: execution stops at the first error, and earlier statements
    // stay committed unless the script or the caller opened one.
    exec_plain(conn(), sql);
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
        // Gives the shortest digits that read back as the same double. A whole value gains ".0" to
        // stay recognizable as a float: 80.0 becomes "80.0", while 0.5 and 1e+30 stay as they are.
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
    // A missing row and a stored NULL both give the fallback; stored empty text counts as a value.
    return v.isValid() ? v.toString() : fallback;
}

void Database::set_setting(const QString& key, const QVariant& value)
{
    // ON CONFLICT needs a unique `key` column. Calling this directly does not touch Config's
    // cache, which shows the old text until its reload().
    execute(QStringLiteral("INSERT INTO settings(key, value) VALUES(?, ?) "
                           "ON CONFLICT(key) DO UPDATE SET value = excluded.value"),
        {key, texto_de(value)});
}

// ---------------------------------------------------------------- opening

Database::Database(const QString& path)
    : path_(path.isEmpty() ? paths::db_path() : path)
    , id_(next_id++)
{
#ifndef Q_OS_WIN
    // The file holds the relay secret: create it readable by its owner only.
    // SQLite gives the -wal and -shm files the same permissions.
    if (!QFileInfo::exists(path_)) {
        // O_EXCL leaves alone a file that appeared since the check. A failure is not reported
        // here; opening the database will raise it. SQLite accepts the empty file as a new
        // database.
        const int fd = ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
    }
#endif
    // Must be set before the schema is applied: the first connection() call consumes it, and later
    // connections skip the version check.
    leer_version_ = true;
    esquema::aplicar(*this);
}

Database::~Database()
{
    std::lock_guard lock(mutex_);
    // lock() keeps each Connection alive while it is closed, even if its thread ends at the same
    // moment.
    for (auto& weak : connections_)
        if (auto c = weak.lock())
            c->close_now();
    connections_.clear();
    // This thread's entry is left in place: it holds a closed handle under an
    // id never used again, and at process exit the thread's map may already
    // be gone when the process-wide instance is destroyed.
}

// ---------------------------------------------------------------- instance

namespace {
std::mutex g_db_mutex;
std::unique_ptr<Database> g_db;
}  // namespace

Database& get_db()
{
    // Guards the pointer only, not the use of the database. If construction throws, the pointer
    // stays empty and the next call tries again.
    std::lock_guard lock(g_db_mutex);
    if (!g_db)
        g_db = std::make_unique<Database>();
    return *g_db;
}

void set_db(std::unique_ptr<Database> database)
{
    // Declared before the lock so that it is destroyed after the mutex is released: the old
    // database closes its connections without blocking get_db().
    std::unique_ptr<Database> old;
    std::lock_guard lock(g_db_mutex);
    old = std::move(g_db);
    g_db = std::move(database);
}

}  // namespace tocalia
