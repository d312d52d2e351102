/*
 * Builds MP4/QuickTime and AVI headers byte by byte and checks the length in seconds that
 * duracion_video reads from a file and duracion_de_bytes from memory. The small builders nest: a
 * payload goes into a box or chunk, which goes into a larger one, and the fixture writes the
 * result to a temporary folder under a name whose suffix matters to the reader. Clips from the
 * test support are compared with ffprobe. Input that is cut, malformed, absent or of another
 * container is expected to give 0 rather than an error.
 */
#include "tocalia/library/mediainfo.h"

#include "support/media.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace tocalia;
using tocalia::mediainfo::duracion_de_bytes;
using tocalia::mediainfo::duracion_video;

namespace {

// MP4 numbers are big-endian and RIFF numbers little-endian, so the be and le helpers must not be
// mixed: be32(8) gives 00 00 00 08, le32(8) gives 08 00 00 00.
QByteArray be32(quint32 v)
{
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}

QByteArray be64(quint64 v)
{
    QByteArray b(8, '\0');
    qToBigEndian(v, b.data());
    return b;
}

QByteArray le32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

// The size counts the 8 bytes of size and type as well as the content, so an empty "trak" has size
// 8. tipo must have four letters; its length is not checked.
QByteArray caja(const char* tipo, const QByteArray& contenido)
{
    return be32(static_cast<quint32>(8 + contenido.size())) + tipo + contenido;
}

// A 32-bit size of 1 says that the real size follows the type in 64 bits. The header then takes 16
// bytes, so 5000 bytes of content give 5016.
QByteArray caja64(const char* tipo, const QByteArray& contenido)
{
    return be32(1) + tipo + be64(static_cast<quint64>(16 + contenido.size())) + contenido;
}

// A movie header with the fields that follow the read ones, as real files have.
QByteArray mvhd(int version, quint32 escala, quint64 duracion)
{
    // The scale starts 12 bytes into a version 0 payload and 20 bytes into a version 1 payload,
    // whose two leading times take 8 bytes instead of 4. The duration is in scale units: 215000 at
    // 1000 per second is 215 s.
    QByteArray p(1, static_cast<char>(version));
    p += QByteArray(3, '\0');
    if (version == 1)
        p += be64(0) + be64(0) + be32(escala) + be64(duracion);
    else
        p += be32(0) + be32(0) + be32(escala) + be32(static_cast<quint32>(duracion));
    p += QByteArray(80, '\0');
    return caja("mvhd", p);
}

QByteArray avi(quint32 us_por_cuadro, quint32 cuadros, const QByteArray& antes = {})
{
    // The frame count is the fifth field, 16 bytes in. 40000 microseconds per frame times 7500
    // frames is 300 s.
    QByteArray avih = le32(us_por_cuadro) + le32(0) + le32(0) + le32(0) + le32(cuadros) + QByteArray(36, '\0');
    QByteArray hdrl = QByteArray("hdrl") + "avih" + le32(static_cast<quint32>(avih.size())) + avih;
    // antes holds whole chunks, so a test can push avih further into the file.
    QByteArray cuerpo = antes + "LIST" + le32(static_cast<quint32>(hdrl.size())) + hdrl;
    return QByteArray("RIFF") + le32(static_cast<quint32>(4 + cuerpo.size())) + "AVI " + cuerpo;
}

class MediainfoTest : public ::testing::Test {
protected:
    // EXPECT is used because GoogleTest's fatal checks need a function that returns void. f closes
    // as it leaves scope, so the bytes are written out before the caller opens the path.
    QString escribir(const QString& nombre, const QByteArray& datos)
    {
        const QString ruta = dir_.filePath(nombre);
        QFile f(ruta);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(datos);
        return ruta;
    }
    static QByteArray leer(const QString& ruta)
    {
        QFile f(ruta);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << ruta.toStdString();
        return f.readAll();
    }

    QTemporaryDir dir_;
};

}  // namespace

// Layouts ffmpeg seldom writes, built byte by byte. Each goes through the file
// reader and the in-memory reader, which must agree.
TEST_F(MediainfoTest, HandMadeHeaders)
{
    const QByteArray ftyp = caja("ftyp", QByteArray("isom") + be32(512) + "isomiso2mp41");
    const QByteArray mdat(5000, '\x55');
    // nombre matters too: its suffix picks the format, in either letter case. v1-larga needs 64
    // bits, since 90000 * 100000 is 9,000,000,000 units. In tamano64-enorme ftyp takes 28 bytes
    // and free claims 2^64 - 28, so their sum wraps to 0. mvhd-cortado keeps 14 payload bytes, two
    // short of the end of the scale.
    struct Case {
        const char* nombre;
        QByteArray datos;
        double esperado;
    } cases[] = {
        {"v0.mp4", ftyp + caja("moov", mvhd(0, 1000, 215000)), 215.0},
        {"v1.mp4", ftyp + caja("moov", mvhd(1, 1000, 215000)), 215.0},
        {"v1-larga.mov", caja("moov", mvhd(1, 90000, 90000ULL * 100000)), 100000.0},
        {"escala-cero.mp4", caja("moov", mvhd(0, 0, 215000)), 0.0},
        {"mdat64.mp4", ftyp + caja64("mdat", mdat) + caja("moov", mvhd(0, 600, 1200)), 2.0},
        {"moov64.m4v", ftyp + caja64("moov", mvhd(0, 600, 1800)), 3.0},
        // size 0: the box runs to the end of the file
        {"hasta-el-final.mp4", ftyp + be32(0) + "moov" + mvhd(0, 25, 100), 4.0},
        // size 0 inside moov runs to the end of moov, not of the file
        {"hijo-hasta-el-final.mp4", ftyp + caja("moov", be32(0) + "mvhd" + mvhd(0, 10, 50).mid(8)), 5.0},
        {"mdat-hasta-el-final.mp4", ftyp + be32(0) + "mdat" + caja("moov", mvhd(0, 10, 50)), 0.0},
        // the walk does not descend by itself: mvhd must be a child of moov
        {"mvhd-suelto.mp4", ftyp + mvhd(0, 1000, 215000), 0.0},
        {"mvhd-nieto.mp4", caja("moov", caja("trak", mvhd(0, 1000, 215000))), 0.0},
        {"moov-sin-mvhd.mp4", caja("moov", caja("trak", {})) + caja("moov", mvhd(0, 2, 14)), 7.0},
        {"primer-mvhd.mp4", caja("moov", mvhd(0, 1, 8) + mvhd(0, 1, 9)), 8.0},
        {"tamano-3.mp4", ftyp + be32(3) + "free" + caja("moov", mvhd(0, 1000, 215000)), 0.0},
        // a 64-bit size that would wrap the position around to the start
        {"tamano64-enorme.mp4",
            ftyp + be32(1) + "free" + be64(~quint64(0) - quint64(ftyp.size()) + 1) + caja("moov", mvhd(0, 1, 1)), 0.0},
        {"tamano64-corto.mp4", be32(1) + "free" + be64(12) + caja("moov", mvhd(0, 1000, 215000)), 0.0},
        {"mvhd-cortado.mp4", ftyp + caja("moov", mvhd(0, 1000, 215000)).left(8 + 8 + 14), 0.0},
        {"mvhd-cabecera-al-final.mp4", ftyp + be32(108) + "moov" + be32(100) + "mvhd", 0.0},
        {"vacio.mp4", {}, 0.0},
        {"avi.avi", avi(40000, 7500), 300.0},
        {"avi-junk.avi", avi(40000, 25, QByteArray("JUNK") + le32(3) + "abc" + '\0'), 1.0},
        {"avi-cero.avi", avi(0, 7500), 0.0},
        {"avi-como.mp4", avi(40000, 7500), 0.0},
        {"mp4-como.avi", ftyp + caja("moov", mvhd(0, 1000, 215000)), 0.0},
        {"avi-cortado.avi", avi(40000, 7500).left(12 + 12 + 8 + 10), 0.0},
        {"riff-wave.avi", QByteArray("RIFF") + le32(4) + "WAVE", 0.0},
        {"MAYUSCULAS.MP4", caja("moov", mvhd(0, 1000, 215000)), 215.0},
        {"otro.mkv", caja("moov", mvhd(0, 1000, 215000)), 0.0},
        {"sin-sufijo", caja("moov", mvhd(0, 1000, 215000)), 0.0},
    };
    for (const Case& c : cases) {
        const QString ruta = escribir(QString::fromLatin1(c.nombre), c.datos);
        EXPECT_DOUBLE_EQ(duracion_video(ruta), c.esperado) << c.nombre;
        EXPECT_DOUBLE_EQ(duracion_de_bytes(c.datos, ruta), c.esperado) << c.nombre;
    }

    // avih as the 25th chunk header is not searched for; as the 24th it is.
    QByteArray relleno;
    // Each filler is a bare 8-byte header. After 23 of them LIST is the 24th header and avih the
    // 25th; keeping 22 moves avih back to the 24th.
    for (int i = 0; i < 23; ++i)
        relleno += QByteArray("JUNK") + le32(0);
    EXPECT_DOUBLE_EQ(duracion_video(escribir("lejos.avi", avi(40000, 7500, relleno))), 0.0);
    QByteArray menos = relleno.left(22 * 8);
    EXPECT_DOUBLE_EQ(duracion_video(escribir("cerca.avi", avi(40000, 7500, menos))), 300.0);
}

TEST_F(MediainfoTest, MissingFileOrFolderGivesZero)
{
    EXPECT_DOUBLE_EQ(duracion_video(dir_.filePath("no-existe.mp4")), 0.0);
    // The folder has an accepted suffix, so its name alone cannot account for the zero.
    ASSERT_TRUE(QDir(dir_.path()).mkdir("carpeta.mp4"));
    EXPECT_DOUBLE_EQ(duracion_video(dir_.filePath("carpeta.mp4")), 0.0);
}

// Real files made by ffmpeg agree with ffprobe.
TEST_F(MediainfoTest, RealVideosAgreeWithFfprobe)
{
    const QStringList faststart{QStringLiteral("-movflags"), QStringLiteral("+faststart")};
    // A long enough clip that the media data is far larger than the headers.
    const QString final = test::video("moov-final.mp4", 40.0);
    const QString inicio = test::video("moov-inicio.mp4", 7.5, faststart);
    const QByteArray b_final = leer(final);
    const QByteArray b_inicio = leer(inicio);
    // These checks pin down the two layouts the test relies on: moov behind more than 500 kB of
    // data, and moov in front of it.
    ASSERT_GT(b_final.indexOf("moov"), b_final.indexOf("mdat"));
    ASSERT_GT(b_final.indexOf("moov"), 500'000);
    ASSERT_LT(b_inicio.indexOf("moov"), b_inicio.indexOf("mdat"));

    for (const QString& ruta :
        {final, inicio, test::video("clip.mov", 3.2), test::video("clip.m4v", 2.0), test::video("clip.avi", 6.0)}) {
        const double esperado = test::ffprobe_duracion(ruta);
        // Without this, a failed probe giving 0 would agree with a reader that also gave 0.
        ASSERT_GT(esperado, 1.0) << ruta.toStdString();
        EXPECT_NEAR(duracion_video(ruta), esperado, 0.05) << ruta.toStdString();
    }
    EXPECT_DOUBLE_EQ(duracion_video(test::video("clip.mkv", 2.0)), 0.0);
}

TEST_F(MediainfoTest, DamagedRealVideosGiveZero)
{
    const QByteArray inicio = leer(test::video("moov-inicio.mp4", 7.5, {"-movflags", "+faststart"}));
    const QByteArray final = leer(test::video("moov-final.mp4", 40.0));
    // This is the position of the type letters, so mvhd + 4 is the first payload byte.
    const qsizetype mvhd = inicio.indexOf("mvhd");
    ASSERT_GT(mvhd, 0);
    // Cut right after the mvhd box header; and a recording cut before its moov.
    EXPECT_DOUBLE_EQ(duracion_video(escribir("cortado.mp4", inicio.left(mvhd + 4))), 0.0);
    EXPECT_DOUBLE_EQ(duracion_video(escribir("cortado-final.mp4", final.left(final.size() / 2))), 0.0);

    QByteArray basura(4096, '\0');
    // A fixed seed repeats the same bytes on each run. The product wraps modulo 2^32, and the top
    // byte is taken because the low bits of such a generator have short periods.
    quint32 x = 12345;
    for (char& c : basura) {
        x = x * 1103515245 + 12345;
        c = static_cast<char>(x >> 24);
    }
    EXPECT_DOUBLE_EQ(duracion_video(escribir("basura.mp4", basura)), 0.0);
    EXPECT_DOUBLE_EQ(duracion_video(escribir("basura.avi", basura)), 0.0);
    // An AVI renamed to .mp4 is not read as MP4.
    EXPECT_DOUBLE_EQ(duracion_video(escribir("avi.mp4", leer(test::video("clip.avi", 6.0)))), 0.0);
}
