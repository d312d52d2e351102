// The database's schema: the tables and indexes of the first release, the
// columns and indexes later builds added (migrations), and the search index
// with its triggers; and the schema version a file says it holds.
//
// Threads: any; each call works on the calling thread's connection of the
// Database it is given, or on a read-only handle of its own. Errors: SQLite's
// throw DatabaseError, after aplicar has rolled its work back.
#pragma once

class QString;
struct sqlite3;

namespace tocalia {

class Database;

namespace esquema {

// Creates what `db` lacks and brings an older file up to ESQUEMA_VERSION, in
// one transaction; a file already up to date is left as it was. A file whose
// schema has not changed since this build last applied it (its user_version
// records that) is not gone through again.
void aplicar(Database& db);

// The schema version the file at `archivo` records, read without writing:
// 0 for an empty or missing file or one that cannot be read (the real open
// reports that).
int version_del_archivo(const QString& archivo);
// The same, through an open handle (before anything could write to it).
int version_de(sqlite3* db);

}  // namespace esquema
}  // namespace tocalia
