// Test peers of the relay server: the real tocalia-relay program run as a
// process on loopback, a phone that speaks its JSON API over HTTP (with its
// own cookie), and a minimal jukebox written with Qt's WebSocket client.
#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QWebSocket>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

namespace tocalia::test {

// The real program: `tocalia-relay --datos <its own folder> ...`.
class RelayReal {
public:
    RelayReal();
    ~RelayReal();

    QString datos() const { return datos_.path(); }
    // Starts the server (port 0: a free one, kept for later restarts) and
    // waits for its "escuchando" line; false when it did not come.
    bool arrancar(const QStringList& extra = {});
    // SIGTERM, then waits for the process to end.
    void detener();
    bool corriendo() const { return proceso_ && proceso_->state() == QProcess::Running; }
    quint16 puerto() const { return puerto_; }
    // Everything the running server wrote to stderr so far.
    QString errores();
    QString url_ws() const;
    QString url_http() const;

    struct Salida {
        int codigo = -1;
        QString out;
        QString err;
    };
    // An operator command on the same data folder (--registrar, --pin, ...).
    Salida orden(const QStringList& args) const;
    // Registers the machine and gives the secret it printed.
    QString registrar(const QString& id) const;

private:
    QTemporaryDir datos_;
    std::unique_ptr<QProcess> proceso_;
    quint16 puerto_ = 0;
    QStringList extra_;
    QString errores_;
};

// A phone as a browser is one: one cookie jar (it opens the page first when
// it has no session yet), its POSTs as JSON with the page's Origin; requests
// waited on while the event loop runs.
class Telefono {
public:
    explicit Telefono(QString base);
    struct Respuesta {
        int estado = 0;
        QByteArray cuerpo;
        nlohmann::ordered_json json;  // null when the body is not JSON
    };
    Respuesta get(const QString& ruta);
    Respuesta post(const QString& ruta, const QByteArray& cuerpo);
    Respuesta post(const QString& ruta, const nlohmann::ordered_json& cuerpo)
    {
        return post(ruta, QByteArray::fromStdString(cuerpo.dump()));
    }

private:
    Respuesta esperar(class QNetworkReply* r);
    QString base_;
    QNetworkAccessManager red_;
};

// A jukebox in a few lines: greets, then answers every "peticion" through
// `responder` (by default {"ok": true, "items": []}).
class TocaliaFalsa {
public:
    using ordered_json = nlohmann::ordered_json;
    TocaliaFalsa();
    // Connects and greets; true once welcomed.
    bool conectar(const QString& url_ws, const QString& id, const QString& secreto, const QString& pin = {});
    QWebSocket& socket() { return ws_; }
    std::function<ordered_json(const ordered_json& peticion)> responder;
    std::vector<ordered_json> recibidos;
    bool cerrado = false;

private:
    QWebSocket ws_;
};

}  // namespace tocalia::test
