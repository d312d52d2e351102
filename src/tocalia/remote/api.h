// The jukebox's answers to the phones, independent of the transport: read
// routes that return plain JSON objects, and the hand-off of song requests
// from the relay thread to the GUI thread.
//
// Read operations run on the calling thread (the relay worker, on its own
// database connection) and touch nothing of the engine but its published
// playback pair. They do not catch failures: a database error or an id that
// is not a number goes up to the caller.
//
// A song request is a `Peticion` dropped into the inbox `bandeja_remota`;
// the GUI thread resolves it through Engine::pedir, with the keypad's rules
// and charges, and the requesting thread waits for the outcome.
#pragma once

#include "tocalia/core/aviso.h"
#include "tocalia/core/models.h"
#include "tocalia/remote/relay.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

namespace tocalia::test {
struct AccesoRemoto;
}

namespace tocalia {

class Engine;

namespace api {

using nlohmann::ordered_json;

// The routes answered by despachar_lectura.
extern const QStringList RUTAS_LECTURA;

// What the lists show of the prices and of the songs a request would be
// refused for; the customer window shows the same. Any thread.
inline const QString MARCA_EN_COLA = QStringLiteral("en cola");
inline const QString MARCA_RECIENTE = QStringLiteral("sono hace poco");
// "1 credito por cancion · VIP 3", or "LIBRE" in free mode.
QString linea_de_precio();
// Song id to its mark: queued songs "en cola", the ones the played-recently
// rule refuses now "sono hace poco".
QHash<qint64, QString> marcas();

// Where a queued entry stands: its place from 1 and the seconds until it plays.
struct Lugar {
    int posicion = 0;
    double espera_s = 0;
};
// The place of each entry, in queue order, while the current song still runs
// `restante_s` seconds.
std::vector<Lugar> lugares(const std::vector<QueueItem>& cola, double restante_s);
// "Tu cancion es la 3.ª · suena en unos 8 min" ("suena enseguida" within a
// minute).
QString texto_lugar(const Lugar& lugar);
// Right after an accepted request: where the newest queue entry stands, or
// "Tu cancion ya esta sonando" when it left the queue to start at once.
QString lugar_del_ultimo_pedido(double restante_s);

// id, codigo, titulo, subtitulo (artist, or genre when that is empty), dur, video.
ordered_json cancion_dict(const Song& song);

// {"ok": true, "items": [...]} results; song items add "marca" (empty text
// or one of the marks above).
ordered_json generos();
ordered_json artistas(qint64 genero_id);
ordered_json canciones(qint64 artista_id);
// Blank text gives no items.
ordered_json buscar(const QString& texto, int limite = 80);
ordered_json top(int limite = 40);
// ok, sonando, ambiental, cola, creditos, modo_libre, espera, then precio
// (linea_de_precio), costo and costo_vip; queued songs add "lugar",
// "espera_min" and "texto_lugar", counted from when the current song started.
ordered_json estado(const Engine& engine);

// The read result for a route of RUTAS_LECTURA with its parameters, or
// {"ok": false, "mensaje": "ruta desconocida"}. Ids are read as integers (a
// whole number or text holding one); anything else throws
// std::invalid_argument.
ordered_json despachar_lectura(const QString& ruta, const ordered_json& params, const Engine& engine);

}  // namespace api

// One song request handed from a requesting thread to the GUI thread. The
// outcome is written once, before it is marked ready. A requester that gives
// up marks the request abandoned under the same lock, so the GUI thread
// either takes it first (and the requester waits for that outcome) or skips
// it: a phone told "no respondio" is never charged afterwards.
class Peticion {
public:
    Peticion(const QString& codigo, bool vip);

    const QString& codigo() const { return codigo_; }
    bool vip() const { return vip_; }

    // GUI thread: claims the request before acting on it; false when the
    // requester has given up (do nothing then).
    bool tomar();
    // GUI thread: stores the outcome and wakes the requester.
    void resolver(bool ok, const QString& mensaje);
    // Requesting thread: the outcome {"ok", "mensaje"}, or the time-out
    // outcome once `segundos` pass (or `parar` turns true) before the GUI
    // thread took it.
    nlohmann::ordered_json esperar(double segundos = 8.0, const std::function<bool()>& parar = {});

    bool lista() const;
    bool abandonada() const;

private:
    enum class Estado { pendiente, tomada, lista, abandonada };

    const QString codigo_;
    const bool vip_;
    mutable std::mutex mutex_;
    std::condition_variable cambio_;
    Estado estado_ = Estado::pendiente;
    bool ok_ = false;
    QString mensaje_;
};

// The engine's remote side: the thread-safe inbox of phone requests with its
// 200 ms drain timer, the relay client's life cycle and its notices. Lives on
// the GUI thread beside the one Engine, which must outlive it; only `poner`
// may be called from other threads.
class RemotoEngine : public QObject, private ServicioRelay {
    Q_OBJECT
public:
    static constexpr int INTERVALO_BANDEJA_MS = 200;
    static constexpr double ESPERA_PEDIDO_S = protocolo::ESPERA_PEDIDO_S;

    // Starts the inbox timer at once, so requests are served before start.
    explicit RemotoEngine(Engine& engine, QObject* parent = nullptr);
    ~RemotoEngine() override;

    // The remote side made for `engine` (the latest alive), or null: how the
    // administration reaches the relay hooks from the engine. GUI thread.
    static RemotoEngine* de(const Engine& engine);

    // At start: iniciar_relay with the relay settings when `relay_activo` is
    // on and `relay_url` is not empty.
    void start();
    // At shutdown: stops the inbox timer and the relay client.
    void shutdown();

    // Any thread: appends a request to the inbox `bandeja_remota`.
    void poner(std::shared_ptr<Peticion> peticion);
    std::size_t pendientes() const;

    // Stops any client, then creates, connects and starts a new one.
    void iniciar_relay(const QString& url, const QString& tocalia_id, const QString& secreto, const QString& pin = {});
    void detener_relay();
    ClienteRelay* relay() const { return relay_.get(); }
    bool relay_conectado() const;
    void anunciar_pin_relay(const QString& pin);

signals:
    // The relay announced an update (for the self-update hooks).
    void actualizacion_disponible(const QVariantMap& anuncio);

private:
    friend struct test::AccesoRemoto;

    // Inbox drain (the timer's slot): every waiting request, oldest first.
    void atender_peticiones_remotas();
    void resolver_peticion_remota(Peticion& peticion);
    // A PIN set from the relay's panel: stored in `relay_pin` and announced.
    void al_cambiar_pin_remoto(const QString& pin);

    std::optional<nlohmann::ordered_json> leer(const QString& ruta, const nlohmann::ordered_json& params) override;
    nlohmann::ordered_json pedir(const QString& codigo, bool vip, const std::function<bool()>& parar) override;
    // The relay thread's own database connection closes with it.
    void al_terminar_hilo() override;
    void avisar(const QString& texto, NivelAviso nivel);

    Engine& engine_;
    QTimer temporizador_;
    mutable std::mutex mutex_;  // guards bandeja_remota_
    std::deque<std::shared_ptr<Peticion>> bandeja_remota_;
    std::unique_ptr<ClienteRelay> relay_;
};

}  // namespace tocalia
