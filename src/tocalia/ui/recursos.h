// The venue's business logo, kept in two variants in the data folder's
// "recursos": "oscuro" (light letters, for the dark theme) and "claro" (dark
// letters, for the light one). GUI thread.
#pragma once

#include <QPixmap>
#include <QString>
#include <QStringList>
#include <optional>

namespace tocalia::ui::recursos {

// Formats looked for, in this order.
extern const QStringList FORMATOS;
// File-dialog filter for the administration.
extern const QString FILTRO_ARCHIVOS;

// The data folder's "recursos", created when missing. Throws
// std::runtime_error when the data folder cannot be created.
QString carpeta();

// The file of that variant: per format in order, the files "logo_" + variant
// + extension sorted by name, the first found; nothing when none.
std::optional<QString> ruta_logo(const QString& variante);

// Copies the image as the variant's only file ("logo_" + variant + lower-case
// extension) and returns the new path. Throws tocalia::Rechazo when the
// source is no file or the variant is unknown, and std::runtime_error when
// the copy fails.
QString instalar_logo(const QString& origen, const QString& variante);

// Deletes every file of the variant, or of both when none is given.
void quitar_logo(const std::optional<QString>& variante = std::nullopt);

// Whether either variant exists (false without a data folder).
bool hay_logo();

// The logo for the theme (default: the active palette's), the other variant
// when that one is missing, scaled smoothly to the height (at least 16);
// nothing when there is none, it cannot be read, or there is no data folder.
std::optional<QPixmap> logo(int alto, const QString& tema = {});

}  // namespace tocalia::ui::recursos
