// A small C++ face on libnats for the relay: one connection, JetStream
// key-value buckets, subscriptions and asynchronous request/reply.
//
// libnats calls back on threads of its own; every callback given here runs
// instead on the thread that owns the ClienteNats (a Qt event loop), through
// a queued call. The bucket operations are synchronous (one round trip) and
// safe from any thread. Failures throw ErrorNats with a Spanish text.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

typedef struct __natsConnection natsConnection;
typedef struct __natsSubscription natsSubscription;
typedef struct __natsMsg natsMsg;
typedef struct __jsCtx jsCtx;
typedef struct __kvStore kvStore;
typedef struct __kvWatcher kvWatcher;

namespace tocalia::relay_server {

struct Compartido;
struct CierreNats;

class ErrorNats : public std::runtime_error {
public:
    explicit ErrorNats(const QString& texto)
        : std::runtime_error(texto.toStdString())
    {
    }
};

struct EntradaNats {
    QString clave;
    QByteArray valor;
    quint64 revision = 0;
    bool borrada = false;  // deleted or purged
};

// One key-value bucket. Thread-safe.
class CubetaNats {
public:
    ~CubetaNats();
    CubetaNats(const CubetaNats&) = delete;
    CubetaNats& operator=(const CubetaNats&) = delete;

    std::optional<EntradaNats> leer(const QString& clave);
    quint64 poner(const QString& clave, const QByteArray& valor);
    // Writes only a key that does not exist yet; nothing when it does.
    std::optional<quint64> crear(const QString& clave, const QByteArray& valor);
    // Writes only over exactly `revision`; nothing when someone wrote since.
    std::optional<quint64> actualizar(const QString& clave, const QByteArray& valor, quint64 revision);

    // Calls `cambio` for every key as it is now, then `al_dia` once, then
    // `cambio` for every later write, on a thread of its own, until the
    // watch is destroyed (or the bucket is).
    class Vigia {
    public:
        ~Vigia();
        Vigia(const Vigia&) = delete;
        Vigia& operator=(const Vigia&) = delete;

    private:
        friend class CubetaNats;
        Vigia() = default;
        kvWatcher* w_ = nullptr;
        std::thread hilo_;
    };
    std::unique_ptr<Vigia> vigilar(std::function<void(const EntradaNats&)> cambio, std::function<void()> al_dia);

    const QString& nombre() const { return nombre_; }

private:
    friend class ClienteNats;
    CubetaNats(kvStore* kv, QString nombre)
        : kv_(kv)
        , nombre_(std::move(nombre))
    {
    }
    [[noreturn]] void fallar(const char* que, int estado, const QString& clave) const;
    kvStore* kv_;
    const QString nombre_;
};

class ClienteNats : public QObject {
    Q_OBJECT
public:
    // Connects to `url` (one or more, comma separated) or throws. Once
    // connected it reconnects by itself for as long as it lives.
    explicit ClienteNats(
        const QString& url, std::chrono::milliseconds plazo = std::chrono::seconds(5), QObject* parent = nullptr);
    ~ClienteNats() override;

    const QString& url() const { return url_; }
    bool conectado() const;

    // Opens the bucket, creating it when missing (file storage, one value
    // per key kept).
    std::unique_ptr<CubetaNats> cubeta(const QString& nombre);

    // Messages on `tema`, with the reply subject (empty when none), on this
    // object's thread. Gives a number for `desuscribir`.
    using AlRecibir = std::function<void(const QByteArray& datos, const QByteArray& responder_a)>;
    quint64 suscribir(const QString& tema, AlRecibir al_recibir);
    void desuscribir(quint64 numero);
    // False when the message could not be handed to the connection.
    bool publicar(const QByteArray& tema, const QByteArray& datos);

    enum class Resultado { respondida, nadie_escucha, vencida, sin_conexion };
    // Sends a request; `listo` runs once on this object's thread, with the
    // answer or with why there is none.
    using AlResponder = std::function<void(Resultado resultado, const QByteArray& datos)>;
    void preguntar(const QByteArray& tema, const QByteArray& datos, std::chrono::milliseconds plazo, AlResponder listo);

    // Waits until the server has seen everything sent so far.
    bool vaciar(std::chrono::milliseconds plazo);

    // "sin conexion con NATS en ...", for the operator.
    QString texto_perdida() const;

signals:
    void perdida();
    void recuperada();

private:
    struct Suscripcion {
        natsSubscription* sub = nullptr;
        AlRecibir al_recibir;
        CierreNats* cierre = nullptr;
    };
    static void al_mensaje(natsConnection*, natsSubscription*, natsMsg* msg, void* closure);
    static void al_perder(natsConnection*, void* closure);
    static void al_recuperar(natsConnection*, void* closure);
    static void al_cerrar(natsConnection*, void* closure);
    static void al_respuesta(natsConnection*, natsSubscription*, natsMsg* msg, void* closure);
    void responder(quint64 numero, Resultado r, const QByteArray& datos);

    const QString url_;
    natsConnection* nc_ = nullptr;
    jsCtx* js_ = nullptr;
    // What libnats' callbacks reach; freed by the last of them (the
    // connection's "closed"), which may come after this object is gone.
    Compartido* compartido_ = nullptr;
    // The subscriptions' closures: a delivery may still be running just
    // after an unsubscription, so they are freed some seconds later (and
    // those left at the end, with the shared part).
    std::vector<std::unique_ptr<CierreNats>> cierres_;
    std::deque<std::pair<std::chrono::steady_clock::time_point, std::unique_ptr<CierreNats>>> retirados_;
    QHash<quint64, Suscripcion> por_numero_;
    quint64 siguiente_ = 1;
    QByteArray buzon_;  // "_INBOX.<unique>." prefix of this client's answers
    natsSubscription* sub_buzon_ = nullptr;
    // Requests waiting, and their deadlines (one sweeping timer: a timer
    // each would be thousands alive at once under load).
    struct Espera {
        AlResponder listo;
        std::multimap<std::chrono::steady_clock::time_point, quint64>::iterator vence;
    };
    void vencer();
    QHash<quint64, Espera> esperando_;
    std::multimap<std::chrono::steady_clock::time_point, quint64> plazos_;
    QTimer* barrido_ = nullptr;
    quint64 siguiente_pregunta_ = 1;
};

}  // namespace tocalia::relay_server
