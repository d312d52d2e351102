#include "tocalia/remote/relay.h"

#include "tocalia/core/tocalia.h"
#include "tocalia/remote/websocket.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

namespace tocalia {

using nlohmann::ordered_json;

namespace {

constexpr double ESPERA_CONEXION_S = 12.0;
constexpr double ESPERA_MENSAJE_S = 1.0;
constexpr qint64 INTERVALO_ESTADO_MS = 4000;
constexpr int ESPERA_DETENER_MS = 4000;
// How often the on-line loop looks at the stop flag and the PIN outbox.
constexpr double REBANADA_S = 0.1;

QString recortar_url(QString url)
{
    url = url.trimmed();
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

using protocolo::mensaje;

std::string utf8(const QString& s)
{
    return s.toStdString();
}

}  // namespace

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
    if (hilo_) {
        hilo_->wait();
        delete hilo_;
    }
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
    hilo_ = QThread::create([this] {
        trabajar();
        servicio_.al_terminar_hilo();
    });
    hilo_->setObjectName(QStringLiteral("relay-tocalia"));
    hilo_->start();
}

void ClienteRelay::detener()
{
    {
        std::lock_guard lock(mutex_espera_);
        parar_ = true;
    }
    espera_.notify_all();
    if (hilo_ && hilo_->wait(QDeadlineTimer(ESPERA_DETENER_MS))) {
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
    std::lock_guard lock(mutex_);
    pin_ = pin.trimmed();
    pin_pendiente_ = true;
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

void ClienteRelay::enviar(WebSocket& ws, const ordered_json& m)
{
    ws.enviar_texto(escribir(m));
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

void ClienteRelay::una_conexion()
{
    WebSocket ws(url_ + QLatin1String(protocolo::RUTA_WS), [this] { return parar(); });
    try {
        ws.conectar(ESPERA_CONEXION_S);

        QString pin_saludo;
        {
            std::lock_guard lock(mutex_);
            pin_saludo = pin_;
            pin_pendiente_ = false;  // the greeting carries it
        }
        enviar(ws, protocolo::hola(tocalia_id_, secreto_, pin_saludo, VERSION));

        const std::optional<QString> primero = ws.recibir_texto(protocolo::ESPERA_BIENVENIDA_S);
        const ordered_json bienvenida =
            primero ? ordered_json::parse(utf8(*primero), nullptr, false) : ordered_json(nullptr);
        if (!bienvenida.is_object() || bienvenida.value("tipo", ordered_json()) != "bienvenido") {
            QString texto;
            if (bienvenida.is_object())
                texto = a_texto(bienvenida.value("mensaje", ordered_json()));
            throw ErrorConexion(texto.isEmpty() ? QString::fromLatin1(protocolo::RECHAZO_POR_DEFECTO) : texto);
        }

        en_linea_ = true;
        poner_error(QString());
        emit conectado();
        if (bienvenida.contains("pin"))
            aplicar_pin_del_panel(bienvenida["pin"]);
        const ordered_json anuncio = bienvenida.value("actualizacion", ordered_json());
        if (anuncio.is_object() && !anuncio.empty())
            anunciar(anuncio);

        QElapsedTimer desde_estado;
        auto informar = [&] {
            try {
                enviar(ws,
                    protocolo::informe_estado(
                        servicio_.leer(QStringLiteral("estado"), ordered_json::object()).value_or(ordered_json())));
            } catch (const std::exception&) {
                // the next receive finds a broken connection
            }
            desde_estado.start();
        };
        informar();

        QElapsedTimer espera_mensaje;
        espera_mensaje.start();
        while (!parar()) {
            bool pin_a_enviar = false;
            QString pin;
            {
                std::lock_guard lock(mutex_);
                std::swap(pin_a_enviar, pin_pendiente_);
                pin = pin_;
            }
            if (pin_a_enviar) {
                enviar(ws, protocolo::aviso_pin(pin));
            }
            if (ws.esperar_datos(REBANADA_S)) {
                if (const std::optional<QString> texto = ws.recibir_texto(ESPERA_MENSAJE_S)) {
                    if (const auto respuesta = atender(*texto))
                        enviar(ws, *respuesta);
                }
            }
            if (desde_estado.elapsed() > INTERVALO_ESTADO_MS)
                informar();
        }
    } catch (...) {
        ws.cerrar();
        throw;
    }
    ws.cerrar();
}

void ClienteRelay::trabajar()
{
    size_t intento = 0;
    while (!parar()) {
        bool bienvenido = false;
        try {
            una_conexion();
        } catch (const ErrorConexion& e) {
            poner_error(e.mensaje().isEmpty() ? QStringLiteral("error de conexion") : e.mensaje());
        } catch (const std::exception& e) {
            const QString texto = QString::fromUtf8(e.what());
            poner_error(texto.isEmpty() ? QStringLiteral("error") : texto);
        }
        if (en_linea_.exchange(false)) {
            bienvenido = true;
            const QString motivo = ultimo_error();
            emit desconectado(motivo.isEmpty() ? QStringLiteral("conexion cerrada") : motivo);
        }
        if (parar())
            break;
        // A connection the relay welcomed starts the waits again, so a drop
        // after hours on line is retried in seconds, not in a minute.
        if (bienvenido)
            intento = 0;
        std::unique_lock lock(mutex_espera_);
        espera_.wait_for(lock, esperas_[std::min(intento, esperas_.size() - 1)], [this] { return parar(); });
        ++intento;
    }
}

}  // namespace tocalia
