/*
 * Exercises the customer's logo from installation to drawing, together with the folder that stores
 * it. Source images are made in a separate folder, installed as the light or dark variant, and
 * then checked by file name, by size and by the colour of the drawn centre. Because each source
 * has one flat colour, that single pixel tells which file was used. The active palette and the
 * data folder's environment variable are shared by the whole process, so the tests that change
 * them have them put back.
 */
#include "tocalia/ui/recursos.h"

#include "support/data_folder.h"
#include "tocalia/core/models.h"
#include "tocalia/ui/theme.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <gtest/gtest.h>

using namespace tocalia;
using namespace tocalia::ui;

namespace {

class Recursos : public test::DataFolderTest {
protected:
    void TearDown() override
    {
        // The palette outlives the test, so the dark one is restored here even when an assertion
        // ended the test early.
        theme::set_tema(QStringLiteral("oscuro"));
        DataFolderTest::TearDown();
    }

    // A PNG of one colour outside the data folder's "recursos".
    QString imagen(const QString& nombre, QColor color, QSize lado = {80, 40})
    {
        QDir().mkpath(file("origen"));
        QImage img(lado, QImage::Format_ARGB32);
        img.fill(color);
        const QString ruta = file("origen/" + nombre);
        EXPECT_TRUE(img.save(ruta, "PNG"));
        return ruta;
    }
    // Writes a green vector image of 100 by 50, the same 2:1 shape as the default PNG, so both
    // kinds can be held to the same sizes.
    QString svg(const QString& nombre)
    {
        QDir().mkpath(file("origen"));
        QFile f(file("origen/" + nombre));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<svg xmlns='http://www.w3.org/2000/svg' width='100' height='50'>"
                "<rect width='100' height='50' fill='#00ff00'/></svg>");
        return f.fileName();
    }
    // Lists what is really on disk, sorted by name, so tests can spot leftover files that the
    // lookup would ignore.
    QStringList logos() { return QDir(recursos::carpeta()).entryList({"logo_*"}, QDir::Files, QDir::Name); }
};

// A missing logo gives an invalid colour, which equals none of the expected ones, so the
// comparison fails instead of reading an empty optional.
QColor color_de(const std::optional<QPixmap>& logo)
{
    return logo ? logo->toImage().pixelColor(logo->width() / 2, logo->height() / 2) : QColor();
}

}  // namespace

TEST_F(Recursos, VariantFallsBackToTheOther)
{
    EXPECT_FALSE(recursos::hay_logo());
    EXPECT_EQ(recursos::logo(42), std::nullopt);

    // With only the light variant installed, asking for the dark one gives the same red logo.
    recursos::instalar_logo(imagen("claro.png", Qt::red), "claro");
    EXPECT_TRUE(recursos::hay_logo());
    EXPECT_EQ(color_de(recursos::logo(42, "oscuro")), QColor(Qt::red));
    EXPECT_EQ(color_de(recursos::logo(42, "claro")), QColor(Qt::red));

    // The upper-case extension checks that the installed name is put in lower case, as the listing
    // below expects.
    recursos::instalar_logo(imagen("oscuro.PNG", Qt::blue), "oscuro");
    EXPECT_EQ(logos(), QStringList({"logo_claro.png", "logo_oscuro.png"}));
    EXPECT_EQ(color_de(recursos::logo(42, "oscuro")), QColor(Qt::blue));
    EXPECT_EQ(color_de(recursos::logo(42, "claro")), QColor(Qt::red));
    // With both variants present, an unknown name gets the light logo.
    EXPECT_EQ(color_de(recursos::logo(42, "cualquiera")), QColor(Qt::red));
    // The default follows the active palette.
    theme::set_tema("claro");
    EXPECT_EQ(color_de(recursos::logo(42)), QColor(Qt::red));
    theme::set_tema("oscuro");
    EXPECT_EQ(color_de(recursos::logo(42)), QColor(Qt::blue));
}

TEST_F(Recursos, ScaledToTheHeightNeverBelowSixteen)
{
    // At 80 by 40 the width is twice the height: 42 gives 84 by 42. Heights of 10 and 0 are raised
    // to 16 and give 32 by 16.
    recursos::instalar_logo(imagen("logo.png", Qt::red, {80, 40}), "oscuro");
    struct Caso {
        int alto;
        QSize tamano;
    } casos[] = {{42, {84, 42}}, {10, {32, 16}}, {0, {32, 16}}, {44, {88, 44}}};
    for (const Caso& c : casos)
        EXPECT_EQ(recursos::logo(c.alto)->size(), c.tamano) << c.alto;

    // A vector logo is drawn at the height asked for.
    recursos::instalar_logo(svg("logo.svg"), "oscuro");
    EXPECT_EQ(logos(), QStringList({"logo_oscuro.svg"}));
    const auto vector = recursos::logo(44);
    ASSERT_TRUE(vector);
    EXPECT_EQ(vector->size(), QSize(88, 44));
    EXPECT_EQ(color_de(vector), QColor(0, 255, 0));
}

TEST_F(Recursos, InstallingReplacesEveryFileOfTheVariant)
{
    recursos::instalar_logo(svg("a.svg"), "oscuro");
    recursos::instalar_logo(imagen("c.png", Qt::red), "claro");
    // The new PNG has another extension than the SVG it replaces, so overwriting wouldn't be
    // enough: the old file has to be removed, while the light variant stays.
    const QString nueva = recursos::instalar_logo(imagen("b.png", Qt::blue), "oscuro");
    EXPECT_EQ(nueva, recursos::carpeta() + "/logo_oscuro.png");
    EXPECT_EQ(logos(), QStringList({"logo_claro.png", "logo_oscuro.png"}));
    EXPECT_EQ(recursos::ruta_logo("oscuro"), nueva);

    // A format not looked for is copied but never found.
    QFile::copy(imagen("gif.png", Qt::green), file("origen/logo.gif"));
    recursos::instalar_logo(file("origen/logo.gif"), "oscuro");
    EXPECT_EQ(logos(), QStringList({"logo_claro.png", "logo_oscuro.gif"}));
    EXPECT_EQ(recursos::ruta_logo("oscuro"), std::nullopt);
    // The GIF doesn't count as a dark logo, so the lookup falls back to the red light one.
    EXPECT_EQ(color_de(recursos::logo(42, "oscuro")), QColor(Qt::red));
    // A source without an extension is still the variant's one file.
    QFile::copy(imagen("sin.png", Qt::green), file("origen/sin_extension"));
    recursos::instalar_logo(file("origen/sin_extension"), "oscuro");
    EXPECT_EQ(logos(), QStringList({"logo_claro.png", "logo_oscuro"}));

    recursos::quitar_logo("claro");
    EXPECT_EQ(logos(), QStringList({"logo_oscuro"}));
    // The file without an extension is still in the folder, yet no logo is found, because the
    // lookup goes by known extensions.
    EXPECT_FALSE(recursos::hay_logo());
    recursos::instalar_logo(imagen("x.png", Qt::red), "claro");
    // Without an argument both variants go, including the file that the lookup cannot see.
    recursos::quitar_logo();
    EXPECT_TRUE(logos().isEmpty());
}

// The files are copied in directly because installing would leave just one per variant. SVG wins
// over JPG, and PNG wins over both, whatever the order in which they arrived.
TEST_F(Recursos, FormatsAreLookedForInOrder)
{
    const QString dir = recursos::carpeta();
    QFile::copy(svg("s.svg"), dir + "/logo_claro.svg");
    QFile::copy(imagen("j.png", Qt::red), dir + "/logo_claro.jpg");
    EXPECT_EQ(recursos::ruta_logo("claro"), dir + "/logo_claro.svg");
    QFile::copy(imagen("p.png", Qt::red), dir + "/logo_claro.png");
    EXPECT_EQ(recursos::ruta_logo("claro"), dir + "/logo_claro.png");
}

TEST_F(Recursos, RefusalsAndUnreadableLogos)
{
    try {
        // Must throw. If it returns, the next line records a failure, and an exception of another
        // type isn't caught here and fails the test as well.
        recursos::instalar_logo(file("no_esta.png"), "claro");
        ADD_FAILURE() << "installed a missing file";
    } catch (const Rechazo& e) {
        EXPECT_EQ(e.mensaje(), "No se encuentra el archivo: " + file("no_esta.png"));
    }
    try {
        recursos::instalar_logo(imagen("a.png", Qt::red), "azul");
        ADD_FAILURE() << "installed an unknown variant";
    } catch (const Rechazo& e) {
        EXPECT_EQ(e.mensaje(), "La variante debe ser 'claro' u 'oscuro'");
    }
    // Neither refusal leaves a file behind.
    EXPECT_TRUE(logos().isEmpty());

    QFile roto(recursos::carpeta() + "/logo_oscuro.png");
    ASSERT_TRUE(roto.open(QIODevice::WriteOnly));
    roto.write("no es un png");
    roto.close();
    // Presence is judged by the file's name alone; the contents are read only when the logo is
    // drawn, and then a broken image gives nullopt.
    EXPECT_TRUE(recursos::hay_logo());
    EXPECT_EQ(recursos::logo(42), std::nullopt);
}

TEST_F(Recursos, NoDataFolderMeansNoLogoAndNoArrows)
{
    // Installed while the folder is still good, so the last check can show that the logo was
    // merely out of reach.
    recursos::instalar_logo(imagen("a.png", Qt::red), "claro");
    // A data folder that cannot be made: its parent is a file.
    qputenv("TOCALIA_HOME", (file("tocalia.db") + "/datos").toUtf8());
    // Asking for the folder itself throws, but the two logo queries absorb the failure and answer
    // that there is none.
    EXPECT_THROW(recursos::carpeta(), std::runtime_error);
    EXPECT_FALSE(recursos::hay_logo());
    EXPECT_EQ(recursos::logo(42), std::nullopt);
    // The style sheet is still whole; only the arrow images are missing.
    const QString qss = theme::qss();
    EXPECT_TRUE(qss.contains("QComboBox::down-arrow { image: url(" + file("tocalia.db") + "/datos/recursos/"));
    EXPECT_TRUE(qss.contains("QGroupBox::title"));
    // Puts the variable back, and the next call already finds the logo again, so the folder is
    // worked out from the variable on each use and not remembered.
    qputenv("TOCALIA_HOME", home().toUtf8());
    EXPECT_TRUE(recursos::hay_logo());
}
