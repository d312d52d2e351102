// An event dispatcher on epoll for the relay's worker threads. Qt's own
// dispatchers (GLib's and the UNIX one) hand every socket of the thread to
// poll() on each wake-up, which with a few hundred mostly idle phones costs
// more than the requests themselves; epoll reports only the sockets that are
// ready. Level-triggered, like poll, so Qt's notifiers behave as with the
// others. Timers keep their interval to the millisecond, whatever their type.
// Set on a QThread before it starts; that thread only (wakeUp and interrupt:
// any thread).
#pragma once

#include <QAbstractEventDispatcher>
#include <QHash>
#include <atomic>
#include <chrono>
#include <map>
#include <set>

namespace tocalia::relay_server {

class DespachadorEpoll : public QAbstractEventDispatcher {
public:
    explicit DespachadorEpoll(QObject* parent = nullptr);
    ~DespachadorEpoll() override;

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;
    void registerSocketNotifier(QSocketNotifier* notifier) override;
    void unregisterSocketNotifier(QSocketNotifier* notifier) override;
    void registerTimer(int id, qint64 intervalo, Qt::TimerType tipo, QObject* objeto) override;
    bool unregisterTimer(int id) override;
    bool unregisterTimers(QObject* objeto) override;
    QList<TimerInfo> registeredTimers(QObject* objeto) const override;
    int remainingTime(int id) override;
    void wakeUp() override;
    void interrupt() override;

    // Nanoseconds spent handling events since the start (any thread may read it).
    qint64 ocupado_ns() const { return ocupado_ns_.load(std::memory_order_relaxed); }

private:
    using Reloj = std::chrono::steady_clock;
    struct Descriptor {
        QSocketNotifier* notificadores[3] = {nullptr, nullptr, nullptr};  // read, write, exception
        quint32 generacion = 0;
        quint32 en_kernel = 0;  // the events epoll has for it (0: not registered)
        quint64 dato_kernel = 0;
        bool sucio = false;
    };
    struct Temporizador {
        qint64 intervalo;
        Qt::TimerType tipo;
        QObject* objeto;
        Reloj::time_point vence;
        bool activo = false;  // its event is being delivered
    };
    // Changes reach epoll only before the next wait (a socket that turns its
    // write notifier on and off around each write costs no system call);
    // a descriptor left without notifiers leaves at once.
    void actualizar(int fd, Descriptor& d);
    void sincronizar();
    void avisar(int fd, quint32 generacion, quint32 eventos);
    bool disparar_temporizadores();
    int espera_ms() const;

    int epoll_ = -1;
    int despertador_ = -1;  // eventfd
    // wakeUp writes the eventfd only to a loop about to sleep (`dormido_`);
    // one that is awake finds `avisado_` before it would block.
    std::atomic<bool> dormido_{false};
    std::atomic<bool> avisado_{false};
    std::atomic<bool> interrumpido_{false};
    std::atomic<qint64> ocupado_ns_{0};
    quint32 siguiente_generacion_ = 1;
    QHash<int, Descriptor> descriptores_;
    std::vector<int> sucios_;
    QHash<int, Temporizador> temporizadores_;
    std::set<std::pair<Reloj::time_point, int>> por_vencer_;
};

}  // namespace tocalia::relay_server
