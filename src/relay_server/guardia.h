// The limits that Qt HTTP Server 6.4 does not enforce by itself, applied at
// each socket before Qt reads it: header size and count, header and
// keep-alive time-outs, request framing (Content-Length against
// Transfer-Encoding), "Connection: close" and HTTP/1.0, and after the
// upgrade the data a WebSocket peer leaves unread.
//
// Its readyRead handler is connected before Qt HTTP Server's own, so it sees
// each chunk first (peek) and can answer and drain a bad request before Qt
// parses it. After the upgrade Qt WebSockets reads first and answers pings
// itself, with no hook: frames cannot be checked here (masking, the rate of
// control frames); only what piles up unsent is bounded. Server thread only.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>

class QWebSocket;

namespace tocalia::relay_server {

struct LimitesConexion {
    std::chrono::milliseconds cabeceras{10000};  // from the first byte of a request to its blank line
    std::chrono::milliseconds inactiva{60000};  // a kept-alive connection with nothing to do
    // A request Qt took and never handed on (one its parser refused) would
    // otherwise hold its connection forever; every answer comes far sooner.
    std::chrono::milliseconds sin_respuesta{60000};
    qsizetype max_linea = 8 * 1024;
    qsizetype max_cabeceras = 16 * 1024;
    int max_campos = 100;
    qint64 max_peticion = 64 * 1024;  // headers and body of one request
    qint64 max_sin_enviar = 1024 * 1024;  // a WebSocket's data the peer has not taken
    // What a WebSocket not yet welcomed may make the server send (pongs):
    // the only answer it is owed is the welcome or the refusal.
    qint64 max_antes_de_bienvenida = 16 * 1024;
};

class Guardia : public QObject {
public:
    explicit Guardia(LimitesConexion limites, QObject* parent = nullptr);
    ~Guardia() override;

    // A new connection from the listening server (before Qt HTTP Server
    // connects its own handlers).
    // `atendida`: a kept-alive connection handed over from another worker
    // between two requests (its idle time is keep-alive time).
    void vigilar(QTcpSocket* s, bool atendida = false);
    // Between requests: nothing of one read, nothing unanswered.
    bool en_reposo(QTcpSocket* s) const;
    // A refused request was answered here already: Qt's request, if it
    // still comes, gets nothing more.
    bool rechazada(QTcpSocket* s) const;
    // The answer to the oldest open request of `s` is being written: true
    // when the connection must close after it.
    bool respondida(QTcpSocket* s);
    // The upgraded connection now belongs to `ws`: one whose peer leaves
    // more than `max_sin_enviar` unread is dropped.
    void websocket(QWebSocket* ws);
    // The machine behind `ws` was welcomed: it may be sent more than
    // `max_antes_de_bienvenida`.
    void bienvenida(QWebSocket* ws);
    // A welcomed machine's connection moves to another worker: this guard
    // stops watching it and gives its TCP socket (null: not one it
    // watches, or bytes of it are still waiting either way).
    QTcpSocket* soltar(QWebSocket* ws);
    // Takes in a welcomed machine's connection another guard let go.
    void acoger(QTcpSocket* s, QWebSocket* ws);

    int vigiladas() const { return static_cast<int>(conexiones_.size()); }

private:
    struct Conexion;
    void leer(Conexion& c);
    void leer_tramas(Conexion& c);
    void atar(const std::shared_ptr<Conexion>& c);
    void rechazar(Conexion& c, int estado, const char* razon, const char* mensaje);
    void revisar();

    const LimitesConexion limites_;
    QHash<QTcpSocket*, std::shared_ptr<Conexion>> conexiones_;
    QTimer reloj_;
};

}  // namespace tocalia::relay_server
