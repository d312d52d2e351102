// The router of one relay among several on one NATS server. Within the
// process it routes as `EnrutadorLocal`; a call for a machine that no worker
// here holds goes out as a NATS request on "tocalia.maquina.<ID>", which
// only the relay holding that machine subscribes to; that relay runs it on
// its worker and the answer comes back to the worker that holds the phone.
// A greeting's check that the machine is not connected elsewhere asks the
// same subject, and every welcome is told on "tocalia.bienvenida.<ID>" so a
// relay that still holds an older connection of it lets it go.
//
// Each worker has its own NATS connection, so its calls, the answers and the
// requests for the machines it holds stay on its thread. Without NATS (an
// outage) a call is answered as for a machine not connected.
#pragma once

#include "relay_server/cliente_nats.h"
#include "relay_server/enrutador.h"
#include "relay_server/opciones.h"

#include <QHash>
#include <map>
#include <mutex>

namespace tocalia::relay_server {

// A call and its answer as they travel between relays.
QByteArray llamada_a_bytes(const LlamadaApi& llamada);
std::optional<LlamadaApi> llamada_de_bytes(const QByteArray& datos);
QByteArray respuesta_a_bytes(const Respuesta& r);
std::optional<Respuesta> respuesta_de_bytes(const QByteArray& datos);

class EnrutadorNats : public Enrutador {
public:
    // `nats` names the server; each worker gets a connection of its own.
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
    // Only within this process: a phone's connection cannot move to another relay.
    bool mudar(Puesto& desde, const QString& id, const std::function<qintptr()>& soltar) override
    {
        return local_.mudar(desde, id, soltar);
    }

private:
    // What one worker has of NATS; used on that worker's thread only.
    struct Propio {
        std::unique_ptr<ClienteNats> nats;
        QHash<QString, quint64> suscripciones;  // the machines it holds
    };
    Propio& propio(Puesto& quien);
    void al_pedido(Puesto& quien, const QString& id, const QByteArray& datos, const QByteArray& responder_a);
    void al_bienvenida(Puesto& quien, const QByteArray& datos);

    const QString url_;
    const std::chrono::milliseconds plazo_;
    const std::chrono::milliseconds plazo_sondeo_;
    const QByteArray yo_;  // this relay, to tell its own welcomes apart
    EnrutadorLocal local_;
    std::mutex m_;
    std::map<Puesto*, std::unique_ptr<Propio>> propios_;
};

}  // namespace tocalia::relay_server
