// The router of one relay among several on one NATS server. Within the
// process it routes as `EnrutadorLocal`; a call for a machine that no worker
// here holds goes out as a NATS request on "tocalia.maquina.<ID>", which
// only the relay holding that machine subscribes to; that relay runs it on
// its worker and the answer comes back to the worker that holds the phone.
// A greeting's check that the machine is not connected elsewhere asks the
// same subject, and every welcome is told on "tocalia.bienvenida.<ID>" so a
// relay that still holds an older connection of it lets it go.
//
// The NATS client lives on the main thread: requests and subscriptions are
// posted there, answers posted back to the worker that asked. Without NATS
// (an outage) a call is answered as for a machine not connected.
#pragma once

#include "relay_server/cliente_nats.h"
#include "relay_server/enrutador.h"
#include "relay_server/opciones.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <mutex>

namespace tocalia::relay_server {

// A call and its answer as they travel between relays.
QByteArray llamada_a_bytes(const LlamadaApi& llamada);
std::optional<LlamadaApi> llamada_de_bytes(const QByteArray& datos);
QByteArray respuesta_a_bytes(const Respuesta& r);
std::optional<Respuesta> respuesta_de_bytes(const QByteArray& datos);

class EnrutadorNats : public Enrutador {
public:
    // Built on the thread of `nats` (main's), which must run an event loop.
    EnrutadorNats(ClienteNats& nats, const OpcionesServidor& opciones);
    ~EnrutadorNats() override;

    void alta(Puesto& quien) override;
    void baja(Puesto& quien) override;
    void anotar(const QString& id, Puesto& quien) override;
    void borrar(const QString& id, Puesto& quien) override;
    bool en_linea(const QString& id) override { return local_.en_linea(id); }
    int en_linea() override { return local_.en_linea(); }
    void llamar(Puesto& desde, const LlamadaApi& llamada, ListoHttp listo) override;
    void sondear(Puesto& desde, const QString& id, std::function<void(bool)> listo) override;

private:
    // Runs `f` on `quien`'s thread while it is a worker.
    bool enviar(Puesto* quien, std::function<void()> f);
    // Runs `f` on the NATS client's thread.
    void en_nats(std::function<void()> f);
    void al_pedido(const QString& id, const QByteArray& datos, const QByteArray& responder_a);
    void al_bienvenida(const QByteArray& datos);

    ClienteNats& nats_;
    const std::chrono::milliseconds plazo_;
    const std::chrono::milliseconds plazo_sondeo_;
    const QByteArray yo_;  // this relay, to tell its own welcomes apart
    EnrutadorLocal local_;
    // On the NATS client's thread: what runs there for this router is posted
    // to it, so nothing runs once the router is gone.
    QObject ancla_;
    std::mutex m_;
    QSet<Puesto*> puestos_;
    // On the NATS client's thread only.
    QHash<QString, quint64> suscripciones_;
    quint64 bienvenidas_ = 0;
};

}  // namespace tocalia::relay_server
