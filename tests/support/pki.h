// Test certificates made by the openssl program at test time, and an
// `openssl s_server` peer. A missing openssl makes the calling test fail.
#pragma once

#include <QProcess>
#include <QSslConfiguration>
#include <QString>
#include <memory>

namespace tocalia::test {

struct Pki {
    QString ca;  // the root's certificate (PEM); empty for a self-signed leaf
    QString cert;  // the server's certificate for localhost and 127.0.0.1
    QString clave;  // the server's private key
};

// A fresh root and a server certificate it signs, written into `dir`.
Pki crear_pki(const QString& dir);
// A self-signed server certificate for localhost, written into `dir`.
Pki autofirmado(const QString& dir);

// A server-side TLS configuration presenting the pair (for QWebSocketServer).
QSslConfiguration configuracion_servidor(const Pki& pki);

// `openssl s_server` with the given certificate on a free port of every
// interface; killed when destroyed. `extra` adds options and `carpeta` is its
// working folder, for instance {"-HTTP"} to answer GETs with the files there.
class ServidorOpenssl {
public:
    explicit ServidorOpenssl(const Pki& pki, const QStringList& extra = {}, const QString& carpeta = {});
    ~ServidorOpenssl();
    int puerto() const { return puerto_; }

private:
    std::unique_ptr<QProcess> proceso_;
    int puerto_ = 0;
};

// A local port nobody listens on.
int puerto_cerrado();

}  // namespace tocalia::test
