/*
 * Stores, finds, removes and loads the logo files of the two variants. There is no index or cache:
 * the file names in the folder are the whole state, and each call lists the folder again, so a
 * change shows at the next load. Installing checks its input, copies to a temporary name, clears
 * the variant's old files and renames the copy into place. Loading turns a missing folder or an
 * unreadable image into an empty result, while installing and removing throw.
 */
#include "tocalia/ui/recursos.h"

#include "tocalia/core/models.h"
#include "tocalia/core/paths.h"
#include "tocalia/ui/theme.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <algorithm>
#include <stdexcept>

namespace tocalia::ui::recursos {

const QStringList FORMATOS = {
    QStringLiteral("*.png"),
    QStringLiteral("*.svg"),
    QStringLiteral("*.jpg"),
    QStringLiteral("*.jpeg"),
    QStringLiteral("*.webp"),
};

const QString FILTRO_ARCHIVOS = QStringLiteral("Imagenes (*.png *.svg *.jpg *.jpeg *.webp)");

namespace {

constexpr int ALTO_MINIMO = 16;

bool variante_valida(const QString& variante)
{
    return variante == QLatin1String("claro") || variante == QLatin1String("oscuro");
}

// Every file of a variant, whatever its extension, also none (a source
// without one is installed as plain "logo_" + variant).
QStringList archivos_de(const QString& variante)
{
    QDir dir(carpeta());
    const QString base = QStringLiteral("logo_") + variante;
    // The second pattern needs the dot, so "logo_claro.png" belongs to the variant and
    // "logo_claro_viejo.png" does not.
    const QStringList nombres =
        dir.entryList({base, base + QStringLiteral(".*")}, QDir::Files | QDir::Hidden, QDir::Name);
    QStringList rutas;
    for (const QString& n : nombres)
        rutas << dir.filePath(n);
    return rutas;
}

void borrar(const QStringList& rutas)
{
    // A file that vanished in the meantime counts as deleted; the first one that is still there
    // after a failed removal stops the loop with an exception.
    for (const QString& ruta : rutas)
        if (!QFile::remove(ruta) && QFileInfo::exists(ruta))
            throw std::runtime_error(("No se pudo borrar " + ruta).toStdString());
}

}  // namespace

QString carpeta()
{
    const QString ruta = paths::app_home() + QStringLiteral("/recursos");
    // A plain file with the folder's name fails isDir() and then mkpath(), so it ends in the
    // exception too.
    if (!QFileInfo(ruta).isDir() && !QDir().mkpath(ruta))
        throw std::runtime_error(("No se pudo crear la carpeta " + ruta).toStdString());
    return ruta;
}

std::optional<QString> ruta_logo(const QString& variante)
{
    QDir dir(carpeta());
    for (const QString& formato : FORMATOS) {
        // "*.png" -> "logo_claro.png"; sorted, so the choice never depends on
        // the order the file system lists them in.
        const QString patron = QStringLiteral("logo_") + variante + formato.mid(1);
        const QStringList nombres = dir.entryList({patron}, QDir::Files | QDir::Hidden, QDir::Name);
        if (!nombres.isEmpty())
            return dir.filePath(nombres.first());
    }
    return std::nullopt;
}

QString instalar_logo(const QString& origen, const QString& variante)
{
    // Both refusals come before anything on disk is touched, so a rejected request leaves the
    // current logo in place.
    if (!QFileInfo(origen).isFile())
        throw Rechazo(QStringLiteral("No se encuentra el archivo: ") + origen);
    if (!variante_valida(variante))
        throw Rechazo(QStringLiteral("La variante debe ser 'claro' u 'oscuro'"));
    // Only the last extension counts, in lower case: "Mi.Logo.PNG" for "claro" becomes
    // "logo_claro.png".
    const QString extension = QFileInfo(origen).suffix().toLower();
    const QString destino = carpeta() + QStringLiteral("/logo_") + variante +
        (extension.isEmpty() ? QString() : QLatin1Char('.') + extension);
    // Copy beside the target first, so a failed copy leaves the old logo.
    const QString temporal = carpeta() + QStringLiteral("/.logo_nuevo_") + variante;
    // QFile::copy does not overwrite, so a temporary left by an interrupted run would block each
    // later install.
    QFile::remove(temporal);
    QFile fuente(origen);
    if (!fuente.copy(temporal))
        throw std::runtime_error(("No se pudo copiar " + origen + ": " + fuente.errorString()).toStdString());
    // Deleted only once the copy is complete, since the source may itself be one of these files.
    // It must precede the rename, which refuses an existing target.
    borrar(archivos_de(variante));
    QFile nuevo(temporal);
    if (!nuevo.rename(destino)) {
        QFile::remove(temporal);
        throw std::runtime_error(("No se pudo guardar " + destino + ": " + nuevo.errorString()).toStdString());
    }
    return destino;
}

void quitar_logo(const std::optional<QString>& variante)
{
    if (variante) {
        borrar(archivos_de(*variante));
        return;
    }
    borrar(archivos_de(QStringLiteral("oscuro")));
    borrar(archivos_de(QStringLiteral("claro")));
}

bool hay_logo()
{
    try {
        return ruta_logo(QStringLiteral("oscuro")) || ruta_logo(QStringLiteral("claro"));
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<QPixmap> logo(int alto, const QString& tema)
{
    const QString nombre = tema.isEmpty() ? theme::p().nombre : tema;
    // Any theme name other than "oscuro" prefers the "claro" variant.
    const QString preferida = nombre == QLatin1String("oscuro") ? QStringLiteral("oscuro") : QStringLiteral("claro");
    const QString otra = preferida == QLatin1String("oscuro") ? QStringLiteral("claro") : QStringLiteral("oscuro");
    std::optional<QString> ruta;
    try {
        ruta = ruta_logo(preferida);
        if (!ruta)
            ruta = ruta_logo(otra);
    } catch (const std::exception&) {
        // No data folder to look in: the header shows the title instead.
        return std::nullopt;
    }
    if (!ruta)
        return std::nullopt;
    const int altura = std::max(alto, ALTO_MINIMO);
    QImageReader lector(*ruta);
    // A vector logo is drawn at the target height instead of scaled up.
    const QSize natural = lector.size();
    // The scaled size must be set before read(). The width limit of 1 << 20 is there to be out of
    // reach, so the height decides: a 200x50 drawing at height 80 is rendered at 320x80.
    if (lector.format() == "svg" && natural.isValid() && natural.height() > 0)
        lector.setScaledSize(natural.scaled(QSize(1 << 20, altura), Qt::KeepAspectRatio));
    QImage imagen = lector.read();
    if (imagen.isNull())
        return std::nullopt;
    // Raster images get their size here, with the width in proportion: 300x100 at height 40
    // becomes 120x40.
    if (imagen.height() != altura)
        imagen = imagen.scaledToHeight(altura, Qt::SmoothTransformation);
    return QPixmap::fromImage(imagen);
}

}  // namespace tocalia::ui::recursos
