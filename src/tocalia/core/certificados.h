// The one TLS client configuration of the program, and the certificate
// diagnosis of the relay tab. Every encrypted connection (relay, update
// downloads, cloud look-ups) takes its settings from contexto_ssl(): the
// system's roots plus the program's own root bundle, peer verification always
// on, host name always checked. Nothing here can turn verification off.
#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>

namespace tocalia::certificados {

// Where the compiled-in bundle lives.
inline constexpr char PAQUETE_INTERNO[] = ":/certificados/raices.pem";

// System roots plus every certificate of the own bundle; a missing or broken
// bundle leaves the system roots alone (nothing is reported). Any thread.
QSslConfiguration contexto_ssl();
// The same settings with the system roots only.
QSslConfiguration contexto_sistema();

// The certificates of the own bundle (empty when absent or unreadable).
QList<QSslCertificate> raices_propias();
bool paquete_presente();

// Test seam: read the own bundle from `ruta` (a PEM file) instead of the
// compiled-in one; an empty text goes back to the compiled-in bundle.
void usar_paquete(const QString& ruta);

enum class Resultado { ok, certificado, red };
struct Intento {
    Resultado resultado = Resultado::red;
    QString detalle;
};

// One TCP connection (10 s) and TLS handshake (10 s) to host:puerto with the
// given context, the host sent as server name and matched against the
// certificate. Blocks the calling thread; never throws for network trouble.
Intento probar(const QString& host, int puerto, const QSslConfiguration& contexto, int espera_ms = 10000);

// The lines (without line ends) of the certificate diagnosis: whether the own
// bundle is present, an attempt with the system roots, and — when the server
// could be reached — one with system plus own roots and the verdict. At most
// two connections of at most 10 s each; GUI thread, behind a wait cursor.
QStringList diagnostico(const QString& host, int puerto = 443);

}  // namespace tocalia::certificados
