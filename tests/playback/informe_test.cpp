/*
 * Checks the figures informe draws from two tables, credit_log and plays, against one small fixed
 * history. The fixture inserts that history before each test, so the expected numbers are sums
 * that can be redone by hand from the table of rows. The tests follow the figures upwards: days
 * first, then weeks, months and the hours of one night, then the whole report and its CSV. Nearly
 * all of them turn on one rule: a night runs from 6:00 to 5:59:59 the next morning and counts for
 * the date it began on.
 */
#include "tocalia/playback/informe.h"

#include "support/data_folder.h"
#include "tocalia/playback/credits.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace tocalia;
using tocalia::test::DataFolderTest;
namespace inf = tocalia::informe;

namespace {

// Feb 2026 ends on a Saturday; 2 March 2026 is a Monday.
struct Movimiento {
    const char* at;
    // Zero sends the row to plays instead of credit_log, so this table cannot express a ledger row
    // with a zero delta.
    int delta;  // 0: a play
    const char* reason;  // the ledger's reason, or the play's source
};
// Positive deltas count as monedas when the reason is "monedero" and as operador for the other
// reasons used here. Negative ones count as cobrado only for "cancion": the -7 and the -2 change
// no figure. Among plays, "cola" counts as pedidas and "ambiental" as ambientales. Changing a row
// shifts the expected totals in several tests.
const Movimiento NOCHES[] = {
    {"2026-02-27 21:00:00", 2, "monedero"},  // Friday
    {"2026-02-27 21:00:05", -1, "cancion"},
    {"2026-02-27 21:03:00", 0, "cola"},
    {"2026-02-28 05:59:59", 4, "monedero"},  // still Friday's night
    {"2026-02-28 05:59:59", -3, "cancion"},  // VIP
    {"2026-02-28 06:00:00", 1, "operador"},  // Saturday from 6:00
    {"2026-02-28 16:00:00", 0, "ambiental"},
    {"2026-02-28 23:10:00", 1, "control remoto"},
    {"2026-03-01 02:30:00", 5, "administracion"},  // Saturday's night, February's last day
    {"2026-03-01 02:31:00", -7, "administracion"},  // the balance set to zero: no takings
    {"2026-03-01 02:40:00", 0, "cola"},
    {"2026-03-01 06:00:00", 3, "manual"},  // Sunday, March
    {"2026-03-01 07:00:00", -2, "ajuste"},
    {"2026-03-01 08:00:00", 2, "ajuste"},
    {"2026-03-02 03:00:00", -1, "cancion"},  // Sunday's night: still the week of 23 February
    {"2026-03-02 03:00:00", 0, "cola"},
    {"2026-03-02 12:00:00", 0, "ambiental"},  // Monday: a new week
    {"2026-03-02 12:30:00", 0, "ambiental"},
};

class InformeTest : public DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        for (const Movimiento& m : NOCHES) {
            if (m.delta)
                db().execute("INSERT INTO credit_log(delta, balance, reason, at) VALUES(?, 0, ?, ?)",
                    {m.delta, QString::fromLatin1(m.reason), QString::fromLatin1(m.at)});
            else
                db().execute("INSERT INTO plays(source, played_at) VALUES(?, ?)",
                    {QString::fromLatin1(m.reason), QString::fromLatin1(m.at)});
        }
    }
};

QDate d(const char* iso)
{
    return QDate::fromString(QString::fromLatin1(iso), Qt::ISODate);
}

}  // namespace

TEST_F(InformeTest, EachFigureFallsOnTheDayItsNightBelongsTo)
{
    const std::vector<inf::Dia> dias = inf::dias(d("2026-02-26"), d("2026-03-02"));
    // Fields not named are expected to be zero. For 28 February, operador is 1 + 1 + 5 = 7: the
    // last 5 arrives at 2:30 on 1 March, and the -7 a minute later takes nothing away.
    const struct {
        const char* fecha;
        inf::Cifras cifras;
    } esperados[] = {
        {"2026-02-26", {}},
        {"2026-02-27", {.monedas = 6, .cobrado = 4, .pedidas = 1}},
        {"2026-02-28", {.operador = 7, .pedidas = 1, .ambientales = 1}},
        {"2026-03-01", {.operador = 5, .cobrado = 1, .pedidas = 1}},
        {"2026-03-02", {.ambientales = 2}},
    };
    // Must stop the test on a mismatch, because the loop indexes both lists by the size of dias.
    ASSERT_EQ(dias.size(), std::size(esperados));
    for (std::size_t i = 0; i < dias.size(); ++i) {
        SCOPED_TRACE(esperados[i].fecha);
        EXPECT_EQ(dias[i].fecha, d(esperados[i].fecha));
        EXPECT_EQ(inf::valores(dias[i].cifras), inf::valores(esperados[i].cifras));
    }
    // A range that ends before it starts gives no days rather than an error.
    EXPECT_TRUE(inf::dias(d("2026-03-03"), d("2026-03-02")).empty());
}

TEST_F(InformeTest, WeeksStartOnMondayAndMonthsHoldTheirDays)
{
    const std::vector<inf::Dia> dias = inf::dias(d("2026-02-26"), d("2026-03-02"));
    const std::vector<inf::Periodo> semanas = inf::por_semana(dias);
    ASSERT_EQ(semanas.size(), 2u);
    EXPECT_EQ(semanas[0].nombre, "Semana del 23/02/2026");
    // The name carries the week's Monday, but desde is the first day actually in the range, here a
    // Thursday.
    EXPECT_EQ(semanas[0].desde, d("2026-02-26"));
    EXPECT_EQ(semanas[0].hasta, d("2026-03-01"));
    // valores gives monedas, operador, cobrado, pedidas, ambientales, in that order. This week
    // crosses the month end, so its operador 12 is February's 7 plus March's 5.
    EXPECT_EQ(inf::valores(semanas[0].cifras), (std::array<qint64, 5>{6, 12, 5, 3, 1}));
    EXPECT_EQ(semanas[1].nombre, "Semana del 02/03/2026");
    EXPECT_EQ(inf::valores(semanas[1].cifras), (std::array<qint64, 5>{0, 0, 0, 0, 2}));

    const std::vector<inf::Periodo> meses = inf::por_mes(dias);
    ASSERT_EQ(meses.size(), 2u);
    EXPECT_EQ(meses[0].nombre, "febrero 2026");
    EXPECT_EQ(inf::valores(meses[0].cifras), (std::array<qint64, 5>{6, 7, 4, 2, 1}));
    EXPECT_EQ(meses[1].nombre, "marzo 2026");
    EXPECT_EQ(meses[1].desde, d("2026-03-01"));
    EXPECT_EQ(inf::valores(meses[1].cifras), (std::array<qint64, 5>{0, 5, 1, 1, 2}));
    EXPECT_EQ(inf::valores(inf::suma(dias)), (std::array<qint64, 5>{6, 12, 5, 3, 3}));
}

TEST_F(InformeTest, HoursOfANightStartAtSix)
{
    // The index is hours since 6:00, not the clock hour: 23:10 falls in 23 - 6 = 17, and 2:30 in 2
    // + 24 - 6 = 20.
    const std::array<inf::Cifras, 24> h = inf::horas(d("2026-02-28"));
    inf::Cifras resto;
    for (int i = 0; i < 24; ++i)
        if (i != 0 && i != 10 && i != 17 && i != 20)
            resto += h[i];
    EXPECT_TRUE(resto.vacia());
    EXPECT_EQ(h[0].operador, 1);  // 6:00
    EXPECT_EQ(h[10].ambientales, 1);  // 16:00
    EXPECT_EQ(h[17].operador, 1);  // 23:10
    EXPECT_EQ(inf::valores(h[20]), (std::array<qint64, 5>{0, 5, 0, 1, 0}));  // 2:30 and 2:40
}

TEST_F(InformeTest, FirstDayAndLastNightWithTakings)
{
    EXPECT_EQ(inf::primer_dia(), d("2026-02-27"));
    // Background music alone makes no night.
    EXPECT_EQ(inf::ultima_noche(d("2026-03-05")), d("2026-03-01"));
    EXPECT_EQ(inf::ultima_noche(d("2026-02-28")), d("2026-02-28"));  // a request at 2:40
    EXPECT_EQ(inf::ultima_noche(d("2026-02-27")), d("2026-02-27"));
    // The search only goes back from the given date, and no night comes before the 27th.
    EXPECT_EQ(inf::ultima_noche(d("2026-02-26")), std::nullopt);
}

TEST_F(InformeTest, TheReportKeepsToTheHistoryAndToday)
{
    const inf::Informe todo = inf::calcular();
    EXPECT_EQ(todo.desde, d("2026-02-27"));
    EXPECT_EQ(todo.hasta, inf::hoy());
    // Both ends are included, hence the + 1; days without rows still get an entry.
    EXPECT_EQ(todo.dias.size(), static_cast<std::size_t>(todo.desde.daysTo(todo.hasta) + 1));
    EXPECT_EQ(inf::valores(todo.total), (std::array<qint64, 5>{6, 12, 5, 3, 3}));
    // The hours belong to this night, not to the last day of the range: 2 March has only
    // background music, so 1 March is chosen.
    EXPECT_EQ(todo.noche, d("2026-03-01"));
    EXPECT_EQ(todo.horas[21].cobrado, 1);  // 3:00

    const inf::Informe parte = inf::calcular(d("2026-01-01"), d("2026-02-27"));
    // A start before the first recorded day is moved up to it, leaving a single day here.
    EXPECT_EQ(parte.desde, d("2026-02-27"));
    EXPECT_EQ(parte.hasta, d("2026-02-27"));
    EXPECT_EQ(parte.dias.size(), 1u);
    EXPECT_EQ(parte.noche, d("2026-02-27"));
    EXPECT_EQ(parte.horas[23].monedas, 4);  // 5:59:59

    const inf::Informe nada = inf::calcular(d("2026-03-03"), d("2026-03-02"));
    EXPECT_TRUE(nada.dias.empty());
    EXPECT_EQ(nada.noche, std::nullopt);
}

// Here the rows are written by credits itself, so the test fails if the reasons it stores stop
// matching those informe sorts by.
TEST_F(InformeTest, LedgerRowsOfTheCreditsModuleAreCounted)
{
    credits::insertar_moneda(2);
    credits::cobrar(false);
    credits::agregar(3, QStringLiteral("operador"));
    const inf::Cifras c = inf::dias(inf::hoy(), inf::hoy()).at(0).cifras;
    EXPECT_EQ(c.monedas, 2);
    EXPECT_EQ(c.operador, 3);
}

TEST_F(InformeTest, CsvHasOneRowPerDayWithSpanishHeadings)
{
    inf::Informe r = inf::calcular(d("2026-02-27"), d("2026-03-01"));
    const QString ruta = file("informe.csv");
    inf::escribir_csv(ruta, r);
    QFile f(ruta);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Skipping empty parts keeps a closing line break from counting as an extra row.
    const QStringList lineas = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(lineas,
        (QStringList{"Fecha,Monedas (creditos),Creditos del operador,Creditos cobrados,"
                     "Canciones pedidas,Musica ambiental",
            "2026-02-27,6,0,4,1,0", "2026-02-28,0,7,0,1,1", "2026-03-01,0,5,1,1,0"}));

    // The parent folder does not exist, so the file cannot be opened, and the failure must surface
    // as InformeError.
    EXPECT_THROW(inf::escribir_csv(file("no/existe/informe.csv"), r), inf::InformeError);
}
