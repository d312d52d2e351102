/*
 * Builds the JSON answers to the phones' read routes and carries song requests from the relay
 * thread to the engine. A read passes from RemotoEngine::leer through despachar_lectura to one
 * builder, wholly on the calling thread. A request becomes a shared Peticion in the inbox, which
 * the GUI timer claims with tomar and settles with resolver while the requester waits in esperar.
 * The Peticion's own lock decides who wins when the wait expires just as the timer arrives.
 * RemotoEngine also owns the relay client, whose signals become notices, a stored PIN or an update
 * announcement.
 */
#include "tocalia/remote/api.h"

#include "tocalia/core/config.h"
#include "tocalia/core/db.h"
#include "tocalia/core/registro.h"
#include "tocalia/library/library.h"
#include "tocalia/playback/credits.h"
#include "tocalia/playback/engine.h"
#include "tocalia/playback/playqueue.h"
#include "tocalia/updates/updater.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace tocalia {

using nlohmann::ordered_json;

namespace {

std::string utf8(const QString& s)
{
    return s.toStdString();
}

}  // namespace

namespace api {

// leer checks this list first, so a route added to the protocol's table also needs a branch in
// despachar_lectura; without one it is admitted and then answered as unknown.
const QStringList RUTAS_LECTURA = [] {
    QStringList rutas;
    for (const char* r : protocolo::RUTAS_LECTURA)
        rutas << QString::fromLatin1(r);
    return rutas;
}();

namespace {

ordered_json lista(ordered_json items)
{
    ordered_json r = ordered_json::object();
    r["ok"] = true;
    r["items"] = std::move(items);
    return r;
}

ordered_json canciones_en_lista(const QList<Song>& songs)
{
    // Fetched once for the whole list instead of once per song. A song without a mark gets the
    // empty text that value() returns for a missing key.
    const QHash<qint64, QString> m = marcas();
    ordered_json items = ordered_json::array();
    for (const Song& s : songs) {
        ordered_json c = cancion_dict(s);
        c["marca"] = utf8(m.value(s.id));
        items.push_back(std::move(c));
    }
    return items;
}

// Seconds the current song still runs by its plays row: the relay thread
// cannot ask the player. Background music is cut by a request.
double restante_segun_registro(const Reproduccion& r)
{
    if (!r.cancion || r.es_ambiental())
        return 0.0;
    // The difference in days times 86400 gives seconds since the song's latest plays row. The
    // 'localtime' modifier means `played_at` must hold local time; a UTC value would shift the
    // result by the zone offset.
    const QVariant transcurrido =
        get_db().scalar(QStringLiteral("SELECT (julianday('now', 'localtime') - julianday(played_at)) * 86400.0 "
                                       "FROM plays WHERE song_id = ? ORDER BY id DESC LIMIT 1"),
            {r.cancion->id});
    // A 200 s song started 50 s ago gives 150; started 230 s ago it gives 0, not -30. An empty
    // query result converts to 0.0 and leaves the full duration.
    return std::max(0.0, r.cancion->duration - transcurrido.toDouble());
}

ordered_json item(qint64 id, const QString& codigo, const QString& titulo, int cuantas)
{
    ordered_json i = ordered_json::object();
    i["id"] = id;
    i["codigo"] = utf8(codigo);
    i["titulo"] = utf8(titulo);
    i["subtitulo"] = utf8(QStringLiteral("%1 canciones").arg(cuantas));
    return i;
}

// A whole number, or text holding one; a missing member gives 0.
qint64 leer_id(const ordered_json& params, const char* nombre)
{
    // Only an absent member means 0. One that is present but unusable, such as null, true or empty
    // text, reaches the throw at the end.
    const auto it = params.find(nombre);
    if (it == params.end())
        return 0;
    if (it->is_number_integer())
        return it->get<qint64>();
    if (it->is_number_float()) {
        const double d = it->get<double>();
        // 12.0 is accepted as 12, while 12.5 falls through to the throw. Below 9e15 a double still
        // represents every whole number exactly, so the cast loses nothing.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9e15)
            return static_cast<qint64>(d);
    }
    if (it->is_string()) {
        bool ok = false;
        const qint64 n = QString::fromStdString(it->get<std::string>()).trimmed().toLongLong(&ok);
        if (ok)
            return n;
    }
    throw std::invalid_argument(std::string("el parametro ") + nombre + " no es un numero: " + it->dump());
}

}  // namespace

QString linea_de_precio()
{
    if (credits::modo_libre())
        return QStringLiteral("LIBRE");
    const int cancion = credits::costo(false);
    return QStringLiteral("%1 %2 por cancion \u00B7 VIP %3")
        .arg(cancion)
        .arg(cancion == 1 ? QStringLiteral("credito") : QStringLiteral("creditos"))
        .arg(credits::costo(true));
}

// The queued songs go in second because insert replaces an existing value: a song that is both
// queued and recently played shows "en cola".
QHash<qint64, QString> marcas()
{
    QHash<qint64, QString> m;
    for (const qint64 id : playqueue::sonadas_hace_poco())
        m.insert(id, MARCA_RECIENTE);
    for (const qint64 id : playqueue::en_cola())
        m.insert(id, MARCA_EN_COLA);
    return m;
}

// Each entry waits for the rest of the current song plus the durations of the entries ahead of it.
// With 60 s left and songs of 180 s and 200 s queued, the places are 1 at 60 s and 2 at 240 s.
// Negative times count as 0, so waits never decrease along the queue.
std::vector<Lugar> lugares(const std::vector<QueueItem>& cola, double restante_s)
{
    std::vector<Lugar> r;
    r.reserve(cola.size());
    double espera = std::max(0.0, restante_s);
    for (const QueueItem& q : cola) {
        r.push_back({static_cast<int>(r.size()) + 1, espera});
        espera += std::max(0.0, q.song.duration);
    }
    return r;
}

QString texto_lugar(const Lugar& lugar)
{
    // Rounds to the nearest minute, halves upwards: 29 s gives 0 and reads "suena enseguida", 30 s
    // gives 1 and 90 s gives 2.
    const int minutos = static_cast<int>(std::lround(lugar.espera_s / 60.0));
    const QString cuando =
        minutos < 1 ? QStringLiteral("suena enseguida") : QStringLiteral("suena en unos %1 min").arg(minutos);
    return QStringLiteral("Tu cancion es la %1.\u00AA \u00B7 ").arg(lugar.posicion) + cuando;
}

QString lugar_del_ultimo_pedido(double restante_s)
{
    const std::vector<QueueItem> cola = playqueue::listar();
    // The newest entry is the one with the highest id, wherever it stands in the queue. Its offset
    // from begin() also indexes the result of lugares, which keeps the queue's order.
    const auto ultima =
        std::max_element(cola.begin(), cola.end(), [](const QueueItem& a, const QueueItem& b) { return a.id < b.id; });
    if (ultima == cola.end())
        return QStringLiteral("Tu cancion ya esta sonando");
    return texto_lugar(lugares(cola, restante_s)[static_cast<std::size_t>(ultima - cola.begin())]);
}

ordered_json cancion_dict(const Song& s)
{
    ordered_json c = ordered_json::object();
    c["id"] = s.id;
    c["codigo"] = utf8(s.code);
    c["titulo"] = utf8(s.title);
    c["subtitulo"] = utf8(s.artist_name.isEmpty() ? s.genre_name : s.artist_name);
    c["dur"] = utf8(s.duration_str());
    c["video"] = s.is_video();
    return c;
}

ordered_json generos()
{
    ordered_json items = ordered_json::array();
    for (const Genre& g : library::list_genres(true, true))
        items.push_back(item(g.id, g.code, g.name, g.song_count));
    return lista(std::move(items));
}

ordered_json artistas(qint64 genero_id)
{
    ordered_json items = ordered_json::array();
    const QList<Artist> todos = library::list_artists(genero_id, true);
    // The code shown for an artist is its position in this list, counted from 1, so it can change
    // when the list does. The id is what the `canciones` route takes.
    for (qsizetype i = 0; i < todos.size(); ++i)
        items.push_back(
            item(todos[i].id, numero_de_lista(static_cast<int>(i + 1)), todos[i].name, todos[i].song_count));
    return lista(std::move(items));
}

ordered_json canciones(qint64 artista_id)
{
    return lista(canciones_en_lista(library::list_songs_by_artist(artista_id)));
}

ordered_json buscar(const QString& texto, int limite)
{
    const QString q = texto.trimmed();
    if (q.isEmpty())
        return lista(ordered_json::array());
    return lista(canciones_en_lista(library::search_songs(q, limite)));
}

ordered_json top(int limite)
{
    return lista(canciones_en_lista(library::top_songs(limite)));
}

ordered_json estado(const Engine& engine)
{
    const Reproduccion r = engine.reproduccion();
    // One reading of the queue feeds both the places and the items, so sitios[i] belongs to
    // en_cola[i]. Reading it twice could pair an entry with another's wait, or run past the end,
    // if the queue changed in between.
    const std::vector<QueueItem> en_cola = playqueue::listar();
    const std::vector<Lugar> sitios = lugares(en_cola, restante_segun_registro(r));
    ordered_json cola = ordered_json::array();
    for (std::size_t i = 0; i < en_cola.size(); ++i) {
        ordered_json c = cancion_dict(en_cola[i].song);
        c["vip"] = en_cola[i].is_vip();
        c["lugar"] = sitios[i].posicion;
        // Rounded in the same way as in texto_lugar, so the number and the sentence agree: 0 here
        // goes with "suena enseguida".
        c["espera_min"] = std::lround(sitios[i].espera_s / 60.0);
        c["texto_lugar"] = utf8(texto_lugar(sitios[i]));
        cola.push_back(std::move(c));
    }
    ordered_json e = ordered_json::object();
    e["ok"] = true;
    // Null when nothing plays; `ambiental` is then false, so a client can tell silence from
    // background music.
    e["sonando"] = r.cancion ? cancion_dict(*r.cancion) : ordered_json(nullptr);
    e["ambiental"] = r.cancion.has_value() && r.es_ambiental();
    e["cola"] = std::move(cola);
    e["creditos"] = credits::balance();
    e["modo_libre"] = credits::modo_libre();
    e["espera"] = utf8(format_duration(playqueue::duracion_total()));
    e["precio"] = utf8(linea_de_precio());
    e["costo"] = credits::costo(false);
    e["costo_vip"] = credits::costo(true);
    return e;
}

ordered_json despachar_lectura(const QString& ruta, const ordered_json& params, const Engine& engine)
{
    if (ruta == QLatin1String("generos"))
        return generos();
    if (ruta == QLatin1String("artistas"))
        return artistas(leer_id(params, "genero"));
    if (ruta == QLatin1String("canciones"))
        return canciones(leer_id(params, "artista"));
    if (ruta == QLatin1String("buscar"))
        return buscar(protocolo::a_texto(params.value("q", ordered_json(""))));
    if (ruta == QLatin1String("top"))
        return top();
    if (ruta == QLatin1String("estado"))
        return estado(engine);
    return protocolo::ruta_desconocida();
}

}  // namespace api

// ---------------------------------------------------------------- Peticion

Peticion::Peticion(const QString& codigo, bool vip)
    : codigo_(codigo)
    , vip_(vip)
{
}

// After a successful claim esperar can no longer give up, so the caller must reach resolver on
// every path or the requester waits without limit.
bool Peticion::tomar()
{
    std::lock_guard lock(mutex_);
    if (estado_ != Estado::pendiente)
        return false;
    estado_ = Estado::tomada;
    return true;
}

void Peticion::resolver(bool ok, const QString& mensaje)
{
    {
        std::lock_guard lock(mutex_);
        // The first outcome stands: a second call changes nothing, and neither does one made after
        // the requester gave up.
        if (estado_ == Estado::abandonada || estado_ == Estado::lista)
            return;
        ok_ = ok;
        mensaje_ = mensaje;
        estado_ = Estado::lista;
    }
    // Notified after the lock is released, so the woken requester does not at once block on the
    // mutex.
    cambio_.notify_all();
}

ordered_json Peticion::esperar(double segundos, const std::function<bool()>& parar)
{
    using namespace std::chrono;
    // The steady clock keeps the limit independent of changes to the system time.
    const auto limite = steady_clock::now() + milliseconds(static_cast<qint64>(segundos * 1000.0));
    std::unique_lock lock(mutex_);
    while (estado_ != Estado::lista) {
        // `parar` runs with mutex_ held, so it must not call back into this request. It is asked
        // again at least about every 50 ms, since the wait below is that short. Expiry alone does
        // not end the loop: the state must still be `pendiente`.
        const bool vencida = steady_clock::now() >= limite || (parar && parar());
        if (vencida && estado_ == Estado::pendiente) {
            estado_ = Estado::abandonada;
            return protocolo::resultado(false, protocolo::SIN_RESPUESTA);
        }
        // Taken by the GUI thread: its outcome is moments away, wait for it.
        cambio_.wait_for(lock, milliseconds(50));
    }
    return protocolo::resultado(ok_, utf8(mensaje_));
}

bool Peticion::lista() const
{
    std::lock_guard lock(mutex_);
    return estado_ == Estado::lista;
}

bool Peticion::abandonada() const
{
    std::lock_guard lock(mutex_);
    return estado_ == Estado::abandonada;
}

// ---------------------------------------------------------------- RemotoEngine

namespace {
Registro<RemotoEngine, Engine>& registro_remoto()
{
    static Registro<RemotoEngine, Engine> r;
    return r;
}
}  // namespace

RemotoEngine* RemotoEngine::de(const Engine& engine)
{
    Q_ASSERT(QThread::currentThread() == qApp->thread());
    return registro_remoto().de(engine);
}

RemotoEngine::RemotoEngine(Engine& engine, QObject* parent)
    : QObject(parent)
    , engine_(engine)
{
    registro_remoto().poner(this, engine_);
    temporizador_.setInterval(INTERVALO_BANDEJA_MS);
    connect(&temporizador_, &QTimer::timeout, this, &RemotoEngine::atender_peticiones_remotas);
    temporizador_.start();
    // Updates are announced by the relay; the self-update made for this
    // engine takes them.
    connect(this, &RemotoEngine::actualizacion_disponible, this, [this](const QVariantMap& anuncio) {
        // Looked up at each announcement, so the self-update may be created after this object;
        // while there is none, the announcement is dropped here.
        if (Actualizador* a = Actualizador::de(engine_))
            a->al_anunciar_actualizacion(anuncio);
    });
}

RemotoEngine::~RemotoEngine()
{
    // Leaves the registry first, so `de` no longer hands out an object that is being torn down.
    // The client is stopped next because it calls this object through ServicioRelay and needs the
    // inbox and its mutex alive.
    registro_remoto().quitar(this);
    detener_relay();
}

void RemotoEngine::start()
{
    Config& c = get_config();
    const QString url = c.get(QStringLiteral("relay_url")).trimmed();
    if (c.get_bool(QStringLiteral("relay_activo")) && !url.isEmpty()) {
        iniciar_relay(url, c.get(QStringLiteral("relay_id")), c.get(QStringLiteral("relay_secreto")),
            c.get(QStringLiteral("relay_pin")));
    }
}

void RemotoEngine::shutdown()
{
    // With the timer stopped nothing claims a waiting request, so its esperar ends by time-out or
    // `parar` and marks it abandoned.
    temporizador_.stop();
    detener_relay();
}

void RemotoEngine::poner(std::shared_ptr<Peticion> peticion)
{
    std::lock_guard lock(mutex_);
    bandeja_remota_.push_back(std::move(peticion));
}

std::size_t RemotoEngine::pendientes() const
{
    std::lock_guard lock(mutex_);
    return bandeja_remota_.size();
}

// Runs until the inbox is empty, including requests that arrive meanwhile. The inbox lock covers
// only the removal, so poner is not held up while the engine handles a request.
void RemotoEngine::atender_peticiones_remotas()
{
    Q_ASSERT(QThread::currentThread() == qApp->thread());
    for (;;) {
        std::shared_ptr<Peticion> p;
        {
            std::lock_guard lock(mutex_);
            if (bandeja_remota_.empty())
                return;
            p = std::move(bandeja_remota_.front());
            bandeja_remota_.pop_front();
        }
        if (!p->tomar())
            continue;  // its requester gave up: never charge it now
        // A claimed request must get an outcome even when the lookup or the engine throws, since
        // its requester is past the time limit's reach. If the outcome was already written, the
        // call in the handler has no effect.
        try {
            resolver_peticion_remota(*p);
        } catch (const std::exception&) {
            // A database failure must not end the kiosk; the phone hears of it.
            p->resolver(false, QStringLiteral("No se pudo agregar"));
        }
    }
}

void RemotoEngine::resolver_peticion_remota(Peticion& peticion)
{
    // The code exactly as received: no trimming, no zero-filling.
    const std::optional<Song> song = library::get_song_by_code(peticion.codigo());
    if (!song) {
        peticion.resolver(false, QStringLiteral("El codigo %1 no existe").arg(peticion.codigo()));
        return;
    }
    // A refusal passes on the engine's own message; the generic text only stands in for an empty
    // one.
    const ResultadoPedido r = engine_.pedir(*song, peticion.vip());
    if (r.ok)
        peticion.resolver(true, QStringLiteral("Anotada: ") + song->title);
    else
        peticion.resolver(false, r.mensaje.isEmpty() ? QStringLiteral("No se pudo agregar") : r.mensaje);
}

std::optional<ordered_json> RemotoEngine::leer(const QString& ruta, const ordered_json& params)
{
    // nullopt says that the route is not a read route, which the caller can tell apart from an
    // answer with "ok" false.
    if (!api::RUTAS_LECTURA.contains(ruta))
        return std::nullopt;
    return api::despachar_lectura(ruta, params, engine_);
}

ordered_json RemotoEngine::pedir(const QString& codigo, bool vip, const std::function<bool()>& parar)
{
    // Shared between this thread and the inbox: after a time-out this call returns, but the
    // abandoned request stays valid until the timer removes it. Not for the GUI thread, where
    // waiting would block the very timer that has to claim the request.
    auto p = std::make_shared<Peticion>(codigo, vip);
    poner(p);
    return p->esperar(ESPERA_PEDIDO_S, parar);
}

void RemotoEngine::al_terminar_hilo()
{
    get_db().close();
}

void RemotoEngine::iniciar_relay(
    const QString& url, const QString& tocalia_id, const QString& secreto, const QString& pin)
{
    detener_relay();
    // ServicioRelay is a private base, so the conversion has to be written here inside the class;
    // make_unique could not perform it.
    relay_ = std::make_unique<ClienteRelay>(static_cast<ServicioRelay&>(*this), url, tocalia_id, secreto, pin);
    ClienteRelay* c = relay_.get();
    connect(c, &ClienteRelay::conectado, this,
        [this] { avisar(QStringLiteral("Conectado al servidor en la nube"), NivelAviso::ok); });
    connect(c, &ClienteRelay::desconectado, this,
        [this](const QString& motivo) { avisar(QStringLiteral("Nube: ") + motivo, NivelAviso::info); });
    connect(c, &ClienteRelay::actualizacion_disponible, this, &RemotoEngine::actualizacion_disponible);
    connect(c, &ClienteRelay::pin_cambiado, this, &RemotoEngine::al_cambiar_pin_remoto);
    // Started only after the signals are connected, so that an early connection notice or PIN
    // change is not lost.
    c->arrancar();
}

void RemotoEngine::detener_relay()
{
    // Does nothing without a client, so iniciar_relay, shutdown and the destructor can each call
    // it regardless of what ran before.
    if (relay_) {
        relay_->detener();
        relay_.reset();
    }
}

bool RemotoEngine::relay_conectado() const
{
    return relay_ && relay_->en_linea();
}

void RemotoEngine::anunciar_pin_relay(const QString& pin)
{
    // Without a client nothing is sent or remembered here; `start` takes the PIN from the
    // `relay_pin` setting.
    if (relay_)
        relay_->actualizar_pin(pin);
}

// The new PIN is stored but not passed to anunciar_pin_relay, since it came from the relay itself.
// Empty text means the PIN was removed.
void RemotoEngine::al_cambiar_pin_remoto(const QString& pin)
{
    get_config().set(QStringLiteral("relay_pin"), pin);
    avisar(pin.isEmpty() ? QStringLiteral("Se quito el PIN de sala")
                         : QStringLiteral("El PIN de sala quedo en %1").arg(pin),
        NivelAviso::info);
}

void RemotoEngine::avisar(const QString& texto, NivelAviso nivel)
{
    // Uses the engine's own signal, so relay notices reach whoever already listens to
    // Engine::message.
    emit engine_.message(texto, nivel);
}

}  // namespace tocalia
