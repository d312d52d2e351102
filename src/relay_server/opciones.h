// The relay server's settings, as the command line gives them.
#pragma once

#include "relay_server/guardia.h"

#include <QHostAddress>
#include <QString>
#include <chrono>
#include <optional>

namespace tocalia::relay_server {

struct OpcionesServidor {
    std::chrono::seconds espera_pedido{60};
    int lecturas_por_segundo = 5;
    // A read is given up after this long; a song request after the jukebox's
    // own 8 s plus a margin, so its answer (even its time-out text) arrives.
    std::chrono::milliseconds plazo_lectura{5000};
    std::chrono::milliseconds plazo_pedido{10000};
    std::chrono::milliseconds intervalo_ping{20000};
    // A welcomed jukebox that sends nothing for this long (it reports its
    // state every 4 to 5 s) is dropped.
    std::chrono::milliseconds silencio{45000};
    // The last state report answers "estado" while it is this young.
    std::chrono::milliseconds vigencia_estado{6000};
    qint64 max_cuerpo = 4096;
    qint64 max_trama = 1024 * 1024;
    LimitesConexion limites;
    // The relay's address as phones open it ("https://relay.example.com");
    // empty: what each request's Host names. State-changing calls must come
    // from a page of this origin.
    QString direccion_publica;
    // The proxy in front, whose X-Forwarded-For and X-Forwarded-Proto are
    // believed; nothing: every peer is the client itself.
    std::optional<QHostAddress> proxy;
    // A greeting for a machine already connected waits this long for the
    // connected one to show it is alive.
    std::chrono::milliseconds sondeo{3000};
    // Worker event loops, each with its own listening socket; 0: one per core.
    int hilos = 0;
};

}  // namespace tocalia::relay_server
