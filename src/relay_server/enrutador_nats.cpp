#include "relay_server/enrutador_nats.h"

#include <QPointer>
#include <QRandomGenerator>

namespace tocalia::relay_server {

namespace {

using nlohmann::json;

const QByteArray TEMA_MAQUINA = QByteArrayLiteral("tocalia.maquina.");
const QByteArray TEMA_BIENVENIDA = QByteArrayLiteral("tocalia.bienvenida");

std::string b64(const QByteArray& b)
{
    return b.toBase64().toStdString();
}

QByteArray de_b64(const json& j, const char* clave)
{
    const auto it = j.find(clave);
    return it != j.end() && it->is_string() ? QByteArray::fromBase64(QByteArray::fromStdString(it->get<std::string>()))
                                            : QByteArray();
}

QString texto(const json& j, const char* clave)
{
    const auto it = j.find(clave);
    return it != j.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

json leer(const QByteArray& datos)
{
    json j = json::parse(datos.constBegin(), datos.constEnd(), nullptr, false);
    return j.is_object() ? j : json();
}

}  // namespace

QByteArray llamada_a_bytes(const LlamadaApi& l)
{
    const Pedido& p = l.pedido;
    json j = {{"id", l.id.toStdString()}, {"ruta", l.ruta.toStdString()}, {"telefono", b64(l.telefono)},
        {"metodo", b64(p.metodo)}, {"camino", p.ruta.toStdString()}, {"consulta", b64(p.consulta)},
        {"cuerpo", b64(p.cuerpo)}, {"cookie", b64(p.cookie)}, {"seguro", p.seguro},
        {"tipo_contenido", b64(p.tipo_contenido)}, {"origen", b64(p.origen)}, {"referente", b64(p.referente)},
        {"host", b64(p.host)}, {"direccion", p.direccion.toStdString()}};
    return QByteArray::fromStdString(j.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::optional<LlamadaApi> llamada_de_bytes(const QByteArray& datos)
{
    const json j = leer(datos);
    if (j.is_null())
        return std::nullopt;
    LlamadaApi l;
    l.id = texto(j, "id");
    l.ruta = texto(j, "ruta");
    l.telefono = de_b64(j, "telefono");
    l.pedido.metodo = de_b64(j, "metodo");
    l.pedido.ruta = texto(j, "camino");
    l.pedido.consulta = de_b64(j, "consulta");
    l.pedido.cuerpo = de_b64(j, "cuerpo");
    l.pedido.cookie = de_b64(j, "cookie");
    l.pedido.seguro = j.value("seguro", false);
    l.pedido.tipo_contenido = de_b64(j, "tipo_contenido");
    l.pedido.origen = de_b64(j, "origen");
    l.pedido.referente = de_b64(j, "referente");
    l.pedido.host = de_b64(j, "host");
    l.pedido.direccion = texto(j, "direccion");
    return l;
}

QByteArray respuesta_a_bytes(const Respuesta& r)
{
    const json j = {{"estado", r.estado}, {"tipo", b64(r.tipo)}, {"cuerpo", b64(r.cuerpo)}};
    return QByteArray::fromStdString(j.dump());
}

std::optional<Respuesta> respuesta_de_bytes(const QByteArray& datos)
{
    const json j = leer(datos);
    if (j.is_null() || !j.contains("estado") || !j["estado"].is_number_integer())
        return std::nullopt;
    Respuesta r;
    r.estado = j["estado"].get<int>();
    r.tipo = de_b64(j, "tipo");
    r.cuerpo = de_b64(j, "cuerpo");
    return r;
}

EnrutadorNats::EnrutadorNats(ClienteNats& nats, const OpcionesServidor& opciones)
    : nats_(nats)
    // The holder answers by its own deadlines; this one only covers a relay
    // that went away with the call.
    , plazo_(std::max(opciones.plazo_pedido, opciones.plazo_lectura) + std::chrono::seconds(2))
    , plazo_sondeo_(opciones.sondeo + std::chrono::seconds(1))
    , yo_(QByteArray::number(QRandomGenerator::system()->generate64(), 16))
{
    bienvenidas_ = nats_.suscribir(QString::fromLatin1(TEMA_BIENVENIDA),
        [this](const QByteArray& datos, const QByteArray&) { al_bienvenida(datos); });
}

EnrutadorNats::~EnrutadorNats()
{
    // The workers are gone: no post reaches this object any more.
    nats_.desuscribir(bienvenidas_);
    for (const quint64 n : std::as_const(suscripciones_))
        nats_.desuscribir(n);
}

void EnrutadorNats::alta(Puesto& quien)
{
    local_.alta(quien);
    std::lock_guard<std::mutex> cerrojo(m_);
    puestos_.insert(&quien);
}

void EnrutadorNats::baja(Puesto& quien)
{
    {
        std::lock_guard<std::mutex> cerrojo(m_);
        puestos_.remove(&quien);
    }
    local_.baja(quien);
}

bool EnrutadorNats::enviar(Puesto* quien, std::function<void()> f)
{
    std::lock_guard<std::mutex> cerrojo(m_);
    if (!quien || !puestos_.contains(quien))
        return false;
    QMetaObject::invokeMethod(quien->contexto(), std::move(f), Qt::QueuedConnection);
    return true;
}

void EnrutadorNats::en_nats(std::function<void()> f)
{
    QMetaObject::invokeMethod(&ancla_, std::move(f), Qt::QueuedConnection);
}

void EnrutadorNats::anotar(const QString& id, Puesto& quien)
{
    local_.anotar(id, quien);
    en_nats([this, id] {
        try {
            if (!suscripciones_.contains(id)) {
                suscripciones_.insert(id,
                    nats_.suscribir(QString::fromLatin1(TEMA_MAQUINA) + id,
                        [this, id](const QByteArray& datos, const QByteArray& responder_a) {
                            al_pedido(id, datos, responder_a);
                        }));
            }
        } catch (const ErrorNats&) {
            // Unreachable from the other relays until it greets again.
        }
        const json aviso = {{"relay", yo_.toStdString()}, {"id", id.toStdString()}};
        nats_.publicar(TEMA_BIENVENIDA, QByteArray::fromStdString(aviso.dump()));
    });
}

void EnrutadorNats::borrar(const QString& id, Puesto& quien)
{
    local_.borrar(id, quien);
    en_nats([this, id] {
        if (local_.en_linea(id))
            return;  // greeted again meanwhile
        if (const quint64 n = suscripciones_.take(id))
            nats_.desuscribir(n);
    });
}

void EnrutadorNats::al_bienvenida(const QByteArray& datos)
{
    const json j = leer(datos);
    if (j.is_null() || texto(j, "relay").toLatin1() == yo_)
        return;
    const QString id = texto(j, "id");
    // Welcomed by another relay: an older connection held here lets go.
    if (Puesto* d = local_.dueno(id))
        enviar(d, [d, id] { d->soltar_maquina(id); });
}

void EnrutadorNats::al_pedido(const QString& id, const QByteArray& datos, const QByteArray& responder_a)
{
    if (responder_a.isEmpty())
        return;
    ClienteNats* nats = &nats_;
    const json j = leer(datos);
    Puesto* d = local_.dueno(id);
    const bool sondeo = !j.is_null() && texto(j, "tipo") == QLatin1String("sondeo");
    bool enviado = false;
    if (d && sondeo) {
        enviado = enviar(d, [d, id, nats, responder_a] {
            d->sondear_maquina(id, [nats, responder_a](bool contesta) {
                nats->publicar(responder_a, contesta ? R"({"contesta":true})" : R"({"contesta":false})");
            });
        });
    } else if (d) {
        std::optional<LlamadaApi> llamada = llamada_de_bytes(datos);
        if (llamada && llamada->id == id) {
            enviado = enviar(d, [d, llamada = std::move(*llamada), nats, responder_a] {
                d->atender_api(llamada, [nats, responder_a](const Respuesta& r) {
                    nats->publicar(responder_a, respuesta_a_bytes(r));  // thread-safe
                });
            });
        }
    }
    if (!enviado)
        nats_.publicar(responder_a, R"({"nadie":true})");
}

void EnrutadorNats::llamar(Puesto& desde, const LlamadaApi& llamada, ListoHttp listo)
{
    if (local_.dueno(llamada.id)) {
        local_.llamar(desde, llamada, std::move(listo));
        return;
    }
    Puesto* origen = &desde;
    const quint64 n = desde.guardar(std::move(listo));
    const QByteArray datos = llamada_a_bytes(llamada);
    en_nats([this, origen, n, llamada, datos] {
        // Answered here as for a machine nobody holds.
        auto sin_dueno = [this, origen, n, llamada] {
            enviar(origen, [origen, n, llamada] {
                origen->atender_api(llamada, [origen, n](const Respuesta& r) { origen->devolver(n, r); });
            });
        };
        nats_.preguntar(TEMA_MAQUINA + llamada.id.toUtf8(), datos, plazo_,
            [this, vivo = QPointer<QObject>(&ancla_), origen, n, sin_dueno](
                ClienteNats::Resultado r, const QByteArray& respuesta) {
                if (!vivo)
                    return;
                if (r == ClienteNats::Resultado::respondida) {
                    if (std::optional<Respuesta> resp = respuesta_de_bytes(respuesta)) {
                        enviar(origen, [origen, n, resp = std::move(*resp)] { origen->devolver(n, resp); });
                        return;
                    }
                    sin_dueno();
                    return;
                }
                if (r == ClienteNats::Resultado::vencida) {
                    const Respuesta resp = negativa(504, protocolo::SIN_RESPUESTA);
                    enviar(origen, [origen, n, resp] { origen->devolver(n, resp); });
                    return;
                }
                sin_dueno();
            });
    });
}

void EnrutadorNats::sondear(Puesto& desde, const QString& id, std::function<void(bool)> listo)
{
    if (local_.dueno(id)) {
        local_.sondear(desde, id, std::move(listo));
        return;
    }
    Puesto* origen = &desde;
    const quint64 n = desde.guardar(std::move(listo));
    en_nats([this, origen, n, id] {
        nats_.preguntar(TEMA_MAQUINA + id.toUtf8(), QByteArrayLiteral(R"({"tipo":"sondeo"})"), plazo_sondeo_,
            [this, vivo = QPointer<QObject>(&ancla_), origen, n](
                ClienteNats::Resultado r, const QByteArray& respuesta) {
                if (!vivo)
                    return;
                const bool contesta =
                    r == ClienteNats::Resultado::respondida && leer(respuesta).value("contesta", false);
                enviar(origen, [origen, n, contesta] { origen->devolver(n, contesta); });
            });
    });
}

}  // namespace tocalia::relay_server
