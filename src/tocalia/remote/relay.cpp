#include "tocalia/remote/relay.h"

#include "tocalia/core/certificados.h"
#include "tocalia/core/tocalia.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <algorithm>
#include <memory>

namespace tocalia {

using nlohmann::ordered_json;

namespace {

constexpr int ESPERA_CONEXION_MS = 12000;
constexpr int ESPERA_DETENER_MS = 4000;
// How often an on-line connection looks whether a state report is due.
constexpr int REBANADA_ESTADO_MS = 100;
// The largest message taken from the relay; a longer one ends the connection
// instead of being trusted.
constexpr quint64 MAX_MENSAJE = 16 * 1024 * 1024;

QString recortar_url(QString url)
{
    url = url.trimmed();
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

// The address as QWebSocket takes it: wss for a secure scheme (wss, https),
// ws for any other; "localhost" when it names no host; no fragment.
QUrl url_socket(const QString& url)
{
    QUrl u(url);
    const QString esquema = u.scheme().toLower();
    const bool seguro = esquema == QLatin1String("wss") || esquema == QLatin1String("https");
    u.setScheme(seguro ? QStringLiteral("wss") : QStringLiteral("ws"));
    if (u.host().isEmpty())
        u.setHost(QStringLiteral("localhost"));
    u.setFragment(QString());
    return u;
}

using protocolo::mensaje;

std::string utf8(const QString& s)
{
    return s.toStdString();
}

// Why a connection ended, in this program's words where the transport has
// them; what the network and TLS layers say passes through.
QString motivo_del_socket(const QWebSocket& ws, bool saludado)
{
    const QString qt = ws.errorString();
    if (!saludado) {
        // Qt's own wording of a refused handshake carries the status line.
        static const QRegularExpression estado(QStringLiteral(R"(status code: (\d+) \((.*)\))"));
        if (const QRegularExpressionMatch m = estado.match(qt); m.hasMatch())
            return QStringLiteral("el servidor respondio: HTTP/1.1 %1 %2").arg(m.captured(1), m.captured(2));
        if (qt.contains(QLatin1String("Accept-Key")))
            return QStringLiteral("el servidor no confirmo el saludo WebSocket");
        if (ws.error() == QAbstractSocket::UnknownSocketError || ws.error() == QAbstractSocket::RemoteHostClosedError)
            return QStringLiteral("el servidor cerro durante el saludo");
        return qt;
    }
    if (ws.error() == QAbstractSocket::RemoteHostClosedError)
        return QStringLiteral("conexion cerrada por el servidor");
    if (ws.error() != QAbstractSocket::UnknownSocketError)
        return qt;
    if (ws.closeCode() == QWebSocketProtocol::CloseCodeTooMuchData)
        return QStringLiteral("trama demasiado grande del servidor (el limite es %1 bytes)").arg(MAX_MENSAJE);
    return QStringLiteral("el servidor cerro la conexion");
}

QString texto_de(const std::exception& e)
{
    const QString texto = QString::fromUtf8(e.what());
    return texto.isEmpty() ? QStringLiteral("error") : texto;
}

}  // namespace

// One connection attempt after another, on the worker thread's event loop:
// connect, greet, wait for the welcome, then answer the relay and report the
// state until the connection ends; then wait and try again.
class ClienteRelay::Trabajo : public QObject {
public:
    explicit Trabajo(ClienteRelay& cliente);

    void intentar();
    // Ends the attempt, the thread's database connection and the loop.
    void parar();
    // The PIN the GUI thread set, when on line.
    void enviar_pin();

private:
    void al_conectar();
    void al_recibir(const QString& texto);
    void al_bienvenido(const QString& texto);
    void al_cerrar();
    void fallar(const QString& texto);
    // Closes the socket, tells a welcomed connection's end and waits for the
    // next attempt (unless stopped).
    void terminar();
    void enviar(const ordered_json& mensaje);
    void informar();
    void al_tocar_estado();

    ClienteRelay& c_;
    std::unique_ptr<QWebSocket> ws_;
    QTimer plazo_{this};  // connection, then welcome
    QTimer estado_{this};  // the next state report
    QTimer reintento_{this};
    QElapsedTimer desde_estado_;
    bool saludado_ = false;  // the WebSocket handshake is done
    bool bienvenido_ = false;
    bool terminado_ = false;
    size_t intento_ = 0;
};

ClienteRelay::Trabajo::Trabajo(ClienteRelay& cliente)
    : c_(cliente)
{
    for (QTimer* t : {&plazo_, &reintento_}) {
        t->setSingleShot(true);
        t->setTimerType(Qt::PreciseTimer);  // a coarse one may fire early
    }
    estado_.setInterval(REBANADA_ESTADO_MS);
    connect(&estado_, &QTimer::timeout, this, [this] { al_tocar_estado(); });
    connect(&reintento_, &QTimer::timeout, this, [this] { intentar(); });
}

void ClienteRelay::Trabajo::intentar()
{
    if (c_.parar())
        return;
    bienvenido_ = false;
    const QUrl url = url_socket(c_.url_ + QLatin1String(protocolo::RUTA_WS));
    ws_ = std::make_unique<QWebSocket>();
    QWebSocket* ws = ws_.get();
    ws->setSslConfiguration(certificados::contexto_ssl());
    ws->setMaxAllowedIncomingFrameSize(MAX_MENSAJE);
    ws->setMaxAllowedIncomingMessageSize(MAX_MENSAJE);
    saludado_ = false;
    connect(ws, &QWebSocket::connected, this, [this] {
        saludado_ = true;
        al_conectar();
    });
    connect(ws, &QWebSocket::textMessageReceived, this, [this](const QString& t) { al_recibir(t); });
    // Before the welcome, anything but a text refuses the greeting.
    connect(ws, &QWebSocket::binaryMessageReceived, this, [this] {
        if (!bienvenido_)
            fallar(QString::fromLatin1(protocolo::RECHAZO_POR_DEFECTO));
    });
    // The error, when one comes, may follow the disconnection: a turn of
    // the loop lets it arrive first.
    connect(ws, &QWebSocket::disconnected, this, [this, ws] {
        QTimer::singleShot(0, ws, [this, ws] {
            if (ws_.get() == ws)
                al_cerrar();
        });
    });
    connect(ws, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this] { al_cerrar(); });
    disconnect(&plazo_, nullptr, this, nullptr);
    connect(&plazo_, &QTimer::timeout, this, [this, url] {
        fallar(QStringLiteral("tiempo de espera agotado al conectar con %1:%2")
                   .arg(url.host())
                   .arg(url.port(url.scheme() == QLatin1String("wss") ? 443 : 80)));
    });
    plazo_.start(ESPERA_CONEXION_MS);
    QNetworkRequest pedido(url);
    pedido.setRawHeader("User-Agent", "PlumaTono");
    ws->open(pedido);
}

void ClienteRelay::Trabajo::al_conectar()
{
    QString pin_saludo;
    {
        std::lock_guard lock(c_.mutex_);
        pin_saludo = c_.pin_;
        c_.pin_pendiente_ = false;  // the greeting carries it
    }
    enviar(protocolo::hola(c_.tocalia_id_, c_.secreto_, pin_saludo, VERSION));
    disconnect(&plazo_, nullptr, this, nullptr);
    connect(&plazo_, &QTimer::timeout, this, [this] { fallar(QString::fromLatin1(protocolo::RECHAZO_POR_DEFECTO)); });
    plazo_.start(c_.plazos_.bienvenida);
}

void ClienteRelay::Trabajo::al_recibir(const QString& texto)
{
    if (!ws_)
        return;
    if (!bienvenido_) {
        al_bienvenido(texto);
        return;
    }
    try {
        if (const auto respuesta = c_.atender(texto))
            enviar(*respuesta);
    } catch (const std::exception& e) {
        fallar(texto_de(e));
    }
}

void ClienteRelay::Trabajo::al_bienvenido(const QString& texto)
{
    plazo_.stop();
    const ordered_json bienvenida = ordered_json::parse(utf8(texto), nullptr, false);
    if (!bienvenida.is_object() || bienvenida.value("tipo", ordered_json()) != "bienvenido") {
        QString motivo;
        if (bienvenida.is_object())
            motivo = a_texto(bienvenida.value("mensaje", ordered_json()));
        fallar(motivo.isEmpty() ? QString::fromLatin1(protocolo::RECHAZO_POR_DEFECTO) : motivo);
        return;
    }
    bienvenido_ = true;
    c_.en_linea_ = true;
    c_.poner_error(QString());
    emit c_.conectado();
    try {
        if (bienvenida.contains("pin"))
            c_.aplicar_pin_del_panel(bienvenida["pin"]);
        const ordered_json anuncio = bienvenida.value("actualizacion", ordered_json());
        if (anuncio.is_object() && !anuncio.empty())
            c_.anunciar(anuncio);
    } catch (const std::exception& e) {
        fallar(texto_de(e));
        return;
    }
    informar();
    enviar_pin();  // one set while the greeting was on its way
}

void ClienteRelay::Trabajo::informar()
{
    try {
        enviar(protocolo::informe_estado(
            c_.servicio_.leer(QStringLiteral("estado"), ordered_json::object()).value_or(ordered_json())));
    } catch (const std::exception&) {
        // the connection's own signals tell a broken one
    }
    desde_estado_.start();
    if (!estado_.isActive())
        estado_.start();
}

void ClienteRelay::Trabajo::al_tocar_estado()
{
    if (ws_ && bienvenido_ && desde_estado_.elapsed() > c_.plazos_.estado.count())
        informar();
}

void ClienteRelay::Trabajo::enviar_pin()
{
    if (!ws_ || !bienvenido_)
        return;
    QString pin;
    {
        std::lock_guard lock(c_.mutex_);
        if (!c_.pin_pendiente_)
            return;
        c_.pin_pendiente_ = false;
        pin = c_.pin_;
    }
    enviar(protocolo::aviso_pin(pin));
}

void ClienteRelay::Trabajo::enviar(const ordered_json& m)
{
    if (!ws_)
        return;
    ws_->sendTextMessage(escribir(m));
    // Out now: the next message may block this thread (a song request).
    ws_->flush();
}

void ClienteRelay::Trabajo::al_cerrar()
{
    if (ws_)
        fallar(motivo_del_socket(*ws_, saludado_));
}

void ClienteRelay::Trabajo::fallar(const QString& texto)
{
    if (!ws_)
        return;
    c_.poner_error(texto);
    terminar();
}

void ClienteRelay::Trabajo::terminar()
{
    plazo_.stop();
    estado_.stop();
    if (ws_) {
        QWebSocket* ws = ws_.release();
        ws->disconnect(this);
        if (ws->state() == QAbstractSocket::ConnectedState) {
            ws->close();
            ws->flush();
        }
        // Gone at the next turn of the loop (or when the thread ends): this
        // may run inside one of its own signals.
        ws->deleteLater();
    }
    const bool bienvenido = c_.en_linea_.exchange(false);
    if (bienvenido) {
        const QString motivo = c_.ultimo_error();
        emit c_.desconectado(motivo.isEmpty() ? QStringLiteral("conexion cerrada") : motivo);
    }
    if (c_.parar())
        return;
    // A connection the relay welcomed starts the waits again, so a drop
    // after hours on line is retried in seconds, not in a minute.
    if (bienvenido)
        intento_ = 0;
    reintento_.start(c_.esperas_[std::min(intento_, c_.esperas_.size() - 1)]);
    ++intento_;
}

void ClienteRelay::Trabajo::parar()
{
    if (terminado_)
        return;
    terminado_ = true;
    reintento_.stop();
    fallar(QStringLiteral("conexion detenida"));
    c_.servicio_.al_terminar_hilo();
    thread()->quit();
}

ClienteRelay::ClienteRelay(ServicioRelay& servicio, const QString& url, const QString& tocalia_id,
    const QString& secreto, const QString& pin, QObject* parent)
    : QObject(parent)
    , servicio_(servicio)
    , url_(recortar_url(url))
    , tocalia_id_(tocalia_id.trimmed())
    , secreto_(secreto.trimmed())
    , pin_(pin.trimmed())
{
    for (int s : ESPERAS)
        esperas_.emplace_back(std::chrono::seconds(s));
}

ClienteRelay::~ClienteRelay()
{
    detener();
    if (hilo_)
        hilo_->wait();
    delete trabajo_;
    delete hilo_;
}

void ClienteRelay::fijar_esperas(std::vector<std::chrono::milliseconds> esperas)
{
    if (!esperas.empty())
        esperas_ = std::move(esperas);
}

void ClienteRelay::arrancar()
{
    if (hilo_ || parar_)
        return;
    hilo_ = new QThread;
    hilo_->setObjectName(QStringLiteral("relay-tocalia"));
    trabajo_ = new Trabajo(*this);
    trabajo_->moveToThread(hilo_);
    QMetaObject::invokeMethod(
        trabajo_, [t = trabajo_] { t->intentar(); }, Qt::QueuedConnection);
    hilo_->start();
}

void ClienteRelay::detener()
{
    parar_ = true;
    if (trabajo_)
        QMetaObject::invokeMethod(
            trabajo_, [t = trabajo_] { t->parar(); }, Qt::QueuedConnection);
    if (hilo_ && hilo_->wait(QDeadlineTimer(ESPERA_DETENER_MS))) {
        delete trabajo_;
        trabajo_ = nullptr;
        delete hilo_;
        hilo_ = nullptr;
    }
    en_linea_ = false;
}

QString ClienteRelay::ultimo_error() const
{
    std::lock_guard lock(mutex_);
    return ultimo_error_;
}

QString ClienteRelay::pin() const
{
    std::lock_guard lock(mutex_);
    return pin_;
}

QString ClienteRelay::url_publica() const
{
    if (url_.isEmpty() || tocalia_id_.isEmpty())
        return {};
    QString base = url_;
    if (base.startsWith(QLatin1String("ws://")))
        base.replace(0, 5, QStringLiteral("http://"));
    else if (base.startsWith(QLatin1String("wss://")))
        base.replace(0, 6, QStringLiteral("https://"));
    return base + QStringLiteral("/r/") + tocalia_id_;
}

void ClienteRelay::actualizar_pin(const QString& pin)
{
    {
        std::lock_guard lock(mutex_);
        pin_ = pin.trimmed();
        pin_pendiente_ = true;
    }
    if (trabajo_ && !parar_)
        QMetaObject::invokeMethod(
            trabajo_, [t = trabajo_] { t->enviar_pin(); }, Qt::QueuedConnection);
}

void ClienteRelay::poner_error(const QString& texto)
{
    QString limpio = texto;
    // A relay or a layer below may echo what we sent; the secret stays here.
    if (!secreto_.isEmpty())
        limpio.replace(secreto_, QStringLiteral("***"));
    std::lock_guard lock(mutex_);
    ultimo_error_ = limpio;
}

void ClienteRelay::aplicar_pin_del_panel(const ordered_json& valor)
{
    if (valor.is_null())
        return;  // the panel does not manage the PIN
    const QString nuevo = a_texto(valor).trimmed();
    {
        std::lock_guard lock(mutex_);
        if (nuevo == pin_)
            return;
        pin_ = nuevo;
    }
    emit pin_cambiado(nuevo);
}

void ClienteRelay::anunciar(const ordered_json& datos)
{
    const ordered_json objeto = datos.is_object() ? datos : ordered_json::object();
    const QByteArray texto =
        QByteArray::fromStdString(objeto.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
    emit actualizacion_disponible(QJsonDocument::fromJson(texto).object().toVariantMap());
}

std::optional<ordered_json> ClienteRelay::atender(const QString& texto)
{
    const std::optional<ordered_json> leido = protocolo::leer(utf8(texto));
    if (!leido)
        return std::nullopt;
    const ordered_json& m = *leido;
    const std::string tipo = protocolo::tipo_de(m);

    if (tipo == "ping")
        return mensaje("pong");
    if (tipo == "actualizacion") {
        anunciar(m.value("datos", ordered_json::object()));
        return std::nullopt;
    }
    if (tipo == "ajuste") {
        if (m.contains("pin"))
            aplicar_pin_del_panel(m["pin"]);
        return std::nullopt;
    }
    if (tipo == "otra_tocalia") {
        emit otra_tocalia(a_texto(m.value("mensaje", ordered_json())));
        return std::nullopt;
    }
    if (tipo != "peticion")
        return std::nullopt;

    const QString ruta = a_texto(m.value("ruta", ordered_json()));
    const ordered_json params_dados = m.value("params", ordered_json::object());
    const ordered_json params = params_dados.is_object() ? params_dados : ordered_json::object();
    emit peticion_recibida(ruta);

    ordered_json datos;
    if (ruta == QLatin1String(protocolo::RUTA_PEDIR)) {
        datos = servicio_.pedir(a_texto(params.value("codigo", ordered_json())),
            es_verdad(params.value("vip", ordered_json())), [this] { return parar(); });
    } else if (auto leido = servicio_.leer(ruta, params)) {
        datos = std::move(*leido);
    } else {
        datos = protocolo::ruta_desconocida();
    }
    return protocolo::respuesta(m.value("id", ordered_json()), std::move(datos));
}

}  // namespace tocalia
