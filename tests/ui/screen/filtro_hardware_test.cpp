/*
 * Sends mouse and key events through the application-wide filter of a real customer window and
 * compares the credits, the window's digit buffer and the reports given to observers. The filter
 * sees a press before its receiver does: it either acts on a coin or learned key and swallows it,
 * or only reports what it would do and lets it go on, depending on the active window and its own
 * switch. Contador sits behind it and counts what got through. Changed hardware settings take
 * effect with get_hardware().recargar(), and two coins need pasar_antirrebote between them, or the
 * second is refused.
 */
#include "tocalia/ui/screen/filtro_hardware.h"

#include "support/catalogo_sql.h"
#include "support/data_folder.h"
#include "support/esperar.h"
#include "support/fake_media.h"
#include "support/piezas_ventana.h"
#include "tocalia/core/config.h"
#include "tocalia/hardware/hardware.h"
#include "tocalia/playback/credits.h"
#include "tocalia/playback/engine.h"
#include "tocalia/ui/screen/dialogos.h"
#include "tocalia/ui/screen/main_window.h"
#include "tocalia/ui/screen/video.h"
#include "tocalia/ui/screen/widgets.h"
#include "tocalia/ui/theme.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

using namespace tocalia;
using namespace tocalia::ui;

namespace {

// One report as an observer receives it: the kind of event, what was pressed and the outcome. The
// defaulted comparison covers all three texts, so a change of wording in the filter shows up as a
// failure.
struct Informe {
    QString clase;
    QString detalle;
    QString resultado;
    bool operator==(const Informe&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Informe;
// otherwise a failed comparison prints raw bytes.
void PrintTo(const Informe& i, std::ostream* os)
{
    *os << '{' << i.clase.toStdString() << " | " << i.detalle.toStdString() << " | " << i.resultado.toStdString()
        << '}';
}

// Counts the mouse and key events that reach an object past the application
// filter.
class Contador : public QObject {
public:
    // Qt runs filters installed on the application before those of the receiver, so an event
    // swallowed there never arrives here.
    explicit Contador(QObject* objeto) { objeto->installEventFilter(this); }
    int raton = 0;
    int teclas = 0;

protected:
    // Returns false so that counting does not change where the event goes. Key releases are not
    // counted, so one key click adds one, while a mouse click adds two.
    bool eventFilter(QObject*, QEvent* e) override
    {
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            ++raton;
            break;
        case QEvent::KeyPress:
            ++teclas;
            break;
        default:
            break;
        }
        return false;
    }
};

// The text form of a key: Qt's key number, a colon and a 0. asignar and the monedero_tecla setting
// take it, and the reports show it in brackets.
const QString F7 = QStringLiteral("%1:0").arg(int(Qt::Key_F7));
const QString F9 = QStringLiteral("%1:0").arg(int(Qt::Key_F9));

// The real customer window over a small library, with its own filter
// installed, a coin acceptor on the mouse and a free mode off.
class Filtro : public test::DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        theme::set_escala(QStringLiteral("1.0"));
        theme::set_tema(QStringLiteral("oscuro"));
        // The settings are written before recargar() and before the window is built, so both start
        // from them.
        Config& cfg = get_config();
        cfg.set("modo_libre", false);
        cfg.set("monedero_modo", "mouse");
        cfg.set("modo_video", video::MODO_DESACTIVADO);
        // One artist and one song per genre, so that the list has rows under the pointer.
        for (const char* nombre : {"Rock", "Salsa", "Boleros"}) {
            const qint64 g = test::sql_genero(db(), QString::fromLatin1(nombre));
            test::sql_cancion(db(), test::sql_artista(db(), g, QStringLiteral("Banda")), QStringLiteral("Tema"));
        }
        get_hardware().recargar();
        engine = std::make_unique<Engine>(std::make_unique<test::FakeMediaBackend>());
        // The window refers to the engine, so the engine has to be created first and destroyed
        // last.
        ventana = std::make_unique<VentanaTocalia>(*engine);
        ventana->resize(1366, 768);
        ventana->show();
        // The filter acts only while its own window is active, so a test that expects credits
        // depends on this.
        activar(ventana.get());
        // filtro() dereferences this pointer. A fatal failure in SetUp keeps the test body from
        // running.
        ASSERT_NE(ventana->filtro_hw(), nullptr);
        // Registered last, so that what happens while the window is being set up does not get into
        // informes.
        filtro().espiar(&espia, [this](const QString& c, const QString& d, const QString& r) {
            informes.push_back({c, d, r});
        });
    }

    void TearDown() override
    {
        // The window goes before the engine it refers to, and both go before the base fixture is
        // taken down.
        ventana.reset();
        engine.reset();
        DataFolderTest::TearDown();
    }

    FiltroHardware& filtro() { return *ventana->filtro_hw(); }

    static void activar(QWidget* w)
    {
        // The assertion returns only from this helper; the calling test goes on after a failure
        // here.
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    }

    // What a pointer resting over a row of the genre list hits: the list's
    // viewport, where the rows are painted.
    QWidget* fila() { return test::pieza::lista(*ventana)->lista()->viewport(); }

    // The learned map and whether the remote is on.
    void aprender(bool control_activo)
    {
        // The key map and the switch are both set before recargar(), which puts them in force
        // together.
        get_hardware().asignar(F7, QStringLiteral("digito_7"));
        get_config().set("control_activo", control_activo);
        get_hardware().recargar();
    }

    // The coin acceptor as a key.
    void monedero_por_tecla()
    {
        // Moves the coin acceptor from the mouse to F9, worth 2 credits. From here on a click is
        // no longer a coin.
        get_config().set("monedero_modo", "teclado");
        get_config().set("monedero_tecla", F9);
        get_config().set("monedero_creditos_a", 2);
        get_hardware().recargar();
    }

    // Past the coin debounce (120 ms), so the next pulse counts again.
    static void pasar_antirrebote() { test::esperar(200); }

    // Holds the reports in order of arrival. Tests clear it before the step they want to look at,
    // so that index 0 is the first report of that step.
    std::vector<Informe> informes;
    QObject espia;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<VentanaTocalia> ventana;
};

TEST(FiltroNombres, ButtonsAndKeysAreNamedAsTheMonitorShowsThem)
{
    EXPECT_EQ(filtro_hardware::nombre_boton(Qt::LeftButton), QStringLiteral("izquierdo"));
    EXPECT_EQ(filtro_hardware::nombre_boton(Qt::RightButton), QStringLiteral("derecho"));
    EXPECT_EQ(filtro_hardware::nombre_boton(Qt::MiddleButton), QStringLiteral("medio"));
    // A button other than left, right and middle falls under the general name.
    EXPECT_EQ(filtro_hardware::nombre_boton(Qt::BackButton), QStringLiteral("otro"));

    // A printable character is shown in quotes. Control characters, the space and keys without
    // text take Qt's key name without its prefix, and a number that Qt has no name for is shown in
    // decimal: 0x01ffff00 is 33554176.
    const struct {
        int key;
        QString texto;
        QString nombre;
    } casos[] = {
        {Qt::Key_5, "5", "'5'"},
        {Qt::Key_Return, "\r", "Return"},
        {Qt::Key_Escape, "\x1b", "Escape"},
        {Qt::Key_Space, " ", "Space"},
        {Qt::Key_F5, "", "F5"},
        {Qt::Key_VolumeUp, "", "VolumeUp"},
        {0x01ffff00, "", "codigo 33554176"},
    };
    for (const auto& c : casos) {
        const QKeyEvent e(QEvent::KeyPress, c.key, Qt::NoModifier, c.texto);
        EXPECT_EQ(filtro_hardware::nombre_tecla(e), c.nombre) << c.key;
    }
}

TEST_F(Filtro, ACoinOverTheListCreditsAndTheListGetsNoClick)
{
    QWidget* sobre = fila();
    ASSERT_NE(sobre, nullptr);
    Contador llegan(sobre);
    Contador al_viewport(test::pieza::lista(*ventana)->lista()->viewport());
    QSignalSpy pulsada(test::pieza::lista(*ventana)->lista(), &QAbstractItemView::pressed);

    // Press and release together make one credit and one report, so the release is not reported.
    QTest::mouseClick(sobre, Qt::LeftButton);
    EXPECT_EQ(credits::balance(), 1);
    ASSERT_EQ(informes.size(), 1u);
    EXPECT_EQ(informes[0], (Informe{"Clic", "izquierdo", "+1 credito"}));

    // A second coin: press, the double click Qt makes of it, release.
    pasar_antirrebote();
    // The press takes the balance from 1 to 2. The double click and the release add neither credit
    // nor report, and the counters below show that they are held back all the same.
    QTest::mousePress(sobre, Qt::LeftButton);
    QTest::mouseDClick(sobre, Qt::LeftButton);
    QTest::mouseRelease(sobre, Qt::LeftButton);
    EXPECT_EQ(credits::balance(), 2);
    EXPECT_EQ(test::pieza::etiqueta_creditos(*ventana)->text(), QStringLiteral("2"));
    EXPECT_EQ(informes.size(), 2u);

    EXPECT_EQ(llegan.raton, 0);
    EXPECT_EQ(al_viewport.raton, 0);
    EXPECT_EQ(pulsada.count(), 0);
    // No row became current, so the coins did not select a genre.
    EXPECT_EQ(test::pieza::lista(*ventana)->lista()->currentRow(), -1);

    // A button that gives nothing goes on to the list.
    pasar_antirrebote();
    // The wait before this click rules out the debounce, so the button alone is the reason for the
    // refusal; the message covers both cases.
    QTest::mouseClick(sobre, Qt::RightButton);
    EXPECT_EQ(credits::balance(), 2);
    EXPECT_EQ(
        informes.back(), (Informe{"Clic", "derecho", "ese boton no da creditos (o llego dentro del antirrebote)"}));
    EXPECT_GT(llegan.raton, 0);
}

TEST_F(Filtro, OnePressSeenTwiceIsCreditedOnce)
{
    // Qt shows one press to the application filter once per receiver on its
    // way up; the debounce turns the later sightings into nothing.
    QWidget* sobre = fila();
    const QPointF pos(sobre->rect().center());
    QMouseEvent press(
        QEvent::MouseButtonPress, pos, sobre->mapToGlobal(pos), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // The same event is delivered twice in a row. The first sighting gives the credit and the
    // second falls within the debounce, so there are two reports but one credit.
    QApplication::sendEvent(sobre, &press);
    QApplication::sendEvent(test::pieza::lista(*ventana)->lista()->viewport(), &press);
    EXPECT_EQ(credits::balance(), 1);
    ASSERT_EQ(informes.size(), 2u);
    EXPECT_EQ(informes[0].resultado, QStringLiteral("+1 credito"));
    EXPECT_EQ(informes[1].resultado, QStringLiteral("ese boton no da creditos (o llego dentro del antirrebote)"));

    // Inside a dialog a press that its child ignores travels on to the
    // dialog: reported once as a coin, then as inside the debounce.
    pasar_antirrebote();
    informes.clear();
    QDialog dialogo(ventana.get());
    // A plain QWidget does not handle the press, so Qt passes it on to its parent, the dialog, and
    // the filter sees it again.
    auto* hijo = new QWidget(&dialogo);
    hijo->setGeometry(10, 10, 100, 100);
    dialogo.setModal(true);
    dialogo.show();
    activar(&dialogo);
    QTest::mouseClick(hijo, Qt::LeftButton);
    // Still the credit from the first half: over a plain dialog a coin is only reported.
    EXPECT_EQ(credits::balance(), 1);
    // How often the press is seen on its way up is left open; only the first sighting may be
    // recognised as a coin.
    ASSERT_GE(informes.size(), 2u);
    EXPECT_EQ(informes[0].resultado, QStringLiteral("reconocido: daria 1 credito"));
    for (std::size_t i = 1; i < informes.size(); ++i)
        EXPECT_EQ(informes[i].resultado, QStringLiteral("ese boton no da creditos (o llego dentro del antirrebote)"));
}

TEST_F(Filtro, WhileAModalDialogIsOpenCoinsAndKeysReachTheDialogAndAreOnlyReported)
{
    aprender(true);
    get_config().set("monedero_creditos_a", 3);
    // aprender has already reloaded the hardware, but the coin value was changed after that and
    // needs a reload of its own.
    get_hardware().recargar();

    QDialog dialogo(ventana.get());
    auto* campo = new QLineEdit(&dialogo);
    auto* layout = new QVBoxLayout(&dialogo);
    layout->addWidget(campo);
    dialogo.setModal(true);
    dialogo.show();
    activar(&dialogo);
    campo->setFocus();
    // The filter stands aside because its own window is no longer the active one.
    EXPECT_FALSE(filtro().atiende());

    Contador llegan(campo);
    QTest::mouseClick(campo, Qt::LeftButton);
    EXPECT_EQ(credits::balance(), 0);
    // The report gives the value a coin would have had, with the plural for 3, while the balance
    // stays at 0.
    EXPECT_EQ(informes.at(0), (Informe{"Clic", "izquierdo", "reconocido: daria 3 creditos"}));
    EXPECT_GT(llegan.raton, 0);

    informes.clear();
    QTest::keyClick(campo, Qt::Key_F7);
    // The learned key is recognised, but its digit does not get into the window behind the dialog.
    EXPECT_EQ(test::AccesoVentana::buffer(*ventana), QString());
    EXPECT_EQ(informes.at(0), (Informe{"Tecla", "F7  [" + F7 + "]", "reconocida: haria 'digito_7'"}));
    EXPECT_GT(llegan.teclas, 0);

    // Typing goes on working in the dialog.
    QTest::keyClicks(campo, QStringLiteral("12"));
    EXPECT_EQ(campo->text(), QStringLiteral("12"));

    dialogo.close();
    activar(ventana.get());
    EXPECT_TRUE(filtro().atiende());
    // A coin that was only reported starts the debounce as well, so without this wait the next one
    // could be refused.
    pasar_antirrebote();
    QTest::mouseClick(fila(), Qt::LeftButton);
    EXPECT_EQ(credits::balance(), 3);
}

// The acceptor has taken the money: a coin counts while the patron's own
// dialogs are open over the window (and the coin key does not close the
// help); a learned key still reaches the dialog. Over the administration
// (any other dialog, and what it opens) coins are only reported.
TEST_F(Filtro, CoinsCountWhileThePatronsDialogsAreOpenButNotOverTheAdministration)
{
    aprender(true);
    // Never shown; it serves only as the parent of the last case. The same text dialog gives
    // credit when opened from the window and not when opened from another dialog.
    QDialog admin(ventana.get());
    const struct {
        const char* nombre;
        // Each dialog is built when its turn comes, so the others do not exist while it is being
        // tested.
        std::function<std::unique_ptr<QDialog>()> crear;
        bool acredita;
    } casos[] = {
        {"ayuda", [&] { return std::make_unique<DialogoAyuda>(ventana.get()); }, true},
        {"clave", [&] { return std::make_unique<DialogoClave>(ventana.get()); }, true},
        {"texto", [&] { return std::make_unique<DialogoTexto>(ventana.get(), "NO SE PUDO APAGAR", "x"); }, true},
        {"administracion", [&] { return std::make_unique<QDialog>(ventana.get()); }, false},
        {"texto de la administracion", [&] { return std::make_unique<DialogoTexto>(&admin, "Ayuda", "x"); }, false},
    };
    // Coins are worth 1 here, so the expected balance runs 1, 2, 3 through the patron's dialogs
    // and stays at 3 over the administration's two.
    int esperado = 0;
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        std::unique_ptr<QDialog> dialogo = caso.crear();
        dialogo->setModal(true);
        dialogo->show();
        activar(dialogo.get());
        pasar_antirrebote();
        QTest::mouseClick(dialogo.get(), Qt::LeftButton);
        esperado += caso.acredita ? 1 : 0;
        EXPECT_EQ(credits::balance(), esperado);

        informes.clear();
        QTest::keyClick(dialogo.get(), Qt::Key_F7);
        // The same report is expected in all five cases: a learned key does nothing in the window,
        // even over dialogs where coins count.
        EXPECT_EQ(informes.at(0).resultado, QStringLiteral("reconocida: haria 'digito_7'"));
        EXPECT_EQ(test::AccesoVentana::buffer(*ventana), QString());
        dialogo->close();
    }

    monedero_por_tecla();
    DialogoAyuda ayuda(ventana.get());
    ayuda.setModal(true);
    ayuda.show();
    activar(&ayuda);
    pasar_antirrebote();
    // The coin key adds 2, from 3 to 5. The help would close on an ordinary key, so staying open
    // shows that the filter swallowed this one.
    QTest::keyClick(&ayuda, Qt::Key_F9);
    EXPECT_EQ(credits::balance(), esperado + 2);
    EXPECT_TRUE(ayuda.isVisible());
}

TEST_F(Filtro, AnotherActiveWindowMakesItStandAside)
{
    VentanaVideo otra;
    otra.resize(320, 200);
    otra.show();
    activar(&otra);
    // No modal dialog is open here; another active window is enough to make the filter step aside.
    EXPECT_FALSE(filtro().atiende());
    QTest::mouseClick(&otra, Qt::LeftButton);
    EXPECT_EQ(credits::balance(), 0);
    EXPECT_EQ(informes.at(0).resultado, QStringLiteral("reconocido: daria 1 credito"));
}

TEST_F(Filtro, ACoinKeyCreditsAndNeverReachesTheWindow)
{
    monedero_por_tecla();
    Contador llegan(ventana.get());
    QTest::keyClick(ventana.get(), Qt::Key_F9);
    EXPECT_EQ(credits::balance(), 2);
    EXPECT_EQ(informes.at(0), (Informe{"Tecla", "F9  [" + F9 + "]", "+2 creditos"}));
    EXPECT_EQ(llegan.teclas, 0);

    // Clicks are no coins in this mode: they go on.
    informes.clear();
    // The refusal names its own reason, that the mouse acceptor is off, and not the one for a
    // wrong button or the debounce.
    QTest::mouseClick(fila(), Qt::LeftButton);
    EXPECT_EQ(credits::balance(), 2);
    EXPECT_EQ(informes.at(0), (Informe{"Clic", "izquierdo", "el monedero por mouse esta desactivado"}));

    // A key both the coin key and a learned button counts as a coin.
    pasar_antirrebote();
    // F9 is now both the coin key and a learned digit. The coin comes first: the balance goes from
    // 2 to 4 and no digit is written.
    get_hardware().asignar(F9, QStringLiteral("digito_3"));
    get_config().set("control_activo", true);
    get_hardware().recargar();
    QTest::keyClick(ventana.get(), Qt::Key_F9);
    EXPECT_EQ(credits::balance(), 4);
    EXPECT_EQ(test::AccesoVentana::buffer(*ventana), QString());
}

TEST_F(Filtro, ALearnedKeyActsOnceEvenWhenHeld)
{
    aprender(true);
    Contador llegan(ventana.get());
    // Only the press is sent, so the key counts as held until the release further down.
    QTest::keyPress(ventana.get(), Qt::Key_F7);
    EXPECT_EQ(test::AccesoVentana::buffer(*ventana), QStringLiteral("7"));
    EXPECT_EQ(informes.at(0), (Informe{"Tecla", "F7  [" + F7 + "]", "control: digito_7"}));
    EXPECT_EQ(llegan.teclas, 0);

    // The receiver's auto-repeat passes through untouched, unreported.
    for (int i = 0; i < 5; ++i)
        QTest::simulateEvent(ventana.get(), true, Qt::Key_F7, Qt::NoModifier, QString(), true);
    QTest::keyRelease(ventana.get(), Qt::Key_F7);
    EXPECT_EQ(test::AccesoVentana::buffer(*ventana), QStringLiteral("7"));
    EXPECT_EQ(informes.size(), 1u);
    // Five repeats came through, while the first press is missing from the count because the
    // filter swallowed it.
    EXPECT_EQ(llegan.teclas, 5);
}

// Without detectable auto-repeat the X server repeats a held key as release
// and press pairs with one time stamp, which Qt does not always flag.
TEST_F(Filtro, AReleaseAndPressAtOneInstantIsARepeat)
{
    aprender(true);
    // Sends a key event with a chosen time stamp and without Qt's repeat flag, so only the stamps
    // can tell a repeat from a new press.
    const auto enviar = [&](QEvent::Type tipo, quint64 instante) {
        QKeyEvent e(tipo, Qt::Key_F7, Qt::NoModifier);
        e.setTimestamp(instante);
        QApplication::sendEvent(ventana.get(), &e);
    };
    enviar(QEvent::KeyPress, 1000);
    for (const quint64 t : {1500, 1533, 1566})  // the server repeating it
    {
        enviar(QEvent::KeyRelease, t);
        enviar(QEvent::KeyPress, t);
    }
    // The real release: no press with the same stamp follows. The one at 1750 is therefore new and
    // writes the second 7, while the pairs at 1500, 1533 and 1566 wrote nothing.
    enviar(QEvent::KeyRelease, 1600);
    EXPECT_EQ(test::AccesoVentana::buffer(*ventana), QStringLiteral("7"));
    EXPECT_EQ(informes.size(), 1u);

    // Pressed again by a hand, later: it acts again.
    enviar(QEvent::KeyPress, 1750);
    EXPECT_EQ(test::AccesoVentana::buffer(*ventana), QStringLiteral("77"));
}

TEST_F(Filtro, UnlearnedOrSwitchedOffKeysGoOnToTheWindow)
{
    // In the third row both reasons apply, and the missing assignment is the one reported.
    const struct {
        bool aprendido;
        bool control_activo;
        QString resultado;
    } casos[] = {
        {false, true, "sin asignar"},
        {true, false, "el control remoto esta desactivado"},
        {false, false, "sin asignar"},
    };
    for (const auto& c : casos) {
        // The map is emptied first, because an assignment from an earlier row would otherwise
        // still count.
        get_hardware().limpiar_mapa();
        if (c.aprendido)
            get_hardware().asignar(F7, QStringLiteral("digito_7"));
        get_config().set("control_activo", c.control_activo);
        get_hardware().recargar();
        informes.clear();
        // Created inside the loop so that each case counts from zero.
        Contador llegan(ventana.get());
        QTest::keyClick(ventana.get(), Qt::Key_F7);
        EXPECT_EQ(test::AccesoVentana::buffer(*ventana), QString()) << c.resultado.toStdString();
        ASSERT_FALSE(informes.empty());
        EXPECT_EQ(informes[0], (Informe{"Tecla", "F7  [" + F7 + "]", c.resultado}));
        EXPECT_GT(llegan.teclas, 0);
    }
    // An ordinary keypad key reaches the window's own handling.
    informes.clear();
    // A plain digit key needs no assignment: the filter reports it as unassigned and the window
    // itself writes the 4.
    QTest::keyClick(ventana.get(), Qt::Key_4, Qt::NoModifier);
    EXPECT_EQ(test::AccesoVentana::buffer(*ventana), QStringLiteral("4"));
    EXPECT_EQ(informes.at(0).detalle, "'4'  [" + QString::number(int(Qt::Key_4)) + ":0]");
    EXPECT_EQ(informes.at(0).resultado, QStringLiteral("sin asignar"));
}

TEST_F(Filtro, WhenNotActiveItOnlyReportsWhatItWouldDo)
{
    aprender(true);
    // The window is still active, so only this switch keeps the filter from acting.
    filtro().set_activo(false);
    EXPECT_FALSE(filtro().atiende());

    QTest::mouseClick(fila(), Qt::LeftButton);
    QTest::keyClick(ventana.get(), Qt::Key_F7);
    pasar_antirrebote();
    // The acceptor changes from mouse to key halfway through, so that one run covers a click, a
    // learned key and a coin key.
    monedero_por_tecla();
    QTest::keyClick(ventana.get(), Qt::Key_F9);

    EXPECT_EQ(credits::balance(), 0);
    EXPECT_EQ(test::AccesoVentana::buffer(*ventana), QString());
    // An event that is let through can be seen again on its way up, and a click then turns up with
    // the debounce message. Neighbouring reports with the same detail are reduced to the first,
    // which holds the real verdict.
    std::vector<Informe> primeros;
    for (const Informe& i : informes)
        if (primeros.empty() || primeros.back().detalle != i.detalle)
            primeros.push_back(i);
    EXPECT_EQ(primeros,
        (std::vector<Informe>{
            {"Clic", "izquierdo", "reconocido: daria 1 credito"},
            {"Tecla", "F7  [" + F7 + "]", "reconocida: haria 'digito_7'"},
            {"Tecla", "F9  [" + F9 + "]", "reconocida: daria 2 creditos"},
        }));

    filtro().set_activo(true);
    // The F9 that was only reported may still be within the debounce, so the wait comes before it
    // is pressed again.
    pasar_antirrebote();
    QTest::keyClick(ventana.get(), Qt::Key_F9);
    QTest::keyClick(ventana.get(), Qt::Key_F7);
    EXPECT_EQ(credits::balance(), 2);
    EXPECT_EQ(test::AccesoVentana::buffer(*ventana), QStringLiteral("7"));
}

TEST_F(Filtro, ObserversAreKeptOnceInOrderAndTheirFailuresIgnored)
{
    // Declared before the observers, so that it outlives them and their callbacks never write to a
    // vector already destroyed.
    std::vector<QString> orden;
    QObject a;
    QObject b;
    // Held by pointer so that it can be destroyed in the middle of the test.
    auto c = std::make_unique<QObject>();
    // Throws after noting its turn: b, registered later, must still be called.
    filtro().espiar(&a, [&](const QString&, const QString&, const QString&) {
        orden.push_back("a");
        throw std::runtime_error("roto");
    });
    // A second registration for the same object changes nothing, so the first callback remains in
    // use.
    filtro().espiar(&a, [&](const QString&, const QString&, const QString&) { orden.push_back("a otra vez"); });
    filtro().espiar(&b, [&](const QString&, const QString&, const QString&) { orden.push_back("b"); });
    filtro().espiar(c.get(), [&](const QString&, const QString&, const QString&) { orden.push_back("c"); });
    c.reset();  // a destroyed observer is dropped by itself

    QTest::keyClick(ventana.get(), Qt::Key_F2);
    EXPECT_EQ(orden, (std::vector<QString>{"a", "b"}));
    // The fixture's own observer was registered before the one that throws and received the report
    // once.
    EXPECT_EQ(informes.size(), 1u);

    orden.clear();
    filtro().dejar_de_espiar(&a);
    // Removing an observer that is already gone has no effect.
    filtro().dejar_de_espiar(&a);
    QTest::keyClick(ventana.get(), Qt::Key_F2);
    EXPECT_EQ(orden, (std::vector<QString>{"b"}));
}

TEST_F(Filtro, RemovedItSeesNothingAndInstallingTwiceReportsOnce)
{
    filtro().quitar();
    QTest::mouseClick(fila(), Qt::LeftButton);
    EXPECT_EQ(credits::balance(), 0);
    EXPECT_TRUE(informes.empty());

    filtro().instalar();
    filtro().instalar();
    pasar_antirrebote();
    // The key goes straight to the top-level window, so a second report could only come from the
    // filter being installed twice.
    QTest::keyClick(ventana.get(), Qt::Key_F2);
    EXPECT_EQ(informes.size(), 1u);
}

// A coin the database cannot store must not end the kiosk: the failure
// becomes an error notice and the next coin works again.
TEST_F(Filtro, ACoinTheDatabaseRefusesIsAnErrorNoticeNotAnEnd)
{
    std::vector<QString> errores;
    QObject::connect(engine.get(), &Engine::message, [&](const QString& texto, NivelAviso nivel) {
        // Other levels are ignored, so the count below concerns errors alone.
        if (nivel == NivelAviso::error)
            errores.push_back(texto);
    });
    // SQLite refuses writes on this connection until the setting is turned off, which must happen
    // before the second coin.
    db().execute("PRAGMA query_only = ON");
    QTest::mouseClick(fila(), Qt::LeftButton);
    db().execute("PRAGMA query_only = OFF");
    EXPECT_EQ(credits::balance(), 0);
    ASSERT_EQ(errores.size(), 1u);
    EXPECT_TRUE(errores[0].startsWith(QStringLiteral("No se pudo guardar en la base de datos: ")))
        << errores[0].toStdString();
    // The notice gives the reason without the SQL statement that failed, since it is meant for the
    // screen.
    EXPECT_FALSE(errores[0].contains(QStringLiteral("INSERT"), Qt::CaseInsensitive)) << errores[0].toStdString();

    // The refused coin may have started the debounce too; after the wait the next click is judged
    // as a new coin.
    pasar_antirrebote();
    QTest::mouseClick(fila(), Qt::LeftButton);
    EXPECT_EQ(credits::balance(), 1);
}

}  // namespace
