// The relay client: keeps one outgoing WebSocket to the operator's relay
// server alive on its own thread and speaks the relay protocol (a fixed set
// of JSON messages): greeting, welcome, state reports, pings, room PIN,
// update announcements and the phones' requests.
//
// Threads: the object lives on the GUI thread, which calls arrancar,
// detener, actualizar_pin and the queries. The worker thread
// ("relay-tocalia") runs an event loop of its own: it alone creates, uses and
// closes the QWebSocket and its timers; the GUI thread reaches it only by
// calls queued to that loop (stop, PIN to send) and the stop flag, which a
// song request's wait watches. Signals are emitted on the worker thread, so
// receivers on the GUI thread get them queued.
//
// The secret is a credential: it travels only inside the greeting and never
// appears in ultimo_error, a signal or any output.
#pragma once

#include "tocalia/remote/protocolo.h"

#include <QObject>
#include <QString>
#include <QThread>
#include <QVariantMap>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace tocalia {

using protocolo::VERSION_PROTOCOLO;
// Seconds between connection attempts; the last repeats.
inline constexpr std::array<int, 6> ESPERAS = {2, 5, 10, 20, 40, 60};

// What the relay asks of the machine. Called on the relay worker thread.
class ServicioRelay {
public:
    virtual ~ServicioRelay() = default;
    // The result of a read route ("estado" included); nothing for a route
    // that is not a read route. May throw: the connection then ends with the
    // failure's text.
    virtual std::optional<nlohmann::ordered_json> leer(const QString& ruta, const nlohmann::ordered_json& params) = 0;
    // Hands a song request to the GUI thread and waits for its outcome
    // {"ok", "mensaje"} (about 8 s, less once `parar` turns true). Never throws.
    virtual nlohmann::ordered_json pedir(const QString& codigo, bool vip, const std::function<bool()>& parar) = 0;
    // The worker thread is about to end (release what it opened on it).
    virtual void al_terminar_hilo() { }
};

class ClienteRelay : public QObject {
    Q_OBJECT
public:
    // Nothing is opened. `servicio` must outlive the client.
    ClienteRelay(ServicioRelay& servicio, const QString& url, const QString& tocalia_id, const QString& secreto,
        const QString& pin = {}, QObject* parent = nullptr);
    // Stops the worker and waits for it to end.
    ~ClienteRelay() override;

    // Starts the worker unless it runs. Never restarted after detener().
    void arrancar();
    // Raises the stop flag and waits up to 4 s for the worker to end.
    void detener();

    bool en_linea() const { return en_linea_.load(); }
    QString ultimo_error() const;
    // `url` with ws:// → http:// (wss:// → https://), then "/r/" and the id;
    // empty while either is empty.
    QString url_publica() const;
    const QString& url() const { return url_; }
    const QString& tocalia_id() const { return tocalia_id_; }
    QString pin() const;

    // Sets the PIN (trimmed); a connected worker sends it at once, otherwise
    // it goes out in the next greeting. Never fails.
    void actualizar_pin(const QString& pin);

    // Test seam: the waits between attempts (ESPERAS by default); call
    // before arrancar().
    void fijar_esperas(std::vector<std::chrono::milliseconds> esperas);
    // The welcome's time limit and the interval of state reports.
    struct Plazos {
        std::chrono::milliseconds bienvenida{static_cast<int>(protocolo::ESPERA_BIENVENIDA_S * 1000)};
        std::chrono::milliseconds estado{4000};
    };
    // Test seam, as fijar_esperas.
    void fijar_plazos(const Plazos& plazos) { plazos_ = plazos; }

    // Handles one text received from the relay while on line: signals, PIN
    // rule, and the answer to send back, if any. Worker thread (and fuzzer).
    std::optional<nlohmann::ordered_json> atender(const QString& texto);

    // The protocol's conversions (protocolo.h), kept here for the callers.
    static QString a_texto(const nlohmann::ordered_json& valor) { return protocolo::a_texto(valor); }
    static bool es_verdad(const nlohmann::ordered_json& valor) { return protocolo::es_verdad(valor); }
    static QString escribir(const nlohmann::ordered_json& m) { return protocolo::escribir(m); }

signals:
    void conectado();
    void desconectado(const QString& motivo);
    void peticion_recibida(const QString& ruta);
    void actualizacion_disponible(const QVariantMap& anuncio);
    void pin_cambiado(const QString& pin);
    // The relay refused another cabinet that greeted with this machine's identifier.
    void otra_tocalia(const QString& mensaje);

private:
    // The connection and its timers, on the worker thread (relay.cpp).
    class Trabajo;

    void aplicar_pin_del_panel(const nlohmann::ordered_json& valor);
    void anunciar(const nlohmann::ordered_json& datos);
    void poner_error(const QString& texto);
    bool parar() const { return parar_.load(); }

    ServicioRelay& servicio_;
    const QString url_;
    const QString tocalia_id_;
    const QString secreto_;

    mutable std::mutex mutex_;  // guards pin_, pin_pendiente_, ultimo_error_
    QString pin_;
    bool pin_pendiente_ = false;
    QString ultimo_error_;

    std::atomic<bool> en_linea_ = false;
    std::atomic<bool> parar_ = false;
    std::vector<std::chrono::milliseconds> esperas_;
    Plazos plazos_;
    QThread* hilo_ = nullptr;
    Trabajo* trabajo_ = nullptr;  // lives on hilo_; deleted once hilo_ ended
};

}  // namespace tocalia
