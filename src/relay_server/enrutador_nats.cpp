#include "relay_server/enrutador_nats.h"

#include <QDataStream>
#include <QPointer>
#include <QRandomGenerator>

namespace tocalia::relay_server {

namespace {

const QByteArray TEMA_MAQUINA = QByteArrayLiteral("tocalia.maquina.");
const QByteArray TEMA_BIENVENIDA = QByteArrayLiteral("tocalia.bienvenida");

// The first byte of every message says what it is; the rest is a
// QDataStream of plain fields (cheap both ways, and a body travels as it is).
constexpr char LLAMADA = 'L', SONDEO = 'S', RESPUESTA = 'R', NADIE = 'N', CONTESTA = 'C', CALLA = 'c';

struct Escritura {
    Escritura(QByteArray& b, char tipo)
        : s((b.append(tipo), &b), QIODevice::WriteOnly | QIODevice::Append)
    {
        s.setVersion(QDataStream::Qt_6_4);
    }
    QDataStream s;
};

struct Lectura {
    explicit Lectura(const QByteArray& b)
        : resto(b.mid(1))
        , s(resto)
    {
        s.setVersion(QDataStream::Qt_6_4);
    }
    const QByteArray resto;
    QDataStream s;
};

}  // namespace

QByteArray llamada_a_bytes(const LlamadaApi& l)
{
    const Pedido& p = l.pedido;
    QByteArray b;
    Escritura e(b, LLAMADA);
    e.s << l.id << l.ruta << l.telefono << p.metodo << p.ruta << p.consulta << p.cuerpo << p.cookie << p.seguro
        << p.tipo_contenido << p.origen << p.referente << p.host << p.direccion;
    return b;
}

std::optional<LlamadaApi> llamada_de_bytes(const QByteArray& datos)
{
    if (!datos.startsWith(LLAMADA))
        return std::nullopt;
    LlamadaApi l;
    Pedido& p = l.pedido;
    Lectura x(datos);
    x.s >> l.id >> l.ruta >> l.telefono >> p.metodo >> p.ruta >> p.consulta >> p.cuerpo >> p.cookie >> p.seguro >>
        p.tipo_contenido >> p.origen >> p.referente >> p.host >> p.direccion;
    if (x.s.status() != QDataStream::Ok)
        return std::nullopt;
    return l;
}

QByteArray respuesta_a_bytes(const Respuesta& r)
{
    QByteArray b;
    Escritura e(b, RESPUESTA);
    e.s << qint32(r.estado) << r.tipo << r.cuerpo;
    return b;
}

std::optional<Respuesta> respuesta_de_bytes(const QByteArray& datos)
{
    if (!datos.startsWith(RESPUESTA))
        return std::nullopt;
    Respuesta r;
    qint32 estado = 0;
    Lectura x(datos);
    x.s >> estado >> r.tipo >> r.cuerpo;
    if (x.s.status() != QDataStream::Ok)
        return std::nullopt;
    r.estado = estado;
    return r;
}

EnrutadorNats::EnrutadorNats(ClienteNats& nats, const OpcionesServidor& opciones)
    : url_(nats.url())
    // The holder answers by its own deadlines; this one only covers a relay
    // that went away with the call.
    , plazo_(std::max(opciones.plazo_pedido, opciones.plazo_lectura) + std::chrono::seconds(2))
    , plazo_sondeo_(opciones.sondeo + std::chrono::seconds(1))
    , yo_(QByteArray::number(QRandomGenerator::system()->generate64(), 16))
{
}

EnrutadorNats::~EnrutadorNats() = default;

EnrutadorNats::Propio& EnrutadorNats::propio(Puesto& quien)
{
    std::lock_guard<std::mutex> cerrojo(m_);
    return *propios_.at(&quien);
}

void EnrutadorNats::alta(Puesto& quien)
{
    // Its own connection, on its own thread: its calls, answers and
    // machines never wait for another thread.
    auto p = std::make_unique<Propio>();
    p->nats = std::make_unique<ClienteNats>(url_);
    Puesto* yo = &quien;
    p->nats->suscribir(QString::fromLatin1(TEMA_BIENVENIDA),
        [this, yo](const QByteArray& datos, const QByteArray&) { al_bienvenida(*yo, datos); });
    local_.alta(quien);
    std::lock_guard<std::mutex> cerrojo(m_);
    propios_.emplace(&quien, std::move(p));
}

void EnrutadorNats::baja(Puesto& quien)
{
    std::unique_ptr<Propio> p;
    {
        std::lock_guard<std::mutex> cerrojo(m_);
        auto it = propios_.find(&quien);
        if (it != propios_.end()) {
            p = std::move(it->second);
            propios_.erase(it);
        }
    }
    local_.baja(quien);
    p.reset();  // on the worker's thread, where it was made
}

void EnrutadorNats::anotar(const QString& id, Puesto& quien)
{
    local_.anotar(id, quien);
    Propio& p = propio(quien);
    Puesto* yo = &quien;
    try {
        if (!p.suscripciones.contains(id)) {
            p.suscripciones.insert(id,
                p.nats->suscribir(QString::fromLatin1(TEMA_MAQUINA) + id,
                    [this, yo, id](const QByteArray& datos, const QByteArray& responder_a) {
                        al_pedido(*yo, id, datos, responder_a);
                    }));
        }
    } catch (const ErrorNats&) {
        // Unreachable from the other relays until it greets again.
    }
    QByteArray aviso;
    Escritura e(aviso, LLAMADA);
    e.s << yo_ << id;
    p.nats->publicar(TEMA_BIENVENIDA, aviso);
}

void EnrutadorNats::borrar(const QString& id, Puesto& quien)
{
    local_.borrar(id, quien);
    Propio& p = propio(quien);
    if (const quint64 n = p.suscripciones.take(id))
        p.nats->desuscribir(n);
}

void EnrutadorNats::al_bienvenida(Puesto& quien, const QByteArray& datos)
{
    QByteArray relay;
    QString id;
    Lectura x(datos);
    x.s >> relay >> id;
    // Welcomed by another relay: an older connection held here lets go.
    if (x.s.status() == QDataStream::Ok && relay != yo_ && local_.dueno(id) == &quien)
        quien.soltar_maquina(id);
}

void EnrutadorNats::al_pedido(Puesto& quien, const QString& id, const QByteArray& datos, const QByteArray& responder_a)
{
    if (responder_a.isEmpty())
        return;
    Puesto* d = local_.dueno(id);
    ClienteNats* nats = propio(quien).nats.get();
    if (d && d != &quien)
        return;  // another worker here took the machine over and answers on its own subscription
    if (!d) {
        nats->publicar(responder_a, QByteArray(1, NADIE));
        return;
    }
    // The answers may come once this worker's connection is gone (the
    // worker answering everything as it ends): published through a guard.
    QPointer<ClienteNats> vivo(nats);
    if (datos.startsWith(SONDEO)) {
        quien.sondear_maquina(id, [vivo, responder_a](bool contesta) {
            if (vivo)
                vivo->publicar(responder_a, QByteArray(1, contesta ? CONTESTA : CALLA));
        });
        return;
    }
    const std::optional<LlamadaApi> llamada = llamada_de_bytes(datos);
    if (!llamada || llamada->id != id) {
        nats->publicar(responder_a, QByteArray(1, NADIE));
        return;
    }
    quien.atender_api(*llamada, [vivo, responder_a](const Respuesta& r) {
        if (vivo)
            vivo->publicar(responder_a, respuesta_a_bytes(r));
    });
}

void EnrutadorNats::llamar(Puesto& desde, const LlamadaApi& llamada, ListoHttp listo)
{
    if (local_.dueno(llamada.id)) {
        local_.llamar(desde, llamada, std::move(listo));
        return;
    }
    Puesto* origen = &desde;
    propio(desde).nats->preguntar(TEMA_MAQUINA + llamada.id.toUtf8(), llamada_a_bytes(llamada), plazo_,
        [origen, llamada, listo = std::move(listo)](ClienteNats::Resultado r, const QByteArray& respuesta) {
            if (r == ClienteNats::Resultado::respondida && respuesta.startsWith(RESPUESTA)) {
                listo(respuesta_de_bytes(respuesta).value_or(negativa(502, protocolo::SIN_RESPUESTA)));
                return;
            }
            if (r == ClienteNats::Resultado::vencida) {
                listo(negativa(504, protocolo::SIN_RESPUESTA));
                return;
            }
            // Nobody holds it (or NATS is away): answered here as for a
            // machine not connected.
            origen->atender_api(llamada, listo);
        });
}

void EnrutadorNats::sondear(Puesto& desde, const QString& id, std::function<void(bool)> listo)
{
    if (local_.dueno(id)) {
        local_.sondear(desde, id, std::move(listo));
        return;
    }
    propio(desde).nats->preguntar(TEMA_MAQUINA + id.toUtf8(), QByteArray(1, SONDEO), plazo_sondeo_,
        [listo = std::move(listo)](ClienteNats::Resultado r, const QByteArray& respuesta) {
            listo(r == ClienteNats::Resultado::respondida && respuesta.startsWith(CONTESTA));
        });
}

}  // namespace tocalia::relay_server
