// tocalia --listado FILE.pdf, run as a separate process.
#include "support/catalogo_sql.h"
#include "support/media.h"
#include "tocalia/core/config.h"
#include "tocalia/core/db.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tocalia {
namespace {

using test::ejecutar;

// No display at all: the catalogue must not need one.
QProcessEnvironment entorno(const QString& home)
{
    return test::entorno_sin_pantalla(home);
}

TEST(ListadoConsola, HelpNamesTheSwitchAfterTheOtherThree)
{
    QTemporaryDir tmp;
    // Nothing has created the folder "nuevo" yet, so the help has to work without existing data.
    const auto s = ejecutar(TOCALIA_BIN, {"--help"}, entorno(tmp.filePath("nuevo")));
    ASSERT_EQ(s.code, 0);
    const QString out = QString::fromUtf8(s.out);
    const auto e = out.indexOf("  --escanear  ");
    // The whole entry is matched, line break and indentation included, so rewrapping the help text
    // fails here.
    const auto l =
        out.indexOf("  --listado ARCHIVO\n              escribir el listado de codigos para imprimir (PDF) y salir\n");
    // indexOf gives -1 for a missing text: e > 0 rules that out for the first switch, and l > e
    // then rules it out for the second while fixing the order.
    EXPECT_TRUE(e > 0 && l > e) << out.toStdString();
}

TEST(ListadoConsola, WritesThePlayableSongsAndSaysWhere)
{
    QTemporaryDir tmp;
    const QString home = tmp.filePath("datos");
    // SQLite creates a missing file but not a missing folder, so the folder comes first.
    QDir().mkpath(home);
    {
        set_db(std::make_unique<Database>(home + "/tocalia.db"));
        reset_config();
        // The title is stored in the database set two lines up; the reset in between drops any
        // settings cached from an earlier one.
        get_config().set("titulo", "Bar La Esquina");
        const qint64 g = test::sql_genero(get_db(), "Cumbia");
        const qint64 a = test::sql_artista(get_db(), g, "Los Tigres");
        test::sql_cancion(get_db(), a, "Cumbia del sol");
        // Flagged as missing, so only one of the two rows is playable: hence "1 cancion" below.
        test::sql_cancion(get_db(), a, test::CancionSql{.title = "Perdida", .missing = true});
        // Lets go of the database before the child process opens the same file.
        set_db(nullptr);
        reset_config();
    }
    const QString pdf = tmp.filePath("listado.pdf");
    const auto s = ejecutar(TOCALIA_BIN, {"--listado", pdf}, entorno(home));
    ASSERT_EQ(s.code, 0) << s.err.toStdString();
    EXPECT_TRUE(QString::fromUtf8(s.out).contains(
        QStringLiteral("Listado guardado en %1: 1 cancion, 1 pagina").arg(QFileInfo(pdf).absoluteFilePath())))
        << s.out.toStdString();
    // With "-" pdftotext writes to its standard output, so the page is checked as a reader would
    // see it, not by its raw bytes.
    const auto texto = ejecutar("pdftotext", {"-layout", pdf, "-"});
    ASSERT_EQ(texto.code, 0);
    const QString t = QString::fromUtf8(texto.out);
    EXPECT_TRUE(t.contains("Bar La Esquina"));
    EXPECT_TRUE(t.contains("Cumbia del sol"));
    EXPECT_FALSE(t.contains("Perdida"));
}

TEST(ListadoConsola, BadUseAndUnwritableFiles)
{
    QTemporaryDir tmp;
    const QString home = tmp.filePath("datos");
    const auto sin_archivo = ejecutar(TOCALIA_BIN, {"--listado"}, entorno(home));
    EXPECT_EQ(sin_archivo.code, 2);
    EXPECT_TRUE(QString::fromUtf8(sin_archivo.err).contains("--listado necesita el nombre del archivo PDF"));
    // The missing file name is caught before any data folder is created.
    EXPECT_FALSE(QFileInfo::exists(home));

    const QString mala = tmp.filePath("no/existe/listado.pdf");
    // The parent folders do not exist, so the write must fail: code 1, against 2 for bad use
    // above. This also covers the form of the switch with "=".
    const auto s = ejecutar(TOCALIA_BIN, {"--listado=" + mala}, entorno(home));
    EXPECT_EQ(s.code, 1);
    EXPECT_TRUE(QString::fromUtf8(s.err).contains("tocalia: error: No se pudo escribir el listado en " + mala + ": "))
        << s.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(mala));
}

}  // namespace
}  // namespace tocalia
