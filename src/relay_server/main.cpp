// tocalia-relay: the relay server between the patrons' phones and the
// jukeboxes, and the operator's commands on its registry.
#include "relay_server/cliente_nats.h"
#include "relay_server/registro.h"
#include "relay_server/registro_nats.h"
#include "relay_server/servidor.h"
#include "relay_server/sesion.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslKey>
#include <QStandardPaths>
#include <QTextStream>
#include <QUrl>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

using namespace tocalia::relay_server;

namespace {

// The read end is 0 and the write end is 1. It is global because a signal handler receives no
// context of its own.
int tubo_senal[2] = {-1, -1};

// SIGTERM and SIGINT end the event loop through a pipe: a signal handler
// may only write a byte.
void al_recibir_senal(int)
{
    const char c = 1;
    // The value of the byte does not matter: its arrival makes the read end readable, and that
    // alone ends the loop. The result is kept only to silence the warning about an ignored return
    // value.
    [[maybe_unused]] const auto escrito = ::write(tubo_senal[1], &c, 1);
}

void decir(const QString& texto)
{
    std::fputs(texto.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    // Flushed on each line, because stdout is fully buffered when it goes to a file or a pipe, and
    // the server may run for days after its first message.
    std::fflush(stdout);
}

void aviso(const QString& texto)
{
    std::fputs(("tocalia-relay: " + texto + "\n").toUtf8().constData(), stderr);
    std::fflush(stderr);
}

// Returns the exit code, so a caller can report and leave in one statement. In orden that 1 also
// fills the optional, which stops main from going on to serve.
int fallar(const QString& texto)
{
    aviso(texto);
    return 1;
}

std::optional<QSslConfiguration> cargar_tls(const QString& cert, const QString& clave, QString& error)
{
    // Both files are opened before either is parsed, so an unreadable file is reported by its
    // name, apart from a bad format.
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
    // QSslKey must be told the algorithm, so the key is tried as RSA and then as EC. A key of
    // another kind, or one encrypted with a passphrase, stays null and ends in the format error
    // below.
    QSslKey llave(k, QSsl::Rsa, QSsl::Pem);
    if (llave.isNull())
        llave = QSslKey(k, QSsl::Ec, QSsl::Pem);
    if (cadena.isEmpty() || llave.isNull()) {
        error = QStringLiteral("el certificado o la clave no estan en formato PEM");
        return std::nullopt;
    }
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    // The first certificate in the file is taken as the server's own, so the PEM must begin with
    // it and continue with the intermediates.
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

// One object holds the options, so the parser and the code that reads the values use the same
// definitions. Defaults are texts and pass through the same conversions and checks as typed
// values; options without one are looked up with isSet first.
struct Opciones {
    QCommandLineOption datos{
        {QStringLiteral("datos")}, QStringLiteral("Carpeta del registro (relay.db)."), QStringLiteral("CARPETA")};
    QCommandLineOption puerto{{QStringLiteral("puerto")}, QStringLiteral("Puerto TCP (8080; 0 elige uno libre)."),
        QStringLiteral("N"), QStringLiteral("8080")};
    QCommandLineOption direccion{{QStringLiteral("direccion")},
        QStringLiteral("Direccion donde escuchar (todas; 127.0.0.1 detras de un proxy)."), QStringLiteral("IP")};
    QCommandLineOption cert{
        {QStringLiteral("cert")}, QStringLiteral("Certificado TLS en PEM (con su cadena)."), QStringLiteral("ARCHIVO")};
    QCommandLineOption clave{
        {QStringLiteral("clave")}, QStringLiteral("Clave privada TLS en PEM."), QStringLiteral("ARCHIVO")};
    QCommandLineOption espera{{QStringLiteral("espera-pedido")},
        QStringLiteral("Segundos entre dos pedidos de un mismo celular (60)."), QStringLiteral("S"),
        QStringLiteral("60")};
    QCommandLineOption lecturas{{QStringLiteral("lecturas")},
        QStringLiteral("Consultas por segundo que puede hacer un celular (5)."), QStringLiteral("N"),
        QStringLiteral("5")};
    QCommandLineOption publica{{QStringLiteral("direccion-publica")},
        QStringLiteral("Direccion con la que los celulares abren el relay (https://relay.ejemplo.com); "
                       "sin ella, la que nombra cada pedido."),
        QStringLiteral("URL")};
    QCommandLineOption proxy{{QStringLiteral("detras-de-proxy")},
        QStringLiteral("IP del proxy de delante: se creen sus X-Forwarded-For y X-Forwarded-Proto."),
        QStringLiteral("IP")};
    QCommandLineOption cabeceras{{QStringLiteral("espera-cabeceras")},
        QStringLiteral("Segundos para recibir las cabeceras de un pedido (10)."), QStringLiteral("S"),
        QStringLiteral("10")};
    QCommandLineOption inactiva{{QStringLiteral("espera-inactiva")},
        QStringLiteral("Segundos que sigue abierta una conexion sin pedidos (60)."), QStringLiteral("S"),
        QStringLiteral("60")};
    QCommandLineOption hilos{{QStringLiteral("hilos")},
        QStringLiteral("Hilos que atienden conexiones (uno por nucleo)."), QStringLiteral("N"), QStringLiteral("0")};
    QCommandLineOption registrar{{QStringLiteral("registrar")},
        QStringLiteral("Da de alta una tocalia e imprime su secreto (una sola vez)."), QStringLiteral("ID")};
    QCommandLineOption anunciar{{QStringLiteral("anunciar")},
        QStringLiteral("Anuncia una actualizacion: --anunciar ID VERSION URL SHA256."), QStringLiteral("ID")};
    QCommandLineOption pin{{QStringLiteral("pin")},
        QStringLiteral("Cambia el PIN de sala desde el servidor: --pin ID PIN (\"\" lo quita)."), QStringLiteral("ID")};
    QCommandLineOption nats{{QStringLiteral("nats")},
        QStringLiteral("Servidor NATS con JetStream que comparten varios relays (nats://host:4222): el registro "
                       "esta alli y cada pedido llega al relay que tiene la tocalia."),
        QStringLiteral("URL")};
    // It has no value name, so the parser treats it as a plain switch; the folder and the server
    // come from --datos and --nats.
    QCommandLineOption exportar{{QStringLiteral("exportar-registro")},
        QStringLiteral("Copia a NATS (--nats) las tocalias del relay.db de --datos; el archivo no cambia.")};

    void agregar(QCommandLineParser& cli) const
    {
        cli.addOptions({datos, puerto, direccion, cert, clave, espera, lecturas, publica, proxy, cabeceras, inactiva,
            hilos, registrar, anunciar, pin, nats, exportar});
    }
};

// The operator's commands on the registry: the exit code, or nothing when
// none was given.
std::optional<int> orden(const QCommandLineParser& cli, const Opciones& o, Registro& registro)
{
    // An option takes a single value, so only the ID belongs to --anunciar or --pin. The rest
    // arrives here: --anunciar ID 1.2 URL SHA gives resto = [1.2, URL, SHA].
    const QStringList resto = cli.positionalArguments();
    // The commands are tried in this order and the first one present is the only one run. An
    // exception from the registry is not caught here; it goes up to main.
    if (cli.isSet(o.registrar)) {
        const QString secreto = registro.registrar(cli.value(o.registrar));
        decir(QStringLiteral("Tocalia %1 registrada.").arg(normalizar_id(cli.value(o.registrar))));
        decir(QStringLiteral("Secreto (se muestra solo esta vez): %1").arg(secreto));
        return 0;
    }
    if (cli.isSet(o.anunciar)) {
        if (resto.size() != 3)
            return fallar(QStringLiteral("uso: --anunciar ID VERSION URL SHA256"));
        registro.anunciar(cli.value(o.anunciar), resto[0], resto[1], resto[2]);
        decir(QStringLiteral("Actualizacion %1 anunciada a %2.").arg(resto[0], normalizar_id(cli.value(o.anunciar))));
        return 0;
    }
    if (cli.isSet(o.pin)) {
        // An empty argument still counts: --pin ID "" gives one value, the empty text, while
        // leaving it out gives none and prints the usage.
        if (resto.size() != 1)
            return fallar(QStringLiteral("uso: --pin ID PIN"));
        registro.fijar_pin(cli.value(o.pin), resto[0]);
        decir(resto[0].trimmed().isEmpty()
                ? QStringLiteral("PIN de sala quitado a %1.").arg(normalizar_id(cli.value(o.pin)))
                : QStringLiteral("PIN de sala de %1: %2.").arg(normalizar_id(cli.value(o.pin)), resto[0].trimmed()));
        return 0;
    }
    // Reached only without a command. A stray word stops the start, so a mistyped option does not
    // quietly launch a server.
    if (!resto.isEmpty())
        return fallar(QStringLiteral("argumento de mas: %1").arg(resto.first()));
    return std::nullopt;
}

// The server's settings from the command line; false (with `error`) for the
// first one that is not valid.
bool leer_opciones(const QCommandLineParser& cli, const Opciones& o, OpcionesServidor& opciones, QString& error)
{
    // toInt overwrites ok on each call, so it is tested right after each conversion. The comma in
    // the returns below stores the message and then yields false. Settings read before the failing
    // one are already in opciones, so after a false the caller must not use it.
    bool ok = false;
    const int s = cli.value(o.espera).toInt(&ok);
    // Zero is accepted and means no wait between orders; a negative number or text is refused.
    if (!ok || s < 0)
        return error = QStringLiteral("--espera-pedido no valido: %1").arg(cli.value(o.espera)), false;
    opciones.espera_pedido = std::chrono::seconds(s);
    const int n = cli.value(o.lecturas).toInt(&ok);
    if (!ok || n < 1)
        return error = QStringLiteral("--lecturas no valido: %1").arg(cli.value(o.lecturas)), false;
    opciones.lecturas_por_segundo = n;
    const int h = cli.value(o.hilos).toInt(&ok);
    if (!ok || h < 0 || h > 256)
        return error = QStringLiteral("--hilos no valido: %1").arg(cli.value(o.hilos)), false;
    opciones.hilos = h;
    // Each option is paired with the limit it fills, so both share one check. At least one second
    // is required, and the value is stored in milliseconds: 10 becomes 10000.
    for (const auto& [opcion, plazo] :
        {std::pair{&o.cabeceras, &opciones.limites.cabeceras}, std::pair{&o.inactiva, &opciones.limites.inactiva}}) {
        const int segundos = cli.value(*opcion).toInt(&ok);
        if (!ok || segundos < 1)
            return error = QStringLiteral("--%1 no valido: %2").arg(opcion->names().first(), cli.value(*opcion)), false;
        *plazo = std::chrono::seconds(segundos);
    }
    if (cli.isSet(o.publica)) {
        const QUrl u(cli.value(o.publica).trimmed());
        if (!u.isValid() || (u.scheme() != QLatin1String("http") && u.scheme() != QLatin1String("https")) ||
            u.host().isEmpty() || !u.path(QUrl::FullyEncoded).remove(QLatin1Char('/')).isEmpty())
            return error = QStringLiteral("--direccion-publica no valida (ejemplo: https://relay.ejemplo.com): %1")
                               .arg(cli.value(o.publica)),
                   false;
        opciones.direccion_publica = u.toString(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    }
    if (cli.isSet(o.proxy)) {
        QHostAddress ip;
        // setAddress takes only a literal IPv4 or IPv6 address and does not resolve names, so a
        // host name is refused here.
        if (!ip.setAddress(cli.value(o.proxy)))
            return error = QStringLiteral("--detras-de-proxy no valida: %1").arg(cli.value(o.proxy)), false;
        opciones.proxy = ip;
    }
    return true;
}

// Serves until SIGTERM or SIGINT.
int servir(QCoreApplication& app, const QCommandLineParser& cli, const Opciones& o, const QString& carpeta,
    Registro* grupo, ClienteNats* nats)
{
    bool ok = false;
    const uint p = cli.value(o.puerto).toUInt(&ok);
    // toUInt already fails on negative numbers and text; the upper bound is what makes the later
    // cast to quint16 lossless.
    if (!ok || p > 65535)
        return fallar(QStringLiteral("puerto no valido: %1").arg(cli.value(o.puerto)));
    OpcionesServidor opciones;
    QString error;
    if (!leer_opciones(cli, o, opciones, error))
        return fallar(error);
    // Every phone and slow client holds a descriptor: take all the system allows.
    if (rlimit r{}; ::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        // Raising the soft limit up to the hard one needs no privileges. The result is not
        // checked: if the call fails, the server starts with the limit it had.
        r.rlim_cur = r.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &r);
    }
    std::optional<QSslConfiguration> tls;
    // Equal only when both are given or both are missing. After this, testing --cert alone tells
    // whether TLS was asked for.
    if (cli.isSet(o.cert) != cli.isSet(o.clave))
        return fallar(QStringLiteral("--cert y --clave van juntos"));
    // The assignment inside the condition keeps the loaded configuration. Without --cert it is not
    // evaluated, and tls stays empty, which means plain HTTP.
    if (cli.isSet(o.cert) && !(tls = cargar_tls(cli.value(o.cert), cli.value(o.clave), error)))
        return fallar(error);
    // Any listens on IPv4 and IPv6 alike; --direccion narrows it to one address.
    QHostAddress dir(QHostAddress::Any);
    if (cli.isSet(o.direccion) && !dir.setAddress(cli.value(o.direccion)))
        return fallar(QStringLiteral("direccion no valida: %1").arg(cli.value(o.direccion)));

    // grupo and nats come together or are both null: with a shared registry both are dereferenced,
    // otherwise the server is built from the folder.
    std::unique_ptr<ServidorRelay> relay = grupo ? std::make_unique<ServidorRelay>(*grupo, *nats, opciones)
                                                 : std::make_unique<ServidorRelay>(carpeta, opciones);
    ServidorRelay& servidor = *relay;
    // Returns the port really in use, with 0 for failure. With --puerto 0 the system chooses, so
    // the message below prints escuchando and not p.
    const quint16 escuchando = servidor.escuchar(dir, static_cast<quint16>(p), tls, &error);
    if (!escuchando)
        return fallar(QStringLiteral("no se pudo escuchar en el puerto %1: %2").arg(p).arg(error));
    decir(QStringLiteral("tocalia-relay escuchando en el puerto %1%2").arg(escuchando).arg(tls ? " (TLS)" : ""));
    // The pipe has to exist before the handlers are installed, or a signal arriving in between
    // would write to descriptor -1 and be lost.
    if (::pipe(tubo_senal) != 0)
        return fallar(QStringLiteral("no se pudo preparar la salida ordenada"));
    // From here on this name hides the function aviso within servir. The notifier runs in the
    // event loop, where calling quit is allowed, which it would not be inside the handler.
    QSocketNotifier aviso(tubo_senal[0], QSocketNotifier::Read);
    QObject::connect(&aviso, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    std::signal(SIGTERM, al_recibir_senal);
    std::signal(SIGINT, al_recibir_senal);
    // Returns after quit. The locals then go in reverse order: the notifier first and the server
    // after it, while the application and the registry in main are still alive.
    return app.exec();
}

}  // namespace

int main(int argc, char** argv)
{
    // Qt's own dispatcher rather than GLib's, which walks every socket of
    // its thread on each wake-up.
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tocalia-relay"));
    // Writing to a socket whose peer has gone would otherwise kill the process with SIGPIPE;
    // ignored, the write just fails with an error.
    std::signal(SIGPIPE, SIG_IGN);

    QCommandLineParser cli;
    cli.setApplicationDescription(
        QStringLiteral("Servidor de relevo entre los celulares de los clientes y las tocalias.\n"
                       "Sin ordenes, sirve la pagina /r/<identificador> y el WebSocket /ws/tocalia."));
    cli.addHelpOption();
    const Opciones o;
    o.agregar(cli);
    cli.addPositionalArgument(QStringLiteral("valores"), QStringLiteral("Los valores de --anunciar o --pin."));
    // Ends the process by itself for --help and for an unknown option, before any registry is
    // opened.
    cli.process(app);

    // The default folder contains the application name, so that name must be set before this line.
    const QString carpeta =
        cli.isSet(o.datos) ? cli.value(o.datos) : QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    try {
        if (!cli.isSet(o.nats)) {
            // Refused before the local registry is opened, since without --nats there is nowhere
            // to copy to.
            if (cli.isSet(o.exportar))
                return fallar(QStringLiteral("--exportar-registro necesita --nats URL"));
            RegistroSqlite registro(carpeta);
            // A command gives its exit code and the process ends; only an empty optional goes on
            // to serve.
            if (const std::optional<int> codigo = orden(cli, o, registro))
                return *codigo;
            return servir(app, cli, o, carpeta, nullptr, nullptr);
        }
        // Declared before the registries that use it, so it is destroyed after them.
        ClienteNats nats(cli.value(o.nats));
        // Goes before orden, so when --exportar-registro is given the operator's other commands
        // are not run and no server starts.
        if (cli.isSet(o.exportar)) {
            RegistroSqlite desde(carpeta);
            RegistroNats hacia(nats);
            const Exportacion e = exportar_registro(desde, hacia);
            decir(QStringLiteral("%1 tocalias copiadas a NATS; %2 ya estaban y no se tocaron. %3 sigue igual.")
                      .arg(e.copiadas)
                      .arg(e.ya_estaban)
                      .arg(QDir(carpeta).absoluteFilePath(QStringLiteral("relay.db"))));
            return 0;
        }
        // The same commands work on this registry as on the local one, because orden only knows
        // the Registro interface.
        RegistroNats registro(nats);
        if (const std::optional<int> codigo = orden(cli, o, registro))
            return *codigo;
        // While NATS is away the relay serves what it knows; the operator hears both ends of it.
        QObject::connect(&nats, &ClienteNats::perdida, &app, [&nats] {
            aviso(nats.texto_perdida() +
                QStringLiteral("; se sigue atendiendo con el registro conocido y se reintenta cada segundo"));
        });
        // The lambda refers to the local nats, which stays alive because servir blocks until the
        // loop ends. With app as context it runs in the thread of app.
        QObject::connect(&nats, &ClienteNats::recuperada, &app,
            [&nats] { aviso(QStringLiteral("conexion con NATS en %1 recuperada").arg(nats.url())); });
        return servir(app, cli, o, carpeta, &registro, &nats);
    } catch (const std::exception& e) {
        // A std::exception from the setup or from a command ends here as one line on stderr and
        // exit code 1, like any other refusal.
        return fallar(QString::fromUtf8(e.what()));
    }
}
