/*
 * Runs a Qt event loop on epoll, with an eventfd to wake it from other threads. Each round of
 * `processEvents` delivers posted events, brings epoll up to date with the socket notifiers, waits
 * for a descriptor, a wake-up or the nearest timer, then fires notifiers and due timers. Notifier
 * changes only mark a descriptor as dirty, and `sincronizar` applies them together just before the
 * wait. Every descriptor carries a generation, returned by epoll with its events, so that events
 * read for an earlier use of the same number are ignored.
 */
#include "relay_server/despachador.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimerEvent>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tocalia::relay_server {

namespace {

// Its low half would be descriptor -1, so no real descriptor's packed value can equal it.
constexpr quint64 DESPERTADOR = ~quint64(0);
// Registrations are level-triggered, so descriptors ready beyond these 256 are reported by a later
// wait.
constexpr int MAX_EVENTOS = 256;

int indice(QSocketNotifier::Type t)
{
    return t == QSocketNotifier::Read ? 0 : t == QSocketNotifier::Write ? 1 : 2;
}

}  // namespace

DespachadorEpoll::DespachadorEpoll(QObject* parent)
    : QAbstractEventDispatcher(parent)
    , epoll_(::epoll_create1(EPOLL_CLOEXEC))
    , despertador_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = DESPERTADOR;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, despertador_, &e);
}

DespachadorEpoll::~DespachadorEpoll()
{
    ::close(despertador_);
    ::close(epoll_);
}

namespace {

// Zero means that no notifier is left, which the callers use as their test for an unused
// descriptor.
quint32 eventos_de(const QSocketNotifier* const n[3])
{
    return (n[0] ? quint32(EPOLLIN | EPOLLRDHUP) : 0u) | (n[1] ? quint32(EPOLLOUT) : 0u) |
        (n[2] ? quint32(EPOLLPRI) : 0u);
}

}  // namespace

void DespachadorEpoll::actualizar(int fd, Descriptor& d)
{
    if (!eventos_de(d.notificadores)) {
        // Out of epoll at once, while the descriptor is still open: closed
        // first, a copy of it (a connection handed to another worker) would
        // keep it there. Events already read for this number are dropped.
        if (d.en_kernel)
            ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
        d.en_kernel = 0;
        d.generacion = siguiente_generacion_++;
    }
    // The flag keeps a number from being queued twice, however often its notifiers change in one
    // round.
    if (!d.sucio) {
        d.sucio = true;
        sucios_.push_back(fd);
    }
}

void DespachadorEpoll::sincronizar()
{
    for (const int fd : sucios_) {
        auto it = descriptores_.find(fd);
        if (it == descriptores_.end())
            continue;
        Descriptor& d = *it;
        d.sucio = false;
        const quint32 eventos = eventos_de(d.notificadores);
        // Entries are erased here and not in `actualizar`, so a notifier that is removed and
        // registered again within a round finds its entry still there.
        if (!eventos) {
            descriptores_.erase(it);
            continue;
        }
        epoll_event e{};
        e.events = eventos;
        // Generation 3 of descriptor 7 becomes 0x0000000300000007; `processEvents` splits it again
        // for `avisar`.
        e.data.u64 = (quint64(d.generacion) << 32) | quint32(fd);
        // A write notifier switched on and off between two waits leaves the mask as it was and
        // costs no system call.
        if (d.en_kernel == eventos && d.dato_kernel == e.data.u64)
            continue;
        // The number may belong to a new socket since (the old one closed
        // and left epoll by itself): each operation falls back to the other.
        const int primera = d.en_kernel ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
        if (::epoll_ctl(epoll_, primera, fd, &e) != 0)
            ::epoll_ctl(epoll_, primera == EPOLL_CTL_MOD ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &e);
        d.en_kernel = eventos;
        d.dato_kernel = e.data.u64;
    }
    sucios_.clear();
}

void DespachadorEpoll::registerSocketNotifier(QSocketNotifier* n)
{
    const int fd = static_cast<int>(n->socket());
    Descriptor& d = descriptores_[fd];
    // The first notifier on an idle number starts a new generation, which separates a reused
    // number from its previous socket.
    if (!eventos_de(d.notificadores))
        d.generacion = siguiente_generacion_++;
    d.notificadores[indice(n->type())] = n;
    actualizar(fd, d);
}

void DespachadorEpoll::unregisterSocketNotifier(QSocketNotifier* n)
{
    const int fd = static_cast<int>(n->socket());
    auto it = descriptores_.find(fd);
    // A notifier that is not the one registered in its slot must not clear another's.
    if (it == descriptores_.end() || it->notificadores[indice(n->type())] != n)
        return;
    it->notificadores[indice(n->type())] = nullptr;
    actualizar(fd, *it);
}

// Errors and hang-ups go to both readers and writers: a lone EPOLLHUP activates the read notifier
// and then, if it still exists under the same generation, the write one.
void DespachadorEpoll::avisar(int fd, quint32 generacion, quint32 eventos)
{
    // Looked up again before each notifier: the one before may have
    // removed the others, or closed the descriptor and reused its number.
    static constexpr quint32 mascaras[3] = {
        EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP, EPOLLOUT | EPOLLERR | EPOLLHUP, EPOLLPRI};
    for (int i = 0; i < 3; ++i) {
        if (!(eventos & mascaras[i]))
            continue;
        auto it = descriptores_.find(fd);
        if (it == descriptores_.end() || it->generacion != generacion)
            return;
        if (QSocketNotifier* n = it->notificadores[i]) {
            QEvent activado(QEvent::SockAct);
            QCoreApplication::sendEvent(n, &activado);
        }
    }
}

void DespachadorEpoll::registerTimer(int id, qint64 intervalo, Qt::TimerType tipo, QObject* objeto)
{
    const Reloj::time_point vence = Reloj::now() + std::chrono::milliseconds(intervalo);
    temporizadores_.insert(id, {intervalo, tipo, objeto, vence});
    // `por_vencer_` orders the same timers by deadline. Its key repeats `vence`, so the two must
    // change together or the later erase will miss the entry.
    por_vencer_.insert({vence, id});
}

bool DespachadorEpoll::unregisterTimer(int id)
{
    auto it = temporizadores_.find(id);
    if (it == temporizadores_.end())
        return false;
    por_vencer_.erase({it->vence, id});
    temporizadores_.erase(it);
    return true;
}

bool DespachadorEpoll::unregisterTimers(QObject* objeto)
{
    bool alguno = false;
    for (auto it = temporizadores_.begin(); it != temporizadores_.end();) {
        if (it->objeto == objeto) {
            por_vencer_.erase({it->vence, it.key()});
            it = temporizadores_.erase(it);
            alguno = true;
        } else {
            ++it;
        }
    }
    return alguno;
}

QList<QAbstractEventDispatcher::TimerInfo> DespachadorEpoll::registeredTimers(QObject* objeto) const
{
    QList<TimerInfo> lista;
    for (auto it = temporizadores_.cbegin(); it != temporizadores_.cend(); ++it)
        if (it->objeto == objeto)
            lista.append(TimerInfo(it.key(), static_cast<int>(it->intervalo), it->tipo));
    return lista;
}

int DespachadorEpoll::remainingTime(int id)
{
    auto it = temporizadores_.constFind(id);
    if (it == temporizadores_.cend())
        return -1;
    // Rounded up, so 0.3 ms left reads as 1 and not as already due.
    const auto falta = std::chrono::ceil<std::chrono::milliseconds>(it->vence - Reloj::now()).count();
    return static_cast<int>(std::max<qint64>(0, falta));
}

// Gives epoll_wait its timeout: -1, without limit, when there are no timers. Rounding up avoids
// waking just before the deadline and spinning on zero timeouts; the cap of a day fits an int, and
// waking early merely costs an extra round.
int DespachadorEpoll::espera_ms() const
{
    if (por_vencer_.empty())
        return -1;
    const auto falta = std::chrono::ceil<std::chrono::milliseconds>(por_vencer_.begin()->first - Reloj::now());
    return static_cast<int>(std::clamp<qint64>(falta.count(), 0, 24 * 3600 * 1000));
}

bool DespachadorEpoll::disparar_temporizadores()
{
    const Reloj::time_point ahora = Reloj::now();
    // The ones due now; those their handlers start wait for the next round.
    std::vector<int> vencidos;
    for (auto it = por_vencer_.begin(); it != por_vencer_.end() && it->first <= ahora; ++it)
        vencidos.push_back(it->second);
    for (const int id : vencidos) {
        auto it = temporizadores_.find(id);
        // An earlier handler may have removed this timer, or its own handler may be running a
        // nested event loop, in which case it is not entered again.
        if (it == temporizadores_.end() || it->activo)
            continue;
        // Rescheduled before the handler runs, so a handler that unregisters the timer finds
        // matching keys. A 100 ms timer due at 1000 and run at 1030 is next due at 1100, so small
        // delays do not add up.
        por_vencer_.erase({it->vence, id});
        // The next one an interval after this one, or after now when late.
        it->vence = std::max(it->vence + std::chrono::milliseconds(it->intervalo), ahora);
        por_vencer_.insert({it->vence, id});
        it->activo = true;
        QObject* objeto = it->objeto;
        QTimerEvent evento(id);
        QCoreApplication::sendEvent(objeto, &evento);
        // The handler may have changed the table, so `it` is not used after the event; the timer
        // is looked up again by its number.
        if (auto sigue = temporizadores_.find(id); sigue != temporizadores_.end())
            sigue->activo = false;
    }
    return !vencidos.empty();
}

void DespachadorEpoll::wakeUp()
{
    avisado_ = true;
    // Only the caller that finds the loop asleep writes, so a burst of posts costs a single write
    // for each sleep.
    if (dormido_.exchange(false)) {
        const quint64 uno = 1;
        [[maybe_unused]] const auto escrito = ::write(despertador_, &uno, sizeof uno);
    }
}

void DespachadorEpoll::interrupt()
{
    // Set before waking, so the loop can see the interruption once the wake-up reaches it.
    interrumpido_ = true;
    wakeUp();
}

bool DespachadorEpoll::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    const Reloj::time_point entrada = Reloj::now();
    interrumpido_ = false;
    emit awake();
    // Cleared before the posted events are delivered: a post made during delivery sets it again
    // and prevents the sleep below.
    avisado_ = false;
    QCoreApplication::sendPostedEvents();
    if (interrumpido_)
        return false;
    bool esperar = (flags & QEventLoop::WaitForMoreEvents) && !interrumpido_;
    if (esperar)
        emit aboutToBlock();
    // Placed after the posted events and `aboutToBlock`, so the wait includes the notifier changes
    // made by their handlers.
    sincronizar();
    if (esperar) {
        // Sequentially consistent: either a post's wakeUp set `avisado_`
        // before this exchange (no sleep), or it finds `dormido_` set and
        // writes the eventfd.
        dormido_ = true;
        if (avisado_.exchange(false)) {
            dormido_ = false;
            esperar = false;
        }
    }
    // Adds the work before the wait; the second addition below covers the work after it, so
    // sleeping does not count as busy time. Relaxed order is enough for a plain counter.
    ocupado_ns_.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(Reloj::now() - entrada).count(),
        std::memory_order_relaxed);
    epoll_event eventos[MAX_EVENTOS];
    // With `esperar` false this only polls. If the wait fails, `n` is -1, the loop below does
    // nothing and the timers still run.
    const int n = ::epoll_wait(epoll_, eventos, MAX_EVENTOS, esperar ? espera_ms() : 0);
    dormido_ = false;
    const Reloj::time_point despierto = Reloj::now();
    emit awake();
    bool hizo = false;
    for (int i = 0; i < n; ++i) {
        if (eventos[i].data.u64 == DESPERTADOR) {
            quint64 cuenta = 0;
            // Reading resets the eventfd's count to zero; otherwise it would stay ready and end
            // every later wait at once.
            [[maybe_unused]] const auto leido = ::read(despertador_, &cuenta, sizeof cuenta);
            hizo = true;
            continue;
        }
        if (flags & QEventLoop::ExcludeSocketNotifiers)
            continue;
        avisar(static_cast<int>(eventos[i].data.u64 & 0xffffffffu), static_cast<quint32>(eventos[i].data.u64 >> 32),
            eventos[i].events);
        hizo = true;
    }
    if (!(flags & QEventLoop::X11ExcludeTimers))
        hizo = disparar_temporizadores() || hizo;
    ocupado_ns_.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(Reloj::now() - despierto).count(),
        std::memory_order_relaxed);
    return hizo;
}

}  // namespace tocalia::relay_server
