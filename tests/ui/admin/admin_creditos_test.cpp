/*
 * Checks the admin window's credits tab: balance, prices, free mode and the ledger of movements.
 * Tests press buttons, type into spin boxes or click the check box, then compare the tab with
 * get_config(), credits and the engine's credits_changed signal. Prices and free mode are settings
 * and leave no ledger row, while the credit buttons add one each with a reason. One test also
 * opens the customer window, and the last makes the database refuse writes to see that tab and
 * storage still agree.
 */
#include "tocalia/ui/admin/admin_creditos.h"

#include "support/piezas_ventana.h"
#include "support/respuestas.h"
#include "tocalia/playback/credits.h"
#include "tocalia/ui/screen/main_window.h"
#include "ui/admin/ventana_de_prueba.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

namespace tocalia::test {
namespace {

// Adds ways to reach the tab's controls as an operator would. pestana is null until
// abrir_creditos() runs or a test finds the tab itself.
class PestanaCreditosTest : public VentanaDePrueba {
protected:
    void SetUp() override
    {
        VentanaDePrueba::SetUp();
        // Starts every test with free mode off, so the first marcar_modo_libre() turns it on and
        // the second turns it off.
        get_config().set("modo_libre", false);
    }

    void abrir_creditos()
    {
        pestana = abrir_en<ui::PestanaCreditos>();
        ASSERT_NE(pestana, nullptr);
    }

    void pulsar(const QString& texto) { VentanaDePrueba::pulsar(pestana, texto); }

    // The spin box in the row with that label.
    QSpinBox* spin(const QString& etiqueta) const
    {
        // Looks through every form layout in the tab, because the rows need not share one. The
        // label must match exactly, colon included.
        for (QFormLayout* f : pestana->findChildren<QFormLayout*>())
            for (int r = 0; r < f->rowCount(); ++r) {
                // itemAt() gives null for a row without a label, and the cast gives null for a
                // widget that is not a QLabel; both are passed over.
                auto* l = qobject_cast<QLabel*>(
                    f->itemAt(r, QFormLayout::LabelRole) ? f->itemAt(r, QFormLayout::LabelRole)->widget() : nullptr);
                if (l && l->text() == etiqueta)
                    return qobject_cast<QSpinBox*>(f->itemAt(r, QFormLayout::FieldRole)->widget());
            }
        // A function that returns a value cannot use ASSERT, so the failure is recorded and the
        // caller receives null.
        ADD_FAILURE() << "no row " << etiqueta.toStdString();
        return nullptr;
    }

    // A new value typed into the spin box, as the operator does.
    static void teclear(QSpinBox* s, int valor)
    {
        s->setFocus();
        // Without selecting the old text, the digits would be added to it: typing 3 into a box
        // showing 1 could give 13 or 31.
        s->selectAll();
        QTest::keyClicks(s, QString::number(valor));
        // Enter ends the edit, which also covers a box that reports its value only once editing is
        // finished.
        QTest::keyClick(s, Qt::Key_Enter);
    }

    // A click on the box's own click area (a wide row has empty space).
    void marcar_modo_libre()
    {
        QCheckBox* c = pestana->modo_libre();
        QStyleOptionButton op;
        op.initFrom(c);
        // initFrom() copies only general widget state. The style also needs the text to work out
        // the click area.
        op.text = c->text();
        const QRect zona = c->style()->subElementRect(QStyle::SE_CheckBoxClickRect, &op, c);
        QTest::mouseClick(c, Qt::LeftButton, {}, zona.center());
    }

    QStringList lineas() const
    {
        // Skipping empty parts makes an empty ledger give an empty list and not one blank line.
        return pestana->movimientos()->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Needs at least one ledger row, since front() on an empty result is undefined.
    QString ultima_razon() const { return credits::historial(1).front().reason; }

    ui::PestanaCreditos* pestana = nullptr;
};

// Opening the tab must not store anything, even though filling a spin box can fire its change
// signal.
TEST_F(PestanaCreditosTest, BuildingShowsTheSettingsAndWritesNothing)
{
    get_config().set("creditos", 7);
    get_config().set("costo_cancion", 2);
    get_config().set("costo_vip", 150);  // out of range: shown clamped, kept stored
    get_config().set("creditos_por_moneda", 4);
    // Taken after the values are set and before the tab opens, so a write-back, such as 99
    // replacing the stored 150, would show as a difference.
    const auto antes = get_config().snapshot();
    abrir_creditos();
    EXPECT_EQ(pestana->saldo()->text(), QStringLiteral("7"));
    EXPECT_FALSE(pestana->modo_libre()->isChecked());
    EXPECT_EQ(pestana->modo_libre()->text(), QStringLiteral("Modo libre (la tocalia no cobra creditos)"));
    struct {
        const char* etiqueta;
        int valor;
    } filas[] = {{"Creditos por cancion:", 2}, {"Creditos por cancion VIP:", 99}, {"Creditos por moneda:", 4}};
    for (const auto& f : filas) {
        QSpinBox* s = spin(QString::fromLatin1(f.etiqueta));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->value(), f.valor) << f.etiqueta;
        EXPECT_EQ(s->minimum(), 1);
        EXPECT_EQ(s->maximum(), 99);
    }
    EXPECT_EQ(get_config().snapshot(), antes);
    EXPECT_EQ(get_config().get_int("costo_vip"), 150);
    // The balance of 7 was set directly as a setting, so it has no ledger row either.
    EXPECT_TRUE(credits::historial().empty());
    EXPECT_TRUE(lineas().isEmpty());
}

TEST_F(PestanaCreditosTest, PricesAreStoredAtOnce)
{
    abrir_creditos();
    teclear(spin(QStringLiteral("Creditos por cancion:")), 3);
    EXPECT_EQ(get_config().get("costo_cancion"), QStringLiteral("3"));
    teclear(spin(QStringLiteral("Creditos por cancion VIP:")), 12);
    EXPECT_EQ(get_config().get("costo_vip"), QStringLiteral("12"));
    // An arrow key steps 12 to 13 and is stored without Enter.
    QTest::keyClick(spin(QStringLiteral("Creditos por cancion VIP:")), Qt::Key_Up);
    EXPECT_EQ(get_config().get("costo_vip"), QStringLiteral("13"));
}

TEST_F(PestanaCreditosTest, AddingCreditsGoesThroughTheEngine)
{
    abrir_creditos();
    QSignalSpy saldos(engine.get(), &Engine::credits_changed);
    struct {
        const char* boton;
        // The balance after the step, adding up from zero: 1, then 1 + 5 = 6, then 6 + 10 = 16.
        int saldo;
    } pasos[] = {{"+1 credito", 1}, {"+5 creditos", 6}, {"+10 creditos", 16}};
    for (const auto& p : pasos) {
        pulsar(QString::fromLatin1(p.boton));
        EXPECT_EQ(credits::balance(), p.saldo) << p.boton;
        EXPECT_EQ(pestana->saldo()->text(), QString::number(p.saldo));
        ASSERT_FALSE(saldos.isEmpty());
        // takeLast() removes the signal it reads, so with one signal per press the next step needs
        // a fresh one to pass the check above.
        EXPECT_EQ(saldos.takeLast().at(0).toInt(), p.saldo);
        EXPECT_EQ(avisos.back(), (Aviso{QStringLiteral("Creditos: %1").arg(p.saldo), "ok"}));
        EXPECT_EQ(ultima_razon(), QStringLiteral("administracion"));
    }
    // Newest first, one line per ledger row.
    const QStringList l = lineas();
    ASSERT_EQ(l.size(), 3);
    // The time of each movement cannot be known in advance, so it is taken from the stored rows.
    const auto h = credits::historial(3);
    EXPECT_EQ(l[0], h[0].at + QStringLiteral("   +10   saldo 16   (administracion)"));
    EXPECT_EQ(l[2], h[2].at + QStringLiteral("   +1   saldo 1   (administracion)"));
}

TEST_F(PestanaCreditosTest, SimulatedCoinUsesCreditsPerCoin)
{
    abrir_creditos();
    // The price has to be stored before the coin is simulated: one coin then adds 5. The reason
    // "monedero" separates it from credits added by the administrator.
    teclear(spin(QStringLiteral("Creditos por moneda:")), 5);
    pulsar(QStringLiteral("Simular moneda"));
    EXPECT_EQ(credits::balance(), 5);
    EXPECT_EQ(ultima_razon(), QStringLiteral("monedero"));
    EXPECT_EQ(pestana->saldo()->text(), QStringLiteral("5"));
    EXPECT_TRUE(lineas().first().endsWith(QStringLiteral("   +5   saldo 5   (monedero)")));
}

TEST_F(PestanaCreditosTest, ZeroBalanceRecordsTheDifferenceEvenFromZero)
{
    abrir_creditos();
    QSignalSpy saldos(engine.get(), &Engine::credits_changed);
    Respuestas ninguna;
    pulsar(QStringLiteral("Poner saldo en cero"));  // from 0: a row with +0
    EXPECT_TRUE(ninguna.vistos.isEmpty());  // no confirmation
    ASSERT_EQ(saldos.count(), 1);
    EXPECT_EQ(saldos.at(0).at(0).toInt(), 0);
    ASSERT_EQ(lineas().size(), 1);
    EXPECT_TRUE(lineas().first().endsWith(QStringLiteral("   +0   saldo 0   (administracion)")));

    // Goes straight to credits and not through the engine, so it sends no signal; the final count
    // of 2 comes from the two presses alone. Going from 7 to zero is written as -7.
    credits::agregar(7);
    pulsar(QStringLiteral("Poner saldo en cero"));
    EXPECT_EQ(credits::balance(), 0);
    EXPECT_EQ(pestana->saldo()->text(), QStringLiteral("0"));
    EXPECT_TRUE(lineas().first().endsWith(QStringLiteral("   -7   saldo 0   (administracion)")));
    EXPECT_EQ(saldos.count(), 2);
}

TEST_F(PestanaCreditosTest, FreeModeIsStoredAndAnnouncedWithTheBalance)
{
    get_config().set("creditos", 3);
    abrir_creditos();
    QSignalSpy saldos(engine.get(), &Engine::credits_changed);
    marcar_modo_libre();
    EXPECT_EQ(get_config().get("modo_libre"), QStringLiteral("1"));
    ASSERT_EQ(saldos.count(), 1);
    // The balance is still 3, yet it is announced again so that listeners can redraw for the new
    // mode.
    EXPECT_EQ(saldos.at(0).at(0).toInt(), 3);
    marcar_modo_libre();
    EXPECT_EQ(get_config().get("modo_libre"), QStringLiteral("0"));
    EXPECT_EQ(saldos.count(), 2);
    EXPECT_TRUE(credits::historial().empty());  // free mode is no ledger event
}

TEST_F(PestanaCreditosTest, FreeModeSwitchesTheCustomerScreenAtOnce)
{
    get_config().set("creditos", 4);
    ui::VentanaTocalia cliente(*engine);
    cliente.show();
    ASSERT_EQ(test::pieza::etiqueta_creditos(cliente)->text(), QStringLiteral("4"));
    // Built by hand and not with abrir_en(), because this test passes the customer window to the
    // admin window.
    admin = std::make_unique<ui::VentanaAdmin>(*engine, &cliente);
    pestana = admin->findChild<ui::PestanaCreditos*>();
    ASSERT_NE(pestana, nullptr);
    admin->pestanas()->setCurrentWidget(pestana);
    admin->show();
    // Clicks are sent by position, so the right tab must be current and the window on screen
    // first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(admin.get()));

    marcar_modo_libre();
    EXPECT_EQ(test::pieza::etiqueta_creditos(cliente)->text(), QStringLiteral("LIBRE"));
    marcar_modo_libre();
    EXPECT_EQ(test::pieza::etiqueta_creditos(cliente)->text(), QStringLiteral("4"));
    pulsar(QStringLiteral("Poner saldo en cero"));
    EXPECT_EQ(test::pieza::etiqueta_creditos(cliente)->text(), QStringLiteral("0"));
    pulsar(QStringLiteral("+5 creditos"));
    EXPECT_EQ(test::pieza::etiqueta_creditos(cliente)->text(), QStringLiteral("5"));
    // The admin window holds a pointer to cliente, which is destroyed when this body ends, while
    // admin is a fixture member and would outlive it. It has to go first.
    admin.reset();
}

TEST_F(PestanaCreditosTest, TheBalanceIsASnapshotUntilTheNextAction)
{
    abrir_creditos();
    // The engine's balance becomes 2 but the label stays at 0. The next press reads the real
    // balance, so it shows 2 + 1 = 3, and the ledger then lists both movements.
    engine->moneda(2);  // a coin while the window is open
    EXPECT_EQ(pestana->saldo()->text(), QStringLiteral("0"));
    pulsar(QStringLiteral("+1 credito"));
    EXPECT_EQ(pestana->saldo()->text(), QStringLiteral("3"));
    EXPECT_EQ(lineas().size(), 2);
}

TEST_F(PestanaCreditosTest, TheLedgerShowsTheLastSixty)
{
    // Row i brings the balance to i + 1. Of r0 to r69 the newest sixty are r69 (balance 70) down
    // to r10 (balance 11).
    for (int i = 0; i < 70; ++i)
        credits::agregar(1, QStringLiteral("r%1").arg(i));
    abrir_creditos();
    const QStringList l = lineas();
    ASSERT_EQ(l.size(), 60);
    EXPECT_TRUE(l.first().endsWith(QStringLiteral("   +1   saldo 70   (r69)")));
    EXPECT_TRUE(l.last().endsWith(QStringLiteral("   +1   saldo 11   (r10)")));
    // A negative amount keeps its own minus sign and gets no plus in front.
    EXPECT_EQ(ui::PestanaCreditos::linea_de_movimiento("2026-01-02 03:04:05", -3, 4, "cancion"),
        QStringLiteral("2026-01-02 03:04:05   -3   saldo 4   (cancion)"));
}

TEST_F(PestanaCreditosTest, DatabaseRefusalsAreShownAndNothingIsHalfDone)
{
    abrir_creditos();
    // Blocks every new ledger row. The balance must stay at 0 for all three buttons, so no credit
    // may be added without its movement. Setting zero from zero fails too, because it also records
    // a row.
    db().execute(
        "CREATE TRIGGER libro_cerrado BEFORE INSERT ON credit_log BEGIN SELECT RAISE(ABORT, 'libro cerrado'); END");
    for (const char* b : {"+5 creditos", "Simular moneda", "Poner saldo en cero"}) {
        SCOPED_TRACE(b);
        Respuestas r;
        r.boton();
        pulsar(QString::fromLatin1(b));
        ASSERT_EQ(r.vistos.size(), 1);
        EXPECT_EQ(r.vistos[0].clase, QStringLiteral("warning"));
        EXPECT_EQ(r.vistos[0].titulo, QStringLiteral("No se pudo cambiar el saldo"));
        EXPECT_EQ(r.vistos[0].texto, QStringLiteral("La base de datos rechazo la operacion: libro cerrado"));
        EXPECT_EQ(credits::balance(), 0);
    }

    // The first trigger stays in place; this one also makes changes to existing settings fail.
    db().execute(
        "CREATE TRIGGER ajustes_cerrados BEFORE UPDATE ON settings BEGIN SELECT RAISE(ABORT, 'ajustes cerrados'); END");
    {
        Respuestas r;
        r.boton();
        // The click ticks the box before the save is refused, so the tab has to untick it again to
        // match the stored value.
        marcar_modo_libre();
        ASSERT_EQ(r.vistos.size(), 1);
        EXPECT_EQ(r.vistos[0].clase, QStringLiteral("warning"));
        EXPECT_EQ(r.vistos[0].titulo, QStringLiteral("No se pudo guardar el ajuste"));
        EXPECT_EQ(r.vistos[0].texto, QStringLiteral("La base de datos rechazo la operacion: ajustes cerrados"));
    }
    EXPECT_FALSE(pestana->modo_libre()->isChecked());  // shows what is stored
    EXPECT_FALSE(get_config().get_bool("modo_libre"));

    Respuestas r;
    r.boton();
    QTest::keyClick(spin(QStringLiteral("Creditos por cancion:")), Qt::Key_Up);
    ASSERT_EQ(r.vistos.size(), 1);
    EXPECT_EQ(r.vistos[0].titulo, QStringLiteral("No se pudo guardar el ajuste"));
    // The key press would have raised the price from 1 to 2; the stored value must not follow.
    EXPECT_EQ(get_config().get_int("costo_cancion"), 1);
}

}  // namespace
}  // namespace tocalia::test
