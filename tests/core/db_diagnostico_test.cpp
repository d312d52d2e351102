/*
 * Checks what the user is told when the database cannot be used, and that a refused file is left
 * as it was. preparar_datos installs the data folder's database as the global one and returns an
 * empty text, or returns the message to show; describir_error builds such a line from an SQLite
 * error code. The first test works on one file throughout, so its steps depend on their order.
 */
#include "tocalia/core/db_diagnostico.h"

#include "support/data_folder.h"
#include "tocalia/core/db.h"

#include <QFile>
#include <QFileInfo>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace tocalia;
using tocalia::test::DataFolderTest;

class DiagnosticoTest : public DataFolderTest { };

TEST_F(DiagnosticoTest, ASoundFolderIsInstalledAndANewerFileIsRefusedUntouched)
{
    const QString archivo = file("tocalia.db");
    EXPECT_EQ(preparar_datos(), QString());
    EXPECT_EQ(get_db().path(), archivo);
    EXPECT_EQ(comprobar_integridad(), QString());

    get_db().execute("UPDATE meta SET value = '7' WHERE key = 'schema_version'");
    // Closes the connection, so the new version number is in the file itself before its bytes are
    // read.
    set_db(nullptr);
    QFile f(archivo);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray antes = f.readAll();
    f.close();
    EXPECT_EQ(preparar_datos(),
        QStringLiteral("La base de datos %1 es de una version mas nueva del programa (esquema 7; esta version conoce "
                       "hasta el %2) y no se modifico: actualice el programa, o indique otra carpeta de datos con "
                       "TOCALIA_HOME.")
            .arg(archivo)
            .arg(ESQUEMA_VERSION));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), antes);
    f.close();

    // The newer build stopped with its last change still in the log: the
    // refusal copies it into the file no more than it writes one itself.
    sqlite3* nueva = nullptr;
    ASSERT_EQ(sqlite3_open(archivo.toUtf8().constData(), &nueva), SQLITE_OK);
    // Closing the last connection normally copies the write-ahead log into the file and deletes
    // it. With this option the log stays behind, as after a sudden stop.
    sqlite3_db_config(nueva, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    ASSERT_EQ(
        sqlite3_exec(nueva, "UPDATE meta SET value = '8' WHERE key = 'schema_version'", nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(nueva);
    // Without a log left over, the comparison below would prove nothing.
    ASSERT_TRUE(QFileInfo(archivo + "-wal").size() > 0);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray sin_el_registro = f.readAll();
    f.close();
    // The 8 exists only in the log; the file still says 7. The message therefore shows that the
    // log was read, and the comparison after it that it was not merged.
    EXPECT_THAT(preparar_datos().toStdString(), ::testing::HasSubstr("esquema 8;"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), sin_el_registro);
}

TEST(Diagnostico, SQLitesTextIsAShortDetailAfterTheLine)
{
    struct Caso {
        int codigo;
        QString mensaje;
        QString linea;
    };
    // Longer than the detail may be: 157 characters are kept and "..." brings it to 160.
    const QString largo(200, QLatin1Char('m'));
    // The first case has no message, so no detail follows. The second is an extended code, 5 + 256
    // = 261, whose low byte is still SQLITE_BUSY and must select the same line.
    const Caso casos[] = {
        {SQLITE_FULL, {}, "El disco de la base de datos /d/t.db esta lleno: libere espacio y vuelva a intentarlo."},
        {SQLITE_BUSY | (1 << 8), "database is locked",
            "La base de datos /d/t.db esta ocupada por otro programa: cierre el otro Pluma Tono y vuelva a intentarlo. "
            "(detalle: database is locked)"},
        {SQLITE_CORRUPT, largo,
            "La base de datos /d/t.db esta danada: restaure una copia, o muevala a otro lugar para empezar con una "
            "nueva. (detalle: " +
                largo.left(157) + "...)"},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(describir_error(DatabaseError("SELECT 1", c.mensaje, c.codigo), "/d/t.db"), c.linea) << c.codigo;
}
