/*
 * Checks the JSON a phone receives and the path a remote song request takes to the engine, over a
 * real SQL catalogue and a fake media backend. The read tests call the api functions directly. A
 * song request is a Peticion that another thread puts in RemotoEngine's inbox with poner() and
 * then waits on in esperar(), while the test's own thread acts as the GUI thread and has to keep
 * processing events for it to be resolved. The last tests add a local relay server and ask through
 * its messages. Comparisons of dump() fix the member order as well as the values.
 */
#include "tocalia/remote/api.h"

#include "remote/acceso_remoto.h"
#include "support/catalogo_sql.h"
#include "support/data_folder.h"
#include "support/esperar.h"
#include "support/fake_media.h"
#include "support/media.h"
#include "support/reglas_de_prueba.h"
#include "support/relay_de_prueba.h"
#include "tocalia/core/config.h"
#include "tocalia/playback/credits.h"
#include "tocalia/playback/engine.h"
#include "tocalia/playback/playqueue.h"

#include <QElapsedTimer>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <thread>

namespace tocalia {
namespace {

using nlohmann::ordered_json;
using test::esperar_hasta;

// The engine's refusal when the balance is 0 and a song costs 1. It is compared with dump() as
// text, so spacing and member order count.
const std::string SIN_CREDITO = R"j({"ok":false,"mensaje":"Faltan 1 credito(s)"})j";

// A real catalogue in SQL, and an engine over a media backend without a device.
class ApiTest : public test::DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        test::sin_reglas_de_admision(0);
        // With ambient music off, what plays is only what a test requested; the state test relies
        // on "sonando" being null before the first request.
        get_config().set("musica_ambiental", false);
        genero = test::sql_genero(db(), QStringLiteral("Rock"));
        artista = test::sql_artista(db(), genero, QStringLiteral("Banda"));
    }
    // RemotoEngine is built on a reference to the engine, so it goes first. Resetting both here
    // also matters for avisos: it is declared after them and would be destroyed before them, while
    // the message lambda still writes to it.
    void TearDown() override
    {
        remoto.reset();
        engine.reset();
        DataFolderTest::TearDown();
    }
    // Not part of SetUp, so that a test can write its settings (credits, free play) before the
    // engine exists.
    void crear_engine()
    {
        engine = std::make_unique<Engine>(std::make_unique<test::FakeMediaBackend>());
        // Connected before RemotoEngine is created, so its first notices are caught too. With no
        // context object the lambda runs in whichever thread emits.
        QObject::connect(engine.get(), &Engine::message, [this](const QString& t, NivelAviso) { avisos << t; });
        remoto = std::make_unique<RemotoEngine>(*engine);
    }
    // Copies one base tone under the title's name, so the song has a file to play. An `a` of 0
    // means the fixture's artist. `duracion` goes only into the row and need not match the audio,
    // which lets a test have a 600 s song at no cost.
    Song cancion(const QString& titulo, qint64 a = 0, double duracion = 180.0, const QString& ext = "mp3")
    {
        const QString path = test::copiar(test::tono(QStringLiteral("base.mp3"), 0.5), file(QStringLiteral("musica")),
            titulo + QLatin1Char('.') + ext);
        return test::sql_cancion(
            db(), a ? a : artista, test::CancionSql{.title = titulo, .path = path, .duration = duracion});
    }
    // What a phone asking through the relay thread gets back.
    ordered_json pedir_desde_otro_hilo(const QString& codigo, bool vip = false)
    {
        // Shared, because the inbox and the waiting thread both hold the request and either may
        // finish with it first.
        auto p = std::make_shared<Peticion>(codigo, vip);
        // Capturing by reference is fine here: the function does not return before the task has
        // ended.
        auto futuro = std::async(std::launch::async, [&] {
            remoto->poner(p);
            return p->esperar(8.0);
        });
        // Calling get() straight away would block this thread, the inbox would not be attended and
        // the request would run into its 8 s limit. Short waits keep the events moving until the
        // answer is there.
        while (futuro.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            test::esperar(20);
        return futuro.get();
    }

    qint64 genero = 0;
    qint64 artista = 0;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<RemotoEngine> remoto;
    QStringList avisos;
};

TEST_F(ApiTest, CancionDictConMiembrosEnOrden)
{
    // 3725 s is 1 h (3600), 2 min (120) and 5 s, hence "1:02:05" below.
    const Song s = cancion(QStringLiteral("Ni\u00f1a"), 0, 3725.0);
    // The two UTF-8 bytes of the n with tilde stand in a literal of their own. Raw strings do not
    // process escapes, and an "a" right after \xb1 in the same literal would be read as one more
    // hex digit.
    EXPECT_EQ(api::cancion_dict(s).dump(),
        R"({"id":)" + std::to_string(s.id) + R"(,"codigo":")" + s.code.toStdString() +
            R"(","titulo":"Ni)"
            "\xc3\xb1"
            R"(a","subtitulo":"Banda","dur":"1:02:05","video":false})");
    // Song is a snapshot of its row, so after the update it has to be read again for the empty
    // artist name to show.
    db().execute("UPDATE songs SET artist_name = '' WHERE id = ?", {s.id});
    const Song sin_artista = test::sql_leer_cancion(db(), s.id);
    EXPECT_EQ(api::cancion_dict(sin_artista)["subtitulo"], "Rock") << "the genre stands in";
    // The content is still the mp3 tone; only the extension differs, and that is enough to make it
    // a video.
    EXPECT_EQ(api::cancion_dict(cancion(QStringLiteral("Clip"), 0, 65, QStringLiteral("mp4")))["video"], true);
}

TEST_F(ApiTest, GenerosArtistasYCancionesDisponibles)
{
    // A genre whose only artist has no songs must not be listed.
    const qint64 vacio = test::sql_genero(db(), QStringLiteral("Vacio"));
    test::sql_artista(db(), vacio, QStringLiteral("Nadie"));
    // This genre does have a song, so only its active = 0 can keep it out of the list.
    const qint64 apagado = test::sql_genero(db(), QStringLiteral("Apagado"));
    test::sql_cancion(db(), test::sql_artista(db(), apagado, QStringLiteral("X")), QStringLiteral("x"));
    db().execute("UPDATE genres SET active = 0 WHERE id = ?", {apagado});
    const qint64 alfa = test::sql_artista(db(), genero, QStringLiteral("alfa"));
    const qint64 zeta = test::sql_artista(db(), genero, QStringLiteral("Zeta"));
    test::sql_cancion(db(), alfa, QStringLiteral("b"));
    test::sql_cancion(db(), alfa, QStringLiteral("A"));
    // Neither a missing file nor an inactive song may be listed or counted: alfa has four rows but
    // shows "2 canciones".
    test::sql_cancion(db(), alfa, test::CancionSql{.title = QStringLiteral("perdida"), .missing = true});
    test::sql_cancion(db(), alfa, test::CancionSql{.title = QStringLiteral("inactiva"), .active = false});
    test::sql_cancion(db(), artista, QStringLiteral("c"));
    test::sql_cancion(db(), zeta, QStringLiteral("z"));

    // Rock counts 4: two available from alfa, one from Banda and one from Zeta. The other two
    // genres are absent, so the one left gets code 01.
    EXPECT_EQ(api::generos().dump(),
        R"({"ok":true,"items":[{"id":)" + std::to_string(genero) +
            R"(,"codigo":"01","titulo":"Rock","subtitulo":"4 canciones"}]})");
    // The expected order is alfa, Banda, Zeta, which ignores case; a plain byte order would put
    // "alfa" last. The code is the position in this list, not the id.
    const ordered_json a = api::artistas(genero);
    ASSERT_EQ(a["items"].size(), 3u);
    EXPECT_EQ(a["items"][0].dump(),
        R"({"id":)" + std::to_string(alfa) + R"(,"codigo":"01","titulo":"alfa","subtitulo":"2 canciones"})");
    EXPECT_EQ(a["items"][1]["titulo"], "Banda");
    EXPECT_EQ(a["items"][1]["codigo"], "02");
    EXPECT_EQ(a["items"][2]["codigo"], "03");
    std::vector<std::string> titulos;
    const ordered_json de_alfa = api::canciones(alfa);
    for (const auto& c : de_alfa["items"])
        titulos.push_back(c["titulo"]);
    // "b" was inserted first, so this order comes from the title.
    EXPECT_EQ(titulos, (std::vector<std::string>{"A", "b"}));
}

TEST_F(ApiTest, ElArtistaCienTieneCodigo100)
{
    // Names are padded to three digits so that alphabetical and numeric order agree: "Artista 009"
    // lands at index 8 and "Artista 100" at index 99. Codes are padded to two digits at least, and
    // the hundredth simply grows to three.
    for (int i = 1; i <= 100; ++i) {
        const qint64 a = test::sql_artista(db(), genero, QStringLiteral("Artista %1").arg(i, 3, 10, QLatin1Char('0')));
        test::sql_cancion(db(), a, QStringLiteral("t"));
    }
    const ordered_json items = api::artistas(genero)["items"];
    ASSERT_EQ(items.size(), 100u) << "the fixture's artist has no songs";
    EXPECT_EQ(items[99]["codigo"], "100");
    EXPECT_EQ(items[8]["codigo"], "09");
}

TEST_F(ApiTest, BuscarYTopConSusLimites)
{
    // 85 matches go past the search limit of 80, and with "Otra" the 86 songs also go past the 40
    // of the top list.
    for (int i = 0; i < 85; ++i)
        test::sql_cancion(db(), artista, QStringLiteral("Amor %1").arg(i, 2, 10, QLatin1Char('0')));
    const Song otra = test::sql_cancion(db(), artista, QStringLiteral("Otra"));
    // Blank text gives an empty success, not the whole catalogue.
    for (const char* blanco : {"", "   "})
        EXPECT_EQ(api::buscar(QString::fromLatin1(blanco)).dump(), R"({"ok":true,"items":[]})");
    EXPECT_EQ(api::buscar(QStringLiteral("amor"))["items"].size(), 80u);
    // The text is trimmed and case is ignored; the next search shows that a song's code is matched
    // as well.
    EXPECT_EQ(api::buscar(QStringLiteral(" otra "))["items"][0]["id"], otra.id);
    EXPECT_EQ(api::buscar(otra.code)["items"].size(), 1u);

    EXPECT_EQ(api::top()["items"].size(), 0u) << "only played songs";
    // Every song gets one play and "Otra" five. It comes first although its title sorts after
    // every "Amor", so the play count decides before the title.
    db().execute("UPDATE songs SET play_count = 1");
    db().execute("UPDATE songs SET play_count = 5 WHERE id = ?", {otra.id});
    const ordered_json t = api::top()["items"];
    ASSERT_EQ(t.size(), 40u);
    EXPECT_EQ(t[0]["id"], otra.id);
    EXPECT_EQ(t[1]["titulo"], "Amor 00") << "ties by title";
}

TEST_F(ApiTest, DespacharLecturaLeeIdsComoEnteros)
{
    crear_engine();
    const qint64 otro = test::sql_artista(db(), genero, QStringLiteral("Otro"));
    test::sql_cancion(db(), artista, QStringLiteral("uno"));
    test::sql_cancion(db(), otro, QStringLiteral("dos"));
    // The id may arrive as a number, as text, as a double with no fraction or as text with spaces
    // around it. All four must find the same two artists.
    for (const ordered_json& g : {ordered_json(genero), ordered_json(std::to_string(genero)),
             ordered_json(double(genero)), ordered_json(" " + std::to_string(genero) + " ")}) {
        EXPECT_EQ(api::despachar_lectura("artistas", {{"genero", g}}, *engine)["items"].size(), 2u) << g.dump();
    }
    // A missing id is not an error; it yields an empty list.
    EXPECT_EQ(api::despachar_lectura("artistas", ordered_json::object(), *engine).dump(), R"({"ok":true,"items":[]})");
    EXPECT_EQ(api::despachar_lectura("canciones", {{"artista", otro}}, *engine)["items"][0]["titulo"], "dos");
    // An id that is present but unusable throws instead of answering, so whoever dispatches has to
    // catch std::invalid_argument. 1.5 is refused, not cut down to 1.
    for (const ordered_json& malo :
        {ordered_json("x"), ordered_json(1.5), ordered_json(nullptr), ordered_json::array()})
        EXPECT_THROW(api::despachar_lectura("canciones", {{"artista", malo}}, *engine), std::invalid_argument)
            << malo.dump();
    EXPECT_EQ(api::despachar_lectura("buscar", {{"q", "dos"}}, *engine)["items"].size(), 1u);
    // The {} makes a JSON null, not an empty object, so routes without parameters must accept
    // null.
    EXPECT_EQ(api::despachar_lectura("generos", {}, *engine)["items"].size(), 1u);
    EXPECT_EQ(api::despachar_lectura("estado", {}, *engine)["ok"], true);
    // A song request is no read: it spends credits and has to go through the inbox, so this
    // dispatcher does not know the route.
    EXPECT_EQ(api::despachar_lectura("pedir", {}, *engine).dump(), R"({"ok":false,"mensaje":"ruta desconocida"})");
}

TEST_F(ApiTest, EstadoDesdeElParPublicadoYLaCola)
{
    get_config().set("modo_libre", false);
    get_config().set("creditos", 7);
    crear_engine();
    // With nothing requested "sonando" is null and the wait is 0:00. The price line sits in an
    // ordinary literal because its middle dot is written as byte escapes.
    EXPECT_EQ(api::estado(*engine).dump(),
        R"({"ok":true,"sonando":null,"ambiental":false,"cola":[],"creditos":7,"modo_libre":false,"espera":"0:00",)"
        "\"precio\":\"1 credito por cancion \xc2\xb7 VIP 3\",\"costo\":1,\"costo_vip\":3}");

    const Song a = cancion(QStringLiteral("a"), 0, 100);
    const Song b = cancion(QStringLiteral("b"), 0, 65);
    const Song c = cancion(QStringLiteral("c"), 0, 30);
    ASSERT_TRUE(engine->pedir(a));
    // Waits for the first song to leave the queue and start; only then are the two requests that
    // follow exactly what is queued.
    ASSERT_TRUE(esperar_hasta([&] { return engine->cancion_actual().has_value(); }));
    ASSERT_TRUE(engine->pedir(b));
    ASSERT_TRUE(engine->pedir(c, true));
    const ordered_json e = api::estado(*engine);
    EXPECT_EQ(e["sonando"], api::cancion_dict(a));
    EXPECT_EQ(e["ambiental"], false);
    ASSERT_EQ(e["cola"].size(), 2u);
    // "c" was requested after "b", yet its VIP place puts it in front.
    EXPECT_EQ(e["cola"][0]["id"], c.id) << "VIP first";
    EXPECT_EQ(e["cola"][0]["vip"], true);
    EXPECT_EQ(e["cola"][1]["vip"], false);
    std::vector<std::string> claves;
    for (const auto& [k, v] : e["cola"][0].items())
        claves.push_back(k);
    // A queue entry is the song's own members followed by the four that describe its place, in
    // this order.
    EXPECT_EQ(claves,
        (std::vector<std::string>{
            "id", "codigo", "titulo", "subtitulo", "dur", "video", "vip", "lugar", "espera_min", "texto_lugar"}));
    // Only the queue adds up: 65 + 30 = 95 s, or 1:35. The 100 s of the playing song are not
    // included.
    EXPECT_EQ(e["espera"], "1:35");
    // The two normal requests cost 1 each. A VIP one pays costo_vip instead of the normal price,
    // not on top of it: 7 - 1 - 1 - 3 = 2.
    EXPECT_EQ(e["creditos"], 7 - 1 - 1 - get_config().get_int("costo_vip"));
}

TEST_F(ApiTest, PrecioMarcasYLugarEnLaCola)
{
    // The cases cover singular, plural and free play, where both costs are left out even though
    // they are set.
    struct Caso {
        bool libre;
        int cancion;
        int vip;
        const char* linea;
    } casos[] = {
        {false, 1, 3, "1 credito por cancion \u00b7 VIP 3"},
        {false, 2, 5, "2 creditos por cancion \u00b7 VIP 5"},
        {true, 2, 5, "LIBRE"},
    };
    for (const Caso& c : casos) {
        get_config().set("modo_libre", c.libre);
        get_config().set("costo_cancion", c.cancion);
        get_config().set("costo_vip", c.vip);
        EXPECT_EQ(api::linea_de_precio(), QString::fromUtf8(c.linea));
        EXPECT_EQ(api::estado(Engine(std::make_unique<test::FakeMediaBackend>()))["precio"], c.linea);
    }

    // Queued wins over played recently; a play outside the window marks nothing.
    get_config().set("no_repetir_minutos", 45);
    crear_engine();
    const Song sonando = cancion(QStringLiteral("a"), 0, 600);
    const Song en_cola = cancion(QStringLiteral("b"), 0, 200);
    const Song vieja = cancion(QStringLiteral("c"), 0, 100);
    const Song libre = cancion(QStringLiteral("d"), 0, 100);
    ASSERT_TRUE(engine->pedir(sonando));
    ASSERT_TRUE(esperar_hasta([&] { return engine->cancion_actual().has_value(); }));
    ASSERT_TRUE(engine->pedir(en_cola));
    // Two hours is well outside the 45 minute window, so this play leaves "c" unmarked.
    db().execute(
        "INSERT INTO plays(song_id, played_at) VALUES(?, datetime('now', 'localtime', '-2 hours'))", {vieja.id});
    // No time is given, so the column's default applies. "b" is now both queued and played, to
    // show which mark wins.
    db().execute("INSERT INTO plays(song_id) VALUES(?)", {en_cola.id});
    std::map<std::string, std::string> marca;
    const ordered_json lista = api::canciones(artista);
    for (const auto& c : lista["items"])
        marca[c["titulo"]] = c["marca"];
    // The test inserts no play for "a"; having started is what marks it as recent.
    EXPECT_EQ(
        marca, (std::map<std::string, std::string>{{"a", "sono hace poco"}, {"b", "en cola"}, {"c", ""}, {"d", ""}}));
    // 0 minutes switches off the recent mark only; the queue mark stays.
    get_config().set("no_repetir_minutos", 0);
    EXPECT_EQ(api::buscar(sonando.code)["items"][0]["marca"], "") << "the rule is off";
    EXPECT_EQ(api::buscar(en_cola.code)["items"][0]["marca"], "en cola");

    // The VIP one waits for the rest of the playing one (about 10 min), the
    // other one 100 s more.
    ASSERT_TRUE(engine->pedir(libre, true));
    const ordered_json cola = api::estado(*engine)["cola"];
    ASSERT_EQ(cola.size(), 2u);
    EXPECT_EQ(cola[0]["lugar"], 1);
    // "d" waits for the rest of the 600 s song, 10 min. "b" waits 100 s more, about 700 s or 11.7
    // min, and shows 12, so minutes are not simply cut off.
    EXPECT_EQ(cola[0]["espera_min"], 10);
    EXPECT_EQ(cola[1]["lugar"], 2);
    EXPECT_EQ(cola[1]["espera_min"], 12);
    EXPECT_EQ(cola[1]["texto_lugar"], "Tu cancion es la 2.\u00aa \u00b7 suena en unos 12 min");
    // The newest entry is "d", first in the queue because it is VIP. With 0 passed there is
    // nothing ahead to wait for, so the text says "enseguida" where the state above said 10 min.
    EXPECT_EQ(api::lugar_del_ultimo_pedido(0), QString::fromUtf8("Tu cancion es la 1.\u00aa \u00b7 suena enseguida"))
        << "the newest entry, VIP ahead";
    // With the queue empty the last request can no longer be waiting, so the text takes it as
    // already playing.
    engine->limpiar_cola();
    EXPECT_EQ(api::lugar_del_ultimo_pedido(0), "Tu cancion ya esta sonando");
}

// The handshake between requester and GUI thread: tomar() claims the request, resolver() leaves
// the outcome, esperar() returns it. A claim and an abandonment exclude each other, so a phone
// told that nothing happened is not charged afterwards.
TEST(Peticion, ResueltaATiempoAbandonadaOTomadaAntesDelPlazo)
{
    {
        Peticion p(QStringLiteral("0001"), false);
        std::thread gui([&] {
            ASSERT_TRUE(p.tomar());
            p.resolver(true, QStringLiteral("Anotada: X"));
        });
        EXPECT_EQ(p.esperar(5).dump(), R"({"ok":true,"mensaje":"Anotada: X"})");
        // The thread uses `p` by reference, so it must end before the block destroys it.
        gui.join();
    }
    {
        Peticion p(QStringLiteral("0001"), true);
        // Nobody claims the request within 50 ms, so the wait itself marks it as abandoned.
        EXPECT_EQ(p.esperar(0.05).dump(), R"({"ok":false,"mensaje":"La tocalia no respondio, intenta de nuevo"})");
        EXPECT_TRUE(p.abandonada());
        EXPECT_FALSE(p.tomar()) << "the GUI thread must skip it";
        // A late outcome is dropped: the requester already has its answer and lista() stays false.
        p.resolver(true, QStringLiteral("tarde"));
        EXPECT_FALSE(p.lista());
    }
    {
        // Taken just before the deadline: the requester waits for the outcome.
        Peticion p(QStringLiteral("0001"), false);
        ASSERT_TRUE(p.tomar());
        // The outcome takes 200 ms, four times the 50 ms limit. Once claimed, the engine may
        // already be charging, so a timeout answer could contradict what really happened.
        std::thread gui([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            p.resolver(false, QStringLiteral("Faltan 1 credito(s)"));
        });
        EXPECT_EQ(p.esperar(0.05).dump(), SIN_CREDITO);
        gui.join();
    }
    {
        Peticion p(QStringLiteral("0001"), false);
        QElapsedTimer reloj;
        reloj.start();
        // The second argument is a stop condition; when it holds, the wait ends with a refusal
        // long before the 8 s.
        EXPECT_EQ(p.esperar(8, [] { return true; })["ok"], false);
        EXPECT_LT(reloj.elapsed(), 1000) << "a stopping relay does not wait 8 s";
    }
}

TEST_F(ApiTest, PedidoRemotoCobraEncolaYRechazaConElAvisoDelEngine)
{
    get_config().set("modo_libre", false);
    // Exactly one song's worth: the first request brings the balance to 0 and the second must be
    // refused.
    get_config().set("creditos", 1);
    crear_engine();
    const Song a = cancion(QStringLiteral("Primera"));
    const Song b = cancion(QStringLiteral("Segunda"));
    EXPECT_EQ(pedir_desde_otro_hilo(a.code).dump(), R"({"ok":true,"mensaje":"Anotada: Primera"})");
    EXPECT_EQ(credits::balance(), 0);
    EXPECT_EQ(pedir_desde_otro_hilo(b.code).dump(), SIN_CREDITO);
    EXPECT_TRUE(avisos.contains(QStringLiteral("Faltan 1 credito(s)"))) << "the screens still hear it";
    // Codes are matched exactly, unlike search text: a leading space or a dropped first character
    // is not repaired. The answer repeats the code just as it was sent.
    for (const QString& codigo : {QStringLiteral(" ") + a.code, a.code.mid(1), QStringLiteral("9999")}) {
        EXPECT_EQ(pedir_desde_otro_hilo(codigo).dump(),
            R"({"ok":false,"mensaje":"El codigo )" + codigo.toStdString() + R"( no existe"})");
    }
    get_config().set("modo_libre", true);
    EXPECT_EQ(pedir_desde_otro_hilo(b.code)["ok"], true) << "free play costs nothing";
    EXPECT_EQ(credits::balance(), 0);
}

// The requester has been told to try again, so charging or queueing the first request later would
// make the customer pay twice.
TEST_F(ApiTest, UnPedidoAbandonadoNoSeCobraDespues)
{
    get_config().set("modo_libre", false);
    get_config().set("creditos", 3);
    crear_engine();
    const Song a = cancion(QStringLiteral("Tarde"));
    auto p = std::make_shared<Peticion>(a.code, false);
    // The GUI thread is busy (no events here) while the phone's wait runs out.
    const ordered_json r = std::async(std::launch::async, [&] {
        remoto->poner(p);
        return p->esperar(0.1);
    }).get();
    EXPECT_EQ(r["mensaje"], "La tocalia no respondio, intenta de nuevo");
    // Giving up does not remove the request from the inbox; the drain has to recognise it and
    // discard it.
    EXPECT_EQ(remoto->pendientes(), 1u);
    // Called directly, so the result does not depend on when the inbox timer fires.
    test::AccesoRemoto::atender_peticiones_remotas(*remoto);
    EXPECT_EQ(remoto->pendientes(), 0u);
    EXPECT_EQ(credits::balance(), 3);
    EXPECT_EQ(playqueue::tamano(), 0);
    EXPECT_FALSE(engine->cancion_actual());
}

// The whole path: a relay peer asks, the relay thread hands over, the GUI
// thread's inbox timer resolves through the engine, the answer goes back.
class RelayConEngineTest : public ApiTest {
protected:
    void SetUp() override
    {
        ApiTest::SetUp();
        // Listening comes first because url() is stored in the settings just below.
        ASSERT_TRUE(relay.escuchar());
        get_config().set("relay_activo", true);
        get_config().set("relay_url", relay.url());
        get_config().set("relay_id", "XIRO-4821");
        get_config().set("relay_secreto", "s3creto");
        get_config().set("relay_pin", "1234");
    }
    // Waits up to 10 s for the answer carrying this id and returns JSON null if none comes. Each
    // question in a test needs its own id, or an earlier answer would be taken for the new one.
    ordered_json preguntar(const ordered_json& id, const char* ruta, const ordered_json& params)
    {
        relay.enviar({{"tipo", "peticion"}, {"id", id}, {"ruta", ruta}, {"params", params}});
        esperar_hasta([&] { return !relay.respuesta(id).is_null(); }, 10000);
        return relay.respuesta(id);
    }
    // Destroyed after ApiTest's TearDown has reset RemotoEngine, so the client goes away while its
    // server still exists.
    test::RelayDePrueba relay;
};

TEST_F(RelayConEngineTest, TodasLasRutasDePeticionConElEngineReal)
{
    get_config().set("modo_libre", false);
    get_config().set("creditos", 1);
    crear_engine();
    const Song a = cancion(QStringLiteral("Cancion"));
    const Song b = cancion(QStringLiteral("Otra"));
    remoto->start();
    ASSERT_TRUE(esperar_hasta([&] { return relay.cuantos("estado") >= 1; }));
    EXPECT_TRUE(remoto->relay_conectado());
    EXPECT_TRUE(avisos.contains(QStringLiteral("Conectado al servidor en la nube")));
    EXPECT_EQ(relay.de_tipo("hola")[0]["pin"], "1234");
    EXPECT_EQ(relay.de_tipo("estado")[0]["datos"], api::estado(*engine)) << "the state object itself";

    EXPECT_EQ(preguntar(1, "pedir", {{"codigo", a.code.toStdString()}}).dump(),
        R"({"ok":true,"mensaje":"Anotada: Cancion"})");
    // The song may still be queued or may have started already, so both places are added up.
    EXPECT_EQ(playqueue::tamano() + (engine->cancion_actual() ? 1 : 0), 1);
    // The first request spent the only credit, and the refusal comes back through the relay word
    // for word.
    EXPECT_EQ(preguntar(2, "pedir", {{"codigo", b.code.toStdString()}, {"vip", false}}).dump(), SIN_CREDITO);
    EXPECT_EQ(preguntar(3, "pedir", {{"codigo", "0"}}).dump(), R"({"ok":false,"mensaje":"El codigo 0 no existe"})");
    EXPECT_EQ(preguntar(4, "generos", {})["items"][0]["titulo"], "Rock");
    EXPECT_EQ(preguntar(5, "artistas", {{"genero", genero}})["items"][0]["titulo"], "Banda");
    EXPECT_EQ(preguntar(6, "canciones", {{"artista", artista}})["items"].size(), 2u);
    EXPECT_EQ(preguntar(7, "buscar", {{"q", "otra"}})["items"][0]["id"], b.id);
    EXPECT_EQ(preguntar(8, "top", {})["ok"], true);
    EXPECT_EQ(preguntar(9, "estado", {})["creditos"], 0);
    EXPECT_EQ(preguntar(10, "borrar", {}).dump(), R"({"ok":false,"mensaje":"ruta desconocida"})");
    // Ten questions, refusals and an unknown route among them, all used one connection: an error
    // answer does not drop the link.
    EXPECT_EQ(relay.conexiones, 1);
}

TEST_F(RelayConEngineTest, GanchosDelEnginePinAvisosYParada)
{
    crear_engine();
    remoto->iniciar_relay(relay.url(), QStringLiteral("XIRO-4821"), QStringLiteral("s3creto"));
    ASSERT_TRUE(esperar_hasta([&] { return remoto->relay_conectado(); }));
    // The settings do hold a PIN, but iniciar_relay() uses only its arguments.
    EXPECT_EQ(relay.de_tipo("hola")[0]["pin"], "") << "an omitted PIN is empty";

    // A PIN sent by the relay is stored in the settings as well as announced on screen.
    relay.enviar({{"tipo", "ajuste"}, {"pin", "7777"}});
    ASSERT_TRUE(esperar_hasta([&] { return get_config().get("relay_pin") == QLatin1String("7777"); }));
    EXPECT_TRUE(avisos.contains(QStringLiteral("El PIN de sala quedo en 7777")));
    // An empty PIN removes the stored one and has a notice of its own.
    relay.enviar({{"tipo", "ajuste"}, {"pin", ""}});
    ASSERT_TRUE(esperar_hasta([&] { return avisos.contains(QStringLiteral("Se quito el PIN de sala")); }));
    EXPECT_EQ(get_config().get("relay_pin"), QString());

    remoto->anunciar_pin_relay(QStringLiteral("4242"));
    ASSERT_TRUE(esperar_hasta([&] { return relay.cuantos("pin") == 1; }));
    EXPECT_EQ(relay.de_tipo("pin")[0]["pin"], "4242");

    relay.cortar();
    // One cut must give exactly one notice; the client then reconnects without help.
    ASSERT_TRUE(esperar_hasta([&] { return avisos.filter(QStringLiteral("Nube: ")).size() == 1; }));
    ASSERT_TRUE(esperar_hasta([&] { return relay.conexiones == 2 && remoto->relay_conectado(); }));
    // The new greeting carries the last PIN announced, not the empty one the relay was started
    // with.
    EXPECT_EQ(relay.de_tipo("hola")[1]["pin"], "4242");

    // An announcement from the relay reaches the engine's self-update.
    Actualizador actualizador(*engine);
    conectar_actualizador(*engine, actualizador);
    // The test goes only as far as the version being noticed. The URL points at this machine, and
    // the hash just has the 64 hex digits of a SHA-256.
    relay.enviar({{"tipo", "actualizacion"},
        {"datos",
            {{"version", "9.9.9"}, {"url", "http://127.0.0.1:9/PlumaTono-9.9.9.zip"},
                {"sha256", std::string(64, '0')}}}});
    ASSERT_TRUE(esperar_hasta([&] { return actualizador.actualizacion().has_value(); }));
    EXPECT_EQ(actualizador.actualizacion()->version, "9.9.9");
    EXPECT_TRUE(avisos.contains(QStringLiteral("Hay una version nueva: 9.9.9")));

    // The shared secret must not show up in any notice collected during the whole test.
    for (const QString& a : avisos)
        EXPECT_FALSE(a.contains(QLatin1String("s3creto"))) << a.toStdString();
    QElapsedTimer reloj;
    reloj.start();
    remoto->shutdown();
    // Stopping must not wait out a pending network operation. TearDown destroys the object later,
    // so that has to work after shutdown() too.
    EXPECT_LT(reloj.elapsed(), 4000);
    EXPECT_EQ(remoto->relay(), nullptr);
    EXPECT_FALSE(remoto->relay_conectado());
}

TEST_F(RelayConEngineTest, SinRelayActivoNoSeConecta)
{
    get_config().set("relay_activo", false);
    crear_engine();
    remoto->start();
    EXPECT_EQ(remoto->relay(), nullptr);
    get_config().set("relay_activo", true);
    // A URL of nothing but spaces counts as no URL, even with the relay switched on.
    get_config().set("relay_url", "  ");
    remoto->start();
    EXPECT_EQ(remoto->relay(), nullptr);
}

}  // namespace
}  // namespace tocalia
