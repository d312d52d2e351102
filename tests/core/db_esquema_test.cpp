/*
 * Checks the schema layer beneath Database: reading the version recorded in a file, applying the
 * schema again to a current file, and skipping that work when a known file has not changed. Raw
 * sqlite3 connections prepare, lock or alter the files, so the state under test does not depend on
 * Database having written it. Each test works on files of its own in the fixture's folder.
 */
#include "tocalia/core/db_esquema.h"

#include "support/data_folder.h"
#include "tocalia/core/db.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace tocalia;
using tocalia::test::DataFolderTest;

namespace {

// A bare SQLite file holding only the meta table with `version`.
void escribir_version(const QString& archivo, const char* version)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(archivo.toUtf8().constData(), &db), SQLITE_OK);
    const QByteArray sql = QByteArray("CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                                      "INSERT INTO meta VALUES('schema_version', '") +
        version + "');";
    ASSERT_EQ(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

}  // namespace

class EsquemaTest : public DataFolderTest { };

TEST_F(EsquemaTest, TheRecordedVersionIsReadWithoutTouchingTheFile)
{
    // A missing file, an empty one and 8192 bytes that are no SQLite header give 0, so a caller
    // gets a number and not an exception.
    EXPECT_EQ(esquema::version_del_archivo(file("no_existe.db")), 0);
    QFile vacio(file("vacio.db"));
    ASSERT_TRUE(vacio.open(QIODevice::WriteOnly));
    vacio.close();
    EXPECT_EQ(esquema::version_del_archivo(vacio.fileName()), 0);
    QFile basura(file("basura.db"));
    ASSERT_TRUE(basura.open(QIODevice::WriteOnly));
    basura.write(QByteArray(8192, 'x'));
    basura.close();
    EXPECT_EQ(esquema::version_del_archivo(basura.fileName()), 0);

    const QString nuevo = file("nuevo.db");
    escribir_version(nuevo, "7");
    QFile f(nuevo);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The bytes taken before the call must equal those after it, and no -wal file may appear: a
    // read that created a table or switched the journal mode would show here.
    const QByteArray antes = f.readAll();
    f.close();
    EXPECT_EQ(esquema::version_del_archivo(nuevo), 7);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), antes);
    EXPECT_FALSE(QFileInfo::exists(nuevo + "-wal"));
}

TEST_F(EsquemaTest, ApplyingTwiceChangesNothingAndAFailureRollsBack)
{
    Database& base = db();
    // Joins type, name and SQL of each schema entry, ordered by name, so that two dumps can be
    // compared entry by entry.
    const auto esquema_entero = [&] {
        QStringList filas;
        for (const Row& r : base.query("SELECT type, name, sql FROM sqlite_master ORDER BY name"))
            filas << r[0].toString() + r[1].toString() + r[2].toString();
        return filas;
    };
    const QStringList antes = esquema_entero();
    esquema::aplicar(base);
    EXPECT_EQ(esquema_entero(), antes);
    EXPECT_EQ(base.scalar("SELECT value FROM meta WHERE key = 'schema_version'").toInt(), ESQUEMA_VERSION);

    // A table of another shape under a migrated name: the migration fails
    // and leaves nothing half done behind it.
    Database otra(file("otra.db"));
    otra.execute("DROP TABLE songs_busqueda");
    otra.execute_script("DROP TABLE plays; CREATE TABLE plays(x)");
    EXPECT_THROW(esquema::aplicar(otra), DatabaseError);
    EXPECT_FALSE(otra.scalar("SELECT 1 FROM sqlite_master WHERE name = 'songs_busqueda'").isValid());
    // SQLite reports autocommit only outside a transaction, so this shows that the failed
    // migration left none open.
    EXPECT_TRUE(sqlite3_get_autocommit(otra.conn()));
}

// A file this build brought up to date opens without the schema's pass, so
// without its write lock: it opens while another connection holds that lock.
// A file whose schema changed since is gone through again.
TEST_F(EsquemaTest, AnUnchangedFileSkipsThePassAChangedOneGetsIt)
{
    const QString ruta = db().path();
    set_db(nullptr);
    sqlite3* otro = nullptr;
    ASSERT_EQ(sqlite3_open(ruta.toUtf8().constData(), &otro), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once. In WAL mode readers go on regardless, so the
    // count below works, while a schema pass would have to wait for the lock.
    ASSERT_EQ(sqlite3_exec(otro, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    {
        Database abierta(ruta);
        EXPECT_EQ(abierta.scalar("SELECT COUNT(*) FROM songs").toInt(), 0);
    }
    // Dropping the index leaves the version in meta as it was, so the reopening has to notice more
    // than the version number to bring idx_songs_gain back.
    ASSERT_EQ(sqlite3_exec(otro, "ROLLBACK; DROP INDEX idx_songs_gain", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(otro);
    Database reparada(ruta);
    EXPECT_TRUE(reparada.scalar("SELECT 1 FROM sqlite_master WHERE name = 'idx_songs_gain'").isValid());
}
