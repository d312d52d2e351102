/*
 * Routes work between worker threads through two tables under one mutex: the workers still
 * running, and the worker holding each machine. A call for a machine held elsewhere leaves its
 * callback in the caller's `Puesto` under a number, and a closure is posted to the holder. The
 * answer is posted back with that number, which finds the callback again on the caller's own
 * thread. Posts to a worker that is not in the first table are dropped, so `alta` must come before
 * any routing.
 */
#include "relay_server/enrutador.h"

#include <QObject>
#include <unistd.h>

namespace tocalia::relay_server {

quint64 Puesto::guardar(ListoHttp listo)
{
    llamadas_.insert(siguiente_, std::move(listo));
    // Both tables share this counter: a call stored as 1 and then a probe stored as 2 can't be
    // confused.
    return siguiente_++;
}

quint64 Puesto::guardar(std::function<void(bool)> listo)
{
    sondeos_.insert(siguiente_, std::move(listo));
    return siguiente_++;
}

void Puesto::devolver(quint64 n, const Respuesta& r)
{
    // `take` removes the callback before it runs, so a second answer with the same number finds an
    // empty function and does nothing.
    if (ListoHttp listo = llamadas_.take(n))
        listo(r);
}

void Puesto::devolver(quint64 n, bool contesta)
{
    if (std::function<void(bool)> listo = sondeos_.take(n))
        listo(contesta);
}

void EnrutadorLocal::alta(Puesto& quien)
{
    std::lock_guard<std::mutex> cerrojo(m_);
    puestos_.insert(&quien);
}

void EnrutadorLocal::baja(Puesto& quien)
{
    std::lock_guard<std::mutex> cerrojo(m_);
    puestos_.remove(&quien);
    for (auto it = duenos_.begin(); it != duenos_.end();)
        it = it.value() == &quien ? duenos_.erase(it) : std::next(it);
}

void EnrutadorLocal::anotar(const QString& id, Puesto& quien)
{
    std::lock_guard<std::mutex> cerrojo(m_);
    Puesto* antes = duenos_.value(id);
    duenos_.insert(id, &quien);
    // The new holder is already in the table, so if the old one calls `borrar` while letting go,
    // that leaves the new entry alone.
    if (antes && antes != &quien)
        enviar(antes, [antes, id] { antes->soltar_maquina(id); });
}

void EnrutadorLocal::borrar(const QString& id, Puesto& quien)
{
    std::lock_guard<std::mutex> cerrojo(m_);
    if (duenos_.value(id) == &quien)
        duenos_.remove(id);
}

bool EnrutadorLocal::en_linea(const QString& id)
{
    std::lock_guard<std::mutex> cerrojo(m_);
    return duenos_.contains(id);
}

int EnrutadorLocal::en_linea()
{
    std::lock_guard<std::mutex> cerrojo(m_);
    return static_cast<int>(duenos_.size());
}

Puesto* EnrutadorLocal::dueno(const QString& id)
{
    std::lock_guard<std::mutex> cerrojo(m_);
    return duenos_.value(id);
}

void EnrutadorLocal::enviar(Puesto* quien, std::function<void()> f)
{
    // Always queued, even for the current thread, so `f` never runs inside the caller's lock.
    if (puestos_.contains(quien))
        QMetaObject::invokeMethod(quien->contexto(), std::move(f), Qt::QueuedConnection);
}

void EnrutadorLocal::llamar(Puesto& desde, const LlamadaApi& llamada, ListoHttp listo)
{
    {
        std::lock_guard<std::mutex> cerrojo(m_);
        Puesto* dueno = duenos_.value(llamada.id);
        if (dueno && dueno != &desde) {
            Puesto* origen = &desde;
            const quint64 n = desde.guardar(std::move(listo));
            enviar(dueno, [this, dueno, origen, n, llamada] {
                dueno->atender_api(llamada, [this, origen, n](const Respuesta& r) {
                    // Runs later on the holder's thread, without the lock of `llamar`, so it takes
                    // its own before `enviar` checks that `origen` is still a worker.
                    std::lock_guard<std::mutex> cerrojo(m_);
                    enviar(origen, [origen, n, r] { origen->devolver(n, r); });
                });
            });
            return;
        }
    }
    // Outside the lock, since `listo` may run at once and call the router again.
    desde.atender_api(llamada, std::move(listo));
}

void EnrutadorLocal::sondear(Puesto& desde, const QString& id, std::function<void(bool)> listo)
{
    {
        std::lock_guard<std::mutex> cerrojo(m_);
        Puesto* dueno = duenos_.value(id);
        if (dueno && dueno != &desde) {
            Puesto* origen = &desde;
            const quint64 n = desde.guardar(std::move(listo));
            enviar(dueno, [this, dueno, origen, n, id] {
                dueno->sondear_maquina(id, [this, origen, n](bool contesta) {
                    std::lock_guard<std::mutex> cerrojo(m_);
                    enviar(origen, [origen, n, contesta] { origen->devolver(n, contesta); });
                });
            });
            return;
        }
    }
    // Held here or nowhere: the worker answers for its own connections.
    desde.sondear_maquina(id, std::move(listo));
}

bool EnrutadorLocal::mudar(Puesto& desde, const QString& id, const std::function<qintptr()>& soltar)
{
    Puesto* dueno = nullptr;
    {
        std::lock_guard<std::mutex> cerrojo(m_);
        dueno = duenos_.value(id);
        if (!dueno || dueno == &desde)
            return false;
    }
    // Given up outside the lock (closing a socket runs its handlers).
    const qintptr descriptor = soltar();
    if (descriptor < 0)
        return false;
    std::lock_guard<std::mutex> cerrojo(m_);
    if (puestos_.contains(dueno))
        enviar(dueno, [dueno, descriptor, id] { dueno->adoptar(descriptor, id); });
    else
        ::close(static_cast<int>(descriptor));  // the worker ended meanwhile: the phone reconnects
    // True even when the descriptor was closed: `desde` no longer has the connection either way.
    return true;
}

bool EnrutadorLocal::traspasar(
    const QString& id, Puesto& de, Puesto& a, const std::function<std::function<void()>()>& soltar)
{
    std::lock_guard<std::mutex> cerrojo(m_);
    if (&de == &a || duenos_.value(id) != &de || !puestos_.contains(&a))
        return false;
    // `soltar` must not call back into this router: the mutex is not recursive and would deadlock.
    std::function<void()> acoger = soltar();
    // An empty function means nothing was let go, so the table stays as it was.
    if (!acoger)
        return false;
    // Posted before the entry changes: a call routed to `a` from now on
    // finds the machine there.
    enviar(&a, std::move(acoger));
    duenos_.insert(id, &a);
    return true;
}

}  // namespace tocalia::relay_server
