/*
 * Checks that an image becomes a Windows icon holding several sizes, reading the result in two
 * independent ways. A small parser takes the header and directory apart byte by byte, and Qt's own
 * ICO reader then decodes the images. Sources are flat squares drawn into a temporary folder, so
 * sizes and colour are known beforehand. Further tests cover which sizes each source yields,
 * failures that must leave no file, and the icon compiled into the program.
 */
#include "tocalia/ui/icono.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace tocalia::ui;

namespace {

// One 16-byte directory entry. Width and height take a single byte each, so 256 is stored as 0.
struct Entrada {
    int ancho, alto, colores, reservado, planos, bits;
    // Length of the image data and its position counted from the start of the file.
    quint32 largo, desde;
};

struct Ico {
    // Stays at -1 when the file couldn't be opened, a value the unsigned 16-bit fields can never
    // give.
    int reservado = -1, tipo = -1;
    QList<Entrada> entradas;
    QByteArray datos;
};

Ico leer(const QString& ruta)
{
    QFile f(ruta);
    Ico ico;
    if (!f.open(QIODevice::ReadOnly))
        return ico;
    ico.datos = f.readAll();
    const auto* b = reinterpret_cast<const uchar*>(ico.datos.constData());
    ico.reservado = qFromLittleEndian<quint16>(b);
    ico.tipo = qFromLittleEndian<quint16>(b + 2);
    const int n = qFromLittleEndian<quint16>(b + 4);
    for (int i = 0; i < n; ++i) {
        // Entries follow the 6-byte header, 16 bytes apiece: entry 2 starts at 6 + 32 = 38.
        const uchar* e = b + 6 + 16 * i;
        ico.entradas.append({e[0], e[1], e[2], e[3], qFromLittleEndian<quint16>(e + 4),
            qFromLittleEndian<quint16>(e + 6), qFromLittleEndian<quint32>(e + 8), qFromLittleEndian<quint32>(e + 12)});
    }
    return ico;
}

// Makes a square PNG of one half-transparent colour. The side is part of the name, so sources of
// different sizes can share a folder.
QString fuente(const QTemporaryDir& dir, int lado)
{
    QImage img(lado, lado, QImage::Format_ARGB32);
    img.fill(QColor(20, 160, 220, 200));
    const QString ruta = dir.filePath(QStringLiteral("fuente_%1.png").arg(lado));
    img.save(ruta);
    return ruta;
}

}  // namespace

TEST(Icono, IcoLayoutFromA32PixelSource)
{
    QTemporaryDir dir;
    // The "recursos" folder doesn't exist yet in the new temporary folder, so this also requires
    // the generator to create it.
    const QString destino = dir.filePath("recursos/tocalia.ico");
    ASSERT_EQ(icono::generar_multitamano(fuente(dir, 32), destino), destino);
    const Ico ico = leer(destino);
    EXPECT_EQ(ico.reservado, 0);
    EXPECT_EQ(ico.tipo, 1);
    ASSERT_EQ(ico.entradas.size(), 4);
    const int lados[] = {16, 24, 32, 0};
    // The first image must start right after the directory, at 6 + 64 = 70, and each next one
    // where the last ended. Ending exactly at the file size rules out gaps, overlaps and trailing
    // bytes.
    quint32 desde = 6 + 16 * 4;
    for (int i = 0; i < 4; ++i) {
        const Entrada& e = ico.entradas[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(e.ancho, lados[i]);
        EXPECT_EQ(e.alto, lados[i]);
        EXPECT_EQ(e.colores, 0);
        EXPECT_EQ(e.reservado, 0);
        EXPECT_EQ(e.planos, 1);
        EXPECT_EQ(e.bits, 32);
        EXPECT_EQ(e.desde, desde);
        EXPECT_TRUE(ico.datos.mid(e.desde, 8).startsWith("\x89PNG\r\n\x1a\n"));
        desde += e.largo;
    }
    EXPECT_EQ(desde, static_cast<quint32>(ico.datos.size()));

    // Qt's own ICO reader takes every image back at its size.
    QImageReader lector(destino, "ico");
    ASSERT_EQ(lector.imageCount(), 4);
    const int medidas[] = {16, 24, 32, 256};
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(lector.jumpToImage(i));
        const QImage img = lector.read();
        ASSERT_FALSE(img.isNull()) << i << " " << lector.errorString().toStdString();
        EXPECT_EQ(img.size(), QSize(medidas[i], medidas[i]));
        // The centre pixel keeps the source's blue of 220, so enlarging and shrinking preserve the
        // colour.
        EXPECT_EQ(img.pixelColor(medidas[i] / 2, medidas[i] / 2).blue(), 220);
    }
}

TEST(Icono, SizesFollowTheSource)
{
    QTemporaryDir dir;
    struct Caso {
        int lado;
        // The widths as stored, with 0 for 256. Sizes above the source are left out, except 256,
        // which is always there: a side of 48 gives 16, 24, 32, 48 and 256, and a side of 8 gives
        // 256 alone.
        QList<int> anchos;
    } casos[] = {
        {48, {16, 24, 32, 48, 0}},
        {256, {16, 24, 32, 48, 64, 128, 0}},
        {300, {16, 24, 32, 48, 64, 128, 0}},
        {8, {0}},
    };
    for (const Caso& c : casos) {
        const QString destino = dir.filePath(QStringLiteral("ico_%1.ico").arg(c.lado));
        ASSERT_TRUE(icono::generar_multitamano(fuente(dir, c.lado), destino));
        QList<int> anchos;
        for (const Entrada& e : leer(destino).entradas)
            anchos << e.ancho;
        EXPECT_EQ(anchos, c.anchos) << c.lado;
    }
}

// An unreadable or absent source and an impossible destination all give nullopt rather than an
// exception.
TEST(Icono, NothingWrittenWhenItCannotBe)
{
    QTemporaryDir dir;
    QFile basura(dir.filePath("basura.ico"));
    ASSERT_TRUE(basura.open(QIODevice::WriteOnly));
    basura.write("esto no es una imagen");
    basura.close();
    EXPECT_EQ(icono::generar_multitamano(basura.fileName(), dir.filePath("a.ico")), std::nullopt);
    EXPECT_EQ(icono::generar_multitamano(dir.filePath("no_existe.png"), dir.filePath("b.ico")), std::nullopt);
    EXPECT_FALSE(QFile::exists(dir.filePath("a.ico")));
    EXPECT_FALSE(QFile::exists(dir.filePath("b.ico")));
    // A destination whose folder is a file.
    EXPECT_EQ(icono::generar_multitamano(fuente(dir, 32), basura.fileName() + "/recursos/tocalia.ico"), std::nullopt);

    // An existing icon is replaced whole.
    const QString destino = dir.filePath("c.ico");
    // The first call writes seven images and the second four, so counting four shows that nothing
    // of the first remains.
    ASSERT_TRUE(icono::generar_multitamano(fuente(dir, 256), destino));
    ASSERT_TRUE(icono::generar_multitamano(fuente(dir, 32), destino));
    EXPECT_EQ(QImageReader(destino, "ico").imageCount(), 4);
}

TEST(Icono, ShippedSourceIcon)
{
    // The source icon is compiled in and has every size Windows asks for.
    QImageReader lector(icono::ORIGEN, "ico");
    EXPECT_EQ(lector.imageCount(), icono::MEDIDAS.size());
    EXPECT_FALSE(QImage(icono::ORIGEN).isNull());
    ASSERT_TRUE(icono::ruta_icono());
    EXPECT_FALSE(icono::icono_app().isNull());

    QTemporaryDir dir;
    const QString destino = dir.filePath("tocalia.ico");
    // The icon can be its own source: it contains a 256 image, so every size comes out again.
    ASSERT_TRUE(icono::generar_multitamano(icono::ORIGEN, destino));
    EXPECT_EQ(QImageReader(destino, "ico").imageCount(), icono::MEDIDAS.size());
}
