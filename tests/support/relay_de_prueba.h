// A relay server for tests, written with Qt's own WebSocket server (plain or
// TLS) on the calling thread's event loop: it records every message the
// jukebox sends and answers the greeting as `responder` says.
#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QSslConfiguration>
#include <QStringList>
#include <QWebSocket>
#include <QWebSocketServer>
#include <functional>
#include <nlohmann/json.hpp>
#include <vector>

namespace tocalia::test {

class RelayDePrueba {
public:
    using ordered_json = nlohmann::ordered_json;

    explicit RelayDePrueba(QWebSocketServer::SslMode modo = QWebSocketServer::NonSecureMode);
    // Listens on a free local port, with TLS when `ssl` is given.
    bool escuchar(const QSslConfiguration* ssl = nullptr);
    // "ws://localhost:<port>/" (or with another scheme).
    QString url(const char* esquema = "ws") const;

    // To the latest connection.
    void enviar(const ordered_json& m);
    void enviar_texto(const QString& t);
    void cortar();

    std::vector<ordered_json> de_tipo(const char* tipo) const;
    size_t cuantos(const char* tipo) const { return de_tipo(tipo).size(); }
    // The "datos" of the answer to the request with that id, or null.
    ordered_json respuesta(const ordered_json& id) const;

    // Welcomes every greeting by default; null answers nothing.
    std::function<void(QWebSocket&, const ordered_json&)> responder = [](QWebSocket& s, const ordered_json&) {
        s.sendTextMessage(QStringLiteral(R"({"tipo":"bienvenido"})"));
    };
    // Called with every message after it is recorded.
    std::function<void(const ordered_json&)> al_recibir;
    std::vector<ordered_json> recibidos;  // parsed, in arrival order
    QStringList crudos;  // as they came
    std::vector<qint64> momentos;  // ms since construction, per message
    QStringList rutas;  // request path of each connection
    int conexiones = 0;
    QElapsedTimer reloj;

private:
    QWebSocketServer servidor_;
    QPointer<QWebSocket> actual_;
};

}  // namespace tocalia::test
