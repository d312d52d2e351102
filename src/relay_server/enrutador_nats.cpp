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
        QByteArray aviso;
        Escritura e(aviso, LLAMADA);
        e.s << yo_ << id;
        nats_.publicar(TEMA_BIENVENIDA, aviso);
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
    QByteArray relay;
    QString id;
    Lectura x(datos);
    x.s >> relay >> id;
    if (x.s.status() != QDataStream::Ok || relay == yo_)
        return;
    // Welcomed by another relay: an older connection held here lets go.
    if (Puesto* d = local_.dueno(id))
        enviar(d, [d, id] { d->soltar_maquina(id); });
}

void EnrutadorNats::al_pedido(const QString& id, const QByteArray& datos, const QByteArray& responder_a)
{
    if (responder_a.isEmpty())
        return;
    ClienteNats* nats = &nats_;
    Puesto* d = local_.dueno(id);
    bool enviado = false;
    if (d && datos.startsWith(SONDEO)) {
        enviado = enviar(d, [d, id, nats, responder_a] {
            d->sondear_maquina(id, [nats, responder_a](bool contesta) {
                nats->publicar(responder_a, QByteArray(1, contesta ? CONTESTA : CALLA));
            });
        });
    } else if (d) {
        // Decoded and answered on the worker: this thread only hands over.
        enviado = enviar(d, [d, id, nats, datos, responder_a] {
            const std::optional<LlamadaApi> llamada = llamada_de_bytes(datos);
            if (!llamada || llamada->id != id) {
                nats->publicar(responder_a, QByteArray(1, NADIE));
                return;
            }
            d->atender_api(*llamada, [nats, responder_a](const Respuesta& r) {
                nats->publicar(responder_a, respuesta_a_bytes(r));  // thread-safe
            });
        });
    }
    if (!enviado)
        nats_.publicar(responder_a, QByteArray(1, NADIE));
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
                if (r == ClienteNats::Resultado::respondida && respuesta.startsWith(RESPUESTA)) {
                    // Decoded on the phone's worker, not here.
                    enviar(origen, [origen, n, respuesta] {
                        origen->devolver(
                            n, respuesta_de_bytes(respuesta).value_or(negativa(502, protocolo::SIN_RESPUESTA)));
                    });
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
        nats_.preguntar(TEMA_MAQUINA + id.toUtf8(), QByteArray(1, SONDEO), plazo_sondeo_,
            [this, vivo = QPointer<QObject>(&ancla_), origen, n](
                ClienteNats::Resultado r, const QByteArray& respuesta) {
                if (!vivo)
                    return;
                const bool contesta = r == ClienteNats::Resultado::respondida && respuesta.startsWith(CONTESTA);
                enviar(origen, [origen, n, contesta] { origen->devolver(n, contesta); });
            });
    });
}

}  // namespace tocalia::relay_server
