/*
 * Drives playback as a loop around avanzar: the end of a song, a skip, a failed start, a finished
 * wait or a heartbeat leads there, and it takes the queue's head or else considers background
 * music. A song becomes current only in iniciar, once the player has accepted it. With no current
 * song, an end of media is ignored, which is how a stop stays a stop. The song and its origin sit
 * behind the mutex for readers on other threads; the timers, the wait state and the recent songs
 * belong to the GUI thread.
 */
#include "tocalia/playback/engine.h"

#include "tocalia/core/config.h"
#include "tocalia/core/db.h"
#include "tocalia/core/tocalia.h"
#include "tocalia/library/library.h"
#include "tocalia/playback/credits.h"
#include "tocalia/playback/playqueue.h"
#include "tocalia/playback/reloj.h"
#include "tocalia/playback/sonoridad.h"

#include <QThread>
#include <cmath>
#include <utility>

namespace tocalia {

namespace {

// Background songs tried in a row before giving up on silence: each one that
// fails is marked missing, so a vanished disk costs a few songs, not the
// whole library.
constexpr int INTENTOS_AMBIENTAL = 3;

// A scan may only estimate a duration; the player's report replaces it when
// they differ by more than this.
constexpr double TOLERANCIA_DURACION_S = 1.0;

}  // namespace

QString texto_origen(Origen origen)
{
    return origen == Origen::ambiental ? QStringLiteral("ambiental") : QStringLiteral("cola");
}

Origen origen_de_texto(const QString& texto)
{
    return texto == QLatin1String("ambiental") ? Origen::ambiental : Origen::cola;
}

bool Reproduccion::es_ambiental() const
{
    return cancion.has_value() && origen == Origen::ambiental;
}

Engine::Engine(QObject* parent)
    : Engine(std::make_unique<QtMediaBackend>(), parent)
{
}

Engine::Engine(std::unique_ptr<MediaBackend> backend, QObject* parent)
    : QObject(parent)
    , player_(new Player(std::move(backend), this))
{
    connect(player_, &Player::finished, this, &Engine::fin_de_cancion);
    connect(player_, &Player::error, this, [this](const QString& texto) { aviso(texto, NivelAviso::error); });
    connect(player_, &Player::state_changed, this, &Engine::state_changed);
    // The player reports only the position. The duration added here starts as the song's stored
    // one and gives way to the media's own once that is known.
    connect(player_, &Player::position_changed, this,
        [this](double segundos) { emit position_changed(segundos, duracion_actual_); });
    connect(player_, &Player::duration_changed, this, &Engine::al_cambiar_duracion);
    player_->set_volume(get_config().get_int(QStringLiteral("volumen"), 80));

    // Read before the first heartbeat, so precios_cambiados tells only of later changes. 0 can
    // mean no slot because slots count from 1.
    const auto franja = credits::franja_vigente();
    franja_en_vigor_ = franja ? franja->indice : 0;
    // The timers are members that also have a parent. Members are destroyed before QObject deletes
    // its children, and each then leaves the child list, so none is deleted twice.
    latido_.setParent(this);
    latido_.setInterval(LATIDO_MS);
    connect(&latido_, &QTimer::timeout, this, &Engine::latido);
    paso_pendiente_.setParent(this);
    paso_pendiente_.setSingleShot(true);
    connect(&paso_pendiente_, &QTimer::timeout, this, &Engine::avanzar);
    espera_timer_.setParent(this);
    espera_timer_.setSingleShot(true);
    // If the player is still busy when the wait ends, nothing happens here; espera_ stays at
    // momento and a later heartbeat resumes the music.
    connect(&espera_timer_, &QTimer::timeout, this, [this] {
        if (!cancion_actual() && player_->is_idle())
            avanzar();
    });
}

void Engine::start()
{
    Q_ASSERT(QThread::currentThread() == thread());
    latido_.start();
    // The relay connection starts here once it exists.
    avanzar();
}

void Engine::shutdown()
{
    latido_.stop();
    paso_pendiente_.stop();
    espera_timer_.stop();
    espera_ = EsperaAmbiental::ninguna;
    // Changes made straight on the player do not pass through subir_volumen, so the final level is
    // stored here.
    get_config().set(QStringLiteral("volumen"), player_->volume());
    player_->stop(0);
    // Nothing is current any more, so an end of media the backend still
    // reports cannot start another song.
    quitar_actual();
}

ResultadoPedido Engine::pedir_por_codigo(const QString& codigo, bool vip)
{
    const QString code = codigo.trimmed();
    // An empty code is refused without a notice.
    if (code.isEmpty())
        return {};
    auto song = library::get_song_by_code(code);
    if (!song) {
        const int largo = get_config().get_int(QStringLiteral("largo_codigo"), 4);
        // With largo_codigo 4, "27" is looked up as typed and then as "0027". A code already that
        // long or longer comes back unchanged and is not looked up twice.
        const QString relleno = code.rightJustified(largo, QLatin1Char('0'));
        if (relleno != code)
            song = library::get_song_by_code(relleno);
    }
    if (!song)
        return rechazar(QStringLiteral("El codigo %1 no existe").arg(code));
    return pedir(*song, vip);
}

ResultadoPedido Engine::pedir(const Song& song, bool vip)
{
    Q_ASSERT(QThread::currentThread() == thread());
    // Tested before the queue rules, so the customer hears of missing credits first. A price of 3
    // with a balance of 1 reports 2 missing. cobrar tests the balance again inside the
    // transaction.
    if (!credits::alcanza(song, vip)) {
        const int falta = credits::costo(song, vip) - credits::balance();
        return rechazar(QStringLiteral("Faltan %1 credito(s)").arg(falta));
    }
    try {
        playqueue::validar_pedido(song, vip);
        // Charge and queue entry commit together: a power cut or a refused
        // write never leaves a paid request out of the queue.
        get_db().transaction([&] {
            credits::cobrar(song, vip);
            playqueue::encolar(song, vip, false);
        });
    } catch (const Rechazo& r) {
        // CreditError is a Rechazo, so a refusal by cobrar arrives here just like one by
        // validar_pedido.
        return rechazar(r.mensaje());
    } catch (const DatabaseError&) {
        get_config().reload();  // the cached balance may hold the undone charge
        return rechazar(QStringLiteral("No se pudo agregar la cancion"));
    }
    // Sent only after the commit, so receivers that read the queue or the balance again find the
    // final values.
    emit queue_changed();
    emit credits_changed(credits::balance());
    const ResultadoPedido hecho{
        true, QStringLiteral("%1[%2] %3").arg(vip ? QStringLiteral("VIP ") : QString(), song.code, song.title)};
    aviso(hecho.mensaje, NivelAviso::ok);

    const Reproduccion ahora = reproduccion();
    // An idle player counts as silence even if a song is still published. avanzar cancels a cut's
    // pending step, so the queue does not move twice, and it plays the queue's head, which need
    // not be the song just requested.
    if (!ahora.cancion || player_->is_idle())
        avanzar();
    else if (ahora.es_ambiental() && get_config().attr_bool(QStringLiteral("ambiental_pedido_corta")))
        saltar();
    return hecho;
}

void Engine::quitar_de_cola(qint64 queue_id)
{
    if (playqueue::quitar(queue_id))
        emit queue_changed();
}

void Engine::limpiar_cola()
{
    const int n = playqueue::limpiar();
    emit queue_changed();
    aviso(QStringLiteral("Cola vaciada (%1)").arg(cantidad(n, QStringLiteral("cancion"), QStringLiteral("canciones"))),
        NivelAviso::info);
}

void Engine::saltar()
{
    if (!cancion_actual()) {
        // A skip in silence plays now, also while background music waits.
        espera_timer_.stop();
        // Left at momento, it would make avanzar take up the wait again instead of playing.
        espera_ = EsperaAmbiental::ninguna;
        avanzar();
        return;
    }
    // The song stays published while it fades, and a fade of 1200 ms puts the next step at 1240
    // ms. That step finds termino_ empty, so background music may follow a skip without a wait.
    const int fade_ms = std::max(0, get_config().get_int(QStringLiteral("fade_ms"), 1200));
    player_->stop(fade_ms);
    // A second cut before the step restarts the wait, so the step always
    // comes after the last fade has ended.
    paso_pendiente_.start(fade_ms + MARGEN_TRAS_CORTE_MS);
}

void Engine::pausar_o_seguir()
{
    player_->toggle_pause();
}

void Engine::detener()
{
    // A cut's pending step would start the next song: stopping wins. So
    // does it over background music that waits to come back.
    paso_pendiente_.stop();
    espera_timer_.stop();
    // With this at ninguna the heartbeat has no background music to resume; only queued songs make
    // it advance.
    espera_ = EsperaAmbiental::ninguna;
    termino_.reset();
    player_->stop(std::max(0, get_config().get_int(QStringLiteral("fade_ms"), 1200)));
    quitar_actual();
    emit now_playing_changed(std::nullopt);
}

int Engine::subir_volumen(int paso)
{
    const int v = player_->cambiar_volumen(paso);
    get_config().set(QStringLiteral("volumen"), v);
    aviso(QStringLiteral("Volumen %1%").arg(v), NivelAviso::info);
    return v;
}

int Engine::bajar_volumen(int paso)
{
    return subir_volumen(-paso);
}

bool Engine::silenciar()
{
    const bool muted = player_->toggle_mute();
    aviso(muted ? QStringLiteral("Silencio activado") : QStringLiteral("Silencio desactivado"), NivelAviso::info);
    return muted;
}

int Engine::acreditar(int cantidad, const QString& razon)
{
    // An amount of 0 or less leaves the balance alone, yet the signal and the notice still go out.
    const int saldo = credits::agregar(cantidad, razon);
    emit credits_changed(saldo);
    aviso(QStringLiteral("Creditos: %1").arg(saldo), NivelAviso::ok);
    return saldo;
}

int Engine::moneda(int pulsos)
{
    const int saldo = credits::insertar_moneda(pulsos);
    emit credits_changed(saldo);
    aviso(QStringLiteral("Creditos: %1").arg(saldo), NivelAviso::ok);
    return saldo;
}

// Copies both fields under one lock. Separate calls to cancion_actual and origen_actual may fall
// on either side of a song change and give a mixed pair.
Reproduccion Engine::reproduccion() const
{
    std::lock_guard lock(mutex_);
    return Reproduccion{actual_, origen_};
}

std::optional<Song> Engine::cancion_actual() const
{
    std::lock_guard lock(mutex_);
    return actual_;
}

// quitar_actual leaves the origin alone, so in silence this is still the origin of the last song.
Origen Engine::origen_actual() const
{
    std::lock_guard lock(mutex_);
    return origen_;
}

bool Engine::es_ambiental() const
{
    return reproduccion().es_ambiental();
}

QList<qint64> Engine::generos_ambientales(const QString& texto)
{
    QList<qint64> ids;
    const QString limpio = texto.trimmed();
    if (limpio.isEmpty())
        return ids;
    for (const QString& parte : limpio.split(QLatin1Char(','))) {
        const QString pieza = parte.trimmed();
        if (pieza.isEmpty())
            continue;
        // toLongLong alone would accept a sign, as in "-3", and `ok` drops numbers too large for
        // qint64. The text "3, x,,12" gives 3 and 12. If no piece survives, the empty list means
        // every genre.
        bool digitos = true;
        for (const QChar c : pieza)
            digitos = digitos && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        bool ok = false;
        const qint64 id = pieza.toLongLong(&ok);
        if (digitos && ok)
            ids.push_back(id);
    }
    return ids;
}

// Decides what comes next, in a fixed order: the queue, a wait in progress, a new wait after the
// song that ended, the background hours, and last a background song. The queue comes first, so a
// request never sits out a background wait.
void Engine::avanzar()
{
    Q_ASSERT(QThread::currentThread() == thread());
    paso_pendiente_.stop();
    // Taken and cleared in one step, so a later advance does not wait a second time for the same
    // ending.
    const std::optional<Origen> termino = std::exchange(termino_, std::nullopt);
    if (auto item = playqueue::extraer()) {
        emit queue_changed();
        // A song that will not start has left the queue and is marked
        // missing, so the retries end.
        if (!iniciar(item->song, Origen::cola))
            paso_pendiente_.start(REINTENTO_MS);
        return;
    }
    const Config& cfg = get_config();
    if (cfg.attr_bool(QStringLiteral("musica_ambiental"))) {
        const QDateTime ahora = reloj::ahora();
        // An early wake-up, or an advance whose queue was empty, keeps the original moment instead
        // of starting the wait anew.
        if (espera_ == EsperaAmbiental::momento && !espera_cumplida()) {
            esperar_ambiental_hasta(ambiental_desde_);
            return;
        }
        // With ambiental_espera_s 30 and ambiental_pausa_s 5, the end of a requested song gives 30
        // and that of a background song 5. A start, a skip or a finished wait has no ending to go
        // by and gives 0.
        const int espera_s = termino == Origen::cola ? cfg.attr_int(QStringLiteral("ambiental_espera_s"))
            : termino == Origen::ambiental           ? cfg.attr_int(QStringLiteral("ambiental_pausa_s"))
                                                     : 0;
        if (espera_ != EsperaAmbiental::momento && espera_s > 0) {
            espera_total_s_ = espera_s;
            esperar_ambiental_hasta(ahora.addSecs(espera_s));
            return;
        }
        espera_ = EsperaAmbiental::ninguna;
        // The hours are tested after the wait, so a wait that runs out past closing time turns
        // into horario, and the heartbeat resumes once the hours begin.
        if (!ambiental_en_horario()) {
            espera_ = EsperaAmbiental::horario;
            quedar_en_silencio();
            return;
        }
    } else {
        // With background music off, elegir_ambiental gives nothing and the loop below ends in
        // silence. Dropping the wait keeps the heartbeat from acting on it.
        espera_ = EsperaAmbiental::ninguna;
    }
    for (int intento = 0; intento < INTENTOS_AMBIENTAL; ++intento) {
        const auto song = elegir_ambiental();
        if (!song)
            break;
        if (iniciar(*song, Origen::ambiental))
            return;
    }
    quedar_en_silencio();
}

void Engine::quedar_en_silencio()
{
    quitar_actual();
    emit now_playing_changed(std::nullopt);
}

bool Engine::ambiental_en_horario() const
{
    const Config& cfg = get_config();
    return reloj::en_horas(cfg.attr_int(QStringLiteral("ambiental_desde")),
        cfg.attr_int(QStringLiteral("ambiental_hasta")), reloj::ahora());
}

bool Engine::espera_cumplida() const
{
    // A clock set back must not stretch the wait beyond its own length.
    const QDateTime ahora = reloj::ahora();
    // For a 30 s wait until 20:00:30, a clock set back to 19:00:00 leaves 3630 s to go; that is
    // more than 30, so the wait counts as over.
    return ahora >= ambiental_desde_ || ahora.secsTo(ambiental_desde_) > espera_total_s_;
}

void Engine::esperar_ambiental_hasta(const QDateTime& momento)
{
    const bool ya_esperaba = espera_ == EsperaAmbiental::momento;
    espera_ = EsperaAmbiental::momento;
    ambiental_desde_ = momento;
    const qint64 ms = std::max<qint64>(0, reloj::ahora().msecsTo(momento));
    // Sleeps at most 60000 ms, which also keeps the value within an int. On waking early, avanzar
    // finds the wait unfinished and comes back here with the same moment.
    espera_timer_.start(static_cast<int>(std::min<qint64>(ms, LATIDO_MS * 40)));
    // Renewing a wait in silence does not announce the silence again.
    if (!ya_esperaba || cancion_actual())
        quedar_en_silencio();
}

bool Engine::iniciar(const Song& song, Origen origen)
{
    if (!player_->play_file(song.path, sonoridad::factor_para(song))) {
        // Any refusal by the player marks the song missing, whatever its cause; callers rely on
        // this when they try another song.
        get_db().execute(QStringLiteral("UPDATE songs SET missing = 1 WHERE id = ?"), {song.id});
        return false;
    }
    espera_timer_.stop();
    espera_ = EsperaAmbiental::ninguna;
    // Published before the signal, so receivers of now_playing_changed already read this song, and
    // before the database writes, so a failing write does not leave a playing song unpublished.
    publicar_actual(song, origen);
    duracion_actual_ = song.duration;
    registrar_reproduccion(song, origen);
    emit now_playing_changed(song);
    return true;
}

void Engine::registrar_reproduccion(const Song& song, Origen origen)
{
    Database& db = get_db();
    db.execute(QStringLiteral("INSERT INTO plays(song_id, source) VALUES(?, ?)"), {song.id, texto_origen(origen)});
    db.execute(QStringLiteral("UPDATE songs SET play_count = play_count + 1, "
                              "last_played = datetime('now', 'localtime') WHERE id = ?"),
        {song.id});
    // Requested songs are remembered too, so background music avoids repeating what a customer has
    // just heard. The 26th entry pushes out the oldest.
    recientes_.push_back(song.id);
    while (recientes_.size() > static_cast<std::size_t>(MEMORIA_AMBIENTAL))
        recientes_.pop_front();
}

std::optional<Song> Engine::elegir_ambiental() const
{
    const Config& cfg = get_config();
    if (!cfg.get_bool(QStringLiteral("musica_ambiental")))
        return std::nullopt;
    auto generos = generos_ambientales(cfg.get(QStringLiteral("ambiental_generos")));
    if (const auto cerrado = playqueue::genero_cerrado()) {
        // An empty list means every genre, and removing one from it would change nothing, so it is
        // spelled out first: genres 1, 2 and 3 with 2 closed leave 1 and 3.
        if (generos.isEmpty()) {
            for (const Genre& g : library::list_genres())
                generos.push_back(g.id);
        }
        generos.removeAll(*cerrado);
        // Here empty means that nothing is allowed. Passed on, it would mean every genre again and
        // bring back the closed one.
        if (generos.isEmpty())
            return std::nullopt;
    }
    const QList<qint64> excluir(recientes_.begin(), recientes_.end());
    auto elegidas = library::random_songs(1, generos, excluir);
    // In a small library every song may be recent; a repeat is then preferred to silence.
    if (elegidas.isEmpty() && !excluir.isEmpty())
        elegidas = library::random_songs(1, generos, {});
    if (elegidas.isEmpty())
        return std::nullopt;
    return elegidas.front();
}

void Engine::fin_de_cancion()
{
    // No current song: the machine was stopped and its song ended while
    // fading out; moving on would undo the stop.
    if (!cancion_actual())
        return;
    // Unlike a cut, a natural end hands its origin to avanzar, which chooses the length of the
    // wait by it.
    termino_ = origen_actual();
    quitar_actual();
    avanzar();
}

void Engine::al_cambiar_duracion(double segundos)
{
    // Written as a negation so that NaN is turned away along with zero and negative values.
    if (!(segundos > 0.0))
        return;
    duracion_actual_ = segundos;
    const auto song = cancion_actual();
    // A stored 200 s stays when the player reports 200.6 and is rewritten at 205. Only the row
    // changes; the published song keeps its old duration, and duracion_actual_ holds the new one.
    if (song && std::abs(segundos - song->duration) > TOLERANCIA_DURACION_S)
        get_db().execute(QStringLiteral("UPDATE songs SET duration = ? WHERE id = ?"), {segundos, song->id});
}

void Engine::latido()
{
    const auto franja = credits::franja_vigente();
    if (const int indice = franja ? franja->indice : 0; indice != franja_en_vigor_) {
        franja_en_vigor_ = indice;
        emit precios_cambiados();
    }
    if (!cancion_actual() && player_->is_idle()) {
        const bool toca_ambiental = (espera_ == EsperaAmbiental::momento && espera_cumplida()) ||
            (espera_ == EsperaAmbiental::horario && ambiental_en_horario());
        if (toca_ambiental || playqueue::tamano() > 0) {
            // A heartbeat that resumes playback returns without latido_tranquilo, so the update
            // check does not run just as a song starts.
            avanzar();
            return;
        }
    }
    // Also sent while a song plays; whether an update may go ahead is asked separately through
    // momento_seguro_para_actualizar.
    emit latido_tranquilo();
}

bool Engine::momento_seguro_para_actualizar() const
{
    // After detener the song is no longer current but may still be fading, so the player is asked
    // as well.
    return updater::momento_seguro(cancion_actual().has_value() || !player_->is_idle(), playqueue::tamano());
}

// Both fields change under one lock, so no reader sees a new song with the previous origin.
void Engine::publicar_actual(std::optional<Song> song, Origen origen)
{
    std::lock_guard lock(mutex_);
    actual_ = std::move(song);
    origen_ = origen;
}

void Engine::quitar_actual()
{
    std::lock_guard lock(mutex_);
    actual_.reset();
}

void Engine::aviso(const QString& texto, NivelAviso nivel)
{
    emit message(texto, nivel);
}

ResultadoPedido Engine::rechazar(const QString& texto)
{
    aviso(texto, NivelAviso::error);
    return {false, texto};
}

void conectar_actualizador(Engine& engine, Actualizador& actualizador)
{
    // The updater is the connection's context object, so Qt drops the connection when it is
    // destroyed and the captured reference is not used afterwards.
    QObject::connect(&engine, &Engine::latido_tranquilo, &actualizador,
        [&actualizador] { actualizador.revisar_franja_actualizacion(); });
    QObject::connect(&actualizador, &Actualizador::message, &engine, &Engine::message);
}

}  // namespace tocalia
