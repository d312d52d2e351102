/*
 * Exercises the video canvas and the window that carries it: switching between picture and idle
 * text, announcements on a bottom strip, restyling, and choice of monitor. The tests check results
 * through widget state, style sheet text, window geometry and pixels of grabbed images. Theme and
 * scale are shared state, so the fixture sets them again before every test. Because layout, timers
 * and window changes take effect through the event loop, a test either processes events or polls a
 * condition before it checks. Two tests start themselves again on another Qt platform and do their
 * checks in that second run.
 */
#include "tocalia/ui/screen/video.h"

#include "support/data_folder.h"
#include "support/esperar.h"
#include "support/media.h"
#include "support/plataformas.h"
#include "support/xvfb.h"
#include "tocalia/playback/player.h"
#include "tocalia/ui/theme.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QVideoSink>
#include <QVideoWidget>
#include <QWindow>
#include <gtest/gtest.h>

using namespace tocalia;
using namespace tocalia::ui;

namespace {

class Video : public test::DataFolderTest {
protected:
    void SetUp() override
    {
        // The theme is reset here because it outlives a test: one of the tests below ends with the
        // light theme set.
        DataFolderTest::SetUp();
        theme::set_escala(QStringLiteral("1.0"));
        theme::set_tema(QStringLiteral("oscuro"));
    }
};

// Allows for near-black shades: each channel may reach 15, so (15, 15, 15) is black but (16, 0, 0)
// is not.
bool es_negro(QRgb c)
{
    return qRed(c) < 16 && qGreen(c) < 16 && qBlue(c) < 16;
}

// Rows of the image that hold some pixel that is not black.
QList<int> filas_con_tinta(const QImage& imagen)
{
    QList<int> filas;
    for (int y = 0; y < imagen.height(); ++y)
        for (int x = 0; x < imagen.width(); ++x)
            if (!es_negro(imagen.pixel(x, y))) {
                // A row is added once, at its first inked pixel, which keeps the list ascending
                // and free of duplicates. The run count below relies on both.
                filas.append(y);
                break;
            }
    return filas;
}

// Separate runs of inked rows: one per line of text.
int renglones(const QList<int>& filas)
{
    // A run starts at the first entry or wherever the row number jumps by more than one: 10, 11,
    // 12, 30, 31 gives 2, and an empty list gives 0.
    int n = 0;
    for (int i = 0; i < filas.size(); ++i)
        if (i == 0 || filas[i] != filas[i - 1] + 1)
            ++n;
    return n;
}

TEST_F(Video, ModesInTheOrderTheSettingsOfferThem)
{
    // Fatal on a mismatch, because the lines below index the entries directly.
    ASSERT_EQ(video::MODOS.size(), 3u);
    EXPECT_STREQ(video::MODOS[0].nombre, "integrado");
    EXPECT_STREQ(video::MODOS[0].etiqueta, "En la misma pantalla");
    EXPECT_STREQ(video::MODOS[1].nombre, "segunda_pantalla");
    EXPECT_STREQ(video::MODOS[1].etiqueta, "En un segundo monitor / televisor");
    EXPECT_STREQ(video::MODOS[2].nombre, "desactivado");
    EXPECT_STREQ(video::MODOS[2].etiqueta, "Sin video (solo audio)");
}

TEST_F(Video, ANewCanvasIsIdleWithAnEmptyLabel)
{
    for (const bool borde : {false, true}) {
        LienzoVideo lienzo(nullptr, borde);
        lienzo.resize(400, 300);
        lienzo.show();
        QApplication::processEvents();
        EXPECT_FALSE(lienzo.en_video());
        EXPECT_TRUE(lienzo.reposo()->isVisible());
        EXPECT_FALSE(lienzo.video()->isVisible());
        EXPECT_TRUE(lienzo.reposo()->text().isEmpty());
        // With the border on, the layout keeps one pixel free on every side; without it the
        // contents reach the edge.
        const int margen = borde ? 1 : 0;
        EXPECT_EQ(lienzo.layout()->contentsMargins(), QMargins(margen, margen, margen, margen));
        EXPECT_EQ(lienzo.styleSheet().contains(theme::p().borde), borde);
        EXPECT_EQ(lienzo.video()->aspectRatioMode(), Qt::KeepAspectRatio);
    }
}

TEST_F(Video, VideoThenIdleShowsTitleAndArtistCentredOnBlack)
{
    LienzoVideo lienzo(nullptr, true);
    lienzo.resize(500, 300);
    lienzo.show();
    lienzo.mostrar_video();
    QApplication::processEvents();
    EXPECT_TRUE(lienzo.en_video());
    EXPECT_TRUE(lienzo.video()->isVisible());
    EXPECT_FALSE(lienzo.reposo()->isVisible());

    lienzo.mostrar_reposo(QStringLiteral("Titulo <b>raro</b>\nArtista"));
    QApplication::processEvents();
    EXPECT_FALSE(lienzo.en_video());
    EXPECT_FALSE(lienzo.video()->isVisible());
    ASSERT_TRUE(lienzo.reposo()->isVisible());
    // The tags must come back as typed: a title containing markup is shown literally, not rendered
    // as bold.
    EXPECT_EQ(lienzo.reposo()->text(), QStringLiteral("Titulo <b>raro</b>\nArtista"));
    EXPECT_EQ(lienzo.reposo()->textFormat(), Qt::PlainText);
    EXPECT_EQ(lienzo.reposo()->alignment(), Qt::AlignCenter);

    // Inside the border: black all round, two lines of text about the middle.
    const QImage imagen = lienzo.reposo()->grab().toImage();
    ASSERT_FALSE(imagen.isNull());
    EXPECT_TRUE(es_negro(imagen.pixel(2, 2)));
    EXPECT_TRUE(es_negro(imagen.pixel(imagen.width() - 3, imagen.height() - 3)));
    const QList<int> filas = filas_con_tinta(imagen);
    ASSERT_FALSE(filas.isEmpty());
    // The newline gives two runs. The gap under the dot of an i adds none, since taller letters on
    // the same line ink those rows.
    EXPECT_EQ(renglones(filas), 2);
    // Compares the midpoint between the first and last inked rows with the middle of the label,
    // within a tenth of its height. For a label of 298 rows that is row 149, give or take 29.
    const int medio = (filas.first() + filas.last()) / 2;
    EXPECT_NEAR(medio, imagen.height() / 2, imagen.height() / 10);
}

TEST_F(Video, TheWindowIsFramelessBlackWithoutPointerAndItsStripHidden)
{
    VentanaVideo ventana(QStringLiteral("Bar La Esquina"));
    EXPECT_EQ(ventana.windowTitle(), QStringLiteral("Bar La Esquina - Video"));
    EXPECT_TRUE(ventana.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(ventana.cursor().shape(), Qt::BlankCursor);
    EXPECT_EQ(ventana.parentWidget(), nullptr);
    EXPECT_EQ(ventana.video(), ventana.lienzo()->video());
    EXPECT_FALSE(ventana.lienzo()->en_video());
    EXPECT_EQ(VentanaVideo().windowTitle(), QStringLiteral("TOCALIA - Video"));

    ventana.resize(640, 360);
    ventana.show();
    QApplication::processEvents();
    EXPECT_FALSE(ventana.franja()->isVisible());
    // A hidden strip takes no room in the layout, so the canvas has the whole window.
    EXPECT_EQ(ventana.lienzo()->geometry(), ventana.rect());
    // No child brings the pointer back.
    const QPoint centro = ventana.rect().center();
    // childAt gives the innermost visible child at that point. Its cursor is inherited from the
    // window unless some widget on the way sets its own, which would make the pointer show again.
    EXPECT_EQ(ventana.childAt(centro)->cursor().shape(), Qt::BlankCursor);
    EXPECT_TRUE(es_negro(ventana.grab().toImage().pixel(centro)));
}

TEST_F(Video, AnAnnouncementTakesTheBottomAndHidesWhenItsTimeIsUp)
{
    VentanaVideo ventana;
    ventana.resize(640, 360);
    ventana.show();
    // The strip shows what it is given, markup and all.
    const QString texto = QStringLiteral("♪  Uno <i>Dos</i>   ·   Alguien        SIGUE:  Otra");
    ventana.anunciar(texto);
    QApplication::processEvents();
    ASSERT_TRUE(ventana.franja()->isVisible());
    EXPECT_EQ(ventana.franja()->text(), texto);
    EXPECT_EQ(ventana.franja()->textFormat(), Qt::PlainText);
    EXPECT_FALSE(ventana.franja()->wordWrap());
    EXPECT_TRUE(ventana.temporizador().isSingleShot());
    // Checked both as a number and against the constant, so changing the constant alone makes this
    // test fail.
    EXPECT_EQ(ventana.temporizador().interval(), 8000);
    EXPECT_EQ(ventana.temporizador().interval(), video::ANUNCIO_MS);
    // QRect::bottom() is the last row inside the rectangle, hence the minus one: 359 in a window
    // 360 high. The layout settles through events, so the position is polled.
    EXPECT_TRUE(test::esperar_hasta([&] { return ventana.franja()->geometry().bottom() == ventana.height() - 1; }));
    EXPECT_EQ(ventana.lienzo()->height() + ventana.franja()->height(), ventana.height());
    EXPECT_GT(ventana.franja()->height(), 0);

    // A short one, to see it go and give the canvas its height back.
    ventana.anunciar(QStringLiteral("Breve"), 200);
    EXPECT_TRUE(test::esperar_hasta([&] { return !ventana.franja()->isVisible(); }));
    // Polled separately from the hiding, because the layout hands the freed height back in a later
    // event.
    EXPECT_TRUE(test::esperar_hasta([&] { return ventana.lienzo()->height() == ventana.height(); }));
}

TEST_F(Video, TheStripStaysReadableOnBlackInTheLightTheme)
{
    for (const char* tema : {"oscuro", "claro"}) {
        theme::set_tema(QString::fromLatin1(tema));
        VentanaVideo ventana;
        ventana.resize(640, 360);
        // Announced before the window is shown, so this also needs the strip to appear together
        // with its window.
        ventana.anunciar(QStringLiteral("MMMMMMMMMMMM"));
        ventana.show();
        QApplication::processEvents();
        const QImage franja = ventana.franja()->grab().toImage();
        // Counts pixels lighter than mid grey, each comparison adding 0 or 1. Dark text on the
        // black strip would leave the count near zero.
        int claros = 0;
        for (int y = 0; y < franja.height(); ++y)
            for (int x = 0; x < franja.width(); ++x)
                claros += qGray(franja.pixel(x, y)) > 128;
        EXPECT_GT(claros, 50) << tema;
    }
}

// The settings tab applies a new theme or scale to the running kiosk: the
// canvas and the strip take them without being built again.
TEST_F(Video, ThemeAndScaleChangesReachTheCanvasAndTheStrip)
{
    theme::aplicar(*qApp, QStringLiteral("oscuro"), QStringLiteral("1.0"));
    LienzoVideo lienzo(nullptr, true);
    VentanaVideo ventana;
    // Fixes the starting styles, so that the checks after the change prove the same widgets were
    // restyled.
    EXPECT_TRUE(lienzo.styleSheet().contains(theme::OSCURO.borde));
    EXPECT_TRUE(lienzo.reposo()->styleSheet().contains(theme::OSCURO.texto_tenue));
    EXPECT_TRUE(ventana.franja()->styleSheet().contains(QStringLiteral("font-size: 22px")));

    theme::aplicar(*qApp, QStringLiteral("claro"), QStringLiteral("1.5"));
    QApplication::processEvents();
    EXPECT_TRUE(lienzo.styleSheet().contains(theme::CLARO.borde)) << lienzo.styleSheet().toStdString();
    EXPECT_TRUE(lienzo.styleSheet().contains(QStringLiteral("border-radius: 18px")));
    EXPECT_TRUE(lienzo.reposo()->styleSheet().contains(theme::CLARO.texto_tenue));
    EXPECT_TRUE(lienzo.reposo()->styleSheet().contains(theme::fuente(26)));
    // The 22px seen at scale 1.0 becomes 22 × 1.5 = 33.
    EXPECT_TRUE(ventana.franja()->styleSheet().contains(QStringLiteral("font-size: 33px")))
        << ventana.franja()->styleSheet().toStdString();
    // The application object is shared with later tests, so the dark theme and scale 1.0 are put
    // back. The checks above are non-fatal, so a failed one still reaches this line.
    theme::aplicar(*qApp, QStringLiteral("oscuro"), QStringLiteral("1.0"));
}

// The second announcement starts about 1000 ms into the first one's 1500. If the first deadline
// still counted, the strip would go some 500 ms later, well short of the 1425 ms required at the
// end.
TEST_F(Video, ASecondAnnouncementGetsItsFullTimeFromItsOwnStart)
{
    VentanaVideo ventana;
    ventana.resize(640, 360);
    ventana.show();
    constexpr int DURACION = 1500;
    ventana.anunciar(QStringLiteral("Primera"), DURACION);
    test::esperar(DURACION * 2 / 3);
    ASSERT_TRUE(ventana.franja()->isVisible());
    QElapsedTimer desde_la_segunda;
    // Started before the call, so the measured time cannot come out shorter than the strip's own.
    desde_la_segunda.start();
    ventana.anunciar(QStringLiteral("Segunda"), DURACION);
    EXPECT_EQ(ventana.franja()->text(), QStringLiteral("Segunda"));
    EXPECT_TRUE(test::esperar_hasta([&] { return !ventana.franja()->isVisible(); }, 10000));
    // Past the first one's end, and not before the second one's (coarse
    // timers may fire up to 5 % early).
    EXPECT_GE(desde_la_segunda.elapsed(), DURACION * 95 / 100);
}

TEST_F(Video, WithOneMonitorEveryIndexLandsOnIt)
{
    ASSERT_EQ(QGuiApplication::screens().size(), 1);
    QScreen* pantalla = QGuiApplication::primaryScreen();
    // Covers an index below the range, the valid one, and two past the end.
    for (const int indice : {-3, 0, 1, 7}) {
        VentanaVideo ventana;
        ventana.mostrar_en_pantalla(indice);
        QApplication::processEvents();
        EXPECT_TRUE(ventana.isFullScreen()) << indice;
        EXPECT_EQ(ventana.geometry(), pantalla->geometry()) << indice;
        EXPECT_EQ(ventana.screen(), pantalla) << indice;
    }
    const QStringList lineas = video::pantallas_disponibles();
    ASSERT_EQ(lineas.size(), 1);
    const QRect g = pantalla->geometry();
    EXPECT_EQ(lineas[0], QStringLiteral("1. %1  (%2x%3)").arg(pantalla->name()).arg(g.width()).arg(g.height()));
}

// Two monitors need a platform of their own: the test runs itself again on
// the offscreen platform reading a two-screen configuration.
TEST_F(Video, WithTwoMonitorsTheWindowGoesFullScreenOnTheOneAskedForClamped)
{
    // The first process only launches the second and returns; everything below runs in the
    // relaunched one.
    if (!test::en_otra_plataforma()) {
        test::relanzar_en_dos_pantallas();
        return;
    }

    const QList<QScreen*> pantallas = QGuiApplication::screens();
    // Fatal on a mismatch, since the expected screen is looked up by position in this list.
    ASSERT_EQ(pantallas.size(), 2);
    EXPECT_EQ(video::pantallas_disponibles(),
        QStringList({QStringLiteral("1. CABINA  (1366x768)"), QStringLiteral("2. HDMI-1  (1920x1080)")}));

    // pantalla_video counts from 1: 3 with two monitors is the second one.
    const struct {
        // The index passed here counts from 0 and is clamped to 0..1: a setting of 3 arrives as 2
        // and lands on 1, while -1 lands on 0.
        int indice;
        int esperada;
    } casos[] = {{0, 0}, {1, 1}, {2, 1}, {9, 1}, {-1, 0}};
    for (const auto& c : casos) {
        VentanaVideo ventana;
        ventana.mostrar_en_pantalla(c.indice);
        QScreen* pantalla = pantallas[c.esperada];
        EXPECT_TRUE(test::esperar_hasta([&] { return ventana.geometry() == pantalla->geometry(); })) << c.indice;
        EXPECT_TRUE(ventana.isFullScreen()) << c.indice;
        EXPECT_EQ(ventana.screen(), pantalla) << c.indice;
        // Must stop the test if null, because the next line goes through the pointer.
        ASSERT_NE(ventana.windowHandle(), nullptr);
        EXPECT_EQ(ventana.windowHandle()->screen(), pantalla) << c.indice;
        EXPECT_EQ(ventana.cursor().shape(), Qt::BlankCursor);
        // The strip announces on that monitor, at its bottom edge.
        ventana.anunciar(QStringLiteral("♪  Uno   ·   Alguien"));
        // The strip's geometry is relative to the window, so it is compared with the monitor's
        // height and not its desktop position: row 1079 on the 1080 one.
        EXPECT_TRUE(test::esperar_hasta([&] {
            return ventana.franja()->isVisible() &&
                ventana.franja()->geometry().bottom() == pantalla->geometry().height() - 1;
        })) << c.indice;
    }
}

// The surface the player draws on shows the picture: offscreen renders no
// video, so this runs on an X server of its own. On one core, the canvas's
// GL surface, set up at its first paint, often comes while the first frame
// is on its way to the sink: the picture must still come.
TEST_F(Video, TheCanvasShowsARealVideoOnAnXServer)
{
    if (!test::en_otra_plataforma()) {
        // Held in a local so that the X server lasts until the relaunched test has finished.
        test::ServidorX x;
        test::relanzar_prueba(QStringLiteral("xcb"), x.entorno());
        return;
    }
    test::un_solo_nucleo();
    LienzoVideo lienzo(nullptr, true);
    lienzo.resize(480, 360);
    lienzo.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&lienzo));
    // The baseline: an idle canvas is almost wholly black, so the ink found later must come from
    // the video.
    EXPECT_LT(test::tinta(test::captura_x(lienzo)).no_negro, 0.05);

    // Declared after the canvas and therefore destroyed before it, while the widget it draws on
    // still exists.
    Player player;
    player.set_video_output(lienzo.video());
    lienzo.mostrar_video();
    // Frames reaching the sink are counted only for the failure message, where they tell a picture
    // that never arrived from one that was not painted.
    int cuadros = 0;
    QObject::connect(lienzo.video()->videoSink(), &QVideoSink::videoFrameChanged, [&] { ++cuadros; });
    ASSERT_TRUE(player.play_file(test::video(QStringLiteral("lienzo.mp4"), 8.0)));
    // Lives outside the lambda so that the last capture can be printed on failure.
    test::Tinta vista;
    EXPECT_TRUE(test::esperar_hasta(
        [&] {
            vista = test::tinta(test::captura_x(lienzo));
            // Coverage alone would accept a surface filled with one bright colour, so several
            // colours are required too.
            return vista.no_negro > 0.5 && vista.colores >= 4;
        },
        60000))
        << vista.no_negro << " " << vista.colores << ", frames " << cuadros << ", playing " << player.is_playing();
    player.stop();
}

}  // namespace
