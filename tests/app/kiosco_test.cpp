// The real program as a kiosk: `tocalia --ventana` on its own Xvfb, driven
// with real X key and pointer events through xdotool; the effects are read
// from the database the program writes.
#include "support/biblioteca.h"
#include "support/data_folder.h"
#include "support/esperar.h"
#include "support/xvfb.h"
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
        if (programa_.state() != QProcess::NotRunning) {
            programa_.kill();
            programa_.waitForFinished(5000);
        }
        reset_hardware();
        DataFolderTest::TearDown();
    }

    // Starts the program and waits for its window to be mapped and focused.
    void arrancar()
    {
        programa_.setProcessEnvironment(x_.entorno());
        programa_.setProcessChannelMode(QProcess::MergedChannels);
        programa_.start(QStringLiteral(TOCALIA_BIN), {QStringLiteral("--ventana")});
        ASSERT_TRUE(programa_.waitForStarted(30000));
        // Generous: a first run on a cold machine builds font and plugin caches.
        ventana_ = x_.esperar_ventana(QStringLiteral("TOCALIA"), 90000);
        ASSERT_FALSE(ventana_.isEmpty()) << programa_.readAll().toStdString();
        enfocar(ventana_);
    }
    void enfocar(const QString& id) { x_.xdotool({"windowfocus", "--sync", id}); }
    // Real key presses through the X server (XTEST), to the focused window.
    void teclas(const QStringList& nombres)
    {
        QStringList args{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("60")};
        args += nombres;
        ASSERT_EQ(x_.xdotool(args).code, 0);
    }
    static QStringList digitos(const QString& texto)
    {
        QStringList k;
        for (const QChar c : texto)
            k.append(QString(c));
        return k;
    }
    QString ajuste(const char* clave)
    {
        return db().scalar("SELECT value FROM settings WHERE key = ?", {QString::fromLatin1(clave)}).toString();
    }
    int reproducciones(qint64 song_id)
    {
        return db().scalar("SELECT COUNT(*) FROM plays WHERE song_id = ?", {song_id}).toInt();
    }

    test::ServidorX x_;
    QProcess programa_;
    QString ventana_;
};

TEST_F(Kiosco, GenreArtistAndSongCodeWithEnterPlayTheSong)
{
    ASSERT_NO_FATAL_FAILURE(arrancar());
    const Song brisa = test::cancion_titulada(QStringLiteral("Brisa"));
    // Rock, then Ana, then her song's code.
    teclas({"0", "1", "Return", "0", "1", "Return"});
    teclas(digitos(brisa.code) + QStringList{"Return"});
    ASSERT_TRUE(test::esperar_hasta([&] { return reproducciones(brisa.id) == 1; }, 20000))
        << programa_.readAll().toStdString();
    EXPECT_EQ(programa_.state(), QProcess::Running);
}

TEST_F(Kiosco, ACoinClickOverTheListCreditsOnceAndTheProgramKeepsRunning)
{
    Config& c = get_config();
    c.set(QStringLiteral("modo_libre"), false);
    c.set(QStringLiteral("monedero_modo"), QStringLiteral("mouse"));
    ASSERT_NO_FATAL_FAILURE(arrancar());
    // The pointer rests over the list, in the middle of the main area.
    ASSERT_EQ(x_.xdotool({"mousemove", "--window", ventana_, "400", "330"}).code, 0);
    ASSERT_EQ(x_.xdotool({"click", "1"}).code, 0);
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
    ASSERT_EQ(x_.xdotool({"keydown", "F5"}).code, 0);
    test::esperar(1500);
    ASSERT_EQ(x_.xdotool({"keyup", "F5"}).code, 0);
    ASSERT_TRUE(test::esperar_hasta([&] { return ajuste("creditos").toInt() > antes; }, 20000));
    test::esperar(500);
    EXPECT_EQ(ajuste("creditos").toInt(), antes + 1);

    teclas({"F6"});
    ASSERT_TRUE(test::esperar_hasta([&] { return ajuste("volumen") == "85"; }, 20000));

    teclas({"0", "9", "9", "Return"});
    const QString clave = x_.esperar_ventana(QStringLiteral("CLAVE DEL OPERADOR"));
    ASSERT_FALSE(clave.isEmpty());
    enfocar(clave);
    teclas({"7", "2", "6", "4", "Return"});
    ASSERT_TRUE(programa_.waitForFinished(20000)) << programa_.readAll().toStdString();
    EXPECT_EQ(programa_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(programa_.exitCode(), 0);
    EXPECT_EQ(ajuste("volumen"), "85");
}

TEST_F(Kiosco, AWrongOperatorCodeKeepsTheKioskRunning)
{
    ASSERT_NO_FATAL_FAILURE(arrancar());
    teclas({"0", "9", "9", "Return"});
    const QString clave = x_.esperar_ventana(QStringLiteral("CLAVE DEL OPERADOR"));
    ASSERT_FALSE(clave.isEmpty());
    enfocar(clave);
    teclas({"1", "1", "1", "1", "Return", "Escape"});
    test::esperar(1000);
    EXPECT_EQ(programa_.state(), QProcess::Running);
}

}  // namespace
