// The relay server: one port for the jukeboxes' WebSocket ("/ws/tocalia"),
// the phone page ("/r/<identificador>") and its JSON API
// ("/r/<identificador>/api/<ruta>"), which turns each call into a
// "peticion" to that machine and answers with the machine's own "datos".
//
// It runs `hilos` workers (`Trabajador`), each an event loop on a thread of
// its own with its own listening socket on the same port (SO_REUSEPORT: the
// kernel spreads new connections), so no loop watches more than its share
// of the sockets. The router takes a phone's call to the worker holding
// its jukebox, and a phone's connection follows. Spreading a light load
// over every core costs each answer about twice the CPU of one busy loop
// (every piece of work starts on a cold core), so four times a second the
// jukeboxes are packed on the fewest workers that carry them without
// queueing, and spread again when one runs hot (`equilibrar`). The
// registry is the only state on disk. Phone input is hostile: bodies and
// frames have ceilings, every answer is JSON or a fixed page, every refusal
// a Spanish sentence, and no handler lets an exception out.
//
// Built and destroyed on one thread (main's); the workers' threads are its own.
#pragma once

#include "relay_server/opciones.h"

#include <QSslConfiguration>
#include <chrono>
#include <memory>
#include <vector>

class QThread;
class QTimer;

namespace tocalia::relay_server {

struct Comun;
class Trabajador;
class Registro;
class ClienteNats;

class ServidorRelay {
public:
    // `carpeta`: the registry's folder (each worker opens its own connection).
    ServidorRelay(const QString& carpeta, OpcionesServidor opciones);
    // One of a group of relays on one NATS: every worker uses the group's
    // registry, and a call for a machine held by another relay goes there.
    ServidorRelay(Registro& grupo, ClienteNats& nats, OpcionesServidor opciones);
    ~ServidorRelay();
    ServidorRelay(const ServidorRelay&) = delete;
    ServidorRelay& operator=(const ServidorRelay&) = delete;

    // Listens on the address and port (0: any free one) with every worker;
    // with TLS when `tls` is given. The port, or 0 with `error` set.
    quint16 escuchar(
        const QHostAddress& direccion, quint16 puerto, const std::optional<QSslConfiguration>& tls, QString* error);

    int hilos() const { return static_cast<int>(hilos_.size()); }
    int tocalias_en_linea() const;

    // A listening TCP socket on the address and port, with SO_REUSEPORT when
    // `compartir` so each worker can have one; -1 with `error` set.
    static int abrir_escucha(const QHostAddress& direccion, quint16 puerto, bool compartir, QString* error);

private:
    struct Hilo;
    void parar();
    void equilibrar();

    std::unique_ptr<Comun> comun_;
    std::vector<std::unique_ptr<Hilo>> hilos_;
    std::unique_ptr<QTimer> equilibrio_;
    std::chrono::steady_clock::time_point ultima_medida_;
    std::vector<int> ligero_;  // rounds in a row each worker could join a lower one
    // Machines move only within one process's router: with NATS each
    // worker's subscriptions name the machines it holds.
    bool mueve_maquinas_ = true;
};

}  // namespace tocalia::relay_server
