/*
 * Makes short-lived TLS certificates by running the openssl program, and offers them from a Qt
 * configuration or a child `openssl s_server`. The certificate is signed either by a fresh root or
 * by itself, and the file paths travel in one Pki value that both kinds of server read. A failed
 * openssl command or an unreadable file ends in std::runtime_error, so the test stops there.
 */
#include "support/pki.h"

#include "support/media.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <stdexcept>

namespace tocalia::test {

namespace {

void openssl(const QStringList& args)
{
    const Salida s = ejecutar(QStringLiteral("openssl"), args);
    if (s.code != 0) {
        throw std::runtime_error(("openssl " + args.join(' ') + " fallo: " + QString::fromUtf8(s.err)).toStdString());
    }
}

QString extensiones(const QString& dir)
{
    const QString ruta = QDir(dir).filePath(QStringLiteral("servidor.ext"));
    QFile f(ruta);
    if (!f.open(QIODevice::WriteOnly))
        throw std::runtime_error("no se pudo escribir " + ruta.toStdString());
    // These are the names a client compares with the host it dialled. CA:FALSE marks a leaf that
    // may not sign other certificates.
    f.write("subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\nbasicConstraints=CA:FALSE\n");
    return ruta;
}

// -nodes leaves the private key unencrypted, so openssl does not stop to ask for a passphrase and
// Qt can load the key without one.
const QStringList CLAVE_EC = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
    QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};

}  // namespace

Pki crear_pki(const QString& dir)
{
    const QDir d(dir);
    Pki p{d.filePath(QStringLiteral("raiz.pem")), d.filePath(QStringLiteral("servidor.pem")),
        d.filePath(QStringLiteral("servidor.key"))};
    const QString raiz_key = d.filePath(QStringLiteral("raiz.key"));
    const QString csr = d.filePath(QStringLiteral("servidor.csr"));
    // The order matters: the last command needs the root's certificate and key from this one and
    // the signing request from the next.
    openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + CLAVE_EC +
        QStringList{QStringLiteral("-keyout"), raiz_key, QStringLiteral("-out"), p.ca, QStringLiteral("-days"),
            QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=Raiz de prueba")});
    openssl(QStringList{QStringLiteral("req")} + CLAVE_EC +
        QStringList{QStringLiteral("-keyout"), p.clave, QStringLiteral("-out"), csr, QStringLiteral("-subj"),
            QStringLiteral("/CN=localhost")});
    // x509 -req does not copy extensions from the request by default, so the host names come in
    // through the extension file.
    openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), csr, QStringLiteral("-CA"), p.ca,
        QStringLiteral("-CAkey"), raiz_key, QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), p.cert,
        QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), extensiones(dir)});
    return p;
}

Pki autofirmado(const QString& dir)
{
    const QDir d(dir);
    // There is no root here, so `ca` stays empty, and -addext puts the host names straight into
    // the certificate.
    Pki p{QString(), d.filePath(QStringLiteral("propio.pem")), d.filePath(QStringLiteral("propio.key"))};
    openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + CLAVE_EC +
        QStringList{QStringLiteral("-keyout"), p.clave, QStringLiteral("-out"), p.cert, QStringLiteral("-days"),
            QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
            QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1")});
    return p;
}

QSslConfiguration configuracion_servidor(const Pki& pki)
{
    QFile cert(pki.cert);
    QFile clave(pki.clave);
    if (!cert.open(QIODevice::ReadOnly) || !clave.open(QIODevice::ReadOnly))
        throw std::runtime_error("no se pudo leer " + pki.cert.toStdString());
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.setLocalCertificate(QSslCertificate(&cert));
    // The algorithm must agree with CLAVE_EC; a key of another type would load as a null key.
    c.setPrivateKey(QSslKey(&clave, QSsl::Ec));
    // The server does not ask its clients for a certificate.
    c.setPeerVerifyMode(QSslSocket::VerifyNone);
    return c;
}

ServidorOpenssl::ServidorOpenssl(const Pki& pki, const QStringList& extra, const QString& carpeta)
    : proceso_(std::make_unique<QProcess>())
{
    proceso_->setProcessChannelMode(QProcess::MergedChannels);
    if (!carpeta.isEmpty())
        proceso_->setWorkingDirectory(carpeta);
    // Port 0 lets the system choose a free port, so parallel tests do not collide; the number is
    // read from the output below.
    proceso_->start(QStringLiteral("openssl"),
        QStringList{QStringLiteral("s_server"), QStringLiteral("-accept"), QStringLiteral("0"), QStringLiteral("-cert"),
            pki.cert, QStringLiteral("-key"), pki.clave} +
            extra);
    if (!proceso_->waitForStarted(10000))
        throw std::runtime_error("openssl s_server no arranco: " + proceso_->errorString().toStdString());
    // It prints "ACCEPT [::]:<port>" once it listens.
    static const QRegularExpression aceptando(QStringLiteral(R"(ACCEPT .*:(\d+))"));
    QByteArray salida;
    QElapsedTimer reloj;
    reloj.start();
    // Output accumulates so that the exception at the end can quote what openssl said. A line such
    // as "ACCEPT [::]:43211" sets the port to 43211; a child that exits early ends the wait before
    // the 10 s are up.
    while (reloj.elapsed() < 10000) {
        proceso_->waitForReadyRead(200);
        salida += proceso_->readAll();
        const auto m = aceptando.match(QString::fromUtf8(salida));
        if (m.hasMatch()) {
            puerto_ = m.captured(1).toInt();
            return;
        }
        if (proceso_->state() == QProcess::NotRunning)
            break;
    }
    // Throwing from the constructor skips this class's destructor, but the QProcess member's own
    // destructor still kills the child.
    throw std::runtime_error("openssl s_server no escucha: " + salida.toStdString());
}

ServidorOpenssl::~ServidorOpenssl()
{
    proceso_->kill();
    proceso_->waitForFinished(3000);
}

int puerto_cerrado()
{
    QTcpServer s;
    // The system picks a free port, which is released when `s` is destroyed on return.
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

}  // namespace tocalia::test
