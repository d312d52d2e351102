// The relay server: one port for the jukeboxes' WebSocket ("/ws/tocalia"),
// the phone page ("/r/<identificador>") and its JSON API
// ("/r/<identificador>/api/<ruta>"), which turns each call into a
// "peticion" to that machine and answers with the machine's own "datos".
//
// Everything runs on the thread that owns the server (an event loop); the
// registry is the only state on disk. Phone input is hostile: bodies and
// frames have ceilings, every answer is JSON or a fixed page, every refusal a
// Spanish sentence, and no handler lets an exception out.
#pragma once

#include "relay_server/guardia.h"
#include "relay_server/registro.h"
#include "relay_server/sesion.h"
#include "relay_server/uso_justo.h"

#include <QAbstractHttpServer>
#include <QHash>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QThreadPool>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>

class QWebSocket;

namespace tocalia::relay_server {

struct OpcionesServidor {
    std::chrono::seconds espera_pedido{60};
    int lecturas_por_segundo = 5;
    // A read is given up after this long; a song request after the jukebox's
    // own 8 s plus a margin, so its answer (even its time-out text) arrives.
    std::chrono::milliseconds plazo_lectura{5000};
    std::chrono::milliseconds plazo_pedido{10000};
    std::chrono::milliseconds intervalo_ping{20000};
    // A welcomed jukebox that sends nothing for this long (it reports its
    // state every 4 to 5 s) is dropped.
    std::chrono::milliseconds silencio{45000};
    // The last state report answers "estado" while it is this young.
    std::chrono::milliseconds vigencia_estado{6000};
    qint64 max_cuerpo = 4096;
    qint64 max_trama = 1024 * 1024;
    LimitesConexion limites;
    // The relay's address as phones open it ("https://relay.example.com");
    // empty: what each request's Host names. State-changing calls must come
    // from a page of this origin.
    QString direccion_publica;
    // The proxy in front, whose X-Forwarded-For and X-Forwarded-Proto are
    // believed; nothing: every peer is the client itself.
    std::optional<QHostAddress> proxy;
    // A greeting for a machine already connected waits this long for the
    // connected one to show it is alive.
    std::chrono::milliseconds sondeo{3000};
};

class ServidorRelay : public QAbstractHttpServer {
    Q_OBJECT
public:
    ServidorRelay(Registro& registro, OpcionesServidor opciones, QObject* parent = nullptr);
    ~ServidorRelay() override;

    // Listens on the address and port (0: any free one); with TLS when
    // `tls` is given. The port, or 0 with `error` set.
    quint16 escuchar(
        const QHostAddress& direccion, quint16 puerto, const std::optional<QSslConfiguration>& tls, QString* error);

    int tocalias_en_linea() const;
    // The room PIN of a connected machine (nothing when it is not connected).
    std::optional<QString> pin_en_linea(const QString& id) const;

    // What the page and the API answer, without the HTTP plumbing (the
    // fuzzer and the tests call it). `listo` may be called later.
    struct Pedido {
        QByteArray metodo;
        QString ruta;
        QByteArray consulta;  // the query string, undecoded
        QByteArray cuerpo;
        QByteArray cookie;  // the phone's token, possibly empty (checked by the server)
        bool seguro = false;  // the phone reached the relay over TLS
        QByteArray tipo_contenido;
        QByteArray origen;  // Origin
        QByteArray referente;  // Referer
        QByteArray host;
        QString direccion;  // the client's address
    };
    struct Respuesta {
        int estado = 200;
        QByteArray tipo;
        QByteArray cuerpo;
        QByteArray cookie_nueva;  // a token to hand the phone, when it had none
    };
    void atender_http(const Pedido& pedido, std::function<void(const Respuesta&)> listo);
    // A phone token the server handed out (the fuzzer and the tests make them).
    QByteArray token_nuevo() const;
    const Guardia& guardia() const { return *guardia_; }

    class Conexion;

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    friend class Conexion;
    void nuevas_websockets();
    void revisar();
    void revisar_registro();
    bool existe(const QString& id);
    Conexion* en_linea(const QString& id) const;
    void api(const QString& id, const QString& ruta, const Pedido& pedido, const QByteArray& telefono,
        std::function<void(const Respuesta&)> listo);
    void pagina(const QString& id, std::function<void(const Respuesta&)> listo);
    bool token_valido(const QByteArray& token) const;
    bool mismo_origen(const Pedido& p) const;
    void comprobar_saludo(Conexion* c, const Saludo& s);
    void seguir_saludo(Conexion* c, const Saludo& s);
    void dar_bienvenida(Conexion* c, const Saludo& s);

    Registro& registro_;
    const OpcionesServidor opciones_;
    UsoJusto uso_;
    Freno pines_maquina_, pines_direccion_;
    Freno saludos_maquina_, saludos_direccion_;
    QByteArray clave_tokens_;
    QThreadPool derivaciones_;
    int derivando_ = 0;
    Guardia* guardia_ = nullptr;
    QHash<QString, Conexion*> en_linea_;
    QList<Conexion*> conexiones_;
    QTimer reloj_;
    qint64 version_registro_ = -1;
    std::chrono::steady_clock::time_point ultimo_olvido_;
    std::chrono::steady_clock::time_point ultimo_ping_;
    bool tls_ = false;
};

}  // namespace tocalia::relay_server
