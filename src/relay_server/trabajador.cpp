/*
 * Serves one worker of the relay: it accepts phones' HTTP requests and jukeboxes' WebSockets on
 * one listening socket and joins the two by machine identifier. A greeting is checked against the
 * registry, derived on a thread pool and brought back to the worker's thread, and the connection
 * takes its machine's place only after an older one has been probed. A phone's API call goes
 * through the shared router to the worker that holds the machine and comes back as an HTTP answer.
 * Machines and idle phone connections can also move between workers, so the local table of
 * machines and the router's must change together. A timer drives pings, deadlines and the reading
 * of registry changes.
 */
#include "relay_server/trabajador.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <fcntl.h>
#include <unistd.h>

namespace tocalia::relay_server {

namespace {

// Refusal for a greeting that could not be checked or completed now: too many derivations under
// way, a stopping worker or a registry error. It says nothing about the secret.
const char OCUPADO[] = "servidor ocupado; intenta de nuevo en un momento";
const char REEMPLAZADA[] = "reemplazada por una conexion nueva";

// An unreadable resource gives an empty array, so the caller still sends its answer, with no body.
QByteArray recurso(const QString& ruta)
{
    QFile f(ruta);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Name of the dynamic property a handed-over phone socket carries; its value is the machine it
// moved for, which `mudar` reads before moving it again.
const char MUDADA[] = "tocalia_mudada";

}  // namespace

// Lets the worker hand a descriptor to its listening server without naming the template's base
// class.
class Adopta {
public:
    virtual ~Adopta() = default;
    virtual void adoptar(qintptr descriptor, const QString& id) = 0;
};

namespace {

// A TCP (or TLS) server whose every new socket the guard watches before
// Qt HTTP Server connects to it; it also takes in connections another
// worker hands over, as if it had accepted them.
template <typename Base> class ServidorVigilado : public Base, public Adopta {
public:
    explicit ServidorVigilado(Guardia& guardia)
        : guardia_(guardia)
    {
    }
    QTcpSocket* nextPendingConnection() override
    {
        // Runs on the way between the accepted socket and Qt HTTP Server, so the socket option,
        // the mark and the guard are in place before the first request is read.
        QTcpSocket* s = Base::nextPendingConnection();
        if (s) {
            // Many small frames in flight to one jukebox: without this, Nagle's
            // wait meets the peer's delayed ACK and answers take 40 ms more.
            s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            const auto adoptada = adoptadas_.constFind(s->socketDescriptor());
            const bool es_adoptada = adoptada != adoptadas_.cend();
            if (es_adoptada) {
                s->setProperty(MUDADA, *adoptada);
                // Forgotten at once: the system reuses descriptor numbers, and a later, ordinary
                // connection with the same number would pass for a handed-over one.
                adoptadas_.erase(adoptada);
            }
            guardia_.vigilar(s, es_adoptada);
        }
        return s;
    }
    void adoptar(qintptr descriptor, const QString& id) override
    {
        // Noted before `incomingConnection`, which makes the socket that `nextPendingConnection`
        // later looks up here by its descriptor.
        adoptadas_.insert(descriptor, id);
        this->incomingConnection(descriptor);
    }

private:
    Guardia& guardia_;
    QHash<qintptr, QString> adoptadas_;  // the machine each handed-over connection moved for
};

// The client's address: the peer, or what a trusted proxy says it saw
// (it appends the address it saw: the last one is the only one to believe).
QHostAddress cliente_de(
    const QHostAddress& par, const QByteArray& reenviado, const std::optional<QHostAddress>& proxy, bool* del_proxy)
{
    // The comparison treats an IPv4 address and its IPv4-mapped IPv6 form as equal, since a
    // dual-stack listener reports an IPv4 peer in the mapped form.
    const bool es_proxy = proxy && par.isEqual(*proxy, QHostAddress::ConvertV4MappedToIPv4);
    if (del_proxy)
        *del_proxy = es_proxy;
    if (es_proxy) {
        // With "A, B" in the header the result is B. A missing header splits into one empty piece,
        // which does not parse, so the proxy's own address is returned, as for any unreadable
        // value.
        if (QHostAddress real; real.setAddress(QString::fromLatin1(reenviado.split(',').last().trimmed())))
            return real;
    }
    return par;
}

// Anything but GET, POST and HEAD becomes one word that no check for reading accepts.
QByteArray metodo_de(QHttpServerRequest::Method m)
{
    switch (m) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    default:
        return "OTRO";
    }
}

void escribir(QHttpServerResponder& responder, const Respuesta& r, bool seguro, bool cerrar, bool cabeza)
{
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(r.estado));
    responder.writeHeader("Content-Type", r.tipo);
    // The length is that of the full body even for HEAD, whose body is left out below: HTTP lets
    // HEAD announce what GET would send.
    responder.writeHeader("Content-Length", QByteArray::number(r.cuerpo.size()));
    responder.writeHeader("X-Content-Type-Options", "nosniff");
    // same-origin, not no-referrer: under no-referrer a browser sends
    // "Origin: null" with the page's own POSTs.
    responder.writeHeader("Referrer-Policy", "same-origin");
    responder.writeHeader("Cache-Control", "no-store");
    responder.writeHeader("Content-Security-Policy",
        "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
        "base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
    if (seguro)
        responder.writeHeader("Strict-Transport-Security", "max-age=31536000");
    if (cerrar)
        responder.writeHeader("Connection", "close");
    // Set only for a phone that came without a valid cookie. "Secure" is added only when the
    // phone's side is HTTPS, because a browser would not send such a cookie back over plain HTTP.
    if (!r.cookie_nueva.isEmpty()) {
        responder.writeHeader("Set-Cookie",
            QByteArray(COOKIE) + '=' + r.cookie_nueva + "; Path=/; Max-Age=31536000; HttpOnly; SameSite=Strict" +
                (seguro ? "; Secure" : ""));
    }
    responder.writeBody(cabeza ? QByteArray() : r.cuerpo);
}

}  // namespace

// Uses the shared registry when there is one, else opens its own on the same folder. `registro_`
// may refer to `propio_`, so `propio_` has to be declared before it in the class. The router
// learns of the worker last, once everything it can call is built.
Trabajador::Trabajador(Comun& comun, QObject* parent)
    : QAbstractHttpServer(parent)
    , comun_(comun)
    , opciones_(comun.opciones)
    , propio_(comun.registro ? nullptr : std::make_unique<RegistroSqlite>(comun.carpeta))
    , registro_(comun.registro ? *comun.registro : *propio_)
    , api_(comun.cuentas, comun.opciones)
    , guardia_(new Guardia(comun.opciones.limites, this))
    , ultimo_ping_(Reloj::now())
{
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &Trabajador::nuevas_websockets);
    // This is also the grain of every deadline checked in `revisar`: a request or probe can expire
    // about 200 ms after its time, more if the loop is busy.
    reloj_.setInterval(200);
    connect(&reloj_, &QTimer::timeout, this, &Trabajador::revisar);
    reloj_.start();
    comun_.enrutador->alta(*this);
}

Trabajador::~Trabajador()
{
    comun_.enrutador->baja(*this);
    reloj_.stop();
    // The lists are emptied before any connection is abandoned, so whatever runs while one is torn
    // down finds no half-destroyed connection through them. The loop walks its own copy.
    const QList<ConexionTocalia*> todas = conexiones_;
    conexiones_.clear();
    en_linea_.clear();
    for (ConexionTocalia* c : todas) {
        c->abandonar();
        delete c;
    }
}

// Leaves connections open but takes no new work: greetings that reach the check are refused as
// busy, descriptors handed over are closed, and no machine is given away. With the timer stopped,
// pings and deadlines stop too.
void Trabajador::detener()
{
    deteniendo_ = true;
    reloj_.stop();
}

// Takes a descriptor that is already listening; it does not bind an address itself. Only a plain
// TCP server is kept in `adopta_`, so a TLS worker neither receives phone connections nor offers
// its own.
bool Trabajador::escuchar(int descriptor, const std::optional<QSslConfiguration>& tls, QString* error)
{
    QTcpServer* servidor = nullptr;
    if (tls) {
        auto* s = new ServidorVigilado<QSslServer>(*guardia_);
        s->setSslConfiguration(*tls);
        servidor = s;
        tls_ = true;  // a TLS session stays where it began
    } else {
        auto* s = new ServidorVigilado<QTcpServer>(*guardia_);
        adopta_ = s;
        servidor = s;
    }
    if (!servidor->setSocketDescriptor(descriptor)) {
        if (error)
            *error = servidor->errorString();
        // Cleared before the delete, or `adoptar` would later call a destroyed server.
        adopta_ = nullptr;
        delete servidor;
        return false;
    }
    // `bind` makes the server a child of this object, which is why nothing deletes it after this
    // point.
    bind(servidor);
    return true;
}

// Stricter than looking in `en_linea_`: `dar_bienvenida` enters a connection there before its
// session has finished greeting, and such a connection must not get requests yet.
ConexionTocalia* Trabajador::en_linea(const QString& id) const
{
    ConexionTocalia* c = en_linea_.value(id);
    return c && c->sesion().fase() == SesionTocalia::Fase::en_linea ? c : nullptr;
}

bool Trabajador::existe(const QString& id)
{
    if (id.isEmpty())
        return false;
    // A machine connected to any worker is known to exist, so the registry is read only for the
    // others.
    if (en_linea_.contains(id) || comun_.enrutador->en_linea(id))
        return true;
    try {
        return registro_.existe(id);
    } catch (const std::exception&) {
        return false;
    }
}

// ---------------------------------------------------------------- jukeboxes

void Trabajador::nuevas_websockets()
{
    while (hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> ws = nextPendingWebSocketConnection();
        if (!ws)
            break;
        if (ws->requestUrl().path() != QLatin1String(protocolo::RUTA_WS)) {
            ws->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("ruta desconocida"));
            // Released to the event loop instead of destroyed here, so the close frame and its
            // reply still have a socket to travel on.
            ws.release()->deleteLater();
            continue;
        }
        guardia_->websocket(ws.get());
        const QHostAddress cliente =
            cliente_de(ws->peerAddress(), ws->request().rawHeader("X-Forwarded-For"), opciones_.proxy, nullptr);
        // From here the connection owns the WebSocket, and the worker owns the connection as its
        // parent.
        conexiones_.append(new ConexionTocalia(*this, std::move(ws), cliente.toString(), opciones_.max_trama, this));
    }
}

void Trabajador::terminada(ConexionTocalia& c)
{
    const QString id = c.sesion().tocalia_id();
    // The connection may no longer hold its machine's place. If A was replaced by B, the table
    // says B when A ends, and removing the entry by identifier alone would cut off B.
    if (!id.isEmpty() && en_linea_.value(id) == &c) {
        en_linea_.remove(id);
        comun_.enrutador->borrar(id, *this);
        contar();
    }
    conexiones_.removeOne(&c);
}

void Trabajador::pin(ConexionTocalia& c, const QString& pin)
{
    try {
        registro_.anotar_pin(c.sesion().tocalia_id(), pin);
    } catch (const std::exception&) {
        // kept in the session; the next greeting tells it again
    }
}

void Trabajador::revisar()
{
    const auto ahora = Reloj::now();
    // `ultimo_ping_` is set to now, not advanced by one interval, so a loop that stalled for three
    // intervals sends one ping afterwards, not three.
    const bool toca_ping = ahora - ultimo_ping_ >= opciones_.intervalo_ping;
    if (toca_ping)
        ultimo_ping_ = ahora;
    // A copy, because expiring a probe or a session can end a connection, and `terminada` then
    // takes it out of `conexiones_` during the walk.
    const QList<ConexionTocalia*> todas = conexiones_;
    for (ConexionTocalia* c : todas) {
        // Checked again after each step: the probe's callback can close and destroy this
        // connection, and so can the session's own deadline.
        QPointer<ConexionTocalia> viva(c);
        c->vencer_sondeos(ahora);
        if (!viva)
            continue;
        c->sesion().vencer(ahora, opciones_.silencio);
        if (viva && toca_ping && c->sesion().fase() == SesionTocalia::Fase::en_linea)
            c->enviar(protocolo::escribir_utf8(protocolo::mensaje("ping")));
    }
    comun_.cuentas.olvidar(ahora);
    revisar_registro();
}

void Trabajador::revisar_registro()
{
    // Another process (the operator's --pin or --anunciar) or worker wrote the file.
    try {
        const qint64 version = registro_.version_datos();
        // Nothing was written since the last round, so five times a second costs one version read
        // and not a query for each machine.
        if (version == version_registro_)
            return;
        version_registro_ = version;
        for (auto it = en_linea_.cbegin(); it != en_linea_.cend(); ++it) {
            ConexionTocalia* c = it.value();
            if (c->sesion().fase() != SesionTocalia::Fase::en_linea)
                continue;
            // The session is updated together with the message, so phones served here are checked
            // against the same PIN the machine is told.
            if (const std::optional<QString> pin = registro_.tomar_pin_nuevo(it.key())) {
                c->sesion().fijar_pin(*pin);
                c->enviar(protocolo::escribir_utf8(protocolo::ajuste(*pin)));
            }
            const ordered_json anuncio = registro_.anuncio(it.key());
            const std::string texto = anuncio.empty() ? std::string() : anuncio.dump();
            // Compared as text with what this connection was last sent. A withdrawn announcement
            // becomes an empty string: nothing goes out, but the memory is cleared, so the same
            // announcement published again later is sent again.
            if (texto != c->anuncio_enviado) {
                c->anuncio_enviado = texto;
                if (!anuncio.empty())
                    c->enviar(protocolo::escribir_utf8(protocolo::actualizacion(anuncio)));
            }
        }
    } catch (const std::exception&) {
        version_registro_ = -1;  // try again at the next round
    }
}

// ---------------------------------------------------------------- greetings

void Trabajador::saludo(ConexionTocalia& conexion, const Saludo& s)
{
    ConexionTocalia* c = &conexion;
    QPointer<ConexionTocalia> viva(c);
    // Either counter is enough to stop the greeting, the machine's or the address's, and this
    // comes before the registry and the costly derivation are touched.
    const bool frenado = comun_.cuentas.con([&](Contadores& k) {
        return k.saludos_maquina.espera(s.tocalia_id) || k.saludos_direccion.espera(c->direccion());
    });
    if (frenado) {
        // Answered late, so a greeter that waits for its answer cannot loop fast.
        QTimer::singleShot(std::chrono::seconds(2), this, [viva] {
            if (viva)
                viva->sesion().acabar_saludo(std::nullopt, SesionTocalia::DEMASIADOS_SALUDOS);
        });
        return;
    }
    // A queue rather than a refusal: after a restart every cabinet greets
    // at once (two threads clear ~40 a second, and a jukebox waits 15 s).
    if (deteniendo_ || comun_.derivando.fetch_add(1) >= 256) {
        // The `||` skips the count when the worker is stopping, so only a greeting that was
        // counted gives its place back. With 256 under way, the 257th raises the count to 257, is
        // refused and lowers it to 256.
        if (!deteniendo_)
            --comun_.derivando;
        c->sesion().acabar_saludo(std::nullopt, OCUPADO);
        return;
    }
    Registro::Credencial credencial;
    try {
        credencial = registro_.credencial(s.tocalia_id);
    } catch (const std::exception&) {
        // Every way out after the count was raised must lower it once; a missed one would take a
        // place from all workers for good.
        --comun_.derivando;
        c->sesion().acabar_saludo(std::nullopt, OCUPADO);
        return;
    }
    // An unknown machine's stand-in costs the same derivation, so the time
    // to refuse tells nothing about which identifiers exist.
    comun_.derivaciones.start([this, viva, s, credencial] {
        // Runs on a pool thread, so it uses only the copies of the greeting and the credential.
        // The session is touched again only in the queued call below, back on the worker's thread.
        const bool ok = Registro::verificar(s.secreto, credencial);
        QMetaObject::invokeMethod(
            this,
            [this, viva, s, ok] {
                // Before the check on `viva`: a jukebox that hung up while its secret was being
                // derived still gives its place back.
                --comun_.derivando;
                if (!viva)
                    return;
                if (!ok) {
                    // A wrong secret counts against both the machine and the address, the two that
                    // `saludo` consults before the next try.
                    comun_.cuentas.con([&](Contadores& k) {
                        k.saludos_maquina.fallo(s.tocalia_id);
                        k.saludos_direccion.fallo(viva->direccion());
                    });
                    viva->sesion().acabar_saludo(std::nullopt);
                    return;
                }
                seguir_saludo(viva, s);
            },
            Qt::QueuedConnection);
    });
}

void Trabajador::seguir_saludo(ConexionTocalia* c, const Saludo& s)
{
    // One connection per machine: a connected one that still answers keeps
    // its place, and hears that another cabinet tried its identifier.
    if (ConexionTocalia* vieja = en_linea(s.tocalia_id); vieja == c) {
        dar_bienvenida(c, s);
        return;
    }
    QPointer<ConexionTocalia> nueva(c);
    comun_.enrutador->sondear(*this, s.tocalia_id, [this, nueva, s](bool contesta) {
        // The probe takes time. Meanwhile the new connection may have gone or its session may have
        // closed for lack of a welcome, and neither may be welcomed now.
        if (!nueva || nueva->sesion().fase() != SesionTocalia::Fase::comprobando)
            return;
        if (contesta)
            nueva->sesion().acabar_saludo(std::nullopt, SesionTocalia::YA_CONECTADA);
        else
            dar_bienvenida(nueva, s);
    });
}

// Runs in the worker that holds the machine, or is thought to. `listo` gets true only if the old
// connection answered and still exists; false means the place is free for the newcomer.
void Trabajador::sondear_maquina(const QString& id, std::function<void(bool)> listo)
{
    ConexionTocalia* vieja = en_linea(id);
    if (!vieja) {
        listo(false);
        return;
    }
    QPointer<ConexionTocalia> antigua(vieja);
    vieja->sondear(opciones_.sondeo, [antigua, listo](bool contesta) {
        if (contesta && antigua) {
            ordered_json aviso = protocolo::mensaje("otra_tocalia");
            aviso["mensaje"] = "otra tocalia intento conectarse con este identificador";
            antigua->enviar(protocolo::escribir_utf8(aviso));
            listo(true);
            return;
        }
        // Closed before `listo(false)`, so the old connection has left by the time the new one is
        // welcomed.
        if (antigua)
            antigua->sesion().cerrar(QString::fromLatin1(REEMPLAZADA));
        listo(false);
    });
}

void Trabajador::soltar_maquina(const QString& id)
{
    // Looks in the table directly, not through `en_linea`, so a connection still finishing its
    // welcome is let go as well.
    if (ConexionTocalia* c = en_linea_.value(id))
        c->sesion().cerrar(QString::fromLatin1(REEMPLAZADA));
}

void Trabajador::adoptar(qintptr descriptor, const QString& id)
{
    // The descriptor belongs to this worker from the call on: either the server takes it or it
    // must be closed here, or it would leak and leave the phone hanging.
    if (adopta_ && !deteniendo_)
        adopta_->adoptar(descriptor, id);
    else
        ::close(static_cast<int>(descriptor));
}

void Trabajador::ceder(int cuantas, Trabajador& destino)
{
    // A TLS session stays where it began.
    if (deteniendo_ || tls_)
        return;
    QThread* hilo = destino.thread();
    // A copy of the keys, since each successful hand-over removes an entry from the table.
    // Machines with a probe under way are passed over below, because the probe's answer is awaited
    // on this thread.
    const QStringList ids = en_linea_.keys();
    for (const QString& id : ids) {
        if (cuantas <= 0)
            break;
        ConexionTocalia* c = en_linea(id);
        if (!c || !c->sin_sondeos())
            continue;
        const bool hecho = comun_.enrutador->traspasar(id, *this, destino, [&]() -> std::function<void()> {
            // The last step that can fail, so it goes first: with no socket the empty function
            // says the machine stays, and nothing here has changed.
            QTcpSocket* s = guardia_->soltar(c->ws());
            if (!s)
                return {};
            en_linea_.remove(id);
            conexiones_.removeOne(c);
            contar();
            // Calls under way were asked here: their answers come back here.
            c->sesion().responder_por([aqui = QPointer<Trabajador>(this)](std::function<void()> f) {
                if (aqui)
                    QMetaObject::invokeMethod(aqui, std::move(f));
            });
            // The WebSocket does not own its TCP socket: it goes along as its child.
            c->setParent(nullptr);
            s->setParent(c->ws());
            // A QObject can only be moved away from the thread it lives in, so this side does it.
            // After these two calls nothing here may touch the connection or its sockets; the
            // returned function finishes the work in the destination.
            c->moveToThread(hilo);
            c->ws()->moveToThread(hilo);
            return [otro = &destino, c = QPointer<ConexionTocalia>(c), s = QPointer<QTcpSocket>(s), id] {
                otro->acoger(c, s, id);
            };
        });
        // Only completed moves count, so a machine that could not move does not use up one of
        // those asked for.
        if (hecho)
            --cuantas;
    }
}

void Trabajador::acoger(const QPointer<ConexionTocalia>& c, const QPointer<QTcpSocket>& s, const QString& id)
{
    // Nothing of it ran here before this (its socket's notifiers come back
    // on this thread in the same turn, just before).
    if (!c || !s) {
        // The connection was lost on the way. The route to this worker was meant for it and would
        // otherwise lead calls to a machine that is not here.
        comun_.enrutador->borrar(id, *this);
        return;
    }
    // The owner changes before the tables do, so that whatever the connection reports next reaches
    // this worker and not the one it left.
    c->cambiar_dueno(*this);
    c->setParent(this);
    guardia_->acoger(s, c->ws());
    en_linea_.insert(id, c);
    conexiones_.append(c);
    contar();
}

void Trabajador::mudar(QPointer<QTcpSocket> s, const QString& id)
{
    // Only between requests, with nothing buffered either way, and only
    // after the machine it moved for: a proxy's connection carries every
    // machine's calls.
    if (!s || s->state() != QAbstractSocket::ConnectedState || s->bytesToWrite() > 0 || s->bytesAvailable() > 0 ||
        !guardia_->en_reposo(s))
        return;
    // An unmarked connection may move for any machine; one marked for AB1 moves again only for
    // AB1. A proxy's connection, shared by calls for many machines, thus does not bounce between
    // workers.
    if (const QString antes = s->property(MUDADA).toString(); !antes.isEmpty() && antes != id)
        return;
    // The function holds `s` by reference, so it has to run before `mudar` returns. It is the
    // point of no return: if the copy fails, it gives -1 and the original connection stays as it
    // was.
    comun_.enrutador->mudar(*this, id, [&s]() -> qintptr {
        const int copia = ::fcntl(static_cast<int>(s->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
        if (copia < 0)
            return -1;
        s->abort();  // closes this worker's descriptor only: the connection lives on in the copy
        return copia;
    });
}

void Trabajador::dar_bienvenida(ConexionTocalia* c, const Saludo& s)
{
    try {
        // The old connection leaves before the new one is entered, so its own clean-up in
        // `terminada` cannot touch the new entry.
        if (ConexionTocalia* vieja = en_linea_.value(s.tocalia_id); vieja && vieja != c)
            vieja->sesion().cerrar(QString::fromLatin1(REEMPLAZADA));
        en_linea_.insert(s.tocalia_id, c);
        contar();
        comun_.enrutador->anotar(s.tocalia_id, *this);
        guardia_->bienvenida(c->ws());
        const std::optional<QString> pin = registro_.pin_para_bienvenida(s.tocalia_id, s.pin);
        const ordered_json anuncio = registro_.anuncio(s.tocalia_id);
        // Remembered as already sent, since the welcome carries it; otherwise the next
        // `revisar_registro` would send the same announcement a second time.
        c->anuncio_enviado = anuncio.empty() ? std::string() : anuncio.dump();
        c->sesion().acabar_saludo(
            protocolo::bienvenido(pin ? ordered_json(pin->toStdString()) : ordered_json(nullptr), anuncio));
    } catch (const std::exception&) {
        c->sesion().acabar_saludo(std::nullopt, OCUPADO);
    }
}

// ---------------------------------------------------------------- phones

void Trabajador::atender_api(const LlamadaApi& llamada, ListoHttp listo)
{
    // Three cases: online here, the session takes the call; in the table but still greeting, it is
    // handled as not connected; absent here while the router says online, it is sent round again,
    // at most four times, so a machine that keeps moving cannot make a call circle forever.
    ConexionTocalia* c = en_linea(llamada.id);
    if (!c && !en_linea_.contains(llamada.id) && llamada.vueltas < 4 && comun_.enrutador->en_linea(llamada.id)) {
        // Its machine is moving between workers: after what is queued here
        // (which may be its own arrival), on to wherever it is then.
        LlamadaApi otra = llamada;
        ++otra.vueltas;
        QMetaObject::invokeMethod(
            this,
            [this, otra = std::move(otra), listo = std::move(listo)]() mutable {
                comun_.enrutador->llamar(*this, otra, std::move(listo));
            },
            Qt::QueuedConnection);
        return;
    }
    // A null session means the machine is not connected. The PIN function holds `llamada` by
    // reference and is good only during this call.
    api_.atender(
        llamada, c ? &c->sesion() : nullptr,
        [this, &llamada]() -> std::optional<QString> {
            try {
                return registro_.pin(llamada.id);
            } catch (const std::exception&) {
                return std::nullopt;
            }
        },
        std::move(listo));
}

bool Trabajador::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    // True tells Qt that the request is dealt with, so it does not also run `missingHandler`.
    if (guardia_->rechazada(socket))
        return true;  // answered at the socket already
    // Qt 6.4 hands a WebSocket upgrade to its WebSocket server when the
    // handler accepts it (true, writing nothing); refused ones get
    // missingHandler's 404.
    if (request.value("Upgrade").compare("websocket", Qt::CaseInsensitive) == 0)
        return request.url().path() == QLatin1String(protocolo::RUTA_WS);
    Pedido p;
    p.metodo = metodo_de(request.method());
    p.ruta = request.url().path();
    p.consulta = request.url().query(QUrl::FullyEncoded).toUtf8();
    p.cuerpo = request.body();
    p.cookie = token_de_cookie(request.value("Cookie"));
    p.tipo_contenido = request.value("Content-Type");
    p.origen = request.value("Origin");
    p.referente = request.value("Referer");
    p.host = request.value("Host");
    bool del_proxy = false;
    p.direccion =
        cliente_de(socket->peerAddress(), request.value("X-Forwarded-For"), opciones_.proxy, &del_proxy).toString();
    // The forwarded scheme is believed only when the peer is the configured proxy; any other
    // client could write that header itself.
    p.seguro =
        tls_ || (del_proxy && request.value("X-Forwarded-Proto").trimmed().compare("https", Qt::CaseInsensitive) == 0);

    // Shared because the answer can come long after this method returns, and because a responder
    // cannot be copied while the `std::function` that holds it must be.
    auto responder = std::make_shared<QHttpServerResponder>(makeResponder(request, socket));
    QPointer<QTcpSocket> vivo(socket);
    QPointer<Guardia> guardia(guardia_);
    const bool cabeza = p.metodo == "HEAD";
    const bool seguro = p.seguro;
    // A phone's connection moves to the worker holding its machine, so its
    // next calls need no hand-over.
    const QString maquina = adopta_ && p.ruta.startsWith(QLatin1String("/r/"))
        ? normalizar_id(p.ruta.mid(3).section(QLatin1Char('/'), 0, 0))
        : QString();
    // The single way out for every answer. It checks the socket first, asks the guard whether the
    // connection must close, and only then writes, since the "Connection: close" header depends on
    // that reply.
    auto listo = [this, responder, vivo, guardia, cabeza, seguro, maquina](const Respuesta& r) {
        if (!vivo || vivo->state() != QAbstractSocket::ConnectedState)
            return;  // the phone went away
        const bool cerrar = guardia && guardia->respondida(vivo);
        escribir(*responder, r, seguro, cerrar, cabeza);
        // Out now rather than at the next turn of the loop.
        vivo->flush();
        // `disconnectFromHost` still sends what is buffered before closing. A connection that
        // stays open may instead be moved, in a queued call, so that Qt has finished with this
        // request before the socket is taken away.
        if (cerrar)
            vivo->disconnectFromHost();
        else if (!maquina.isEmpty() && !en_linea_.contains(maquina))
            QMetaObject::invokeMethod(
                this, [this, vivo, maquina] { mudar(vivo, maquina); }, Qt::QueuedConnection);
    };
    // `listo` was passed as a copy, so it is still usable here after a throw.
    try {
        atender_http(p, listo);
    } catch (const std::exception&) {
        listo(negativa(500, "Error del servidor; intenta de nuevo"));
    }
    return true;
}

void Trabajador::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket)
{
    if (guardia_->rechazada(socket))
        return;
    // This answer bypasses `listo`, so the guard is told of it here and its wish to close is
    // honoured in the same way.
    const bool cerrar = guardia_->respondida(socket);
    makeResponder(request, socket)
        .write("No existe esa pagina\n", "text/plain; charset=utf-8", QHttpServerResponder::StatusCode::NotFound);
    if (cerrar)
        socket->disconnectFromHost();
}

void Trabajador::atender_http(const Pedido& p, ListoHttp listo)
{
    // An unknown or invalid cookie is treated as none: the phone gets a new one with whatever
    // answer follows, errors included, because all of them pass through `responder`.
    QByteArray telefono = comun_.fichas.valida(p.cookie) ? p.cookie : QByteArray();
    QByteArray nuevo;
    const bool con_sesion = !telefono.isEmpty();
    if (!con_sesion)
        nuevo = comun_.fichas.nueva();
    auto responder = [listo = std::move(listo), nuevo](Respuesta r) {
        r.cookie_nueva = nuevo;
        listo(r);
    };
    const bool lectura = p.metodo == "GET" || p.metodo == "HEAD";
    if (p.cuerpo.size() > opciones_.max_cuerpo)
        return responder(negativa(413, "El pedido es demasiado grande"));
    if (p.ruta == QLatin1String("/"))
        return responder(texto_plano(200, "tocalia-relay: abre la direccion del codigo QR de tu mesa\n"));
    if (p.ruta == QLatin1String("/estatico/telefono.js") || p.ruta == QLatin1String("/estatico/telefono.css")) {
        if (!lectura)
            return responder(negativa(405, "Metodo no permitido"));
        const bool js = p.ruta.endsWith(QLatin1String(".js"));
        return responder({200,
            js ? QByteArrayLiteral("text/javascript; charset=utf-8") : QByteArrayLiteral("text/css; charset=utf-8"),
            recurso(js ? QStringLiteral(":/relay_server/telefono.js") : QStringLiteral(":/relay_server/telefono.css")),
            {}});
    }
    if (!p.ruta.startsWith(QLatin1String("/r/")))
        return responder(texto_plano(404, "No existe esa pagina\n"));
    // "/r/ab1" and "/r/ab1/" give one part, or two with the last empty, and lead to the page.
    // "/r/ab1/api/x" gives "ab1", "api" and "x", and leads to the call "x" for machine AB1. An
    // invalid identifier becomes empty, which `existe` rejects.
    const QStringList partes = p.ruta.mid(3).split(QLatin1Char('/'));
    const QString id = normalizar_id(partes.value(0));
    if (partes.size() == 1 || (partes.size() == 2 && partes[1].isEmpty())) {
        if (!lectura)
            return responder(negativa(405, "Metodo no permitido"));
        return pagina(id, responder);
    }
    if (partes.size() == 3 && partes[1] == QLatin1String("api")) {
        if (!existe(id))
            return responder(negativa(404, "Esa tocalia no existe; revisa el codigo QR"));
        // The router picks the worker that has the machine, and `atender_api` takes it from there.
        // A phone whose cookie was only now issued is passed as empty: the new one counts from its
        // next request.
        comun_.enrutador->llamar(*this, {id, partes[2], p, con_sesion ? telefono : QByteArray()}, responder);
        return;
    }
    responder(negativa(404, protocolo::RUTA_DESCONOCIDA));
}

void Trabajador::pagina(const QString& id, const ListoHttp& listo)
{
    // The page needs a machine that exists, not one that is connected: a phone can open it while
    // the jukebox is away.
    if (!existe(id)) {
        listo({404, QByteArrayLiteral("text/html; charset=utf-8"),
            recurso(QStringLiteral(":/relay_server/no_existe.html")), {}});
        return;
    }
    listo({200, QByteArrayLiteral("text/html; charset=utf-8"), recurso(QStringLiteral(":/relay_server/telefono.html")),
        {}});
}

}  // namespace tocalia::relay_server
