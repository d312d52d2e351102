/*
 * Checks that credit operations keep the cached balance, the stored setting and the credit_log
 * table in step, and that prices follow the time of day and the length of a song. A test sets
 * prices and balance through the configuration, calls an operation, then compares the balance it
 * returns with the rows read back by SQL. The slot tests add four weekly price slots and a clock
 * that the test moves. Free mode is the default, so it has to be turned off before a charge can be
 * seen.
 */
#include "tocalia/playback/credits.h"

#include "support/catalogo_sql.h"
#include "support/data_folder.h"
#include "support/fake_media.h"
#include "tocalia/core/config.h"

#include <functional>
#include <gtest/gtest.h>
#include <optional>

using namespace tocalia;
using tocalia::test::DataFolderTest;
namespace cr = tocalia::credits;

namespace {

// A ledger row without its id and time. The defaulted comparison lets whole vectors be compared,
// and GoogleTest finds PrintTo through the namespace to show the fields when they differ.
struct Linea {
    int delta;
    int balance;
    QString reason;
    bool operator==(const Linea&) const = default;
};

void PrintTo(const Linea& l, std::ostream* os)
{
    *os << "{" << l.delta << ", " << l.balance << ", " << l.reason.toStdString() << "}";
}

class CreditsTest : public DataFolderTest {
protected:
    // The whole ledger, oldest first.
    std::vector<Linea> ledger()
    {
        std::vector<Linea> l;
        for (const Row& r : db().query("SELECT delta, balance, reason FROM credit_log ORDER BY id"))
            l.push_back({r[0].toInt(), r[1].toInt(), r[2].toString()});
        return l;
    }

    // The balance as stored in the table, not the cache.
    int stored_balance() { return db().scalar("SELECT value FROM settings WHERE key = 'creditos'").toInt(); }

    // Makes a real charge: if the balance suffices it is taken, and the empty string means that
    // nothing was refused. Exceptions other than CreditError go through to the test.
    static QString refusal(bool vip)
    {
        try {
            cr::cobrar(vip);
        } catch (const cr::CreditError& e) {
            return e.mensaje();
        }
        return {};
    }

    // Setting the balance through the configuration writes no ledger row, so the ledger holds just
    // what the operations under test add.
    void pagado(int saldo)
    {
        get_config().set("modo_libre", false);
        get_config().set("creditos", saldo);
    }
};

TEST_F(CreditsTest, FreeModeChargesNothingAndWritesNothing)
{
    ASSERT_TRUE(cr::modo_libre());  // the default
    EXPECT_EQ(cr::balance(), 0);
    for (bool vip : {false, true}) {
        EXPECT_TRUE(cr::alcanza(vip));
        EXPECT_EQ(cr::cobrar(vip), 0);
    }
    get_config().set("creditos", 5);
    // cobrar returns the balance after the charge, not the price; in free mode that is the
    // untouched 5.
    EXPECT_EQ(cr::cobrar(true), 5);
    EXPECT_TRUE(ledger().empty());
}

TEST_F(CreditsTest, ChargeRecordsThePriceOrRefusesWithTheMessage)
{
    pagado(2);
    EXPECT_EQ(cr::costo(), 1);
    EXPECT_EQ(cr::costo(true), 3);
    EXPECT_TRUE(cr::alcanza());
    EXPECT_FALSE(cr::alcanza(true));
    EXPECT_EQ(refusal(true), "Se necesitan 3 credito(s) y solo hay 2");
    // The same refusal is caught as CreditError in refusal() and as Rechazo here, so a handler for
    // either type gets it.
    EXPECT_THROW(cr::cobrar(true), Rechazo);
    EXPECT_EQ(cr::balance(), 2);
    EXPECT_TRUE(ledger().empty());

    get_config().set("creditos", 5);
    EXPECT_EQ(cr::cobrar(), 4);
    // The prices come off the running balance: 5 - 1 = 4, then 4 - 3 = 1. Without a reason the row
    // says "cancion".
    EXPECT_EQ(cr::cobrar(true, "peticion"), 1);
    EXPECT_EQ(ledger(), (std::vector<Linea>{{-1, 4, "cancion"}, {-3, 1, "peticion"}}));
    EXPECT_EQ(stored_balance(), 1);
}

TEST_F(CreditsTest, EveryOperationWritesTheLedgerRowItShould)
{
    pagado(0);
    // The steps share one balance, so their order matters. Adding zero or less changes nothing. A
    // coin value of 0 still counts as 1 credit per pulse: 8 + 2 = 10. A balance of -3 becomes 0,
    // and its row shows the real change, 0 - 15 = -15. Setting the balance leaves a row even when
    // it stays at 0.
    struct Paso {
        const char* what;
        std::function<int()> op;
        int result;
        std::optional<Linea> row;  // nullopt: nothing written
    } pasos[] = {
        {"agregar 3", [] { return cr::agregar(3); }, 3, Linea{3, 3, "manual"}},
        {"agregar 0", [] { return cr::agregar(0); }, 3, {}},
        {"agregar -2", [] { return cr::agregar(-2, "operador"); }, 3, {}},
        {"agregar 5", [] { return cr::agregar(5, "administracion"); }, 8, Linea{5, 8, "administracion"}},
        {"2 pulses worth 0",
            [] {
                get_config().set("creditos_por_moneda", 0);
                return cr::insertar_moneda(2);
            },
            10, Linea{2, 10, "monedero"}},
        {"1 pulse worth 5",
            [] {
                get_config().set("creditos_por_moneda", 5);
                return cr::insertar_moneda();
            },
            15, Linea{5, 15, "monedero"}},
        {"0 pulses", [] { return cr::insertar_moneda(0); }, 15, {}},
        {"negative pulses", [] { return cr::insertar_moneda(-1); }, 15, {}},
        {"saldo -3", [] { return cr::poner_saldo(-3); }, 0, Linea{-15, 0, "ajuste"}},
        {"saldo 0 at 0", [] { return cr::poner_saldo(0, "administracion"); }, 0, Linea{0, 0, "administracion"}},
        {"saldo 7", [] { return cr::poner_saldo(7); }, 7, Linea{7, 7, "ajuste"}},
        {"charge", [] { return cr::cobrar(); }, 6, Linea{-1, 6, "cancion"}},
    };
    std::vector<Linea> expected;
    for (auto& p : pasos) {
        EXPECT_EQ(p.op(), p.result) << p.what;
        if (p.row)
            expected.push_back(*p.row);
        EXPECT_EQ(ledger(), expected) << p.what;
        EXPECT_EQ(cr::balance(), p.result) << p.what;
        EXPECT_EQ(stored_balance(), p.result) << p.what;
    }
}

TEST_F(CreditsTest, BalanceAndLedgerRowCommitTogether)
{
    pagado(5);
    // The trigger makes the ledger insert fail inside an otherwise valid operation. Neither the
    // cached nor the stored balance may then move from 5, or the ledger would no longer explain
    // the balance.
    db().execute("CREATE TRIGGER sin_libro BEFORE INSERT ON credit_log BEGIN SELECT RAISE(ABORT, 'disco'); END");
    EXPECT_THROW(cr::agregar(3), DatabaseError);
    EXPECT_THROW(cr::cobrar(false), DatabaseError);
    EXPECT_EQ(cr::balance(), 5);
    EXPECT_EQ(stored_balance(), 5);
    db().execute("DROP TRIGGER sin_libro");
    EXPECT_EQ(cr::agregar(3), 8);
    EXPECT_EQ(ledger().back(), (Linea{3, 8, "manual"}));
}

TEST_F(CreditsTest, BalanceEditedBelowZeroByHand)
{
    get_config().set("modo_libre", false);
    db().execute("UPDATE settings SET value = '-5' WHERE key = 'creditos'");
    // The update went past the configuration, whose cached value would hide the -5 until it is
    // loaded again.
    reset_config();
    ASSERT_EQ(cr::balance(), -5);

    EXPECT_FALSE(cr::alcanza());
    EXPECT_EQ(refusal(false), "Se necesitan 1 credito(s) y solo hay -5");
    // -5 + 3 is still below zero, so the balance is raised to 0. The row keeps the 3 that was
    // added, not the change of 5.
    EXPECT_EQ(cr::agregar(3), 0);
    EXPECT_EQ(ledger(), (std::vector<Linea>{{3, 0, "manual"}}));

    db().execute("UPDATE settings SET value = '-5' WHERE key = 'creditos'");
    reset_config();
    EXPECT_EQ(cr::poner_saldo(2), 2);
    // Setting a balance records the difference from the old one: 2 - (-5) = 7.
    EXPECT_EQ(ledger().back(), (Linea{7, 2, "ajuste"}));
}

TEST_F(CreditsTest, PricesEditedToZeroOrBelowChargeNothing)
{
    pagado(4);
    get_config().set("costo_cancion", 0);
    get_config().set("costo_vip", -2);
    EXPECT_EQ(cr::costo(true), 0);
    EXPECT_EQ(cr::cobrar(), 4);
    EXPECT_EQ(cr::cobrar(true), 4);
    // A price below zero counts as 0, so a charge cannot add credits. Unlike free mode, a price of
    // 0 still leaves a row, with delta 0.
    EXPECT_EQ(ledger(), (std::vector<Linea>{{0, 4, "cancion"}, {0, 4, "cancion"}}));

    get_config().set("creditos", 0);
    EXPECT_TRUE(cr::alcanza(true));
}

TEST_F(CreditsTest, HistorialIsNewestFirstAndLimited)
{
    EXPECT_TRUE(cr::historial().empty());
    for (int i = 1; i <= 5; ++i)
        cr::agregar(i, QStringLiteral("r%1").arg(i));
    const auto all = cr::historial();
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all.front().reason, "r5");
    EXPECT_EQ(all.front().delta, 5);
    // 1 + 2 + 3 + 4 + 5 = 15. Credits added in free mode, which this test leaves on, are recorded
    // too.
    EXPECT_EQ(all.front().balance, 15);
    // Nineteen characters fit a date and time to the second, such as 2026-12-21 18:00:00.
    EXPECT_EQ(all.front().at.size(), 19);
    EXPECT_EQ(all.back().reason, "r1");

    const auto two = cr::historial(2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].reason, "r5");
    EXPECT_EQ(two[1].reason, "r4");
    EXPECT_TRUE(cr::historial(0).empty());

    // The balance survives a restart of the settings.
    reset_config();
    EXPECT_EQ(cr::balance(), 15);
}

// Monday 21 December 2026 at the hour given, `dias` days later.
QDateTime dia(int dias, int hora, int minuto = 0)
{
    // Counting from that Monday, 4 is Friday, 5 Saturday, 6 Sunday and 7 the Monday after.
    return QDateTime(QDate(2026, 12, 21).addDays(dias), QTime(hora, minuto));
}

// The base pair of prices, 2 and 5, differs from the pair of each slot, so the prices seen tell
// which rule was applied. In the day lists 1 is Monday and 7 is Sunday.
class FranjasTest : public CreditsTest {
protected:
    void SetUp() override
    {
        CreditsTest::SetUp();
        pagado(20);
        get_config().set("costo_cancion", 2);
        get_config().set("costo_vip", 5);
        franja(1, "Happy hour", "12345", 18, 21, 1, 2, false);
        franja(2, "Tarde libre", "7", 14, 18, 1, 3, true);
        franja(3, "Noche", "56", 22, 2, 3, 6, false);
        // Covers the whole week but is off: never in force.
        franja(4, "Apagada", "1234567", 0, 0, 9, 9, false);
        // franja() switches its slot on, so this has to come after the call.
        get_config().set("franja4_activa", false);
    }

    // Writes the settings of slot n under keys such as franja1_desde. The hour in hasta is the
    // first one outside the slot, and a hasta below desde, as in 22 to 2, falls on the following
    // day.
    static void franja(
        int n, const QString& nombre, const QString& dias, int desde, int hasta, int cancion, int vip, bool libre)
    {
        Config& c = get_config();
        const QString k = QStringLiteral("franja%1_").arg(n);
        c.set(k + "activa", true);
        c.set(k + "nombre", nombre);
        c.set(k + "dias", dias);
        c.set(k + "desde", desde);
        c.set(k + "hasta", hasta);
        c.set(k + "costo_cancion", cancion);
        c.set(k + "costo_vip", vip);
        c.set(k + "libre", libre);
    }

    test::RelojDePrueba reloj{dia(0, 12)};
};

TEST_F(FranjasTest, PricesFollowTheSlotInForce)
{
    // Both edges are tried: 18:00 and 20:59 are inside the happy hour, 17:59 and 21:00 are not. A
    // night slot belongs to the day it began on, so Saturday at 1:30 is priced by Friday, while
    // Monday at 1:30 would need Sunday, which "56" does not contain.
    struct {
        QDateTime cuando;
        QString franja;  // empty: the base prices
        int cancion;
        int vip;
        bool libre;
    } casos[] = {
        {dia(0, 17, 59), "", 2, 5, false}, {dia(0, 18), "Happy hour", 1, 2, false},
        {dia(4, 20, 59), "Happy hour", 1, 2, false}, {dia(0, 21), "", 2, 5, false},
        {dia(5, 18, 30), "", 2, 5, false},  // Saturday: not one of its days
        {dia(6, 15), "Tarde libre", 1, 3, true}, {dia(6, 18), "", 2, 5, false}, {dia(4, 23), "Noche", 3, 6, false},
        {dia(5, 1, 30), "Noche", 3, 6, false},  // began on Friday
        {dia(6, 1, 30), "Noche", 3, 6, false},  // began on Saturday
        {dia(7, 1, 30), "", 2, 5, false},  // Sunday night is not its own
        {dia(5, 2), "", 2, 5, false}, {dia(3, 22), "", 2, 5, false},  // Thursday
    };
    for (const auto& c : casos) {
        reloj.poner(c.cuando);
        const std::string donde = c.cuando.toString("ddd HH:mm").toStdString();
        const auto f = cr::franja_vigente();
        EXPECT_EQ(f ? f->nombre : QString(), c.franja) << donde;
        EXPECT_EQ(cr::costo(false), c.cancion) << donde;
        EXPECT_EQ(cr::costo(true), c.vip) << donde;
        EXPECT_EQ(cr::modo_libre(), c.libre) << donde;
    }
}

TEST_F(FranjasTest, TheLedgerNamesTheSlotOfEachCharge)
{
    reloj.poner(dia(0, 19));
    // The happy hour's VIP price of 2 turns 20 into 18. At 22:00 on a Monday no slot holds, and
    // the base price of 2 gives 16.
    EXPECT_EQ(cr::cobrar(true), 18);
    reloj.poner(dia(0, 22));
    EXPECT_EQ(cr::cobrar(false), 16);
    cr::agregar(1, "monedero");
    reloj.poner(dia(6, 15));  // free: nothing is written
    EXPECT_EQ(cr::cobrar(true), 17);
    EXPECT_TRUE(cr::alcanza(true));

    std::vector<std::pair<int, QString>> filas;
    for (const Row& r : db().query("SELECT delta, franja FROM credit_log WHERE reason <> 'ajuste' ORDER BY id"))
        filas.emplace_back(r[0].toInt(), r[1].toString());
    EXPECT_EQ(filas, (std::vector<std::pair<int, QString>>{{-2, "Happy hour"}, {-2, ""}, {1, ""}}));
    // The history is newest first, so the last of these three rows is the first charge.
    EXPECT_EQ(cr::historial(3).back().franja, "Happy hour");

    // A refusal names the slot's price.
    get_config().set("creditos", 2);
    reloj.poner(dia(4, 23));
    EXPECT_FALSE(cr::alcanza(true));
    EXPECT_EQ(refusal(true), "Se necesitan 6 credito(s) y solo hay 2");
}

TEST_F(FranjasTest, LongSongsMayCostOneCreditMore)
{
    const qint64 g = test::sql_genero(db(), "Rock");
    const qint64 a = test::sql_artista(db(), g, "Banda");
    // Nine minutes are 540 s. A song of exactly that length is not long yet; one of 541 s is.
    const Song larga = test::sql_cancion(db(), a, test::CancionSql{.title = "Larga", .duration = 541});
    const Song corta = test::sql_cancion(db(), a, test::CancionSql{.title = "Corta", .duration = 540});
    get_config().set("largas_minutos", 9);
    get_config().set("largas_desde", 20);
    get_config().set("largas_hasta", 4);

    // The surcharge is added to the price in force: 1 + 1 = 2 in the happy hour, 2 + 1 = 3 at the
    // base price. The hours 20 to 4 cross midnight, so Tuesday at 3:00 is still inside.
    struct {
        QString accion;
        QDateTime cuando;
        int larga;
        int corta;
    } casos[] = {
        {"recargo", dia(0, 20), 2, 1},  // the happy hour's price, plus one
        {"recargo", dia(0, 19), 1, 1},  // outside the hours
        {"recargo", dia(0, 22), 3, 2}, {"recargo", dia(1, 3), 3, 2},
        {"rechazar", dia(0, 22), 2, 2},  // refused by the queue, never surcharged
    };
    for (const auto& c : casos) {
        get_config().set("largas_accion", c.accion);
        reloj.poner(c.cuando);
        EXPECT_EQ(cr::costo(larga, false), c.larga) << c.cuando.toString().toStdString();
        EXPECT_EQ(cr::costo(corta, false), c.corta) << c.cuando.toString().toStdString();
    }
    get_config().set("largas_accion", "recargo");
    reloj.poner(dia(0, 22));
    EXPECT_EQ(cr::costo(larga, true), 6);
    get_config().set("creditos", 2);
    EXPECT_FALSE(cr::alcanza(larga, false));
    EXPECT_TRUE(cr::alcanza(corta, false));
    get_config().set("creditos", 3);
    // The charge uses the same price as costo: 2 + 1 = 3 takes the balance to 0.
    EXPECT_EQ(cr::cobrar(larga, false), 0);

    // Free mode stays free for long songs too.
    get_config().set("modo_libre", true);
    EXPECT_EQ(cr::cobrar(larga, true), 0);
    // The one row is the charge made before free mode came on.
    EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM credit_log WHERE reason = 'cancion'").toInt(), 1);
}

}  // namespace
