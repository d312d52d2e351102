/*
 * Speaks WebSocket as a client over a Qt TCP or TLS socket, in blocking style: conectar opens the
 * transport and makes the HTTP upgrade, then enviar writes one masked frame per message and
 * recibir_texto takes one frame per call. Each wait goes through esperar, which runs short local
 * event loops on the calling thread, so that thread's other events are delivered in the middle of
 * a call. Received bytes gather in buffer_, shared by the greeting and the frame reader, and leave
 * it only as a whole header or frame. Broken connections and a raised stop flag come out as
 * ErrorConexion.
 */
#include "tocalia/remote/websocket.h"

#include "tocalia/core/certificados.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QList>
#include <QRandomGenerator>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QtEndian>
#include <algorithm>

namespace tocalia {

namespace {

// Negative seconds give a deadline that has already expired; 0.25 gives 250 ms. With zero, esperar
// still tests its condition once but runs no loop, so only what the socket already holds is seen.
QDeadlineTimer plazo_de(double segundos)
{
    return QDeadlineTimer(std::max<qint64>(0, static_cast<qint64>(segundos * 1000.0)));
}

// RFC 6455 wants an unpredictable mask, fresh for each frame, hence the system generator; its 32
// bits are cut into four bytes.
std::array<quint8, 4> mascara_nueva()
{
    const quint32 r = QRandomGenerator::system()->generate();
    return {static_cast<quint8>(r), static_cast<quint8>(r >> 8), static_cast<quint8>(r >> 16),
        static_cast<quint8>(r >> 24)};
}

}  // namespace

// Only parses the address; conectar opens the socket. `parada` may be empty; otherwise esperar
// polls it between slices.
WebSocket::WebSocket(const QString& url, std::function<bool()> parada)
    : parada_(std::move(parada))
{
    const QUrl u(url.trimmed());
    const QString esquema = u.scheme().toLower();
    seguro_ = esquema == QLatin1String("wss") || esquema == QLatin1String("https");
    host_ = u.host().isEmpty() ? QStringLiteral("localhost") : u.host();
    puerto_ = u.port(seguro_ ? 443 : 80);
    ruta_ = u.path(QUrl::FullyEncoded);
    if (ruta_.isEmpty())
        ruta_ = QStringLiteral("/");
    if (u.hasQuery())
        ruta_ += QLatin1Char('?') + u.query(QUrl::FullyEncoded);
}

// May take up to a second, the time cerrar allows the close frame.
WebSocket::~WebSocket()
{
    cerrar();
}

// The answer RFC 6455 expects for a key: SHA-1 over the base64 text of the key, not its 16 raw
// bytes, followed by the protocol's fixed GUID. The 20-byte digest becomes 28 base64 characters.
QByteArray WebSocket::aceptacion(const QByteArray& clave)
{
    return QCryptographicHash::hash(clave + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1)
        .toBase64();
}

QByteArray WebSocket::armar_trama(quint8 opcode, const QByteArray& datos, const std::array<quint8, 4>& mascara)
{
    QByteArray t;
    const qsizetype n = datos.size();
    // The longest header is 14 bytes: 2 fixed, 8 of extended length and 4 of mask.
    t.reserve(n + 14);
    // The high bit marks a final frame, so a message is never split; a text (opcode 1) starts with
    // 0x81.
    t.append(static_cast<char>(0x80 | (opcode & 0x0F)));
    if (n < 126) {
        t.append(static_cast<char>(0x80 | n));
    } else if (n <= 0xFFFF) {
        // 0xFE is the mask bit plus 126, which announces a 16-bit big-endian length: 300 bytes go
        // as FE 01 2C. Below, 0xFF is the mask bit plus 127, for a 64-bit length.
        t.append(static_cast<char>(0xFE));
        char largo[2];
        qToBigEndian<quint16>(static_cast<quint16>(n), largo);
        t.append(largo, 2);
    } else {
        t.append(static_cast<char>(0xFF));
        char largo[8];
        qToBigEndian<quint64>(static_cast<quint64>(n), largo);
        t.append(largo, 8);
    }
    for (quint8 m : mascara)
        t.append(static_cast<char>(m));
    const qsizetype inicio = t.size();
    t.append(datos);
    char* p = t.data() + inicio;
    for (qsizetype i = 0; i < n; ++i)
        p[i] = static_cast<char>(p[i] ^ mascara[static_cast<size_t>(i % 4)]);
    return t;
}

// Takes the first whole frame off the buffer. While any part is missing it returns nothing and
// leaves the buffer untouched, so the caller can append more bytes and parse again from the start.
std::optional<WebSocket::Trama> WebSocket::extraer_trama(QByteArray& buffer)
{
    if (buffer.size() < 2)
        return std::nullopt;
    const auto* d = reinterpret_cast<const uchar*>(buffer.constData());
    const quint8 opcode = d[0] & 0x0F;
    const bool enmascarada = (d[1] & 0x80) != 0;
    quint64 largo = d[1] & 0x7F;
    qsizetype pos = 2;
    if (largo == 126) {
        if (buffer.size() < 4)
            return std::nullopt;
        largo = qFromBigEndian<quint16>(d + 2);
        pos = 4;
    } else if (largo == 127) {
        if (buffer.size() < 10)
            return std::nullopt;
        largo = qFromBigEndian<quint64>(d + 2);
        pos = 10;
    }
    // Checked before waiting for the payload, so an oversized frame is refused from its header
    // alone, and before the cast below, where a huge 64-bit length could turn negative.
    if (largo > static_cast<quint64>(MAX_TRAMA)) {
        throw ErrorConexion(QStringLiteral("trama demasiado grande del servidor (%1 bytes, el limite es %2)")
                                .arg(largo)
                                .arg(MAX_TRAMA));
    }
    std::array<quint8, 4> mascara{};
    if (enmascarada) {
        if (buffer.size() < pos + 4)
            return std::nullopt;
        std::copy_n(d + pos, 4, mascara.begin());
        pos += 4;
    }
    const auto n = static_cast<qsizetype>(largo);
    if (buffer.size() - pos < n)
        return std::nullopt;
    Trama t{opcode, buffer.mid(pos, n)};
    if (enmascarada) {
        for (qsizetype i = 0; i < n; ++i)
            t.datos[i] = static_cast<char>(t.datos[i] ^ mascara[static_cast<size_t>(i % 4)]);
    }
    // Bytes after this frame belong to the next one and stay for the next call.
    buffer.remove(0, pos + n);
    return t;
}

// Returns true once `listo` holds and false when the deadline passes first; throws if the stop
// flag rises, unless `vigilar` is false. The condition is tested first, so one already met wins
// over both the flag and an expired deadline.
bool WebSocket::esperar(const std::function<bool()>& listo, const QDeadlineTimer& plazo, bool vigilar)
{
    while (!listo()) {
        if (vigilar && parada_ && parada_())
            throw ErrorConexion(QStringLiteral("conexion detenida"));
        if (plazo.hasExpired())
            return false;
        // A local loop lets the socket (and TLS) make progress; the timer
        // bounds each slice so the stop flag is seen within REBANADA_MS.
        QEventLoop bucle;
        QTimer::singleShot(std::clamp<qint64>(plazo.remainingTime(), 1, REBANADA_MS), &bucle, &QEventLoop::quit);
        if (socket_) {
            // These signals only wake the loop; `listo` decides again on each turn. Using the loop
            // as context drops the connections when it is destroyed at the end of the slice.
            QObject::connect(socket_.get(), &QIODevice::readyRead, &bucle, &QEventLoop::quit);
            QObject::connect(socket_.get(), &QIODevice::bytesWritten, &bucle, &QEventLoop::quit);
            QObject::connect(socket_.get(), &QAbstractSocket::stateChanged, &bucle, &QEventLoop::quit);
            QObject::connect(socket_.get(), &QAbstractSocket::errorOccurred, &bucle, &QEventLoop::quit);
            if (auto* ssl = qobject_cast<QSslSocket*>(socket_.get())) {
                QObject::connect(ssl, &QSslSocket::encrypted, &bucle, &QEventLoop::quit);
                QObject::connect(ssl, &QSslSocket::encryptedBytesWritten, &bucle, &QEventLoop::quit);
            }
        }
        bucle.exec();
    }
    return true;
}

QString WebSocket::error_socket() const
{
    if (!socket_ || socket_->error() == QAbstractSocket::UnknownSocketError)
        return QStringLiteral("conexion cerrada por el servidor");
    return socket_->errorString();
}

void WebSocket::conectar(double timeout)
{
    // A second conectar starts clean, without the old socket or its leftover bytes.
    cerrar();
    QEventLoop asegura_despachador;  // sockets need this thread's event dispatcher
    // The same span is granted again to the steps of the greeting, so the whole call can last
    // longer than `timeout`.
    const qint64 plazo_ms = std::max<qint64>(1, static_cast<qint64>(timeout * 1000.0));
    const QDeadlineTimer plazo(plazo_ms);
    if (seguro_) {
        auto ssl = std::make_unique<QSslSocket>();
        ssl->setSslConfiguration(certificados::contexto_ssl());
        ssl->setPeerVerifyName(host_);
        socket_ = std::move(ssl);
        static_cast<QSslSocket*>(socket_.get())->connectToHostEncrypted(host_, static_cast<quint16>(puerto_));
    } else {
        socket_ = std::make_unique<QTcpSocket>();
        socket_->connectToHost(host_, static_cast<quint16>(puerto_));
    }
    auto* ssl = qobject_cast<QSslSocket*>(socket_.get());
    const bool listo = esperar(
        [&] {
            // Once the attempt has begun, this state means it failed, for instance by a refusal or
            // a TLS error. Ending the wait here reports that at once instead of as a timeout.
            if (socket_->state() == QAbstractSocket::UnconnectedState)
                return true;
            return ssl ? ssl->isEncrypted() : socket_->state() == QAbstractSocket::ConnectedState;
        },
        plazo);
    if (!listo)
        throw ErrorConexion(QStringLiteral("tiempo de espera agotado al conectar con %1:%2").arg(host_).arg(puerto_));
    if (socket_->state() == QAbstractSocket::UnconnectedState)
        throw ErrorConexion(error_socket());
    saludar(plazo_ms);
}

void WebSocket::saludar(qint64 plazo_ms)
{
    QByteArray bruta(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bruta.data()), 4);
    const QByteArray clave = bruta.toBase64();
    // QUrl gives an IPv6 host without brackets, but the Host header needs them: "::1" on port 8080
    // becomes "[::1]:8080".
    const QString nombre = host_.contains(QLatin1Char(':')) ? QLatin1Char('[') + host_ + QLatin1Char(']') : host_;
    const QString host =
        (puerto_ == 80 || puerto_ == 443) ? nombre : nombre + QLatin1Char(':') + QString::number(puerto_);
    // The three values go in with a single arg call: chained calls would take a "%20" inside the
    // path for a placeholder.
    const QString peticion = QStringLiteral("GET %1 HTTP/1.1\r\n"
                                            "Host: %2\r\n"
                                            "Upgrade: websocket\r\n"
                                            "Connection: Upgrade\r\n"
                                            "Sec-WebSocket-Key: %3\r\n"
                                            "Sec-WebSocket-Version: 13\r\n"
                                            "User-Agent: PlumaTono\r\n"
                                            "\r\n")
                                 .arg(ruta_, host, QString::fromLatin1(clave));
    socket_->write(peticion.toUtf8());
    auto* ssl = qobject_cast<QSslSocket*>(socket_.get());
    if (!esperar(
            [&] {
                // A close also ends this wait; an answer that arrived before it can still be read
                // below.
                return socket_->state() != QAbstractSocket::ConnectedState ||
                    (socket_->bytesToWrite() == 0 && (!ssl || ssl->encryptedBytesToWrite() == 0));
            },
            QDeadlineTimer(plazo_ms)))
        throw ErrorConexion(QStringLiteral("tiempo de espera agotado durante el saludo"));

    const QString cerro = QStringLiteral("el servidor cerro durante el saludo");
    qsizetype fin = -1;
    while ((fin = buffer_.indexOf("\r\n\r\n")) < 0) {
        if (buffer_.size() > LIMITE_CABEZA)
            throw ErrorConexion(QStringLiteral("respuesta demasiado larga del servidor"));
        if (!leer_mas(QDeadlineTimer(plazo_ms), cerro))
            throw ErrorConexion(QStringLiteral("tiempo de espera agotado durante el saludo"));
    }
    const QByteArray cabeza = buffer_.left(fin);
    // Only the header and its blank line go; frames that came in the same read stay for
    // recibir_texto.
    buffer_.remove(0, fin + 4);

    const QList<QByteArray> lineas = cabeza.split('\n');
    const QString estado = QString::fromLatin1(lineas.value(0)).trimmed();
    if (!estado.contains(QLatin1String("101")))
        throw ErrorConexion(QStringLiteral("el servidor respondio: ") + estado);
    // RFC 6455 4.1: the client must check the server echoed our key.
    QByteArray acepta;
    // Header names are compared in lower case, and trimming removes the CR left by the split.
    // Without the header `acepta` stays empty and cannot match.
    for (qsizetype i = 1; i < lineas.size(); ++i) {
        const QByteArray& l = lineas[i];
        const qsizetype dos_puntos = l.indexOf(':');
        if (dos_puntos > 0 && l.left(dos_puntos).trimmed().toLower() == "sec-websocket-accept")
            acepta = l.mid(dos_puntos + 1).trimmed();
    }
    if (acepta != aceptacion(clave))
        throw ErrorConexion(QStringLiteral("el servidor no confirmo el saludo WebSocket"));
    // Set only now, so cerrar sends no close frame to a server that never finished the greeting.
    abierto_ = true;
}

// Appends what has arrived to buffer_. Returns false on timeout and throws `si_cierra` only when
// the connection ended with nothing left to read, so bytes sent just before a close are not lost.
bool WebSocket::leer_mas(const QDeadlineTimer& plazo, const QString& si_cierra)
{
    const bool hay = esperar(
        [&] { return socket_->bytesAvailable() > 0 || socket_->state() != QAbstractSocket::ConnectedState; }, plazo);
    if (!hay)
        return false;
    const QByteArray llegado = socket_->readAll();
    if (llegado.isEmpty())
        throw ErrorConexion(si_cierra);
    buffer_ += llegado;
    return true;
}

// Returns once Qt has handed the frame to the system, counting the encrypted bytes too under TLS.
// `vigilar` false is for closing: it ignores the stop flag and waits 1 s instead of 15.
void WebSocket::enviar(quint8 opcode, const QByteArray& datos, bool vigilar)
{
    if (!socket_)
        throw ErrorConexion(QStringLiteral("socket cerrado"));
    socket_->write(armar_trama(opcode, datos, mascara_nueva()));
    auto* ssl = qobject_cast<QSslSocket*>(socket_.get());
    const bool escrito = esperar(
        [&] {
            return socket_->state() != QAbstractSocket::ConnectedState ||
                (socket_->bytesToWrite() == 0 && (!ssl || ssl->encryptedBytesToWrite() == 0));
        },
        QDeadlineTimer(vigilar ? 15000 : 1000), vigilar);
    // Tested before `escrito`, because the wait also succeeds when the connection drops.
    if (socket_->state() != QAbstractSocket::ConnectedState)
        throw ErrorConexion(error_socket());
    if (!escrito)
        throw ErrorConexion(QStringLiteral("tiempo de espera agotado al enviar"));
}

void WebSocket::enviar_texto(const QString& texto)
{
    enviar(Opcode::texto, texto.toUtf8());
}

bool WebSocket::esperar_datos(double timeout)
{
    if (!socket_)
        return false;
    // Bytes already moved to buffer_ no longer count in bytesAvailable, so waiting on the socket
    // alone could miss a frame held here.
    if (!buffer_.isEmpty())
        return true;
    // A closed connection also gives true; the next recibir_texto then throws the reason.
    return esperar([&] { return socket_->bytesAvailable() > 0 || socket_->state() != QAbstractSocket::ConnectedState; },
        plazo_de(timeout));
}

// Nothing returned means no socket, no frame begun in time, or a frame without text, such as a
// ping; the caller can simply call again. A close, from either the frame or the socket, throws.
std::optional<QString> WebSocket::recibir_texto(double timeout)
{
    if (!socket_)
        return std::nullopt;
    const QString cerrada = QStringLiteral("conexion cerrada por el servidor");
    while (buffer_.size() < 2) {
        if (!leer_mas(plazo_de(timeout), cerrada))
            return std::nullopt;  // what came stays in the buffer
    }
    const QDeadlineTimer resto = plazo_de(timeout);
    std::optional<Trama> t;
    while (!(t = extraer_trama(buffer_))) {
        // Once a frame has begun, one deadline covers all the rest of it, and running out is an
        // error rather than an empty result.
        if (!leer_mas(resto, cerrada))
            throw ErrorConexion(QStringLiteral("tiempo de espera agotado a mitad de una trama"));
    }
    switch (t->opcode) {
    case cierre:
        throw ErrorConexion(QStringLiteral("el servidor cerro la conexion"));
    case ping:
        // The pong must carry the ping's own payload back.
        enviar(pong, t->datos);
        return std::nullopt;
    case texto:
    case continuacion:
        return QString::fromUtf8(t->datos);
    default:
        return std::nullopt;
    }
}

// Does nothing without a socket, so it can be called repeatedly.
void WebSocket::cerrar()
{
    if (!socket_)
        return;
    if (abierto_ && socket_->state() == QAbstractSocket::ConnectedState) {
        try {
            // Unwatched, because the stop flag may be why we are closing; a watched send would
            // throw and the abort below could drop the frame unsent.
            enviar(cierre, {}, false);
        } catch (const ErrorConexion&) {
            // closing anyway
        }
    }
    socket_->abort();
    socket_.reset();
    buffer_.clear();
    abierto_ = false;
}

}  // namespace tocalia
