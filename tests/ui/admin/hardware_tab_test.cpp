/*
 * Drives the hardware tab, the hardware object behind it and the live monitor with clicks, key
 * events and bytes written to a pseudo-terminal. A test builds the tab inside an administration
 * window, queues answers for the modal dialogs, clicks, and then checks the table, the hardware
 * object and the stored settings. Answers must be queued before the click, because the click does
 * not return until its dialogs are closed. The hardware object is shared by the whole process, so
 * the fixture resets it around each test. The last test repeats the learning with keys typed on a
 * private X server.
 */
#include "tocalia/ui/admin/hardware_tab.h"

#include "support/data_folder.h"
#include "support/esperar.h"
#include "support/fake_media.h"
#include "support/piezas_ventana.h"
#include "support/pty.h"
#include "support/respuestas.h"
#include "tocalia/core/config.h"
#include "tocalia/hardware/hardware.h"
#include "tocalia/hardware/serie.h"
#include "tocalia/playback/credits.h"
#include "tocalia/playback/engine.h"
#include "tocalia/ui/admin/admin.h"
#include "tocalia/ui/admin/diagnostico_hardware.h"
#include "tocalia/ui/screen/filtro_hardware.h"
#include "tocalia/ui/screen/main_window.h"
#include "ui/admin/acceso_hardware.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <memory>

// Has to be in the global namespace: googletest finds it through the namespace of QString, so
// inside tocalia it would be passed over and failures would print unreadable values.
static void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace tocalia::ui {
namespace {

using test::esperar_hasta;

// A signature is the Qt key code, a colon and the native code. Events made by the test carry no
// native code, hence the 0: Qt::Key_5 gives "53:0".
QString firma(int tecla)
{
    return QStringLiteral("%1:0").arg(tecla);
}

// How the tab shows a learned key: its name, then its signature.
QString mostrada(int tecla, const QString& nombre)
{
    // For Qt::Key_A named "A" this gives "A  [65:0]", with two spaces before the bracket.
    return nombre + QStringLiteral("  [") + firma(tecla) + QLatin1Char(']');
}

class HardwareTabTest : public test::DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        // Done once the data folder is ready, so that the new object starts from this test's
        // settings and not from a map learned earlier.
        reset_hardware();
        engine_ = std::make_unique<Engine>(std::make_unique<test::FakeMediaBackend>());
    }
    void TearDown() override
    {
        // The window holds a reference to the engine, so it has to go first.
        admin_.reset();
        engine_.reset();
        reset_hardware();
        DataFolderTest::TearDown();
    }
    // Builds a new window on each call, so a reference from an earlier call is no longer valid.
    // Settings that the tab must read while it is built have to be written before calling this.
    PestanaHardware& tab(QWidget* cliente = nullptr)
    {
        // Destroys the old window first; the assignment alone would build the new one while the
        // old one still existed.
        admin_.reset();
        admin_ = std::make_unique<VentanaAdmin>(*engine_, cliente);
        auto* t = admin_->findChild<PestanaHardware*>();
        // A fatal assertion is not possible here, because those return without a value and this
        // method returns a reference.
        EXPECT_NE(t, nullptr);
        return *t;
    }
    // Looks the row up by the action's identifier, kept as data on the first column, and returns
    // the shown key. The "?" for an absent row differs from the dash that the tab shows for an
    // unassigned action.
    QString fila(PestanaHardware& t, const QString& accion)
    {
        for (int i = 0; i < tocalia::test::AccesoHardware::tabla(t)->topLevelItemCount(); ++i)
            if (tocalia::test::AccesoHardware::tabla(t)->topLevelItem(i)->data(0, Qt::UserRole).toString() == accion)
                return tocalia::test::AccesoHardware::tabla(t)->topLevelItem(i)->text(1);
        return QStringLiteral("?");
    }
    // Makes the row with this identifier the current one, as a click on it would; an unknown
    // identifier leaves the selection as it was.
    void seleccionar(PestanaHardware& t, const QString& accion)
    {
        for (int i = 0; i < tocalia::test::AccesoHardware::tabla(t)->topLevelItemCount(); ++i)
            if (tocalia::test::AccesoHardware::tabla(t)->topLevelItem(i)->data(0, Qt::UserRole).toString() == accion)
                tocalia::test::AccesoHardware::tabla(t)->setCurrentItem(
                    tocalia::test::AccesoHardware::tabla(t)->topLevelItem(i));
    }
    // The next learning dialog gets this key press (an auto-repeat first, which it must ignore).
    void pulsar(test::Respuestas& m, int tecla)
    {
        // Only queues the step: it runs when the next dialog comes up, so one call is needed for
        // each key to be learned.
        m.con([tecla](QWidget* w) {
            ASSERT_NE(qobject_cast<DialogoAprender*>(w), nullptr);
            // The last argument marks the press as an auto-repeat. Had the dialog taken this Z, it
            // would have closed and the visibility check would fail.
            QKeyEvent repetida(QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier, QString(), true);
            QApplication::sendEvent(w, &repetida);
            ASSERT_TRUE(w->isVisible());
            QTest::keyClick(w, static_cast<Qt::Key>(tecla));
        });
    }

    std::unique_ptr<Engine> engine_;
    std::unique_ptr<VentanaAdmin> admin_;
};

TEST_F(HardwareTabTest, AprendeTodasLasAccionesEnOrdenDesdeTeclas)
{
    PestanaHardware& t = tab();
    ASSERT_EQ(tocalia::test::AccesoHardware::tabla(t)->topLevelItemCount(), 23);
    EXPECT_EQ(tocalia::test::AccesoHardware::tabla(t)->topLevelItem(0)->text(0), "Digito 1");
    // The digits run from 1 to 9 and then 0, so the tenth row is 0.
    EXPECT_EQ(tocalia::test::AccesoHardware::tabla(t)->topLevelItem(9)->text(0), "Digito 0");
    EXPECT_EQ(fila(t, "apagar"), "\u2014");

    test::Respuestas modales;
    // The queue is consumed in order: Yes to the opening question, then 23 key presses, from A for
    // the first action to W for the last.
    modales.boton(QMessageBox::Yes);
    for (int i = 0; i < 23; ++i)
        pulsar(modales, Qt::Key_A + i);
    t.boton(QStringLiteral("Aprender todos en orden"))->click();
    EXPECT_EQ(modales.cajas().first().titulo, "Aprender todos");
    EXPECT_EQ(modales.cajas().first().texto,
        "Se te iran pidiendo los botones uno por uno.\nPulsa ESC en cualquier momento para detenerte.");
    // Each queued answer was used, so the sequence asked for 23 keys and did not stop early.
    EXPECT_TRUE(modales.terminadas());
    Hardware& hw = get_hardware();
    int i = 0;
    // Walks the same list that sets the learning order, so the action at position i must hold key
    // A + i: the first has 65:0, the second 66:0.
    for (const char* a : hardware::ORDEN_APRENDIZAJE) {
        EXPECT_EQ(hw.firma_asignada(QString::fromLatin1(a)), firma(Qt::Key_A + i)) << a;
        EXPECT_EQ(fila(t, QString::fromLatin1(a)), mostrada(Qt::Key_A + i, QChar(u'A' + i))) << a;
        ++i;
    }
    // Stored, so the next start reads the same map.
    EXPECT_EQ(Hardware().mapa().size(), 23);

    // Clearing asks; then Escape at the fifth keeps the first four.
    modales.boton(QMessageBox::Yes);
    t.boton(QStringLiteral("Borrar todo el mapa"))->click();
    EXPECT_TRUE(get_hardware().mapa().isEmpty());
    modales.boton(QMessageBox::Yes);
    // Four keys and then Escape: each key is kept as it is learned, so stopping at the fifth
    // dialog loses none of the earlier ones.
    for (int k : {Qt::Key_F1, Qt::Key_F2, Qt::Key_F3, Qt::Key_F4})
        pulsar(modales, k);
    modales.con([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
    t.boton(QStringLiteral("Aprender todos en orden"))->click();
    EXPECT_EQ(get_hardware().mapa().size(), 4);
    EXPECT_EQ(fila(t, "digito_4"), mostrada(Qt::Key_F4, "F4"));
    EXPECT_EQ(fila(t, "digito_5"), "\u2014");
    // Counts dialogs for which no answer was queued; one here would mean a question that the test
    // did not expect.
    EXPECT_EQ(modales.inesperados.size(), 0);
}

TEST_F(HardwareTabTest, UnBotonReaprendidoSeMueveYQuitarLibera)
{
    PestanaHardware& t = tab();
    test::Respuestas modales;
    // Nothing is selected in a new tab, so the button answers with a notice instead of the
    // learning dialog.
    modales.boton(QMessageBox::Ok);
    t.boton(QStringLiteral("Aprender el seleccionado"))->click();
    ASSERT_EQ(modales.cajas().size(), 1);
    EXPECT_EQ(modales.cajas()[0].texto, "Selecciona primero una accion de la lista.");

    seleccionar(t, "saltar");
    pulsar(modales, Qt::Key_F5);
    t.boton(QStringLiteral("Aprender el seleccionado"))->click();
    EXPECT_EQ(fila(t, "saltar"), mostrada(Qt::Key_F5, "F5"));
    // Learning refreshes the rows, and the current one must stay put or the next click would act
    // on another action.
    EXPECT_EQ(tocalia::test::AccesoHardware::tabla(t)->currentItem()->data(0, Qt::UserRole).toString(), "saltar")
        << "selection kept";

    seleccionar(t, "pausa");
    // The same key again, for another action. A signature belongs to one action at a time, so
    // "pausa" takes it and "saltar" goes back to the dash.
    pulsar(modales, Qt::Key_F5);
    t.boton(QStringLiteral("Aprender el seleccionado"))->click();
    EXPECT_EQ(fila(t, "pausa"), mostrada(Qt::Key_F5, "F5"));
    EXPECT_EQ(fila(t, "saltar"), "\u2014");

    // The selection is still on "pausa", so this frees the only key left and the map ends up
    // empty.
    t.boton(QStringLiteral("Quitar el seleccionado"))->click();
    EXPECT_EQ(fila(t, "pausa"), "\u2014");
    EXPECT_TRUE(get_hardware().mapa().isEmpty());
    EXPECT_EQ(modales.inesperados.size(), 0);
}

TEST_F(HardwareTabTest, AprendeUnBotonSerieDesdeSusBytesEIgnoraLasTeclas)
{
    // A pseudo-terminal pair: the program opens the end named by a() as its port, and escribir()
    // plays the receiver at the other end.
    test::ParPty pty;
    get_config().set(QStringLiteral("control_modo"), QStringLiteral("serie"));
    get_config().set(QStringLiteral("control_puerto"), pty.a());
    // Built after the settings are written, because the tab takes its mode and port from them.
    PestanaHardware& t = tab();
    EXPECT_TRUE(t.control(QStringLiteral("control_puerto"))->isEnabled());
    EXPECT_EQ(get_config().get(QStringLiteral("control_puerto")), pty.a()) << "an absent port is not overwritten";

    seleccionar(t, "confirmar");
    test::Respuestas modales;
    QString pista;
    // Capturing by reference is sound here: the click below does not return until this step has
    // run.
    modales.con([&](QWidget* w) {
        auto* d = qobject_cast<DialogoAprender*>(w);
        ASSERT_NE(d, nullptr);
        pista = d->pista()->text();
        // With a serial receiver the keyboard must not be learned: neither Return nor a digit may
        // close the dialog, whose hint offers only Escape.
        QTest::keyClick(w, Qt::Key_Return);
        QTest::keyClick(w, Qt::Key_7);
        ASSERT_TRUE(w->isVisible()) << "a key ended serial learning";
        // The bytes become the signature as lower-case hexadecimal after a prefix: aa 01 ff is
        // stored as "serie:aa01ff".
        pty.escribir(QByteArray::fromHex("aa01ff"));
    });
    t.boton(QStringLiteral("Aprender el seleccionado"))->click();
    EXPECT_EQ(pista, "Escuchando " + pty.a() + "   \u00B7   ESC para cancelar");
    EXPECT_EQ(get_hardware().firma_asignada(QStringLiteral("confirmar")), "serie:aa01ff");
    EXPECT_EQ(fila(t, "confirmar"), "serie:aa01ff");

    // A port that does not open: the warning, nothing learned.
    get_config().set(QStringLiteral("control_puerto"), QStringLiteral("/dev/no-existe-tty"));
    // The port opened by the first half is closed, so that learning has to open the new path and
    // meets the failure.
    get_hardware().cerrar_serie();
    seleccionar(t, "borrar");
    modales.boton(QMessageBox::Ok);
    // Called directly to see the returned value; a click would show only the warning.
    EXPECT_FALSE(test::AccesoHardware::aprender(t, QStringLiteral("borrar")));
    ASSERT_EQ(modales.cajas().size(), 1);
    EXPECT_EQ(modales.cajas()[0].titulo, "Control remoto");
    EXPECT_TRUE(modales.cajas()[0].texto.startsWith("No se puede aprender sin el puerto abierto.\n\n"));
    EXPECT_EQ(fila(t, "borrar"), "\u2014");
    EXPECT_EQ(modales.inesperados.size(), 0);
}

TEST_F(HardwareTabTest, ProbarElPuertoConYSinRespuestaDelReceptor)
{
    test::ParPty pty;
    get_config().set(QStringLiteral("control_modo"), QStringLiteral("serie"));
    PestanaHardware& t = tab();
    auto* puerto = t.control_de<QComboBox>(QStringLiteral("control_puerto"));
    // The placeholder entry carries no device.
    puerto->addItem(QStringLiteral("(el sistema no reporta ningun puerto)"), QString());
    // Chooses the entry just added. Its data is empty, so the test of the port must stop with a
    // message before trying to open anything.
    puerto->setCurrentIndex(puerto->count() - 1);
    test::AccesoHardware::probar_puerto(t);
    EXPECT_EQ(t.estado_serie()->text(), "Elige primero un puerto de la lista.");

    // ptys are not enumerated as serial ports; offer this one as if it were.
    puerto->addItem(pty.a(), pty.a());
    puerto->setCurrentIndex(puerto->count() - 1);
    test::Respuestas modales;
    QString titulo;
    modales.con([&](QWidget* w) {
        titulo = w->windowTitle();
        // Sent only once the dialog is up, so the reply arrives while the tab is listening.
        pty.escribir(QByteArray::fromHex("0102"));
    });
    test::AccesoHardware::probar_puerto(t);
    EXPECT_EQ(titulo, "Prueba del receptor");
    // Testing a port also stores the chosen port and speed, without a separate step to save them.
    EXPECT_EQ(get_config().get(QStringLiteral("control_puerto")), pty.a());
    EXPECT_EQ(get_config().get(QStringLiteral("control_velocidad")), "9600");
    EXPECT_EQ(t.estado_serie()->text(), "Funciona. El receptor mando: serie:0102\nYa puedes aprender los botones.");

    // This time nothing is sent: leaving with Escape gives the advice that names the port and the
    // speed tried.
    modales.con([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
    test::AccesoHardware::probar_puerto(t);
    EXPECT_EQ(t.estado_serie()->text(),
        "Escuchando " + pty.a() +
            " a 9600 baudios, pero no llego nada al pulsar.\nPrueba con otra velocidad (muchos "
            "receptores van a 9600) o con otro puerto de la lista.");
    EXPECT_EQ(modales.inesperados.size(), 0);
    EXPECT_TRUE(get_hardware().mapa().isEmpty()) << "a test learns nothing";
}

TEST_F(HardwareTabTest, ModoTecladoDesactivaLoSerieYCierraElReceptor)
{
    test::ParPty pty;
    get_config().set(QStringLiteral("control_modo"), QStringLiteral("serie"));
    get_config().set(QStringLiteral("control_puerto"), pty.a());
    // The settings changed after the hardware object was made, so it has to read them again before
    // it can open this port.
    get_hardware().recargar();
    // The port must really be open first; otherwise the null reader checked below would prove
    // nothing.
    ASSERT_TRUE(get_hardware().abrir_serie().ok);
    PestanaHardware& t = tab();
    auto* modo = t.control_de<QComboBox>(QStringLiteral("control_modo"));
    // A real key moves the list one entry up, from serial to keyboard, so the tab reacts as it
    // does to the operator.
    QTest::keyClick(modo, Qt::Key_Up);
    EXPECT_EQ(get_config().get(QStringLiteral("control_modo")), "teclado");
    for (const char* c : {"control_puerto", "control_velocidad", "probar_puerto"})
        EXPECT_FALSE(t.control(QString::fromLatin1(c))->isEnabled()) << c;
    EXPECT_EQ(t.estado_serie()->text(),
        "El receptor manda teclas: no hay ningun puerto que abrir. Pasa directo a aprender los botones.");
    EXPECT_EQ(get_hardware().lector(), nullptr);

    auto* velocidad = t.control_de<QComboBox>(QStringLiteral("control_velocidad"));
    EXPECT_EQ(velocidad->itemText(0), "9600 baudios");
}

TEST_F(HardwareTabTest, MonederoPorMouseYPorTeclaConSuAntirrebote)
{
    PestanaHardware& t = tab();
    Hardware& hw = get_hardware();
    auto* modo = t.control_de<QComboBox>(QStringLiteral("monedero_modo"));
    // The first entry leaves the coin acceptor off, and so the slot and debounce controls are
    // disabled.
    EXPECT_EQ(modo->currentIndex(), 0);
    EXPECT_FALSE(t.control(QStringLiteral("monedero_boton_a"))->isEnabled());
    EXPECT_FALSE(t.control(QStringLiteral("monedero_antirrebote"))->isEnabled());

    QTest::keyClick(modo, Qt::Key_Down);
    EXPECT_EQ(get_config().get(QStringLiteral("monedero_modo")), "mouse");
    EXPECT_EQ(hw.monedero().modo, "mouse");
    EXPECT_TRUE(t.control(QStringLiteral("monedero_boton_a"))->isEnabled());
    // Of the mouse controls only slot A is enabled at first; slot B waits for its own box, and the
    // coin key belongs to the other mode.
    EXPECT_FALSE(t.control(QStringLiteral("monedero_boton_b"))->isEnabled());
    EXPECT_FALSE(t.control(QStringLiteral("monedero_tecla"))->isEnabled());

    auto* creditos = t.control_de<QSpinBox>(QStringLiteral("monedero_creditos_a"));
    // Selecting first makes the typed digit replace the value instead of extending it. The change
    // reaches the hardware object at once, with nothing to save.
    creditos->selectAll();
    QTest::keyClicks(creditos, QStringLiteral("3"));
    EXPECT_EQ(hw.monedero().creditos_a, 3);
    // The default 120 ms window swallows a bounce right after a coin.
    EXPECT_EQ(hw.creditos_por_boton(QStringLiteral("izquierdo")), 3);
    // The second call comes well within the 120 ms, so it counts as a bounce of the same coin and
    // pays nothing.
    EXPECT_EQ(hw.creditos_por_boton(QStringLiteral("izquierdo")), 0);
    auto* rebote = t.control_de<QSpinBox>(QStringLiteral("monedero_antirrebote"));
    EXPECT_EQ(rebote->singleStep(), 10);
    rebote->selectAll();
    // A window of 0 turns the debounce off: the two calls below come back to back and both pay 3.
    QTest::keyClicks(rebote, QStringLiteral("0"));
    EXPECT_EQ(get_config().get(QStringLiteral("monedero_antirrebote")), "0");
    EXPECT_EQ(hw.creditos_por_boton(QStringLiteral("izquierdo")), 3);
    EXPECT_EQ(hw.creditos_por_boton(QStringLiteral("izquierdo")), 3);

    // Slot B only with its box.
    EXPECT_EQ(hw.creditos_por_boton(QStringLiteral("derecho")), 0);
    // Before the box is ticked the right button pays 0; afterwards it pays 5, the value slot B has
    // without being set here.
    QTest::keyClick(t.control_de<QCheckBox>(QStringLiteral("monedero_usar_b")), Qt::Key_Space);
    EXPECT_TRUE(t.control(QStringLiteral("monedero_boton_b"))->isEnabled());
    EXPECT_EQ(hw.creditos_por_boton(QStringLiteral("derecho")), 5);

    // Key mode: learn the coin key, then it pays once per window.
    QTest::keyClick(modo, Qt::Key_Down);
    EXPECT_EQ(hw.monedero().modo, "teclado");
    EXPECT_TRUE(t.control(QStringLiteral("monedero_tecla"))->isEnabled());
    EXPECT_FALSE(t.control(QStringLiteral("monedero_boton_a"))->isEnabled());
    EXPECT_EQ(t.tecla_moneda()->text(), "sin asignar");
    test::Respuestas modales;
    QString titulo;
    modales.con([&](QWidget* w) {
        titulo = w->windowTitle();
        QTest::keyClick(w, Qt::Key_F9);
    });
    t.boton(QStringLiteral("Aprender"))->click();
    EXPECT_EQ(titulo, "Tecla del monedero");
    EXPECT_EQ(get_config().get(QStringLiteral("monedero_tecla")), firma(Qt::Key_F9));
    EXPECT_EQ(t.tecla_moneda()->text(), mostrada(Qt::Key_F9, "F9"));
    // Widened to 500 ms, so that the immediate second press checked below is sure to fall inside
    // the window.
    rebote->setValue(500);
    QKeyEvent f9(QEvent::KeyPress, Qt::Key_F9, Qt::NoModifier);
    // The window runs from the last accepted pulse, the mouse's included.
    int pago = 0;
    // The right-button coin above opened the window, so the first tries may pay 0. Polling for up
    // to 5 seconds waits it out instead of assuming how long the steps between took.
    EXPECT_TRUE(esperar_hasta([&] { return (pago = hw.creditos_por_tecla(f9)) > 0; }, 5000));
    // The key pays the credits set for slot A, the 3 typed earlier in mouse mode.
    EXPECT_EQ(pago, 3);
    EXPECT_EQ(hw.creditos_por_tecla(f9), 0);
    QKeyEvent otra(QEvent::KeyPress, Qt::Key_F8, Qt::NoModifier);
    EXPECT_EQ(hw.creditos_por_tecla(otra), 0);

    // The balance line follows the engine.
    engine_->acreditar(7);
    EXPECT_EQ(
        tocalia::test::AccesoHardware::saldo(t)->text(), QStringLiteral("Saldo actual: %1").arg(credits::balance()));
}

// --- the live monitor -----------------------------------------------------------

class MonitorTest : public HardwareTabTest {
protected:
    void SetUp() override
    {
        HardwareTabTest::SetUp();
        get_config().set(QStringLiteral("monedero_modo"), QStringLiteral("mouse"));
        // With no debounce, clicks sent in quick succession each count, so a balance that stays
        // still can only be the monitor's doing.
        get_config().set(QStringLiteral("monedero_antirrebote"), 0);
        // The filter works with this object, which must have read the two settings above before
        // any event arrives.
        get_hardware().recargar();
        filtro_ = std::make_unique<FiltroHardware>(nullptr, get_hardware(), *engine_);
        filtro_->instalar();
        blanco_ = std::make_unique<QWidget>();
    }
    void TearDown() override
    {
        // The filter goes before the target widget and, in the base, before the engine and the
        // hardware object it refers to.
        filtro_.reset();
        blanco_.reset();
        HardwareTabTest::TearDown();
    }
    // Sends a press only, through the application, so the installed filter sees it before the
    // widget does.
    void clic()
    {
        QMouseEvent e(
            QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(blanco_.get(), &e);
    }
    std::unique_ptr<FiltroHardware> filtro_;
    std::unique_ptr<QWidget> blanco_;
};

TEST_F(MonitorTest, ReportaSinAcreditarYDevuelveActivoComoloEncontro)
{
    // Pairs the filter's state beforehand with a way of ending the monitor. The false case shows
    // that the earlier state is restored, and not simply that the filter is switched on;
    // "destruir" ends the dialog without closing it.
    const struct {
        bool antes;
        const char* como;
    } casos[] = {{true, "Cerrar"}, {true, "Escape"}, {false, "ventana"}, {true, "ventana"}, {true, "destruir"}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.como);
        filtro_->set_activo(c.antes);
        auto d = std::make_unique<DialogoDiagnostico>(nullptr, *filtro_);
        d->show();
        // Showing the monitor is what switches the filter off; from then on events are reported
        // but pay nothing.
        EXPECT_FALSE(filtro_->activo());
        const int saldo = credits::balance();
        clic();
        EXPECT_EQ(credits::balance(), saldo) << "the monitor credited a coin";
        ASSERT_EQ(d->tabla()->topLevelItemCount(), 1);
        QTreeWidgetItem* it = d->tabla()->topLevelItem(0);
        EXPECT_EQ(it->text(1), "Clic");
        EXPECT_EQ(it->text(2), "izquierdo");
        EXPECT_EQ(it->text(3), "reconocido: daria 1 credito");
        EXPECT_EQ(QTime::fromString(it->text(0), QStringLiteral("HH:mm:ss")).isValid(), true);
        QTest::keyClick(blanco_.get(), Qt::Key_5);
        ASSERT_EQ(d->tabla()->topLevelItemCount(), 2);
        // New rows go on top, so row 0 is now the key and the click has moved to row 1.
        it = d->tabla()->topLevelItem(0);
        EXPECT_EQ(it->text(1), "Tecla");
        // A printable key is shown in quotes: '5'  [53:0]. A function key, as in the next test,
        // has none.
        EXPECT_EQ(it->text(2), "'5'  [" + firma(Qt::Key_5) + "]");
        EXPECT_EQ(it->text(3), "sin asignar");
        EXPECT_EQ(d->resumen()->text(), "2 eventos recibidos");

        const QString como = QString::fromLatin1(c.como);
        if (como == "Cerrar") {
            for (QPushButton* b : d->findChildren<QPushButton*>())
                if (b->text() == "Cerrar")
                    b->click();
        } else if (como == "Escape") {
            QTest::keyClick(d.get(), Qt::Key_Return);  // swallowed, not the default button
            EXPECT_TRUE(d->isVisible());
            QTest::keyClick(d.get(), Qt::Key_Escape);
        } else if (como == "ventana") {
            d->close();
        }
        if (como != "destruir") {
            EXPECT_FALSE(d->isVisible());
        }
        // For "destruir" this is the only ending. In the other cases it follows a close that has
        // already restored the filter, and must not change it again.
        d.reset();
        EXPECT_EQ(filtro_->activo(), c.antes);
    }
    // Restored: a coin credits again (no window is active here).
    filtro_->set_activo(true);
    const int saldo = credits::balance();
    clic();
    EXPECT_EQ(credits::balance(), saldo + 1);
}

// A press the filter sees on each stop of its way (a widget, then its
// parent) is one event: one row, its first report.
TEST_F(MonitorTest, UnaLineaPorEventoAunqueRecorraVariosWidgets)
{
    // A child inside the target gives the event two stops: a press the child does not accept is
    // passed on to its parent, and the filter can see it at both.
    auto* hijo = new QWidget(blanco_.get());
    hijo->resize(20, 20);
    blanco_->show();
    DialogoDiagnostico d(nullptr, *filtro_);
    d.show();
    // Each delivery gets its own time, 250 later than the one before, so the two equal presses of
    // F7 remain two events.
    ulong reloj = 1000;
    const auto entregar = [&](QInputEvent&& e) {
        e.setTimestamp(reloj += 250);
        // Flagged as coming from the window system and passed to notify(), so the event takes the
        // route of a real one, parents included.
        QSpontaneKeyEvent::setSpontaneous(&e);
        QApplication::instance()->notify(hijo, &e);
    };
    entregar(QMouseEvent(
        QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    entregar(QMouseEvent(
        QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
    entregar(QKeyEvent(QEvent::KeyPress, Qt::Key_F7, Qt::NoModifier));
    entregar(QKeyEvent(QEvent::KeyPress, Qt::Key_F7, Qt::NoModifier));
    // Four events were delivered but there are three rows: the release adds none. The newest is
    // first, so the click is at row 2.
    ASSERT_EQ(d.tabla()->topLevelItemCount(), 3);
    EXPECT_EQ(d.tabla()->topLevelItem(2)->text(3), "reconocido: daria 1 credito");
    EXPECT_EQ(d.tabla()->topLevelItem(1)->text(2), "F7  [" + firma(Qt::Key_F7) + "]");
    EXPECT_EQ(d.tabla()->topLevelItem(0)->text(2), "F7  [" + firma(Qt::Key_F7) + "]");
    EXPECT_EQ(d.resumen()->text(), "3 eventos recibidos");
}

TEST_F(MonitorTest, GuardaLasUltimas200YLimpiarReiniciaLaCuenta)
{
    DialogoDiagnostico d(nullptr, *filtro_);
    EXPECT_EQ(d.resumen()->text(), "Esperando eventos...");
    for (int i = 1; i <= 250; ++i)
        d.anotar(QStringLiteral("Tecla"), QString::number(i), QStringLiteral("sin asignar"));
    // The oldest rows are dropped: after 250 entries the top one is 250 and the last is 250 - 199
    // = 51. The summary goes on counting all 250.
    EXPECT_EQ(d.tabla()->topLevelItemCount(), 200);
    EXPECT_EQ(d.tabla()->topLevelItem(0)->text(2), "250");
    EXPECT_EQ(d.tabla()->topLevelItem(199)->text(2), "51");
    EXPECT_EQ(d.resumen()->text(), "250 eventos recibidos");
    for (QPushButton* b : d.findChildren<QPushButton*>())
        if (b->text() == "Limpiar")
            b->click();
    EXPECT_EQ(d.tabla()->topLevelItemCount(), 0);
    EXPECT_EQ(d.resumen()->text(), "Esperando eventos...");
    d.anotar(QStringLiteral("Clic"), QStringLiteral("derecho"), QStringLiteral("x"));
    // The count restarted at 0 with the button, and a single event takes the singular.
    EXPECT_EQ(d.resumen()->text(), "1 evento recibido");
    QStringList botones;
    for (QPushButton* b : d.findChildren<QPushButton*>())
        botones << b->text();
    EXPECT_EQ(botones, (QStringList{"Si no llega nada...", "Puertos serie...", "Limpiar", "Cerrar"}));
}

TEST_F(MonitorTest, LaPestanaLoAbreConElFiltroDeLaVentanaDelClienteOAvisa)
{
    test::Respuestas modales;
    modales.boton(QMessageBox::Ok);
    // Built without a customer window, the tab has no filter to watch through, so it gives a
    // notice instead of opening the monitor.
    tab().boton(QStringLiteral("Ver que llega del monedero y del control..."))->click();
    ASSERT_EQ(modales.cajas().size(), 1);
    EXPECT_EQ(modales.cajas()[0].titulo, "Diagnostico");
    EXPECT_EQ(modales.cajas()[0].texto, "El monitor solo esta disponible con la tocalia en marcha.");

    VentanaTocalia cliente(*engine_);
    FiltroHardware* propio = test::AccesoVentana::filtro_hw(cliente);
    // The accessor returns a reference, so this swaps the customer window's own filter for the
    // fixture's, whose state the test can observe. The original pointer is kept to be put back.
    test::AccesoVentana::filtro_hw(cliente) = filtro_.get();
    PestanaHardware& t = tab(&cliente);
    EXPECT_EQ(t.filtro(), filtro_.get());
    bool inactivo = false;
    modales.con([&](QWidget* w) {
        ASSERT_NE(qobject_cast<DialogoDiagnostico*>(w), nullptr);
        // Sampled while the monitor is open, since the filter is active again by the time the
        // click returns.
        inactivo = !filtro_->activo();
        QTest::keyClick(w, Qt::Key_Escape);
    });
    t.boton(QStringLiteral("Ver que llega del monedero y del control..."))->click();
    EXPECT_TRUE(inactivo);
    EXPECT_TRUE(filtro_->activo());
    EXPECT_EQ(modales.inesperados.size(), 0);
    // The window refers to the customer window, a local here, so it is destroyed before that one;
    // the borrowed filter is then handed back, and the customer window ends with its own.
    admin_.reset();
    test::AccesoVentana::filtro_hw(cliente) = propio;
}

}  // namespace
}  // namespace tocalia::ui

// --- real X key events ------------------------------------------------------------

#include "support/media.h"
#include "support/plataformas.h"
#include "support/xvfb.h"

#include <QWindow>

namespace tocalia::ui {
namespace {

// Under a private X server, xdotool types one key per learning dialog; the
// stored signatures carry the X key symbols as their native codes.
TEST_F(HardwareTabTest, AprendeTodoDesdeTeclasDeUnServidorX)
{
    // The test runs in two passes. The first starts a private X server and launches this same test
    // again under the xcb platform; that second run skips this branch and does the real work.
    if (!test::en_otra_plataforma()) {
        test::ServidorX x;
        test::relanzar_prueba(QStringLiteral("xcb"), x.entorno());
        return;
    }
    PestanaHardware& t = tab();
    admin_->show();
    // The X server must have the window on screen before the dialogs opened from it can take the
    // focus.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(admin_.get()));
    test::Respuestas modales;
    modales.boton(QMessageBox::Yes);
    QStringList fallos;
    for (int i = 0; i < 23; ++i) {
        const QString tecla(QChar('a' + i));
        // Problems are gathered in a list instead of asserted here, so that all the dialogs get
        // their turn and the messages are shown together at the end.
        modales.con([&fallos, tecla](QWidget* w) {
            if (!QTest::qWaitForWindowExposed(w)) {
                fallos << "not exposed";
                return;
            }
            const QString id = QString::number(w->winId());
            // The focus is given first, and --sync waits until it has arrived; a key typed earlier
            // could be lost.
            const test::Salida foco = test::ejecutar(QStringLiteral("xdotool"), {"windowfocus", "--sync", id});
            const test::Salida k = test::ejecutar(QStringLiteral("xdotool"), {"key", "--window", id, tecla});
            if (foco.code != 0 || k.code != 0)
                fallos << QString::fromUtf8(foco.err + k.err);
        });
    }
    t.boton(QStringLiteral("Aprender todos en orden"))->click();
    EXPECT_TRUE(fallos.isEmpty()) << fallos.join('\n').toStdString();
    int i = 0;
    for (const char* a : hardware::ORDEN_APRENDIZAJE) {
        // Real events carry a native code: for lower-case letters the X symbol equals the
        // character, so the first action holds "65:97", Qt::Key_A and then 'a'.
        EXPECT_EQ(get_hardware().firma_asignada(QString::fromLatin1(a)),
            QStringLiteral("%1:%2").arg(Qt::Key_A + i).arg('a' + i))
            << a;
        ++i;
    }
    EXPECT_EQ(modales.inesperados.size(), 0);
}

}  // namespace
}  // namespace tocalia::ui
