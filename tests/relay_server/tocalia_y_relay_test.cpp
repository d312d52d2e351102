// The real jukebox (Engine with its relay client) against the real
// tocalia-relay program on loopback, with phones speaking the page's API.
#include "navegador.h"
#include "relay_real.h"

#include "support/catalogo_sql.h"
#include "support/data_folder.h"
#include "support/esperar.h"
#include "support/fake_media.h"
#include "support/media.h"
#include "support/pki.h"
#include "support/reglas_de_prueba.h"
#include "tocalia/core/certificados.h"
#include "tocalia/core/config.h"
#include "tocalia/playback/credits.h"
#include "tocalia/playback/engine.h"
#include "tocalia/playback/playqueue.h"
#include "tocalia/remote/api.h"

#include <QDir>
#include <QImage>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tocalia {
namespace {

using nlohmann::ordered_json;
using test::esperar_hasta;

// Also written out inside the expected sala answer and the public addresses below, so a change
// here must be made there too.
const QString ID = QStringLiteral("XIRO-4821");

// Gives each test its own relay process, data folder and engine with fake media. SetUp registers
// the machine but leaves it disconnected, so that each test picks the secret and PIN it connects
// with.
class TocaliaYRelayTest : public test::DataFolderTest {
protected:
    void SetUp() override
    {
        // The base class goes first because db() and file() are used from here on.
        DataFolderTest::SetUp();
        test::sin_reglas_de_admision(0);
        Config& cfg = get_config();
        cfg.set("musica_ambiental", false);
        // Requests must cost credits by default: the refusal for a missing credit and the balance
        // checks rest on this. The browser test switches it on for itself.
        cfg.set("modo_libre", false);
        const qint64 rock = test::sql_genero(db(), QStringLiteral("Rock"));
        // The markup in this name is deliberate. It is searched for as text and later shown in a
        // browser, where it must not turn into an element.
        const qint64 banda = test::sql_artista(db(), rock, QStringLiteral("Los <b>Pinos</b>"));
        const qint64 otra = test::sql_artista(db(), rock, QStringLiteral("Alba"));
        // Tests pick songs by position: 0 is Niña bonita, 1 is Balada and 2 is Amanecer, the last
        // by a different artist.
        canciones = {cancion(banda, QStringLiteral("Niña bonita")), cancion(banda, QStringLiteral("Balada")),
            cancion(otra, QStringLiteral("Amanecer"))};
        // Balada alone gets a play count, which is why the top list is expected to hold exactly
        // one song.
        db().execute("UPDATE songs SET play_count = 3 WHERE id = ?", {canciones[1].id});

        // The 60 seconds between requests come back as espera_pedido in the sala answer, and are
        // long enough for a second request in the same test to be refused. RelayReal remembers
        // these options for a restart.
        ASSERT_TRUE(relay.arrancar({QStringLiteral("--espera-pedido"), QStringLiteral("60"),
            QStringLiteral("--lecturas"), QStringLiteral("50")}));
        // Registering runs as a second process on the same data folder while the server is already
        // up, so the server has to accept a machine added after its start.
        secreto = relay.registrar(ID);
        ASSERT_FALSE(secreto.isEmpty());
        engine = std::make_unique<Engine>(std::make_unique<test::FakeMediaBackend>());
        // Collects the engine's notices so tests can look for the exact texts on PIN changes and
        // lost connections.
        QObject::connect(engine.get(), &Engine::message, [this](const QString& t, NivelAviso) { avisos << t; });
        remoto = std::make_unique<RemotoEngine>(*engine);
    }
    void TearDown() override
    {
        // remoto was built on a reference to the engine, so it has to go first. The relay stops
        // once its client is gone, and the base class cleans up last.
        remoto.reset();
        engine.reset();
        relay.detener();
        DataFolderTest::TearDown();
    }
    // Copies a half-second tone under the song's title and stores it with a duration of 200
    // seconds. The database value is the one the page shows: 200 is 3 minutes and 20 seconds,
    // hence the 3:20 in the queue summary.
    Song cancion(qint64 artista, const QString& titulo)
    {
        const QString path = test::copiar(test::tono(QStringLiteral("base.mp3"), 0.5), file(QStringLiteral("musica")),
            titulo + QStringLiteral(".mp3"));
        return test::sql_cancion(db(), artista, test::CancionSql{.title = titulo, .path = path, .duration = 200});
    }
    // On failure it records the relay client's last error before returning false, so the caller's
    // ASSERT_TRUE stops the test with the reason already in the log.
    bool conectar(const QString& secreto_usado, const QString& pin = {})
    {
        remoto->iniciar_relay(relay.url_ws(), ID, secreto_usado, pin);
        const bool ok = esperar_hasta([this] { return remoto->relay_conectado(); }, 20000);
        if (!ok)
            ADD_FAILURE() << "relay: " << remoto->relay()->ultimo_error().toStdString();
        return ok;
    }
    // Each call makes a new phone with an empty cookie jar, which the relay treats as another
    // visitor with its own admission and its own turn. A test that needs continuity must keep the
    // object.
    test::Telefono telefono() { return test::Telefono(relay.url_http() + QStringLiteral("/r/") + ID + "/api/"); }

    test::RelayReal relay;
    QString secreto;
    std::vector<Song> canciones;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<RemotoEngine> remoto;
    QStringList avisos;
};

// The expected answers come from calling the api functions directly in this process, on the same
// database the jukebox answers from. Any difference was therefore introduced on the way through
// the relay. ordered_json also compares key order, so a reordered object fails.
TEST_F(TocaliaYRelayTest, CadaRutaDeLecturaLlegaALaTocaliaYVuelve)
{
    ASSERT_TRUE(conectar(secreto));
    test::Telefono t = telefono();
    const qint64 genero = api::generos()["items"][0]["id"].get<qint64>();
    // Artists come sorted by name, so Alba is at 0 and the artist with markup at 1, although it
    // was inserted first.
    const qint64 artista = api::artistas(genero)["items"][1]["id"].get<qint64>();
    // The checks after the loop refer to cases 3, 4 and 5 by position, so new cases belong at the
    // end. Queries are percent-encoded by hand: %C3%B1 is ñ in UTF-8 and %3Cb%3E is <b>.
    struct Caso {
        QString ruta;
        ordered_json esperado;
    } casos[] = {
        {QStringLiteral("generos"), api::generos()},
        {QStringLiteral("artistas?genero=%1").arg(genero), api::artistas(genero)},
        {QStringLiteral("canciones?artista=%1").arg(artista), api::canciones(artista)},
        {QStringLiteral("buscar?q=ni%C3%B1a"), api::buscar(QStringLiteral("niña"))},
        {QStringLiteral("buscar?q=%3Cb%3E"), api::buscar(QStringLiteral("<b>"))},
        {QStringLiteral("top"), api::top()},
        {QStringLiteral("estado"), api::estado(*engine)},
    };
    // EXPECT rather than ASSERT, so one broken route does not hide the result of the others.
    for (const Caso& c : casos) {
        const auto r = t.get(c.ruta);
        EXPECT_EQ(r.estado, 200) << c.ruta.toStdString() << " " << r.cuerpo.toStdString();
        EXPECT_EQ(r.json, c.esperado) << c.ruta.toStdString();
    }
    // These sizes guard against a comparison that passes because both sides are empty.
    EXPECT_EQ(casos[3].esperado["items"].size(), 1u) << "the accented search found the song";
    // The text matches the artist's name, so both of that artist's songs are found.
    EXPECT_EQ(casos[4].esperado["items"].size(), 2u) << "markup in a name is only text";
    EXPECT_EQ(casos[5].esperado["items"].size(), 1u) << "the played song is in the top";
    const auto sala = t.get(QStringLiteral("sala"));
    // Compared as text, so the order of the keys is fixed as well. With no PIN set, a new phone is
    // admitted from the start.
    EXPECT_EQ(sala.json.dump(),
        R"({"ok":true,"tocalia":"XIRO-4821","en_linea":true,"pin":false,"admitido":true,"espera_pedido":60})");
}

// Follows the turn and the credits together. A refusal by the jukebox arrives with status 200 and
// ok false, while the relay's own limit answers 429 without asking the jukebox.
TEST_F(TocaliaYRelayTest, UnPedidoRechazadoYUnoEncoladoConSuEspera)
{
    ASSERT_TRUE(conectar(secreto));
    test::Telefono t = telefono();
    const QString codigo = canciones[0].code;
    auto r = t.post(QStringLiteral("pedir"), ordered_json{{"codigo", codigo.toStdString()}});
    EXPECT_EQ(r.estado, 200);
    EXPECT_EQ(r.json.dump(), R"j({"ok":false,"mensaje":"Faltan 1 credito(s)"})j") << "the jukebox's own refusal";
    EXPECT_TRUE(playqueue::listar().empty());

    // Two credits, so that one is left after the first song. The refusal that follows can then be
    // put down to the phone's turn and not to a lack of credit.
    credits::agregar(2);
    r = t.post(QStringLiteral("pedir"), ordered_json{{"codigo", codigo.toStdString()}});
    EXPECT_EQ(r.json["ok"], true) << r.cuerpo.toStdString();
    EXPECT_EQ(r.json["mensaje"], "Anotada: Niña bonita");
    EXPECT_EQ(credits::balance(), 1);
    // An idle engine may take the song straight from the queue, so playing and waiting both count
    // as accepted.
    EXPECT_TRUE(engine->reproduccion().cancion.has_value() || !playqueue::listar().empty());

    // A different song from the first, which rules out a refusal for repeating the same one.
    r = t.post(QStringLiteral("pedir"), ordered_json{{"codigo", canciones[2].code.toStdString()}});
    EXPECT_EQ(r.estado, 429);
    EXPECT_EQ(r.json["ok"], false);
    // The message ends in the time remaining, which varies, so the fixed beginning is compared.
    EXPECT_TRUE(QString::fromStdString(r.json["mensaje"].get<std::string>())
                    .startsWith(QStringLiteral("Ya pediste una cancion; podras pedir otra en ")))
        << r.cuerpo.toStdString();
    EXPECT_EQ(credits::balance(), 1) << "the phone past its limit never reached the jukebox";

    // Another phone has its own turn; an unknown code is the jukebox's answer.
    test::Telefono otro = telefono();
    // The unknown code comes first on purpose: had it used up this phone's turn, the valid request
    // after it would get 429.
    r = otro.post(QStringLiteral("pedir"), ordered_json{{"codigo", "999999"}});
    EXPECT_EQ(r.json.dump(), R"({"ok":false,"mensaje":"El codigo 999999 no existe"})");
    // Spends the credit that the first phone's refused request left untouched.
    r = otro.post(QStringLiteral("pedir"), ordered_json{{"codigo", canciones[2].code.toStdString()}});
    EXPECT_EQ(r.json["mensaje"], "Anotada: Amanecer") << "a refused request gave the turn back";
    const auto estado = otro.get(QStringLiteral("estado"));
    ASSERT_EQ(estado.estado, 200);
    EXPECT_EQ(estado.json, api::estado(*engine)) << "the queue as the jukebox has it now";
}

// Changes the PIN once from each side and checks that the phone loses its admission both times.
// The same phone object is used almost throughout, because a new one would be asked for the PIN
// anyway and prove nothing.
TEST_F(TocaliaYRelayTest, PinCambiadoDesdeElServidorYDesdeLaTocalia)
{
    ASSERT_TRUE(conectar(secreto, QStringLiteral("1111")));
    test::Telefono t = telefono();
    // sala answers before the PIN is entered, whereas the catalogue gives 403.
    EXPECT_EQ(t.get(QStringLiteral("sala")).json["pin"], true);
    EXPECT_EQ(t.get(QStringLiteral("generos")).estado, 403);
    EXPECT_EQ(t.post(QStringLiteral("entrar"), ordered_json{{"pin", "0000"}}).json.dump(),
        R"({"ok":false,"mensaje":"Ese PIN no es el de la sala"})");
    EXPECT_EQ(t.post(QStringLiteral("entrar"), ordered_json{{"pin", "1111"}}).json["ok"], true);
    EXPECT_EQ(t.get(QStringLiteral("generos")).estado, 200);

    // From the server's side: the operator's command reaches the connected jukebox.
    const auto orden = relay.orden({QStringLiteral("--pin"), ID, QStringLiteral("4321")});
    ASSERT_EQ(orden.codigo, 0) << orden.err.toStdString();
    // The command ends before the jukebox has necessarily heard of the change, so the test waits
    // until the new PIN shows up in this process's settings.
    ASSERT_TRUE(
        esperar_hasta([] { return get_config().get(QStringLiteral("relay_pin")) == QLatin1String("4321"); }, 15000));
    EXPECT_TRUE(avisos.contains(QStringLiteral("El PIN de sala quedo en 4321")));
    // This phone was admitted with 1111, so the 403 shows that admission does not outlast the PIN
    // it was given for.
    EXPECT_EQ(t.get(QStringLiteral("generos")).estado, 403) << "a new PIN sends the phone back to the prompt";
    EXPECT_EQ(t.post(QStringLiteral("entrar"), ordered_json{{"pin", "4321"}}).json["ok"], true);

    // From the jukebox's side: the "pin" message.
    remoto->anunciar_pin_relay(QStringLiteral("7777"));
    // The change is observed from the phone's side, asking sala again until the relay has applied
    // the new PIN and withdrawn the admission.
    ASSERT_TRUE(esperar_hasta([&] { return t.get(QStringLiteral("sala")).json["admitido"] == false; }, 15000));
    EXPECT_EQ(t.post(QStringLiteral("entrar"), ordered_json{{"pin", "7777"}}).json["ok"], true);
    EXPECT_EQ(t.get(QStringLiteral("top")).estado, 200);

    // The jukebox's own PIN survives its next greeting; removing it from the server opens the room.
    remoto->detener_relay();
    ASSERT_TRUE(conectar(secreto, QStringLiteral("7777")));
    // 4321 was written when the operator's command arrived. Neither announcing 7777 nor greeting
    // with it writes the setting, so the old value is expected here.
    EXPECT_EQ(get_config().get(QStringLiteral("relay_pin")), QStringLiteral("4321"))
        << "setting untouched by the relay";
    ASSERT_EQ(relay.orden({QStringLiteral("--pin"), ID, QString()}).codigo, 0);
    ASSERT_TRUE(esperar_hasta([] { return get_config().get(QStringLiteral("relay_pin")).isEmpty(); }, 15000));
    EXPECT_TRUE(avisos.contains(QStringLiteral("Se quito el PIN de sala")));
    // A new phone that never entered a PIN, so a 200 means the room is open and not that an
    // earlier admission still holds.
    EXPECT_EQ(telefono().get(QStringLiteral("generos")).estado, 200);
}

// Stops and restarts the server under a connected jukebox without calling iniciar_relay again, so
// the connection has to come back through the client's own retries.
TEST_F(TocaliaYRelayTest, LaTocaliaSobreviveAlReinicioDelServidorYVuelveSola)
{
    ASSERT_TRUE(conectar(secreto));
    test::Telefono t = telefono();
    EXPECT_EQ(t.get(QStringLiteral("generos")).estado, 200);
    relay.detener();
    // The loss must be noticed before the restart; otherwise the later wait for a connection could
    // succeed on the old state.
    ASSERT_TRUE(esperar_hasta([this] { return !remoto->relay_conectado(); }, 15000));
    // Expects a single notice for the lost connection; repeated ones would take the count past 1.
    EXPECT_TRUE(esperar_hasta([this] { return avisos.filter(QStringLiteral("Nube: ")).size() == 1; }, 5000));
    // Called without options, it reuses the earlier ones and the same port. The address the
    // jukebox retries and the one the phone holds both stay valid.
    ASSERT_TRUE(relay.arrancar());
    ASSERT_TRUE(esperar_hasta([this] { return remoto->relay_conectado(); }, 30000)) << "reconnected by itself";
    EXPECT_EQ(t.get(QStringLiteral("generos")).json, api::generos());
    // The song is paid for here so that a refusal could not come from the balance.
    credits::agregar(1);
    EXPECT_EQ(
        t.post(QStringLiteral("pedir"), ordered_json{{"codigo", canciones[1].code.toStdString()}}).json["ok"], true)
        << "the phone's cookie still counts on the restarted server";
}

// Covers two refused greetings, then a good one on the same remoto, followed by an announcement
// sent by the operator. The good connection also shows that earlier refusals do not block a later
// attempt.
TEST_F(TocaliaYRelayTest, SecretoEquivocadoRechazadoYAnuncioEntregado)
{
    remoto->iniciar_relay(relay.url_ws(), ID, QStringLiteral("no-es-el-secreto"), {});
    ASSERT_TRUE(esperar_hasta(
        [this] { return remoto->relay()->ultimo_error() == QLatin1String("identificador o secreto incorrecto"); },
        20000));
    EXPECT_FALSE(remoto->relay_conectado());
    // The machine is registered but not connected, so the relay answers the phone itself.
    EXPECT_EQ(telefono().get(QStringLiteral("generos")).json.dump(),
        R"({"ok":false,"mensaje":"La tocalia no esta conectada en este momento"})");
    // Here the secret is real but the identifier was never registered. The error is the same as
    // for a wrong secret, so the reply does not reveal which of the two was wrong.
    remoto->iniciar_relay(relay.url_ws(), QStringLiteral("OTRA-1"), secreto, {});
    ASSERT_TRUE(esperar_hasta(
        [this] { return remoto->relay()->ultimo_error() == QLatin1String("identificador o secreto incorrecto"); },
        20000));

    // The spy is attached before connecting, so an announcement cannot slip past between the
    // greeting and the wait.
    QSignalSpy anuncios(remoto.get(), &RemotoEngine::actualizacion_disponible);
    ASSERT_TRUE(conectar(secreto));
    // 64 characters is the length of a SHA-256 digest in hexadecimal, and a is a valid digit.
    const QString sha(64, QLatin1Char('a'));
    const auto orden = relay.orden({QStringLiteral("--anunciar"), ID, QStringLiteral("9.9.9"),
        QStringLiteral("https://ejemplo.invalid/PlumaTono-9.9.9.zip"), sha});
    ASSERT_EQ(orden.codigo, 0) << orden.err.toStdString();
    ASSERT_TRUE(esperar_hasta([&] { return anuncios.size() >= 1; }, 15000));
    // The signal's first argument is a map; the last emission is read because the wait accepts one
    // or more.
    const QVariantMap a = anuncios.last().first().toMap();
    EXPECT_EQ(a.value(QStringLiteral("version")).toString(), QStringLiteral("9.9.9"));
    EXPECT_EQ(a.value(QStringLiteral("sha256")).toString(), sha);
    // A bad announcement is refused by the command, not sent.
    const auto mala =
        relay.orden({QStringLiteral("--anunciar"), ID, QStringLiteral("1 2"), QStringLiteral("file:///x"), sha});
    // The version contains a space and the address is not a web one; the error text shows that the
    // version is what gets reported.
    EXPECT_NE(mala.codigo, 0);
    EXPECT_TRUE(mala.err.contains(QStringLiteral("version no valida"))) << mala.err.toStdString();
}

// The relay serving TLS itself (--cert, --clave): the jukebox verifies it
// against a root it trusts, and a phone reads over https.
TEST_F(TocaliaYRelayTest, ConSuPropioTlsLaTocaliaYElTelefonoVerificanElCertificado)
{
    // A second relay is needed because the certificate is given on the command line at start. The
    // fixture's own relay keeps running without TLS and is not used here.
    QTemporaryDir dir;
    const test::Pki pki = test::crear_pki(dir.path());
    // The root has to be in place before the jukebox connects, since the certificate is checked
    // during the handshake.
    certificados::usar_paquete(pki.ca);
    test::RelayReal seguro;
    ASSERT_TRUE(seguro.arrancar({QStringLiteral("--cert"), pki.cert, QStringLiteral("--clave"), pki.clave}));
    // This relay has its own data folder, so the machine is registered again and the fixture's
    // secret does not apply.
    const QString s = seguro.registrar(ID);
    remoto->iniciar_relay(QStringLiteral("wss://127.0.0.1:%1").arg(seguro.puerto()), ID, s, {});
    ASSERT_TRUE(esperar_hasta([this] { return remoto->relay_conectado(); }, 20000))
        << remoto->relay()->ultimo_error().toStdString();
    // The public address must follow the scheme and port of the connection: wss becomes https, so
    // the QR code leads to the encrypted page.
    EXPECT_EQ(remoto->relay()->url_publica(), QStringLiteral("https://127.0.0.1:%1/r/XIRO-4821").arg(seguro.puerto()));

    // Telefono builds its own network manager, which takes the default configuration, so the root
    // is added there before the phone makes its request. The default is shared by the whole
    // process.
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.addCaCertificates(pki.ca);
    QSslConfiguration::setDefaultConfiguration(c);
    test::Telefono t(remoto->relay()->url_publica() + QStringLiteral("/api/"));
    const auto r = t.get(QStringLiteral("generos"));
    EXPECT_EQ(r.estado, 200);
    EXPECT_EQ(r.json, api::generos());
}

// A phone's browser opens the QR address, enters the room PIN, browses,
// searches and requests a song, which lands in the jukebox's queue.
TEST_F(TocaliaYRelayTest, ElTelefonoEnUnNavegadorRealPideUnaCancion)
{
    // Free mode lets the browser order without credits and makes the price read LIBRE. It is
    // switched off near the end to see the page pick up the change.
    get_config().set("modo_libre", true);
    // 45 minutes is far longer than the test takes, so the song ordered here still counts as
    // recent when the marks are checked.
    get_config().set("no_repetir_minutos", 45);
    ASSERT_TRUE(conectar(secreto, QStringLiteral("2468")));
    const QString qr = remoto->relay()->url_publica();
    ASSERT_EQ(qr, relay.url_http() + QStringLiteral("/r/XIRO-4821"));
    const QString galeria = QStringLiteral(TOCALIA_GALERIA_DIR);
    // mkpath also succeeds when the folder already exists, so repeated runs write over the same
    // captures.
    QDir().mkpath(galeria);

    test::Navegador nav;
    // A phone-sized window; the last check expects a capture of exactly these dimensions.
    ASSERT_TRUE(nav.abrir(390, 844)) << nav.error().toStdString();
    nav.ir(qr);
    // The page learns whether a PIN is needed from the server, so the test waits for the prompt to
    // be unhidden instead of reading it once.
    ASSERT_TRUE(nav.esperar(QStringLiteral("return !document.getElementById('vista-pin').hidden;")));
    ASSERT_TRUE(nav.captura(galeria + QStringLiteral("/relay_telefono_pin.png")));
    nav.escribir(QStringLiteral("#entrada-pin"), QStringLiteral("1357"));
    nav.clic(QStringLiteral("#boton-pin"));
    ASSERT_TRUE(nav.esperar(
        QStringLiteral("return document.getElementById('mensaje-pin').textContent === 'Ese PIN no es el de la sala';")))
        << nav.js(QStringLiteral("return [document.getElementById('mensaje-pin').textContent, "
                                 "document.getElementById('entrada-pin').value, document.cookie];"))
               .dump();
    // Empties the field so the right PIN cannot end up typed after the wrong one.
    nav.js(QStringLiteral("document.getElementById('entrada-pin').value = '';"));
    nav.escribir(QStringLiteral("#entrada-pin"), QStringLiteral("2468"));
    nav.clic(QStringLiteral("#boton-pin"));

    // Genres, then artists, then songs; a name with markup stays text.
    ASSERT_TRUE(nav.esperar(QStringLiteral("return document.querySelectorAll('#lista li').length === 1 && "
                                           "document.querySelector('#lista .titulo').textContent === 'Rock';")));
    nav.clic(QStringLiteral("#lista li"));
    ASSERT_TRUE(nav.esperar(QStringLiteral("return document.querySelectorAll('#lista li').length === 2;")));
    // Sorted by name, not by insertion. textContent gives back the tags as characters, which holds
    // only if the page inserted the name as text.
    EXPECT_EQ(
        nav.js(QStringLiteral("return [...document.querySelectorAll('#lista .titulo')].map(e => e.textContent);")),
        ordered_json::parse(R"(["Alba","Los <b>Pinos</b>"])"));
    nav.clic(QStringLiteral("#lista li:nth-child(2)"));
    ASSERT_TRUE(
        nav.esperar(QStringLiteral("return document.getElementById('titulo-vista').textContent === "
                                   "'Los <b>Pinos</b>' && document.querySelectorAll('#lista li').length === 2;")));
    // Had the name been inserted as HTML, the page would now contain a b element and the heading
    // above would have lost its tags.
    EXPECT_EQ(nav.js(QStringLiteral("return document.querySelectorAll('b').length;")), 0) << "no markup was injected";
    EXPECT_EQ(
        nav.js(QStringLiteral("return [...document.querySelectorAll('#lista .titulo')].map(e => e.textContent);")),
        ordered_json::parse(R"(["Balada","Niña bonita"])"));
    ASSERT_TRUE(nav.captura(galeria + QStringLiteral("/relay_telefono_canciones.png")));

    // Search and request.
    nav.clic(QStringLiteral("#pestanas button[data-pestana=buscar]"));
    nav.escribir(QStringLiteral("#entrada-buscar"), QStringLiteral("amanecer"));
    nav.clic(QStringLiteral("#boton-buscar"));
    // The list held two songs before the search, so a count of 1 also tells that the results have
    // replaced it.
    ASSERT_TRUE(nav.esperar(QStringLiteral("return document.querySelectorAll('#lista li').length === 1;")));
    nav.clic(QStringLiteral("#lista li .pedir"));
    // The jukebox's answer, then where the song stands (it starts at once).
    ASSERT_TRUE(nav.esperar(QStringLiteral("return document.getElementById('aviso').textContent === "
                                           "'Anotada: Amanecer · Tu cancion ya esta sonando';")))
        << nav.js(QStringLiteral("return document.getElementById('aviso').textContent;")).dump();
    const Song pedida = canciones[2];
    // Checked in the engine itself and not just on the page; the song may be playing already or
    // still be waiting.
    ASSERT_TRUE(esperar_hasta([&] {
        const auto r = engine->reproduccion();
        if (r.cancion && r.cancion->id == pedida.id)
            return true;
        for (const QueueItem& q : playqueue::listar())
            if (q.song.id == pedida.id)
                return true;
        return false;
    }));
    ASSERT_TRUE(nav.captura(galeria + QStringLiteral("/relay_telefono_pedido.png")));

    // A second request within the minute gets the relay's own answer.
    nav.clic(QStringLiteral("#lista li .pedir"));
    // The rest of the message counts down, so the beginning is enough.
    ASSERT_TRUE(nav.esperar(
        QStringLiteral("return document.getElementById('aviso').textContent.startsWith('Ya pediste una cancion');")));

    // The queue tab shows what plays now and what waits (another phone's request).
    test::Telefono otro = telefono();
    // The other phone has its own session, so it must enter the PIN, but it also has a turn of its
    // own while the browser's is spent.
    ASSERT_EQ(otro.post(QStringLiteral("entrar"), ordered_json{{"pin", "2468"}}).json["ok"], true);
    ASSERT_EQ(
        otro.post(QStringLiteral("pedir"), ordered_json{{"codigo", canciones[1].code.toStdString()}}).json["ok"], true);
    nav.clic(QStringLiteral("#pestanas button[data-pestana=cola]"));
    // The song that is playing has its own place on the page and is not part of the list, so the
    // one row left is Balada.
    ASSERT_TRUE(
        nav.esperar(QStringLiteral("return document.getElementById('sonando-titulo').textContent === 'Amanecer' "
                                   "&& document.querySelectorAll('#lista li').length === 1;")));
    // One waiting song of 200 seconds, shown as 3:20; the playing song is not added in.
    EXPECT_EQ(
        nav.js(QStringLiteral("return document.getElementById('resumen').textContent;")), "1 cancion en espera · 3:20");
    EXPECT_EQ(nav.js(QStringLiteral("return document.getElementById('precio').textContent;")), "LIBRE");
    ASSERT_TRUE(nav.captura(galeria + QStringLiteral("/relay_telefono_cola.png")));

    // Fair lists: the price, and the songs a request would be refused for
    // dimmed with their reason.
    get_config().set("modo_libre", false);
    nav.clic(QStringLiteral("#pestanas button[data-pestana=buscar]"));
    nav.js(QStringLiteral("document.getElementById('entrada-buscar').value = '';"));
    // The letter a occurs in all three titles, so the search returns the whole catalogue.
    nav.escribir(QStringLiteral("#entrada-buscar"), QStringLiteral("a"));
    nav.clic(QStringLiteral("#boton-buscar"));
    // Waits for the rows and the price together, since the page may update one before the other.
    ASSERT_TRUE(nav.esperar(QStringLiteral("return document.querySelectorAll('#lista li').length === 3 && "
                                           "document.getElementById('precio').textContent !== 'LIBRE';")))
        << nav.js(QStringLiteral("return [document.querySelectorAll('#lista li').length, "
                                 "document.getElementById('precio').textContent, "
                                 "document.getElementById('vacio').textContent];"))
               .dump();
    // Builds title, mark and reason for each row; the empty object stands in for a missing
    // .motivo, giving an empty text. Amanecer was just played, Balada waits for the other phone,
    // and Niña bonita was never requested, so it stays unmarked.
    EXPECT_EQ(nav.js(QStringLiteral("return [...document.querySelectorAll('#lista li')].map(li => "
                                    "[li.querySelector('.titulo').textContent, li.classList.contains('marcada'), "
                                    "(li.querySelector('.motivo') || {}).textContent || '']);")),
        ordered_json::parse(R"([["Amanecer",true,"sono hace poco"],["Balada",true,"en cola"],)"
                            R"(["Niña bonita",false,""]])"));
    // The page has not been loaded again since the start, so the new price shows that it follows
    // the jukebox's settings.
    EXPECT_EQ(nav.js(QStringLiteral("return document.getElementById('precio').textContent;")),
        "1 credito por cancion · VIP 3");
    // The computed style proves that the stylesheet acts on the mark, which the class alone would
    // not. Browsers return it as a string.
    EXPECT_EQ(nav.js(QStringLiteral("return getComputedStyle(document.querySelector('#lista li.marcada .titulo'))"
                                    ".opacity;")),
        "0.45");
    ASSERT_TRUE(nav.captura(galeria + QStringLiteral("/relay_telefono_marcas.png")));
    const QImage foto(galeria + QStringLiteral("/relay_telefono_pedido.png"));
    // Reading the file back confirms that a real image was written at the window's size, with no
    // scaling.
    EXPECT_EQ(foto.size(), QSize(390, 844));
}

}  // namespace
}  // namespace tocalia
