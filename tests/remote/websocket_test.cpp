/*
 * Checks WebSocket, a blocking client, at three levels. Its static framing functions are tried on
 * plain byte arrays. Against a Qt server, which needs this thread's events, the client runs in a
 * worker through en_hilo. For malformed, split or missing data PeerCrudo plays the server on its
 * own thread, and the client blocks the test's thread instead. In each networked case conectar
 * comes before sending or receiving, and fallo turns an ErrorConexion into text to compare.
 */
#include "tocalia/remote/websocket.h"

#include "support/esperar.h"
#include "support/pki.h"
#include "tocalia/core/certificados.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtEndian>
#include <atomic>
#include <exception>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace tocalia {
namespace {

using test::en_hilo;

// A scripted TCP peer on its own thread, for what a well-behaved server never
// sends: it accepts one connection and runs `guion` on it.
class PeerCrudo {
public:
    // Returns once the port is known, so url() is valid straight away. guion runs on the peer's
    // thread: whatever it captures by reference must live until it has finished, and shared flags
    // must be atomic.
    explicit PeerCrudo(std::function<void(QTcpSocket&)> guion)
    {
        std::promise<int> puerto;
        auto listo = puerto.get_future();
        // mutable, because set_value changes the promise that was moved into the lambda.
        hilo_ = std::thread([this, guion = std::move(guion), p = std::move(puerto)]() mutable {
            // Never run. A std::thread has no Qt event dispatcher, and constructing a QEventLoop
            // creates the one that the sockets need.
            QEventLoop despachador;
            QTcpServer servidor;
            // Port 0 lets the system choose a free one, so the number can only be published after
            // listen.
            servidor.listen(QHostAddress::LocalHost, 0);
            p.set_value(servidor.serverPort());
            // Bounds the wait, so that the join in the destructor ends even if no client connects.
            if (!servidor.waitForNewConnection(10000))
                return;
            // Declared after servidor, its parent, so the socket is deleted before the server.
            std::unique_ptr<QTcpSocket> s(servidor.nextPendingConnection());
            guion(*s);
            s->waitForBytesWritten(2000);
            // Keeps the socket open after the script; otherwise the client would see a close that
            // the test didn't ask for. Waking at least every 50 ms lets it notice fin_.
            while (!fin_ && s->state() == QAbstractSocket::ConnectedState)
                s->waitForReadyRead(50);
        });
        puerto_ = listo.get();
    }
    ~PeerCrudo()
    {
        // Set before the join, or the loop above could keep the thread alive. It doesn't interrupt
        // guion: a script that waits on a flag of its own needs that flag set first.
        fin_ = true;
        hilo_.join();
    }
    QString url() const { return QStringLiteral("ws://127.0.0.1:%1/ws").arg(puerto_); }

private:
    std::thread hilo_;
    std::atomic<bool> fin_ = false;
    int puerto_ = 0;
};

// Reads up to the blank line that ends an HTTP head. After 5 s without data or on a disconnection
// it returns whatever has come so far.
QByteArray leer_cabeza(QTcpSocket& s)
{
    QByteArray b;
    while (!b.contains("\r\n\r\n") && s.waitForReadyRead(5000))
        b += s.readAll();
    return b;
}

QByteArray respuesta_101(const QByteArray& cabeza)
{
    QByteArray clave;
    // "Sec-WebSocket-Key:" has 18 characters; trimmed removes the space after it and the \r left
    // by splitting on \n.
    for (const QByteArray& l : cabeza.split('\n'))
        if (l.startsWith("Sec-WebSocket-Key:"))
            clave = l.mid(18).trimmed();
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
        WebSocket::aceptacion(clave) + "\r\n\r\n";
}

// A server frame: unmasked, FIN set.
QByteArray trama_servidor(quint8 opcode, const QByteArray& datos)
{
    // Starts from a client frame with a zero mask, whose XOR leaves the payload as it is, then
    // clears the mask bit and cuts out the four mask bytes just before the payload. For "ok", 81
    // 82 00 00 00 00 6F 6B has 8 bytes, so the cut starts at 8 - 2 - 4 = 2 and leaves 81 02 6F 6B.
    QByteArray t = WebSocket::armar_trama(opcode, datos, {0, 0, 0, 0});
    t[1] = static_cast<char>(t[1] & 0x7F);
    t.remove(t.size() - datos.size() - 4, 4);
    return t;
}

// Only ErrorConexion is caught; another exception goes on and fails the test. The text returned
// when nothing is thrown can't be mistaken for one of the expected messages.
QString fallo(const std::function<void()>& f)
{
    try {
        f();
    } catch (const ErrorConexion& e) {
        return e.mensaje();
    }
    return QStringLiteral("(sin fallo)");
}

TEST(WebSocketUrl, EsquemaHostPuertoYRuta)
{
    // Without a port the scheme decides, 443 or 80; http and https work like ws and wss. An empty
    // path becomes "/", the query stays, the fragment is dropped, and a missing host means
    // localhost.
    struct {
        const char* url;
        bool seguro;
        const char* host;
        int puerto;
        const char* ruta;
    } casos[] = {
        {"wss://relay.ejemplo.com", true, "relay.ejemplo.com", 443, "/"},
        {"ws://relay.ejemplo.com:8080/x?y=1#parte", false, "relay.ejemplo.com", 8080, "/x?y=1"},
        {"https://h/ws/tocalia", true, "h", 443, "/ws/tocalia"},
        {"http://h:81", false, "h", 81, "/"},
        {"ws:///solo/ruta", false, "localhost", 80, "/solo/ruta"},
    };
    for (const auto& c : casos) {
        const WebSocket ws(QString::fromLatin1(c.url));
        EXPECT_EQ(ws.seguro(), c.seguro) << c.url;
        EXPECT_EQ(ws.host(), QLatin1String(c.host)) << c.url;
        EXPECT_EQ(ws.puerto(), c.puerto) << c.url;
        EXPECT_EQ(ws.ruta(), QLatin1String(c.ruta)) << c.url;
        EXPECT_FALSE(ws.conectado());
    }
}

TEST(WebSocketTrama, LargosDe7_16Y64BitsConMascaraNueva)
{
    // The lengths sit on both sides of each change of format. Up to 125 the length fits in byte 1;
    // 126 there announces two more bytes and 127 announces eight. The mask bit 0x80 is added,
    // giving 0xFE and 0xFF.
    struct {
        qsizetype largo;
        qsizetype cabecera;  // header bytes before the mask
        quint8 byte1;
    } casos[] = {{0, 2, 0x80}, {125, 2, 0x80 | 125}, {126, 4, 0xFE}, {65535, 4, 0xFE}, {65536, 10, 0xFF}};
    for (const auto& c : casos) {
        const QByteArray datos(c.largo, 'a');
        const QByteArray t = WebSocket::armar_trama(WebSocket::texto, datos, {1, 2, 3, 4});
        // Header, four mask bytes and payload: 126 bytes of data make 4 + 4 + 126 = 134. ASSERT,
        // because the bytes are indexed next.
        ASSERT_EQ(t.size(), c.cabecera + 4 + c.largo);
        EXPECT_EQ(static_cast<quint8>(t[0]), 0x81);
        EXPECT_EQ(static_cast<quint8>(t[1]), c.byte1);
        const auto* d = reinterpret_cast<const uchar*>(t.constData());
        if (c.cabecera == 4) {
            EXPECT_EQ(qFromBigEndian<quint16>(d + 2), c.largo);
        }
        if (c.cabecera == 10) {
            EXPECT_EQ(qFromBigEndian<quint64>(d + 2), static_cast<quint64>(c.largo));
        }
        if (c.largo > 0) {
            // The payload starts after the mask, and its first byte is XORed with the first mask
            // byte.
            EXPECT_EQ(static_cast<quint8>(t[c.cabecera + 4]), 'a' ^ 1);
        }
        // The extra bytes stand for the start of whatever comes next: extraer_trama must undo the
        // mask, take exactly one frame and leave them in the buffer.
        QByteArray buffer = t + "resto";
        const auto vuelta = WebSocket::extraer_trama(buffer);
        ASSERT_TRUE(vuelta);
        EXPECT_EQ(vuelta->datos, datos);
        EXPECT_EQ(buffer, "resto");
    }
}

TEST(WebSocketTrama, IncompletaEsperaYDemasiadoGrandeFalla)
{
    const QByteArray entera = trama_servidor(WebSocket::texto, QByteArray(300, 'x'));
    // The frame has 304 bytes, 4 of header and 300 of payload, and the last prefix tried has 301,
    // so each one is incomplete. The buffer must stay untouched, as the caller will append to it
    // and try again.
    for (qsizetype n = 0; n < entera.size(); n += 7) {
        QByteArray parte = entera.left(n);
        EXPECT_FALSE(WebSocket::extraer_trama(parte)) << n;
        EXPECT_EQ(parte.size(), n) << "nothing consumed";
    }
    // The explicit size is needed because the literal contains zero bytes. The header alone must
    // be enough to fail, without waiting for the payload.
    QByteArray enorme("\x81\x7F\x00\x00\x01\x00\x00\x00\x00\x00", 10);  // 2^40 bytes announced
    EXPECT_THROW(WebSocket::extraer_trama(enorme), ErrorConexion);
    // The limit is inclusive: a payload of exactly MAX_TRAMA is accepted.
    QByteArray en_el_limite = trama_servidor(WebSocket::texto, QByteArray(WebSocket::MAX_TRAMA, 'z'));
    EXPECT_EQ(WebSocket::extraer_trama(en_el_limite)->datos.size(), WebSocket::MAX_TRAMA);
}

class WebSocketServidorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This server lives on the test's thread, so a blocking client on the same thread would
        // keep it from ever answering; hence en_hilo in the tests that use it.
        ASSERT_TRUE(servidor_.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&servidor_, &QWebSocketServer::newConnection, [this] {
            QWebSocket* s = servidor_.nextPendingConnection();
            // A QPointer goes null when the socket is deleted, so a test can still check it after
            // the connection has ended.
            cliente_ = s;
            QObject::connect(s, &QWebSocket::textMessageReceived, s, [this, s](const QString& m) {
                recibidos_ << m;
                s->sendTextMessage(m);
            });
            QObject::connect(s, &QWebSocket::pong, s, [this](quint64, const QByteArray& datos) { pongs_ << datos; });
        });
    }
    // Puts the certificate bundle back, so the one from the TLS test doesn't reach later tests.
    void TearDown() override { certificados::usar_paquete(QString()); }
    QString url() const { return QStringLiteral("ws://127.0.0.1:%1/ws/tocalia").arg(servidor_.serverPort()); }

    QWebSocketServer servidor_{QStringLiteral("relay"), QWebSocketServer::NonSecureMode};
    QPointer<QWebSocket> cliente_;
    QStringList recibidos_;
    QList<QByteArray> pongs_;
};

TEST_F(WebSocketServidorTest, EcoDeTextosDeTodosLosLargosConUnServidorQt)
{
    // 125, 126 and 65536 characters use the three length formats; the last text has multi-byte
    // characters, so its length in bytes differs from its length in characters.
    const QStringList textos = {QString(125, QLatin1Char('a')), QString(126, QLatin1Char('b')),
        QString(65536, QLatin1Char('c')), QStringLiteral("se\u00f1al \u266a")};
    const QStringList ecos = en_hilo([&] {
        WebSocket ws(url());
        ws.conectar(5);
        QStringList r;
        for (const QString& t : textos) {
            ws.enviar_texto(t);
            std::optional<QString> eco;
            // recibir_texto gives nullopt when its time runs out, so it's asked up to 50 times,
            // about 5 s in all, before giving up on an echo.
            for (int i = 0; i < 50 && !eco; ++i)
                eco = ws.recibir_texto(0.1);
            r << eco.value_or(QStringLiteral("(nada)"));
        }
        ws.cerrar();
        // Called twice on purpose: closing a closed socket must do nothing.
        ws.cerrar();
        return r;
    });
    EXPECT_EQ(recibidos_, textos) << "the Qt server accepted our masked frames";
    EXPECT_EQ(ecos, textos);
}

TEST_F(WebSocketServidorTest, PingSeContestaConPongYCierreDelServidorFalla)
{
    bool ping_enviado = false;
    QStringList textos;
    const QString texto = en_hilo(
        [&] {
            WebSocket ws(url());
            ws.conectar(5);
            return fallo([&] {
                // Runs until the server's close makes recibir_texto throw. The 200 rounds, about
                // 10 s, only stop the worker from hanging if it never does.
                for (int i = 0; i < 200; ++i)
                    if (auto t = ws.recibir_texto(0.05))
                        textos << *t;
            });
        },
        [&] {
            // Runs repeatedly on the test's thread while the worker reads, and moves one step at a
            // time: ping once, then close only after the pong has come back. The state check
            // avoids closing twice.
            if (cliente_ && !ping_enviado) {
                cliente_->ping("latido");
                ping_enviado = true;
            } else if (!pongs_.isEmpty() && cliente_ && cliente_->state() == QAbstractSocket::ConnectedState) {
                cliente_->close();
            }
        });
    EXPECT_EQ(pongs_, QList<QByteArray>{"latido"});
    // A ping is answered inside recibir_texto and isn't handed to the caller as text.
    EXPECT_TRUE(textos.isEmpty());
    EXPECT_EQ(texto, QStringLiteral("el servidor cerro la conexion"));
}

TEST_F(WebSocketServidorTest, TlsConLaRaizDelPaqueteYNoConUnAutofirmado)
{
    QTemporaryDir dir;
    const test::Pki pki = test::crear_pki(dir.path());
    const test::Pki propio = test::autofirmado(dir.path());
    // Trusts only the authority of the first server; the self-signed certificate isn't covered by
    // it.
    certificados::usar_paquete(pki.ca);
    for (const test::Pki* p : {&pki, &propio}) {
        QWebSocketServer seguro(QStringLiteral("relay"), QWebSocketServer::SecureMode);
        seguro.setSslConfiguration(test::configuracion_servidor(*p));
        ASSERT_TRUE(seguro.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&seguro, &QWebSocketServer::newConnection, [&] {
            QWebSocket* s = seguro.nextPendingConnection();
            QObject::connect(s, &QWebSocket::textMessageReceived, s, [s](const QString& m) { s->sendTextMessage(m); });
        });
        const QString u = QStringLiteral("wss://localhost:%1/ws/tocalia").arg(seguro.serverPort());
        const QString r = en_hilo([&] {
            WebSocket ws(u);
            return fallo([&] {
                ws.conectar(5);
                ws.enviar_texto(QStringLiteral("hola"));
                std::optional<QString> eco;
                for (int i = 0; i < 50 && !eco; ++i)
                    eco = ws.recibir_texto(0.1);
                // Success is thrown as well, so a single string leaves the worker: "hola" if the
                // echo came back, otherwise the text of the failure.
                throw ErrorConexion(eco.value_or(QStringLiteral("(nada)")));
            });
        });
        if (p == &pki) {
            EXPECT_EQ(r, QStringLiteral("hola"));
        } else {
            // Only the refusal matters here, so the wording of the TLS error isn't fixed.
            EXPECT_NE(r, QStringLiteral("hola")) << "a self-signed server is refused";
        }
    }
}

TEST(WebSocketSaludo, LineasDeLaPeticionEnOrdenYTramaPegadaALaRespuesta)
{
    QByteArray cabeza;
    PeerCrudo peer([&](QTcpSocket& s) {
        cabeza = leer_cabeza(s);
        // Sent in one write, so the frame can arrive together with the end of the HTTP head. The
        // bytes read past the blank line must be kept for the first recibir_texto.
        s.write(respuesta_101(cabeza) + trama_servidor(WebSocket::texto, "primera"));
    });
    WebSocket ws(peer.url());
    ws.conectar(5);
    EXPECT_EQ(ws.recibir_texto(2), QStringLiteral("primera"));
    // cabeza is filled on the peer's thread before it replies, and conectar returns only after
    // that reply, so it can be read here.
    const QList<QByteArray> l = cabeza.split('\n');
    // Seven lines, the blank one and the empty piece after the last \n make nine.
    ASSERT_EQ(l.size(), 9) << cabeza.toStdString();
    EXPECT_EQ(l[0], "GET /ws HTTP/1.1\r");
    EXPECT_EQ(l[1], "Host: 127.0.0.1:" + QByteArray::number(ws.puerto()) + "\r");
    EXPECT_EQ(l[2], "Upgrade: websocket\r");
    EXPECT_EQ(l[3], "Connection: Upgrade\r");
    ASSERT_TRUE(l[4].startsWith("Sec-WebSocket-Key: "));
    // The key is 16 bytes in base64, which takes 24 characters with its padding; the name, colon
    // and space before it take 19.
    EXPECT_EQ(QByteArray::fromBase64(l[4].mid(19).trimmed()).size(), 16);
    EXPECT_EQ(l[4].trimmed().size(), 19 + 24);
    EXPECT_EQ(l[5], "Sec-WebSocket-Version: 13\r");
    EXPECT_EQ(l[6], "User-Agent: PlumaTono\r");
    EXPECT_EQ(l[7], "\r");
}

TEST(WebSocketSaludo, RespuestasQueFallan)
{
    struct {
        const char* que;
        std::function<void(QTcpSocket&)> guion;
        QString esperado;
    } casos[] = {
        {"403", [](QTcpSocket& s) { leer_cabeza(s), s.write("HTTP/1.1 403 Forbidden\r\nX: y\r\n\r\n"); },
            QStringLiteral("el servidor respondio: HTTP/1.1 403 Forbidden")},
        {"cabeza enorme",
            [](QTcpSocket& s) {
                leer_cabeza(s);
                // The head never ends, so the client must give up on its size instead of
                // collecting data until the time runs out.
                s.write("HTTP/1.1 101 OK\r\n" + QByteArray(9000, 'x'));
            },
            QStringLiteral("respuesta demasiado larga del servidor")},
        {"cierra", [](QTcpSocket& s) { leer_cabeza(s), s.write("HTTP/1.1 101"), s.waitForBytesWritten(), s.close(); },
            QStringLiteral("el servidor cerro durante el saludo")},
        {"sin Sec-WebSocket-Accept",
            [](QTcpSocket& s) {
                leer_cabeza(s), s.write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n");
            },
            QStringLiteral("el servidor no confirmo el saludo WebSocket")},
        {"Sec-WebSocket-Accept de otra clave",
            [](QTcpSocket& s) {
                leer_cabeza(s);
                // The value is well formed but computed from another key, so only comparing it
                // with the key that was sent reveals the mismatch.
                s.write("HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: " + WebSocket::aceptacion("otra") +
                    "\r\n\r\n");
            },
            QStringLiteral("el servidor no confirmo el saludo WebSocket")},
    };
    for (auto& c : casos) {
        PeerCrudo peer(c.guion);
        WebSocket ws(peer.url());
        EXPECT_EQ(fallo([&] { ws.conectar(5); }), c.esperado) << c.que;
        // Outside fallo, so closing after a failed conectar must not throw either.
        ws.cerrar();
    }
}

// Connects to a raw peer that answers the handshake, then runs `despues`.
class WebSocketCrudoTest : public ::testing::Test {
protected:
    // despues may still be running when the test body returns, since the peer is only joined in
    // TearDown; by then it must be done with any local captured by reference.
    void abrir(std::function<void(QTcpSocket&)> despues)
    {
        peer_ = std::make_unique<PeerCrudo>([despues = std::move(despues)](QTcpSocket& s) {
            s.write(respuesta_101(leer_cabeza(s)));
            // Pushes the handshake reply out first, so a script that sleeps afterwards doesn't
            // hold it back.
            s.waitForBytesWritten(2000);
            despues(s);
        });
        ws_ = std::make_unique<WebSocket>(peer_->url(), [this] { return parar_.load(); });
        ws_->conectar(5);
    }
    void TearDown() override
    {
        // The client closes first, so the peer sees the disconnection before its thread is joined.
        ws_.reset();
        peer_.reset();
    }
    std::unique_ptr<PeerCrudo> peer_;
    std::unique_ptr<WebSocket> ws_;
    std::atomic<bool> parar_ = false;
};

TEST_F(WebSocketCrudoTest, Utf8InvalidoLlegaConCaracteresDeReemplazo)
{
    abrir([](QTcpSocket& s) {
        // The literal is split because b is a hex digit and would be read as part of \xff. 0xFF is
        // never valid in UTF-8 and the final 0xC3 lacks its second byte; each becomes one U+FFFD
        // and the connection goes on.
        s.write(trama_servidor(WebSocket::texto,
            "a\xff"
            "b\xc3"));
    });
    EXPECT_EQ(ws_->recibir_texto(2), QStringLiteral("a\uFFFDb\uFFFD"));
}

TEST_F(WebSocketCrudoTest, UnaTramaDemasiadoGrandeCortaLaConexionSinEsperarla)
{
    // Announces 0x7FFFFFFF bytes, that is 2147483647, and sends none of them.
    abrir([](QTcpSocket& s) { s.write(QByteArray("\x81\x7F\x00\x00\x00\x00\x7F\xFF\xFF\xFF", 10)); });
    QElapsedTimer reloj;
    reloj.start();
    const QString texto = fallo([&] { ws_->recibir_texto(5); });
    EXPECT_TRUE(texto.startsWith(QStringLiteral("trama demasiado grande del servidor"))) << texto.toStdString();
    // Below the 5 s allowed for the read, which shows that the header alone caused the failure.
    EXPECT_LT(reloj.elapsed(), 4000);
}

TEST_F(WebSocketCrudoTest, UnaCabeceraPartidaQuedaEnElBufferEntreLlamadas)
{
    std::atomic<bool> seguir = false;
    abrir([&](QTcpSocket& s) {
        const QByteArray t = trama_servidor(WebSocket::texto, "partida");
        s.write(t.left(1));
        // Without this the single byte could stay in the peer's write buffer while the script
        // sleeps, and the first read would find nothing to keep.
        s.waitForBytesWritten(2000);
        while (!seguir)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        s.write(t.mid(1));
    });
    // One byte isn't yet a header, so running out of time here is an ordinary nullopt. The byte
    // must survive in the buffer, or the rest would be parsed from the wrong place.
    EXPECT_EQ(ws_->recibir_texto(0.3), std::nullopt);
    seguir = true;
    EXPECT_EQ(ws_->recibir_texto(3), QStringLiteral("partida"));
}

TEST_F(WebSocketCrudoTest, UnaTramaQueNoTerminaATiempoEsUnFallo)
{
    // A payload of 200 needs a 4-byte header, so 50 bytes carry the whole header and 46 of data.
    // With the frame already begun, running out of time is an error, unlike the split header
    // above.
    abrir([](QTcpSocket& s) { s.write(trama_servidor(WebSocket::texto, QByteArray(200, 'x')).left(50)); });
    EXPECT_EQ(fallo([&] { ws_->recibir_texto(0.3); }), QStringLiteral("tiempo de espera agotado a mitad de una trama"));
}

TEST_F(WebSocketCrudoTest, BinarioYPongNoDanTexto)
{
    abrir([](QTcpSocket& s) {
        // All three frames go out in one write, yet each call consumes exactly one. A binary frame
        // or a pong uses up its call and gives nullopt, so nullopt doesn't always mean that the
        // time ran out.
        s.write(trama_servidor(WebSocket::binario, "bin") + trama_servidor(WebSocket::pong, "p") +
            trama_servidor(WebSocket::texto, "ok"));
    });
    EXPECT_EQ(ws_->recibir_texto(2), std::nullopt);
    EXPECT_EQ(ws_->recibir_texto(2), std::nullopt);
    EXPECT_EQ(ws_->recibir_texto(2), QStringLiteral("ok"));
}

TEST(WebSocketParada, LaBanderaCortaUnaConexionQueNoContesta)
{
    std::atomic<bool> parar = false;
    PeerCrudo peer([&](QTcpSocket& s) {
        leer_cabeza(s);  // and never answer
        // Holds the connection open without a reply, and ends with the same flag so that the peer
        // can be joined.
        while (!parar)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    std::thread bandera([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        parar = true;
    });
    // The predicate is checked during the wait, so conectar ends soon after the flag rises at 300
    // ms and not at its limit of 12 s.
    WebSocket ws(peer.url(), [&] { return parar.load(); });
    QElapsedTimer reloj;
    reloj.start();
    EXPECT_EQ(fallo([&] { ws.conectar(12); }), QStringLiteral("conexion detenida"));
    EXPECT_LT(reloj.elapsed(), 2000);
    // A std::thread destroyed while still joinable ends the program, so it's joined before
    // leaving.
    bandera.join();
    ws.cerrar();
    // parar is still true at this point, yet the closed socket decides the message, not the stop
    // flag.
    EXPECT_EQ(fallo([&] { ws.enviar_texto(QStringLiteral("x")); }), QStringLiteral("socket cerrado"))
        << "after cerrar() sending fails cleanly";
}

}  // namespace
}  // namespace tocalia
