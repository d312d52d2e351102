/*
 * Wraps a NATS connection for code that lives on one Qt thread. libnats runs the static callbacks
 * on its own threads; messages, answers and connection changes are posted through Compartido to
 * the client's thread, where subscriptions and waiting questions are kept without a lock.
 * preguntar sends numbered questions that share one inbox subscription, and responder settles them
 * on an answer, a timeout or a failed send. CubetaNats reaches the key-value store with blocking
 * calls, and its Vigia runs callbacks on a thread of its own.
 */
#include "relay_server/cliente_nats.h"

#include <QMetaObject>
#include <QTimer>
#include <algorithm>

#if __has_include(<nats/nats.h>)
#include <nats/nats.h>
#else
#include <nats.h>
#endif

namespace tocalia::relay_server {

namespace {

QString texto_de(natsStatus s)
{
    switch (s) {
    case NATS_NO_SERVER:
        return QStringLiteral("no hay ningun servidor NATS escuchando ahi");
    case NATS_TIMEOUT:
        return QStringLiteral("NATS no contesto a tiempo");
    case NATS_CONNECTION_CLOSED:
    case NATS_CONNECTION_DISCONNECTED:
        return QStringLiteral("la conexion con NATS esta cortada");
    case NATS_NO_RESPONDERS:
        return QStringLiteral("JetStream no contesta (arranca nats-server con -js)");
    default:
        break;
    }
    // libnats' own words, without the source position it puts first.
    QString ultimo = QString::fromUtf8(nats_GetLastError(nullptr));
    // The position ends at the first "): ", which is three characters long: "(a.c:12): mal" has it
    // at 7, so mid(10) leaves "mal".
    if (ultimo.startsWith(QLatin1Char('(')) && ultimo.contains(QLatin1String("): ")))
        ultimo = ultimo.mid(ultimo.indexOf(QLatin1String("): ")) + 3);
    const QString t = QString::fromUtf8(natsStatus_GetText(s));
    return ultimo.isEmpty() || ultimo == t ? t : t + QStringLiteral(": ") + ultimo;
}

}  // namespace

// The closure handed to libnats with a subscription: it leads from a delivery back to the
// subscription's number and the client. It has to stay alive while a delivery may still use it,
// hence cierres_, retirados_ and huerfanos as successive owners.
struct CierreNats {
    quint64 numero = 0;
    Compartido* compartido = nullptr;
};

// What libnats' threads may reach: the client, while it exists. Posting
// happens under the lock, so no queued call can outlive the client's start
// of destruction (Qt drops the events posted to a deleted object).
struct Compartido {
    std::mutex m;
    ClienteNats* cliente = nullptr;
    std::vector<std::unique_ptr<CierreNats>> huerfanos;

    template <typename F> void al_hilo_del_cliente(F&& f)
    {
        std::lock_guard<std::mutex> l(m);
        if (cliente)
            QMetaObject::invokeMethod(cliente, std::forward<F>(f), Qt::QueuedConnection);
    }
};

// ---------------------------------------------------------------- CubetaNats

CubetaNats::~CubetaNats()
{
    kvStore_Destroy(kv_);
}

// Throws on each path, which is why crear and actualizar can end in it without a return.
void CubetaNats::fallar(const char* que, int estado, const QString& clave) const
{
    throw ErrorNats(QStringLiteral("NATS no pudo %1 %2 en %3: %4")
                        .arg(QString::fromLatin1(que), clave, nombre_, texto_de(static_cast<natsStatus>(estado))));
}

std::optional<EntradaNats> CubetaNats::leer(const QString& clave)
{
    kvEntry* e = nullptr;
    const natsStatus s = kvStore_Get(&e, kv_, clave.toUtf8().constData());
    // An absent key is an ordinary result, not an error; a deleted key gives the same status.
    if (s == NATS_NOT_FOUND)
        return std::nullopt;
    if (s != NATS_OK)
        fallar("leer", s, clave);
    EntradaNats r;
    r.clave = clave;
    r.valor = QByteArray(static_cast<const char*>(kvEntry_Value(e)), kvEntry_ValueLen(e));
    r.revision = kvEntry_Revision(e);
    kvEntry_Destroy(e);
    return r;
}

quint64 CubetaNats::poner(const QString& clave, const QByteArray& valor)
{
    uint64_t rev = 0;
    const natsStatus s =
        kvStore_Put(&rev, kv_, clave.toUtf8().constData(), valor.constData(), static_cast<int>(valor.size()));
    if (s != NATS_OK)
        fallar("guardar", s, clave);
    return rev;
}

// Writes only if the key is absent. An empty result means the key is already there; other failures
// throw, including a failed read in the check.
std::optional<quint64> CubetaNats::crear(const QString& clave, const QByteArray& valor)
{
    uint64_t rev = 0;
    const natsStatus s =
        kvStore_Create(&rev, kv_, clave.toUtf8().constData(), valor.constData(), static_cast<int>(valor.size()));
    if (s == NATS_OK)
        return rev;
    // The server says "wrong last sequence" when the key exists; anything
    // else is a real failure.
    if (leer(clave))
        return std::nullopt;
    fallar("crear", s, clave);
}

// Compare and swap. With revision 7 from an earlier read, a writer that made it 8 causes the
// update to fail; leer then shows 8, and the empty result tells the caller its copy is stale. If
// the key still stands at 7, the cause was something else and this throws.
std::optional<quint64> CubetaNats::actualizar(const QString& clave, const QByteArray& valor, quint64 revision)
{
    uint64_t rev = 0;
    const natsStatus s = kvStore_Update(
        &rev, kv_, clave.toUtf8().constData(), valor.constData(), static_cast<int>(valor.size()), revision);
    if (s == NATS_OK)
        return rev;
    const std::optional<EntradaNats> ahora = leer(clave);
    if (!ahora || ahora->revision != revision)
        return std::nullopt;
    fallar("actualizar", s, clave);
}

// Stopping makes kvWatcher_Next fail, so the thread leaves its loop; the watcher may be destroyed
// only after the join, since the thread uses it. Do not destroy a Vigia from inside cambio or
// al_dia: the thread would be joining itself.
CubetaNats::Vigia::~Vigia()
{
    if (w_)
        kvWatcher_Stop(w_);
    if (hilo_.joinable())
        hilo_.join();
    kvWatcher_Destroy(w_);
}

// Reports the values already stored, then calls al_dia, then reports later changes. Both callbacks
// run on the watcher's thread, not the client's, so they must hand over any work that belongs
// there.
std::unique_ptr<CubetaNats::Vigia> CubetaNats::vigilar(
    std::function<void(const EntradaNats&)> cambio, std::function<void()> al_dia)
{
    std::unique_ptr<Vigia> v(new Vigia);
    const natsStatus s = kvStore_WatchAll(&v->w_, kv_, nullptr);
    if (s != NATS_OK)
        fallar("vigilar", s, QStringLiteral("*"));
    kvWatcher* w = v->w_;
    v->hilo_ = std::thread([w, cambio = std::move(cambio), al_dia = std::move(al_dia)] {
        for (;;) {
            kvEntry* e = nullptr;
            const natsStatus r = kvWatcher_Next(&e, w, 1000);
            if (r == NATS_TIMEOUT)
                continue;
            if (r != NATS_OK)
                return;  // stopped
            // A null entry with an OK status marks the end of the initial values; an empty bucket
            // gives it first.
            if (!e) {
                al_dia();
                continue;
            }
            EntradaNats en;
            en.clave = QString::fromUtf8(kvEntry_Key(e));
            en.valor = QByteArray(static_cast<const char*>(kvEntry_Value(e)), kvEntry_ValueLen(e));
            en.revision = kvEntry_Revision(e);
            en.borrada = kvEntry_Operation(e) != kvOp_Put;
            kvEntry_Destroy(e);
            cambio(en);
        }
    });
    return v;
}

// ---------------------------------------------------------------- ClienteNats

ClienteNats::ClienteNats(const QString& url, std::chrono::milliseconds plazo, QObject* parent)
    : QObject(parent)
    , url_(url.trimmed())
{
    // A raw pointer, because libnats keeps it as closure until the closed callback, which may come
    // after this client is gone; al_cerrar deletes it.
    auto* compartido = new Compartido;
    compartido->cliente = this;
    natsOptions* op = nullptr;
    // Each step runs only while s is still OK, so the first failure skips the rest and reaches the
    // one cleanup below.
    natsStatus s = natsOptions_Create(&op);
    if (s == NATS_OK)
        s = natsOptions_SetURL(op, url_.toUtf8().constData());
    if (s == NATS_OK)
        s = natsOptions_SetName(op, "tocalia-relay");
    if (s == NATS_OK)
        s = natsOptions_SetTimeout(op, plazo.count());
    // Once up, never give up: the relay keeps serving from what it knows.
    if (s == NATS_OK)
        s = natsOptions_SetMaxReconnect(op, -1);
    if (s == NATS_OK)
        s = natsOptions_SetReconnectWait(op, 1000);
    // A relay subscribes once per machine it holds: a shared pool of
    // delivery threads rather than a thread per subscription.
    if (s == NATS_OK)
        s = natsOptions_UseGlobalMessageDelivery(op, true);
    // A phone waits for every hop: out at once, not at the flusher's next turn.
    if (s == NATS_OK)
        s = natsOptions_SetSendAsap(op, true);
    if (s == NATS_OK)
        s = natsOptions_SetDisconnectedCB(op, &ClienteNats::al_perder, compartido);
    if (s == NATS_OK)
        s = natsOptions_SetReconnectedCB(op, &ClienteNats::al_recuperar, compartido);
    if (s == NATS_OK)
        s = natsOptions_SetClosedCB(op, &ClienteNats::al_cerrar, compartido);
    if (s == NATS_OK)
        s = natsConnection_Connect(&nc_, op);
    natsOptions_Destroy(op);
    if (s == NATS_OK)
        s = natsConnection_JetStream(&js_, nc_, nullptr);
    natsInbox* buzon = nullptr;
    if (s == NATS_OK)
        s = natsInbox_Create(&buzon);
    if (s == NATS_OK) {
        // Questions append their number to this prefix, and the one wildcard subscription below
        // catches their answers: question 42 is answered on the prefix plus 42.
        buzon_ = QByteArray(buzon) + '.';
        natsInbox_Destroy(buzon);
        auto cierre = std::make_unique<CierreNats>();
        cierre->compartido = compartido;
        s = natsConnection_Subscribe(
            &sub_buzon_, nc_, (buzon_ + '*').constData(), &ClienteNats::al_respuesta, cierre.get());
        // Without limits, because libnats otherwise drops messages once a subscription falls far
        // enough behind.
        if (s == NATS_OK)
            natsSubscription_SetPendingLimits(sub_buzon_, -1, -1);
        cierres_.push_back(std::move(cierre));
    }
    if (s != NATS_OK) {
        // Read first, because the calls below may change the last error of libnats.
        const QString texto = texto_de(s);
        natsSubscription_Destroy(sub_buzon_);
        jsCtx_Destroy(js_);
        {
            std::lock_guard<std::mutex> l(compartido->m);
            compartido->cliente = nullptr;
            for (auto& x : cierres_)
                compartido->huerfanos.push_back(std::move(x));
        }
        // With a connection, its "closed" frees the shared part; without
        // one it is a few bytes left behind by a failed start.
        natsConnection_Destroy(nc_);
        throw ErrorNats(QStringLiteral("no se pudo conectar con NATS en %1: %2").arg(url_, texto));
    }
    compartido_ = compartido;
}

ClienteNats::~ClienteNats()
{
    {
        // From here on nothing new is posted to the client. The closures change owner instead of
        // being freed, because a callback on a libnats thread may still be using one.
        std::lock_guard<std::mutex> l(compartido_->m);
        compartido_->cliente = nullptr;
        for (auto& x : cierres_)
            compartido_->huerfanos.push_back(std::move(x));
        for (auto& x : retirados_)
            compartido_->huerfanos.push_back(std::move(x.second));
    }
    for (const Suscripcion& s : std::as_const(por_numero_))
        natsSubscription_Unsubscribe(s.sub);
    natsSubscription_Unsubscribe(sub_buzon_);
    // Closing leads to al_cerrar, which deletes the shared part, possibly on another thread, so
    // compartido_ must not be touched after this.
    natsConnection_Close(nc_);
    for (const Suscripcion& s : std::as_const(por_numero_))
        natsSubscription_Destroy(s.sub);
    natsSubscription_Destroy(sub_buzon_);
    jsCtx_Destroy(js_);
    natsConnection_Destroy(nc_);
}

bool ClienteNats::conectado() const
{
    return natsConnection_Status(nc_) == NATS_CONN_STATUS_CONNECTED;
}

QString ClienteNats::texto_perdida() const
{
    return QStringLiteral("sin conexion con NATS en %1").arg(url_);
}

std::unique_ptr<CubetaNats> ClienteNats::cubeta(const QString& nombre)
{
    kvStore* kv = nullptr;
    const QByteArray n = nombre.toUtf8();
    natsStatus s = js_KeyValue(&kv, js_, n.constData());
    if (s == NATS_NOT_FOUND) {
        kvConfig c;
        kvConfig_Init(&c);
        c.Bucket = n.constData();
        c.History = 1;
        c.StorageType = js_FileStorage;
        s = js_CreateKeyValue(&kv, js_, &c);
        // Another relay (or command) created it at the same moment: take that one.
        for (int intento = 0; s != NATS_OK && intento < 5; ++intento) {
            // Waits of 20, 40, 60, 80 and 100 ms, 300 ms in all, before giving up with the last
            // status. They block the calling thread.
            nats_Sleep(20 * (intento + 1));
            s = js_KeyValue(&kv, js_, n.constData());
        }
    }
    if (s != NATS_OK) {
        throw ErrorNats(QStringLiteral("no se pudo abrir la cubeta %1 de NATS en %2 (el servidor necesita JetStream: "
                                       "nats-server -js): %3")
                            .arg(nombre, url_, texto_de(s)));
    }
    return std::unique_ptr<CubetaNats>(new CubetaNats(kv, nombre));
}

void ClienteNats::al_mensaje(natsConnection*, natsSubscription*, natsMsg* msg, void* closure)
{
    auto* cierre = static_cast<CierreNats*>(closure);
    QByteArray datos(natsMsg_GetData(msg), natsMsg_GetDataLength(msg));
    const char* r = natsMsg_GetReply(msg);
    QByteArray responder_a = r ? QByteArray(r) : QByteArray();
    natsMsg_Destroy(msg);
    const quint64 numero = cierre->numero;
    cierre->compartido->al_hilo_del_cliente([cliente = cierre->compartido->cliente, numero, datos = std::move(datos),
                                                responder_a = std::move(responder_a)] {
        // Looked up on the client's thread, because desuscribir may have run while the call was
        // queued; the message is then dropped.
        auto it = cliente->por_numero_.constFind(numero);
        if (it != cliente->por_numero_.cend()) {
            const AlRecibir f = it->al_recibir;  // the callback may unsubscribe
            f(datos, responder_a);
        }
    });
}

void ClienteNats::al_respuesta(natsConnection*, natsSubscription*, natsMsg* msg, void* closure)
{
    auto* cierre = static_cast<CierreNats*>(closure);
    const QByteArray tema(natsMsg_GetSubject(msg));
    // With nobody subscribed to the subject, the server answers at once with a status message, so
    // the question need not wait for its deadline.
    const Resultado r = natsMsg_IsNoResponders(msg) ? Resultado::nadie_escucha : Resultado::respondida;
    QByteArray datos(natsMsg_GetData(msg), natsMsg_GetDataLength(msg));
    natsMsg_Destroy(msg);
    bool ok = false;
    const quint64 numero = tema.mid(tema.lastIndexOf('.') + 1).toULongLong(&ok);
    if (!ok)
        return;
    cierre->compartido->al_hilo_del_cliente([cliente = cierre->compartido->cliente, numero, r,
                                                datos = std::move(datos)] { cliente->responder(numero, r, datos); });
}

void ClienteNats::al_perder(natsConnection*, void* closure)
{
    auto* c = static_cast<Compartido*>(closure);
    c->al_hilo_del_cliente([cliente = c->cliente] { emit cliente->perdida(); });
}

void ClienteNats::al_recuperar(natsConnection*, void* closure)
{
    auto* c = static_cast<Compartido*>(closure);
    c->al_hilo_del_cliente([cliente = c->cliente] { emit cliente->recuperada(); });
}

void ClienteNats::al_cerrar(natsConnection*, void* closure)
{
    // The last callback of a connection, which ends only once the client is
    // gone (it reconnects for ever).
    delete static_cast<Compartido*>(closure);
}

quint64 ClienteNats::suscribir(const QString& tema, AlRecibir al_recibir)
{
    auto cierre = std::make_unique<CierreNats>();
    cierre->numero = siguiente_++;
    cierre->compartido = compartido_;
    Suscripcion sus;
    sus.al_recibir = std::move(al_recibir);
    sus.cierre = cierre.get();
    const natsStatus s =
        natsConnection_Subscribe(&sus.sub, nc_, tema.toUtf8().constData(), &ClienteNats::al_mensaje, cierre.get());
    if (s != NATS_OK)
        throw ErrorNats(QStringLiteral("NATS no pudo suscribirse a %1: %2").arg(tema, texto_de(s)));
    natsSubscription_SetPendingLimits(sus.sub, -1, -1);
    const quint64 n = cierre->numero;
    // A message that arrives before this insert is only queued for the client's thread, so a
    // caller on that thread has the entry in place before al_mensaje's call looks for it.
    por_numero_.insert(n, std::move(sus));
    cierres_.push_back(std::move(cierre));
    return n;
}

void ClienteNats::desuscribir(quint64 numero)
{
    auto it = por_numero_.find(numero);
    if (it == por_numero_.end())
        return;
    natsSubscription_Unsubscribe(it->sub);
    natsSubscription_Destroy(it->sub);
    CierreNats* cierre = it->cierre;
    por_numero_.erase(it);
    const auto ahora = std::chrono::steady_clock::now();
    auto c = std::find_if(cierres_.begin(), cierres_.end(), [cierre](const auto& x) { return x.get() == cierre; });
    if (c != cierres_.end()) {
        // Appended in time order, so the loop below can stop at the first young one. A closure
        // retired at 0 s is still kept at 10 s and is freed by an unsubscription at 11 s.
        retirados_.emplace_back(ahora, std::move(*c));
        cierres_.erase(c);
    }
    // A delivery that had begun only posts to this thread: a few seconds is
    // far more than it needs.
    while (!retirados_.empty() && ahora - retirados_.front().first > std::chrono::seconds(10))
        retirados_.pop_front();
}

// True means libnats took the message, not that it was delivered: during a reconnection it goes to
// a buffer.
bool ClienteNats::publicar(const QByteArray& tema, const QByteArray& datos)
{
    return natsConnection_Publish(nc_, tema.constData(), datos.constData(), static_cast<int>(datos.size())) == NATS_OK;
}

void ClienteNats::preguntar(
    const QByteArray& tema, const QByteArray& datos, std::chrono::milliseconds plazo, AlResponder listo)
{
    // Checked first, because libnats would buffer the question during a reconnection and the
    // caller would wait for the whole deadline.
    if (!conectado()) {
        listo(Resultado::sin_conexion, {});
        return;
    }
    const quint64 n = siguiente_pregunta_++;
    const auto vence = plazos_.emplace(std::chrono::steady_clock::now() + plazo, n);
    esperando_.insert(n, Espera{std::move(listo), vence});
    if (!barrido_) {
        barrido_ = new QTimer(this);
        // Deadlines are checked every 50 ms, so a 1000 ms question expires after roughly 1000 to
        // 1050 ms if the thread is not busy.
        barrido_->setInterval(50);
        connect(barrido_, &QTimer::timeout, this, &ClienteNats::vencer);
    }
    if (!barrido_->isActive())
        barrido_->start();
    const natsStatus s = natsConnection_PublishRequest(nc_, tema.constData(),
        (buzon_ + QByteArray::number(n)).constData(), datos.constData(), static_cast<int>(datos.size()));
    if (s != NATS_OK) {
        // Goes through responder so that the deadline and the waiting entry are both removed.
        // listo then runs before preguntar returns, which callers must expect.
        responder(n, Resultado::sin_conexion, {});
        return;
    }
}

void ClienteNats::vencer()
{
    const auto ahora = std::chrono::steady_clock::now();
    // Numbers are gathered first, because responder erases from plazos_ and a callback may ask
    // again, which would disturb the walk.
    std::vector<quint64> vencidas;
    for (auto it = plazos_.begin(); it != plazos_.end() && it->first <= ahora; ++it)
        vencidas.push_back(it->second);
    for (const quint64 n : vencidas)
        responder(n, Resultado::vencida, {});
    // Tested after the callbacks, which may have added questions; the next preguntar starts the
    // timer again.
    if (plazos_.empty())
        barrido_->stop();
}

void ClienteNats::responder(quint64 numero, Resultado r, const QByteArray& datos)
{
    auto it = esperando_.find(numero);
    if (it == esperando_.end())
        return;  // answered already, or timed out
    // Both records go before the callback runs: it may call preguntar and change esperando_, and a
    // late second answer finds nothing. That is what keeps listo to a single call.
    AlResponder listo = std::move(it->listo);
    plazos_.erase(it->vence);
    esperando_.erase(it);
    listo(r, datos);
}

// Blocks until the server confirms what was sent before, or plazo runs out.
bool ClienteNats::vaciar(std::chrono::milliseconds plazo)
{
    return natsConnection_FlushTimeout(nc_, plazo.count()) == NATS_OK;
}

}  // namespace tocalia::relay_server
