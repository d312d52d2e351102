/*
 * Follows an address from its module matrix to a picture that a reader can decode. The first test
 * compares the drawn image with the matrix pixel by pixel, the second looks at refused texts and
 * their messages, and the last saves pictures as PNG and has zbar read the address back.
 */
#include "tocalia/ui/admin/qr.h"

#include "support/zbar.h"
#include "tocalia/ui/theme.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tocalia::ui {
namespace {

TEST(Qr, MatrizConZonaDeSilencioYPixelesEnteros)
{
    // 37 bytes need version 3 at level M: 29 modules, 33 with the quiet zone.
    const QString url = QStringLiteral("https://relay.ejemplo.com/r/XIRO-4821");
    const std::optional<qr::Matriz> m = qr::matriz(url);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->modulos, 33);
    // The default margin is two modules a side, so rows and columns 0, 1, 31 and 32 must be light.
    for (int i = 0; i < m->modulos; ++i)
        for (int borde : {0, 1, m->modulos - 2, m->modulos - 1}) {
            EXPECT_FALSE(m->oscuro(i, borde));
            EXPECT_FALSE(m->oscuro(borde, i));
        }
    EXPECT_TRUE(m->oscuro(2, 2)) << "the finder pattern starts after the quiet zone";

    const QImage img = qr::qr_imagen(url, 300);
    EXPECT_EQ(img.size(), QSize(297, 297)) << "300 / 33 = 9 pixels per module";
    // Only pure black and pure white; each module is a 9x9 square of one colour.
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb c = img.pixel(x, y) & 0xffffff;
            ASSERT_TRUE(c == 0 || c == 0xffffff) << x << "," << y;
            ASSERT_EQ(c == 0, m->oscuro(x / 9, y / 9)) << x << "," << y;
        }
    // 10 / 33 rounds down to 0 and is raised to 1, so the image comes out larger than asked.
    EXPECT_EQ(qr::qr_imagen(url, 10).size(), QSize(33, 33)) << "at least one pixel per module";
    // A margin of 4 gives 29 + 2 * 4 = 37.
    EXPECT_EQ(qr::matriz(url, 4)->modulos, 37);
}

TEST(Qr, LoQueNoSePuedeCodificarDiceElPorque)
{
    struct {
        QString texto;
        const char* motivo;
    } casos[] = {
        {QString(), "No hay direccion"},
        {QString(3000, QLatin1Char('x')), "demasiado larga"},
    };
    for (const auto& c : casos) {
        // New for each case, so that a message left by the one before cannot satisfy the check.
        QString error;
        EXPECT_FALSE(qr::matriz(c.texto, 2, &error));
        EXPECT_TRUE(qr::qr_pixmap(c.texto, 300, 2, &error).isNull());
        EXPECT_TRUE(error.contains(QLatin1String(c.motivo))) << error.toStdString();
    }
    EXPECT_TRUE(qr::disponible());
}

TEST(Qr, ZbarLeeLaDireccionCortaYLaMasLarga)
{
    QTemporaryDir dir;
    const QString host =
        QString(60, QLatin1Char('a')) + QLatin1Char('.') + QString(55, QLatin1Char('b')) + QStringLiteral(".com");
    ASSERT_EQ(host.size(), 120);
    const QString id = QStringLiteral("XIRO-") + QString(115, QLatin1Char('7'));
    ASSERT_EQ(id.size(), 120);
    // The long address has 8 + 120 + 3 + 120 = 251 characters.
    for (const QString& url :
        {QStringLiteral("https://bar.com/r/X1"), QStringLiteral("https://%1/r/%2").arg(host, id)}) {
        for (int lado : {theme::px(300), 900}) {
            // The second address reuses these names, so a failed save would leave the first one's
            // code to be read.
            const QString png = dir.filePath(QStringLiteral("qr-%1.png").arg(lado));
            const QImage img = qr::qr_imagen(url, lado);
            ASSERT_FALSE(img.isNull());
            EXPECT_LE(img.width(), lado);
            ASSERT_TRUE(img.save(png));
            EXPECT_EQ(test::leer_qr(png), url) << lado;
        }
    }
}

}  // namespace
}  // namespace tocalia::ui
