// Hostile input against the real tocalia-relay program: every bad call gets
// a clear answer and the server keeps serving the machine and its phones.
#include "relay_real.h"

#include "support/esperar.h"
#include "support/pki.h"

#include <QProcess>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace tocalia {
namespace {

using nlohmann::ordered_json;
using test::esperar_hasta;

// What one raw connection got back: every byte until the server closed it,
// or until `ms` passed with it still open.
struct Crudo {
    QByteArray datos;
    bool cerrada = false;
    // "HTTP/1.1 " is nine characters long, so the three after it are the status code. If no byte
    // came back this is empty, and resumen gives " cerrada" with a leading space, which is what
    // the time-out rows look for.
    QByteArray estado() const { return datos.mid(9, 3); }
    std::string resumen() const { return (estado() + (cerrada ? " cerrada" : " abierta")).toStdString(); }
};

Crudo crudo(QTcpSocket& s, quint16 puerto, const QByteArray& enviar, int ms = 10000)
{
    Crudo c;
    // A socket that is already connected is used as it is; otherwise it connects to the loopback
    // address. A failed connection returns an empty result marked as still open.
    if (s.state() != QAbstractSocket::ConnectedState) {
        s.connectToHost(QStringLiteral("127.0.0.1"), puerto);
        if (!esperar_hasta([&] { return s.state() == QAbstractSocket::ConnectedState; }))
            return c;
    }
    s.write(enviar);
    c.cerrada = esperar_hasta(
        [&] {
            // Reading inside the condition empties the socket at each check, so a long answer
            // keeps flowing while the loop waits for the close.
            c.datos += s.readAll();
            return s.state() == QAbstractSocket::UnconnectedState;
        },
        ms);
    // Collects bytes that arrived after the last read inside the loop, such as those delivered
    // together with the close.
    c.datos += s.readAll();
    return c;
}

Crudo crudo(quint16 puerto, const QByteArray& enviar, int ms = 10000)
{
    QTcpSocket s;
    return crudo(s, puerto, enviar, ms);
}

QByteArray cabecera(const QByteArray& respuesta, const QByteArray& nombre)
{
    // Only the part before the blank line is searched, so a body cannot pass for a header. Names
    // match in any letter case, the first match wins, and trimming removes the carriage return
    // that splitting on line feeds leaves behind. An absent header gives an empty array.
    for (const QByteArray& l : respuesta.left(respuesta.indexOf("\r\n\r\n")).split('\n'))
        if (l.toLower().startsWith(nombre.toLower() + ':'))
            return l.mid(nombre.size() + 1).trimmed();
    return {};
}

std::string mensaje(const QByteArray& respuesta)
{
    // Exceptions are switched off in the parser: a body that is not JSON yields a discarded value,
    // which is no object, and the result is an empty string.
    const auto j =
        nlohmann::ordered_json::parse(respuesta.mid(respuesta.indexOf("\r\n\r\n") + 4).toStdString(), nullptr, false);
    return j.is_object() ? j.value("mensaje", "") : std::string();
}

// A WebSocket opening handshake on a raw socket; the bytes after the 101.
bool abrir_websocket(QTcpSocket& s, quint16 puerto)
{
    // An upgraded connection stays open, so this call waits out its whole limit; hence one second
    // and not the default ten.
    const Crudo c = crudo(s, puerto,
        "GET /ws/tocalia HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
        1000);
    return c.datos.startsWith("HTTP/1.1 101");
}

// A masked client frame with a payload under 126 bytes.
QByteArray trama(unsigned char opcode, const QByteArray& carga)
{
    QByteArray t;
    // 0x80 marks the frame as final; the opcode fills the low bits.
    t.append(static_cast<char>(0x80 | opcode));
    // Here 0x80 says that a mask follows, and the low seven bits are the length. 126 and 127 are
    // reserved for longer length fields, hence the bound on the payload: 125 bytes give 0xFD.
    t.append(static_cast<char>(0x80 | carga.size()));
    const QByteArray mascara("\x11\x22\x33\x44", 4);
    t.append(mascara);
    // Each byte is XORed with the mask byte at its index modulo 4. The protocol requires frames
    // from a client to be masked, and a server drops a connection that sends plain ones.
    for (qsizetype i = 0; i < carga.size(); ++i)
        t.append(static_cast<char>(carga[i] ^ mascara[i % 4]));
    return t;
}

class EntradaHostilTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Small limits let the tests reach them in seconds: three reads a second, two seconds for
        // the headers, three for an idle connection. Both time-outs fit inside the ten seconds
        // that crudo waits by default.
        ASSERT_TRUE(
            relay.arrancar({QStringLiteral("--lecturas"), QStringLiteral("3"), QStringLiteral("--espera-cabeceras"),
                QStringLiteral("2"), QStringLiteral("--espera-inactiva"), QStringLiteral("3")}));
        secreto = relay.registrar(QStringLiteral("XIRO-4821"));
        ASSERT_FALSE(secreto.isEmpty());
        // The machine is registered in capitals and connects in lower case, which also shows that
        // identifiers match in either case.
        ASSERT_TRUE(tocalia.conectar(relay.url_ws(), QStringLiteral("xiro-4821"), secreto));
    }
    test::Telefono telefono(const QString& id = QStringLiteral("XIRO-4821"))
    {
        // Each call makes a new phone without a session of its own, so limits counted per phone
        // start afresh.
        return test::Telefono(relay.url_http() + QStringLiteral("/r/") + id);
    }
    // The server still answers phones and still has the machine.
    void sigue_sirviendo()
    {
        // This asks the server over a new connection and also looks at the machine's own end, so a
        // link dropped on either side is noticed.
        const auto r = telefono().get(QStringLiteral("/api/sala"));
        EXPECT_EQ(r.estado, 200);
        EXPECT_EQ(r.json["en_linea"], true) << r.cuerpo.toStdString();
        EXPECT_FALSE(tocalia.cerrado);
    }

    // A session cookie as the page hands it out.
    QByteArray cookie()
    {
        // Keeps what stands before the first semicolon, the name=value pair a browser would send
        // back, and leaves the attributes out.
        return cabecera(
            crudo(relay.puerto(), "GET /r/XIRO-4821 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").datos,
            "Set-Cookie")
            .split(';')
            .first();
    }
    QByteArray pedir(const QByteArray& cabeceras)
    {
        // Path, body and length are well formed, so a refusal can only come from `cabeceras`. Each
        // header in that argument has to bring its own line ending.
        const QByteArray cuerpo = R"({"codigo":"0001"})";
        return "POST /r/XIRO-4821/api/pedir HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(relay.puerto()) +
            "\r\n" + cabeceras + "Content-Length: " + QByteArray::number(cuerpo.size()) +
            "\r\nConnection: close\r\n\r\n" + cuerpo;
    }
    // Matches the Host header that pedir sends, which makes this the same-origin case.
    QByteArray origen() const { return "Origin: http://127.0.0.1:" + QByteArray::number(relay.puerto()) + "\r\n"; }

    // Declared before the machine so that it is destroyed after it: members go in reverse order,
    // and the client closes while the server still runs.
    test::RelayReal relay;
    QString secreto;
    test::TocaliaFalsa tocalia;
};

// Each attack from the open internet against the real program, and the bound it meets.
TEST_F(EntradaHostilTest, CadaAtaqueTopaConSuLimite)
{
    const quint16 puerto = relay.puerto();
    const QByteArray json = "Content-Type: application/json\r\n";
    const QByteArray galleta = "Cookie: " + cookie() + "\r\n";
    // "Cookie: " is 8 characters, "tocalia_tel=" 12, the value 32 and the line ending 2. This also
    // makes sure that a cookie was really handed out; with an empty one the cross-site rows would
    // be refused for the wrong reason.
    ASSERT_EQ(galleta.size(), 8 + 12 + 32 + 2) << galleta.toStdString();
    auto pedido = [&](const QByteArray& cabeceras) {
        const Crudo c = crudo(puerto, pedir(cabeceras));
        return c.estado().toStdString() + " " + mensaje(c.datos);
    };
    const std::string sin_sesion =
        "403 Abre otra vez la pagina de la tocalia (desde el codigo QR) y vuelve a intentarlo";
    const std::string otro_origen = "403 Pedido rechazado: solo se aceptan pedidos desde la pagina de la tocalia";
    const QByteArray pad(190, 'a');

    struct Ataque {
        // Each row returns what it saw as text, to be compared with `cota`. The rows share one
        // server and run in order, and later ones depend on the state that earlier ones leave.
        const char* nombre;
        std::function<std::string()> intento;
        std::string cota;
    } ataques[] = {
        // Phone sessions and cross-site requests: none reaches the jukebox.
        {"pedir sin cookie", [&] { return pedido(json + origen()); }, sin_sesion},
        {"pedir con una cookie inventada",
            [&] { return pedido(json + origen() + "Cookie: tocalia_tel=" + QByteArray(32, 'A') + "\r\n"); },
            sin_sesion},
        {"pedir desde otro sitio", [&] { return pedido(json + galleta + "Origin: http://malo.example\r\n"); },
            otro_origen},
        {"pedir con Origin null", [&] { return pedido(json + galleta + "Origin: null\r\n"); }, otro_origen},
        {"pedir como formulario text/plain",
            [&] { return pedido("Content-Type: text/plain\r\n" + galleta + origen()); }, otro_origen},
        {"pedir sin Origin ni Referer", [&] { return pedido(json + galleta); }, otro_origen},
        {"pedir con un Referer de otro sitio",
            [&] {
                // The address begins with the right origin and only then runs on into another host
                // name, so a check by prefix would let it through.
                return pedido(json + galleta + "Referer: http://127.0.0.1:" + QByteArray::number(puerto) +
                    ".malo.example/r/XIRO-4821\r\n");
            },
            otro_origen},
        {"lecturas sin cookie: un cupo por maquina",
            [&] {
                // The twelve reads carry no cookie and draw on a common allowance of three a
                // second. Up to five may pass because it refills while the loop runs; on failure
                // the count itself is returned.
                int servidas = 0;
                for (int i = 0; i < 12; ++i)
                    servidas +=
                        crudo(puerto, "GET /r/XIRO-4821/api/generos HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                            .estado() == "200";
                return servidas <= 5 ? std::string("acotadas") : std::to_string(servidas);
            },
            "acotadas"},
        // Header limits, framing and time-outs.
        {"una linea de 9 KB",
            [&] { return crudo(puerto, "GET / HTTP/1.1\r\nX: " + QByteArray(9000, 'a') + "\r\n\r\n").resumen(); },
            "431 cerrada"},
        {"101 campos",
            [&] {
                // These 101 short fields come to about 900 bytes, so neither the length of a line
                // nor the total size can explain the refusal, only their number.
                QByteArray p = "GET / HTTP/1.1\r\n";
                for (int i = 0; i < 101; ++i)
                    p += "X-" + QByteArray::number(i) + ": a\r\n";
                return crudo(puerto, p + "\r\n").resumen();
            },
            "431 cerrada"},
        {"17 KB de cabeceras en 90 campos",
            [&] {
                // Ninety fields of 197 or 198 bytes make about 17.8 KB. The count stays below that
                // of the previous row and each line is far shorter than 9 KB, so the total size is
                // what is refused.
                QByteArray p = "GET / HTTP/1.1\r\n";
                for (int i = 0; i < 90; ++i)
                    p += "X-" + QByteArray::number(i) + ": " + pad + "\r\n";
                return crudo(puerto, p + "\r\n").resumen();
            },
            "431 cerrada"},
        {"Content-Length y Transfer-Encoding",
            [&] {
                // The two headers disagree about where the body ends, and a proxy in front might
                // follow the other one. The connection must close as well, since the start of a
                // next request could not be told from leftover body.
                return crudo(puerto,
                    "POST /r/XIRO-4821/api/pedir HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n"
                    "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n")
                    .resumen();
            },
            "400 cerrada"},
        {"dos Content-Length distintos",
            [&] {
                return crudo(puerto,
                    "POST /r/XIRO-4821/api/pedir HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n"
                    "Content-Length: 40\r\n\r\n{}")
                    .resumen();
            },
            "400 cerrada"},
        {"Connection: close",
            [&] {
                // The wait of 1.5 seconds is shorter than the idle limit of three, so a close seen
                // here comes from the header and not from the timer. The HTTP/1.0 row relies on
                // the same margin.
                return crudo(puerto, "GET /r/XIRO-4821/api/sala HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 1500)
                    .resumen();
            },
            "200 cerrada"},
        {"HTTP/1.0", [&] { return crudo(puerto, "GET /r/XIRO-4821/api/sala HTTP/1.0\r\n\r\n", 1500).resumen(); },
            "200 cerrada"},
        {"cabeceras a medias (slowloris)",
            [&] { return crudo(puerto, "GET /r/XIRO-4821 HTTP/1.1\r\nHost: x\r\nX-a: b\r\n").resumen(); }, " cerrada"},
        {"conexion callada", [&] { return crudo(puerto, QByteArray()).resumen(); }, " cerrada"},
        {"keep-alive ocioso",
            [&] { return crudo(puerto, "GET /r/XIRO-4821/api/sala HTTP/1.1\r\nHost: x\r\n\r\n").resumen(); },
            "200 cerrada"},
        // WebSocket frames.
        {"pings sin leer las respuestas",
            [&] {
                QTcpSocket s;
                if (!abrir_websocket(s, puerto))
                    return std::string("sin 101");
                s.setReadBufferSize(16);  // the pongs stay in the server's queue
                QByteArray rafaga;
                for (int i = 0; i < 1000; ++i)
                    rafaga += trama(0x9, QByteArray(125, 'p'));
                // One burst is 1000 frames of 131 bytes: two of header, four of mask and 125 of
                // payload. It is sent again whenever less than 1 MiB is waiting here, which keeps
                // the pressure on without letting this side's buffer grow endlessly, until the
                // server hangs up or 20 seconds pass.
                const bool cerrada = esperar_hasta(
                    [&] {
                        if (s.state() == QAbstractSocket::ConnectedState && s.bytesToWrite() < 1024 * 1024)
                            s.write(rafaga);
                        return s.state() == QAbstractSocket::UnconnectedState;
                    },
                    20000);
                return std::string(cerrada ? "cerrada" : "abierta");
            },
            "cerrada"},
        // One connection per machine.
        {"otra tocalia con el mismo identificador mientras la conectada contesta",
            [&] {
                test::TocaliaFalsa otra;
                const bool entro = otra.conectar(relay.url_ws(), QStringLiteral("XIRO-4821"), secreto);
                // The result of the wait is ignored on purpose: the list is searched again below,
                // so a notice that never comes shows up in the returned text and does not stop the
                // row.
                esperar_hasta([&] {
                    return std::any_of(tocalia.recibidos.begin(), tocalia.recibidos.end(),
                        [](const ordered_json& m) { return m.value("tipo", "") == "otra_tocalia"; });
                });
                const bool avisada = std::any_of(tocalia.recibidos.begin(), tocalia.recibidos.end(),
                    [](const ordered_json& m) { return m.value("tipo", "") == "otra_tocalia"; });
                const ordered_json ultimo = otra.recibidos.empty() ? ordered_json() : otra.recibidos.back();
                // The newcomer has the right secret and is still refused, because the connected
                // machine is alive. The text would begin with "entro" if it got in and end with ";
                // cerrada" if the first machine had been pushed out.
                return std::string(entro ? "entro" : ultimo.value("mensaje", "?")) + (avisada ? "; avisada" : "") +
                    (tocalia.cerrado ? "; cerrada" : "");
            },
            "ya hay una tocalia conectada con este identificador; avisada"},
        // Guessing: the room PIN across fresh cookies, the machine's secret.
        {"11 PIN con cookies nuevas",
            [&] {
                // The fixture's machine has to leave first, or the one with the PIN would be
                // turned away as in the row above. It is not connected again, so rows that need it
                // must come earlier.
                tocalia.socket().close();
                esperar_hasta([&] { return tocalia.cerrado; });
                test::TocaliaFalsa con_pin;
                if (!con_pin.conectar(relay.url_ws(), QStringLiteral("XIRO-4821"), secreto, QStringLiteral("4321")))
                    return std::string("sin tocalia");
                // This phone gets in before the guessing starts, to show later that the pause does
                // not shut out those already admitted.
                test::Telefono admitido = telefono();
                const int antes = admitido.post(QStringLiteral("/api/entrar"), QByteArray(R"({"pin":"4321"})")).estado;
                // Ten wrong PINs, "90" to "99", each from a new phone. The eleventh phone has the
                // right PIN and still gets 429, so the failures are counted across cookies and not
                // per phone.
                for (int i = 0; i < 10; ++i)
                    telefono().post(
                        QStringLiteral("/api/entrar"), QByteArray(R"({"pin":"9)" + QByteArray::number(i) + "\"}"));
                const auto r = telefono().post(QStringLiteral("/api/entrar"), QByteArray(R"({"pin":"4321"})"));
                // The first 27 characters are exactly "Demasiados intentos; espera"; the cut drops
                // the rest of the sentence.
                return std::to_string(antes) + " " + std::to_string(r.estado) + " " +
                    r.json.value("mensaje", "").substr(0, 27) + "; admitido lee " +
                    std::to_string(admitido.get(QStringLiteral("/api/generos")).estado);
            },
            "200 429 Demasiados intentos; espera; admitido lee 200"},
        {"11 saludos con un secreto equivocado",
            [&] {
                std::string ultimo;
                // Waiting for each close keeps the greetings strictly one after another. The last
                // one must be refused with the message about the pause, not the one about a wrong
                // secret.
                for (int i = 0; i < 11; ++i) {
                    test::TocaliaFalsa mala;
                    mala.conectar(relay.url_ws(), QStringLiteral("XIRO-4821"), QStringLiteral("equivocado"));
                    esperar_hasta([&] { return mala.cerrado; });
                    ultimo = mala.recibidos.empty() ? "" : mala.recibidos.back().value("mensaje", "");
                }
                return ultimo;
            },
            "demasiados saludos fallidos; espera unos minutos"},
    };
    for (const Ataque& a : ataques) {
        const std::string visto = a.intento();
        // Only the end of the text is compared. " cerrada" therefore accepts a connection closed
        // with or without a status, while a row whose bound is the complete text has to end in all
        // of it.
        EXPECT_TRUE(
            visto.size() >= a.cota.size() && visto.compare(visto.size() - a.cota.size(), a.cota.size(), a.cota) == 0)
            << a.nombre << ": " << visto;
    }
    // The list keeps what the machine heard before the PIN row closed its connection, so the check
    // still covers all the refused requests.
    for (const ordered_json& m : tocalia.recibidos)
        EXPECT_NE(m.value("ruta", ""), "pedir") << "no refused call reached the jukebox";
    EXPECT_TRUE(relay.corriendo());
}

// With its own certificate: only forward-secret AEAD suites, HSTS on every
// answer; behind a trusted proxy, its word on https makes cookies Secure.
TEST(EntradaHostilTlsTest, PerfilTlsYProxyDeConfianza)
{
    QTemporaryDir dir;
    const test::Pki pki = test::crear_pki(dir.path());
    test::RelayReal seguro;
    ASSERT_TRUE(seguro.arrancar({QStringLiteral("--cert"), pki.cert, QStringLiteral("--clave"), pki.clave}));
    seguro.registrar(QStringLiteral("XIRO-4821"));
    // Returns the HSTS header of one request, or "sin TLS" when the handshake fails, so that a
    // refused connection cannot be mistaken for a missing header.
    auto probar = [&](const QString& suites, QSsl::SslProtocol protocolo) {
        QSslSocket s;
        QSslConfiguration c = QSslConfiguration::defaultConfiguration();
        // With the test authority as the only root, the normal certificate check runs and has to
        // succeed; no error is ignored.
        c.setCaCertificates(QSslCertificate::fromPath(pki.ca));
        c.setProtocol(protocolo);
        if (!suites.isEmpty())
            c.setCiphers(suites);
        s.setSslConfiguration(c);
        s.connectToHostEncrypted(QStringLiteral("127.0.0.1"), seguro.puerto());
        if (!s.waitForEncrypted(10000))
            return QByteArray("sin TLS");
        s.write("GET /r/XIRO-4821 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        QByteArray r;
        // The request asks for a close, so the loop ends when the server hangs up; five seconds of
        // silence end it too.
        while (s.waitForReadyRead(5000))
            r += s.readAll();
        return cabecera(r, "Strict-Transport-Security");
    };
    EXPECT_EQ(probar(QStringLiteral("ECDHE-ECDSA-AES128-GCM-SHA256"), QSsl::TlsV1_2), "max-age=31536000");
    // What each offer gets from the server, as openssl's client reports it.
    struct Oferta {
        QStringList args;
        const char* cifrado;  // "(NONE)": refused
    } ofertas[] = {
        {{QStringLiteral("-tls1_3")}, "TLS_AES_128_GCM_SHA256"},
        {{QStringLiteral("-tls1_2"), QStringLiteral("-cipher"), QStringLiteral("ECDHE-ECDSA-CHACHA20-POLY1305")},
            "ECDHE-ECDSA-CHACHA20-POLY1305"},
        {{QStringLiteral("-tls1_2"), QStringLiteral("-cipher"), QStringLiteral("ECDHE-ECDSA-AES128-SHA")}, "(NONE)"},
        {{QStringLiteral("-tls1_2"), QStringLiteral("-cipher"), QStringLiteral("ECDHE-ECDSA-AES256-SHA384")}, "(NONE)"},
        {{QStringLiteral("-tls1_1"), QStringLiteral("-cipher"), QStringLiteral("ALL:@SECLEVEL=0")}, "(NONE)"},
    };
    for (const Oferta& o : ofertas) {
        QProcess openssl;
        // The openssl client is used because it can be made to offer what a modern client avoids.
        // SECLEVEL=0 lets it propose TLS 1.1 at all, so that the refusal comes from the server.
        // The two refused TLS 1.2 suites do have forward secrecy, but they use CBC and not an AEAD
        // cipher.
        openssl.start(QStringLiteral("openssl"),
            QStringList{QStringLiteral("s_client"), QStringLiteral("-connect"),
                QStringLiteral("127.0.0.1:%1").arg(seguro.puerto())} +
                o.args);
        ASSERT_TRUE(openssl.waitForStarted()) << "openssl is needed";
        // s_client reads its standard input after the handshake; the end of input makes it quit,
        // where it would otherwise sit until the time limit below.
        openssl.closeWriteChannel();
        openssl.waitForFinished(15000);
        const QString salida = QString::fromUtf8(openssl.readAllStandardOutput());
        EXPECT_TRUE(salida.contains(QStringLiteral("Cipher is ") + QLatin1String(o.cifrado)))
            << o.args.join(' ').toStdString() << "\n"
            << salida.left(600).toStdString();
    }

    test::RelayReal detras;
    // The proxy named here is the address the test itself connects from, so the forwarded header
    // in the next request counts as the proxy's word.
    ASSERT_TRUE(detras.arrancar({QStringLiteral("--detras-de-proxy"), QStringLiteral("127.0.0.1")}));
    detras.registrar(QStringLiteral("XIRO-4821"));
    // The closing blank line is left out on purpose, so that each request can add a header before
    // ending with its own.
    const QByteArray pagina = "GET /r/XIRO-4821 HTTP/1.1\r\nHost: relay.example\r\nConnection: close\r\n";
    const Crudo https = crudo(detras.puerto(), pagina + "X-Forwarded-Proto: https\r\n\r\n");
    EXPECT_TRUE(cabecera(https.datos, "Set-Cookie").endsWith("; Secure")) << https.datos.toStdString();
    EXPECT_EQ(cabecera(https.datos, "Strict-Transport-Security"), "max-age=31536000");
    // The same request without the forwarded header is plain http: a Secure cookie would never be
    // sent back by a browser there, and HSTS has no meaning over http.
    const Crudo http = crudo(detras.puerto(), pagina + "\r\n");
    EXPECT_FALSE(cabecera(http.datos, "Set-Cookie").endsWith("; Secure"));
    EXPECT_TRUE(cabecera(http.datos, "Strict-Transport-Security").isEmpty());
}

TEST_F(EntradaHostilTest, LlamadasMalasTienenRespuestaClara)
{
    struct Caso {
        const char* metodo;
        QString ruta;
        QByteArray cuerpo;
        int estado;
        const char* mensaje;  // "mensaje" of the JSON answer, or a piece of the text page
    } casos[] = {
        {"POST", "/api/pedir", "{", 400, "El pedido no se entiende (se esperaba un objeto JSON)"},
        {"POST", "/api/pedir", "[1,2]", 400, "El pedido no se entiende (se esperaba un objeto JSON)"},
        {"POST", "/api/pedir", R"({"codigo":"<script>alert(1)</script>"})", 400, "Ese codigo de cancion no es valido"},
        {"POST", "/api/pedir", R"({"codigo":{"a":1}})", 400, "Ese codigo de cancion no es valido"},
        {"POST", "/api/pedir", QByteArray(5000, ' '), 413, "El pedido es demasiado grande"},
        {"GET", "/api/pedir", {}, 405, "Metodo no permitido"},
        {"POST", "/api/generos", "{}", 405, "Metodo no permitido"},
        {"GET", "/api/borrar_todo", {}, 404, "ruta desconocida"},
        {"GET", "/api/generos/otra", {}, 404, "ruta desconocida"},
        {"GET", "/api/artistas?genero=uno", {}, 400, "Falta un numero valido en la consulta"},
        {"GET", "/api/canciones?artista=-1", {}, 400, "Falta un numero valido en la consulta"},
    };
    // The row of 5000 spaces is not valid JSON either, so its 413 instead of 400 shows that the
    // size is checked before the content is parsed.
    for (const Caso& c : casos) {
        test::Telefono t = telefono();  // each with a fresh read allowance
        const auto r = QByteArray(c.metodo) == "GET" ? t.get(c.ruta) : t.post(c.ruta, c.cuerpo);
        EXPECT_EQ(r.estado, c.estado) << c.metodo << " " << c.ruta.toStdString();
        EXPECT_EQ(r.json.value("mensaje", ""), c.mensaje) << c.ruta.toStdString() << ": " << r.cuerpo.toStdString();
        // The default is true, so an answer without an "ok" field fails here as well.
        EXPECT_EQ(r.json.value("ok", true), false);
    }
    // The one entry dates from the greeting in SetUp; a forwarded request would have made it two.
    EXPECT_TRUE(tocalia.recibidos.size() == 1) << "none of them reached the jukebox";

    struct Pagina {
        QString url;
        int estado;
        const char* trozo;
    } paginas[] = {
        {relay.url_http() + "/nada", 404, "No existe esa pagina"},
        {relay.url_http() + "/r/NO-EXISTE", 404, "Esta tocalia no existe"},
        {relay.url_http() + "/r/%3Cscript%3E", 404, "Esta tocalia no existe"},
        {relay.url_http() + "/r/NO-EXISTE/api/generos", 404, "Esa tocalia no existe; revisa el codigo QR"},
        {relay.url_http() + "/r/xiro-4821", 200, "Pide tu cancion"},
    };
    for (const Pagina& p : paginas) {
        test::Telefono t(p.url);
        // The address is already complete, so the path added to it is empty.
        const auto r = t.get(QString());
        EXPECT_EQ(r.estado, p.estado) << p.url.toStdString();
        EXPECT_TRUE(r.cuerpo.contains(p.trozo)) << p.url.toStdString() << ": " << r.cuerpo.toStdString();
    }
    sigue_sirviendo();
}

TEST_F(EntradaHostilTest, CuerpoEnormeSeCortaSinLeerloEntero)
{
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), relay.puerto());
    ASSERT_TRUE(esperar_hasta([&] { return s.state() == QAbstractSocket::ConnectedState; }));
    // Announces 50 million bytes, but the loop below sends at most 64 pieces of 64 KiB, about 4.2
    // million. An answer therefore proves that the server did not wait for the whole body.
    s.write("POST /r/XIRO-4821/api/pedir HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            "Content-Length: 50000000\r\n\r\n");
    const QByteArray trozo(64 * 1024, 'a');
    QByteArray respuesta;
    for (int i = 0; i < 64 && s.state() == QAbstractSocket::ConnectedState; ++i) {
        s.write(trozo);
        // Also ends on a disconnect; otherwise bytes that can no longer be sent would hold each
        // round for the full two seconds.
        esperar_hasta([&] { return s.bytesToWrite() == 0 || s.state() != QAbstractSocket::ConnectedState; }, 2000);
        // The refusal may come in the middle of the upload, so each round collects what has
        // arrived.
        respuesta += s.readAll();
    }
    esperar_hasta([&] { return s.state() != QAbstractSocket::ConnectedState; }, 10000);
    respuesta += s.readAll();
    EXPECT_TRUE(respuesta.startsWith("HTTP/1.1 413")) << respuesta.left(200).toStdString();
    EXPECT_TRUE(respuesta.contains("El pedido es demasiado grande"));
    EXPECT_NE(s.state(), QAbstractSocket::ConnectedState) << "closed long before 50 MB";
    sigue_sirviendo();
}

TEST_F(EntradaHostilTest, UnTelefonoPasadoDeSuLimiteOyeCuantoEsperar)
{
    test::Telefono t = telefono();
    int rechazos = 0;
    ordered_json ultimo;
    // All six reads come from one phone with an allowance of three. At least two refusals are
    // required and not three, because part of the allowance may come back during the loop.
    for (int i = 0; i < 6; ++i) {
        const auto r = t.get(QStringLiteral("/api/generos"));
        if (r.estado == 429) {
            ++rechazos;
            ultimo = r.json;
        }
    }
    EXPECT_GE(rechazos, 2) << "3 reads a second, 6 asked at once";
    EXPECT_EQ(ultimo.dump(), R"({"ok":false,"mensaje":"Demasiadas consultas seguidas; espera un momento"})");
    EXPECT_TRUE(esperar_hasta([&] { return t.get(QStringLiteral("/api/generos")).estado == 200; }, 5000))
        << "served again a moment later";

    // The room PIN cannot be guessed at speed.
    tocalia.socket().close();
    // The identifier admits one connection at a time, so the machine with the PIN can greet only
    // once this one is gone.
    ASSERT_TRUE(esperar_hasta([&] { return tocalia.cerrado; }));
    test::TocaliaFalsa con_pin;
    ASSERT_TRUE(con_pin.conectar(relay.url_ws(), QStringLiteral("XIRO-4821"), secreto, QStringLiteral("4321")));
    test::Telefono adivino = telefono();
    ordered_json r;
    // Six wrong PINs, "0000" to "0005", from the same phone; only the last answer is kept. The row
    // with new cookies needs ten failures, so one phone on its own is stopped sooner.
    for (int i = 0; i < 6; ++i)
        r = adivino.post(QStringLiteral("/api/entrar"), QByteArray(R"({"pin":"000)" + QByteArray::number(i) + "\"}"))
                .json;
    // Only the beginning is compared, because the length of the wait follows it.
    EXPECT_TRUE(
        QString::fromStdString(r.value("mensaje", "")).startsWith(QStringLiteral("Demasiados intentos; espera ")))
        << r.dump();
    EXPECT_EQ(adivino.post(QStringLiteral("/api/entrar"), QByteArray(R"({"pin":"4321"})")).estado, 429)
        << "even the right PIN waits out the pause";
}

TEST_F(EntradaHostilTest, MensajesMalosDeUnaTocaliaNoTumbanAlServidor)
{
    // Not a greeting first, a wrong protocol, a wrong secret, an unknown machine.
    struct Caso {
        QByteArray primero;
        const char* mensaje;
    } casos[] = {
        {"esto no es json", "se esperaba el saludo"},
        {R"({"tipo":"estado","datos":{}})", "se esperaba el saludo"},
        {R"({"tipo":"hola","protocolo":2,"tocalia_id":"XIRO-4821","secreto":"x"})",
            "version de protocolo no soportada"},
        {R"({"tipo":"hola","protocolo":1,"tocalia_id":"XIRO-4821","secreto":"otro"})",
            "identificador o secreto incorrecto"},
        {R"({"tipo":"hola","protocolo":1,"tocalia_id":"NADIE","secreto":"x"})", "identificador o secreto incorrecto"},
        {R"({"tipo":"hola","protocolo":1,"tocalia_id":{"a":[]},"secreto":null})", "identificador o secreto incorrecto"},
    };
    for (const Caso& c : casos) {
        QWebSocket ws;
        QStringList oido;
        // Connected before open, so that no early message is missed.
        QObject::connect(&ws, &QWebSocket::textMessageReceived, [&](const QString& t) { oido << t; });
        ws.open(QUrl(relay.url_ws() + QStringLiteral("/ws/tocalia")));
        ASSERT_TRUE(esperar_hasta([&] { return ws.state() == QAbstractSocket::ConnectedState; }));
        ws.sendTextMessage(QString::fromUtf8(c.primero));
        // The server must hang up by itself; nothing on this side closes the socket.
        ASSERT_TRUE(esperar_hasta([&] { return ws.state() == QAbstractSocket::UnconnectedState; }, 10000))
            << c.primero.toStdString();
        // Exactly one message, the refusal. The ASSERT also protects the call to first() below,
        // which needs a non-empty list.
        ASSERT_EQ(oido.size(), 1) << c.primero.toStdString();
        const ordered_json m = ordered_json::parse(oido.first().toStdString());
        EXPECT_NE(m["tipo"], "bienvenido");
        // An unknown identifier and a wrong secret get the same words, so a caller cannot find out
        // which machines exist. An identifier or secret of the wrong JSON type is treated in the
        // same way.
        EXPECT_EQ(m["mensaje"], c.mensaje) << c.primero.toStdString();
    }

    // A WebSocket on another path is not upgraded.
    QWebSocket otra;
    otra.open(QUrl(relay.url_ws() + QStringLiteral("/ws/otra")));
    EXPECT_TRUE(esperar_hasta([&] { return otra.state() == QAbstractSocket::UnconnectedState; }, 10000));

    // The welcomed machine sends junk, answers to nothing, a frame too big.
    for (const char* basura : {"{", "[]", R"({"tipo":7})", R"({"tipo":"respuesta","id":"x","datos":1})",
             R"({"tipo":"respuesta","id":999,"datos":{}})", R"({"tipo":"pin","pin":{"a":1}})",
             R"({"tipo":"pin","pin":""})"})
        tocalia.socket().sendTextMessage(QString::fromLatin1(basura));
    sigue_sirviendo();
    // The answer now arrives, but it is a JSON string where an object is expected. The phone gets
    // the same text as when the machine stays silent.
    tocalia.responder = [](const ordered_json&) { return ordered_json("no es un objeto"); };
    const auto r = telefono().get(QStringLiteral("/api/top"));
    EXPECT_EQ(r.json.dump(), R"({"ok":false,"mensaje":"La tocalia no respondio, intenta de nuevo"})");

    // About two million characters in a single message. Unlike the junk above, which is ignored,
    // this costs the machine its connection.
    tocalia.socket().sendTextMessage(QString(2 * 1024 * 1024, QLatin1Char('x')));
    EXPECT_TRUE(esperar_hasta([&] { return tocalia.cerrado; }, 10000))
        << "a frame past the ceiling ends that connection";
    const auto sala = telefono().get(QStringLiteral("/api/sala"));
    EXPECT_EQ(sala.estado, 200);
    // The relay answers this route itself, so it still returns 200 and reports the machine as
    // absent.
    EXPECT_EQ(sala.json["en_linea"], false);
    test::TocaliaFalsa otra_vez;
    EXPECT_TRUE(otra_vez.conectar(relay.url_ws(), QStringLiteral("XIRO-4821"), secreto)) << "and it may come back";
}

TEST_F(EntradaHostilTest, UnaTocaliaQueNoContestaDaUnaRespuestaATiempo)
{
    tocalia.responder = nullptr;
    // Clearing the responder is not enough on its own: with no receiver left on the signal the
    // machine stays connected but handles nothing, so requests wait until the relay gives up.
    QObject::disconnect(&tocalia.socket(), &QWebSocket::textMessageReceived, nullptr, nullptr);
    // A phone that hangs up while its request waits: the late answer finds no socket.
    QTcpSocket impaciente;
    impaciente.connectToHost(QStringLiteral("127.0.0.1"), relay.puerto());
    ASSERT_TRUE(esperar_hasta([&] { return impaciente.state() == QAbstractSocket::ConnectedState; }));
    impaciente.write("GET /r/XIRO-4821/api/top HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(esperar_hasta([&] { return impaciente.bytesToWrite() == 0; }));
    // An empty write buffer only means that the system has taken the bytes. The pause gives the
    // relay time to read the request and pass it on, so that the phone hangs up while an answer is
    // still pending.
    test::esperar(200);
    // abort drops the connection at once, without the orderly goodbye of close.
    impaciente.abort();
    // This request began after the abandoned one. The checks below show that the relay survived
    // both waits and still answers on its own while the machine stays silent.
    const auto r = telefono().get(QStringLiteral("/api/generos"));
    EXPECT_EQ(r.estado, 504);
    EXPECT_EQ(r.json.dump(), R"({"ok":false,"mensaje":"La tocalia no respondio, intenta de nuevo"})");
    EXPECT_TRUE(relay.corriendo());
    EXPECT_EQ(telefono().get(QStringLiteral("/api/sala")).estado, 200);
}

}  // namespace
}  // namespace tocalia
