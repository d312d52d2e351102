/*
 * Chooses the data folder from a snapshot of the platform and environment, so the choice itself
 * depends on nothing but its argument. The folder is then created on demand with owner-only
 * access. The database path is built on top of that, so merely asking for it may create the folder
 * or throw.
 */
#include "tocalia/core/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

namespace tocalia::paths {

Entorno Entorno::actual()
{
    Entorno e;
#if defined(Q_OS_WIN)
    e.plataforma = Plataforma::Windows;
#elif defined(Q_OS_MACOS)
    e.plataforma = Plataforma::MacOS;
#else
    e.plataforma = Plataforma::Linux;
#endif
    e.home = QDir::homePath();
    e.tocalia_home = qEnvironmentVariable("TOCALIA_HOME");
    e.appdata = qEnvironmentVariable("APPDATA");
    e.xdg_data_home = qEnvironmentVariable("XDG_DATA_HOME");
    return e;
}

QString carpeta_datos(const Entorno& e)
{
    // An explicit folder wins on every platform and is taken whole, without CARPETA: "/srv/t/"
    // gives "/srv/t", while an XDG_DATA_HOME of "/srv/t" gives "/srv/t/PlumaTono".
    if (!e.tocalia_home.isEmpty())
        return QDir::cleanPath(e.tocalia_home);
    QString base;
    switch (e.plataforma) {
    case Plataforma::Windows:
        base = e.appdata.isEmpty() ? e.home : e.appdata;
        break;
    case Plataforma::MacOS:
        base = e.home + QStringLiteral("/Library/Application Support");
        break;
    case Plataforma::Linux:
        base = e.xdg_data_home.isEmpty() ? e.home + QStringLiteral("/.local/share") : e.xdg_data_home;
        break;
    }
    return QDir::cleanPath(base + QLatin1Char('/') + QLatin1String(CARPETA));
}

QString app_home()
{
    const QString carpeta = carpeta_datos(Entorno::actual());
    if (QFileInfo(carpeta).isDir())
        return carpeta;
    // mkdir makes one level only, so the parents must exist first; they get default permissions,
    // and only the last folder is restricted to its owner.
    QDir parent = QFileInfo(carpeta).dir();
    if (!parent.exists() && !parent.mkpath(QStringLiteral(".")))
        throw std::runtime_error(("No se pudo crear la carpeta de datos: " + carpeta).toStdString());
    // The folder holds the relay secret: only its owner may enter it.
    if (!QDir().mkdir(carpeta, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) && !QFileInfo(carpeta).isDir())
        throw std::runtime_error(("No se pudo crear la carpeta de datos: " + carpeta).toStdString());
    return carpeta;
}

QString db_path()
{
    return app_home() + QLatin1Char('/') + QLatin1String(NOMBRE_DB);
}

}  // namespace tocalia::paths
