/*
 * Exercises Database against real files: the schema of a fresh file, the migration of an older
 * one, the query and settings calls, nested transactions, foreign keys and use from several
 * threads. Most tests take the instance from the fixture's db(), while the migration test opens a
 * file first written through raw sqlite3. A raw connection also plays the competing writer. The
 * expected tables, columns and indexes are spelled out here, so a schema change has to be matched
 * in these lists.
 */
#include "tocalia/core/db.h"

#include "support/data_folder.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <thread>

using namespace tocalia;
using tocalia::test::DataFolderTest;

namespace {

QStringList columns(Database& db, const QString& table)
{
    QStringList names;
    for (const Row& r : db.query("SELECT name FROM pragma_table_info(?)", {table}))
        names << r[0].toString();
    return names;
}

// The NOT LIKE leaves out SQLite's own objects, such as sqlite_sequence and the automatic indexes
// behind UNIQUE constraints. The result is sorted by name, so a literal list compared with it must
// be sorted too.
QStringList schema_names(Database& db, const char* type)
{
    QStringList names;
    for (const Row& r :
        db.query("SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%' ORDER BY name", {type}))
        names << r[0].toString();
    return names;
}

// A file as the first release wrote it: songs without the loudness columns,
// a ledger without the price slot.
void write_old_release(const QString& path)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    // There is no meta table, so nothing in the file records a version, and no plays table either:
    // idx_plays_source can only be there after opening has created its table. Of the two songs
    // only 'Uno' has a play_count, 7, which must survive the migration.
    const char* sql = R"sql(
        CREATE TABLE genres (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE,
            code TEXT NOT NULL UNIQUE, position INTEGER NOT NULL DEFAULT 0, active INTEGER NOT NULL DEFAULT 1);
        CREATE TABLE artists (id INTEGER PRIMARY KEY AUTOINCREMENT,
            genre_id INTEGER NOT NULL REFERENCES genres(id) ON DELETE CASCADE, name TEXT NOT NULL,
            folder TEXT NOT NULL, active INTEGER NOT NULL DEFAULT 1, UNIQUE (genre_id, folder));
        CREATE TABLE songs (id INTEGER PRIMARY KEY AUTOINCREMENT,
            artist_id INTEGER NOT NULL REFERENCES artists(id) ON DELETE CASCADE, code TEXT NOT NULL UNIQUE,
            title TEXT NOT NULL, artist_name TEXT NOT NULL DEFAULT '', album TEXT NOT NULL DEFAULT '',
            duration REAL NOT NULL DEFAULT 0, path TEXT NOT NULL UNIQUE, size INTEGER NOT NULL DEFAULT 0,
            mtime REAL NOT NULL DEFAULT 0, play_count INTEGER NOT NULL DEFAULT 0, last_played TEXT,
            missing INTEGER NOT NULL DEFAULT 0, active INTEGER NOT NULL DEFAULT 1,
            added_at TEXT NOT NULL DEFAULT (datetime('now','localtime')));
        INSERT INTO genres(name, code) VALUES ('Salsa', '01');
        INSERT INTO artists(genre_id, name, folder) VALUES (1, 'Grupo', '/m/grupo');
        INSERT INTO songs(artist_id, code, title, path, play_count) VALUES (1, '1000', 'Uno', '/m/grupo/1.mp3', 7);
        INSERT INTO songs(artist_id, code, title, path) VALUES (1, '1001', 'Dos', '/m/grupo/2.mp3');
        CREATE TABLE credit_log (id INTEGER PRIMARY KEY AUTOINCREMENT, delta INTEGER NOT NULL,
            balance INTEGER NOT NULL, reason TEXT NOT NULL, at TEXT NOT NULL DEFAULT (datetime('now','localtime')));
        INSERT INTO credit_log(delta, balance, reason) VALUES (-1, 4, 'cancion');
        INSERT INTO credit_log(delta, balance, reason) VALUES (2, 2, 'monedero');
    )sql";
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// The order counts too. gain_db and gain_origen stand last, where ALTER TABLE ADD COLUMN puts a
// new column, and both a fresh file and a migrated one are compared with this one list.
const QStringList SONG_COLUMNS = {"id", "artist_id", "code", "title", "artist_name", "album", "duration", "path",
    "size", "mtime", "play_count", "last_played", "missing", "active", "added_at", "gain_db", "gain_origen"};

}  // namespace

class DatabaseTest : public DataFolderTest { };

TEST_F(DatabaseTest, FreshFileHasTheWholeSchemaPrivately)
{
    Database& d = db();
    EXPECT_EQ(QFileInfo(d.path()).fileName(), "tocalia.db");
    // The mask keeps the owner, group and other bits and drops Qt's User bits, which describe the
    // current user and would repeat the owner's. What is left must be read and write for the owner
    // alone, mode 0600.
    EXPECT_EQ(QFileInfo(d.path()).permissions() & 0x70FF, QFile::ReadOwner | QFile::WriteOwner);
    // The entries ending in _config, _data, _docsize and _idx are the shadow tables that an FTS5
    // virtual table creates for itself. They appear here without being declared one by one, so a
    // change to the options of songs_busqueda can change this list.
    EXPECT_EQ(schema_names(d, "table"),
        (QStringList{"artists", "credit_log", "genres", "meta", "plays", "queue", "settings", "songs", "songs_busqueda",
            "songs_busqueda_config", "songs_busqueda_data", "songs_busqueda_diferida", "songs_busqueda_docsize",
            "songs_busqueda_idx", "songs_busqueda_marca", "songs_busqueda_pendiente"}));
    EXPECT_EQ(schema_names(d, "trigger"), (QStringList{"songs_busqueda_baja", "songs_busqueda_cambio"}));
    EXPECT_EQ(schema_names(d, "index").filter("idx_"),
        (QStringList{"idx_artists_genre", "idx_credit_log_reason", "idx_plays_song", "idx_plays_source",
            "idx_songs_artist", "idx_songs_busqueda", "idx_songs_faltantes", "idx_songs_gain", "idx_songs_playable",
            "idx_songs_title"}));
    EXPECT_EQ(columns(d, "songs"), SONG_COLUMNS);
    EXPECT_EQ(columns(d, "genres"), (QStringList{"id", "name", "code", "position", "active"}));
    EXPECT_EQ(columns(d, "artists"), (QStringList{"id", "genre_id", "name", "folder", "active"}));
    EXPECT_EQ(columns(d, "queue"), (QStringList{"id", "song_id", "priority", "added_at", "seq"}));
    EXPECT_EQ(columns(d, "plays"), (QStringList{"id", "song_id", "played_at", "source"}));
    EXPECT_EQ(columns(d, "credit_log"), (QStringList{"id", "delta", "balance", "reason", "at", "franja"}));
    EXPECT_EQ(
        d.scalar("SELECT value FROM meta WHERE key = 'schema_version'").toString(), QString::number(ESQUEMA_VERSION));
    // The WAL mode is stored in the file, but foreign_keys belongs to a connection and is off by
    // default in SQLite, so it has to be turned on for each connection opened. The cascades from
    // genres down to the queue depend on it.
    EXPECT_EQ(d.scalar("PRAGMA journal_mode").toString(), "wal");
    EXPECT_EQ(d.scalar("PRAGMA foreign_keys").toInt(), 1);
}

// A write waits for another connection's lock instead of failing.
TEST_F(DatabaseTest, AWriteWaitsForAnotherWritersLock)
{
    Database& d = db();
    d.execute("CREATE TABLE t(x)");
    sqlite3* otra = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(d.path()).constData(), &otra), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(otra, "BEGIN IMMEDIATE; INSERT INTO t VALUES(1)", nullptr, nullptr, nullptr), SQLITE_OK);
    // The lock holder commits from another thread after 300 ms, because the INSERT below blocks
    // this one meanwhile. Without a busy timeout that INSERT would fail at once with SQLITE_BUSY.
    std::thread suelta([otra] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sqlite3_exec(otra, "COMMIT", nullptr, nullptr, nullptr);
    });
    EXPECT_NO_THROW(d.execute("INSERT INTO t VALUES(2)"));
    // The join has to come before the close, since the thread still uses the handle for its
    // COMMIT.
    suelta.join();
    sqlite3_close(otra);
    EXPECT_EQ(d.scalar("SELECT COUNT(*) FROM t").toInt(), 2);
}

TEST_F(DatabaseTest, OldReleaseIsMigratedKeepingRows)
{
    const QString path = file("viejo.db");
    write_old_release(path);
    for (int open = 0; open < 2; ++open) {  // the second opening is a no-op
        Database old(path);
        EXPECT_EQ(columns(old, "songs"), SONG_COLUMNS);
        for (const char* indice :
            {"idx_songs_gain", "idx_songs_faltantes", "idx_credit_log_reason", "idx_plays_source"})
            EXPECT_TRUE(schema_names(old, "index").contains(indice)) << indice;
        // The checks run in both rounds: the first shows that migrating keeps the rows, the second
        // that opening a current file neither adds a column again nor loses data. 'Uno' keeps its
        // 7 plays, and the new columns of 'Dos' read as 0.0 and empty text.
        const Rows rows = old.query("SELECT title, play_count, gain_db, gain_origen FROM songs ORDER BY id");
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0]["title"].toString(), "Uno");
        EXPECT_EQ(rows[0]["play_count"].toInt(), 7);
        EXPECT_EQ(rows[1]["gain_db"].toDouble(), 0.0);
        EXPECT_EQ(rows[1]["gain_origen"].toString(), "");
        EXPECT_EQ(columns(old, "credit_log"), (QStringList{"id", "delta", "balance", "reason", "at", "franja"}));
        // The old ledger rows keep their amounts, here a balance of 4, and their franja reads as
        // empty: the migration does not fill in a slot for them.
        const auto cargo = old.one("SELECT delta, balance, franja FROM credit_log WHERE reason = 'cancion'");
        ASSERT_TRUE(cargo.has_value());
        EXPECT_EQ((*cargo)["balance"].toInt(), 4);
        EXPECT_EQ((*cargo)["franja"].toString(), "");
        EXPECT_EQ(old.scalar("SELECT COUNT(*) FROM credit_log WHERE reason = 'monedero'").toInt(), 1);
        // A second row here would mean that the version was recorded again under another key
        // instead of being kept in one place.
        EXPECT_EQ(old.query("SELECT * FROM meta").size(), 1u);
        EXPECT_EQ(old.scalar("SELECT value FROM meta WHERE key = 'schema_version'").toString(),
            QString::number(ESQUEMA_VERSION));
    }
}

TEST_F(DatabaseTest, AccessOperations)
{
    Database& d = db();
    // scalar: no row gives the fallback, a null column gives null.
    EXPECT_EQ(d.scalar("SELECT id FROM genres", {}, 42).toInt(), 42);
    // An aggregate without GROUP BY gives one row even on an empty table: MAX is null there and
    // COUNT is 0. The fallback of 42 is for a result without rows, so it applies to neither.
    const QVariant max = d.scalar("SELECT MAX(id) FROM genres", {}, 42);
    EXPECT_TRUE(max.isNull());  // not the fallback
    EXPECT_EQ(d.scalar("SELECT COUNT(*) FROM genres", {}, 42).toInt(), 0);

    const ExecResult r = d.execute("INSERT INTO genres(name, code) VALUES(?, ?)", {"Salsa", "01"});
    EXPECT_EQ(r.rowcount, 1);
    EXPECT_EQ(r.lastrowid, 1);
    // The result counts the whole batch, one row for each of the two parameter sets, and not just
    // the last statement.
    EXPECT_EQ(d.executemany("INSERT INTO genres(name, code) VALUES(?, ?)", {{"Rock", "02"}, {"Pop", "03"}}), 2);

    const auto row = d.one("SELECT id, name AS nombre, code FROM genres WHERE code = ?", {"02"});
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->keys(), (QStringList{"id", "nombre", "code"}));
    EXPECT_EQ((*row)[1].toString(), "Rock");
    EXPECT_EQ((*row)["nombre"].toString(), "Rock");
    // An aliased column is known by its alias alone. Indexing by an unknown name throws, while
    // value() takes a fallback, which lets the same reader accept queries with and without an
    // optional column.
    EXPECT_FALSE(row->has("name"));
    EXPECT_THROW((*row)["name"], std::out_of_range);
    EXPECT_EQ(row->value("position", -1).toInt(), -1);
    EXPECT_FALSE(d.one("SELECT id FROM genres WHERE code = ?", {"99"}).has_value());

    // Values come back with their SQLite type; a quote in a value is just text.
    d.execute("INSERT INTO settings(key, value) VALUES(?, ?)", {"x", "o'hara\"; DROP TABLE songs; --"});
    EXPECT_EQ(d.get_setting("x"), "o'hara\"; DROP TABLE songs; --");
    EXPECT_EQ(d.scalar("SELECT 1.5").typeId(), QMetaType::Double);
    // Integers come back 64 bits wide, however small the number is.
    EXPECT_EQ(d.scalar("SELECT 7").typeId(), QMetaType::LongLong);

    // A constraint failure leaves the table unchanged and reaches the caller.
    try {
        // The name 'Salsa' is taken while the code '09' is free, so it is the UNIQUE on name that
        // fails. The exception is caught by hand because the test has to ask it for
        // is_constraint().
        d.execute("INSERT INTO genres(name, code) VALUES(?, ?)", {"Salsa", "09"});
        FAIL() << "duplicate accepted";
    } catch (const DatabaseError& e) {
        EXPECT_TRUE(e.is_constraint());
    }
    // A failing batch is undone as a whole.
    EXPECT_THROW(
        d.executemany("INSERT INTO genres(name, code) VALUES(?, ?)", {{"Jazz", "04"}, {"Pop", "05"}}), DatabaseError);
    // Salsa, Rock and Pop remain. 'Jazz' went in before 'Pop' hit the unique name, so a batch that
    // was not undone would give 4.
    EXPECT_EQ(d.scalar("SELECT COUNT(*) FROM genres").toInt(), 3);
    EXPECT_THROW(d.query("SELECT nada FROM genres"), DatabaseError);
    // One placeholder and no value for it is an error here, although SQLite itself would read an
    // unbound parameter as null.
    EXPECT_THROW(d.query("SELECT ?", {}), DatabaseError);

    // Settings upsert and text forms.
    EXPECT_EQ(d.get_setting("volumen", "def"), "def");
    d.set_setting("volumen", 55);
    // The second write replaces the first, so the key keeps a single row, as the count at the end
    // confirms.
    d.set_setting("volumen", 60);
    EXPECT_EQ(d.get_setting("volumen"), "60");
    // Settings are stored as text: true becomes 1, and 1.15 comes back with the same digits and no
    // rounding noise.
    d.set_setting("flag", true);
    d.set_setting("escala", 1.15);
    EXPECT_EQ(d.get_setting("flag"), "1");
    EXPECT_EQ(d.get_setting("escala"), "1.15");
    EXPECT_EQ(d.scalar("SELECT COUNT(*) FROM settings WHERE key = 'volumen'").toInt(), 1);
}

TEST_F(DatabaseTest, TransactionCommitsTogetherOrNotAtAll)
{
    Database& d = db();
    const auto count = [&] { return d.scalar("SELECT COUNT(*) FROM genres").toInt(); };
    // Both inserts commit together when the lambda returns. SQLite refuses a BEGIN inside a
    // transaction, so executemany cannot start one of its own here as it may when called alone.
    d.transaction([&] {
        d.execute("INSERT INTO genres(name, code) VALUES('A', '01')");
        d.executemany("INSERT INTO genres(name, code) VALUES(?, ?)", {{"B", "02"}});  // joins
    });
    EXPECT_EQ(count(), 2);

    // 'C' goes in, then the repeated name 'A' fails. The exception undoes 'C' as well and still
    // reaches the caller, so the count stays at 2.
    EXPECT_THROW(d.transaction([&] {
        d.execute("INSERT INTO genres(name, code) VALUES('C', '03')");
        d.execute("INSERT INTO genres(name, code) VALUES('A', '04')");  // duplicate name
    }),
        DatabaseError);
    EXPECT_EQ(count(), 2);

    // A failing inner part is undone alone; the outer one still commits.
    d.transaction([&] {
        d.execute("INSERT INTO genres(name, code) VALUES('D', '05')");
        // EXPECT_THROW catches the inner exception within the outer lambda; if it left that lambda
        // too, the outer transaction would be undone as well. A std::runtime_error shows that the
        // rollback does not depend on a DatabaseError. 'D' is kept and 'E' is not, so the count
        // goes from 2 to 3.
        EXPECT_THROW(d.transaction([&] {
            d.execute("INSERT INTO genres(name, code) VALUES('E', '06')");
            throw std::runtime_error("falla");
        }),
            std::runtime_error);
    });
    EXPECT_EQ(count(), 3);
    EXPECT_FALSE(d.one("SELECT id FROM genres WHERE name = 'E'").has_value());
    // Neither the inner nor the outer level may leave a transaction open on this connection, or
    // later writes would silently join it.
    EXPECT_TRUE(sqlite3_get_autocommit(d.conn()));
}

TEST_F(DatabaseTest, DeletingAGenreCascadesAndKeepsHistory)
{
    Database& d = db();
    d.execute("INSERT INTO genres(name, code) VALUES('Salsa', '01')");
    d.execute("INSERT INTO artists(genre_id, name, folder) VALUES(1, 'A', '/a')");
    d.execute("INSERT INTO songs(artist_id, code, title, path) VALUES(1, '1000', 'T', '/a/t.mp3')");
    d.execute("INSERT INTO queue(song_id) VALUES(1)");
    d.execute("INSERT INTO plays(song_id) VALUES(1)");
    // The count is 1 although four tables lose a row, because SQLite does not include rows removed
    // by a cascade. The deletion runs from the genre to its artist, on to the song, and from there
    // to the queue.
    EXPECT_EQ(d.execute("DELETE FROM genres WHERE id = 1").rowcount, 1);
    for (const char* t : {"artists", "songs", "queue"})
        EXPECT_EQ(d.scalar(QString("SELECT COUNT(*) FROM %1").arg(t)).toInt(), 0) << t;
    // The play outlives its song: song_id turns null and the row stays. No source was given on
    // insertion, so 'cola' is the column's default.
    const auto play = d.one("SELECT song_id, source FROM plays");
    ASSERT_TRUE(play);
    EXPECT_TRUE((*play)[0].isNull());
    EXPECT_EQ((*play)[1].toString(), "cola");
}

TEST_F(DatabaseTest, EachThreadHasItsOwnConnection)
{
    Database& d = db();
    sqlite3* gui = d.conn();
    sqlite3* first = nullptr;
    sqlite3* second = nullptr;
    // close() ends the connection of the thread that calls it, so the worker has to call it itself
    // before it finishes. Reading 'w' through the second connection shows that the write was
    // committed and did not live in the first one alone.
    std::thread worker([&] {
        first = d.conn();
        d.execute("INSERT INTO settings(key, value) VALUES('w', '1')");
        d.close();
        second = d.conn();  // a fresh connection after close
        EXPECT_EQ(d.get_setting("w"), "1");
        d.close();
    });
    worker.join();
    EXPECT_NE(first, gui);
    // The second handle is not compared with the first, since a freed address may be handed out
    // again.
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(d.conn(), gui);  // the GUI thread's connection was not touched
    EXPECT_EQ(d.get_setting("w"), "1");
}

TEST_F(DatabaseTest, ConcurrentWritersLoseNothing)
{
    Database& d = db();
    d.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, who INTEGER, n INTEGER)");
    constexpr int per_thread = 400;
    std::atomic<int> failures{0};
    auto writer = [&](int who) {
        // The exception has to be caught inside the thread, because one that leaves a thread's
        // function ends the whole process through std::terminate. The writer then stops early, and
        // the row count for its number would fall short.
        try {
            for (int i = 0; i < per_thread; ++i) {
                // True for i = 0, 50 and so on up to 350, so 8 batches of 10 add 80 rows to the
                // 400 single ones and each writer ends with 480. Batches and single inserts
                // alternate, so transactions of both lengths compete for the lock.
                if (i % 50 == 0) {
                    std::vector<Params> batch;
                    for (int k = 0; k < 10; ++k)
                        batch.push_back({who, -k});
                    d.executemany("INSERT INTO t(who, n) VALUES(?, ?)", batch);
                }
                d.execute("INSERT INTO t(who, n) VALUES(?, ?)", {who, i});
                d.scalar("SELECT COUNT(*) FROM t WHERE who = ?", {who});
            }
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            ++failures;
        }
        // Stands after the try block so that the thread's connection is closed after a failure
        // too.
        d.close();
    };
    std::thread a(writer, 1), b(writer, 2), c(writer, 3);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(failures.load(), 0);
    for (int who = 1; who <= 3; ++who)
        EXPECT_EQ(d.scalar("SELECT COUNT(*) FROM t WHERE who = ?", {who}).toInt(), per_thread + 80);
}
