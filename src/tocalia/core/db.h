// The one SQLite database of the program: connections and statements (its
// schema: db_esquema.h; the start-up diagnosis: db_diagnostico.h).
//
// Every thread gets its own connection, opened lazily on first use (15 s busy
// time-out, foreign keys on, write-ahead log, synchronous FULL). Statements
// are prepared once per connection and cached; parameters are always bound.
// Every execute/executemany commits before it returns, unless it runs inside
// `transaction`, which commits its writes together. Statement errors throw
// DatabaseError and are never swallowed here.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

struct sqlite3;

namespace tocalia {

class DatabaseError : public std::runtime_error {
public:
    DatabaseError(const QString& statement, const QString& message, int code);
    const QString& statement() const { return statement_; }
    const QString& message() const { return message_; }
    int code() const { return code_; }  // SQLite's extended result code
    bool is_constraint() const { return (code_ & 0xff) == 19; }

private:
    QString statement_;
    QString message_;
    int code_;
};

// The schema version this build writes and understands.
inline constexpr int ESQUEMA_VERSION = 1;

// The file was written by a newer build (its schema version is above
// ESQUEMA_VERSION); it was opened read-only and not written to.
class EsquemaMasNuevoError : public DatabaseError {
public:
    EsquemaMasNuevoError(const QString& path, int version);
    int version() const { return version_; }

private:
    int version_;
};

// Bound parameters: null QVariant = NULL, bool and integers as INTEGER,
// double as REAL, QString as TEXT, QByteArray as BLOB.
using Params = QVariantList;

// One result row, addressable by position and by column name. Values come back
// as qlonglong, double, QString, QByteArray or a null QVariant.
class Row {
public:
    Row() = default;
    Row(std::shared_ptr<const QStringList> columns, QVector<QVariant> values);

    int size() const { return static_cast<int>(values_.size()); }
    const QStringList& keys() const;
    bool has(const QString& column) const { return index_of(column) >= 0; }
    int index_of(const QString& column) const;

    const QVariant& operator[](int i) const { return values_.at(i); }
    // Throws std::out_of_range for a column the query did not return.
    const QVariant& operator[](const QString& column) const;
    // The value of a column, or `fallback` when the query did not return it.
    QVariant value(const QString& column, const QVariant& fallback = {}) const;

private:
    std::shared_ptr<const QStringList> columns_;
    QVector<QVariant> values_;
};
using Rows = std::vector<Row>;

struct ExecResult {
    qint64 lastrowid = 0;  // id of the row inserted by the statement
    qint64 rowcount = 0;  // rows changed by the statement
};

class Database {
public:
    // Opens (creating if needed) the file at `path`, by default paths::db_path(),
    // and applies the schema and migration on the calling thread's connection.
    explicit Database(const QString& path = {});
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const QString& path() const { return path_; }

    // The calling thread's connection, opened on first use.
    sqlite3* conn();
    // Closes the calling thread's connection; other threads keep theirs.
    void close();
    // A worker doing bulk writes may trade durability for speed on its own
    // connection (synchronous NORMAL: consistent, but the last commits may be
    // lost on power failure). The GUI thread never calls this.
    void relax_durability();

    Rows query(const QString& sql, const Params& params = {});
    std::optional<Row> one(const QString& sql, const Params& params = {});
    // First column of the first row; `fallback` only when there is no row.
    // A null first column gives a null QVariant, not the fallback.
    QVariant scalar(const QString& sql, const Params& params = {}, const QVariant& fallback = {});
    ExecResult execute(const QString& sql, const Params& params = {});
    // Runs `sql` once per parameter row inside one transaction; rolls back and
    // rethrows on failure. Returns the number of rows changed.
    qint64 executemany(const QString& sql, const std::vector<Params>& rows);
    // Runs `work` so that everything it writes through this thread's
    // connection commits together, or not at all when it throws (the
    // exception goes on). A call inside another joins it as a savepoint.
    void transaction(const std::function<void()>& work);
    // Runs statements without parameters, several in one text (the schema's
    // scripts, transaction control), on the calling thread's connection.
    void execute_script(const char* sql);

    QString get_setting(const QString& key, const QString& fallback = {});
    void set_setting(const QString& key, const QVariant& value);

    // Text form under which settings store a value ("1"/"0" for booleans).
    static QString texto_de(const QVariant& value);

    struct Connection;  // one thread's handle and statement cache (db.cpp)

private:
    Connection& connection();

    QString path_;
    std::uint64_t id_;
    bool leer_version_ = false;  // by the first connection, in the constructor
    std::mutex mutex_;  // guards connections_
    std::vector<std::weak_ptr<Connection>> connections_;
};

// The process-wide database, created with the default path on first call.
Database& get_db();
// Replaces the process-wide database (tests, another file). Not thread-safe
// against concurrent users of the old instance.
void set_db(std::unique_ptr<Database> database);

}  // namespace tocalia
