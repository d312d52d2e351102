// The video output of the real customer window: in the integrated mode a
// real MP4 plays on the window's canvas (on an X server of its own, since the
// offscreen platform renders no video), gives way to the menu on a key and
// comes back after `segundos_menu`; in the second-screen mode (on a platform
// with two screens) the video window takes the monitor asked for and
// announces each song.
#include "support/catalogo_sql.h"
#include "support/data_folder.h"
#include "support/esperar.h"
#include "support/fake_media.h"
#include "support/media.h"
#include "support/piezas_ventana.h"
#include "support/plataformas.h"
#include "support/reglas_de_prueba.h"
#include "support/xvfb.h"
#include "tocalia/core/config.h"
#include "tocalia/playback/engine.h"
#include "tocalia/ui/screen/main_window.h"
#include "tocalia/ui/screen/video.h"
#include "tocalia/ui/theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QScreen>
#include <QStackedWidget>
#include <QTest>
#include <QVideoSink>
#include <QVideoWidget>
#include <QWindow>
#include <gtest/gtest.h>
#include <memory>

using namespace tocalia;
using namespace tocalia::ui;

namespace {

class VideoVentana : public test::DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        theme::set_escala(QStringLiteral("1.0"));
        theme::set_tema(QStringLiteral("oscuro"));
        test::sin_reglas_de_admision(0);
        get_config().set("titulo", "Bar La Esquina");
        artista =
            test::sql_artista(db(), test::sql_genero(db(), QStringLiteral("Videos")), QStringLiteral("Los Colores"));
    }

    void TearDown() override
    {
        ventana.reset();
        engine.reset();
        DataFolderTest::TearDown();
    }

    Song cancion(const QString& titulo, const QString& fuente, const QString& extension)
    {
        const QString path = test::copiar(fuente, file(QStringLiteral("musica")), titulo + extension);
        return test::sql_cancion(db(), artista, test::CancionSql{.title = titulo, .path = path, .duration = 20});
    }

    void abrir_ventana()
    {
        ventana = std::make_unique<VentanaTocalia>(*engine);
        ventana->resize(1366, 768);
        ventana->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(ventana.get()));
        ventana->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(ventana.get()));
    }

    int pagina() const { return test::pieza::area(*ventana)->currentIndex(); }

    qint64 artista = 0;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<VentanaTocalia> ventana;
};

TEST_F(VideoVentana, IntegratedVideoPlaysOnTheCanvasGivesWayToAKeyAndComesBack)
{
    if (!test::en_otra_plataforma()) {
        test::ServidorX x;
        test::relanzar_prueba(QStringLiteral("xcb"), x.entorno());
        return;
    }
    get_config().set("modo_video", video::MODO_INTEGRADO);
    get_config().set("segundos_menu", 3);
    const Song clip =
        cancion(QStringLiteral("Carta de ajuste"), test::video(QStringLiteral("ajuste.mp4"), 30.0), ".mp4");
    const Song tema = cancion(QStringLiteral("Solo sonido"), test::tono(QStringLiteral("sonido.mp3"), 30.0), ".mp3");
    engine = std::make_unique<Engine>();
    abrir_ventana();
    LienzoVideo* lienzo = test::pieza::lienzo(*ventana);
    ASSERT_NE(lienzo, nullptr);
    EXPECT_EQ(test::pieza::area(*ventana)->widget(1), lienzo);
    EXPECT_EQ(pagina(), 0);
    EXPECT_FALSE(lienzo->en_video());
    EXPECT_EQ(lienzo->reposo()->text(), QStringLiteral("Bar La Esquina"));

    // The video fills the main area, and the X server shows its picture.
    int cuadros = 0;
    QObject::connect(lienzo->video()->videoSink(), &QVideoSink::videoFrameChanged, [&] { ++cuadros; });
    ASSERT_TRUE(engine->pedir(clip));
    EXPECT_TRUE(test::esperar_hasta([&] { return pagina() == 1 && lienzo->en_video(); }, 20000));
    test::Tinta vista;
    EXPECT_TRUE(test::esperar_hasta(
        [&] {
            vista = test::tinta(test::captura_x(*lienzo));
            return vista.no_negro > 0.3 && vista.colores >= 4;
        },
        60000))
        << vista.no_negro << " " << vista.colores << ", frames " << cuadros;

    // A key brings the menu back at once; the video returns after
    // segundos_menu without keys.
    QTest::keyClick(ventana.get(), Qt::Key_Slash);
    EXPECT_EQ(pagina(), 0);
    QElapsedTimer desde_la_tecla;
    desde_la_tecla.start();
    EXPECT_TRUE(test::esperar_hasta([&] { return pagina() == 1; }, 20000));
    // Coarse timers may fire 5 % early, and the clock here starts after the
    // window started its own.
    EXPECT_GE(desde_la_tecla.elapsed(), 2700);
    EXPECT_TRUE(test::esperar_hasta([&] { return test::tinta(test::captura_x(*lienzo)).no_negro > 0.3; }, 20000));

    // An audio song: the menu stays, the canvas behind it holds the title
    // and the artist.
    ASSERT_TRUE(engine->pedir(tema));
    engine->saltar();
    EXPECT_TRUE(test::esperar_hasta(
        [&] { return lienzo->reposo()->text() == QStringLiteral("Solo sonido\nLos Colores"); }, 20000))
        << lienzo->reposo()->text().toStdString();
    EXPECT_FALSE(lienzo->en_video());
    EXPECT_EQ(pagina(), 0);
    test::esperar(100);
    EXPECT_EQ(pagina(), 0);
    engine->shutdown();
}

TEST_F(VideoVentana, SecondScreenTakesTheMonitorAskedForAndAnnouncesEachSong)
{
    if (!test::en_otra_plataforma()) {
        test::relanzar_en_dos_pantallas();
        return;
    }
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    QScreen* tele = QGuiApplication::screens().at(1);
    get_config().set("modo_video", video::MODO_SEGUNDA_PANTALLA);
    get_config().set("pantalla_video", 3);  // beyond the two present: the last one
    const QString mp4 = test::video(QStringLiteral("ajuste.mp4"), 1.0);
    const Song a = cancion(QStringLiteral("Primera"), mp4, ".mp4");
    const Song b = cancion(QStringLiteral("Segunda"), test::tono(QStringLiteral("sonido.mp3"), 1.0), ".mp3");
    const Song c = cancion(QStringLiteral("Tercera"), mp4, ".mp4");
    auto fake = std::make_unique<test::FakeMediaBackend>();
    test::FakeMediaBackend* media = fake.get();
    engine = std::make_unique<Engine>(std::move(fake));
    abrir_ventana();

    VentanaVideo* segunda = test::AccesoVentana::ventana_video(*ventana);
    ASSERT_NE(segunda, nullptr);
    EXPECT_TRUE(test::esperar_hasta([&] { return segunda->geometry() == tele->geometry(); }));
    EXPECT_TRUE(segunda->isFullScreen());
    EXPECT_EQ(segunda->screen(), tele);
    EXPECT_EQ(segunda->cursor().shape(), Qt::BlankCursor);
    EXPECT_EQ(media->video_output(), segunda->video());
    EXPECT_EQ(segunda->lienzo()->reposo()->text(), QStringLiteral("Bar La Esquina"));
    // The cabinet's window stays in front with the menu.
    EXPECT_TRUE(test::esperar_hasta([&] { return QApplication::activeWindow() == ventana.get(); }));
    EXPECT_EQ(pagina(), 0);

    ASSERT_TRUE(engine->pedir(a));
    ASSERT_TRUE(engine->pedir(b));
    ASSERT_TRUE(engine->pedir(c));
    EXPECT_TRUE(segunda->lienzo()->en_video());
    EXPECT_EQ(pagina(), 0);
    EXPECT_EQ(segunda->franja()->text(), QStringLiteral("♪  Primera   ·   Los Colores"));

    // The next song announces itself with the one after it.
    media->end_of_media();
    EXPECT_TRUE(test::esperar_hasta([&] { return engine->cancion_actual() && engine->cancion_actual()->id == b.id; }));
    QElapsedTimer desde_el_anuncio;
    desde_el_anuncio.start();
    EXPECT_EQ(segunda->franja()->text(), QStringLiteral("♪  Segunda   ·   Los Colores        SIGUE:  Tercera"));
    EXPECT_TRUE(segunda->franja()->isVisible());
    EXPECT_EQ(segunda->temporizador().interval(), 8000);
    EXPECT_EQ(segunda->lienzo()->reposo()->text(), QStringLiteral("Segunda\nLos Colores"));
    EXPECT_FALSE(segunda->lienzo()->en_video());
    EXPECT_EQ(pagina(), 0);
    EXPECT_TRUE(test::esperar_hasta([&] { return !segunda->franja()->isVisible(); }, 20000));
    EXPECT_GE(desde_el_anuncio.elapsed(), 7200);  // 90 %: coarse timers, and this clock starts late

    // The last one has nothing after it.
    media->end_of_media();
    EXPECT_TRUE(test::esperar_hasta([&] { return engine->cancion_actual() && engine->cancion_actual()->id == c.id; }));
    EXPECT_EQ(segunda->franja()->text(), QStringLiteral("♪  Tercera   ·   Los Colores"));
    EXPECT_TRUE(segunda->franja()->isVisible());
    EXPECT_TRUE(segunda->lienzo()->en_video());

    // Configuring again replaces the window; leaving the mode drops it.
    get_config().set("modo_video", video::MODO_DESACTIVADO);
    ventana->configurar_video();
    EXPECT_EQ(test::AccesoVentana::ventana_video(*ventana), nullptr);
    EXPECT_EQ(media->video_output(), nullptr);
    engine->shutdown();
}

}  // namespace
