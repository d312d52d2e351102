// A small RFC 6455 client for the relay: the opening handshake, masked text
// frames out, text frames in, pings answered, polite close. No extensions,
// no subprotocols, no binary messages.
//
// Threads: one object serves one connection and belongs to the thread that
// calls conectar(); every call comes from that thread (the relay worker, not
// the GUI thread: waits run a local event loop). Other threads never touch
// it: they set the stop flag that `parada` reads, and every blocking wait
// checks it in slices of REBANADA_MS and then fails with "conexion detenida".
//
// Failures throw ErrorConexion with a text for people; after one the caller
// calls cerrar().
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QTcpSocket;

namespace tocalia {

class ErrorConexion : public std::runtime_error {
public:
    explicit ErrorConexion(const QString& mensaje)
        : std::runtime_error(mensaje.toStdString())
        , mensaje_(mensaje)
    {
    }
    const QString& mensaje() const { return mensaje_; }

private:
    QString mensaje_;
};

class WebSocket {
public:
    // The largest frame accepted from the server; a longer announced length
    // fails the connection instead of being trusted.
    static constexpr qint64 MAX_TRAMA = 16 * 1024 * 1024;
    static constexpr int LIMITE_CABEZA = 8192;
    static constexpr int REBANADA_MS = 50;

    enum Opcode : quint8 { continuacion = 0, texto = 1, binario = 2, cierre = 8, ping = 9, pong = 10 };

    // Parses the URL; opens nothing. `parada`, when given, is asked in every
    // slice of every wait; true aborts the wait.
    explicit WebSocket(const QString& url, std::function<bool()> parada = {});
    ~WebSocket();
    WebSocket(const WebSocket&) = delete;
    WebSocket& operator=(const WebSocket&) = delete;

    bool seguro() const { return seguro_; }
    const QString& host() const { return host_; }
    int puerto() const { return puerto_; }
    const QString& ruta() const { return ruta_; }
    bool conectado() const { return socket_ != nullptr; }

    // TCP (and TLS with contexto_ssl() when secure), then the handshake; the
    // time-out applies to the connection and to each step of the handshake.
    void conectar(double timeout = 12.0);
    // One masked text frame in UTF-8, written whole.
    void enviar_texto(const QString& texto);
    // The next text frame's payload (invalid UTF-8 replaced by U+FFFD), or
    // nothing when no frame started within `timeout` or the frame was not
    // text (pings are answered). Once a frame has started, the rest must
    // come within `timeout` too, or the call fails. Without a socket: nothing.
    std::optional<QString> recibir_texto(double timeout);
    // True once bytes of a frame wait to be read (or the peer has gone, which
    // the next recibir_texto reports); false after `timeout`.
    bool esperar_datos(double timeout);
    // Sends a close frame (once the handshake is done) and closes, ignoring
    // failures; safe when closed.
    void cerrar();

    // The frame codec, public for tests and the fuzzer.
    struct Trama {
        quint8 opcode = 0;
        QByteArray datos;
    };
    static QByteArray armar_trama(quint8 opcode, const QByteArray& datos, const std::array<quint8, 4>& mascara);
    // Takes one whole frame off the front of `buffer` (unmasking it if the
    // server masked it); nothing while the frame is incomplete. Throws as
    // soon as the announced length exceeds MAX_TRAMA.
    static std::optional<Trama> extraer_trama(QByteArray& buffer);
    // The Sec-WebSocket-Accept value a server must answer to `clave`.
    static QByteArray aceptacion(const QByteArray& clave);

private:
    void enviar(quint8 opcode, const QByteArray& datos, bool vigilar = true);
    // Runs this thread's events until `listo` holds (true) or the deadline
    // passes (false); with `vigilar`, a raised stop flag throws.
    bool esperar(const std::function<bool()>& listo, const QDeadlineTimer& plazo, bool vigilar = true);
    // Appends what the socket has to the buffer, waiting until the deadline
    // for it; false on time-out. A gone peer throws `si_cierra`.
    bool leer_mas(const QDeadlineTimer& plazo, const QString& si_cierra);
    void saludar(qint64 plazo_ms);
    QString error_socket() const;

    bool seguro_ = false;
    QString host_;
    int puerto_ = 80;
    QString ruta_;
    std::function<bool()> parada_;
    std::unique_ptr<QTcpSocket> socket_;
    QByteArray buffer_;
    bool abierto_ = false;  // the handshake succeeded: a close frame makes sense
};

}  // namespace tocalia
