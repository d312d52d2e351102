/*
 * Finds the icon file that exists and builds a multi-size ICO from a single image. Lookup tries
 * the file in the program's folder before the compiled-in one, and both lookup and generation
 * first make sure the resource is registered. Generation decodes the largest source image, encodes
 * each size as PNG in memory, and only then lays out directory and data, because the directory
 * needs the length of every PNG.
 */
#include "tocalia/ui/icono.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QSaveFile>
#include <QtEndian>

// The resource lives in a static library: nothing would pull its object file
// into the program unless something refers to it.
static void iniciar_recursos()
{
    // Q_INIT_RESOURCE must expand outside any namespace, which is why this function sits at global
    // scope.
    Q_INIT_RESOURCE(tocalia);
}

namespace tocalia::ui::icono {

const QList<int> MEDIDAS = {16, 24, 32, 48, 64, 128, 256};
const QString ORIGEN = QStringLiteral(":/tocalia/favicon.ico");

namespace {

constexpr int SIEMPRE = 256;

void recursos_listos()
{
    // A local static is initialised once, so every entry point can call this without caring who
    // came first.
    static const bool hecho = (iniciar_recursos(), true);
    (void)hecho;
}

// The largest image of the file: an ICO source holds several, and the first
// one (often 16 pixels) would make every larger size a blurred enlargement.
QImage mayor_imagen(const QString& ruta)
{
    QImageReader lector(ruta);
    QImage mayor;
    // imageCount() can be 0 for formats that cannot tell; one read is tried all the same.
    const int total = std::max(1, lector.imageCount());
    for (int i = 0; i < total; ++i) {
        if (i > 0 && !lector.jumpToImage(i))
            break;
        const QImage img = lector.read();
        if (!img.isNull() && (mayor.isNull() || img.width() * img.height() > mayor.width() * mayor.height()))
            mayor = img;
    }
    return mayor;
}

template <typename T> void poner(QByteArray& salida, T valor)
{
    char bytes[sizeof(T)];
    qToLittleEndian(valor, bytes);
    salida.append(bytes, sizeof(T));
}

}  // namespace

QString destino()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/recursos/tocalia.ico");
}

std::optional<QString> ruta_icono()
{
    recursos_listos();
    for (const QString& ruta : {destino(), ORIGEN})
        if (QFileInfo::exists(ruta))
            return ruta;
    return std::nullopt;
}

QIcon icono_app()
{
    const std::optional<QString> ruta = ruta_icono();
    return ruta ? QIcon(*ruta) : QIcon();
}

std::optional<QString> generar_multitamano(const QString& origen, const QString& destino)
{
    recursos_listos();
    QImage fuente = mayor_imagen(origen);
    if (fuente.isNull())
        return std::nullopt;
    fuente = fuente.convertToFormat(QImage::Format_RGBA8888);
    const int lado = std::max(fuente.width(), fuente.height());

    QList<int> medidas;
    QList<QByteArray> imagenes;
    for (const int medida : MEDIDAS) {
        // Sizes above the source's larger side are left out, except 256: a 100-pixel source gives
        // 16, 24, 32, 48, 64 and an enlarged 256.
        if (medida > lado && medida != SIEMPRE)
            continue;
        const QImage escalada = fuente.scaled(medida, medida, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!escalada.save(&buffer, "PNG"))
            return std::nullopt;
        medidas << medida;
        imagenes << png;
    }

    const auto n = static_cast<quint16>(imagenes.size());
    QByteArray ico;
    poner<quint16>(ico, 0);
    poner<quint16>(ico, 1);
    poner<quint16>(ico, n);
    // Image data starts after the 6-byte header and one 16-byte entry per image: with all seven
    // sizes the first PNG lies at 6 + 16 * 7 = 118, and each next one right after the previous.
    quint32 desplazamiento = 6 + 16 * n;
    for (qsizetype i = 0; i < imagenes.size(); ++i) {
        // One byte per side: 0 stands for 256.
        const auto byte = static_cast<quint8>(medidas[i] >= 256 ? 0 : medidas[i]);
        poner<quint8>(ico, byte);
        poner<quint8>(ico, byte);
        poner<quint8>(ico, 0);
        poner<quint8>(ico, 0);
        poner<quint16>(ico, 1);
        poner<quint16>(ico, 32);
        poner<quint32>(ico, static_cast<quint32>(imagenes[i].size()));
        poner<quint32>(ico, desplazamiento);
        desplazamiento += static_cast<quint32>(imagenes[i].size());
    }
    for (const QByteArray& png : imagenes)
        ico += png;

    if (!QDir().mkpath(QFileInfo(destino).absolutePath()))
        return std::nullopt;
    // QSaveFile replaces the target only on commit(), so a failed write leaves an earlier icon as
    // it was.
    QSaveFile archivo(destino);
    if (!archivo.open(QIODevice::WriteOnly) || archivo.write(ico) != ico.size() || !archivo.commit())
        return std::nullopt;
    return destino;
}

}  // namespace tocalia::ui::icono
