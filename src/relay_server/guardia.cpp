#include "relay_server/guardia.h"

#include "tocalia/remote/protocolo.h"

#include <QSslSocket>
#include <QWebSocket>
#include <optional>
#include <sys/socket.h>

namespace tocalia::relay_server {

using Reloj = std::chrono::steady_clock;

struct Guardia::Conexion {
    QPointer<QTcpSocket> s;
    enum class Fase { cabeceras, cuerpo, websocket, rechazada } fase = Fase::cabeceras;
    // the request being read
    QByteArray bloque;  // its headers so far
    qsizetype linea = 0;  // length of the header line being read
    int campos = 0;
    qint64 bytes = 0;  // of this request, headers and body
    qint64 cuerpo = 0;  // body bytes still to come
    std::optional<Reloj::time_point> empezada;
    // the requests read and not yet answered: whether each closes the connection
    QList<bool> abiertas;
    bool atendio = false;  // one request answered: idle time is keep-alive
    Reloj::time_point actividad = Reloj::now();
    // after the upgrade
    QPointer<QWebSocket> ws;
    bool bienvenida = false;
    qint64 escritos = 0;
    bool rota = false;
};

namespace {

QByteArray respuesta_cruda(int estado, const char* razon, const char* mensaje)
{
    const QByteArray cuerpo = QByteArray::fromStdString(
        protocolo::resultado(false, mensaje).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    return "HTTP/1.1 " + QByteArray::number(estado) + ' ' + razon +
        "\r\nContent-Type: application/json; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
        QByteArray::number(cuerpo.size()) + "\r\n\r\n" + cuerpo;
}

// The header's value when the line is that header (name case-insensitive).
std::optional<QByteArray> valor(const QByteArray& linea, const char* nombre)
{
    const qsizetype dos = linea.indexOf(':');
    if (dos <= 0 || linea.left(dos).trimmed().compare(nombre, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return linea.mid(dos + 1).trimmed();
}

bool tiene_token(const QByteArray& lista, const char* token)
{
    for (const QByteArray& t : lista.split(','))
        if (t.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

}  // namespace

Guardia::Guardia(LimitesConexion limites, QObject* parent)
    : QObject(parent)
    , limites_(limites)
{
    reloj_.setInterval(250);
    connect(&reloj_, &QTimer::timeout, this, &Guardia::revisar);
    reloj_.start();
}

Guardia::~Guardia() = default;

void Guardia::vigilar(QTcpSocket* s, bool atendida)
{
    auto c = std::make_shared<Conexion>();
    c->s = s;
    c->atendio = atendida;
    conexiones_.insert(s, c);
    std::weak_ptr<Conexion> debil = c;
    connect(s, &QIODevice::readyRead, this, [this, debil] {
        if (const auto c = debil.lock(); c && c->s)
            c->fase == Conexion::Fase::websocket ? leer_tramas(*c) : leer(*c);
    });
}

bool Guardia::rechazada(QTcpSocket* s) const
{
    const auto c = conexiones_.value(s);
    return c && c->fase == Conexion::Fase::rechazada;
}

bool Guardia::en_reposo(QTcpSocket* s) const
{
    const auto c = conexiones_.value(s);
    return c && c->fase == Conexion::Fase::cabeceras && !c->empezada && c->abiertas.isEmpty();
}

bool Guardia::respondida(QTcpSocket* s)
{
    const auto c = conexiones_.value(s);
    if (!c)
        return false;
    c->atendio = true;
    c->actividad = Reloj::now();
    return c->abiertas.isEmpty() ? false : c->abiertas.takeFirst();
}

void Guardia::rechazar(Conexion& c, int estado, const char* razon, const char* mensaje)
{
    c.fase = Conexion::Fase::rechazada;
    c.s->readAll();  // Qt's parser, next in line, finds nothing
    c.s->write(respuesta_cruda(estado, razon, mensaje));
    // Closing with the peer's body still arriving would answer it with a
    // reset, which can throw away the answer before the peer reads it. So
    // only the sending half closes once the answer is out; what still comes
    // is read and dropped until the peer closes or the wait for a refused
    // connection runs out.
    QTcpSocket* s = c.s;
    auto* ssl = qobject_cast<QSslSocket*>(s);
    auto medio_cierre = [s, ssl, hecho = false]() mutable {
        if (hecho || s->bytesToWrite() > 0 || (ssl && ssl->encryptedBytesToWrite() > 0))
            return;
        hecho = true;
        if (ssl)
            ssl->flush();
        ::shutdown(static_cast<int>(s->socketDescriptor()), SHUT_WR);
    };
    connect(s, &QIODevice::bytesWritten, s, medio_cierre);
    if (ssl)
        connect(ssl, &QSslSocket::encryptedBytesWritten, s, medio_cierre);
    s->flush();
    medio_cierre();
}

void Guardia::leer(Conexion& c)
{
    if (c.fase == Conexion::Fase::rechazada) {
        c.s->readAll();
        return;
    }
    const QByteArray nuevo = c.s->peek(c.s->bytesAvailable());
    const auto ahora = Reloj::now();
    c.actividad = ahora;
    qsizetype i = 0;
    while (i < nuevo.size()) {
        if (c.fase == Conexion::Fase::cuerpo) {
            const qint64 k = std::min<qint64>(c.cuerpo, nuevo.size() - i);
            c.cuerpo -= k;
            c.bytes += k;
            i += k;
            if (c.bytes > limites_.max_peticion)
                return rechazar(c, 413, "Payload Too Large", "El pedido es demasiado grande");
            if (c.cuerpo == 0)
                c.fase = Conexion::Fase::cabeceras;
            continue;
        }
        if (c.fase != Conexion::Fase::cabeceras)
            return;
        // Bytes of headers, up to and including the end of the line.
        const qsizetype fin = nuevo.indexOf('\n', i);
        const qsizetype hasta = fin < 0 ? nuevo.size() : fin + 1;
        if (!c.empezada) {
            // blank lines between requests are allowed and ignored
            if (nuevo[i] == '\r' || nuevo[i] == '\n') {
                ++i;
                continue;
            }
            c.empezada = ahora;
            c.bloque.clear();
            c.linea = 0;
            c.campos = 0;
            c.bytes = 0;
        }
        c.linea += hasta - i;
        c.bytes += hasta - i;
        if (c.linea > limites_.max_linea || c.bloque.size() + (hasta - i) > limites_.max_cabeceras)
            return rechazar(
                c, 431, "Request Header Fields Too Large", "Las cabeceras del pedido son demasiado grandes");
        c.bloque.append(nuevo.constData() + i, hasta - i);
        i = hasta;
        if (fin < 0)
            break;
        const bool vacia = c.linea <= 2;
        c.linea = 0;
        if (!vacia) {
            if (++c.campos > limites_.max_campos + 1)  // the request line is no field
                return rechazar(c, 431, "Request Header Fields Too Large", "El pedido trae demasiadas cabeceras");
            continue;
        }
        // The blank line: the headers are whole.
        const QList<QByteArray> lineas = c.bloque.split('\n');
        const QByteArray primera = lineas.value(0).trimmed();
        bool cerrar = primera.endsWith("HTTP/1.0");
        std::optional<qint64> largo;
        bool transferencia = false, mejora = false, malo = false;
        for (qsizetype n = 1; n < lineas.size(); ++n) {
            const QByteArray& l = lineas[n];
            if (const auto v = valor(l, "Content-Length")) {
                bool ok = false;
                const qint64 x = v->toLongLong(&ok);
                if (!ok || x < 0 || (largo && *largo != x))
                    malo = true;
                largo = x;
            } else if (valor(l, "Transfer-Encoding")) {
                transferencia = true;
            } else if (const auto v = valor(l, "Connection")) {
                if (tiene_token(*v, "close"))
                    cerrar = true;
                else if (tiene_token(*v, "keep-alive"))
                    cerrar = cerrar && !primera.endsWith("HTTP/1.0");
            } else if (const auto v = valor(l, "Upgrade")) {
                mejora = v->compare("websocket", Qt::CaseInsensitive) == 0;
            }
        }
        if (malo || (transferencia && largo))
            return rechazar(c, 400, "Bad Request", "El pedido no se entiende (largo del cuerpo contradictorio)");
        if (transferencia)
            return rechazar(c, 411, "Length Required", "El pedido debe decir el largo de su cuerpo");
        c.empezada.reset();
        c.abiertas.append(cerrar);
        if (mejora) {
            c.fase = Conexion::Fase::websocket;
            return;  // the WebSocket server reads the rest
        }
        c.cuerpo = largo.value_or(0);
        if (c.cuerpo > 0)
            c.fase = Conexion::Fase::cuerpo;
        if (c.bytes + c.cuerpo > limites_.max_peticion)
            return rechazar(c, 413, "Payload Too Large", "El pedido es demasiado grande");
    }
}

void Guardia::websocket(QWebSocket* ws)
{
    // The upgraded socket is the one whose peer is this WebSocket's.
    for (const auto& c : std::as_const(conexiones_)) {
        if (c->fase != Conexion::Fase::websocket || c->ws || !c->s || c->s->peerPort() != ws->peerPort() ||
            c->s->peerAddress() != ws->peerAddress())
            continue;
        c->ws = ws;
        atar(c);
        return;
    }
}

void Guardia::atar(const std::shared_ptr<Conexion>& c)
{
    // Qt WebSockets reads the socket in a handler connected before this
    // one and answers each ping there: after it, the unsent pongs show.
    std::weak_ptr<Conexion> debil = c;
    connect(c->s, &QIODevice::readyRead, this, [this, debil] {
        if (const auto c = debil.lock(); c && c->s)
            leer_tramas(*c);
    });
    // Before the welcome the server owes one message: more going out is
    // Qt answering a flood of pings.
    connect(c->s, &QIODevice::bytesWritten, this, [this, debil](qint64 n) {
        const auto c = debil.lock();
        if (!c || !c->s || c->bienvenida || c->rota)
            return;
        c->escritos += n;
        if (c->escritos > limites_.max_antes_de_bienvenida) {
            c->rota = true;
            c->s->abort();
        }
    });
}

QTcpSocket* Guardia::soltar(QWebSocket* ws)
{
    for (auto it = conexiones_.begin(); it != conexiones_.end(); ++it) {
        const auto& c = *it;
        if (c->ws != ws)
            continue;
        QTcpSocket* s = c->s;
        if (!s || c->rota || !c->bienvenida || s->state() != QAbstractSocket::ConnectedState ||
            s->bytesAvailable() > 0 || s->bytesToWrite() > 0)
            return nullptr;
        s->disconnect(this);
        conexiones_.erase(it);
        return s;
    }
    return nullptr;
}

void Guardia::acoger(QTcpSocket* s, QWebSocket* ws)
{
    auto c = std::make_shared<Conexion>();
    c->s = s;
    c->fase = Conexion::Fase::websocket;
    c->ws = ws;
    c->bienvenida = true;
    conexiones_.insert(s, c);
    atar(c);
}

void Guardia::bienvenida(QWebSocket* ws)
{
    for (const auto& c : std::as_const(conexiones_))
        if (c->ws == ws)
            c->bienvenida = true;
}

void Guardia::leer_tramas(Conexion& c)
{
    if (c.rota || !c.ws)
        return;
    if (c.s->bytesToWrite() > limites_.max_sin_enviar) {
        c.rota = true;
        c.s->abort();  // the peer takes nothing: a close frame would wait in the same queue
    }
}

void Guardia::revisar()
{
    const auto ahora = Reloj::now();
    // Slow sockets opened together expire together: cutting a thousand in
    // one turn of the loop stalls every phone behind it, so a few per turn.
    int cortes = 0;
    auto cortar = [&cortes](QTcpSocket* s) {
        if (cortes < 64) {
            ++cortes;
            s->abort();
        }
    };
    for (auto it = conexiones_.begin(); it != conexiones_.end();) {
        Conexion& c = **it;
        if (!c.s || c.s->state() == QAbstractSocket::UnconnectedState) {
            it = conexiones_.erase(it);
            continue;
        }
        ++it;
        if (c.fase == Conexion::Fase::websocket) {
            if (c.ws && !c.rota && c.s->bytesToWrite() > limites_.max_sin_enviar) {
                c.rota = true;
                c.s->abort();
            }
            continue;
        }
        if (c.fase == Conexion::Fase::rechazada) {
            if (ahora - c.actividad > limites_.cabeceras)
                cortar(c.s);  // it does not take its answer
            continue;
        }
        const bool leyendo = c.empezada || c.fase == Conexion::Fase::cuerpo;
        if (c.empezada && ahora - *c.empezada > limites_.cabeceras)
            cortar(c.s);
        else if (c.fase == Conexion::Fase::cuerpo && ahora - c.actividad > limites_.inactiva)
            cortar(c.s);
        else if (!leyendo && c.abiertas.isEmpty() &&
            ahora - c.actividad > (c.atendio ? limites_.inactiva : limites_.cabeceras))
            cortar(c.s);
        else if (!c.abiertas.isEmpty() && ahora - c.actividad > limites_.sin_respuesta)
            cortar(c.s);
    }
}

}  // namespace tocalia::relay_server
