/*
 * Accepts WebSocket connections on the local host and keeps what arrives in public lists that
 * tests read. The constructor wires the handlers, and escuchar() must succeed before url() can
 * give a real port. From then on the event loop drives the exchange: a text message is stored raw,
 * then parsed and timed, and only afterwards handed to the callbacks. enviar() and cortar() act on
 * the newest connection, while a greeting is answered on the socket it came from.
 */
#include "support/relay_de_prueba.h"

#include <stdexcept>

namespace tocalia::test {

RelayDePrueba::RelayDePrueba(QWebSocketServer::SslMode modo)
    : servidor_(QStringLiteral("relay"), modo)
{
    QObject::connect(&servidor_, &QWebSocketServer::newConnection, [this] {
        QWebSocket* s = servidor_.nextPendingConnection();
        actual_ = s;
        ++conexiones;
        rutas << s->requestUrl().path();
        QObject::connect(s, &QWebSocket::textMessageReceived, s, [this, s](const QString& texto) {
            crudos << texto;
            const ordered_json m = ordered_json::parse(texto.toStdString());
            recibidos.push_back(m);
            momentos.push_back(reloj.elapsed());
            if (m["tipo"] == "hola" && responder)
                responder(*s, m);
            if (al_recibir)
                al_recibir(m);
        });
    });
    reloj.start();
}

bool RelayDePrueba::escuchar(const QSslConfiguration* ssl)
{
    if (ssl)
        servidor_.setSslConfiguration(*ssl);
    return servidor_.listen(QHostAddress::LocalHost, 0);
}

QString RelayDePrueba::url(const char* esquema) const
{
    return QStringLiteral("%1://localhost:%2/").arg(QLatin1String(esquema)).arg(servidor_.serverPort());
}

void RelayDePrueba::enviar(const ordered_json& m)
{
    enviar_texto(QString::fromStdString(m.dump()));
}

void RelayDePrueba::enviar_texto(const QString& t)
{
    if (!actual_)
        throw std::logic_error("RelayDePrueba: nadie conectado");
    actual_->sendTextMessage(t);
}

void RelayDePrueba::cortar()
{
    if (actual_)
        actual_->close();
}

std::vector<nlohmann::ordered_json> RelayDePrueba::de_tipo(const char* tipo) const
{
    std::vector<ordered_json> r;
    for (const auto& m : recibidos)
        if (m["tipo"] == tipo)
            r.push_back(m);
    return r;
}

nlohmann::ordered_json RelayDePrueba::respuesta(const ordered_json& id) const
{
    // The first match in arrival order wins. An answer without an "id" is read as null here, so it
    // matches only when the caller asks for null.
    for (const auto& m : recibidos)
        if (m["tipo"] == "respuesta" && m.value("id", ordered_json()) == id)
            return m["datos"];
    return nullptr;
}

}  // namespace tocalia::test
