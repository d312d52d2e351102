// Announcements, version order, folders, the download worker, verification
// and the engine-facing life cycle. Installation is in updater_aplicar.cpp.
#include "tocalia/updates/updater.h"
#include "tocalia/updates/updater_detalle.h"

#include "tocalia/core/certificados.h"
#include "tocalia/core/config.h"
#include "tocalia/core/registro.h"
#include "tocalia/core/tocalia.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStorageInfo>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <limits>
#include <zip.h>

namespace tocalia {

namespace {

// ASCII only. The version ends up in a file name (ruta_paquete) and in a space-separated line
// (linea_de_rechazo), so separators such as '/', '\', ':' and blanks must stay out of this set.
bool caracter_de_version(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' || u == '-' ||
        u == '_' || u == '+';
}

// Missing, null and empty values all come back as an empty string, which desde_dict takes as "not
// there".
QString texto_requerido(const QVariantMap& datos, const char* clave)
{
    const QVariant v = datos.value(QLatin1String(clave));
    if (v.isNull() || !v.isValid())
        return {};
    return v.toString();
}

// Size in bytes as announced, or 0 for "unknown": negative, unreadable and out-of-range values all
// become 0. A number 1536.7 gives 1536, and -5 gives 0.
qint64 leer_tamano(const QVariant& v)
{
    bool ok = false;
    qint64 n = 0;
    switch (v.typeId()) {
    case QMetaType::QString:
        if (const auto t = texto_a_entero(v.toString()))
            n = *t, ok = true;
        break;
    // Needs its own case: a bool converts to double, so `true` would otherwise pass for a size of
    // 1 byte.
    case QMetaType::Bool:
        break;
    default:
        if (v.canConvert<double>()) {
            const double d = v.toDouble(&ok);
            // The upper bound keeps the cast below the qint64 maximum (about 9.22e18), beyond
            // which it would be undefined. NaN fails the comparisons too.
            ok = ok && d >= 0 && d < 9.0e18;
            n = ok ? static_cast<qint64>(d) : 0;
        }
    }
    return ok && n > 0 ? n : 0;
}

// Accepts a real bool, a text or a number, where non-zero is true. A missing value converts to
// nothing and reads as false.
bool leer_booleano(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::QString:
        return texto_es_verdadero(v.toString());
    default:
        return v.canConvert<double>() && v.toDouble() != 0.0;
    }
}

// The enum key, such as ConnectionRefusedError; fallo_de falls back on it when the reply has no
// text of its own.
QString nombre_de_error(QNetworkReply::NetworkError e)
{
    return QString::fromLatin1(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(e));
}

// Bytes free for this user on the disk of `carpeta`; -1 when unknown.
qint64 espacio_libre(const QString& carpeta)
{
    const QStorageInfo disco(carpeta);
    return disco.isValid() ? disco.bytesAvailable() : -1;
}

// Cuts the four characters of ".zip", so `destino` must end in it: PlumaTono-1.2.3.zip becomes
// PlumaTono-1.2.3.parcial. limpiar_antiguas recognises leftovers by this suffix.
QString ruta_parcial(const QString& destino)
{
    return destino.chopped(4) + QStringLiteral(".parcial");
}

QString no_se_pudo_escribir(const QFile& f)
{
    return QStringLiteral("No se pudo escribir ") + f.fileName() + QStringLiteral(": ") + f.errorString();
}

QNetworkRequest peticion_de(const QString& url)
{
    QNetworkRequest peticion{QUrl(url)};
    peticion.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("PlumaTono/") + QString::fromLatin1(VERSION));
    // Follow redirects, but never from HTTPS down to HTTP.
    peticion.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    peticion.setSslConfiguration(certificados::contexto_ssl());
    return peticion;
}

// Throws when the updates folder cannot be created, hence the try blocks in anuncio_rechazado and
// recordar_rechazo.
QString ruta_rechazadas()
{
    return updater::carpeta_actualizaciones() + QStringLiteral("/rechazadas");
}

// Version and hash together identify a rejected package, so the same version published again with
// another hash gets a new chance. Trimming and lower case make differently written copies of one
// hash match.
QString linea_de_rechazo(const Actualizacion& a)
{
    return a.version + QLatin1Char(' ') + a.sha256.trimmed().toLower();
}

// One rejection per line, oldest first. A file that does not exist or cannot be opened counts as
// an empty list.
QStringList lineas_rechazadas()
{
    QFile f(ruta_rechazadas());
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Enough to outlast any run of bad announcements from one server.
constexpr int RECHAZOS_RECORDADOS = 50;

}  // namespace

// Turns an announcement into an Actualizacion, or into nothing when version, url or sha256 is
// missing, the version has a foreign character or the address is not a web one. Size, notes and
// the mandatory flag are optional: a bad value there falls back to a default and does not discard
// the announcement.
std::optional<Actualizacion> Actualizacion::desde_dict(const QVariantMap& datos)
{
    if (datos.isEmpty())
        return std::nullopt;
    Actualizacion a;
    a.version = texto_requerido(datos, "version");
    a.url = texto_requerido(datos, "url");
    a.sha256 = texto_requerido(datos, "sha256");
    if (a.version.isEmpty() || a.url.isEmpty() || a.sha256.isEmpty())
        return std::nullopt;
    // Has to come before any use of the version as part of a path.
    if (!updater::version_valida(a.version))
        return std::nullopt;
    // Only web addresses: file: or qrc: would read from this machine.
    const QString esquema = QUrl(a.url).scheme().toLower();
    if (esquema != QLatin1String("http") && esquema != QLatin1String("https"))
        return std::nullopt;
    a.tamano = leer_tamano(datos.value(QStringLiteral("tamano")));
    const QVariant notas = datos.value(QStringLiteral("notas"));
    a.notas = notas.isNull() ? QString() : notas.toString();
    a.obligatoria = leer_booleano(datos.value(QStringLiteral("obligatoria")));
    return a;
}

std::optional<Actualizacion> Actualizacion::desde_dict(const QJsonObject& datos)
{
    return desde_dict(datos.toVariantMap());
}

namespace updater {

bool version_valida(const QString& version)
{
    return !version.isEmpty() && std::all_of(version.begin(), version.end(), caracter_de_version);
}

// Numeric key for comparing versions: one number per dotted piece, with characters other than
// digits skipped. "v2.10" gives {2, 10, 0}. Short versions are padded to three numbers and long
// ones cut to four, so "1.2.3.4.5" gives {1, 2, 3, 4}.
std::vector<quint64> clave_version(const QString& version)
{
    constexpr quint64 tope = std::numeric_limits<quint64>::max();
    std::vector<quint64> clave;
    for (const QString& pieza : version.trimmed().split(QLatin1Char('.'))) {
        quint64 n = 0;
        for (const QChar c : pieza) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                continue;
            const quint64 d = c.unicode() - '0';
            // Tests before multiplying, so a very long run of digits stays at the maximum and does
            // not wrap round to a small number.
            n = n > (tope - d) / 10 ? tope : n * 10 + d;
        }
        clave.push_back(n);
    }
    while (clave.size() < 3)
        clave.push_back(0);
    clave.resize(std::min<size_t>(clave.size(), 4));
    return clave;
}

// Vectors compare element by element, so 1.10.0 is later than 1.9.0, which a text comparison would
// get wrong. Strictly later: the running version is no update to itself. An empty `actual` stands
// for the running program.
bool version_es_posterior(const QString& candidata, const QString& actual)
{
    const QString base = actual.isEmpty() ? QString::fromLatin1(VERSION) : actual;
    return clave_version(base) < clave_version(candidata);
}

// Creates the folder on demand at every call, so callers need no set-up step, but each must be
// ready for the exception.
QString carpeta_actualizaciones()
{
    const QString carpeta = paths::app_home() + QStringLiteral("/actualizaciones");
    if (!QDir().mkpath(carpeta))
        throw std::runtime_error(("No se pudo crear la carpeta " + carpeta).toStdString());
    return carpeta;
}

QString ruta_paquete(const QString& version)
{
    return carpeta_actualizaciones() + QStringLiteral("/PlumaTono-") + version + QStringLiteral(".zip");
}

// Compares the file name only, not its folder. Windows adds ".exe" and ignores case; elsewhere the
// name must match exactly.
bool es_ejecutable_del_paquete(const QString& ruta_ejecutable, paths::Plataforma plataforma)
{
    const QString nombre = QFileInfo(ruta_ejecutable).fileName();
    if (plataforma == paths::Plataforma::Windows)
        return nombre.compare(QLatin1String(EJECUTABLE) + QStringLiteral(".exe"), Qt::CaseInsensitive) == 0;
    return nombre == QLatin1String(EJECUTABLE);
}

bool es_ejecutable_congelado()
{
    return es_ejecutable_del_paquete(QCoreApplication::applicationFilePath(), paths::Entorno::actual().plataforma);
}

// The folder an update would replace: that of the executable when it runs from a package,
// otherwise the source tree, which aplicar refuses to touch.
QString carpeta_instalacion()
{
    if (es_ejecutable_congelado())
        return QCoreApplication::applicationDirPath();
    return QStringLiteral(TOCALIA_ARBOL_FUENTES);
}

// Tries a real write and a real delete, since permission flags alone do not tell the whole story.
// A folder that takes new files but does not let them be deleted counts as not writable.
bool hay_permiso_de_escritura(const QString& carpeta)
{
    const QString dir = carpeta.isEmpty() ? carpeta_instalacion() : carpeta;
    QFile prueba(dir + QStringLiteral("/.permiso_escritura"));
    if (!prueba.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool escrito = prueba.write("1", 1) == 1;
    prueba.close();
    // remove() stands first so that the probe file is deleted even when the write failed.
    return prueba.remove() && escrito;
}

// Returns an empty text for a good package, otherwise the reason. Checks go from the hash of the
// whole file to the archive's structure, each member's data and finally the presence of the
// program. trabajar tells reading trouble from a bad package by the start of the text, "No se pudo
// leer", so keep that wording in step with it.
QString verificar(const QString& paquete, const QString& sha256, paths::Plataforma plataforma)
{
    QFile f(paquete);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("No se pudo leer el paquete: ") + f.errorString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Hashes block by block, so memory use does not grow with the package.
    while (!f.atEnd()) {
        const QByteArray bloque = f.read(BLOQUE);
        // An empty block together with an error means the disk failed. Without this exit the loop
        // might never reach the end, or a partial hash would be blamed on the package.
        if (bloque.isEmpty() && f.error() != QFileDevice::NoError)
            return QStringLiteral("No se pudo leer el paquete: ") + f.errorString();
        hash.addData(bloque);
    }
    f.close();
    if (QString::fromLatin1(hash.result().toHex()) != sha256.trimmed().toLower())
        return QStringLiteral("El paquete descargado no coincide con su firma");

    QString razon;
    const auto archivo = abrir_zip(paquete, razon);
    if (!archivo)
        return QStringLiteral("El paquete no es un ZIP valido: ") + razon;
    zip_t* za = archivo.get();

    const zip_int64_t n = zip_get_num_entries(za, 0);
    std::vector<char> buffer(BLOQUE);
    bool con_ejecutable = false;
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_file_t* miembro = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
        if (!miembro)
            return QStringLiteral("El paquete esta danado");
        zip_int64_t leidos = 0;
        // The data is thrown away; reading to the end is what makes libzip decompress and check
        // the member.
        while ((leidos = zip_fread(miembro, buffer.data(), buffer.size())) > 0) { }
        // libzip checks the CRC when the member's end is read.
        if (zip_fclose(miembro) != 0 || leidos < 0)
            return QStringLiteral("El paquete esta danado");

        const char* crudo = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        const QString nombre = crudo ? QString::fromUtf8(crudo) : QString();
        // On Windows one .exe anywhere in the archive is enough. Elsewhere the last part of a
        // member's path must be the program's name; a folder entry ends in '/', so its last part
        // is empty and does not match.
        if (plataforma == paths::Plataforma::Windows)
            con_ejecutable = con_ejecutable || nombre.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive);
        else
            con_ejecutable = con_ejecutable || nombre.section(QLatin1Char('/'), -1) == QLatin1String(EJECUTABLE);
    }
    if (!con_ejecutable)
        return QStringLiteral("El paquete no contiene el ejecutable");
    return {};
}

// Asked before a download starts, so that a package already found bad is not fetched again at each
// announcement.
bool anuncio_rechazado(const Actualizacion& a)
{
    try {
        return lineas_rechazadas().contains(linea_de_rechazo(a));
    } catch (const std::exception&) {  // no updates folder
        return false;
    }
}

void recordar_rechazo(const Actualizacion& a)
{
    try {
        QStringList lineas = lineas_rechazadas();
        const QString linea = linea_de_rechazo(a);
        // Already listed: the file stays as it is and the entry keeps its place in the order.
        if (lineas.contains(linea))
            return;
        lineas << linea;
        // Drops the oldest entries: with 51 lines, mid(1) keeps the last 50.
        if (lineas.size() > RECHAZOS_RECORDADOS)
            lineas = lineas.mid(lineas.size() - RECHAZOS_RECORDADOS);
        QFile f(ruta_rechazadas());
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
            f.write((lineas.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    } catch (const std::exception&) {
        // Without the folder nothing was downloaded either.
    }
}

// Empties the updates folder except for entries whose name contains `conservar`; an empty text
// spares nothing. Plain files go only if they end in .zip or .parcial, which is why the
// "rechazadas" list survives.
void limpiar_antiguas(const QString& conservar)
{
    QDir dir;
    try {
        dir.setPath(carpeta_actualizaciones());
    } catch (const std::exception&) {
        return;
    }
    const auto entradas = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& e : entradas) {
        if (!conservar.isEmpty() && e.fileName().contains(conservar))
            continue;
        // A link to a folder must not be entered, or the contents of its target would be deleted;
        // the branch below removes the link itself.
        if (e.isDir() && !e.isSymLink())
            QDir(e.filePath()).removeRecursively();
        else if (e.fileName().endsWith(QLatin1String(".zip")) || e.fileName().endsWith(QLatin1String(".parcial")) ||
            e.isSymLink())
            QFile::remove(e.filePath());
    }
}

// Returns null on failure, with the cause in `razon`; on success `razon` is left untouched.
std::unique_ptr<zip, CerrarZip> abrir_zip(const QString& ruta, QString& razon)
{
    // No ZIP_CHECKCONS: it refuses sound archives whose local headers defer
    // sizes to data descriptors (as cpack writes them); reading every member
    // checks the data itself.
    int codigo = 0;
    zip_t* za = zip_open(QFile::encodeName(ruta).constData(), ZIP_RDONLY, &codigo);
    if (!za) {
        // zip_open hands back a bare code, and libzip needs an error object to turn it into text.
        // The text belongs to that object, so it is copied before zip_error_fini.
        zip_error_t e;
        zip_error_init_with_code(&e, codigo);
        razon = QString::fromUtf8(zip_error_strerror(&e));
        zip_error_fini(&e);
    }
    return std::unique_ptr<zip, CerrarZip>(za);
}

// Whole hours, start included and end excluded. From 2 to 6 covers 2:00 to 5:59. When the start is
// the larger, the window crosses midnight: from 23 to 5 takes in 23:30 and 4:59 but not 5:00.
// Equal hours mean no window at all, not a full day.
bool en_franja(int desde, int hasta, const QDateTime& momento)
{
    const int hora = momento.time().hour();
    if (desde == hasta)
        return false;
    if (desde < hasta)
        return desde <= hora && hora < hasta;
    return hora >= desde || hora < hasta;
}

}  // namespace updater

void CerrarZip::operator()(zip* za) const
{
    // Closes without writing anything back, which suits an archive opened only for reading.
    zip_discard(za);
}

// --- Descarga -------------------------------------------------------------

Descarga::Descarga(Actualizacion actualizacion)
    : actualizacion_(std::move(actualizacion))
    , destino_(updater::ruta_paquete(actualizacion_.version))
{
}

// The worker uses this object through a bare `this`, so it has to end before the members go.
Descarga::~Descarga()
{
    cancelar();
    esperar();
}

// The text is written by the worker and read from other threads, hence the lock and the copy.
QString Descarga::error() const
{
    std::lock_guard lock(mutex_);
    return error_;
}

void Descarga::fallar(const QString& texto)
{
    std::lock_guard lock(mutex_);
    error_ = texto;
}

// Starts the worker once; later calls do nothing, so a retry needs a new Descarga. `al_terminar`
// runs on the worker thread, not on the caller's.
void Descarga::arrancar(AlTerminar al_terminar)
{
    if (hilo_)
        return;
    al_terminar_ = std::move(al_terminar);
    hilo_.reset(QThread::create([this] { trabajar(); }));
    hilo_->setObjectName(QStringLiteral("descarga-actualizacion"));
    hilo_->start();
}

// A negative `ms` waits without limit. Returns true when the worker has ended or was never
// started, false when time ran out.
bool Descarga::esperar(int ms)
{
    if (!hilo_)
        return true;
    return ms < 0 ? hilo_->wait() : hilo_->wait(QDeadlineTimer(ms));
}

// Empty text when `bytes` may be stored. Unknown values do not block: a size of 0 or less, or free
// space of -1, skips its check. Only the size limit marks the download as rejected, because that
// is down to the package; a full disk may have room next time.
QString Descarga::rechazo_por_tamano(qint64 bytes, qint64 libres)
{
    if (bytes <= 0)
        return {};
    if (limite_bytes_ > 0 && bytes > limite_bytes_) {
        rechazada_.store(true);
        return QStringLiteral("El paquete pasa del limite de %1 MB").arg(limite_bytes_ / updater::MB);
    }
    // With 150 MB free and a margin of 100 MB, a 60 MB package is refused, since only 50 MB may be
    // used. The message says 160 MB needed and 150 MB free; the need is rounded up and the free
    // space down.
    if (libres >= 0 && bytes > libres - margen_libre_bytes_)
        return QStringLiteral("No hay espacio en el disco para el paquete: necesita %1 MB y quedan %2 MB libres")
            .arg((bytes + margen_libre_bytes_ + updater::MB - 1) / updater::MB)
            .arg(libres / updater::MB);
    return {};
}

// The worker's whole run: reuse a kept package if it verifies, otherwise check the announced size,
// download and verify. Exceptions end here as an ordinary failure text, because none may leave the
// thread function.
void Descarga::trabajar()
{
    QString fallo;
    try {
        bool listo = false;
        if (QFileInfo::exists(destino_)) {
            // A package kept from an earlier run needs no network.
            listo = updater::verificar(destino_, actualizacion_.sha256).isEmpty();
            // A kept file that fails is simply fetched again; it does not count against the
            // announcement.
            if (!listo)
                QFile::remove(destino_);
        }
        if (!listo) {
            // An announced size already over the limit or the disk costs
            // no network at all.
            fallo = rechazo_por_tamano(actualizacion_.tamano, espacio_libre(QFileInfo(destino_).path()));
            if (fallo.isEmpty())
                fallo = descargar();
            if (fallo.isEmpty()) {
                fallo = updater::verificar(destino_, actualizacion_.sha256);
                // A file that could not be read says nothing of the package.
                if (!fallo.isEmpty() && !fallo.startsWith(QLatin1String("No se pudo leer")))
                    rechazada_.store(true);
            }
        }
    } catch (const std::exception& e) {
        fallo = QString::fromUtf8(e.what());
        if (fallo.isEmpty())
            fallo = QStringLiteral("std::exception");
    }
    if (fallo.isEmpty()) {
        porcentaje_.store(100);
    } else {
        // After any failure neither file stays, so a later run cannot mistake remains for a
        // package.
        QFile::remove(ruta_parcial(destino_));
        QFile::remove(destino_);
        fallar(fallo);
    }
    // Set after the error text and the rejection flag, so whoever sees it true finds the result
    // complete, and before the callback, because descarga_lista ignores a download that has not
    // finished.
    terminada_.store(true);
    if (al_terminar_)
        al_terminar_(*this);
}

// One transfer's state: the package being written, what stopped it, and the
// reply's end, kept once the reply is gone.
struct Descarga::Transferencia {
    QFile salida;
    // Measured once, before the transfer; -1 when unknown.
    qint64 libres = -1;
    // The server stayed silent too long and the reply was aborted for it.
    bool agotado = false;
    QString fallo_escritura;
    QString fallo_tamano;
    qint64 total = -1;  // the declared size, once known
    // Bytes written to the partial file so far, not counting a block still being checked.
    qint64 escritos = 0;
    // HTTP status; stays invalid when no HTTP answer arrived.
    QVariant estado;
    QString razon;
    QNetworkReply::NetworkError error_red = QNetworkReply::NoError;
    QString texto_red;
};

// Writes to the .parcial file and renames it only once the transfer has ended without a failure,
// so an interrupted download does not sit under the final name. Returns an empty text on success;
// checking the content is left to trabajar.
QString Descarga::descargar()
{
    const QString parcial = ruta_parcial(destino_);
    Transferencia t;
    t.libres = espacio_libre(QFileInfo(destino_).path());
    t.salida.setFileName(parcial);
    if (!t.salida.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return no_se_pudo_escribir(t.salida);

    // Created here because a network manager belongs to the thread that makes it, and this is the
    // worker.
    QNetworkAccessManager red;
    QNetworkReply* respuesta = red.get(peticion_de(actualizacion_.url));
    // Bounds what Qt holds in memory when the network is faster than the disk.
    respuesta->setReadBufferSize(updater::BLOQUE);
    recibir(*respuesta, t);
    // Everything fallo_de needs is copied out before the reply is deleted.
    t.estado = respuesta->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    t.razon = respuesta->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    t.error_red = respuesta->error();
    t.texto_red = respuesta->errorString();
    delete respuesta;
    // Buffered data may hit a full disk only now. An earlier write failure is kept, as it is the
    // first cause.
    if (!t.salida.flush() && t.fallo_escritura.isEmpty())
        t.fallo_escritura = no_se_pudo_escribir(t.salida);
    t.salida.close();

    if (const QString fallo = fallo_de(t); !fallo.isEmpty())
        return fallo;
    // QFile::rename does not overwrite, so the place must be free first.
    QFile::remove(destino_);
    if (!QFile::rename(parcial, destino_))
        return QStringLiteral("No se pudo renombrar ") + parcial;
    porcentaje_.store(100);
    return {};
}

// Runs the transfer in a local event loop, because the worker thread has no other. The loop ends
// with the reply's finished signal, which abort() also triggers, so timeout, cancellation and
// refusal all leave by the same way.
void Descarga::recibir(QNetworkReply& respuesta, Transferencia& t)
{
    QEventLoop bucle;
    QTimer silencio;
    silencio.setSingleShot(true);
    // Limits silence, not total time: each sign of life restarts it. With 20 s, a ten-minute
    // download passes as long as no gap reaches 20 s.
    silencio.setInterval(tiempo_espera_ms_);
    QTimer sondeo;  // the stop flag is set from another thread
    sondeo.setInterval(50);

    QObject::connect(&respuesta, &QNetworkReply::readyRead, &bucle, [&] {
        silencio.start();
        leer(respuesta, t);
    });
    QObject::connect(&respuesta, &QNetworkReply::metaDataChanged, &silencio, qOverload<>(&QTimer::start));
    QObject::connect(&respuesta, &QNetworkReply::redirected, &silencio, qOverload<>(&QTimer::start));
    QObject::connect(&respuesta, &QNetworkReply::encrypted, &silencio, qOverload<>(&QTimer::start));
    QObject::connect(&respuesta, &QNetworkReply::finished, &bucle, &QEventLoop::quit);
    QObject::connect(&silencio, &QTimer::timeout, &bucle, [&] {
        // Set before abort(), which can end the loop at once; fallo_de needs the flag to tell a
        // timeout from a network error.
        t.agotado = true;
        respuesta.abort();
    });
    QObject::connect(&sondeo, &QTimer::timeout, &bucle, [&] {
        if (parar_.load())
            respuesta.abort();
    });
    silencio.start();
    sondeo.start();
    // A reply that has already finished sends no further signal, and the loop would wait for it
    // for ever.
    if (!respuesta.isFinished())
        bucle.exec();
    if (!parar_.load() && t.fallo_escritura.isEmpty() && t.fallo_tamano.isEmpty() && !t.agotado)
        leer(respuesta, t);  // whatever arrived with the end
}

// Moves what has arrived into the file. Runs at each readyRead and once more after the end, and
// stops at the first failure.
void Descarga::leer(QNetworkReply& respuesta, Transferencia& t)
{
    const QVariant st = respuesta.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The body of an error page must not reach the package. It is drained here, and fallo_de
    // reports the status.
    if (st.isValid() && (st.toInt() < 200 || st.toInt() >= 300)) {
        respuesta.readAll();
        return;
    }
    // Done once, at the first data: the server's length wins over the announced one. If neither is
    // known, total becomes 0 and the percentage stays as it is.
    if (t.total < 0) {
        const QVariant largo = respuesta.header(QNetworkRequest::ContentLengthHeader);
        t.total = largo.isValid() && largo.toLongLong() > 0 ? largo.toLongLong() : actualizacion_.tamano;
        // The declared size, before a byte is written.
        t.fallo_tamano = rechazo_por_tamano(t.total, t.libres);
    }
    while (
        respuesta.bytesAvailable() > 0 && !parar_.load() && t.fallo_escritura.isEmpty() && t.fallo_tamano.isEmpty()) {
        const QByteArray bloque = respuesta.read(updater::BLOQUE);
        // A body longer than declared, or with no size declared.
        t.fallo_tamano = rechazo_por_tamano(t.escritos + bloque.size(), t.libres);
        if (!t.fallo_tamano.isEmpty())
            break;
        if (t.salida.write(bloque) != bloque.size()) {
            t.fallo_escritura = no_se_pudo_escribir(t.salida);
            respuesta.abort();
            return;
        }
        t.escritos += bloque.size();
        if (t.total > 0)
            porcentaje_.store(static_cast<int>(std::min<qint64>(99, t.escritos * 100 / t.total)));
    }
    // Serves both refusals, the one from the declared size and the one from inside the loop.
    if (!t.fallo_tamano.isEmpty())
        respuesta.abort();
}

// The order matters: stopping the reply ourselves also leaves a network error in it, so our own
// reasons come first and the generic error last. An HTTP status goes before the network error for
// a clearer message.
QString Descarga::fallo_de(const Transferencia& t) const
{
    if (parar_.load())
        return QStringLiteral("descarga cancelada");
    if (!t.fallo_tamano.isEmpty())
        return t.fallo_tamano;
    if (!t.fallo_escritura.isEmpty())
        return t.fallo_escritura;
    if (t.agotado)
        return QStringLiteral("el servidor no respondio en %1 s").arg(tiempo_espera_ms_ / 1000.0);
    if (t.estado.isValid() && (t.estado.toInt() < 200 || t.estado.toInt() >= 300))
        return (QStringLiteral("el servidor respondio %1 %2").arg(t.estado.toInt()).arg(t.razon)).trimmed();
    if (t.error_red != QNetworkReply::NoError)
        return t.texto_red.isEmpty() ? nombre_de_error(t.error_red) : t.texto_red;
    return {};
}

// --- Actualizador ---------------------------------------------------------

namespace {
Registro<Actualizador, MomentoDeActualizar>& registro_actualizadores()
{
    // Built on first use, so it does not depend on the initialisation order of other global
    // objects.
    static Registro<Actualizador, MomentoDeActualizar> r;
    return r;
}
}  // namespace

Actualizador::Actualizador(const MomentoDeActualizar& momento, QObject* parent)
    : QObject(parent)
    , momento_(momento)
{
    // Lets an Actualizacion travel as a signal argument across queued connections.
    qRegisterMetaType<Actualizacion>();
    registro_actualizadores().poner(this, momento_);
}

Actualizador::~Actualizador()
{
    registro_actualizadores().quitar(this);
    // Waits for the worker while the rest of this object still exists, since its callback posts to
    // `this`. Reports still queued are discarded with the QObject.
    descarga_.reset();
}

// GUI thread only; the assertion checks this in debug builds.
Actualizador* Actualizador::de(const MomentoDeActualizar& momento)
{
    Q_ASSERT(QThread::currentThread() == qApp->thread());
    return registro_actualizadores().de(momento);
}

bool Actualizador::actualizacion_descargada() const
{
    return descarga_ && descarga_->terminada() && descarga_->error().isEmpty();
}

// Filters an announcement and starts its download. One that is invalid, not newer or already
// rejected is dropped silently. If the package is already on disk, trabajar verifies it and needs
// no network.
void Actualizador::al_anunciar_actualizacion(const QVariantMap& datos)
{
    const auto anuncio = Actualizacion::desde_dict(datos);
    if (!anuncio || !updater::version_es_posterior(anuncio->version))
        return;
    if (updater::anuncio_rechazado(*anuncio))
        return;
    // A running download is not interrupted, and the new announcement is not queued; it has to be
    // announced again later.
    if (descarga_ && !descarga_->terminada())
        return;
    emit actualizacion_encontrada(*anuncio);
    emit message(QStringLiteral("Hay una version nueva: ") + anuncio->version, NivelAviso::info);
    actualizacion_ = anuncio;
    std::unique_ptr<Descarga> nueva;
    try {
        nueva = std::make_unique<Descarga>(*anuncio);
    } catch (const std::exception& e) {  // no updates folder
        // Drops the earlier download too, so actualizacion_descargada does not answer for a
        // package other than the one just announced.
        descarga_.reset();
        emit message(
            QStringLiteral("No se pudo descargar la actualizacion: ") + QString::fromUtf8(e.what()), NivelAviso::error);
        emit actualizacion_lista(false);
        return;
    }
    // All settings go in before arrancar, because the worker reads them without a lock.
    nueva->usar_tiempo_espera(tiempo_espera_ms_);
    // At least 1 MB: a configured 0 or negative number would otherwise switch the limit off, as
    // rechazo_por_tamano ignores limits that are not positive.
    nueva->usar_limite(std::max(1, get_config().attr_int(QStringLiteral("actualizacion_max_mb"))) * updater::MB);
    nueva->usar_margen_libre(margen_libre_bytes_);
    descarga_ = std::move(nueva);
    descarga_->arrancar([this](Descarga& d) { al_terminar_descarga(d); });
}

// Runs on the worker thread, so it only posts the report; signals and the state of this object are
// left to descarga_lista on the object's own thread.
void Actualizador::al_terminar_descarga(Descarga& descarga)
{
    Descarga* d = &descarga;
    QMetaObject::invokeMethod(
        this, [this, d] { descarga_lista(d); }, Qt::QueuedConnection);
}

void Actualizador::descarga_lista(Descarga* d)
{
    // A report of a download that a newer announcement has replaced; the new
    // one may sit at the old address, so one still running is not its own.
    if (!d || d != descarga_.get() || !d->terminada())
        return;
    const QString error = d->error();
    if (!error.isEmpty()) {
        // Only faults of the package are remembered. After a network or disk failure the same
        // announcement may try again.
        if (d->rechazada())
            updater::recordar_rechazo(d->actualizacion());
        emit message(QStringLiteral("No se pudo descargar la actualizacion: ") + error, NivelAviso::error);
        emit actualizacion_lista(false);
    } else {
        emit message(
            QStringLiteral("Actualizacion ") + d->actualizacion().version + QStringLiteral(" lista para instalar"),
            NivelAviso::ok);
        emit actualizacion_lista(true);
    }
}

// The way in for a request by hand. `forzar` skips only the wait for a quiet moment; the other
// conditions still hold.
QString Actualizador::aplicar_actualizacion(bool forzar)
{
    return aplicar(forzar, momento_.momento_seguro_para_actualizar());
}

// Returns an empty text once the installation is under way, otherwise the reason to show. The
// caller passes in whether the moment is right, so each path asks for it just once.
QString Actualizador::aplicar(bool forzar, bool momento_seguro)
{
    if (!actualizacion_descargada())
        return QStringLiteral("Todavia no hay ninguna actualizacion descargada");
    const updater::Instalacion inst = instalacion_ ? *instalacion_ : updater::Instalacion::actual();
    if (!inst.congelado)
        return QStringLiteral(
            "Esta tocalia corre desde el codigo fuente: actualizala con git o instalando el paquete nuevo");
    if (!forzar && !momento_seguro)
        return QStringLiteral("Hay musica sonando o gente esperando en la cola. Espera a que termine o marca que "
                              "quieres hacerlo de todas formas");
    if (!updater::hay_permiso_de_escritura(inst.destino))
        return QStringLiteral("No hay permiso para escribir en la carpeta del programa. Abre la tocalia como "
                              "administrador y vuelve a intentarlo");
    try {
        updater::aplicar(descarga_->destino(), descarga_->actualizacion().version, inst);
    } catch (const std::exception& e) {
        return QStringLiteral("No se pudo preparar la instalacion: ") + QString::fromUtf8(e.what());
    }
    // Keeps revisar_franja_actualizacion from starting the same installation again.
    aplicada_ = true;
    emit actualizacion_aplicandose();
    return {};
}

// Unattended installation: goes ahead only with a finished download, the option switched on, the
// hour inside the configured window and a quiet moment. Each unmet condition returns without a
// message, so it can be called repeatedly.
void Actualizador::revisar_franja_actualizacion(const QDateTime& ahora)
{
    if (aplicada_ || !actualizacion_descargada())
        return;
    Config& cfg = get_config();
    if (!cfg.attr_bool(QStringLiteral("actualizar_solo")))
        return;
    if (!updater::en_franja(
            cfg.attr_int(QStringLiteral("actualizar_desde")), cfg.attr_int(QStringLiteral("actualizar_hasta")), ahora))
        return;
    if (!momento_.momento_seguro_para_actualizar())
        return;
    // A failure is not announced and leaves aplicada_ false, so the next call within the window
    // tries again.
    if (aplicar(false, true).isEmpty())
        emit message(QStringLiteral("Instalando la actualizacion..."), NivelAviso::info);
}

}  // namespace tocalia
