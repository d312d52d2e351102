// Relays sharing one real nats-server: the libnats wrapper, the registry in
// its key-value buckets, and real tocalia-relay processes handing a phone's
// call to the relay that holds the jukebox.
#include "nats_real.h"
#include "relay_real.h"

#include "relay_server/cliente_nats.h"
#include "relay_server/registro_nats.h"
#include "support/esperar.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <mutex>

namespace tocalia {
namespace {

using namespace relay_server;
using nlohmann::ordered_json;
using namespace std::chrono_literals;
using test::esperar_hasta;

// Each test gets a server of its own: gtest builds a new fixture object per test, so the port and
// the data folder are new too, and no key or machine is left over from another test.
class NatsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(nats.arrancar()) << nats.error().toStdString(); }
    // Returned by value, so a test can append more options with `<<` without changing what the
    // next call gives.
    QStringList grupo() const { return {QStringLiteral("--nats"), nats.url()}; }
    // Reads the secret from what a registration command printed. A non-zero exit code or output
    // without that line gives an empty string, which the caller asserts on.
    static QString secreto_de(const test::RelayReal::Salida& s)
    {
        static const QRegularExpression linea(QStringLiteral("Secreto \\(se muestra solo esta vez\\): (\\S+)"));
        const auto m = linea.match(s.out);
        return s.codigo == 0 && m.hasMatch() ? m.captured(1) : QString();
    }
    // Finds the first welcome among the messages the fake jukebox received; nullopt when there was
    // none.
    static std::optional<ordered_json> bienvenida(const test::TocaliaFalsa& t)
    {
        for (const auto& m : t.recibidos)
            if (m.is_object() && m.value("tipo", "") == "bienvenido")
                return m;
        return std::nullopt;
    }
    test::NatsReal nats;
};

// Keys are created once, changed only on top of the revision that was read, and watched: the
// watcher first gets the current values, then a signal that it is up to date, then each new write.
TEST_F(NatsTest, CubetaCreaUnaVezCambiaSobreSuRevisionYSeVigila)
{
    ClienteNats c(nats.url());
    const auto cubeta = c.cubeta(QStringLiteral("prueba"));
    ASSERT_TRUE(cubeta->crear(QStringLiteral("a"), "1"));
    EXPECT_FALSE(cubeta->crear(QStringLiteral("a"), "2")) << "a key that exists is never overwritten";
    const std::optional<EntradaNats> a = cubeta->leer(QStringLiteral("a"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->valor, "1");
    // The key does not have this revision, so the update must fail and leave "1" in place. The
    // next line repeats it with the revision just read and succeeds.
    EXPECT_FALSE(cubeta->actualizar(QStringLiteral("a"), "3", a->revision + 7)) << "someone else's revision";
    ASSERT_TRUE(cubeta->actualizar(QStringLiteral("a"), "3", a->revision));
    EXPECT_FALSE(cubeta->leer(QStringLiteral("b")));

    // The mutex and the atomic let the watcher's callbacks run on another thread than the test.
    // They are declared before `vigia`, so they are destroyed after it and outlive its callbacks.
    std::mutex m;
    std::vector<std::pair<QString, QByteArray>> vistos;
    std::atomic<bool> al_dia{false};
    const auto vigia = cubeta->vigilar(
        [&](const EntradaNats& e) {
            std::lock_guard<std::mutex> l(m);
            vistos.emplace_back(e.clave, e.valor);
        },
        [&] { al_dia = true; });
    ASSERT_TRUE(esperar_hasta([&] { return al_dia.load(); }));
    {
        std::lock_guard<std::mutex> l(m);
        // One entry, not two: the key was written as "1" and then "3", and the watcher starts from
        // the latest value, not from the history.
        ASSERT_EQ(vistos.size(), 1u);
        EXPECT_EQ(vistos[0].second, "3");
    }
    cubeta->poner(QStringLiteral("b"), "4");
    ASSERT_TRUE(esperar_hasta([&] {
        std::lock_guard<std::mutex> l(m);
        return vistos.size() == 2 && vistos[1] == std::pair<QString, QByteArray>(QStringLiteral("b"), "4");
    }));
}

// The three ways a question can end: answered, nobody subscribed, or a subscriber that stays
// silent until the deadline.
TEST_F(NatsTest, PreguntaRespondidaSinOyenteOVencida)
{
    ClienteNats c(nats.url());
    // `eco` answers by publishing to the reply subject that came with the question. `mudo`, below,
    // receives the question and does nothing, which is what separates a timeout from a subject
    // without listeners.
    c.suscribir(QStringLiteral("eco"),
        [&c](const QByteArray& datos, const QByteArray& responder_a) { c.publicar(responder_a, "eco:" + datos); });
    c.suscribir(QStringLiteral("mudo"), [](const QByteArray&, const QByteArray&) {});
    // The subscriptions have to be at the server before the first question, or `eco` could be
    // reported as having no listener.
    ASSERT_TRUE(c.vaciar(5s));
    using R = ClienteNats::Resultado;
    const struct {
        QByteArray tema;
        R esperado;
        QByteArray datos;
    } casos[] = {{"eco", R::respondida, "eco:hola"}, {"nadie", R::nadie_escucha, ""}, {"mudo", R::vencida, ""}};
    for (const auto& caso : casos) {
        // The optional tells "no result yet" from a result with empty data, which is what `nadie`
        // and `mudo` give.
        std::optional<std::pair<R, QByteArray>> r;
        c.preguntar(caso.tema, "hola", 500ms, [&r](R resultado, const QByteArray& d) { r.emplace(resultado, d); });
        ASSERT_TRUE(esperar_hasta([&] { return r.has_value(); })) << caso.tema.constData();
        EXPECT_EQ(r->first, caso.esperado) << caso.tema.constData();
        EXPECT_EQ(r->second, caso.datos) << caso.tema.constData();
    }
}

// Moves a SQLite registry with two machines into NATS, then works on it through two registries
// with a connection each, as two relays of a group would.
TEST_F(NatsTest, RegistroExportadoDosVecesCompartidoYSinSecretosEnClaro)
{
    QTemporaryDir dir;
    QString secreto_1, secreto_2;
    {
        RegistroSqlite s(dir.path());
        secreto_1 = s.registrar(QStringLiteral("XIRO-1"));
        secreto_2 = s.registrar(QStringLiteral("XIRO-2"));
        s.fijar_pin(QStringLiteral("XIRO-1"), QStringLiteral("4821"));
        s.anunciar(QStringLiteral("XIRO-2"), QStringLiteral("1.4.0"), QStringLiteral("https://host/p.zip"),
            QString(64, QLatin1Char('a')));
    }
    ClienteNats c1(nats.url()), c2(nats.url());
    RegistroNats uno(c1);
    {
        RegistroSqlite s(dir.path());
        const Exportacion primera = exportar_registro(s, uno);
        EXPECT_EQ(primera.copiadas, 2);
        EXPECT_EQ(primera.ya_estaban, 0);
        // Repeating the export is harmless: both machines are already there, so it copies 0 and
        // counts 2 as present.
        const Exportacion segunda = exportar_registro(s, uno);
        EXPECT_EQ(segunda.copiadas, 0);
        EXPECT_EQ(segunda.ya_estaban, 2);
        EXPECT_EQ(s.fichas().size(), 2u) << "the file keeps its machines";
    }
    RegistroNats dos(c2);  // another relay of the group, started afterwards
    EXPECT_TRUE(dos.comprobar(QStringLiteral("XIRO-1"), secreto_1));
    EXPECT_FALSE(dos.comprobar(QStringLiteral("XIRO-1"), secreto_2));
    EXPECT_EQ(dos.anuncio(QStringLiteral("XIRO-2")).value("version", ""), "1.4.0");
    // The operator's PIN reaches the machine once, whichever relay holds it.
    EXPECT_EQ(dos.tomar_pin_nuevo(QStringLiteral("XIRO-1")), QStringLiteral("4821"));
    // `dos` took the pending PIN one line earlier, so nothing is left to deliver here. Taking it
    // uses up only the delivery: the PIN itself still reads as 4821 through `uno`.
    EXPECT_EQ(uno.tomar_pin_nuevo(QStringLiteral("XIRO-1")), std::nullopt);
    EXPECT_EQ(uno.pin(QStringLiteral("XIRO-1")), QStringLiteral("4821"));

    // Registered through one relay: the other accepts it at once and will
    // not register it twice.
    const QString secreto_3 = uno.registrar(QStringLiteral("XIRO-3"));
    EXPECT_TRUE(dos.comprobar(QStringLiteral("XIRO-3"), secreto_3));
    // `existe` is polled, unlike `comprobar` above, so `dos` may take a moment to learn of the new
    // machine.
    EXPECT_TRUE(esperar_hasta([&] { return dos.existe(QStringLiteral("XIRO-3")); }));
    EXPECT_THROW(dos.registrar(QStringLiteral("XIRO-3")), ErrorRegistro);

    const auto maquinas = c1.cubeta(QStringLiteral("tocalia_maquinas"));
    // One machine that came through the export and one registered directly in NATS, so both ways
    // of writing an entry are checked for a secret in the clear.
    for (const auto& [id, secreto] : {std::pair{"XIRO-1", secreto_1}, std::pair{"XIRO-3", secreto_3}}) {
        const std::optional<EntradaNats> e = maquinas->leer(QString::fromLatin1(id));
        ASSERT_TRUE(e) << id;
        EXPECT_FALSE(e->valor.contains(secreto.toUtf8())) << "only the salted digest is stored";
        EXPECT_TRUE(e->valor.contains("\"clave\"")) << e->valor.constData();
    }
    // A phone's cookie from one relay is good at the others.
    EXPECT_EQ(uno.clave_telefonos(), dos.clave_telefonos());
}

// The jukebox is connected to B and the phone talks to A, so each answer the phone gets from the
// jukebox has crossed between two relay processes.
TEST_F(NatsTest, TelefonoEnUnRelayTocaliaEnOtroYUnSoloFrenoDePines)
{
    test::RelayReal a, b;
    ASSERT_TRUE(a.arrancar(grupo() << QStringLiteral("--hilos") << QStringLiteral("2")));
    ASSERT_TRUE(b.arrancar(grupo() << QStringLiteral("--hilos") << QStringLiteral("2")));
    // Registered through A's command, greeted at B.
    const QString secreto =
        secreto_de(a.orden(grupo() << QStringLiteral("--registrar") << QStringLiteral("XIRO-4821")));
    ASSERT_FALSE(secreto.isEmpty());
    test::TocaliaFalsa tocalia;
    // The answers carry marks of their own, "desde B" and "Anotada: ", so finding them in A's
    // replies proves that the question reached this jukebox and was not answered by A.
    tocalia.responder = [](const ordered_json& m) {
        if (m.value("ruta", "") == "pedir")
            return ordered_json{{"ok", true}, {"mensaje", "Anotada: " + m["params"].value("codigo", "")}};
        return ordered_json{{"ok", true}, {"items", {{{"titulo", "desde B"}}}}};
    };
    ASSERT_TRUE(tocalia.conectar(b.url_ws(), QStringLiteral("XIRO-4821"), secreto, QStringLiteral("4821")));

    const QString base_a = a.url_http() + QStringLiteral("/r/XIRO-4821");
    const QString base_b = b.url_http() + QStringLiteral("/r/XIRO-4821");
    test::Telefono tel(base_a);
    const auto sala = tel.get(QStringLiteral("/api/sala"));
    ASSERT_EQ(sala.estado, 200) << sala.cuerpo.toStdString();
    // A reports the machine as connected, and as having a PIN, although the session is held by B.
    EXPECT_EQ(sala.json["en_linea"], true);
    EXPECT_EQ(sala.json["pin"], true);
    EXPECT_EQ(tel.post(QStringLiteral("/api/entrar"), ordered_json{{"pin", "4821"}}).estado, 200);
    const auto generos = tel.get(QStringLiteral("/api/generos"));
    ASSERT_EQ(generos.estado, 200) << generos.cuerpo.toStdString();
    EXPECT_EQ(generos.json["items"][0]["titulo"], "desde B");
    // The code travels from the phone to A, on to B and the jukebox, and comes back inside the
    // message: "0101" gives "Anotada: 0101".
    const auto pedido = tel.post(QStringLiteral("/api/pedir"), ordered_json{{"codigo", "0101"}});
    ASSERT_EQ(pedido.estado, 200) << pedido.cuerpo.toStdString();
    EXPECT_EQ(pedido.json["mensaje"], "Anotada: 0101");

    // Wrong PINs through both relays count against the machine once: after
    // ten (five through each) even the right PIN waits, at either relay.
    for (int i = 0; i < 10; ++i) {
        // A new phone for each attempt, so no phone fails more than once and only the count kept
        // per machine can bring the wait. Even `i` goes to B and odd `i` to A.
        test::Telefono intruso(i % 2 ? base_a : base_b);
        const auto r = intruso.post(QStringLiteral("/api/entrar"), ordered_json{{"pin", "0000"}});
        // All ten are still judged and refused as wrong PINs (403); the wait (429) begins with the
        // next attempt.
        ASSERT_EQ(r.estado, 403) << i << " " << r.cuerpo.toStdString();
    }
    for (const QString& base : {base_a, base_b}) {
        test::Telefono honesto(base);
        const auto r = honesto.post(QStringLiteral("/api/entrar"), ordered_json{{"pin", "4821"}});
        EXPECT_EQ(r.estado, 429) << r.cuerpo.toStdString();
        EXPECT_NE(r.json.value("mensaje", "").find("Demasiados intentos"), std::string::npos);
    }
    // The phone already admitted keeps its access.
    EXPECT_EQ(tel.get(QStringLiteral("/api/top")).estado, 200);

    // B stops: A answers for the machine as not connected, and the cabinet's
    // next greeting at A is welcomed. Admissions lived with B, as they live
    // with a relay that restarts: the phone types the PIN again.
    b.detener();
    // Waits until the jukebox has seen its connection close before asking A about the machine.
    ASSERT_TRUE(esperar_hasta([&] { return tocalia.cerrado; }, 10000));
    EXPECT_EQ(tel.get(QStringLiteral("/api/generos")).estado, 503);
    test::TocaliaFalsa otra_vez;
    ASSERT_TRUE(otra_vez.conectar(a.url_ws(), QStringLiteral("XIRO-4821"), secreto, QStringLiteral("4821")));
    EXPECT_EQ(tel.post(QStringLiteral("/api/entrar"), ordered_json{{"pin", "4821"}}).estado, 200);
    EXPECT_EQ(tel.get(QStringLiteral("/api/canciones?artista=1")).estado, 200);
}

// The move of a single relay from its SQLite file to NATS, then what happens when NATS stops,
// returns, or is absent at start, and last the way back to the file.
TEST_F(NatsTest, ExportadoYServidoSinNatsSeAvisaYElArchivoQueda)
{
    test::RelayReal viejo;  // a relay of its own, on its SQLite file
    const QString secreto = viejo.registrar(QStringLiteral("XIRO-7"));
    ASSERT_FALSE(secreto.isEmpty());
    // Set before the export and not yet delivered, so it has to travel with the machine and appear
    // in the welcome from the new relay.
    ASSERT_EQ(viejo.orden({QStringLiteral("--pin"), QStringLiteral("XIRO-7"), QStringLiteral("1234")}).codigo, 0);
    const auto primera = viejo.orden(grupo() << QStringLiteral("--exportar-registro"));
    EXPECT_EQ(primera.codigo, 0) << primera.err.toStdString();
    EXPECT_TRUE(primera.out.startsWith(QStringLiteral("1 tocalias copiadas a NATS; 0 ya estaban")))
        << primera.out.toStdString();
    // The same command again: the counts swap from 1 copied and 0 present to 0 and 1.
    const auto segunda = viejo.orden(grupo() << QStringLiteral("--exportar-registro"));
    EXPECT_TRUE(segunda.out.startsWith(QStringLiteral("0 tocalias copiadas a NATS; 1 ya estaban")))
        << segunda.out.toStdString();

    test::RelayReal nuevo;
    ASSERT_TRUE(nuevo.arrancar(grupo()));
    test::TocaliaFalsa tocalia;
    ASSERT_TRUE(tocalia.conectar(nuevo.url_ws(), QStringLiteral("XIRO-7"), secreto)) << "the old secret still counts";
    // If no welcome came, the empty JSON gives a null member, so this check fails instead of
    // reading a missing value.
    EXPECT_EQ(bienvenida(tocalia).value_or(ordered_json())["pin"], "1234") << "the operator's PIN came along";

    // NATS goes away: the operator reads why, and the relay goes on with
    // the machine it holds.
    nats.detener();
    EXPECT_TRUE(esperar_hasta([&] { return nuevo.errores().contains(QStringLiteral("sin conexion con NATS en")); }))
        << nuevo.errores().toStdString();
    test::Telefono tel(nuevo.url_http() + QStringLiteral("/r/XIRO-7"));
    EXPECT_EQ(tel.post(QStringLiteral("/api/entrar"), ordered_json{{"pin", "1234"}}).estado, 200);
    EXPECT_EQ(tel.get(QStringLiteral("/api/generos")).estado, 200);
    // Same port and data folder as before, so the running relay can find NATS again at the URL it
    // was given.
    ASSERT_TRUE(nats.arrancar()) << nats.error().toStdString();
    EXPECT_TRUE(esperar_hasta(
        [&] {
            // Both texts are needed: "conexion con NATS en" is also part of the earlier "sin
            // conexion con NATS en", so only "recuperada" shows that the connection came back.
            return nuevo.errores().contains(QStringLiteral("conexion con NATS en")) &&
                nuevo.errores().contains(QStringLiteral("recuperada"));
        },
        15000))
        << nuevo.errores().toStdString();

    // Without NATS at start a relay says so and ends with an error.
    nats.detener();
    const auto sin = nuevo.orden(grupo() << QStringLiteral("--puerto") << QStringLiteral("0"));
    EXPECT_NE(sin.codigo, 0);
    EXPECT_TRUE(sin.err.contains(QStringLiteral("no se pudo conectar con NATS en ") + nats.url()))
        << sin.err.toStdString();

    // The SQLite file kept everything: the old relay still greets the machine.
    tocalia.socket().close();
    // Started without the `--nats` options, so it works from its own file again. The fake jukebox
    // has just closed its connection to the other relay.
    ASSERT_TRUE(viejo.arrancar());
    test::TocaliaFalsa de_vuelta;
    EXPECT_TRUE(de_vuelta.conectar(viejo.url_ws(), QStringLiteral("XIRO-7"), secreto));
}

}  // namespace
}  // namespace tocalia
