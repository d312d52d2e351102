// The application's window icon, and the multi-size ICO file that Windows
// wants (16 pixels for the task bar up to 256 for large views) written from
// one source image. GUI thread (uses QIcon and QImage).
#pragma once

#include <QIcon>
#include <QList>
#include <QString>
#include <optional>

namespace tocalia::ui::icono {

// Sizes of the multi-size icon, in file order.
extern const QList<int> MEDIDAS;
// The source icon, compiled into the program.
extern const QString ORIGEN;

// The multi-size icon: "recursos/tocalia.ico" in the program's folder.
QString destino();

// The first icon file that exists of destino() and ORIGEN; nothing otherwise.
std::optional<QString> ruta_icono();

// The icon of ruta_icono(), or an empty icon.
QIcon icono_app();

// Writes an ICO of PNG images, one per size of MEDIDAS up to the source's
// larger side (256 always), and returns its path; nothing when the source
// does not load or the file cannot be written.
std::optional<QString> generar_multitamano(const QString& origen = ORIGEN, const QString& destino = icono::destino());

}  // namespace tocalia::ui::icono
