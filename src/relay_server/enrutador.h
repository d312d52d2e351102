// Who holds machine X, and handing a phone's call to it: the one step that
// knows where a jukebox's connection lives.
//
// A relay runs several workers (`Puesto`), each an event loop owning its
// own sockets; a jukebox's WebSocket stays on the worker that accepted it.
// A phone's call may reach any worker: the router takes it to the worker
// holding the machine and brings the answer back to the phone's worker.
// Only plain values cross (`LlamadaApi`, `Respuesta`): the caller keeps its
// callback and gets the answer on its own thread.
//
// `EnrutadorLocal` routes between the threads of one process. Every method
// is called on the thread of the `Puesto` it names (`desde`, `quien`).
#pragma once

#include "relay_server/http.h"

#include <QHash>
#include <QSet>
#include <functional>
#include <mutex>

class QObject;

namespace tocalia::relay_server {

// A phone's call for one machine's API, as the worker holding the machine
// needs it.
struct LlamadaApi {
    QString id;  // the machine, normalised
    QString ruta;  // "sala", "entrar", "pedir" or a read route
    Pedido pedido;
    QByteArray telefono;  // the phone's valid token, or empty
    int vueltas = 0;  // times it came back because its machine was moving
};

// A worker as the router sees it. Its methods run on its own thread.
class Puesto {
public:
    virtual ~Puesto() = default;
    // The object whose thread runs this worker (posts go there).
    virtual QObject* contexto() = 0;
    // Answers a call; `listo` once, now or later. With the machine held
    // elsewhere or nowhere it answers as for a machine not connected.
    virtual void atender_api(const LlamadaApi& llamada, ListoHttp listo) = 0;
    // Pings its connection of `id`: true when it answers within its time
    // (it is then told another cabinet tried the identifier); false, with
    // the connection closed, when it is silent or gone.
    virtual void sondear_maquina(const QString& id, std::function<void(bool)> listo) = 0;
    // Another worker welcomed `id`: closes this worker's connection of it.
    virtual void soltar_maquina(const QString& id) = 0;
    // Takes over a phone's kept-alive connection (a socket descriptor of
    // this process) between two requests, moved to reach machine `id`.
    virtual void adoptar(qintptr descriptor, const QString& id) = 0;

    // Callbacks kept while a call is away on another worker.
    quint64 guardar(ListoHttp listo);
    quint64 guardar(std::function<void(bool)> listo);
    void devolver(quint64 n, const Respuesta& r);
    void devolver(quint64 n, bool contesta);

private:
    quint64 siguiente_ = 1;
    QHash<quint64, ListoHttp> llamadas_;
    QHash<quint64, std::function<void(bool)>> sondeos_;
};

class Enrutador {
public:
    virtual ~Enrutador() = default;
    // A worker starts and ends (before its destruction: nothing reaches it after).
    virtual void alta(Puesto& quien) = 0;
    virtual void baja(Puesto& quien) = 0;
    // `quien` welcomed machine `id`; a worker that held it before is told
    // to let it go.
    virtual void anotar(const QString& id, Puesto& quien) = 0;
    // `quien` lost `id` (nothing when another holds it by now).
    virtual void borrar(const QString& id, Puesto& quien) = 0;
    // Some worker holds `id`.
    virtual bool en_linea(const QString& id) = 0;
    virtual int en_linea() = 0;
    // Runs the call on the worker holding its machine (on `desde` itself
    // when that is the holder or there is none); `listo` on `desde`'s thread.
    virtual void llamar(Puesto& desde, const LlamadaApi& llamada, ListoHttp listo) = 0;
    // Asks the holder of `id` whether its connection is alive (see
    // `Puesto::sondear_maquina`); false at once when nobody holds it.
    virtual void sondear(Puesto& desde, const QString& id, std::function<void(bool)> listo) = 0;
    // A phone's connection idle on `desde` after a call for `id`: when
    // another worker of this process holds `id`, `soltar` gives up the
    // connection (a descriptor of its own) and that worker adopts it, so the
    // phone's next calls need no hand-over. False: it stays.
    virtual bool mudar(Puesto& desde, const QString& id, const std::function<qintptr()>& soltar) = 0;
    // Machine `id` moves from `de` to `a`, both workers of this process:
    // when `a` is still a worker, `soltar` (on `de`'s thread, under the
    // router's lock) lets the connection go and gives what `a` must run to
    // take it in; that runs on `a` before any call routed there after this.
    // False: it stays (a router that cannot move machines says so too).
    virtual bool traspasar(const QString&, Puesto&, Puesto&, const std::function<std::function<void()>()>&)
    {
        return false;
    }
};

class EnrutadorLocal : public Enrutador {
public:
    void alta(Puesto& quien) override;
    void baja(Puesto& quien) override;
    void anotar(const QString& id, Puesto& quien) override;
    void borrar(const QString& id, Puesto& quien) override;
    bool en_linea(const QString& id) override;
    int en_linea() override;
    void llamar(Puesto& desde, const LlamadaApi& llamada, ListoHttp listo) override;
    void sondear(Puesto& desde, const QString& id, std::function<void(bool)> listo) override;
    bool mudar(Puesto& desde, const QString& id, const std::function<qintptr()>& soltar) override;
    bool traspasar(
        const QString& id, Puesto& de, Puesto& a, const std::function<std::function<void()>()>& soltar) override;

    // The worker holding `id` here, or null.
    Puesto* dueno(const QString& id);

private:
    // Runs `f` on `quien`'s thread if it is still a worker; called with
    // the lock held, so a worker cannot end between the check and the post.
    void enviar(Puesto* quien, std::function<void()> f);

    std::mutex m_;
    QSet<Puesto*> puestos_;
    QHash<QString, Puesto*> duenos_;
};

}  // namespace tocalia::relay_server
