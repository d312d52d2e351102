/*
 * Runs a ClienteRelay against a relay on this machine and checks both ends of the conversation.
 * After arrancar the client connects, greets with hola, waits for bienvenido, reports its estado
 * and then answers each peticion through the ServicioRelay it was given, here ServicioFalso.
 * RelayDePrueba keeps what arrived, with parallel lists of parsed messages and arrival times,
 * while Senales gathers what the client emits. The two arrive by separate routes, so tests wait
 * with esperar_hasta for messages and signals before comparing them. Wait tables and deadlines are
 * shortened before arrancar to keep the runs quick.
 */
#include "tocalia/remote/relay.h"

#include "support/esperar.h"
#include "support/pki.h"
#include "support/relay_de_prueba.h"
#include "tocalia/core/certificados.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>
#include <gtest/gtest.h>
#include <mutex>

namespace tocalia {
namespace {

using nlohmann::ordered_json;
using namespace std::chrono_literals;
using test::esperar_hasta;
using test::RelayDePrueba;

// The machine's side of the relay for these tests: fixed read results and a
// record of song requests.
class ServicioFalso : public ServicioRelay {
public:
    // The route alone picks the result: a fixed value, an echo, an exception or nullopt, so that
    // each way a read can end has a test that reaches it.
    std::optional<ordered_json> leer(const QString& ruta, const ordered_json& params) override
    {
        // These values reappear letter for letter in the raw estado message that the first test
        // compares, so change both together.
        if (ruta == QLatin1String("estado"))
            return ordered_json{{"ok", true}, {"creditos", 3}};
        // Echoes q, which lets a test follow a non-ASCII search text through parsing, the service
        // and the written reply.
        if (ruta == QLatin1String("buscar"))
            return ordered_json{{"ok", true}, {"items", ordered_json::array({params.value("q", "")})}};
        // A missing genero defaults to the number 0 and falls through to nullopt; "x" throws, and
        // the exception's text becomes the reason for the disconnection.
        if (ruta == QLatin1String("artistas") && !params.value("genero", ordered_json(0)).is_number())
            throw std::runtime_error("genero no es un numero");
        // The client turns nullopt into a reply with ok false and "ruta desconocida"; it doesn't
        // drop the connection.
        return std::nullopt;
    }
    ordered_json pedir(const QString& codigo, bool vip, const std::function<bool()>&) override
    {
        // pedidos is shared between the caller of pedir and the test body, so both take this mutex
        // before touching it.
        std::lock_guard lock(mutex);
        pedidos.emplace_back(codigo, vip);
        // The accented letter is deliberate data: the expected replies contain the character
        // itself, not a JSON escape.
        return ordered_json{{"ok", true}, {"mensaje", "Anotada: Canci\u00f3n"}};
    }
    std::mutex mutex;
    std::vector<std::pair<QString, bool>> pedidos;
};

// Records a client's signals on this (the GUI) thread, as queued deliveries.
struct Senales {
    // Connect before arrancar, or the first signals are missed. The lambdas hold this, and the
    // QObject member keeps the struct from being copied or moved. Tests declare a Senales after
    // its client, so it's destroyed first; the end of contexto then drops the connections while
    // the client may still be running.
    explicit Senales(ClienteRelay& c)
    {
        QObject::connect(&c, &ClienteRelay::conectado, &contexto, [this] { ++conectado; });
        QObject::connect(&c, &ClienteRelay::desconectado, &contexto, [this](const QString& m) { desconectado << m; });
        QObject::connect(&c, &ClienteRelay::peticion_recibida, &contexto, [this](const QString& r) { rutas << r; });
        QObject::connect(&c, &ClienteRelay::pin_cambiado, &contexto, [this](const QString& p) { pines << p; });
        QObject::connect(
            &c, &ClienteRelay::actualizacion_disponible, &contexto, [this](const QVariantMap& a) { anuncios << a; });
    }
    QObject contexto;
    int conectado = 0;
    QStringList desconectado, rutas, pines;
    QList<QVariantMap> anuncios;
};

TEST(ClienteRelayUrl, UrlPublicaYRecortes)
{
    ServicioFalso s;
    struct {
        const char* url;
        const char* id;
        const char* publica;
    } casos[] = {
        {"ws://relay.local:8080", "XIRO-4821", "http://relay.local:8080/r/XIRO-4821"},
        {"  wss://relay.ejemplo.com/// ", " XIRO-4821 ", "https://relay.ejemplo.com/r/XIRO-4821"},
        {"wss://relay.ejemplo.com", "", ""},
        {"", "XIRO-4821", ""},
    };
    for (const auto& c : casos) {
        // The client is built but not started, so the address must come from the constructor
        // arguments alone.
        ClienteRelay cliente(s, QString::fromLatin1(c.url), QString::fromLatin1(c.id), QStringLiteral("x"));
        EXPECT_EQ(cliente.url_publica(), QLatin1String(c.publica)) << c.url;
    }
    // Pins the default table of reconnection waits. The fixture replaces it through fijar_esperas
    // with a shorter one that also has six entries.
    EXPECT_EQ((std::array<int, 6>{2, 5, 10, 20, 40, 60}), ESPERAS);
}

TEST(ClienteRelayMensajes, VerdadYTextoDelProtocolo)
{
    // Null, false, zero and empty strings, arrays or objects count as false, whatever their JSON
    // type.
    for (const char* falso : {"null", "false", "0", "0.0", "\"\"", "[]", "{}"})
        EXPECT_FALSE(ClienteRelay::es_verdad(ordered_json::parse(falso))) << falso;
    // Only emptiness matters for text, so "0" and "no" are true. A request with "vip":"0" is
    // therefore a VIP one, as the request test expects.
    for (const char* cierto : {"true", "1", "-2", "\"0\"", "\"no\"", "[0]", "{\"a\":0}"})
        EXPECT_TRUE(ClienteRelay::es_verdad(ordered_json::parse(cierto))) << cierto;
    // Null becomes empty text, a number its digits, and a string its content without quotes. "007"
    // keeps its zeros, which matters for song codes such as "0042".
    EXPECT_EQ(ClienteRelay::a_texto(ordered_json(nullptr)), QString());
    EXPECT_EQ(ClienteRelay::a_texto(ordered_json(12)), QStringLiteral("12"));
    EXPECT_EQ(ClienteRelay::a_texto(ordered_json("007")), QStringLiteral("007"));
    // ordered_json keeps insertion order, so tipo must come out first, and escribir must leave
    // non-ASCII characters unescaped and add no spaces.
    ordered_json m = ordered_json::object();
    m["tipo"] = "respuesta";
    m["datos"] = "Canci\u00f3n \u266a";
    EXPECT_EQ(ClienteRelay::escribir(m), QStringLiteral("{\"tipo\":\"respuesta\",\"datos\":\"Canci\u00f3n \u266a\"}"));
}

class ClienteRelayTest : public ::testing::Test {
protected:
    // The secret is padded with blanks on purpose; the greeting test expects it trimmed to
    // "s3creto-largo".
    std::unique_ptr<ClienteRelay> cliente(const QString& url, const QString& pin = QStringLiteral("1234"))
    {
        auto c = std::make_unique<ClienteRelay>(
            servicio_, url, QStringLiteral("XIRO-4821"), QStringLiteral(" s3creto-largo "), pin);
        // The values differ and grow, so a test can tell from the gaps between greetings which
        // entry was used.
        c->fijar_esperas({50ms, 100ms, 150ms, 200ms, 250ms, 300ms});
        return c;
    }
    // A client welcomed by relay_ and past its first state report.
    void poner_en_linea()
    {
        // A failed ASSERT here returns only from this helper, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_TRUE(relay_.escuchar());
        cliente_ = cliente(relay_.url());
        // Connected before arrancar so that the first conectado is counted too.
        senales_ = std::make_unique<Senales>(*cliente_);
        cliente_->arrancar();
        ASSERT_TRUE(esperar_hasta([&] { return relay_.cuantos("estado") >= 1; }));
    }
    void TearDown() override
    {
        // The client goes first, while the service, the relay and the signal recorder it works
        // with still exist.
        cliente_.reset();
        // The certificate bundle is set outside the fixture, so it's put back here or the TLS
        // test's choice would carry over to later tests.
        certificados::usar_paquete(QString());
    }
    // Members are destroyed in reverse order, so the service and the relay outlive the client even
    // without TearDown.
    ServicioFalso servicio_;
    RelayDePrueba relay_;
    std::unique_ptr<ClienteRelay> cliente_;
    std::unique_ptr<Senales> senales_;
};

TEST_F(ClienteRelayTest, SaludoBienvenidaYPrimerEstado)
{
    ASSERT_TRUE(relay_.escuchar());
    // The welcome brings a null PIN and an update notice, so one exchange covers both: the PIN
    // must stay as it was and the notice must be emitted as a signal.
    relay_.responder = [](QWebSocket& s, const ordered_json&) {
        s.sendTextMessage(QStringLiteral(R"({"tipo":"bienvenido","pin":null,"actualizacion":{"version":"2.0.0"}})"));
    };
    auto c = cliente(relay_.url());
    Senales senales(*c);
    c->arrancar();
    // The state message travels by socket and conectado by the event queue, so either can be seen
    // first; wait for both.
    ASSERT_TRUE(esperar_hasta([&] { return relay_.cuantos("estado") >= 1 && senales.conectado == 1; }));
    EXPECT_EQ(relay_.rutas.value(0), QStringLiteral("/ws/tocalia"));
    // Compared as raw text, so the order of the keys, the numeric protocolo and the trimmed secret
    // all count.
    EXPECT_EQ(relay_.crudos.value(0),
        QStringLiteral(
            R"({"tipo":"hola","protocolo":1,"tocalia_id":"XIRO-4821","secreto":"s3creto-largo","pin":"1234","version":"1.2.3"})"));
    EXPECT_EQ(relay_.crudos.value(1), QStringLiteral(R"({"tipo":"estado","datos":{"ok":true,"creditos":3}})"));
    EXPECT_TRUE(c->en_linea());
    EXPECT_EQ(c->ultimo_error(), QString());
    EXPECT_TRUE(senales.pines.isEmpty()) << "a null PIN keeps the local one";
    EXPECT_EQ(c->pin(), QStringLiteral("1234"));
    // ASSERT rather than EXPECT, because the next line indexes the list.
    ASSERT_EQ(senales.anuncios.size(), 1);
    EXPECT_EQ(senales.anuncios[0].value(QStringLiteral("version")), QStringLiteral("2.0.0"));
    c->detener();
    // en_linea is already false when detener returns, but the desconectado signal is delivered
    // later and has to be waited for.
    EXPECT_FALSE(c->en_linea());
    ASSERT_TRUE(esperar_hasta([&] { return senales.desconectado.size() == 1; }));
}

// A PIN from the panel replaces the local one and emits pin_cambiado only when it differs after
// trimming. A missing or null pin is ignored, a number becomes its digits, and an empty string
// clears the PIN.
TEST_F(ClienteRelayTest, ReglaDelPinDelPanel)
{
    ASSERT_TRUE(relay_.escuchar());
    // The welcome repeats the client's own PIN, so no signal may be left over from it when the
    // steps start.
    relay_.responder = [](QWebSocket& s, const ordered_json&) {
        s.sendTextMessage(QStringLiteral(R"({"tipo":"bienvenido","pin":"1234"})"));
    };
    auto c = cliente(relay_.url());
    Senales senales(*c);
    c->arrancar();
    ASSERT_TRUE(esperar_hasta([&] { return relay_.cuantos("estado") >= 1; }));
    // The same PIN changes nothing; each later step is fenced by a ping.
    struct {
        const char* ajuste;
        QStringList pines;
    } pasos[] = {
        {R"({"tipo":"ajuste"})", {}},
        {R"({"tipo":"ajuste","pin":null})", {}},
        {R"({"tipo":"ajuste","pin":" 9999 "})", {QStringLiteral("9999")}},
        {R"({"tipo":"ajuste","pin":"9999"})", {QStringLiteral("9999")}},
        {R"({"tipo":"ajuste","pin":4321})", {QStringLiteral("9999"), QStringLiteral("4321")}},
        {R"({"tipo":"ajuste","pin":""})", {QStringLiteral("9999"), QStringLiteral("4321"), QString()}},
    };
    // Counts pongs seen so far. The client handles messages in order, so one more pong means the
    // ajuste sent before that ping has been dealt with, even when it changes nothing.
    size_t pongs = 0;
    for (const auto& p : pasos) {
        relay_.enviar_texto(QString::fromLatin1(p.ajuste));
        relay_.enviar(ordered_json{{"tipo", "ping"}});
        ASSERT_TRUE(esperar_hasta([&] { return relay_.cuantos("pong") > pongs; })) << p.ajuste;
        pongs = relay_.cuantos("pong");
        // The pong can overtake the queued signals, so wait until enough have come; the exact
        // comparison that follows then also catches a surplus one. Each row lists the PINs
        // accumulated so far, not just its own.
        ASSERT_TRUE(esperar_hasta([&] { return senales.pines.size() >= p.pines.size(); }));
        EXPECT_EQ(senales.pines, p.pines) << p.ajuste;
    }
    EXPECT_EQ(c->pin(), QString());
    // Still one connection: no adjustment made the client reconnect.
    EXPECT_EQ(relay_.conexiones, 1);
}

TEST_F(ClienteRelayTest, PeticionesRutasIdsYMensajesIgnorados)
{
    ASSERT_NO_FATAL_FAILURE(poner_en_linea());
    Senales& senales = *senales_;

    const QStringList entrantes = {
        QStringLiteral("no es json"),
        QStringLiteral("[1,2]"),
        QStringLiteral(R"({"tipo":"desconocido","id":1})"),
        QStringLiteral(R"({"tipo":"actualizacion","datos":null})"),
        QStringLiteral(R"({"tipo":"peticion","id":"a-1","ruta":"buscar","params":{"q":"ni\u00f1a"}})"),
        QStringLiteral(R"({"tipo":"peticion","id":7,"ruta":"borrar_todo","params":{}})"),
        QStringLiteral(R"({"tipo":"peticion","ruta":"pedir","params":{"codigo":"0042","vip":1}})"),
        QStringLiteral(R"({"tipo":"peticion","id":[1],"ruta":"pedir","params":{"codigo":42,"vip":"0"}})"),
        QStringLiteral(R"({"tipo":"peticion","id":null,"ruta":"pedir","params":{"vip":[]}})"),
        QStringLiteral(R"({"tipo":"peticion","id":9,"ruta":"pedir","params":null})"),
    };
    // Sent without waiting in between; the expected lists rely on the client answering in order of
    // arrival.
    for (const QString& t : entrantes)
        relay_.enviar_texto(t);
    ASSERT_TRUE(esperar_hasta([&] { return relay_.cuantos("respuesta") == 6; }));
    ASSERT_TRUE(esperar_hasta([&] { return senales.rutas.size() == 6 && senales.anuncios.size() == 1; }));

    QStringList respuestas;
    // crudos also holds the greeting and the state reports, which may fall between the replies, so
    // they're filtered out.
    for (const QString& t : relay_.crudos)
        if (t.contains(QLatin1String("\"respuesta\"")))
            respuestas << t;
    // QChar supplies the accented letter because a raw string literal wouldn't translate an
    // escape.
    const QString anotada =
        QStringLiteral(R"("datos":{"ok":true,"mensaje":"Anotada: Canci)") + QChar(0xf3) + QStringLiteral(R"(n"}})");
    // The id returns with its JSON type intact: "a-1", 7, [1] and 9 come back as sent, while a
    // missing id and a null one both come back as null.
    const QStringList esperadas = {
        QStringLiteral(R"({"tipo":"respuesta","id":"a-1","datos":{"ok":true,"items":["ni)") + QChar(0xf1) +
            QStringLiteral(R"(a"]}})"),
        QStringLiteral(R"({"tipo":"respuesta","id":7,"datos":{"ok":false,"mensaje":"ruta desconocida"}})"),
        QStringLiteral(R"({"tipo":"respuesta","id":null,)") + anotada,
        QStringLiteral(R"({"tipo":"respuesta","id":[1],)") + anotada,
        QStringLiteral(R"({"tipo":"respuesta","id":null,)") + anotada,
        QStringLiteral(R"({"tipo":"respuesta","id":9,)") + anotada,
    };
    EXPECT_EQ(respuestas, esperadas);
    EXPECT_EQ(senales.rutas,
        (QStringList{QStringLiteral("buscar"), QStringLiteral("borrar_todo"), QStringLiteral("pedir"),
            QStringLiteral("pedir"), QStringLiteral("pedir"), QStringLiteral("pedir")}));
    // The notice had "datos":null, which still emits the signal, with an empty map.
    EXPECT_TRUE(senales.anuncios[0].isEmpty());
    std::lock_guard lock(servicio_.mutex);
    // A numeric 42 becomes "42", a missing codigo is empty text, and vip follows es_verdad: 1 and
    // "0" are true, [] and a missing value are false.
    const std::vector<std::pair<QString, bool>> pedidos = {
        {QStringLiteral("0042"), true}, {QStringLiteral("42"), true}, {QString(), false}, {QString(), false}};
    EXPECT_EQ(servicio_.pedidos, pedidos);
    EXPECT_EQ(relay_.conexiones, 1);
}

// An exception from leer isn't answered. It ends the connection, its text is given in
// desconectado, and the client then connects again by itself.
TEST_F(ClienteRelayTest, UnFalloAlLeerCortaLaConexionConSuTexto)
{
    ASSERT_NO_FATAL_FAILURE(poner_en_linea());
    Senales& senales = *senales_;
    relay_.enviar_texto(QStringLiteral(R"({"tipo":"peticion","id":1,"ruta":"artistas","params":{"genero":"x"}})"));
    ASSERT_TRUE(esperar_hasta([&] { return senales.desconectado.size() == 1; }));
    EXPECT_EQ(senales.desconectado[0], QStringLiteral("genero no es un numero"));
    EXPECT_EQ(relay_.cuantos("respuesta"), 0u);
    ASSERT_TRUE(esperar_hasta([&] { return relay_.conexiones == 2 && senales.conectado == 2; })) << "and reconnects";
}

TEST_F(ClienteRelayTest, EstadoCadaCuatroACincoSegundos)
{
    ASSERT_TRUE(relay_.escuchar());
    auto c = cliente(relay_.url());
    EXPECT_EQ(ClienteRelay::Plazos().estado, 4000ms);
    // The interval shortened; the bound above it stays the one-second wait
    // for a message.
    constexpr qint64 intervalo = 400;
    // The initializer names only estado, so the other deadlines keep their defaults.
    c->fijar_plazos({.estado = std::chrono::milliseconds(intervalo)});
    c->arrancar();
    // Three reports give two gaps to measure.
    ASSERT_TRUE(esperar_hasta([&] { return relay_.cuantos("estado") >= 3; }, 15000));
    std::vector<qint64> t;
    // recibidos and momentos run in parallel, so the index of a message also finds its arrival
    // time.
    for (size_t i = 0; i < relay_.recibidos.size(); ++i)
        if (relay_.recibidos[i]["tipo"] == "estado")
            t.push_back(relay_.momentos[i]);
    for (size_t i = 1; i < t.size(); ++i) {
        // With 400 ms the accepted gap runs from 400 to 1400 ms; with the default of 4000 it would
        // be 4000 to 5000.
        EXPECT_GE(t[i] - t[i - 1], intervalo);
        EXPECT_LE(t[i] - t[i - 1], intervalo + 1000);
    }
}

TEST_F(ClienteRelayTest, PinLocalSinReconectarYEnElSiguienteSaludo)
{
    ASSERT_NO_FATAL_FAILURE(poner_en_linea());
    auto& c = cliente_;
    // While on line, the trimmed PIN goes out in a message of its own over the open connection,
    // without a second greeting.
    c->actualizar_pin(QStringLiteral(" 5678 "));
    ASSERT_TRUE(esperar_hasta([&] { return relay_.cuantos("pin") == 1; }));
    EXPECT_EQ(relay_.de_tipo("pin")[0].dump(), R"({"tipo":"pin","pin":"5678"})");
    EXPECT_EQ(relay_.conexiones, 1);
    EXPECT_EQ(relay_.cuantos("hola"), 1u);

    // After the cut the client must greet again with the PIN it now holds, and must not send a
    // separate pin message for it.
    relay_.cortar();
    ASSERT_TRUE(esperar_hasta([&] { return relay_.cuantos("hola") == 2; }));
    EXPECT_EQ(relay_.de_tipo("hola")[1]["pin"], "5678");
    EXPECT_EQ(relay_.cuantos("pin"), 1u) << "the greeting carried it";
}

TEST_F(ClienteRelayTest, SaludoRechazadoYEsperasQueCrecen)
{
    ASSERT_TRUE(relay_.escuchar());
    relay_.responder = [this](QWebSocket& s, const ordered_json&) {
        // Only the first refusal carries a text, which includes the secret to check that it's
        // masked; later ones have none, so the client must use its default wording.
        s.sendTextMessage(relay_.conexiones == 1
                ? QStringLiteral(R"({"tipo":"error","mensaje":"secreto s3creto-largo incorrecto"})")
                : QStringLiteral(R"({"tipo":"error"})"));
    };
    auto c = cliente(relay_.url());
    Senales senales(*c);
    c->arrancar();
    ASSERT_TRUE(esperar_hasta([&] { return !c->ultimo_error().isEmpty(); }));
    EXPECT_EQ(c->ultimo_error(), QStringLiteral("secreto *** incorrecto")) << "the secret never shows";
    // Eight greetings give the seven gaps compared below.
    ASSERT_TRUE(esperar_hasta([&] { return relay_.cuantos("hola") >= 8; }));
    EXPECT_EQ(c->ultimo_error(), QStringLiteral("el servidor rechazo la conexion"));
    EXPECT_FALSE(c->en_linea());
    EXPECT_EQ(senales.conectado, 0);
    EXPECT_TRUE(senales.desconectado.isEmpty()) << "an attempt never welcomed emits nothing";

    // The last entry of the table repeats once it's used up, hence 300 twice. Only lower bounds
    // are checked, since a busy machine can stretch a gap but must not shorten it.
    const std::vector<qint64> esperas = {50, 100, 150, 200, 250, 300, 300};
    std::vector<qint64> holas;
    for (size_t i = 0; i < relay_.recibidos.size(); ++i)
        if (relay_.recibidos[i]["tipo"] == "hola")
            holas.push_back(relay_.momentos[i]);
    for (size_t i = 0; i < esperas.size(); ++i)
        EXPECT_GE(holas[i + 1] - holas[i], esperas[i]) << "wait " << i;
}

TEST_F(ClienteRelayTest, SinBienvenidaEnQuinceSegundosReintenta)
{
    ASSERT_TRUE(relay_.escuchar());
    relay_.responder = [this](QWebSocket& s, const ordered_json&) {
        // The first connection gets no answer, so only the welcome deadline can end it; the second
        // is welcomed.
        if (relay_.conexiones > 1)
            s.sendTextMessage(QStringLiteral(R"({"tipo":"bienvenido"})"));
    };
    auto c = cliente(relay_.url());
    EXPECT_EQ(ClienteRelay::Plazos().bienvenida, 15000ms);
    c->fijar_plazos({.bienvenida = 1000ms});  // the same wait, shortened
    c->arrancar();
    ASSERT_TRUE(esperar_hasta([&] { return c->en_linea(); }, 20000));
    EXPECT_EQ(relay_.conexiones, 2);
}

TEST_F(ClienteRelayTest, DetenerTerminaEnMenosDeCuatroSegundosEnCadaFase)
{
    // While connecting: a TCP peer that never speaks TLS.
    QTcpServer mudo;
    ASSERT_TRUE(mudo.listen(QHostAddress::LocalHost, 0));
    // While waiting for the welcome, and while on line.
    ASSERT_TRUE(relay_.escuchar());
    RelayDePrueba callado;
    // Without a responder this relay receives the greeting and stays silent, which holds the
    // client in its wait for the welcome.
    callado.responder = nullptr;
    ASSERT_TRUE(callado.escuchar());

    // listo tells when the client has really reached the phase; stopping earlier would measure
    // some other state.
    struct {
        const char* fase;
        QString url;
        std::function<bool()> listo;
    } fases[] = {
        {"conectando", QStringLiteral("wss://127.0.0.1:%1").arg(mudo.serverPort()),
            [&] { return mudo.hasPendingConnections(); }},
        {"esperando la bienvenida", callado.url(), [&] { return callado.cuantos("hola") == 1; }},
        {"en linea", relay_.url(), [&] { return relay_.cuantos("estado") == 1; }},
    };
    for (auto& f : fases) {
        auto c = cliente(f.url);
        c->arrancar();
        ASSERT_TRUE(esperar_hasta(f.listo)) << f.fase;
        QElapsedTimer reloj;
        reloj.start();
        c->detener();
        EXPECT_LT(reloj.elapsed(), 4000) << f.fase;
        // The first bound is the one in the test's name; this tighter one shows that detener
        // doesn't sit out a network timeout.
        EXPECT_LT(reloj.elapsed(), 1000) << f.fase << ": every wait watches the stop flag";
        EXPECT_FALSE(c->en_linea());
        // A stopped client stays stopped, so this call must have no effect; the pause then gives a
        // wrong connection time to show up.
        c->arrancar();  // never restarted
        const int antes = relay_.conexiones;
        test::esperar(300);
        EXPECT_EQ(relay_.conexiones, antes) << f.fase;
    }
}

TEST_F(ClienteRelayTest, RelaySeguroConLaRaizDelPaqueteYUnoAutofirmado)
{
    QTemporaryDir dir;
    const test::Pki pki = test::crear_pki(dir.path());
    // Only this authority is trusted, so the first server passes verification and the self-signed
    // one fails it.
    certificados::usar_paquete(pki.ca);
    for (const test::Pki& p : {pki, test::autofirmado(dir.path())}) {
        RelayDePrueba seguro(QWebSocketServer::SecureMode);
        const QSslConfiguration ssl = test::configuracion_servidor(p);
        ASSERT_TRUE(seguro.escuchar(&ssl));
        auto c = cliente(seguro.url("wss"));
        c->arrancar();
        // An empty ca marks the self-signed case.
        if (!p.ca.isEmpty()) {
            ASSERT_TRUE(esperar_hasta([&] { return seguro.cuantos("estado") >= 1; }));
            EXPECT_TRUE(c->en_linea());
        } else {
            // A failed verification shows up as ultimo_error; there's no message to wait for,
            // because hola would only follow a completed TLS handshake.
            ASSERT_TRUE(esperar_hasta([&] { return !c->ultimo_error().isEmpty(); }));
            EXPECT_FALSE(c->en_linea());
            EXPECT_EQ(seguro.cuantos("hola"), 0u) << "the secret never reached an unverified server";
        }
        c->detener();
    }
}

}  // namespace
}  // namespace tocalia
