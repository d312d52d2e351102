#include "tocalia/core/db_esquema.h"

#include "tocalia/core/db.h"

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <cstdint>
#include <sqlite3.h>

namespace tocalia::esquema {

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

// What this build's schema text is, folded into 31 bits; with the file's
// schema cookie, which SQLite changes with every change of its schema, it
// tells a file this build brought up to date and nobody has altered since.
constexpr std::uint32_t pliegue(std::uint32_t h, const char* texto)
{
    for (; *texto; ++texto)
        h = (h ^ static_cast<unsigned char>(*texto)) * 16777619u;
    return h;
}

constexpr std::uint32_t huella_del_esquema()
{
    std::uint32_t h = pliegue(2166136261u, SCHEMA);
    for (const ColumnaNueva& m : MIGRACION)
        h = pliegue(pliegue(pliegue(h, m.tabla), m.columna), m.definicion);
    h = pliegue(pliegue(pliegue(h, INDICES_MIGRADOS), BUSQUEDA), BUSQUEDA_ANTERIOR);
    return h + static_cast<std::uint32_t>(ESQUEMA_VERSION);
}

int entero(sqlite3* db, const char* pragma)
{
    sqlite3_stmt* st = nullptr;
    int valor = -1;
    if (sqlite3_prepare_v2(db, pragma, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        valor = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    return valor;
}

// The user_version a file gets once this build has applied its schema,
// given the file's schema cookie then.
int sello(int cookie)
{
    return static_cast<int>((huella_del_esquema() ^ static_cast<std::uint32_t>(cookie) * 2654435761u) & 0x7fffffffu);
}

}  // namespace

void aplicar(Database& base)
{
    sqlite3* db = base.conn();
    // Two header fields: no schema to parse, no write lock to wait for.
    if (const int cookie = entero(db, "PRAGMA schema_version");
        cookie > 0 && entero(db, "PRAGMA user_version") == sello(cookie))
        return;
    base.execute_script("BEGIN IMMEDIATE");
    try {
        base.execute_script(SCHEMA);
        for (const ColumnaNueva& m : MIGRACION) {
            const QString tabla = QString::fromLatin1(m.tabla);
            bool present = false;
            for (const Row& r : base.query(QStringLiteral("SELECT name FROM pragma_table_info(?)"), {tabla}))
                present = present || r[0].toString() == QLatin1String(m.columna);
            if (!present) {
                const QByteArray alter =
                    QByteArray("ALTER TABLE ") + m.tabla + " ADD COLUMN " + m.columna + ' ' + m.definicion;
                base.execute_script(alter.constData());
            }
        }
        base.execute_script(INDICES_MIGRADOS);
        const auto existe = [&base](const char* nombre) {
            return base
                .scalar(QStringLiteral("SELECT 1 FROM sqlite_master WHERE name = ?"), {QString::fromLatin1(nombre)})
                .isValid();
        };
        const bool sin_busqueda = !existe("songs_busqueda");
        const bool sin_marca = !existe("songs_busqueda_marca");
        // An insert trigger in a file that has the mark was put back by an
        // older build, which indexed or listed the songs it added while it
        // knew nothing of the mark.
        const bool alta_de_vuelta = !sin_marca && existe("songs_busqueda_alta");
        if (sin_marca || alta_de_vuelta)
            base.execute_script(BUSQUEDA_ANTERIOR);
        // Made now, the mark stands above every song: the insert trigger
        // indexed or listed each of them.
        base.execute_script(BUSQUEDA);
        if (sin_busqueda || alta_de_vuelta) {
            // A file from before the index, or one that cannot say which songs
            // it holds: filled from the songs it has.
            base.execute_script("INSERT INTO songs_busqueda(songs_busqueda) VALUES ('rebuild')");
            base.execute_script("DELETE FROM songs_busqueda_pendiente");
            base.execute_script("UPDATE songs_busqueda_marca SET hasta = COALESCE((SELECT MAX(id) FROM songs), 0)");
        }
        const QByteArray version = "INSERT OR IGNORE INTO meta(key, value) VALUES('schema_version', '" +
            QByteArray::number(ESQUEMA_VERSION) + "')";
        base.execute_script(version.constData());
        // Setting it leaves the cookie as it is.
        const QByteArray sellado =
            "PRAGMA user_version = " + QByteArray::number(sello(entero(db, "PRAGMA schema_version")));
        base.execute_script(sellado.constData());
        base.execute_script("COMMIT");
    } catch (...) {
        if (!sqlite3_get_autocommit(db))
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

int version_del_archivo(const QString& archivo)
{
    if (QFileInfo(archivo).size() <= 0)
        return 0;
    sqlite3* db = nullptr;
    int version = 0;
    if (sqlite3_open_v2(QFile::encodeName(archivo).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
        version = version_de(db);
    sqlite3_close(db);  // a problem opening it is reported by the real open
    return version;
}

int version_de(sqlite3* db)
{
    sqlite3_stmt* st = nullptr;
    int version = 0;
    if (sqlite3_prepare_v2(db, "SELECT value FROM meta WHERE key = 'schema_version'", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        version = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    return version;
}

}  // namespace tocalia::esquema
