/*
 * Turns a text into a QR picture in three steps, each built on the one before: a matrix of
 * modules, an image with whole pixels per module, and a pixmap. A failure arises in the matrix
 * step, which leaves the reason in the optional `error`, and travels up as an empty optional, a
 * null image and a null pixmap.
 */
#include "tocalia/ui/admin/qr.h"

#include <qrencode.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace tocalia::ui::qr {

bool disponible()
{
    // libqrencode is linked into the program; nothing can remove it at run time.
    return true;
}

std::optional<Matriz> matriz(const QString& texto, int margen, QString* error)
{
    auto fallar = [error](const QString& motivo) -> std::optional<Matriz> {
        if (error)
            *error = motivo;
        return std::nullopt;
    };
    if (texto.isEmpty())
        return fallar(QStringLiteral("No hay direccion para el codigo QR."));
    const QByteArray datos = texto.toUtf8();
    // Cleared first, or an ERANGE left by some earlier call could be taken for a text that is too
    // long.
    errno = 0;
    // Version 0 asks for the smallest version that holds the text, which the
    // generator packs in the tightest mix of modes; a text with NUL bytes can
    // only go in as raw bytes.
    const bool con_nulos = datos.contains('\0');
    std::unique_ptr<QRcode, decltype(&QRcode_free)> codigo(con_nulos
            ? QRcode_encodeData(static_cast<int>(datos.size()),
                  reinterpret_cast<const unsigned char*>(datos.constData()), 0, QR_ECLEVEL_M)
            : QRcode_encodeString(datos.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1),
        &QRcode_free);
    if (!codigo) {
        if (errno == ERANGE)
            return fallar(
                QStringLiteral("La direccion es demasiado larga para un codigo QR (%1 caracteres).").arg(texto.size()));
        return fallar(QStringLiteral("No se pudo generar el codigo QR."));
    }
    margen = std::max(0, margen);
    const int ancho = codigo->width;
    Matriz m;
    // The margin counts on both sides: a code 21 modules wide with a margin of 2 gives 25.
    m.modulos = ancho + 2 * margen;
    m.celdas.assign(static_cast<size_t>(m.modulos) * m.modulos, false);
    // Only the lowest bit of each libqrencode byte tells dark from light; the higher bits describe
    // the module's role.
    for (int y = 0; y < ancho; ++y)
        for (int x = 0; x < ancho; ++x)
            m.celdas[static_cast<size_t>(y + margen) * m.modulos + (x + margen)] = codigo->data[y * ancho + x] & 1;
    return m;
}

QImage qr_imagen(const QString& texto, int lado, int margen, QString* error)
{
    const std::optional<Matriz> m = matriz(texto, margen, error);
    if (!m)
        return {};
    // Rounds down, so the image may be smaller than asked: 260 over 25 modules gives 10 pixels
    // each and a side of 250. When `lado` is below the module count, the image comes out larger.
    const int ppm = std::max(1, lado / m->modulos);
    const int side = m->modulos * ppm;
    QImage img(side, side, QImage::Format_RGB32);
    img.fill(Qt::white);
    const QRgb negro = qRgb(0, 0, 0);
    for (int y = 0; y < side; ++y) {
        auto* fila = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < side; ++x)
            if (m->oscuro(x / ppm, y / ppm))
                fila[x] = negro;
    }
    return img;
}

QPixmap qr_pixmap(const QString& texto, int lado, int margen, QString* error)
{
    const QImage img = qr_imagen(texto, lado, margen, error);
    return img.isNull() ? QPixmap() : QPixmap::fromImage(img);
}

}  // namespace tocalia::ui::qr
