// QR pictures of the public address that patrons scan at the tables: a
// module matrix from libqrencode (smallest version, error correction M) with
// a quiet zone, drawn as whole pixels per module, black on pure white, with
// no smoothing. GUI thread (pixmaps); the matrix and images on any thread.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QString>
#include <optional>
#include <vector>

namespace tocalia::ui::qr {

// Whether a QR-code generator can be used by this build.
bool disponible();

// The square module matrix, quiet zone included.
struct Matriz {
    int modulos = 0;  // per side
    std::vector<bool> celdas;  // row by row, true = dark

    bool oscuro(int x, int y) const { return celdas[static_cast<size_t>(y) * modulos + x]; }
};

// The text's matrix with `margen` light modules on every side, or nothing
// with the reason (Spanish, for the operator) in *error: an empty text, a
// text too long for any QR version, or no generator.
std::optional<Matriz> matriz(const QString& texto, int margen = 2, QString* error = nullptr);

// Pixels per module = lado / modules per side (at least 1); the side of the
// image is modules × pixels per module. A null image when it cannot be made
// (the reason in *error).
QImage qr_imagen(const QString& texto, int lado = 260, int margen = 2, QString* error = nullptr);
QPixmap qr_pixmap(const QString& texto, int lado = 260, int margen = 2, QString* error = nullptr);

}  // namespace tocalia::ui::qr
