/*
 * Turns failures of the data folder and the SQLite file into one Spanish line for the operator,
 * where an empty string means success. Start-up runs from the outside in: the folder's path, its
 * creation, its permissions, then opening the database, testing it and installing it as the
 * process-wide one. Each step returns at its first failure, so a later step can count on the
 * earlier ones. Database failures travel as DatabaseError and get their wording in one place,
 * which the integrity check run later shares.
 */
#include "tocalia/core/db_diagnostico.h"

#include "tocalia/core/config.h"
#include "tocalia/core/db.h"
#include "tocalia/core/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sqlite3.h>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace tocalia {

namespace {

const QString OTRA_CARPETA = QStringLiteral("o indique otra carpeta de datos con TOCALIA_HOME");

// Collapses runs of whitespace and newlines so the result stays on one line, and caps the detail
// at 160 characters: 200 characters become the first 157 plus three dots. Only the suffix goes
// through arg(), so a percent sign in a file name within linea is left alone.
QString con_detalle(const QString& linea, const QString& detalle)
{
    QString d = detalle.simplified();
    if (d.size() > 160)
        d = d.left(157) + QStringLiteral("...");
    return d.isEmpty() ? linea : linea + QStringLiteral(" (detalle: %1)").arg(d);
}

QString error_del_sistema()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

}  // namespace

QString describir_error(const DatabaseError& e, const QString& archivo)
{
    // Tested before the code is looked at, because this case has its own advice: update the
    // program instead of restoring or moving a file that is in good order.
    if (const auto* nuevo = dynamic_cast<const EsquemaMasNuevoError*>(&e))
        return QStringLiteral("La base de datos %1 es de una version mas nueva del programa (esquema %2; esta version "
                              "conoce hasta el %3) y no se modifico: actualice el programa, %4.")
            .arg(archivo)
            .arg(nuevo->version())
            .arg(ESQUEMA_VERSION)
            .arg(OTRA_CARPETA);
    QString linea;
    // SQLite's extended codes keep the primary code in the low byte, so the mask folds each family
    // into one case: SQLITE_IOERR_WRITE is 778, and 778 & 0xff is 10, SQLITE_IOERR.
    switch (e.code() & 0xff) {
    case SQLITE_FULL:
        linea = QStringLiteral("El disco de la base de datos %1 esta lleno: libere espacio y vuelva a intentarlo.");
        break;
    case SQLITE_IOERR:
        linea = QStringLiteral("No se pudo leer o escribir la base de datos %1: el disco puede estar lleno o fallando; "
                               "libere espacio o revise el disco y vuelva a intentarlo.");
        break;
    case SQLITE_READONLY:
        linea = QStringLiteral("La base de datos %1 es de solo lectura (disco protegido o sin permiso de escritura): "
                               "de permiso de escritura a este usuario, ") +
            OTRA_CARPETA + QLatin1Char('.');
        break;
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        linea = QStringLiteral("No se pudo abrir la base de datos %1: revise que este usuario pueda leer y escribir "
                               "en su carpeta, ") +
            OTRA_CARPETA + QLatin1Char('.');
        break;
    case SQLITE_NOTADB:
        linea = QStringLiteral("El archivo %1 no es una base de datos de Pluma Tono: muevalo a otro lugar para empezar "
                               "con una nueva, o restaure una copia.");
        break;
    case SQLITE_CORRUPT:
        linea = QStringLiteral("La base de datos %1 esta danada: restaure una copia, o muevala a otro lugar para "
                               "empezar con una nueva.");
        break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        linea = QStringLiteral("La base de datos %1 esta ocupada por otro programa: cierre el otro Pluma Tono y vuelva "
                               "a intentarlo.");
        break;
    default:
        // Reached by the codes not listed above, such as the plain SQLITE_ERROR of a statement
        // that names a table the file lacks.
        linea = QStringLiteral("La base de datos %1 no tiene la forma que esta version espera: restaure una copia, o "
                               "muevala a otro lugar para empezar con una nueva.");
        break;
    }
    return con_detalle(linea.arg(archivo), e.message());
}

namespace {

// The argument 1 stops the check at the first problem found. A sound file answers the single word
// ok; any other answer is thrown as SQLITE_CORRUPT, so it gets the same line as corruption SQLite
// reports itself.
void quick_check(Database& db)
{
    const QString chequeo = db.scalar(QStringLiteral("PRAGMA quick_check(1)")).toString();
    if (chequeo != QLatin1String("ok"))
        throw DatabaseError(QStringLiteral("PRAGMA quick_check"), chequeo, SQLITE_CORRUPT);
}

}  // namespace

QString comprobar_integridad()
{
    Database& db = get_db();
    QString problema;
    try {
        quick_check(db);
    } catch (const DatabaseError& e) {
        problema = describir_error(e, db.path());
    }
    return problema;
}

QString preparar_datos(bool con_integridad)
{
    const QString carpeta = paths::carpeta_datos(paths::Entorno::actual());
    const QFileInfo info(carpeta);
    // Looked at before creation is tried, so that a plain file in the folder's place gets its own
    // advice and not the one about permissions. A path that does not exist yet passes on to be
    // created.
    if (info.exists() && !info.isDir())
        return QStringLiteral("En lugar de la carpeta de datos %1 hay un archivo: muevalo o borrelo, %2.")
            .arg(carpeta, OTRA_CARPETA);
    try {
        paths::app_home();
    } catch (const std::exception&) {
        return con_detalle(QStringLiteral("No se pudo crear la carpeta de datos %1: revise los permisos de la carpeta "
                                          "que la contiene, %2.")
                               .arg(carpeta, OTRA_CARPETA),
            error_del_sistema());
    }
    // A folder that already existed may still be unusable. Reading and writing are not enough:
    // without the execute bit the files inside a directory cannot be reached.
    if (::access(QFile::encodeName(carpeta).constData(), R_OK | W_OK | X_OK) != 0) {
        if (errno == EROFS)
            return con_detalle(QStringLiteral("La carpeta de datos %1 esta en un disco de solo lectura: "
                                              "quite la proteccion del disco, %2.")
                                   .arg(carpeta, OTRA_CARPETA),
                error_del_sistema());
        return con_detalle(QStringLiteral("No hay permiso para usar la carpeta de datos %1: de permiso de lectura y "
                                          "escritura a este usuario, %2.")
                               .arg(carpeta, OTRA_CARPETA),
            error_del_sistema());
    }
    const QString archivo = QDir(carpeta).filePath(QLatin1String(paths::NOMBRE_DB));
    try {
        // Held locally until the checks have passed, so a throw from them destroys this connection
        // without it ever having been installed.
        auto db = std::make_unique<Database>(archivo);
        if (con_integridad)
            quick_check(*db);
        // Opening may have fallen back to reading only; a write tells.
        db->execute(QStringLiteral("UPDATE meta SET value = value WHERE key = 'schema_version'"));
        set_db(std::move(db));
        // The settings are loaded after the install and inside the try, so a failure there is also
        // reported as a start-up problem.
        reset_config();
        get_config();
    } catch (const DatabaseError& e) {
        // The throw may have come from loading the settings, when the database was already
        // installed; this takes it out again, so a failed start leaves none in place.
        set_db(nullptr);
        return describir_error(e, archivo);
    } catch (const std::exception& e) {
        set_db(nullptr);
        return con_detalle(
            QStringLiteral("No se pudo usar la base de datos %1.").arg(archivo), QString::fromLocal8Bit(e.what()));
    }
    return {};
}

}  // namespace tocalia
