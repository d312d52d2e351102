// tocalia --informe FILE.pdf|FILE.csv [--desde] [--hasta], run as a separate process.
#include "support/media.h"
#include "tocalia/core/config.h"
#include "tocalia/core/db.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tocalia {
namespace {

using test::ejecutar;
// No display at all: the report must not need one.
const auto entorno = test::entorno_sin_pantalla;

// Runs the built program as a child process against a data folder seeded on disk, then judges it
// by exit status, printed text and the report file it leaves. Each test gets its own temporary
// folder, so SetUp writes the history anew and no report survives into the next test. The figures
// the tests expect all follow from the five rows inserted here.
class InformeConsola : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = tmp.filePath("datos");
        QDir().mkpath(home);
        set_db(std::make_unique<Database>(home + "/tocalia.db"));
        reset_config();
        get_config().set("titulo", "Bar La Esquina");
        // Credit movements on both sides of midnight. The song at 01:30 on the 7th is expected
        // under the 6th, since a night runs past twelve, while the 23:00 entry stays on the 7th.
        // Balance is 0 in every row, so the expected sums can come only from delta.
        for (const auto& [at, delta, reason] :
            {std::tuple{"2026-03-06 22:00:00", 2, "monedero"}, std::tuple{"2026-03-07 01:30:00", -1, "cancion"},
                std::tuple{"2026-03-07 23:00:00", 4, "monedero"}, std::tuple{"2026-03-09 21:00:00", 1, "operador"}})
            get_db().execute("INSERT INTO credit_log(delta, balance, reason, at) VALUES(?, 0, ?, ?)",
                {delta, QString::fromLatin1(reason), QString::fromLatin1(at)});
        get_db().execute("INSERT INTO plays(source, played_at) VALUES('cola', '2026-03-07 01:31:00')");
        // Drops the global Database before any child starts, so the child works from the file and
        // not beside a handle still open here.
        set_db(nullptr);
        reset_config();
    }

    QTemporaryDir tmp;
    QString home;
};

TEST_F(InformeConsola, HelpNamesTheSwitchAfterTheCodeList)
{
    const auto s = ejecutar(TOCALIA_BIN, {"--help"}, entorno(home));
    ASSERT_EQ(s.code, 0);
    const QString out = QString::fromUtf8(s.out);
    const auto l = out.indexOf("  --listado ARCHIVO\n");
    const auto i = out.indexOf("  --informe ARCHIVO [--desde AAAA-MM-DD] [--hasta AAAA-MM-DD]\n"
                               "              escribir el informe de recaudacion (.pdf o .csv) y salir\n");
    // indexOf gives -1 for a missing text, so this fails when either entry is absent as well as
    // when their order is reversed.
    EXPECT_TRUE(l > 0 && i > l) << out.toStdString();
}

TEST_F(InformeConsola, WritesTheCsvOfTheRangeAndSaysWhere)
{
    const QString csv = tmp.filePath("marzo.csv");
    // Mixes the two accepted spellings, value after an equals sign and value as the next argument.
    const auto s =
        ejecutar(TOCALIA_BIN, {"--informe", csv, "--desde=2026-03-06", "--hasta", "2026-03-08"}, entorno(home));
    ASSERT_EQ(s.code, 0) << s.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(s.out).trimmed(),
        QStringLiteral("Informe guardado en %1: 3 dias del 06/03/2026 al 08/03/2026").arg(csv));
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // mid(1) skips the header row. The 6th has 2 from monedero plus the song and the play made
    // after midnight; the 7th has only the 4. The 8th had no activity yet keeps a row of zeros,
    // and the operador credit of the 9th is out of range.
    EXPECT_EQ(QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts).mid(1),
        (QStringList{"2026-03-06,2,0,1,1,0", "2026-03-07,4,0,0,0,0", "2026-03-08,0,0,0,0,0"}));
}

TEST_F(InformeConsola, WritesThePdfOfTheWholeHistory)
{
    // The upper-case extension must select the PDF format just as .pdf does.
    const QString pdf = tmp.filePath("informe.PDF");
    const auto s = ejecutar(TOCALIA_BIN, {"--informe=" + pdf}, entorno(home));
    ASSERT_EQ(s.code, 0) << s.err.toStdString();
    EXPECT_TRUE(QString::fromUtf8(s.out).startsWith(QStringLiteral("Informe guardado en %1: ").arg(pdf)))
        << s.out.toStdString();
    const auto texto = ejecutar("pdftotext", {"-layout", pdf, "-"});
    ASSERT_EQ(texto.code, 0);
    // Collapses the column padding that -layout produces, so table rows can be matched with single
    // spaces.
    const QString t = QString::fromUtf8(texto.out).simplified();
    EXPECT_TRUE(t.contains("Bar La Esquina"));
    EXPECT_TRUE(t.contains("Informe de recaudacion y reproducciones · del 06/03/2026 al ")) << t.toStdString();
    // 6 is 2 + 4 from monedero, followed by 1 from operador. The weekly rows below split them: the
    // 9th is a Monday, so its credit opens a second week.
    EXPECT_TRUE(t.contains("Total del periodo 6 1 1 1 0")) << t.toStdString();
    EXPECT_TRUE(t.contains("marzo 2026 6 1 1 1 0")) << t.toStdString();
    EXPECT_TRUE(t.contains("Semana del 02/03/2026 6 0 1 1 0")) << t.toStdString();
    EXPECT_TRUE(t.contains("Semana del 09/03/2026 0 1 0 0 0")) << t.toStdString();
    EXPECT_TRUE(t.contains("Noche del sabado 07/03/2026, por horas")) << t.toStdString();
}

TEST_F(InformeConsola, BadUseEndsWithStatusTwoAndWritesNothing)
{
    const QString csv = tmp.filePath("x.csv");
    const struct {
        QStringList args;
        const char* error;
    } casos[] = {
        {{"--informe"}, "--informe necesita el nombre de un archivo .pdf o .csv"},
        {{"--informe", tmp.filePath("x.txt")}, "--informe necesita el nombre de un archivo .pdf o .csv"},
        {{"--informe", csv, "--desde", "2026-13-01"}, "--desde necesita una fecha AAAA-MM-DD: 2026-13-01"},
        {{"--informe", csv, "--hasta=7/3/2026"}, "--hasta necesita una fecha AAAA-MM-DD: 7/3/2026"},
        {{"--desde", "2026-03-01"}, "--desde y --hasta van con --informe"},
        {{"--informe", csv, "--desde", "2026-03-09", "--hasta", "2026-03-08"}, "--desde es posterior a --hasta"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const auto s = ejecutar(TOCALIA_BIN, c.args, entorno(home));
        EXPECT_EQ(s.code, 2);
        const QString err = QString::fromUtf8(s.err);
        EXPECT_TRUE(err.startsWith("uso: tocalia ")) << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("tocalia: error: ") + QLatin1String(c.error))) << err.toStdString();
        // No case may create the file, not even those whose only mistake is a date.
        EXPECT_FALSE(QFileInfo::exists(csv));
    }

    // The parent folder is missing and must not be created. The command line itself is valid, so
    // the status is 1, not the 2 of wrong usage.
    const QString mala = tmp.filePath("no/existe/informe.csv");
    const auto s = ejecutar(TOCALIA_BIN, {"--informe", mala}, entorno(home));
    EXPECT_EQ(s.code, 1);
    EXPECT_TRUE(QString::fromUtf8(s.err).contains("No se pudo escribir el informe en " + mala + ": "))
        << s.err.toStdString();
}

}  // namespace
}  // namespace tocalia
