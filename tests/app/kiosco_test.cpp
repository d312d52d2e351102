// The real program as a kiosk: `tocalia --ventana` on its own Xvfb (with the
// openbox window manager where a desktop's keys matter), driven with real X
// key and pointer events through xdotool; the effects are read from the
// database the program writes.
#include "support/biblioteca.h"
#include "support/data_folder.h"
#include "support/esperar.h"
#include "support/programa_x.h"
#include "tocalia/core/config.h"
#include "tocalia/hardware/hardware.h"

#include <QProcess>
#include <gtest/gtest.h>

using namespace tocalia;

namespace {

class Kiosco : public test::DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        test::biblioteca_pequena(file(QStringLiteral("musica")));
        Config& c = get_config();
        c.set(QStringLiteral("musica_ambiental"), false);
        c.set(QStringLiteral("modo_libre"), true);
        c.set(QStringLiteral("mostrar_logo"), false);
        c.set(QStringLiteral("escala_ui"), QStringLiteral("1.0"));
    }
    void TearDown() override
    {
        programa_.terminar();
        if (openbox_.state() != QProcess::NotRunning) {
            openbox_.kill();
            openbox_.waitForFinished(5000);
        }
        reset_hardware();
        DataFolderTest::TearDown();
    }

    // Starts the program and waits for its window to be mapped and focused.
    void arrancar()
    {
        // Generous: a first run on a cold machine builds font and plugin caches.
        ventana_ = programa_.arrancar({QStringLiteral("--ventana")}, 90000);
        ASSERT_FALSE(ventana_.isEmpty()) << programa_.salida();
        programa_.enfocar(ventana_);
    }
    // A window manager on the test's X server, as a desktop session has one:
    // started before the program, ready when it has claimed the screen.
    void gestor_de_ventanas()
    {
        openbox_.setProcessEnvironment(programa_.x().entorno());
        openbox_.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        ASSERT_TRUE(openbox_.waitForStarted(10000)) << "openbox did not start (scripts/deps.sh)";
        ASSERT_TRUE(test::esperar_hasta(
            [&] {
                const test::Salida s = test::ejecutar(QStringLiteral("xprop"),
                    {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")}, programa_.x().entorno());
                return s.code == 0 && s.out.contains("window id");
            },
            20000));
    }
    // The window that holds the keyboard focus now.
    QString activa() { return QString::fromLatin1(programa_.x().xdotool({"getactivewindow"}).out).trimmed(); }
    // Whether the operator-code dialog is on screen.
    bool pide_clave() { return !programa_.x().esperar_ventana(QStringLiteral("CLAVE DEL OPERADOR"), 3000).isEmpty(); }
    void tocar(const Song& s) { teclas(test::ProgramaEnX::digitos(s.code) + QStringList{"Return"}); }

    // Real key presses through the X server (XTEST), to the focused window.
    void teclas(const QStringList& nombres) { ASSERT_TRUE(programa_.teclas(nombres)); }
    QString ajuste(const char* clave)
    {
        return db().scalar("SELECT value FROM settings WHERE key = ?", {QString::fromLatin1(clave)}).toString();
    }
    int reproducciones(qint64 song_id)
    {
        return db().scalar("SELECT COUNT(*) FROM plays WHERE song_id = ?", {song_id}).toInt();
    }

    test::ProgramaEnX programa_;
    QProcess openbox_;
    QString ventana_;
};

TEST_F(Kiosco, GenreArtistAndSongCodeWithEnterPlayTheSong)
{
    ASSERT_NO_FATAL_FAILURE(arrancar());
    const Song brisa = test::cancion_titulada(QStringLiteral("Brisa"));
    // Rock, then Ana, then her song's code.
    teclas({"0", "1", "Return", "0", "1", "Return"});
    teclas(test::ProgramaEnX::digitos(brisa.code) + QStringList{"Return"});
    ASSERT_TRUE(test::esperar_hasta([&] { return reproducciones(brisa.id) == 1; }, 20000)) << programa_.salida();
    EXPECT_EQ(programa_.proceso().state(), QProcess::Running);
}

TEST_F(Kiosco, ACoinClickOverTheListCreditsOnceAndTheProgramKeepsRunning)
{
    Config& c = get_config();
    c.set(QStringLiteral("modo_libre"), false);
    c.set(QStringLiteral("monedero_modo"), QStringLiteral("mouse"));
    ASSERT_NO_FATAL_FAILURE(arrancar());
    // The pointer rests over the list, in the middle of the main area.
    ASSERT_EQ(programa_.x().xdotool({"mousemove", "--window", ventana_, "400", "330"}).code, 0);
    ASSERT_EQ(programa_.x().xdotool({"click", "1"}).code, 0);
    ASSERT_TRUE(test::esperar_hasta([&] { return ajuste("creditos") == "1"; }, 20000));
    test::esperar(500);
    EXPECT_EQ(ajuste("creditos"), "1");
    EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM credit_log WHERE reason = 'monedero'").toInt(), 1);
}

TEST_F(Kiosco, AHeldLearnedRemoteKeyActsOnceAndOperatorCodeExitStoresTheVolume)
{
    Config& c = get_config();
    c.set(QStringLiteral("modo_libre"), false);
    c.set(QStringLiteral("control_activo"), true);
    c.set(QStringLiteral("control_modo"), QStringLiteral("teclado"));
    get_hardware().recargar();
    // F5 and F6 on X11: Qt's key code and the X keysym.
    get_hardware().asignar(QStringLiteral("%1:%2").arg(int(Qt::Key_F5)).arg(0xffc2), QStringLiteral("credito"));
    get_hardware().asignar(QStringLiteral("%1:%2").arg(int(Qt::Key_F6)).arg(0xffc3), QStringLiteral("volumen_mas"));
    ASSERT_FALSE(ajuste("control_mapa").isEmpty());
    ASSERT_NO_FATAL_FAILURE(arrancar());

    // A tap first, until the window takes keys (it may still be settling
    // into the focus it was given).
    ASSERT_TRUE(test::esperar_hasta(
        [&] {
            teclas({"F5"});
            return test::esperar_hasta([&] { return ajuste("creditos").toInt() > 0; }, 1000);
        },
        30000));
    test::esperar(300);
    const int antes = ajuste("creditos").toInt();

    // Held for over a second: the server repeats it, the action runs once.
    ASSERT_EQ(programa_.x().xdotool({"keydown", "F5"}).code, 0);
    test::esperar(1500);
    ASSERT_EQ(programa_.x().xdotool({"keyup", "F5"}).code, 0);
    ASSERT_TRUE(test::esperar_hasta([&] { return ajuste("creditos").toInt() > antes; }, 20000));
    test::esperar(500);
    EXPECT_EQ(ajuste("creditos").toInt(), antes + 1);

    teclas({"F6"});
    ASSERT_TRUE(test::esperar_hasta([&] { return ajuste("volumen") == "85"; }, 20000));

    teclas({"0", "9", "9", "Return"});
    ASSERT_TRUE(programa_.clave(QStringLiteral("7264")));
    ASSERT_TRUE(programa_.proceso().waitForFinished(20000)) << programa_.salida();
    EXPECT_EQ(programa_.proceso().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(programa_.proceso().exitCode(), 0);
    EXPECT_EQ(ajuste("volumen"), "85");
}

TEST_F(Kiosco, AWrongOperatorCodeKeepsTheKioskRunning)
{
    ASSERT_NO_FATAL_FAILURE(arrancar());
    teclas({"0", "9", "9", "Return"});
    ASSERT_TRUE(programa_.clave(QStringLiteral("1111")));
    teclas({"Escape"});
    test::esperar(1000);
    EXPECT_EQ(programa_.proceso().state(), QProcess::Running);
}

// Alt+F4 under a window manager asks the kiosk to close: refused, the
// window stays as it was and keeps the keys; 099 with the code still ends it.
TEST_F(Kiosco, AWindowManagersCloseIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(gestor_de_ventanas());
    ASSERT_NO_FATAL_FAILURE(arrancar());
    ASSERT_TRUE(test::esperar_hasta([&] { return activa() == ventana_; }, 20000));
    const QByteArray geometria = programa_.x().xdotool({"getwindowgeometry", ventana_}).out;
    teclas({"alt+F4"});
    test::esperar(1500);
    ASSERT_EQ(programa_.proceso().state(), QProcess::Running) << programa_.salida();
    EXPECT_FALSE(programa_.x().esperar_ventana(QStringLiteral("TOCALIA"), 1000).isEmpty());
    EXPECT_EQ(programa_.x().xdotool({"getwindowgeometry", ventana_}).out, geometria);
    EXPECT_EQ(activa(), ventana_);
    teclas({"0", "9", "9", "Return"});
    ASSERT_TRUE(programa_.clave(QStringLiteral("7264")));
    ASSERT_TRUE(programa_.proceso().waitForFinished(20000)) << programa_.salida();
    EXPECT_EQ(programa_.proceso().exitCode(), 0);
}

// Three wrong codes at the keypad: the right one is refused, also after the
// power is cut and the kiosk starts again; once the wait is over it passes.
TEST_F(Kiosco, TooManyWrongCodesLockTheKeypadAcrossARestart)
{
    ASSERT_NO_FATAL_FAILURE(arrancar());
    teclas({"0", "9", "9", "Return"});
    for (const char* codigo : {"1111", "2222", "3333", "7264"})
        ASSERT_TRUE(programa_.clave(QString::fromLatin1(codigo)));
    test::esperar(1500);
    ASSERT_EQ(programa_.proceso().state(), QProcess::Running);
    EXPECT_TRUE(pide_clave());
    EXPECT_EQ(ajuste("clave_fallos"), "3");

    programa_.terminar();  // the power cut
    ASSERT_NO_FATAL_FAILURE(arrancar());
    teclas({"0", "9", "9", "Return"});
    ASSERT_TRUE(programa_.clave(QStringLiteral("7264")));
    test::esperar(1500);
    ASSERT_EQ(programa_.proceso().state(), QProcess::Running);

    programa_.terminar();
    db().execute("UPDATE settings SET value = '1' WHERE key = 'clave_espera_hasta'");  // the wait is over
    ASSERT_NO_FATAL_FAILURE(arrancar());
    teclas({"0", "9", "9", "Return"});
    ASSERT_TRUE(programa_.clave(QStringLiteral("7264")));
    ASSERT_TRUE(programa_.proceso().waitForFinished(20000)) << programa_.salida();
    EXPECT_EQ(ajuste("clave_fallos"), "0");
}

// The help open: a coin click over it is credited, and the help stays.
TEST_F(Kiosco, ACoinWhileTheHelpIsOpenIsCredited)
{
    Config& c = get_config();
    c.set(QStringLiteral("modo_libre"), false);
    c.set(QStringLiteral("monedero_modo"), QStringLiteral("mouse"));
    ASSERT_NO_FATAL_FAILURE(arrancar());
    teclas({"0", "0", "3", "Return"});
    const QString ayuda = programa_.x().esperar_ventana(QStringLiteral("Como usar la tocalia"));
    ASSERT_FALSE(ayuda.isEmpty());
    ASSERT_EQ(programa_.x().xdotool({"mousemove", "--window", ayuda, "200", "200"}).code, 0);
    ASSERT_EQ(programa_.x().xdotool({"click", "1"}).code, 0);
    ASSERT_TRUE(test::esperar_hasta([&] { return ajuste("creditos") == "1"; }, 20000));
    EXPECT_FALSE(programa_.x().esperar_ventana(QStringLiteral("Como usar la tocalia"), 1000).isEmpty());
}

// Second-screen video with one monitor, under a window manager: the keypad
// reaches the customer window from the start and after the administration.
TEST_F(Kiosco, WithOneMonitorTheSecondScreenModeLeavesTheKeypadToTheMenu)
{
    get_config().set(QStringLiteral("modo_video"), QStringLiteral("segunda_pantalla"));
    ASSERT_NO_FATAL_FAILURE(gestor_de_ventanas());
    ventana_ = programa_.arrancar({QStringLiteral("--ventana")}, 90000);
    ASSERT_FALSE(ventana_.isEmpty()) << programa_.salida();
    const Song alba = test::cancion_titulada(QStringLiteral("Alba"));
    const Song duna = test::cancion_titulada(QStringLiteral("Duna"));
    // No focus given by the test: the window manager's and the program's.
    ASSERT_TRUE(test::esperar_hasta([&] { return activa() == ventana_; }, 20000));
    tocar(alba);
    ASSERT_TRUE(test::esperar_hasta([&] { return reproducciones(alba.id) == 1; }, 20000)) << programa_.salida();

    teclas({"0", "0", "9", "Return"});
    ASSERT_TRUE(programa_.clave(QStringLiteral("7264")));
    const QString admin = programa_.x().esperar_ventana(QStringLiteral("Administracion de la tocalia"), 30000);
    ASSERT_FALSE(admin.isEmpty());
    programa_.enfocar(admin);
    teclas({"Escape"});
    ASSERT_TRUE(test::esperar_hasta([&] { return activa() == ventana_; }, 20000));
    tocar(duna);
    ASSERT_TRUE(test::esperar_hasta([&] { return reproducciones(duna.id) == 1; }, 20000)) << programa_.salida();
}

}  // namespace
