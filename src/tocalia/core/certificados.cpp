/*
 * Builds the TLS client settings from the system's roots and the program's own bundle, and finds
 * out why a server does not validate. Both root lists are read once and kept; the own one sits in
 * a shared Paquete behind a mutex, which usar_paquete resets. con_raices turns a list of roots
 * into a configuration, probar tries one against a server, and diagnostico compares a try with the
 * system roots to one with both lists and words the verdict.
 */
#include "tocalia/core/certificados.h"

#include <QAbstractSocket>
#include <QFile>
#include <QSslError>
#include <QSslSocket>
#include <mutex>

// Outside any namespace, as rcc's initializer requires.
static void cargar_recurso_raices()
{
    // Registers the resource by hand: when it is linked from a static library, its own initializer
    // may be left out, and the bundle's path would not open.
    Q_INIT_RESOURCE(raices);
}

namespace tocalia::certificados {

namespace {

const QString ETIQUETA_SISTEMA = QStringLiteral("Con las raices de Windows: ");
const QString ETIQUETA_PROPIAS = QStringLiteral("Con sistema + propias: ");

// The mutex guards the other three fields. `leido` tells a bundle not yet read from one that was
// read and gave no certificates.
struct Paquete {
    std::mutex mutex;
    QString ruta = QString::fromLatin1(PAQUETE_INTERNO);
    bool leido = false;
    QList<QSslCertificate> certificados;
};

Paquete& paquete()
{
    // Built at first use, so it does not depend on the order in which other files' statics are set
    // up.
    static Paquete p;
    return p;
}

const QList<QSslCertificate>& raices_sistema()
{
    // Reading the store parses every file; it does not change while we run.
    static const QList<QSslCertificate> raices = QSslConfiguration::systemCaCertificates();
    return raices;
}

QSslConfiguration con_raices(const QList<QSslCertificate>& raices)
{
    // A copy: the process-wide default stays as it is.
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // Replaces the list instead of adding to it, so `raices` is all that the connection trusts.
    c.setCaCertificates(raices);
    return c;
}

QString nombre_fallo_red(QAbstractSocket::SocketError e)
{
    switch (e) {
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("nombre no encontrado");
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("conexion rechazada");
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("tiempo de espera agotado");
    case QAbstractSocket::NetworkError:
        return QStringLiteral("red inalcanzable");
    case QAbstractSocket::RemoteHostClosedError:
        return QStringLiteral("conexion cerrada por el servidor");
    default:
        return QStringLiteral("error de red");
    }
}

}  // namespace

QList<QSslCertificate> raices_propias()
{
    Paquete& p = paquete();
    std::lock_guard lock(p.mutex);
    if (!p.leido) {
        // Must come before the file is opened, since the default path lies inside this resource.
        cargar_recurso_raices();
        QFile f(p.ruta);
        p.certificados =
            f.open(QIODevice::ReadOnly) ? QSslCertificate::fromData(f.readAll(), QSsl::Pem) : QList<QSslCertificate>{};
        // Set even when the file did not open: the empty result is kept, and the file is not tried
        // again until usar_paquete is called.
        p.leido = true;
    }
    return p.certificados;
}

bool paquete_presente()
{
    return !raices_propias().isEmpty();
}

void usar_paquete(const QString& ruta)
{
    Paquete& p = paquete();
    std::lock_guard lock(p.mutex);
    p.ruta = ruta.isEmpty() ? QString::fromLatin1(PAQUETE_INTERNO) : ruta;
    // Forces a new read at the next raices_propias. Configurations already handed out keep the
    // roots they were built with.
    p.leido = false;
    p.certificados.clear();
}

QSslConfiguration contexto_ssl()
{
    return con_raices(raices_sistema() + raices_propias());
}

QSslConfiguration contexto_sistema()
{
    return con_raices(raices_sistema());
}

Intento probar(const QString& host, int puerto, const QSslConfiguration& contexto, int espera_ms)
{
    QSslSocket s;
    s.setSslConfiguration(contexto);
    // A plain connection first, with TLS started afterwards, so that a network failure is told
    // apart from a certificate one. The host given here is also the name the certificate is
    // checked against.
    s.connectToHost(host, static_cast<quint16>(puerto));
    if (!s.waitForConnected(espera_ms)) {
        return {Resultado::red, QStringLiteral("no se pudo conectar: ") + nombre_fallo_red(s.error())};
    }
    s.startClientEncryption();
    // This wait has its own `espera_ms`, so a whole try can take twice that time.
    if (s.waitForEncrypted(espera_ms)) {
        s.disconnectFromHost();
        return {Resultado::ok, QStringLiteral("valida correctamente")};
    }
    const QList<QSslError> errores = s.sslHandshakeErrors();
    if (!errores.isEmpty()) {
        QStringList textos;
        for (const QSslError& e : errores) {
            textos << e.errorString();
        }
        // Several certificates of one chain can fail with the same text; each is shown once.
        textos.removeDuplicates();
        return {Resultado::certificado, QStringLiteral("no valida: ") + textos.join(QStringLiteral("; "))};
    }
    // A server that falls silent or a network that drops mid-handshake is no
    // certificate problem: the operator must look at the connection.
    if (s.error() == QAbstractSocket::SocketTimeoutError || s.error() == QAbstractSocket::NetworkError)
        return {Resultado::red, QStringLiteral("no se pudo conectar: ") + nombre_fallo_red(s.error())};
    // Other handshake failures, such as no common protocol, count as `certificado` too, so
    // diagnostico still makes its second try.
    return {Resultado::certificado, QStringLiteral("error TLS: ") + s.errorString()};
}

QStringList diagnostico(const QString& host, int puerto)
{
    QStringList lineas;
    lineas << QStringLiteral("Raices propias de la app: ") +
            (paquete_presente() ? QStringLiteral("si") : QStringLiteral("NO viajan con la app"));

    const Intento sistema = probar(host, puerto, contexto_sistema());
    lineas << ETIQUETA_SISTEMA + sistema.detalle;
    // Without a connection no certificate was seen, so a second try would only cost another wait.
    if (sistema.resultado == Resultado::red) {
        lineas << QString() << QStringLiteral("No hay conexion con %1:%2, asi que no se llego a").arg(host).arg(puerto)
               << QStringLiteral("comprobar ningun certificado. Mira primero:")
               << QStringLiteral("  - que el equipo tenga internet")
               << QStringLiteral("  - que el dominio este bien escrito")
               << QStringLiteral("  - que el firewall del local deje salir por ese puerto");
        return lineas;
    }

    const Intento ambas = probar(host, puerto, contexto_ssl());
    // Padded to the longer label, here from 23 to 27 characters, so both results start in the same
    // column.
    lineas << ETIQUETA_PROPIAS.leftJustified(ETIQUETA_SISTEMA.size(), QLatin1Char(' ')) + ambas.detalle;
    lineas << QString();
    // `red` has already returned, so here the system try reached the server but did not validate:
    // the own roots made the difference.
    if (ambas.resultado == Resultado::ok && sistema.resultado != Resultado::ok) {
        lineas << QStringLiteral("A este Windows le falta la raiz en su almacen, pero la")
               << QStringLiteral("aplicacion la lleva dentro, asi que la conexion funciona.");
    } else if (ambas.resultado == Resultado::ok) {
        lineas << QStringLiteral("El certificado del servidor es correcto.");
    } else {
        lineas << QStringLiteral("No valida ni con las raices propias. Las causas tipicas:")
               << QStringLiteral("  - el certificado del servidor es autofirmado o esta vencido")
               << QStringLiteral("  - la fecha y hora del equipo estan mal (revisa el reloj)")
               << QStringLiteral("  - un antivirus o el firewall del local inspecciona el HTTPS")
               << QStringLiteral("    y sustituye el certificado por uno suyo");
    }
    return lineas;
}

}  // namespace tocalia::certificados
