#include "relay_server/servidor.h"

#include "relay_server/sesion.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QMessageAuthenticationCode>
#include <QPointer>
#include <QRandomGenerator>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>
#include <algorithm>

namespace tocalia::relay_server {

using std::chrono::milliseconds;
using Reloj = std::chrono::steady_clock;

namespace {

const char COOKIE[] = "tocalia_tel";
const char SIN_SESION[] = "Abre otra vez la pagina de la tocalia (desde el codigo QR) y vuelve a intentarlo";
const char OTRO_ORIGEN[] = "Pedido rechazado: solo se aceptan pedidos desde la pagina de la tocalia";
const char OCUPADO[] = "servidor ocupado; intenta de nuevo en un momento";
constexpr qsizetype MAX_BUSQUEDA = 100;
constexpr qsizetype MAX_CODIGO = 12;

QByteArray json(const ordered_json& j)
{
    return QByteArray::fromStdString(j.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

ServidorRelay::Respuesta respuesta_json(int estado, const ordered_json& j)
{
    return {estado, QByteArrayLiteral("application/json; charset=utf-8"), json(j), {}};
}

ServidorRelay::Respuesta negativa(int estado, const std::string& texto)
{
    return respuesta_json(estado, protocolo::resultado(false, texto));
}

ServidorRelay::Respuesta texto_plano(int estado, const QByteArray& texto)
{
    return {estado, QByteArrayLiteral("text/plain; charset=utf-8"), texto, {}};
}

QByteArray recurso(const QString& ruta)
{
    QFile f(ruta);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A phone token: 16 random bytes and the first 8 of their HMAC under the
// server's key, so only tokens this process handed out count.
constexpr int LARGO_TOKEN = 32;
constexpr int AZAR_TOKEN = 16;

QByteArray firma(const QByteArray& clave, const QByteArray& azar)
{
    return QMessageAuthenticationCode::hash(azar, clave, QCryptographicHash::Sha256).left(8);
}

QByteArray token_de_cookie(const QByteArray& cabecera)
{
    for (const QByteArray& parte : cabecera.split(';')) {
        const QByteArray p = parte.trimmed();
        const qsizetype igual = p.indexOf('=');
        if (igual > 0 && p.left(igual) == COOKIE) {
            const QByteArray valor = p.mid(igual + 1);
            return valor.size() == LARGO_TOKEN ? valor : QByteArray();
        }
    }
    return {};
}

// A whole non-negative id from the query, or nothing.
std::optional<qint64> id_de(const QString& texto)
{
    if (texto.isEmpty() || texto.size() > 18)
        return std::nullopt;
    for (const QChar c : texto)
        if (!c.isDigit() || c.unicode() > '9')
            return std::nullopt;
    return texto.toLongLong();
}

bool codigo_valido(const QString& c)
{
    if (c.isEmpty() || c.size() > MAX_CODIGO)
        return false;
    for (const QChar ch : c)
        if (ch.unicode() < '0' || ch.unicode() > '9')
            return false;
    return true;
}

bool pines_iguales(const QString& a, const QString& b)
{
    return Registro::iguales(a.toUtf8(), b.toUtf8());
}

// A TCP (or TLS) server whose every new socket the guard watches before
// Qt HTTP Server connects to it.
template <typename Base> class ServidorVigilado : public Base {
public:
    explicit ServidorVigilado(Guardia& guardia)
        : guardia_(guardia)
    {
    }
    QTcpSocket* nextPendingConnection() override
    {
        QTcpSocket* s = Base::nextPendingConnection();
        if (s) {
            // Many small frames in flight to one jukebox: without this, Nagle's
            // wait meets the peer's delayed ACK and answers take 40 ms more.
            s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            guardia_.vigilar(s);
        }
        return s;
    }

private:
    Guardia& guardia_;
};

// The media type of a Content-Type value, lower case.
QByteArray tipo_de_medio(const QByteArray& valor)
{
    const qsizetype pc = valor.indexOf(';');
    return (pc < 0 ? valor : valor.left(pc)).trimmed().toLower();
}

}  // namespace

// ---------------------------------------------------------------- Conexion

class ServidorRelay::Conexion : public QObject, public EntornoSesion {
public:
    Conexion(ServidorRelay& servidor, std::unique_ptr<QWebSocket> ws, QString direccion)
        : QObject(&servidor)
        , servidor_(servidor)
        , ws_(std::move(ws))
        , sesion_(*this)
        , direccion_(std::move(direccion))
    {
        ws_->setMaxAllowedIncomingFrameSize(static_cast<quint64>(servidor.opciones_.max_trama));
        ws_->setMaxAllowedIncomingMessageSize(static_cast<quint64>(servidor.opciones_.max_trama));
        connect(ws_.get(), &QWebSocket::textMessageReceived, this, [this](const QString& texto) {
            if (sesion_.fase() == SesionTocalia::Fase::cerrada)
                return;
            contesto();
            try {
                sesion_.atender(texto.toStdString());
            } catch (const std::exception&) {
                sesion_.cerrar(QStringLiteral("error del servidor"));
            }
        });
        connect(ws_.get(), &QWebSocket::binaryMessageReceived, this,
            [this](const QByteArray&) { sesion_.cerrar(QStringLiteral("solo se aceptan mensajes de texto")); });
        connect(ws_.get(), &QWebSocket::disconnected, this, [this] { terminar(); });
    }

    SesionTocalia& sesion() { return sesion_; }
    QWebSocket* ws() const { return ws_.get(); }
    const QString& direccion() const { return direccion_; }
    std::string anuncio_enviado;

    void saludar(SesionTocalia&, const Saludo& s) override { servidor_.comprobar_saludo(this, s); }
    void enviar(const std::string& texto) override
    {
        if (ws_->isValid()) {
            ws_->sendTextMessage(QString::fromStdString(texto));
            ws_->flush();
        }
    }
    void cerrar(const QString& motivo) override { ws_->close(QWebSocketProtocol::CloseCodeNormal, motivo.left(120)); }
    void pin_de_la_maquina(const QString& pin) override
    {
        try {
            servidor_.registro_.anotar_pin(sesion_.tocalia_id(), pin);
        } catch (const std::exception&) {
            // kept in the session; the next greeting tells it again
        }
    }

    // Pings the machine; `listo(true)` at its next message within `plazo`,
    // `listo(false)` when the time is up or the connection ends.
    void sondear(std::chrono::milliseconds plazo, std::function<void(bool)> listo)
    {
        sondeos_.push_back({Reloj::now() + plazo, std::move(listo)});
        enviar(protocolo::escribir_utf8(protocolo::mensaje("ping")));
    }
    void vencer_sondeos(Reloj::time_point ahora)
    {
        std::vector<std::function<void(bool)>> vencidos;
        for (auto it = sondeos_.begin(); it != sondeos_.end();) {
            if (it->first <= ahora) {
                vencidos.push_back(std::move(it->second));
                it = sondeos_.erase(it);
            } else {
                ++it;
            }
        }
        for (auto& f : vencidos)
            f(false);
    }

private:
    void contesto()
    {
        auto sondeos = std::move(sondeos_);
        sondeos_.clear();
        for (auto& [vence, f] : sondeos)
            f(true);
    }
    void terminar()
    {
        sesion_.perdida();
        vencer_sondeos(Reloj::time_point::max());
        const QString id = sesion_.tocalia_id();
        if (!id.isEmpty() && servidor_.en_linea_.value(id) == this)
            servidor_.en_linea_.remove(id);
        servidor_.conexiones_.removeOne(this);
        deleteLater();
    }

    ServidorRelay& servidor_;
    std::unique_ptr<QWebSocket> ws_;
    SesionTocalia sesion_;
    const QString direccion_;
    std::vector<std::pair<Reloj::time_point, std::function<void(bool)>>> sondeos_;
};

// ---------------------------------------------------------------- ServidorRelay

ServidorRelay::ServidorRelay(Registro& registro, OpcionesServidor opciones, QObject* parent)
    : QAbstractHttpServer(parent)
    , registro_(registro)
    , opciones_(opciones)
    , uso_(opciones.espera_pedido, opciones.lecturas_por_segundo)
    // 10 wrong PINs (or greetings) a minute, then 1, 2, 4 ... minutes up to
    // an hour; a quiet day after the last wait starts over.
    , pines_maquina_(
          10, std::chrono::minutes(1), std::chrono::minutes(1), std::chrono::hours(1), std::chrono::hours(24))
    , pines_direccion_(pines_maquina_)
    , saludos_maquina_(pines_maquina_)
    , saludos_direccion_(pines_maquina_)
    , clave_tokens_(32, Qt::Uninitialized)
    , guardia_(new Guardia(opciones.limites, this))
    , ultimo_olvido_(Reloj::now())
    , ultimo_ping_(Reloj::now())
{
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(clave_tokens_.data()), clave_tokens_.size() / 4);
    // Each derivation is ~50 ms of one core: two at a time leave the rest
    // of the machine to the phones.
    derivaciones_.setMaxThreadCount(2);
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &ServidorRelay::nuevas_websockets);
    reloj_.setInterval(200);
    connect(&reloj_, &QTimer::timeout, this, &ServidorRelay::revisar);
    reloj_.start();
}

ServidorRelay::~ServidorRelay()
{
    reloj_.stop();
    derivaciones_.waitForDone();
    const QList<Conexion*> todas = conexiones_;
    conexiones_.clear();
    en_linea_.clear();
    for (Conexion* c : todas) {
        c->disconnect();
        c->sesion().perdida();
        delete c;
    }
}

quint16 ServidorRelay::escuchar(
    const QHostAddress& direccion, quint16 puerto, const std::optional<QSslConfiguration>& tls, QString* error)
{
    QTcpServer* servidor = nullptr;
    if (tls) {
        auto* s = new ServidorVigilado<QSslServer>(*guardia_);
        s->setSslConfiguration(*tls);
        servidor = s;
        tls_ = true;
    } else {
        servidor = new ServidorVigilado<QTcpServer>(*guardia_);
    }
    // Qt's default backlog of 50 drops connections when many phones arrive at once.
    servidor->setListenBacklogSize(1024);
    if (!servidor->listen(direccion, puerto)) {
        if (error)
            *error = servidor->errorString();
        delete servidor;
        return 0;
    }
    bind(servidor);
    return servidor->serverPort();
}

int ServidorRelay::tocalias_en_linea() const
{
    return static_cast<int>(en_linea_.size());
}

ServidorRelay::Conexion* ServidorRelay::en_linea(const QString& id) const
{
    Conexion* c = en_linea_.value(id);
    return c && c->sesion().fase() == SesionTocalia::Fase::en_linea ? c : nullptr;
}

std::optional<QString> ServidorRelay::pin_en_linea(const QString& id) const
{
    if (Conexion* c = en_linea(id))
        return c->sesion().pin();
    return std::nullopt;
}

void ServidorRelay::nuevas_websockets()
{
    while (hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> ws = nextPendingWebSocketConnection();
        if (!ws)
            break;
        if (ws->requestUrl().path() != QLatin1String(protocolo::RUTA_WS)) {
            ws->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("ruta desconocida"));
            ws.release()->deleteLater();
            continue;
        }
        guardia_->websocket(ws.get());
        QHostAddress cliente = ws->peerAddress();
        if (opciones_.proxy && cliente.isEqual(*opciones_.proxy, QHostAddress::ConvertV4MappedToIPv4)) {
            const QByteArray reenviado = ws->request().rawHeader("X-Forwarded-For").split(',').last().trimmed();
            if (QHostAddress real; real.setAddress(QString::fromLatin1(reenviado)))
                cliente = real;
        }
        conexiones_.append(new Conexion(*this, std::move(ws), cliente.toString()));
    }
}

void ServidorRelay::revisar()
{
    const auto ahora = Reloj::now();
    const bool toca_ping = ahora - ultimo_ping_ >= opciones_.intervalo_ping;
    if (toca_ping)
        ultimo_ping_ = ahora;
    const QList<Conexion*> todas = conexiones_;
    for (Conexion* c : todas) {
        QPointer<Conexion> viva(c);
        c->vencer_sondeos(ahora);
        if (!viva)
            continue;
        c->sesion().vencer(ahora, opciones_.silencio);
        if (viva && toca_ping && c->sesion().fase() == SesionTocalia::Fase::en_linea)
            c->enviar(protocolo::escribir_utf8(protocolo::mensaje("ping")));
    }
    if (ahora - ultimo_olvido_ > std::chrono::minutes(1)) {
        ultimo_olvido_ = ahora;
        uso_.olvidar(ahora);
        for (Freno* f : {&pines_maquina_, &pines_direccion_, &saludos_maquina_, &saludos_direccion_})
            f->olvidar(ahora);
    }
    revisar_registro();
}

void ServidorRelay::comprobar_saludo(Conexion* c, const Saludo& s)
{
    if (saludos_maquina_.espera(s.tocalia_id) || saludos_direccion_.espera(c->direccion())) {
        // Answered late, so a greeter that waits for its answer cannot loop fast.
        QPointer<Conexion> viva(c);
        QTimer::singleShot(std::chrono::seconds(2), this, [viva] {
            if (viva)
                viva->sesion().acabar_saludo(std::nullopt, SesionTocalia::DEMASIADOS_SALUDOS);
        });
        return;
    }
    // A queue rather than a refusal: after a restart every cabinet greets
    // at once (two threads clear ~40 a second, and a jukebox waits 15 s).
    if (derivando_ >= 256) {
        c->sesion().acabar_saludo(std::nullopt, OCUPADO);
        return;
    }
    Registro::Credencial credencial;
    try {
        credencial = registro_.credencial(s.tocalia_id);
    } catch (const std::exception&) {
        c->sesion().acabar_saludo(std::nullopt, OCUPADO);
        return;
    }
    // An unknown machine's stand-in costs the same derivation, so the time
    // to refuse tells nothing about which identifiers exist.
    ++derivando_;
    QPointer<Conexion> viva(c);
    derivaciones_.start([this, viva, s, credencial] {
        const bool ok = Registro::verificar(s.secreto, credencial);
        QMetaObject::invokeMethod(
            this,
            [this, viva, s, ok] {
                --derivando_;
                if (!viva)
                    return;
                if (!ok) {
                    saludos_maquina_.fallo(s.tocalia_id);
                    saludos_direccion_.fallo(viva->direccion());
                    viva->sesion().acabar_saludo(std::nullopt);
                    return;
                }
                seguir_saludo(viva, s);
            },
            Qt::QueuedConnection);
    });
}

void ServidorRelay::seguir_saludo(Conexion* c, const Saludo& s)
{
    // One connection per machine: a connected one that still answers keeps
    // its place, and hears that another cabinet tried its identifier.
    Conexion* vieja = en_linea(s.tocalia_id);
    if (!vieja || vieja == c) {
        dar_bienvenida(c, s);
        return;
    }
    QPointer<Conexion> nueva(c);
    QPointer<Conexion> antigua(vieja);
    vieja->sondear(opciones_.sondeo, [this, nueva, antigua, s](bool contesta) {
        if (!nueva || nueva->sesion().fase() != SesionTocalia::Fase::comprobando)
            return;
        if (contesta && antigua) {
            nueva->sesion().acabar_saludo(std::nullopt, SesionTocalia::YA_CONECTADA);
            ordered_json aviso = protocolo::mensaje("otra_tocalia");
            aviso["mensaje"] = "otra tocalia intento conectarse con este identificador";
            antigua->enviar(protocolo::escribir_utf8(aviso));
            return;
        }
        if (antigua)
            antigua->sesion().cerrar(QStringLiteral("reemplazada por una conexion nueva"));
        dar_bienvenida(nueva, s);
    });
}

void ServidorRelay::dar_bienvenida(Conexion* c, const Saludo& s)
{
    try {
        Registro& r = registro_;
        if (Conexion* vieja = en_linea_.value(s.tocalia_id); vieja && vieja != c)
            vieja->sesion().cerrar(QStringLiteral("reemplazada por una conexion nueva"));
        en_linea_.insert(s.tocalia_id, c);
        guardia_->bienvenida(c->ws());
        const std::optional<QString> pin = r.pin_para_bienvenida(s.tocalia_id, s.pin);
        const ordered_json anuncio = r.anuncio(s.tocalia_id);
        c->anuncio_enviado = anuncio.empty() ? std::string() : anuncio.dump();
        c->sesion().acabar_saludo(
            protocolo::bienvenido(pin ? ordered_json(pin->toStdString()) : ordered_json(nullptr), anuncio));
    } catch (const std::exception&) {
        c->sesion().acabar_saludo(std::nullopt, OCUPADO);
    }
}

void ServidorRelay::revisar_registro()
{
    // Another process (the operator's --pin or --anunciar) wrote the file.
    try {
        const qint64 version = registro_.version_datos();
        if (version == version_registro_)
            return;
        version_registro_ = version;
        for (auto it = en_linea_.cbegin(); it != en_linea_.cend(); ++it) {
            Conexion* c = it.value();
            if (c->sesion().fase() != SesionTocalia::Fase::en_linea)
                continue;
            if (const std::optional<QString> pin = registro_.tomar_pin_nuevo(it.key())) {
                c->sesion().fijar_pin(*pin);
                c->enviar(protocolo::escribir_utf8(protocolo::ajuste(*pin)));
            }
            const ordered_json anuncio = registro_.anuncio(it.key());
            const std::string texto = anuncio.empty() ? std::string() : anuncio.dump();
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

bool ServidorRelay::existe(const QString& id)
{
    if (id.isEmpty())
        return false;
    if (en_linea_.contains(id))
        return true;
    try {
        return registro_.existe(id);
    } catch (const std::exception&) {
        return false;
    }
}

// ---------------------------------------------------------------- HTTP

bool ServidorRelay::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    if (guardia_->rechazada(socket))
        return true;  // answered at the socket already
    // Qt 6.4 hands a WebSocket upgrade to its WebSocket server when the
    // handler accepts it (true, writing nothing); refused ones get
    // missingHandler's 404.
    if (request.value("Upgrade").compare("websocket", Qt::CaseInsensitive) == 0)
        return request.url().path() == QLatin1String(protocolo::RUTA_WS);
    Pedido p;
    switch (request.method()) {
    case QHttpServerRequest::Method::Get:
        p.metodo = "GET";
        break;
    case QHttpServerRequest::Method::Post:
        p.metodo = "POST";
        break;
    case QHttpServerRequest::Method::Head:
        p.metodo = "HEAD";
        break;
    default:
        p.metodo = "OTRO";
        break;
    }
    p.ruta = request.url().path();
    p.consulta = request.url().query(QUrl::FullyEncoded).toUtf8();
    p.cuerpo = request.body();
    p.cookie = token_de_cookie(request.value("Cookie"));
    p.seguro = tls_;
    p.tipo_contenido = request.value("Content-Type");
    p.origen = request.value("Origin");
    p.referente = request.value("Referer");
    p.host = request.value("Host");
    QHostAddress cliente = socket->peerAddress();
    if (opciones_.proxy && cliente.isEqual(*opciones_.proxy, QHostAddress::ConvertV4MappedToIPv4)) {
        // The proxy appends the address it saw: the last one is the only one to believe.
        const QByteArray reenviado = request.value("X-Forwarded-For").split(',').last().trimmed();
        if (QHostAddress real; real.setAddress(QString::fromLatin1(reenviado)))
            cliente = real;
        p.seguro = p.seguro || request.value("X-Forwarded-Proto").trimmed().compare("https", Qt::CaseInsensitive) == 0;
    }
    p.direccion = cliente.toString();

    auto responder = std::make_shared<QHttpServerResponder>(makeResponder(request, socket));
    QPointer<QTcpSocket> vivo(socket);
    QPointer<Guardia> guardia(guardia_);
    const bool cabeza = p.metodo == "HEAD";
    const bool seguro = p.seguro;
    auto listo = [responder, vivo, guardia, cabeza, seguro](const Respuesta& r) {
        if (!vivo || vivo->state() != QAbstractSocket::ConnectedState)
            return;  // the phone went away
        const bool cerrar = guardia && guardia->respondida(vivo);
        responder->writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(r.estado));
        responder->writeHeader("Content-Type", r.tipo);
        responder->writeHeader("Content-Length", QByteArray::number(r.cuerpo.size()));
        responder->writeHeader("X-Content-Type-Options", "nosniff");
        // same-origin, not no-referrer: under no-referrer a browser sends
        // "Origin: null" with the page's own POSTs.
        responder->writeHeader("Referrer-Policy", "same-origin");
        responder->writeHeader("Cache-Control", "no-store");
        responder->writeHeader("Content-Security-Policy",
            "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
            "base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
        if (seguro)
            responder->writeHeader("Strict-Transport-Security", "max-age=31536000");
        if (cerrar)
            responder->writeHeader("Connection", "close");
        if (!r.cookie_nueva.isEmpty()) {
            responder->writeHeader("Set-Cookie",
                QByteArray(COOKIE) + '=' + r.cookie_nueva + "; Path=/; Max-Age=31536000; HttpOnly; SameSite=Strict" +
                    (seguro ? "; Secure" : ""));
        }
        responder->writeBody(cabeza ? QByteArray() : r.cuerpo);
        // Out now rather than at the next turn of the loop, which polls every socket.
        vivo->flush();
        if (cerrar)
            vivo->disconnectFromHost();
    };
    try {
        atender_http(p, listo);
    } catch (const std::exception&) {
        listo(negativa(500, "Error del servidor; intenta de nuevo"));
    }
    return true;
}

void ServidorRelay::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket)
{
    if (guardia_->rechazada(socket))
        return;
    const bool cerrar = guardia_->respondida(socket);
    makeResponder(request, socket)
        .write("No existe esa pagina\n", "text/plain; charset=utf-8", QHttpServerResponder::StatusCode::NotFound);
    if (cerrar)
        socket->disconnectFromHost();
}

QByteArray ServidorRelay::token_nuevo() const
{
    QByteArray azar(AZAR_TOKEN, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(azar.data()), azar.size() / 4);
    return (azar + firma(clave_tokens_, azar)).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

bool ServidorRelay::token_valido(const QByteArray& token) const
{
    if (token.size() != LARGO_TOKEN)
        return false;
    const auto crudo = QByteArray::fromBase64Encoding(token,
        QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals | QByteArray::AbortOnBase64DecodingErrors);
    if (!crudo || crudo.decoded.size() != AZAR_TOKEN + 8)
        return false;
    return Registro::iguales(firma(clave_tokens_, crudo.decoded.left(AZAR_TOKEN)), crudo.decoded.mid(AZAR_TOKEN));
}

bool ServidorRelay::mismo_origen(const Pedido& p) const
{
    QByteArray propio = opciones_.direccion_publica.toUtf8().trimmed().toLower();
    if (propio.isEmpty()) {
        if (p.host.isEmpty())
            return false;
        propio = (p.seguro ? "https://" : "http://") + p.host.trimmed().toLower();
    }
    while (propio.endsWith('/'))
        propio.chop(1);
    if (!p.origen.isEmpty())
        return p.origen.trimmed().toLower() == propio;
    const QByteArray ref = p.referente.trimmed().toLower();
    return !ref.isEmpty() && (ref == propio || ref.startsWith(propio + '/'));
}

void ServidorRelay::atender_http(const Pedido& p, std::function<void(const Respuesta&)> listo)
{
    QByteArray telefono = token_valido(p.cookie) ? p.cookie : QByteArray();
    QByteArray nuevo;
    const bool con_sesion = !telefono.isEmpty();
    if (!con_sesion) {
        nuevo = token_nuevo();
        telefono = nuevo;
    }
    auto responder = [listo = std::move(listo), nuevo](Respuesta r) {
        r.cookie_nueva = nuevo;
        listo(r);
    };
    const bool lectura = p.metodo == "GET" || p.metodo == "HEAD";

    if (p.cuerpo.size() > opciones_.max_cuerpo) {
        responder(negativa(413, "El pedido es demasiado grande"));
        return;
    }
    if (p.ruta == QLatin1String("/")) {
        responder(texto_plano(200, "tocalia-relay: abre la direccion del codigo QR de tu mesa\n"));
        return;
    }
    if (p.ruta == QLatin1String("/estatico/telefono.js") || p.ruta == QLatin1String("/estatico/telefono.css")) {
        if (!lectura) {
            responder(negativa(405, "Metodo no permitido"));
            return;
        }
        const bool js = p.ruta.endsWith(QLatin1String(".js"));
        Respuesta r{200,
            js ? QByteArrayLiteral("text/javascript; charset=utf-8") : QByteArrayLiteral("text/css; charset=utf-8"),
            recurso(js ? QStringLiteral(":/relay_server/telefono.js") : QStringLiteral(":/relay_server/telefono.css")),
            {}};
        responder(r);
        return;
    }
    if (!p.ruta.startsWith(QLatin1String("/r/"))) {
        responder(texto_plano(404, "No existe esa pagina\n"));
        return;
    }
    const QStringList partes = p.ruta.mid(3).split(QLatin1Char('/'));
    const QString id = normalizar_id(partes.value(0));
    if (partes.size() == 1 || (partes.size() == 2 && partes[1].isEmpty())) {
        if (!lectura) {
            responder(negativa(405, "Metodo no permitido"));
            return;
        }
        pagina(id, responder);
        return;
    }
    if (partes.size() == 3 && partes[1] == QLatin1String("api")) {
        if (!existe(id)) {
            responder(negativa(404, "Esa tocalia no existe; revisa el codigo QR"));
            return;
        }
        api(id, partes[2], p, con_sesion ? telefono : QByteArray(), responder);
        return;
    }
    responder(negativa(404, protocolo::RUTA_DESCONOCIDA));
}

void ServidorRelay::pagina(const QString& id, std::function<void(const Respuesta&)> listo)
{
    if (!existe(id)) {
        listo({404, QByteArrayLiteral("text/html; charset=utf-8"),
            recurso(QStringLiteral(":/relay_server/no_existe.html")), {}});
        return;
    }
    listo({200, QByteArrayLiteral("text/html; charset=utf-8"), recurso(QStringLiteral(":/relay_server/telefono.html")),
        {}});
}

void ServidorRelay::api(const QString& id, const QString& ruta, const Pedido& p, const QByteArray& telefono,
    std::function<void(const Respuesta&)> listo)
{
    const bool get = p.metodo == "GET";
    const bool post = p.metodo == "POST";
    Conexion* c = en_linea(id);

    if (ruta == QLatin1String("sala")) {
        if (!get) {
            listo(negativa(405, "Metodo no permitido"));
            return;
        }
        QString pin;
        if (c) {
            pin = c->sesion().pin();
        } else {
            try {
                pin = registro_.pin(id).value_or(QString());
            } catch (const std::exception&) {
            }
        }
        ordered_json r = ordered_json::object();
        r["ok"] = true;
        r["tocalia"] = id.toStdString();
        r["en_linea"] = c != nullptr;
        r["pin"] = !pin.isEmpty();
        r["admitido"] = pin.isEmpty() || uso_.admitido(telefono, id, pin);
        r["espera_pedido"] = static_cast<qint64>(uso_.espera_pedido().count());
        listo(respuesta_json(200, r));
        return;
    }

    const bool es_pedir = ruta == QLatin1String(protocolo::RUTA_PEDIR);
    const bool es_entrar = ruta == QLatin1String("entrar");
    const bool es_lectura = protocolo::es_ruta_de_lectura(ruta.toStdString());
    if (!es_pedir && !es_entrar && !es_lectura) {
        listo(negativa(404, protocolo::RUTA_DESCONOCIDA));
        return;
    }
    if ((es_lectura && !get) || (!es_lectura && !post)) {
        listo(negativa(405, "Metodo no permitido"));
        return;
    }
    if (post) {
        // Another site can make a visitor's browser post here; only the
        // page's own JSON calls, from this relay's origin, count.
        if (tipo_de_medio(p.tipo_contenido) != "application/json" || !mismo_origen(p)) {
            listo(negativa(403, OTRO_ORIGEN));
            return;
        }
        if (telefono.isEmpty()) {
            listo(negativa(403, SIN_SESION));
            return;
        }
    }
    if (!c) {
        listo(negativa(503, SesionTocalia::NO_CONECTADA));
        return;
    }
    ordered_json cuerpo = ordered_json::object();
    if (post) {
        cuerpo = ordered_json::parse(p.cuerpo.toStdString(), nullptr, false);
        if (cuerpo.is_discarded() || !cuerpo.is_object()) {
            listo(negativa(400, "El pedido no se entiende (se esperaba un objeto JSON)"));
            return;
        }
    }
    const QString pin = c->sesion().pin();

    if (es_entrar) {
        // Wrong PINs count per phone, per machine across all phones, and per address.
        const int espera = std::max(
            {uso_.puede_probar_pin(telefono), pines_maquina_.espera(id), pines_direccion_.espera(p.direccion)});
        if (espera) {
            listo(negativa(429, QStringLiteral("Demasiados intentos; espera %1 segundos").arg(espera).toStdString()));
            return;
        }
        const QString dado = protocolo::a_texto(cuerpo.value("pin", ordered_json())).trimmed().left(32);
        if (pin.isEmpty() || pines_iguales(dado, pin)) {
            uso_.admitir(telefono, id, pin);
            listo(respuesta_json(200, protocolo::resultado(true, "Bienvenido")));
        } else {
            uso_.pin_fallido(telefono);
            pines_maquina_.fallo(id);
            pines_direccion_.fallo(p.direccion);
            listo(negativa(403, "Ese PIN no es el de la sala"));
        }
        return;
    }
    if (!pin.isEmpty() && !uso_.admitido(telefono, id, pin)) {
        ordered_json r = protocolo::resultado(false, "Escribe el PIN de la sala");
        r["pin"] = true;
        listo(respuesta_json(403, r));
        return;
    }

    if (es_lectura) {
        // Phones without a session share one small allowance per machine.
        if (!uso_.leer(telefono.isEmpty() ? QByteArray("*") + id.toUtf8() : telefono)) {
            listo(negativa(429, "Demasiadas consultas seguidas; espera un momento"));
            return;
        }
        const QUrlQuery consulta(QString::fromUtf8(p.consulta));
        ordered_json params = ordered_json::object();
        const std::string r = ruta.toStdString();
        if (r == "artistas" || r == "canciones") {
            const char* nombre = r == "artistas" ? "genero" : "artista";
            const std::optional<qint64> n =
                id_de(consulta.queryItemValue(QString::fromLatin1(nombre), QUrl::FullyDecoded));
            if (!n) {
                listo(negativa(400, "Falta un numero valido en la consulta"));
                return;
            }
            params[nombre] = *n;
        } else if (r == "buscar") {
            params["q"] =
                consulta.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded).left(MAX_BUSQUEDA).toStdString();
        } else if (r == "estado") {
            const auto momento = c->sesion().momento_estado();
            if (momento && Reloj::now() - *momento < opciones_.vigencia_estado) {
                listo(respuesta_json(200, c->sesion().ultimo_estado()));
                return;
            }
        }
        c->sesion().preguntar(
            r, std::move(params), opciones_.plazo_lectura, [listo](const ordered_json& datos, bool de_la_tocalia) {
                listo(respuesta_json(de_la_tocalia ? 200 : 504, datos));
            });
        return;
    }

    // pedir
    const ordered_json codigo_json = cuerpo.value("codigo", ordered_json());
    const QString codigo =
        codigo_json.is_string() || codigo_json.is_number_unsigned() ? protocolo::a_texto(codigo_json) : QString();
    if (!codigo_valido(codigo)) {
        listo(negativa(400, "Ese codigo de cancion no es valido"));
        return;
    }
    if (const int espera = uso_.pedir(telefono)) {
        listo(negativa(
            429, QStringLiteral("Ya pediste una cancion; podras pedir otra en %1 segundos").arg(espera).toStdString()));
        return;
    }
    ordered_json params = ordered_json::object();
    params["codigo"] = codigo.toStdString();
    params["vip"] = protocolo::es_verdad(cuerpo.value("vip", ordered_json()));
    QPointer<Conexion> conexion(c);
    c->sesion().preguntar(protocolo::RUTA_PEDIR, std::move(params), opciones_.plazo_pedido,
        [this, listo, telefono, conexion](const ordered_json& datos, bool de_la_tocalia) {
            if (!datos.value("ok", false))
                uso_.devolver_pedido(telefono);
            else if (conexion)
                conexion->sesion().olvidar_estado();  // the queue changed
            listo(respuesta_json(de_la_tocalia ? 200 : 504, datos));
        });
}

}  // namespace tocalia::relay_server
