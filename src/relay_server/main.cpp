// tocalia-relay: the relay server between the patrons' phones and the
// jukeboxes, and the operator's commands on its registry.
#include "relay_server/registro.h"
#include "relay_server/servidor.h"
#include "relay_server/sesion.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslKey>
#include <QStandardPaths>
#include <QTextStream>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

using namespace tocalia::relay_server;

namespace {

int tubo_senal[2] = {-1, -1};

// SIGTERM and SIGINT end the event loop through a pipe: a signal handler
// may only write a byte.
void al_recibir_senal(int)
{
    const char c = 1;
    [[maybe_unused]] const auto escrito = ::write(tubo_senal[1], &c, 1);
}

void decir(const QString& texto)
{
    std::fputs(texto.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int fallar(const QString& texto)
{
    std::fputs(("tocalia-relay: " + texto + "\n").toUtf8().constData(), stderr);
    return 1;
}

std::optional<QSslConfiguration> cargar_tls(const QString& cert, const QString& clave, QString& error)
{
    QFile fc(cert), fk(clave);
    if (!fc.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("no se pudo leer el certificado %1").arg(cert);
        return std::nullopt;
    }
    if (!fk.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("no se pudo leer la clave %1").arg(clave);
        return std::nullopt;
    }
    const QList<QSslCertificate> cadena = QSslCertificate::fromData(fc.readAll(), QSsl::Pem);
    const QByteArray k = fk.readAll();
    QSslKey llave(k, QSsl::Rsa, QSsl::Pem);
    if (llave.isNull())
        llave = QSslKey(k, QSsl::Ec, QSsl::Pem);
    if (cadena.isEmpty() || llave.isNull()) {
        error = QStringLiteral("el certificado o la clave no estan en formato PEM");
        return std::nullopt;
    }
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.setLocalCertificate(cadena.first());
    c.setLocalCertificateChain(cadena);
    c.setPrivateKey(llave);
    c.setPeerVerifyMode(QSslSocket::VerifyNone);  // phones and jukeboxes bring no certificate
    // Mozilla's "intermediate" profile: TLS 1.2 and 1.3, forward-secret AEAD suites only.
    c.setProtocol(QSsl::TlsV1_2OrLater);
    c.setCiphers(QStringLiteral("TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:"
                                "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                                "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
                                "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:DHE-RSA-CHACHA20-POLY1305"));
    return c;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tocalia-relay"));
    std::signal(SIGPIPE, SIG_IGN);

    QCommandLineParser cli;
    cli.setApplicationDescription(
        QStringLiteral("Servidor de relevo entre los celulares de los clientes y las tocalias.\n"
                       "Sin ordenes, sirve la pagina /r/<identificador> y el WebSocket /ws/tocalia."));
    cli.addHelpOption();
    const QCommandLineOption datos(
        {QStringLiteral("datos")}, QStringLiteral("Carpeta del registro (relay.db)."), QStringLiteral("CARPETA"));
    const QCommandLineOption puerto({QStringLiteral("puerto")}, QStringLiteral("Puerto TCP (8080; 0 elige uno libre)."),
        QStringLiteral("N"), QStringLiteral("8080"));
    const QCommandLineOption direccion({QStringLiteral("direccion")},
        QStringLiteral("Direccion donde escuchar (todas; 127.0.0.1 detras de un proxy)."), QStringLiteral("IP"));
    const QCommandLineOption cert(
        {QStringLiteral("cert")}, QStringLiteral("Certificado TLS en PEM (con su cadena)."), QStringLiteral("ARCHIVO"));
    const QCommandLineOption clave(
        {QStringLiteral("clave")}, QStringLiteral("Clave privada TLS en PEM."), QStringLiteral("ARCHIVO"));
    const QCommandLineOption espera({QStringLiteral("espera-pedido")},
        QStringLiteral("Segundos entre dos pedidos de un mismo celular (60)."), QStringLiteral("S"),
        QStringLiteral("60"));
    const QCommandLineOption lecturas({QStringLiteral("lecturas")},
        QStringLiteral("Consultas por segundo que puede hacer un celular (5)."), QStringLiteral("N"),
        QStringLiteral("5"));
    const QCommandLineOption publica({QStringLiteral("direccion-publica")},
        QStringLiteral("Direccion con la que los celulares abren el relay (https://relay.ejemplo.com); "
                       "sin ella, la que nombra cada pedido."),
        QStringLiteral("URL"));
    const QCommandLineOption proxy({QStringLiteral("detras-de-proxy")},
        QStringLiteral("IP del proxy de delante: se creen sus X-Forwarded-For y X-Forwarded-Proto."),
        QStringLiteral("IP"));
    const QCommandLineOption cabeceras({QStringLiteral("espera-cabeceras")},
        QStringLiteral("Segundos para recibir las cabeceras de un pedido (10)."), QStringLiteral("S"),
        QStringLiteral("10"));
    const QCommandLineOption inactiva({QStringLiteral("espera-inactiva")},
        QStringLiteral("Segundos que sigue abierta una conexion sin pedidos (60)."), QStringLiteral("S"),
        QStringLiteral("60"));
    const QCommandLineOption registrar({QStringLiteral("registrar")},
        QStringLiteral("Da de alta una tocalia e imprime su secreto (una sola vez)."), QStringLiteral("ID"));
    const QCommandLineOption anunciar({QStringLiteral("anunciar")},
        QStringLiteral("Anuncia una actualizacion: --anunciar ID VERSION URL SHA256."), QStringLiteral("ID"));
    const QCommandLineOption pin({QStringLiteral("pin")},
        QStringLiteral("Cambia el PIN de sala desde el servidor: --pin ID PIN (\"\" lo quita)."), QStringLiteral("ID"));
    cli.addOptions({datos, puerto, direccion, cert, clave, espera, lecturas, publica, proxy, cabeceras, inactiva,
        registrar, anunciar, pin});
    cli.addPositionalArgument(QStringLiteral("valores"), QStringLiteral("Los valores de --anunciar o --pin."));
    cli.process(app);

    const QString carpeta =
        cli.isSet(datos) ? cli.value(datos) : QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    try {
        RegistroSqlite registro(carpeta);
        const QStringList resto = cli.positionalArguments();
        if (cli.isSet(registrar)) {
            const QString secreto = registro.registrar(cli.value(registrar));
            decir(QStringLiteral("Tocalia %1 registrada.").arg(normalizar_id(cli.value(registrar))));
            decir(QStringLiteral("Secreto (se muestra solo esta vez): %1").arg(secreto));
            return 0;
        }
        if (cli.isSet(anunciar)) {
            if (resto.size() != 3)
                return fallar(QStringLiteral("uso: --anunciar ID VERSION URL SHA256"));
            registro.anunciar(cli.value(anunciar), resto[0], resto[1], resto[2]);
            decir(QStringLiteral("Actualizacion %1 anunciada a %2.").arg(resto[0], normalizar_id(cli.value(anunciar))));
            return 0;
        }
        if (cli.isSet(pin)) {
            if (resto.size() != 1)
                return fallar(QStringLiteral("uso: --pin ID PIN"));
            registro.fijar_pin(cli.value(pin), resto[0]);
            decir(resto[0].trimmed().isEmpty()
                    ? QStringLiteral("PIN de sala quitado a %1.").arg(normalizar_id(cli.value(pin)))
                    : QStringLiteral("PIN de sala de %1: %2.").arg(normalizar_id(cli.value(pin)), resto[0].trimmed()));
            return 0;
        }
        if (!resto.isEmpty())
            return fallar(QStringLiteral("argumento de mas: %1").arg(resto.first()));

        bool ok = false;
        const uint p = cli.value(puerto).toUInt(&ok);
        if (!ok || p > 65535)
            return fallar(QStringLiteral("puerto no valido: %1").arg(cli.value(puerto)));
        OpcionesServidor opciones;
        const int s = cli.value(espera).toInt(&ok);
        if (!ok || s < 0)
            return fallar(QStringLiteral("--espera-pedido no valido: %1").arg(cli.value(espera)));
        opciones.espera_pedido = std::chrono::seconds(s);
        const int n = cli.value(lecturas).toInt(&ok);
        if (!ok || n < 1)
            return fallar(QStringLiteral("--lecturas no valido: %1").arg(cli.value(lecturas)));
        opciones.lecturas_por_segundo = n;

        for (const auto& [opcion, plazo] :
            {std::pair{&cabeceras, &opciones.limites.cabeceras}, std::pair{&inactiva, &opciones.limites.inactiva}}) {
            const int segundos = cli.value(*opcion).toInt(&ok);
            if (!ok || segundos < 1)
                return fallar(QStringLiteral("--%1 no valido: %2").arg(opcion->names().first(), cli.value(*opcion)));
            *plazo = std::chrono::seconds(segundos);
        }
        if (cli.isSet(publica)) {
            const QUrl u(cli.value(publica).trimmed());
            if (!u.isValid() || (u.scheme() != QLatin1String("http") && u.scheme() != QLatin1String("https")) ||
                u.host().isEmpty() || !u.path(QUrl::FullyEncoded).remove(QLatin1Char('/')).isEmpty())
                return fallar(QStringLiteral("--direccion-publica no valida (ejemplo: https://relay.ejemplo.com): %1")
                                  .arg(cli.value(publica)));
            opciones.direccion_publica = u.toString(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
        }
        if (cli.isSet(proxy)) {
            QHostAddress ip;
            if (!ip.setAddress(cli.value(proxy)))
                return fallar(QStringLiteral("--detras-de-proxy no valida: %1").arg(cli.value(proxy)));
            opciones.proxy = ip;
        }
        // Every phone and slow client holds a descriptor: take all the system allows.
        if (rlimit r{}; ::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
            r.rlim_cur = r.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &r);
        }

        std::optional<QSslConfiguration> tls;
        if (cli.isSet(cert) != cli.isSet(clave))
            return fallar(QStringLiteral("--cert y --clave van juntos"));
        if (cli.isSet(cert)) {
            QString error;
            tls = cargar_tls(cli.value(cert), cli.value(clave), error);
            if (!tls)
                return fallar(error);
        }
        QHostAddress dir(QHostAddress::Any);
        if (cli.isSet(direccion) && !dir.setAddress(cli.value(direccion)))
            return fallar(QStringLiteral("direccion no valida: %1").arg(cli.value(direccion)));

        ServidorRelay servidor(registro, opciones);
        QString error;
        const quint16 escuchando = servidor.escuchar(dir, static_cast<quint16>(p), tls, &error);
        if (!escuchando)
            return fallar(QStringLiteral("no se pudo escuchar en el puerto %1: %2").arg(p).arg(error));
        decir(QStringLiteral("tocalia-relay escuchando en el puerto %1%2").arg(escuchando).arg(tls ? " (TLS)" : ""));
        if (::pipe(tubo_senal) != 0)
            return fallar(QStringLiteral("no se pudo preparar la salida ordenada"));
        QSocketNotifier aviso(tubo_senal[0], QSocketNotifier::Read);
        QObject::connect(&aviso, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
        std::signal(SIGTERM, al_recibir_senal);
        std::signal(SIGINT, al_recibir_senal);
        return app.exec();
    } catch (const std::exception& e) {
        return fallar(QString::fromUtf8(e.what()));
    }
}
