// The jukebox's coordinator: admits and charges requests, plays the queue in
// order, fills silence with background music, records every playback, and
// carries out skip, pause, stop, volume, mute and credits, telling the screens
// of every change through its signals.
//
// The engine owns the one Player. It lives on the GUI thread and every
// operation runs there; the only exception is the published playback pair
// (`reproduccion`, `cancion_actual`, `origen_actual`, `es_ambiental`), which
// any thread may read. Refusals (unknown code, credits, queue rules, charges)
// become error notices and a refused result; nothing throws out of the
// engine except database errors.
//
// Background music may wait `ambiental_espera_s` after requested music
// ends and `ambiental_pausa_s` between its own songs, plays only within the
// hours `ambiental_desde`-`ambiental_hasta` (equal: all day, by the clock of
// reloj.h), leaves out a genre closed to requests, and is cut by a request
// only with `ambiental_pedido_corta` (otherwise the request waits for the
// background song's end).
//
// The remote inbox, the relay client and the self-update belong to their own
// modules; they attach to the engine's public operations. The engine only
// answers the self-update's question (is now a safe moment?) and tells of
// the heartbeats that found nothing to resume, when the automatic install
// check runs (conectar_actualizador).
#pragma once

#include "tocalia/core/aviso.h"
#include "tocalia/core/models.h"
#include "tocalia/playback/player.h"
#include "tocalia/updates/updater.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace tocalia {

namespace test {
struct AccesoEngine;
}

// Why a song plays: requested from the queue, or background music.
enum class Origen { cola, ambiental };
// The text of plays.source: "cola" or "ambiental".
QString texto_origen(Origen origen);
// The origin a text names; any other text is the queue.
Origen origen_de_texto(const QString& texto);

// What is playing and why, read as one consistent pair.
struct Reproduccion {
    std::optional<Song> cancion;
    Origen origen = Origen::cola;

    bool es_ambiental() const;
};

// The outcome of a request, whoever asked (the keypad, a phone): accepted or
// not, and the notice the screens showed for it (the refusal's reason, or the
// song entered).
struct ResultadoPedido {
    bool ok = false;
    QString mensaje;

    explicit operator bool() const { return ok; }
};

class Engine : public QObject, public MomentoDeActualizar {
    Q_OBJECT
public:
    static constexpr int MEMORIA_AMBIENTAL = 25;  // recent songs background music avoids
    static constexpr int LATIDO_MS = 1500;  // heartbeat
    static constexpr int MARGEN_TRAS_CORTE_MS = 40;  // after a cut's fade
    static constexpr int REINTENTO_MS = 50;  // after a queued song that would not start

    // Plays through the real media backend.
    explicit Engine(QObject* parent = nullptr);
    // Plays through `backend` (tests, benchmarks).
    explicit Engine(std::unique_ptr<MediaBackend> backend, QObject* parent = nullptr);

    // The one player: the screens attach video to it, the administration
    // sets the volume through it.
    Player* player() const { return player_; }

    // Starts the heartbeat and the first song: the saved queue's head, or
    // background music.
    void start();
    // Stops the heartbeat, stores the volume, stops playback at once and
    // leaves no current song.
    void shutdown();

    // The code trimmed, as typed and then zero-padded to `largo_codigo`.
    ResultadoPedido pedir_por_codigo(const QString& codigo, bool vip = false);
    // Credits, admission rules, charge, queue, notice; then starts the song
    // when silent, cuts background music, or lets it wait.
    ResultadoPedido pedir(const Song& song, bool vip = false);

    void quitar_de_cola(qint64 queue_id);
    void limpiar_cola();
    // Fades the current song out and plays the next one; in silence starts
    // playback at once.
    void saltar();
    void pausar_o_seguir();
    // Fades out and stays silent until a request, a skip, or the heartbeat
    // with songs waiting.
    void detener();
    int subir_volumen(int paso = 5);
    int bajar_volumen(int paso = 5);
    bool silenciar();
    int acreditar(int cantidad = 1, const QString& razon = QStringLiteral("manual"));
    int moneda(int pulsos = 1);

    // Any thread.
    Reproduccion reproduccion() const;
    std::optional<Song> cancion_actual() const;
    Origen origen_actual() const;
    bool es_ambiental() const;

    // GUI thread.
    double duracion_actual() const { return duracion_actual_; }
    const std::deque<qint64>& recientes() const { return recientes_; }

    // Nothing playing (not even background music) and an empty queue.
    bool momento_seguro_para_actualizar() const override;

    // The genre ids of an `ambiental_generos` text: the comma-separated pieces
    // made only of decimal digits once trimmed; empty means every genre.
    static QList<qint64> generos_ambientales(const QString& texto);

signals:
    // A song started, or playback ended with nothing to follow.
    void now_playing_changed(const std::optional<tocalia::Song>& song);
    void queue_changed();
    void credits_changed(int saldo);
    // Another price slot (or none) came into force: prices and free mode
    // read through credits:: changed. Checked at every heartbeat.
    void precios_cambiados();
    void position_changed(double segundos, double duracion);
    // The player's state name, unchanged.
    void state_changed(const QString& estado);
    // A notice for the screens.
    void message(const QString& texto, tocalia::NivelAviso nivel);
    // A heartbeat found no song to resume: the automatic update check's turn.
    void latido_tranquilo();

private:
    friend struct test::AccesoEngine;

    // Why the machine is silent with an empty queue while background music
    // is on: a wait after a song's end, or outside its hours.
    enum class EsperaAmbiental { ninguna, momento, horario };

    void avanzar();
    void quedar_en_silencio();
    bool ambiental_en_horario() const;
    bool espera_cumplida() const;
    void esperar_ambiental_hasta(const QDateTime& momento);
    bool iniciar(const Song& song, Origen origen);
    void registrar_reproduccion(const Song& song, Origen origen);
    std::optional<Song> elegir_ambiental() const;
    void fin_de_cancion();
    void al_cambiar_duracion(double segundos);
    void latido();
    void publicar_actual(std::optional<Song> song, Origen origen);
    void quitar_actual();
    void aviso(const QString& texto, NivelAviso nivel);
    // The refusal's notice, and its outcome.
    ResultadoPedido rechazar(const QString& texto);

    Player* player_;
    QTimer latido_;
    // The one pending next-song step (after a cut or a failed start); any
    // advance cancels it, so a stale step never replaces a song.
    QTimer paso_pendiente_;
    // Background music waits until ambiental_desde_ (by the wall clock the
    // hours use, so tests move both); the timer wakes the engine then, and
    // the heartbeat checks it too.
    QTimer espera_timer_;
    EsperaAmbiental espera_ = EsperaAmbiental::ninguna;
    QDateTime ambiental_desde_;
    qint64 espera_total_s_ = 0;
    int franja_en_vigor_ = 0;  // index of the price slot in force, 0: none
    // The origin of the song whose media just ended, read once by the next
    // advance; a cut or a stop leaves it empty.
    std::optional<Origen> termino_;
    std::deque<qint64> recientes_;  // oldest first
    double duracion_actual_ = 0.0;

    mutable std::mutex mutex_;
    std::optional<Song> actual_;  // guarded by mutex_
    Origen origen_ = Origen::cola;  // guarded by mutex_
};

// Attaches a self-update life cycle made for `engine`: the engine's quiet
// heartbeats run its automatic check, and its notices reach the screens as
// the engine's `message`.
void conectar_actualizador(Engine& engine, Actualizador& actualizador);

}  // namespace tocalia
