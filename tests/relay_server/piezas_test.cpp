// The relay server's pieces in-process: the registry file, fair use per
// phone, one jukebox session driven message by message, and the check of
// the answers passed on as the jukebox wrote them.
#include "relay_server/json_crudo.h"
#include "relay_server/registro.h"
#include "relay_server/sesion.h"
#include "relay_server/uso_justo.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tocalia::relay_server {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;

// Ids are trimmed and put in upper case before use, so " xiro-4821 " and "XIRO-4821" are one
// machine, and the second registration must throw.
TEST(RegistroTest, SecretoSoloComoDigestoYComparado)
{
    QTemporaryDir dir;
    QString secreto;
    {
        RegistroSqlite r(dir.path());
        secreto = r.registrar(QStringLiteral(" xiro-4821 "));
        EXPECT_EQ(secreto.size(), 32);
        EXPECT_THROW(r.registrar(QStringLiteral("XIRO-4821")), ErrorRegistro) << "already registered";
        // Space around an id is trimmed, but space inside it makes the id invalid, as do the
        // quotes and semicolons in the next case.
        EXPECT_THROW(r.registrar(QStringLiteral("con espacio")), ErrorRegistro);
        EXPECT_THROW(r.registrar(QStringLiteral("x'; DROP TABLE maquinas; --")), ErrorRegistro);
        EXPECT_NE(r.registrar(QStringLiteral("OTRA")), secreto) << "each machine its own secret";
    }
    RegistroSqlite r(dir.path());  // reopened: the secret is still good
    EXPECT_TRUE(r.comprobar(QStringLiteral("XIRO-4821"), secreto));
    EXPECT_TRUE(r.comprobar(QStringLiteral("xiro-4821"), secreto));
    // One character short and, below, one too many: the whole secret has to match, not just a
    // common beginning.
    EXPECT_FALSE(r.comprobar(QStringLiteral("XIRO-4821"), secreto.left(31)));
    EXPECT_FALSE(r.comprobar(QStringLiteral("XIRO-4821"), secreto + QLatin1Char('x')));
    EXPECT_FALSE(r.comprobar(QStringLiteral("OTRA"), secreto));
    EXPECT_FALSE(r.comprobar(QStringLiteral("NADIE"), secreto));
    // Searches the raw bytes of the database file, so the secret would be found wherever it was
    // stored.
    QFile f(dir.filePath(QStringLiteral("relay.db")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_FALSE(f.readAll().contains(secreto.toLatin1())) << "never stored in the clear";
    // Neither the group nor other users may read the file.
    EXPECT_EQ(QFile::permissions(f.fileName()) & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
}

// There are two sources of the PIN: the one the machine brings in its greeting and the one the
// operator sets in the panel. The operator's wins once, at the next welcome; after that the
// machine's own is taken again.
TEST(RegistroTest, PinDelPanelSeEntregaUnaVez)
{
    QTemporaryDir dir;
    RegistroSqlite r(dir.path());
    r.registrar(QStringLiteral("XIRO-4821"));
    // The nullopt means there is nothing to tell the machine. Its PIN is still recorded, as the
    // next check shows.
    EXPECT_EQ(r.pin_para_bienvenida(QStringLiteral("XIRO-4821"), QStringLiteral("1111")), std::nullopt)
        << "the machine's own PIN stays";
    EXPECT_EQ(r.pin(QStringLiteral("XIRO-4821")), QStringLiteral("1111"));
    r.fijar_pin(QStringLiteral("XIRO-4821"), QStringLiteral(" 2222 "));
    // The pending "2222", stored without its spaces, is returned and the "1111" from the greeting
    // is ignored.
    EXPECT_EQ(r.pin_para_bienvenida(QStringLiteral("XIRO-4821"), QStringLiteral("1111")), QStringLiteral("2222"));
    EXPECT_EQ(r.pin_para_bienvenida(QStringLiteral("XIRO-4821"), QStringLiteral("3333")), std::nullopt)
        << "delivered once; later the machine's own counts again";
    EXPECT_EQ(r.pin(QStringLiteral("XIRO-4821")), QStringLiteral("3333"));
    r.fijar_pin(QStringLiteral("XIRO-4821"), QString());
    // An empty string and nullopt mean different things: the first is an order to remove the PIN,
    // the second says that no change is pending.
    EXPECT_EQ(r.tomar_pin_nuevo(QStringLiteral("XIRO-4821")), QString()) << "empty removes the PIN";
    EXPECT_EQ(r.tomar_pin_nuevo(QStringLiteral("XIRO-4821")), std::nullopt);
    EXPECT_THROW(r.fijar_pin(QStringLiteral("NADIE"), QStringLiteral("1")), ErrorRegistro);
}

// An update notice is accepted only with a plain version, an http or https style address with a
// host, and 64 hexadecimal digits.
TEST(RegistroTest, AnuncioConLasReglasDeLaTocalia)
{
    QTemporaryDir dir;
    RegistroSqlite r(dir.path());
    r.registrar(QStringLiteral("XIRO-4821"));
    const QString sha(64, QLatin1Char('A'));
    EXPECT_TRUE(r.anuncio(QStringLiteral("XIRO-4821")).empty());
    struct Caso {
        // Each case breaks one rule: a space in the version, a path in the version, another
        // scheme, no host, 63 digits, and a letter that is not hexadecimal.
        QString version, url, sha256;
    } malos[] = {
        {"1 2", "https://x.example/p.zip", sha},
        {"../1", "https://x.example/p.zip", sha},
        {"1.2", "ftp://x.example/p.zip", sha},
        {"1.2", "https:///p.zip", sha},
        {"1.2", "https://x.example/p.zip", sha.left(63)},
        {"1.2", "https://x.example/p.zip", QString(64, QLatin1Char('g'))},
    };
    for (const Caso& c : malos)
        EXPECT_THROW(r.anunciar(QStringLiteral("XIRO-4821"), c.version, c.url, c.sha256), ErrorRegistro)
            << c.version.toStdString() << " " << c.url.toStdString();
    r.anunciar(QStringLiteral("xiro-4821"), QStringLiteral("1.2.3"), QStringLiteral("https://x.example/p.zip"), sha);
    // Compares the text, so the order of the members counts as well. The digest went in as upper
    // case and comes out in lower case.
    EXPECT_EQ(r.anuncio(QStringLiteral("XIRO-4821")).dump(),
        R"({"version":"1.2.3","url":"https://x.example/p.zip","sha256":")" + sha.toLower().toStdString() + "\"}");
}

// Fair use for each phone: a rate for reads, a pause between song requests, and a wait after too
// many wrong PINs. Times are passed in, so a minute goes by without sleeping.
TEST(UsoJustoTest, LecturasPedidosYPines)
{
    // 60 s between song requests and 2 reads a second.
    UsoJusto uso(60s, 2);
    const auto t0 = UsoJusto::Reloj::now();
    const QByteArray a = "aaaaaaaaaaaaaaaaaaaaaa", b = "bbbbbbbbbbbbbbbbbbbbbb";
    EXPECT_TRUE(uso.leer(a, t0));
    EXPECT_TRUE(uso.leer(a, t0));
    EXPECT_FALSE(uso.leer(a, t0)) << "two a second";
    EXPECT_TRUE(uso.leer(b, t0)) << "each phone its own";
    // At two reads a second, half a second earns back exactly one, so the read after this one is
    // refused.
    EXPECT_TRUE(uso.leer(a, t0 + 500ms));
    EXPECT_FALSE(uso.leer(a, t0 + 500ms));

    EXPECT_EQ(uso.pedir(a, t0), 0);
    EXPECT_EQ(uso.pedir(a, t0 + 1s), 59);
    // Half a second is left and is reported as 1: waits are rounded up, since 0 means the request
    // may go ahead.
    EXPECT_EQ(uso.pedir(a, t0 + 59500ms), 1);
    uso.devolver_pedido(a);  // the jukebox refused the first: the turn comes back
    // Without the returned turn this would still be refused, with 0.4 s to go.
    EXPECT_EQ(uso.pedir(a, t0 + 59600ms), 0);
    // Counted from the request at 59.6 s, 60.4 s have passed, just over the pause of 60 s.
    EXPECT_EQ(uso.pedir(a, t0 + 120s), 0);

    // The phone may still try before each of the allowed failures; the wait starts only once the
    // last of them is recorded.
    for (int i = 0; i < UsoJusto::MAX_FALLOS_PIN; ++i) {
        EXPECT_EQ(uso.puede_probar_pin(b, t0 + 1s), 0);
        uso.pin_fallido(b, t0 + 1s);
    }
    EXPECT_EQ(uso.puede_probar_pin(b, t0 + 1s), 60);
    EXPECT_EQ(uso.puede_probar_pin(b, t0 + 61s), 0) << "a minute later";
    // An admission belongs to one phone, one machine and one PIN; the checks below change the PIN
    // and then the phone, and both are refused.
    uso.admitir(b, QStringLiteral("XIRO"), QStringLiteral("1234"));
    EXPECT_TRUE(uso.admitido(b, QStringLiteral("XIRO"), QStringLiteral("1234")));
    EXPECT_FALSE(uso.admitido(b, QStringLiteral("XIRO"), QStringLiteral("9999"))) << "a new PIN asks again";
    EXPECT_FALSE(uso.admitido(a, QStringLiteral("XIRO"), QStringLiteral("1234")));
    // Later than the forgetting time after the last use at 120 s, so both phones are dropped.
    uso.olvidar(t0 + UsoJusto::OLVIDO + 1h);
    EXPECT_EQ(uso.telefonos(), 0);
}

// The brake per key: ten failures within a minute bring a wait of 60 s, each further ten double it
// up to an hour, and a quiet day resets it.
TEST(FrenoTest, DiezFallosYUnaEsperaQueSeDoblaHastaUnaHora)
{
    Freno f(10, 60s, 60s, 1h, 24h);
    auto t = Freno::Reloj::now();
    const QString k = QStringLiteral("XIRO"), otra = QStringLiteral("OTRA");
    // Ten failures at the same instant, checking before each one that no wait is in force yet.
    auto diez = [&] {
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(f.espera(k, t), 0) << i;
            f.fallo(k, t);
        }
    };
    diez();
    EXPECT_EQ(f.espera(k, t), 60);
    EXPECT_EQ(f.espera(otra, t), 0) << "each key its own";
    // A failure during a wait neither counts nor extends it: 60 s less the 30 s gone by leaves 30.
    f.fallo(k, t + 30s);  // nothing is tried during a wait
    EXPECT_EQ(f.espera(k, t + 30s), 30);
    // Each round jumps to the exact end of the wait and fails ten more times. 60 doubles to 120
    // and so on up to 1920; the next would be 3840 and is held at 3600, as is the one after.
    for (const int esperada : {120, 240, 480, 960, 1920, 3600, 3600}) {
        t += std::chrono::seconds(f.espera(k, t));
        diez();
        EXPECT_EQ(f.espera(k, t), esperada);
    }
    // Failures 7 s apart (never 10 within a minute) bring no wait.
    t += 1h + 1s;
    // Failures at 0, 7, ... 56 s are nine in a minute, one short of the limit, so even 20 in a row
    // bring no wait.
    for (int i = 0; i < 20; ++i)
        f.fallo(otra, t + std::chrono::seconds(7 * i));
    EXPECT_EQ(f.espera(otra, t + 140s), 0);
    // A quiet day after the last wait starts the doubling over.
    t += 24h;
    diez();
    EXPECT_EQ(f.espera(k, t), 60);
}

// A session's side effects, recorded.
class Entorno : public EntornoSesion {
public:
    // Settles the greeting inside the call, so a test can look at the result right after
    // `atender`. The only good secret is "bueno": nullopt refuses the machine, a welcome message
    // accepts it.
    void saludar(SesionTocalia& sesion, const Saludo& s) override
    {
        saludos.push_back(s);
        if (s.secreto != QLatin1String("bueno")) {
            sesion.acabar_saludo(std::nullopt);
            return;
        }
        sesion.acabar_saludo(protocolo::bienvenido(pin_panel, ordered_json::object()));
    }
    // Parsing throws on invalid JSON, so a badly formed message from the session fails the test by
    // itself.
    void enviar(const std::string& t) override { enviados.push_back(ordered_json::parse(t)); }
    void cerrar(const QString& m) override { cierres << m; }
    void pin_de_la_maquina(const QString& p) override { pines << p; }

    // Null means that the panel has no PIN to hand over, and the welcome then goes out without a
    // "pin" member.
    ordered_json pin_panel = nullptr;
    std::vector<Saludo> saludos;
    std::vector<ordered_json> enviados;
    QStringList cierres, pines;
};

// One session from before its greeting until it closes for silence. Time is passed in as offsets
// from `t0`, so the deadlines are exact and nothing sleeps.
TEST(SesionTocaliaTest, SaludoPreguntasRespuestasYPlazos)
{
    Entorno e;
    const auto t0 = Reloj::now();
    SesionTocalia s(e, t0);
    std::vector<ordered_json> antes;
    // Answered on the spot through the callback: nothing is sent, and no id is used up, as the
    // first real question below gets id 1.
    s.preguntar(
        "generos", {}, 1s, [&](const ordered_json& d, bool) { antes.push_back(d); }, t0);
    EXPECT_EQ(antes.at(0)["mensaje"], SesionTocalia::NO_CONECTADA) << "nothing is asked before the welcome";

    s.atender(
        R"({"tipo":"hola","protocolo":1,"tocalia_id":" xiro-4821 ","secreto":"bueno","pin":" 12 ","version":"1.0"})",
        t0);
    ASSERT_EQ(s.fase(), SesionTocalia::Fase::en_linea);
    EXPECT_EQ(s.tocalia_id(), QStringLiteral("XIRO-4821"));
    EXPECT_EQ(s.pin(), QStringLiteral("12"));
    EXPECT_EQ(e.enviados.back().dump(), R"({"tipo":"bienvenido"})");

    std::vector<std::pair<ordered_json, bool>> r;
    // The flag is true for an answer that came from the jukebox and false for one the session made
    // up, such as a timeout.
    auto anotar = [&](const ordered_json& d, bool de) { r.emplace_back(d, de); };
    s.preguntar("buscar", {{"q", "x"}}, 1s, anotar, t0);
    s.preguntar("top", {}, 3s, anotar, t0);
    const ordered_json p1 = e.enviados[e.enviados.size() - 2], p2 = e.enviados.back();
    EXPECT_EQ(p1.dump(), R"({"tipo":"peticion","id":1,"ruta":"buscar","params":{"q":"x"}})");
    EXPECT_EQ(p2["id"], 2);

    s.atender(R"({"tipo":"respuesta","id":2,"datos":{"ok":true,"items":[]}})", t0 + 10ms);  // out of order
    s.atender(R"({"tipo":"respuesta","id":2,"datos":{"ok":true,"items":[1]}})", t0 + 10ms);  // twice: dropped
    s.atender(R"({"tipo":"respuesta","id":"1","datos":{}})", t0 + 10ms);  // not our kind of id
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].first.dump(), R"({"ok":true,"items":[]})");
    EXPECT_TRUE(r[0].second);
    // "buscar" had 1 s and runs out; "top" is already answered and must not be answered again. The
    // second argument is the silence allowed before closing, far from reached here.
    s.vencer(t0 + 1500ms, 45s);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].first["mensaje"], protocolo::SIN_RESPUESTA);
    EXPECT_FALSE(r[1].second);
    s.atender(R"({"tipo":"respuesta","id":1,"datos":{"ok":true}})", t0 + 1600ms);
    EXPECT_EQ(r.size(), 2u) << "a late answer is dropped";

    s.atender(R"({"tipo":"estado","datos":{"ok":true,"cola":[]}})", t0 + 2s);
    EXPECT_EQ(s.ultimo_estado()["cola"], ordered_json::array());
    s.atender(R"({"tipo":"pin","pin":"  99 "})", t0 + 2s);
    EXPECT_EQ(e.pines, QStringList{QStringLiteral("99")});
    // A request the jukebox took changes its queue: the report is stale. A
    // refused one, or a read, leaves it.
    s.preguntar("pedir", {{"codigo", "0007"}}, 1s, anotar, t0 + 2s);
    s.atender(R"({"tipo":"respuesta","id":3,"datos":{"ok":false}})", t0 + 2s);
    s.preguntar("generos", {}, 1s, anotar, t0 + 2s);
    s.atender(R"({"tipo":"respuesta","id":4,"datos":{"ok":true}})", t0 + 2s);
    EXPECT_TRUE(s.momento_estado());
    s.preguntar("pedir", {{"codigo", "0007"}}, 1s, anotar, t0 + 2s);
    s.atender(R"({"tipo":"respuesta","id":5,"datos":{"ok":true}})", t0 + 2s);
    EXPECT_FALSE(s.momento_estado());
    ASSERT_EQ(r.size(), 5u);
    // Drops the three answers just counted, so that the one given on closing lands at index 2.
    r.resize(2);

    s.preguntar("top", {}, 10s, anotar, t0 + 2s);
    // The last message came at 2 s, so 46 s of silence pass the limit of 45.
    s.vencer(t0 + 2s + 46s, 45s);
    EXPECT_EQ(e.cierres, QStringList{QStringLiteral("sin noticias de la tocalia")});
    ASSERT_EQ(r.size(), 3u);
    // The 10 s of this question had run out as well, yet it gets the text for a closed connection
    // and not the timeout one: the silence is dealt with before the single deadlines.
    EXPECT_EQ(r[2].first["mensaje"], SesionTocalia::NO_CONECTADA) << "open requests are answered on close";
}

// Greetings that must be refused, the panel's PIN taking the place of the machine's, and the time
// limit for greeting at all.
TEST(SesionTocaliaTest, SaludosRechazadosYPinDelPanel)
{
    // The protocol has to be the number 1, not the string "1". A wrong secret, an invalid id and a
    // missing id all get the same text, so the refusal does not say which part was wrong.
    struct Caso {
        const char* texto;
        const char* rechazo;
    } casos[] = {
        {"", "se esperaba el saludo"},
        {R"({"tipo":"pong"})", "se esperaba el saludo"},
        {R"({"tipo":"hola","protocolo":"1","tocalia_id":"A","secreto":"bueno"})", SesionTocalia::PROTOCOLO_DISTINTO},
        {R"({"tipo":"hola","protocolo":1,"tocalia_id":"A","secreto":"malo"})", SesionTocalia::SALUDO_INCORRECTO},
        {R"({"tipo":"hola","protocolo":1,"tocalia_id":"A B","secreto":"bueno"})", SesionTocalia::SALUDO_INCORRECTO},
        {R"({"tipo":"hola","protocolo":1,"secreto":"bueno"})", SesionTocalia::SALUDO_INCORRECTO},
    };
    for (const Caso& c : casos) {
        Entorno e;
        SesionTocalia s(e);
        s.atender(c.texto);
        EXPECT_EQ(s.fase(), SesionTocalia::Fase::cerrada) << c.texto;
        // One refusal is sent and then the connection is closed once, so the jukebox can read the
        // reason.
        ASSERT_EQ(e.enviados.size(), 1u) << c.texto;
        EXPECT_EQ(e.enviados[0]["tipo"], "rechazo");
        EXPECT_EQ(e.enviados[0]["mensaje"], c.rechazo) << c.texto;
        EXPECT_EQ(e.cierres.size(), 1);
    }
    Entorno e;
    e.pin_panel = "5555";
    SesionTocalia s(e);
    // The machine brings "1", but the panel has "5555": the session takes the panel's and sends it
    // in the welcome, so the machine can adopt it.
    s.atender(R"({"tipo":"hola","protocolo":1,"tocalia_id":"A","secreto":"bueno","pin":"1"})");
    EXPECT_EQ(s.pin(), QStringLiteral("5555")) << "the panel's PIN is the room's from the welcome on";
    EXPECT_EQ(e.enviados.back().dump(), R"({"tipo":"bienvenido","pin":"5555"})");

    Entorno callado;
    const auto t0 = Reloj::now();
    SesionTocalia sin_saludo(callado, t0);
    // The time limit for the greeting lies between 14 and 16 s, well below the 45 s of silence
    // allowed, so the close at 16 s comes from the missing greeting.
    sin_saludo.vencer(t0 + 14s, 45s);
    EXPECT_EQ(sin_saludo.fase(), SesionTocalia::Fase::esperando_hola);
    sin_saludo.vencer(t0 + 16s, 45s);
    EXPECT_EQ(callado.cierres, QStringList{QStringLiteral("sin saludo")});
}

// A strict check that may refuse a text the full parser would take, such as a surrogate pair or
// very deep nesting, but must not accept one that the parser rejects.
TEST(JsonCrudoTest, SoloObjetosJsonValidosYNuncaUnoQueElParserRechace)
{
    const std::pair<std::string, bool> casos[] = {
        {"{}", true}, {R"( {"a":[1,2,{"b":null}],"c":true,"d":false} )", true},
        {R"({"a":-0.5e+3,"b":0,"c":10E-2})", true}, {"{\"\xc3\xb1\":\"\xe2\x98\x82 \xf0\x9f\x8e\xb5\"}", true},
        {R"({"a":"\u00f1 \"x\" \\ \/ \b\f\n\r\t"})", true}, {"[]", false}, {"\"texto\"", false}, {"{", false},
        {R"({"a":1,})", false}, {R"({"a":01})", false}, {R"({"a":1.})", false}, {R"({"a":.5})", false},
        {R"({"a":+1})", false}, {R"({"a":NaN})", false}, {R"({"a":tru})", false}, {R"({a:1})", false},
        {R"({"a" 1})", false}, {R"({"a":1}x)", false}, {R"({"a":1} {})", false}, {"{\"a\":\"\x01\"}", false},
        {R"({"a":"\q"})", false}, {R"({"a":"\u12"})", false}, {"{\"a\":\"\xc3\x28\"}", false},  // broken UTF-8
        {"{\"a\":\"\xc0\xaf\"}", false},  // overlong
        {"{\"a\":\"\xed\xa0\x80\"}", false},  // a surrogate in UTF-8
        {R"({"a":"\ud83c\udfb5"})", false},  // left to the full parser
        {std::string(70, '[').insert(0, "{\"a\":") + std::string(70, ']') + "}", false},  // too deep: the same
    };
    for (const auto& [texto, valido] : casos) {
        EXPECT_EQ(es_objeto_json(texto), valido) << texto;
        if (valido) {
            // The direction that matters: each text accepted here has to parse as an object as
            // well.
            const auto j = ordered_json::parse(texto, nullptr, false);
            EXPECT_TRUE(!j.is_discarded() && j.is_object()) << texto;
        }
    }

    long long id = 0;
    std::string_view datos;
    // The id comes out as a number and the data as its exact text, ready to be passed on as the
    // jukebox wrote it.
    ASSERT_TRUE(respuesta_cruda(R"({"tipo":"respuesta","id":12,"datos":{"ok":true,"items":[]}})", id, datos));
    EXPECT_EQ(id, 12);
    EXPECT_EQ(datos, R"({"ok":true,"items":[]})");
    // Only the exact shape is taken. An extra member, an id as a string, an id with a leading
    // zero, data that is an array and another message type are all refused.
    for (const char* otra : {R"({"tipo":"respuesta","id":12,"datos":{"ok":true},"x":1})",
             R"({"tipo":"respuesta","id":"12","datos":{}})", R"({"tipo":"respuesta","id":012,"datos":{}})",
             R"({"tipo":"respuesta","id":12,"datos":[1]})", R"({"tipo":"estado","id":12,"datos":{}})"})
        EXPECT_FALSE(respuesta_cruda(otra, id, datos)) << otra;
}

}  // namespace
}  // namespace tocalia::relay_server
