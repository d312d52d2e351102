// Hostile input against the real tocalia-relay program: every bad call gets
// a clear answer and the server keeps serving the machine and its phones.
#include "relay_real.h"

#include "support/esperar.h"

#include <QTcpSocket>
#include <gtest/gtest.h>

namespace tocalia {
namespace {

using nlohmann::ordered_json;
using test::esperar_hasta;

class EntradaHostilTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(relay.arrancar({QStringLiteral("--lecturas"), QStringLiteral("3")}));
        secreto = relay.registrar(QStringLiteral("XIRO-4821"));
        ASSERT_FALSE(secreto.isEmpty());
        ASSERT_TRUE(tocalia.conectar(relay.url_ws(), QStringLiteral("xiro-4821"), secreto));
    }
    test::Telefono telefono(const QString& id = QStringLiteral("XIRO-4821"))
    {
        return test::Telefono(relay.url_http() + QStringLiteral("/r/") + id);
    }
    // The server still answers phones and still has the machine.
    void sigue_sirviendo()
    {
        const auto r = telefono().get(QStringLiteral("/api/sala"));
        EXPECT_EQ(r.estado, 200);
        EXPECT_EQ(r.json["en_linea"], true) << r.cuerpo.toStdString();
        EXPECT_FALSE(tocalia.cerrado);
    }

    test::RelayReal relay;
    QString secreto;
    test::TocaliaFalsa tocalia;
};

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
    for (const Caso& c : casos) {
        test::Telefono t = telefono();  // each with a fresh read allowance
        const auto r = QByteArray(c.metodo) == "GET" ? t.get(c.ruta) : t.post(c.ruta, c.cuerpo);
        EXPECT_EQ(r.estado, c.estado) << c.metodo << " " << c.ruta.toStdString();
        EXPECT_EQ(r.json.value("mensaje", ""), c.mensaje) << c.ruta.toStdString() << ": " << r.cuerpo.toStdString();
        EXPECT_EQ(r.json.value("ok", true), false);
    }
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
    s.write("POST /r/XIRO-4821/api/pedir HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            "Content-Length: 50000000\r\n\r\n");
    const QByteArray trozo(64 * 1024, 'a');
    QByteArray respuesta;
    for (int i = 0; i < 64 && s.state() == QAbstractSocket::ConnectedState; ++i) {
        s.write(trozo);
        esperar_hasta([&] { return s.bytesToWrite() == 0 || s.state() != QAbstractSocket::ConnectedState; }, 2000);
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
    ASSERT_TRUE(esperar_hasta([&] { return tocalia.cerrado; }));
    test::TocaliaFalsa con_pin;
    ASSERT_TRUE(con_pin.conectar(relay.url_ws(), QStringLiteral("XIRO-4821"), secreto, QStringLiteral("4321")));
    test::Telefono adivino = telefono();
    ordered_json r;
    for (int i = 0; i < 6; ++i)
        r = adivino.post(QStringLiteral("/api/entrar"), QByteArray(R"({"pin":"000)" + QByteArray::number(i) + "\"}"))
                .json;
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
        QObject::connect(&ws, &QWebSocket::textMessageReceived, [&](const QString& t) { oido << t; });
        ws.open(QUrl(relay.url_ws() + QStringLiteral("/ws/tocalia")));
        ASSERT_TRUE(esperar_hasta([&] { return ws.state() == QAbstractSocket::ConnectedState; }));
        ws.sendTextMessage(QString::fromUtf8(c.primero));
        ASSERT_TRUE(esperar_hasta([&] { return ws.state() == QAbstractSocket::UnconnectedState; }, 10000))
            << c.primero.toStdString();
        ASSERT_EQ(oido.size(), 1) << c.primero.toStdString();
        const ordered_json m = ordered_json::parse(oido.first().toStdString());
        EXPECT_NE(m["tipo"], "bienvenido");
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
    tocalia.responder = [](const ordered_json&) { return ordered_json("no es un objeto"); };
    const auto r = telefono().get(QStringLiteral("/api/top"));
    EXPECT_EQ(r.json.dump(), R"({"ok":false,"mensaje":"La tocalia no respondio, intenta de nuevo"})");

    tocalia.socket().sendTextMessage(QString(2 * 1024 * 1024, QLatin1Char('x')));
    EXPECT_TRUE(esperar_hasta([&] { return tocalia.cerrado; }, 10000))
        << "a frame past the ceiling ends that connection";
    const auto sala = telefono().get(QStringLiteral("/api/sala"));
    EXPECT_EQ(sala.estado, 200);
    EXPECT_EQ(sala.json["en_linea"], false);
    test::TocaliaFalsa otra_vez;
    EXPECT_TRUE(otra_vez.conectar(relay.url_ws(), QStringLiteral("XIRO-4821"), secreto)) << "and it may come back";
}

TEST_F(EntradaHostilTest, UnaTocaliaQueNoContestaDaUnaRespuestaATiempo)
{
    tocalia.responder = nullptr;
    QObject::disconnect(&tocalia.socket(), &QWebSocket::textMessageReceived, nullptr, nullptr);
    // A phone that hangs up while its request waits: the late answer finds no socket.
    QTcpSocket impaciente;
    impaciente.connectToHost(QStringLiteral("127.0.0.1"), relay.puerto());
    ASSERT_TRUE(esperar_hasta([&] { return impaciente.state() == QAbstractSocket::ConnectedState; }));
    impaciente.write("GET /r/XIRO-4821/api/top HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(esperar_hasta([&] { return impaciente.bytesToWrite() == 0; }));
    test::esperar(200);
    impaciente.abort();
    const auto r = telefono().get(QStringLiteral("/api/generos"));
    EXPECT_EQ(r.estado, 504);
    EXPECT_EQ(r.json.dump(), R"({"ok":false,"mensaje":"La tocalia no respondio, intenta de nuevo"})");
    EXPECT_TRUE(relay.corriendo());
    EXPECT_EQ(telefono().get(QStringLiteral("/api/sala")).estado, 200);
}

}  // namespace
}  // namespace tocalia
