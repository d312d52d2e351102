/*
 * Joins one WebSocket to one session: an arriving text first settles the waiting probes, then goes
 * to the session, whose own texts and closes leave through `enviar` and `cerrar`. When the socket
 * disconnects, `terminar` tells the session, fails the probes still waiting, tells the owner and
 * schedules deletion, in that order. `abandonar` cuts the socket's signals first, so the owner
 * hears nothing and the probes are dropped uncalled.
 */
#include "relay_server/conexion_tocalia.h"

#include <QWebSocket>

namespace tocalia::relay_server {

ConexionTocalia::ConexionTocalia(
    Dueno& dueno, std::unique_ptr<QWebSocket> ws, QString direccion, qint64 max_trama, QObject* parent)
    : QObject(parent)
    , dueno_(&dueno)
    , ws_(std::move(ws))
    , sesion_(*this)
    , direccion_(std::move(direccion))
{
    ws_->setMaxAllowedIncomingFrameSize(static_cast<quint64>(max_trama));
    ws_->setMaxAllowedIncomingMessageSize(static_cast<quint64>(max_trama));
    connect(ws_.get(), &QWebSocket::textMessageReceived, this, [this](const QString& texto) {
        if (sesion_.fase() == SesionTocalia::Fase::cerrada)
            return;
        contesto();
        try {
            sesion_.atender(texto.toStdString());
        } catch (const std::exception&) {
            // An exception must not leave a slot and unwind through Qt's event loop, so it is
            // turned into the end of this session.
            sesion_.cerrar(QStringLiteral("error del servidor"));
        }
    });
    connect(ws_.get(), &QWebSocket::binaryMessageReceived, this,
        [this](const QByteArray&) { sesion_.cerrar(QStringLiteral("solo se aceptan mensajes de texto")); });
    connect(ws_.get(), &QWebSocket::disconnected, this, [this] { terminar(); });
}

ConexionTocalia::~ConexionTocalia() = default;

void ConexionTocalia::enviar(const std::string& texto)
{
    if (ws_->isValid()) {
        ws_->sendTextMessage(QString::fromStdString(texto));
        ws_->flush();
    }
}

void ConexionTocalia::cerrar(const QString& motivo)
{
    ws_->close(QWebSocketProtocol::CloseCodeNormal, motivo.left(120));
}

void ConexionTocalia::sondear(std::chrono::milliseconds plazo, std::function<void(bool)> listo)
{
    sondeos_.push_back({Reloj::now() + plazo, std::move(listo)});
    enviar(protocolo::escribir_utf8(protocolo::mensaje("ping")));
}

void ConexionTocalia::vencer_sondeos(Reloj::time_point ahora)
{
    // The callbacks run after the loop, because one that calls `sondear` would push into
    // `sondeos_` and invalidate `it`.
    std::vector<std::function<void(bool)>> vencidos;
    for (auto it = sondeos_.begin(); it != sondeos_.end();) {
        if (it->first <= ahora) {
            vencidos.push_back(std::move(it->second));
            it = sondeos_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& f : vencidos)
        f(false);
}

void ConexionTocalia::abandonar()
{
    ws_->disconnect(this);
    sesion_.perdida();
    sondeos_.clear();
}

void ConexionTocalia::contesto()
{
    // Emptied before the callbacks run, so a probe that one of them starts waits for the next
    // message.
    auto sondeos = std::move(sondeos_);
    sondeos_.clear();
    for (auto& [vence, f] : sondeos)
        f(true);
}

void ConexionTocalia::terminar()
{
    sesion_.perdida();
    vencer_sondeos(Reloj::time_point::max());
    dueno_->terminada(*this);
    // Deferred because this runs inside a signal of the socket this object owns.
    deleteLater();
}

}  // namespace tocalia::relay_server
