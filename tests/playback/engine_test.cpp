/*
 * Drives the playback engine through its cycle: choosing the next song from the queue or from
 * background music, fading, charging for requests, recording plays and sending notices. A test
 * writes settings and songs to a temporary database, creates the engine, and then plays the part
 * of the media player by reporting an end, an error or a duration. What the engine did is read
 * from its signals, its current song and the database. A second fixture moves a test clock to
 * check waits and opening hours, and the last tests run the real player on short files.
 */
#include "tocalia/playback/engine.h"

#include "support/catalogo_sql.h"
#include "support/data_folder.h"
#include "support/esperar.h"
#include "support/fake_media.h"
#include "support/media.h"
#include "support/reglas_de_prueba.h"
#include "tocalia/core/config.h"
#include "tocalia/playback/credits.h"
#include "tocalia/playback/playqueue.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>

namespace tocalia {

// The heartbeat on demand, so the clock tests need not wait for its timer.
struct test::AccesoEngine {
    static void latido(Engine& e) { e.latido(); }
};

namespace {

using test::esperar;
using test::esperar_hasta;
using test::FakeMediaBackend;

// The level is kept as the text from texto_nivel, so a failed comparison prints a word such as
// "error" instead of a number.
struct Aviso {
    QString texto;
    QString nivel;
    bool operator==(const Aviso&) const = default;
};

void PrintTo(const Aviso& a, std::ostream* os)
{
    *os << '{' << a.texto.toStdString() << ", " << a.nivel.toStdString() << '}';
}

// The engine over a real database and a media backend whose end of media the
// test decides. Songs point at real files (copies of one short tone).
class EngineTest : public test::DataFolderTest {
protected:
    // The base set-up has to run first, because the genre and the artist go into its database. The
    // engine is not created here: tests call crear_engine themselves, after writing the settings
    // and songs it is to find.
    void SetUp() override
    {
        DataFolderTest::SetUp();
        test::sin_reglas_de_admision(100);
        genero = test::sql_genero(db(), QStringLiteral("Rock"));
        artista = test::sql_artista(db(), genero, QStringLiteral("Banda"));
    }

    // The engine goes before the database folder, since its timer and player could otherwise still
    // reach for data that the base class is taking down.
    void TearDown() override
    {
        engine.reset();
        DataFolderTest::TearDown();
    }

    // The engine owns the backend. media is a borrowed pointer, good until the engine is destroyed
    // or replaced. Notices are collected from here on, so avisos also holds what start() reports.
    void crear_engine()
    {
        auto fake = std::make_unique<FakeMediaBackend>();
        media = fake.get();
        engine = std::make_unique<Engine>(std::move(fake));
        QObject::connect(engine.get(), &Engine::message, [this](const QString& t, NivelAviso n) {
            avisos.push_back({t, texto_nivel(n)});
        });
    }

    // The title is also the file name, so the songs of one test need different titles. The stored
    // 180 s have nothing to do with the half second of sound in the file, because the fake backend
    // ends a song when the test says so. An artist of 0 stands for the fixture's own band.
    Song cancion(const QString& titulo, qint64 artist = 0, double duration = 180.0)
    {
        const QString path =
            test::copiar(test::tono(QStringLiteral("base.mp3"), 0.5), file(QStringLiteral("musica")), titulo + ".mp3");
        return test::sql_cancion(
            db(), artist ? artist : artista, test::CancionSql{.title = titulo, .path = path, .duration = duration});
    }

    // Changes the row and the copy in memory together: a request by code looks in the catalogue,
    // while pedir is handed the copy.
    void poner_codigo(Song& s, const QString& code)
    {
        db().execute("UPDATE songs SET code = ? WHERE id = ?", {code, s.id});
        s.code = code;
    }

    // Gives 0 in silence, so a test can compare ids without unpacking the optional.
    qint64 actual_id() const
    {
        const auto s = engine->cancion_actual();
        return s ? s->id : 0;
    }

    // The sources of the plays table, oldest first.
    QStringList fuentes()
    {
        QStringList out;
        for (const auto& r : db().query("SELECT source FROM plays ORDER BY id"))
            out << r[0].toString();
        return out;
    }

    qint64 genero = 0;
    qint64 artista = 0;
    std::unique_ptr<Engine> engine;
    FakeMediaBackend* media = nullptr;
    std::vector<Aviso> avisos;
};

TEST_F(EngineTest, AmbientGenreSettingIsParsed)
{
    // Entries are trimmed and judged one by one, and a bad one does not spoil the rest. "05" gives
    // 5, but "+4", "1.5", negative numbers and one too large for 64 bits are dropped. The written
    // order is kept, so 12 stays before 5.
    struct {
        QString texto;
        QList<qint64> ids;
    } casos[] = {
        {"3, 7,x,-2", {3, 7}},
        {"", {}},
        {"   ", {}},
        {" 12 , ,05", {12, 5}},
        {"1.5,+4,9", {9}},
        {"99999999999999999999999", {}},
    };
    for (const auto& c : casos)
        EXPECT_EQ(Engine::generos_ambientales(c.texto), c.ids) << c.texto.toStdString();
}

// plays.source keeps the same texts; one the program does not know (a
// database written elsewhere) reads as the queue, never as background music.
TEST(Origen, TextOfPlaysSourceReadsBack)
{
    const struct {
        QString texto;
        Origen origen;
    } casos[] = {
        {"cola", Origen::cola},
        {"ambiental", Origen::ambiental},
        {"", Origen::cola},
        {"AMBIENTAL", Origen::cola},
        {"manual", Origen::cola},
    };
    for (const auto& c : casos)
        EXPECT_EQ(origen_de_texto(c.texto), c.origen) << c.texto.toStdString();
    // Both values must survive the round trip, or a play would read back under the wrong source.
    for (const Origen o : {Origen::cola, Origen::ambiental})
        EXPECT_EQ(origen_de_texto(texto_origen(o)), o);
}

TEST_F(EngineTest, OneSongRepeatsAsBackground)
{
    const Song unica = cancion("Unica");
    crear_engine();
    QSignalSpy now(engine.get(), &Engine::now_playing_changed);
    engine->start();
    // With a single song in the catalogue, the rule against recent songs has to give way, or the
    // music would stop after the first play.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(actual_id(), unica.id) << i;
        EXPECT_TRUE(engine->es_ambiental());
        media->end_of_media();
    }
    // One start and three ends make four plays. The signal comes for each of them although the
    // song stays the same.
    EXPECT_EQ(now.size(), 4);
    EXPECT_EQ(fuentes(), QStringList(4, "ambiental"));
    const auto row = db().one("SELECT play_count, last_played FROM songs WHERE id = ?", {unica.id});
    EXPECT_EQ((*row)[0].toInt(), 4);
    EXPECT_FALSE((*row)[1].isNull());
}

TEST_F(EngineTest, BackgroundAvoidsTheLast25Songs)
{
    // Thirty songs leave at least five outside the 25 most recent, so the rule can be kept at each
    // draw.
    for (int i = 0; i < 30; ++i)
        cancion(QStringLiteral("Tema %1").arg(i));
    crear_engine();
    engine->start();
    std::vector<qint64> orden;
    for (int i = 0; i < 120; ++i) {
        ASSERT_NE(actual_id(), 0);
        orden.push_back(actual_id());
        media->end_of_media();
    }
    for (std::size_t i = 1; i < orden.size(); ++i) {
        // Start of the window of 25 earlier songs: for i = 30 it is 5, so songs 5 to 29 are
        // compared. Near the beginning the window is shorter.
        const std::size_t desde = i > 25 ? i - 25 : 0;
        for (std::size_t j = desde; j < i; ++j)
            ASSERT_NE(orden[i], orden[j]) << "cambio " << i << " repite el de " << j;
    }
    EXPECT_EQ(engine->recientes().size(), 25u);
    EXPECT_EQ(engine->recientes().back(), actual_id());
    // The song now playing is the 121st and is not in orden. The other 24 recent ones are the last
    // of orden, so the oldest sits at 120 - 24 = 96.
    EXPECT_EQ(engine->recientes().front(), orden[orden.size() - 24]);
}

TEST_F(EngineTest, BackgroundComesFromTheChosenGenresOnly)
{
    const qint64 otro = test::sql_genero(db(), QStringLiteral("Salsa"));
    const qint64 vacio = test::sql_genero(db(), QStringLiteral("Vacio"));
    const qint64 salsero = test::sql_artista(db(), otro, QStringLiteral("Salsero"));
    cancion("Rock 1");
    cancion("Rock 2");
    const Song s1 = cancion("Salsa 1", salsero);
    const Song s2 = cancion("Salsa 2", salsero);
    // The invalid entries around the id are ignored, which leaves Salsa as the sole source.
    get_config().set("ambiental_generos", QStringLiteral("x, %1 ,-2").arg(otro));
    crear_engine();
    engine->start();
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(actual_id() == s1.id || actual_id() == s2.id) << i;
        media->end_of_media();
    }

    // A list whose genres have no playable song: silence.
    get_config().set("ambiental_generos", QString::number(vacio));
    QSignalSpy now(engine.get(), &Engine::now_playing_changed);
    media->end_of_media();
    ASSERT_EQ(now.size(), 1);
    // An empty optional is how this signal announces silence. A genre list without playable songs
    // does not fall back to the whole catalogue.
    EXPECT_FALSE(now[0][0].value<std::optional<Song>>().has_value());
    EXPECT_FALSE(engine->cancion_actual());
    EXPECT_TRUE(engine->player()->is_idle());
}

TEST_F(EngineTest, NoBackgroundWhenTurnedOff)
{
    cancion("Tema");
    get_config().set("musica_ambiental", false);
    crear_engine();
    engine->start();
    EXPECT_FALSE(engine->cancion_actual());
    EXPECT_EQ(media->plays(), 0);
}

TEST_F(EngineTest, RequestInSilenceStartsAtOnce)
{
    get_config().set("musica_ambiental", false);
    Song pedida = cancion("Noche clara");
    poner_codigo(pedida, "1234");
    crear_engine();
    engine->start();
    QSignalSpy queue(engine.get(), &Engine::queue_changed);
    QSignalSpy credits(engine.get(), &Engine::credits_changed);

    ASSERT_TRUE(engine->pedir(pedida, true));
    EXPECT_EQ(actual_id(), pedida.id);
    EXPECT_EQ(engine->origen_actual(), Origen::cola);
    EXPECT_TRUE(engine->player()->is_playing());
    EXPECT_EQ(playqueue::tamano(), 0);
    EXPECT_EQ(queue.size(), 2);  // queued, then taken to play
    EXPECT_EQ(credits.size(), 1);
    ASSERT_FALSE(avisos.empty());
    // The code in brackets comes from the Song passed in, which poner_codigo updated along with
    // the row.
    EXPECT_EQ(avisos.front(), (Aviso{"VIP [1234] Noche clara", "ok"}));
    EXPECT_EQ(fuentes(), QStringList{"cola"});
}

TEST_F(EngineTest, RequestCutsBackgroundAfterTheFade)
{
    // A fade longer than the usual one of these tests leaves time to see the old song still
    // current.
    get_config().set("fade_ms", 300);
    const Song fondo = cancion("Fondo");
    crear_engine();
    engine->start();
    ASSERT_EQ(actual_id(), fondo.id);
    ASSERT_TRUE(engine->es_ambiental());
    // Created after start(), so that the background draw had nothing but Fondo to choose from.
    const Song pedida = cancion("Pedida");

    // Drops the levels set while starting, so that the count below begins with the fade.
    media->clear_volumes();
    ASSERT_TRUE(engine->pedir(pedida));
    EXPECT_EQ(avisos.back().nivel, "ok");
    // Cutting: the background song is still current while it fades.
    EXPECT_EQ(actual_id(), fondo.id);
    EXPECT_TRUE(engine->player()->fading());
    EXPECT_EQ(playqueue::tamano(), 1);

    ASSERT_TRUE(esperar_hasta([&] { return actual_id() == pedida.id; }, 3000));
    EXPECT_EQ(engine->origen_actual(), Origen::cola);
    EXPECT_EQ(fuentes(), (QStringList{"ambiental", "cola"}));
    EXPECT_EQ(playqueue::tamano(), 0);
    // The fade ran to its end before the next song: 19 falling steps, the
    // stop, then the new song at its level.
    const auto& v = media->volumes();
    ASSERT_EQ(v.size(), 21u);
    // Indices 0 to 18 are the falling steps. v[19] belongs to the stop and is left out of the
    // comparison.
    for (std::size_t i = 1; i < 19; ++i)
        EXPECT_LT(v[i], v[i - 1]);
    EXPECT_FLOAT_EQ(v[20], static_cast<float>(engine->player()->output_level()));
}

TEST_F(EngineTest, RequestWhileAQueuedSongPlaysWaits)
{
    get_config().set("musica_ambiental", false);
    const Song a = cancion("A");
    const Song b = cancion("B");
    crear_engine();
    engine->start();
    ASSERT_TRUE(engine->pedir(a));
    ASSERT_TRUE(engine->pedir(b));
    EXPECT_EQ(actual_id(), a.id);
    EXPECT_FALSE(engine->player()->fading());
    EXPECT_EQ(playqueue::tamano(), 1);
    // Longer than the fade, so a cut begun by mistake would have changed the song by now.
    esperar(300);
    EXPECT_EQ(actual_id(), a.id);

    media->end_of_media();
    EXPECT_EQ(actual_id(), b.id);
    QSignalSpy now(engine.get(), &Engine::now_playing_changed);
    media->end_of_media();
    ASSERT_EQ(now.size(), 1);
    EXPECT_FALSE(now[0][0].value<std::optional<Song>>().has_value());
    EXPECT_FALSE(engine->cancion_actual());
}

TEST_F(EngineTest, CodesAreTrimmedThenZeroPadded)
{
    Song s0123 = cancion("Cero uno dos tres");
    poner_codigo(s0123, "0123");
    Song s456 = cancion("Exacto");
    poner_codigo(s456, "456");
    Song s0456 = cancion("Relleno");
    poner_codigo(s0456, "0456");
    Song perdida = cancion("Perdida");
    poner_codigo(perdida, "0777");
    db().execute("UPDATE songs SET missing = 1 WHERE id = ?", {perdida.id});
    get_config().set("musica_ambiental", false);
    crear_engine();

    // The trimmed text is looked up as typed before it is padded to four digits: "456" finds 456
    // although 0456 exists too, while "123" has to become 0123. "777" pads to the code of a song
    // marked missing, which counts as unknown. The notice repeats what was typed, not the padded
    // form.
    struct {
        QString tecleado;
        qint64 esperado;  // 0: refused
        QString aviso;
    } casos[] = {
        {" 123 ", s0123.id, "[0123] Cero uno dos tres"},
        {"456", s456.id, "[456] Exacto"},
        {"0456", s0456.id, "[0456] Relleno"},
        {"777", 0, "El codigo 777 no existe"},
        {" 99 ", 0, "El codigo 99 no existe"},
    };
    for (const auto& c : casos) {
        avisos.clear();
        playqueue::limpiar();
        const ResultadoPedido r = engine->pedir_por_codigo(c.tecleado);
        EXPECT_EQ(r.ok, c.esperado != 0) << c.tecleado.toStdString();
        EXPECT_EQ(r.mensaje, c.aviso) << "the outcome carries the notice shown";
        ASSERT_FALSE(avisos.empty()) << c.tecleado.toStdString();
        EXPECT_EQ(avisos.front().texto, c.aviso);
        EXPECT_EQ(avisos.front().nivel, c.esperado ? "ok" : "error");
        if (c.esperado) {
            EXPECT_EQ(actual_id(), c.esperado);
        }
        // Back to silence, so that the next request starts at once instead of waiting behind this
        // song.
        engine->detener();
    }
    avisos.clear();
    // Blank input is refused too, but without a notice.
    EXPECT_FALSE(engine->pedir_por_codigo("   "));
    EXPECT_TRUE(avisos.empty());
}

TEST_F(EngineTest, RefusedRequestsChargeNothingAndChargedOnesAreQueued)
{
    Config& cfg = get_config();
    cfg.set("modo_libre", false);
    cfg.set("creditos", 4);
    cfg.set("costo_cancion", 1);
    cfg.set("costo_vip", 3);
    cfg.set("musica_ambiental", false);
    const Song a = cancion("A");
    const Song b = cancion("B");
    const Song c = cancion("C");
    crear_engine();
    engine->start();
    auto ledger = [&] { return db().scalar("SELECT COUNT(*) FROM credit_log", {}, 0).toInt(); };

    ASSERT_TRUE(engine->pedir(a));  // starts at once
    ASSERT_TRUE(engine->pedir(b));  // waits
    // The song that started at once was charged like the one that waits: 4 - 1 - 1 = 2.
    EXPECT_EQ(credits::balance(), 2);
    EXPECT_EQ(ledger(), 2);

    // B is already waiting, and C as VIP costs 3 with 2 left, so 1 is missing. Balance, ledger and
    // queue are compared after each refusal, because none of them may keep a trace of it.
    struct {
        Song song;
        bool vip;
        Aviso aviso;
    } refusals[] = {
        {b, false, {"Esa cancion ya esta en la cola", "error"}},
        {c, true, {"Faltan 1 credito(s)", "error"}},
    };
    for (const auto& r : refusals) {
        avisos.clear();
        EXPECT_FALSE(engine->pedir(r.song, r.vip));
        ASSERT_EQ(avisos.size(), 1u);
        EXPECT_EQ(avisos[0], r.aviso);
        EXPECT_EQ(credits::balance(), 2);
        EXPECT_EQ(ledger(), 2);
        EXPECT_EQ(playqueue::tamano(), 1);
    }

    // B alone fills a queue of 1; A is playing and does not count. C could be paid for at the
    // normal price, so the limit is what refuses it.
    cfg.set("max_cola", 1);
    avisos.clear();
    EXPECT_FALSE(engine->pedir(c));
    EXPECT_EQ(avisos.at(0), (Aviso{"La cola esta llena (1 cancion en espera)", "error"}));
    EXPECT_EQ(credits::balance(), 2);

    cfg.set("max_cola", 30);
    ASSERT_TRUE(engine->pedir(c));
    EXPECT_EQ(credits::balance(), 1);
    EXPECT_TRUE(playqueue::esta_en_cola(c.id));
    EXPECT_EQ(ledger(), 3);
    // One charge per admitted song, each with its reason.
    EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM credit_log WHERE reason = 'cancion' AND delta = -1", {}, 0).toInt(), 3);

    // A queue write the database refuses undoes the charge with it.
    const Song d = cancion("D");
    // D could be paid for and there is room for it, so the failure comes from the insert itself.
    // The cached balance, the stored setting and the ledger are checked separately, because the
    // three have to go back together.
    db().execute("CREATE TRIGGER sin_cola BEFORE INSERT ON queue BEGIN SELECT RAISE(ABORT, 'disco'); END");
    avisos.clear();
    EXPECT_FALSE(engine->pedir(d));
    EXPECT_EQ(avisos.at(0), (Aviso{"No se pudo agregar la cancion", "error"}));
    EXPECT_EQ(credits::balance(), 1);
    EXPECT_EQ(db().get_setting("creditos"), "1");
    EXPECT_EQ(ledger(), 3);
    EXPECT_FALSE(playqueue::esta_en_cola(d.id));
}

TEST_F(EngineTest, StopResumesWithTheQueueOnlyThroughTheHeartbeat)
{
    get_config().set("musica_ambiental", false);
    const Song a = cancion("A");
    const Song b = cancion("B");
    const Song c = cancion("C");
    crear_engine();
    engine->start();
    ASSERT_TRUE(engine->pedir(a));
    ASSERT_TRUE(engine->pedir(b));
    ASSERT_TRUE(engine->pedir(c));

    QSignalSpy now(engine.get(), &Engine::now_playing_changed);
    // Stopping clears the current song at once, and its signal comes now, while the sound is still
    // fading. Nothing from the queue follows in this call.
    engine->detener();
    ASSERT_EQ(now.size(), 1);
    EXPECT_FALSE(engine->cancion_actual());
    EXPECT_TRUE(engine->player()->fading());
    // Fade (100 ms) plus at most one heartbeat, with room for a busy machine.
    ASSERT_TRUE(esperar_hasta([&] { return actual_id() == b.id; }, 100 + Engine::LATIDO_MS + 1000));
    // The heartbeat took B from the queue, which leaves C waiting.
    EXPECT_EQ(playqueue::tamano(), 1);

    // With an empty queue the machine stays silent, background music or
    // not, even when the song reaches its end during the fade.
    get_config().set("musica_ambiental", true);
    playqueue::limpiar();
    engine->detener();
    media->end_of_media();
    EXPECT_FALSE(engine->cancion_actual());
    // Two periods, so that at least one heartbeat falls inside the wait.
    esperar(2 * Engine::LATIDO_MS);
    EXPECT_FALSE(engine->cancion_actual());
    EXPECT_TRUE(engine->player()->is_idle());
}

TEST_F(EngineTest, RestartPlaysTheSavedQueueFirst)
{
    cancion("Fondo 1");
    cancion("Fondo 2");
    const Song primera = cancion("Primera");
    const Song segunda = cancion("Segunda");
    // Queued before an engine exists, as when the program starts with songs left from an earlier
    // run. These songs could also be drawn as background, so the source is checked as well as the
    // id.
    playqueue::encolar(primera);
    playqueue::encolar(segunda);
    crear_engine();
    engine->start();
    EXPECT_EQ(actual_id(), primera.id);
    EXPECT_EQ(engine->origen_actual(), Origen::cola);
    media->end_of_media();
    EXPECT_EQ(actual_id(), segunda.id);
    media->end_of_media();
    EXPECT_TRUE(engine->es_ambiental());
}

TEST_F(EngineTest, SkipFadesThenAdvances)
{
    get_config().set("fade_ms", 0);
    const Song a = cancion("A");
    crear_engine();
    engine->start();  // background A
    ASSERT_EQ(actual_id(), a.id);
    // With no fade the player stops inside this call, but the next song starts from a later step
    // of the event loop. The catalogue has one song, so its id cannot show the change and the
    // count of plays has to.
    engine->saltar();
    EXPECT_EQ(actual_id(), a.id);  // until the step 40 ms later
    EXPECT_TRUE(engine->player()->is_idle());
    ASSERT_TRUE(esperar_hasta([&] { return media->plays() == 2; }, 1000));
    EXPECT_EQ(actual_id(), a.id);
    EXPECT_EQ(fuentes().size(), 2);

    // Two cuts in a row: one step.
    get_config().set("fade_ms", 100);
    engine->saltar();
    // This skip arrives during the fade of the first. If it added a step of its own, the song that
    // had just begun would be cut as well.
    engine->saltar();
    ASSERT_TRUE(esperar_hasta([&] { return media->plays() == 3; }, 1000));
    // Time enough for another fade and its step, so a second change would show in the count.
    esperar(300);
    EXPECT_EQ(media->plays(), 3);

    // A skip in silence starts playback at once.
    engine->detener();
    // The fade has to be over, or the next skip would not be a skip in silence.
    ASSERT_TRUE(esperar_hasta([&] { return engine->player()->is_idle(); }));
    engine->saltar();
    EXPECT_EQ(actual_id(), a.id);
    EXPECT_EQ(media->plays(), 4);
}

TEST_F(EngineTest, MissingFilesAreMarkedAndSkipped)
{
    get_config().set("musica_ambiental", false);
    const Song perdida = cancion("Perdida");
    const Song buena = cancion("Buena");
    // The file goes after its row was written, so the catalogue still lists the song as present
    // until the engine tries to play it.
    QFile::remove(perdida.path);
    playqueue::encolar(perdida);
    playqueue::encolar(buena);
    crear_engine();
    engine->start();
    EXPECT_EQ(avisos.at(0), (Aviso{"Archivo no encontrado: Perdida.mp3", "error"}));
    EXPECT_EQ(db().scalar("SELECT missing FROM songs WHERE id = ?", {perdida.id}, -1).toInt(), 1);
    // The next queued song does not start within the same call; it follows shortly after from the
    // event loop, which is why the test waits for it.
    EXPECT_FALSE(engine->cancion_actual());
    ASSERT_TRUE(esperar_hasta([&] { return actual_id() == buena.id; }, 1000));

    // A background song whose file is gone: marked, another one tried.
    get_config().set("musica_ambiental", true);
    const Song ida = cancion("Ida");
    // Takes Buena out of the draw, which leaves Ida and Fondo.
    db().execute("UPDATE songs SET missing = 1 WHERE id = ?", {buena.id});
    QFile::remove(ida.path);
    const Song fondo = cancion("Fondo");
    // Unlike the queue, the background draw tries another song within the same call, so Fondo is
    // current straight after each end. Once Fondo has played it counts as recent, so a later draw
    // turns to Ida even if the first did not, and marks it.
    for (int i = 0; i < 5; ++i) {
        media->end_of_media();
        EXPECT_EQ(actual_id(), fondo.id);
    }
    EXPECT_EQ(db().scalar("SELECT missing FROM songs WHERE id = ?", {ida.id}, -1).toInt(), 1);
}

TEST_F(EngineTest, DamagedFileMovesOn)
{
    get_config().set("musica_ambiental", false);
    const Song rota = cancion("Rota");
    const Song sana = cancion("Sana");
    playqueue::encolar(rota);
    playqueue::encolar(sana);
    crear_engine();
    engine->start();
    // The song had started, and the fault is reported afterwards by the backend. The engine treats
    // it like an end, so Sana follows without waiting for the event loop.
    media->invalid_media();
    EXPECT_EQ(actual_id(), sana.id);
    EXPECT_EQ(avisos.back(), (Aviso{"Formato no soportado o archivo danado", "error"}));
    EXPECT_EQ(fuentes(), (QStringList{"cola", "cola"}));  // recorded when it started
}

TEST_F(EngineTest, DurationReportsCorrectTheCatalogue)
{
    get_config().set("musica_ambiental", false);
    const Song lejos = cancion("Lejos", 0, 100.0);
    const Song cerca = cancion("Cerca", 0, 100.0);
    crear_engine();
    engine->start();
    QSignalSpy pos(engine.get(), &Engine::position_changed);

    // A report that is 1.5 s away from the stored 100 s is written to the catalogue; one that is
    // 0.8 s away is not. The engine itself goes by the reported length in both cases.
    struct {
        Song song;
        qint64 reporte_ms;
        double guardada;
    } casos[] = {{lejos, 101500, 101.5}, {cerca, 100800, 100.0}};
    for (const auto& c : casos) {
        ASSERT_TRUE(engine->pedir(c.song));
        EXPECT_DOUBLE_EQ(engine->duracion_actual(), 100.0);
        media->report_duration(0);  // ignored
        EXPECT_DOUBLE_EQ(engine->duracion_actual(), 100.0);
        media->report_duration(c.reporte_ms);
        EXPECT_DOUBLE_EQ(engine->duracion_actual(), c.reporte_ms / 1000.0);
        EXPECT_DOUBLE_EQ(db().scalar("SELECT duration FROM songs WHERE id = ?", {c.song.id}, 0).toDouble(), c.guardada);
        // Positions come in as milliseconds and leave the engine as seconds, paired with the
        // reported duration and not the stored one.
        media->report_position(2500);
        ASSERT_FALSE(pos.isEmpty());
        EXPECT_DOUBLE_EQ(pos.last()[0].toDouble(), 2.5);
        EXPECT_DOUBLE_EQ(pos.last()[1].toDouble(), c.reporte_ms / 1000.0);
        // Ends the song so that the request of the next round starts at once.
        media->end_of_media();
    }
}

TEST_F(EngineTest, VolumeMuteCreditsAndQueueNotices)
{
    get_config().set("volumen", 70);
    get_config().set("musica_ambiental", false);
    const Song a = cancion("A");
    const Song b = cancion("B");
    const Song c = cancion("C");
    crear_engine();
    // The stored volume is applied when the engine is created, before start().
    EXPECT_EQ(engine->player()->volume(), 70);
    QSignalSpy credits(engine.get(), &Engine::credits_changed);
    QSignalSpy queue(engine.get(), &Engine::queue_changed);

    // The default step is 5. Larger steps stop at the ends of the scale: 75 - 80 gives 0, and 0 +
    // 200 gives 100.
    EXPECT_EQ(engine->subir_volumen(), 75);
    EXPECT_EQ(get_config().get_int("volumen"), 75);
    EXPECT_EQ(engine->bajar_volumen(80), 0);
    EXPECT_EQ(engine->subir_volumen(200), 100);
    // silenciar returns the new state, so two calls give true, then false. Muting leaves the
    // stored volume alone.
    EXPECT_TRUE(engine->silenciar());
    EXPECT_FALSE(engine->silenciar());
    EXPECT_EQ(get_config().get_int("volumen"), 100);
    EXPECT_EQ(engine->acreditar(3), 3);
    EXPECT_EQ(engine->acreditar(0), 3);  // notice and signal all the same
    get_config().set("creditos_por_moneda", 2);
    // Two pulses at 2 credits each add 4 to the 3 already there.
    EXPECT_EQ(engine->moneda(2), 7);

    engine->start();
    ASSERT_TRUE(engine->pedir(a));
    ASSERT_TRUE(engine->pedir(b));
    ASSERT_TRUE(engine->pedir(c));
    avisos.clear();
    queue.clear();
    // A is playing, so B and C wait and the last entry is C.
    const qint64 id_c = playqueue::listar().back().id;
    engine->quitar_de_cola(id_c);
    engine->quitar_de_cola(id_c);  // already gone: no signal
    EXPECT_EQ(queue.size(), 1);
    engine->limpiar_cola();
    EXPECT_EQ(queue.size(), 2);

    // Taking one entry out gives no notice, so the notice for emptying stands alone. It counts B,
    // the one song that was left.
    EXPECT_EQ(avisos, (std::vector<Aviso>{{"Cola vaciada (1 cancion)", "info"}}));
    // Three signals come from the credit operations and one from each accepted request. Index 2 is
    // the coin, the last of the credit operations.
    EXPECT_EQ(credits.size(), 3 + 3);
    EXPECT_EQ(credits[2][0].toInt(), 7);
}

TEST_F(EngineTest, EveryNoticeOfTheOperations)
{
    get_config().set("musica_ambiental", false);
    get_config().set("volumen", 50);
    crear_engine();
    engine->subir_volumen();
    engine->bajar_volumen(10);
    engine->silenciar();
    engine->silenciar();
    engine->acreditar(2, "operador");
    engine->moneda();
    engine->limpiar_cola();
    // An error without a description has to fall back to a general text, or the notice would be
    // empty. Sending the backend's own signal takes the path a real fault would take.
    engine->player()->backend()->error_occurred(QString());
    // One notice per call, in the order of the calls: 50 + 5 = 55, then 55 - 10 = 45. A coin is
    // worth 1 credit by default, and a queue of 0 takes the plural.
    const std::vector<Aviso> esperados{
        {"Volumen 55%", "info"},
        {"Volumen 45%", "info"},
        {"Silencio activado", "info"},
        {"Silencio desactivado", "info"},
        {"Creditos: 2", "ok"},
        {"Creditos: 3", "ok"},
        {"Cola vaciada (0 canciones)", "info"},
        {"Error de reproduccion", "error"},
    };
    EXPECT_EQ(avisos, esperados);
    EXPECT_EQ(db().scalar("SELECT reason FROM credit_log ORDER BY id LIMIT 1", {}, "").toString(), "operador");
}

TEST_F(EngineTest, PauseAndStateNames)
{
    cancion("A");
    crear_engine();
    // Created before start(), or the first "reproduciendo" would be missed.
    QSignalSpy states(engine.get(), &Engine::state_changed);
    engine->start();
    engine->pausar_o_seguir();
    EXPECT_TRUE(engine->player()->is_paused());
    engine->pausar_o_seguir();
    EXPECT_TRUE(engine->player()->is_playing());
    QStringList nombres;
    for (const auto& s : states)
        nombres << s[0].toString();
    EXPECT_EQ(nombres, (QStringList{"reproduciendo", "pausado", "reproduciendo"}));
}

TEST_F(EngineTest, ShutdownStoresTheVolumeAndStopsAtOnce)
{
    cancion("A");
    crear_engine();
    engine->start();
    // This goes past the engine's own volume calls, which store the level as they change it, so
    // shutdown() has to save what the player really has.
    engine->player()->set_volume(33);  // the administration's control
    engine->shutdown();
    EXPECT_EQ(get_config().get_int("volumen"), 33);
    EXPECT_TRUE(engine->player()->is_idle());
    EXPECT_FALSE(engine->player()->fading());
    EXPECT_FALSE(engine->cancion_actual());
    // Counted after the shutdown, so that a song started by the late report or by a heartbeat
    // would raise the number.
    const int plays = media->plays();
    // An end of media the backend reports late starts nothing.
    media->end_of_media();
    esperar(Engine::LATIDO_MS + 300);  // no heartbeat any more
    EXPECT_EQ(media->plays(), plays);
}

TEST_F(EngineTest, AnotherThreadReadsAConsistentPair)
{
    get_config().set("musica_ambiental", true);
    // Filled before the reader thread starts and left alone afterwards, so that thread can read it
    // without a lock.
    std::set<qint64> de_fondo;
    for (int i = 0; i < 3; ++i)
        de_fondo.insert(cancion(QStringLiteral("Fondo %1").arg(i)).id);
    std::vector<Song> pedidas;
    for (int i = 0; i < 3; ++i)
        pedidas.push_back(cancion(QStringLiteral("Pedida %1").arg(i)));
    get_config().set("ambiental_generos", "");
    crear_engine();
    // Requests are never drawn as background: only the fondo songs are
    // active while background music is chosen.
    for (const Song& p : pedidas)
        db().execute("UPDATE songs SET active = 0 WHERE id = ?", {p.id});
    engine->start();

    std::atomic<bool> fin{false};
    std::atomic<int> lecturas{0};
    std::atomic<int> incoherentes{0};
    std::thread lector([&] {
        while (!fin) {
            // Song and source arrive in one copy. Asked for in two calls, they could mix the old
            // song with the new source, which is what the next check counts: a background song
            // must say ambiental and a requested one must not.
            const Reproduccion r = engine->reproduccion();
            if (r.cancion && (de_fondo.count(r.cancion->id) > 0) != r.es_ambiental())
                ++incoherentes;
            ++lecturas;
        }
    });
    for (int i = 0; i < 300; ++i) {
        // One round in three makes a request, so the source keeps switching and a mixed pair has
        // many chances to show.
        if (i % 3 == 0)
            engine->pedir(pedidas[static_cast<std::size_t>(i / 3) % pedidas.size()]);
        media->end_of_media();
    }
    // Has to be set before join(), which would otherwise wait for a loop that does not end.
    fin = true;
    lector.join();
    // Without a single reading, the zero below would prove nothing.
    EXPECT_GT(lecturas.load(), 0);
    EXPECT_EQ(incoherentes.load(), 0);
}

// Background music tuned by the owner, over the test's clock: each case
// starts from a background song, then walks the steps of the table.
class AmbientalTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        for (int i = 0; i < 3; ++i)
            fondo.push_back(cancion(QStringLiteral("Fondo %1").arg(i)).id);
        // The object in memory stays as it was read. pedir accepts it although its row is about to
        // become inactive.
        pedida = cancion("Pedida");
        db().execute("UPDATE songs SET active = 0 WHERE id = ?", {pedida.id});  // never drawn as background
    }

    void latido() { test::AccesoEngine::latido(*engine); }
    // Checks the source as well as the id, because a background song can also be requested and
    // then no longer counts as background.
    bool suena_fondo() const
    {
        return engine->es_ambiental() && std::find(fondo.begin(), fondo.end(), actual_id()) != fondo.end();
    }

    test::RelojDePrueba reloj{QDateTime(QDate(2026, 12, 21), QTime(21, 0))};
    std::vector<qint64> fondo;
    Song pedida;
};

TEST_F(AmbientalTest, WaitsAfterRequestedMusicAndBetweenItsSongs)
{
    // Two different waits: 30 s after a requested song, 10 s between one background song and the
    // next.
    get_config().set("ambiental_espera_s", 30);
    get_config().set("ambiental_pausa_s", 10);
    crear_engine();
    engine->start();  // nothing ended before: background at once
    ASSERT_TRUE(suena_fondo());
    ASSERT_TRUE(engine->pedir(pedida));
    ASSERT_TRUE(esperar_hasta([&] { return actual_id() == pedida.id; }, 3000));

    // The table begins with the requested song playing. Its end opens the 30 s wait, so there is
    // silence at 29 and music at 30. The next end is that of a background song, so the limit is
    // 10: silence at 9, music at 10. The rows depend on each other and cannot be reordered.
    struct {
        const char* paso;
        qint64 segundos;  // the clock moves this much first
        bool fondo;  // then background music plays (else silence)
    } pasos[] = {
        {"fin", 0, false},
        {"latido", 29, false},
        {"latido", 1, true},
        {"fin", 0, false},
        {"latido", 9, false},
        {"latido", 1, true},
        {"saltar", 0, true},  // a skip is no end: no pause
        {"fin", 0, false},
        {"latido", -3600, true},  // a clock set back does not stretch the wait
        {"fin", 0, false},
        {"saltar", 0, true},  // a skip in silence ends the wait
        {"fin", 0, false},
        {"detener", 60, false},  // stopping drops the wait
        {"latido", 60, false},
    };
    for (const auto& p : pasos) {
        // The clock moves before the step, so the step already sees the new time.
        reloj.avanzar_s(p.segundos);
        const std::string paso = p.paso;
        if (paso == "fin")
            media->end_of_media();
        else if (paso == "latido")
            latido();
        else if (paso == "saltar") {
            // Background music may be playing both before and after a skip, so the source cannot
            // show when the change is done. The count of plays can.
            const int antes = media->plays();
            engine->saltar();
            ASSERT_TRUE(esperar_hasta([&] { return media->plays() > antes; }, 3000));
        } else if (paso == "detener")
            engine->detener();
        EXPECT_EQ(suena_fondo(), p.fondo) << paso << " +" << p.segundos;
        if (!p.fondo) {
            EXPECT_FALSE(engine->cancion_actual()) << paso;
        }
    }

    // A request during a wait starts at once.
    engine->saltar();
    // The skip has brought the stopped machine back to background music; the end that follows
    // opens a new wait.
    ASSERT_TRUE(suena_fondo());
    media->end_of_media();
    ASSERT_FALSE(engine->cancion_actual());
    db().execute("UPDATE songs SET active = 1 WHERE id = ?", {pedida.id});
    ASSERT_TRUE(engine->pedir(pedida));
    EXPECT_EQ(actual_id(), pedida.id);
}

TEST_F(AmbientalTest, ARequestCutsBackgroundOrWaitsForItsEnd)
{
    // With the setting on, the request fades the background song out; with it off, the request
    // stays in the queue until that song ends. Both ways lead to the requested song.
    for (bool corta : {true, false}) {
        get_config().set("ambiental_pedido_corta", corta);
        crear_engine();
        engine->start();
        ASSERT_TRUE(suena_fondo());
        // Empties the queue and the recorded plays, so that what the first round left cannot
        // affect the second.
        playqueue::limpiar();
        db().execute("DELETE FROM plays");
        ASSERT_TRUE(engine->pedir(pedida));
        EXPECT_EQ(engine->player()->fading(), corta) << corta;
        if (corta) {
            ASSERT_TRUE(esperar_hasta([&] { return actual_id() == pedida.id; }, 3000));
        } else {
            esperar(300);  // well past fade_ms: nothing was cut
            EXPECT_TRUE(suena_fondo());
            EXPECT_TRUE(engine->player()->is_playing());
            media->end_of_media();
            EXPECT_EQ(actual_id(), pedida.id);
        }
        EXPECT_EQ(engine->origen_actual(), Origen::cola);
        // Without this, crear_engine would build the next engine while the old one still lives,
        // since the assignment destroys the old one last. Two engines would then share one queue.
        engine.reset();
    }
}

TEST_F(AmbientalTest, PlaysOnlyWithinItsHours)
{
    // The hours cross midnight: 18:00 and 1:59 are inside, 17:59 and 2:00 outside.
    get_config().set("ambiental_desde", 18);
    get_config().set("ambiental_hasta", 2);
    reloj.poner(QDateTime(QDate(2026, 12, 21), QTime(17, 59)));
    crear_engine();
    engine->start();
    EXPECT_FALSE(engine->cancion_actual());
    latido();
    EXPECT_FALSE(engine->cancion_actual());

    reloj.poner(QDateTime(QDate(2026, 12, 21), QTime(18, 0)));
    // The engine has been silent since start(), so it is the heartbeat that begins the music when
    // the hours do.
    latido();
    EXPECT_TRUE(suena_fondo());
    reloj.poner(QDateTime(QDate(2026, 12, 22), QTime(1, 59)));
    // A new song is drawn even one minute before closing; the hours are checked when a song
    // starts, not against its end.
    media->end_of_media();
    EXPECT_TRUE(suena_fondo());

    // The song playing at 2:00 ends; nothing follows until 18:00.
    reloj.poner(QDateTime(QDate(2026, 12, 22), QTime(2, 0)));
    media->end_of_media();
    EXPECT_FALSE(engine->cancion_actual());
    reloj.poner(QDateTime(QDate(2026, 12, 22), QTime(12, 0)));
    latido();
    EXPECT_FALSE(engine->cancion_actual());
    // Requests play at any hour.
    db().execute("UPDATE songs SET active = 1 WHERE id = ?", {pedida.id});
    ASSERT_TRUE(engine->pedir(pedida));
    EXPECT_EQ(actual_id(), pedida.id);
    media->end_of_media();
    EXPECT_FALSE(engine->cancion_actual());

    // Stopped, it stays silent when the hours begin.
    engine->detener();
    reloj.poner(QDateTime(QDate(2026, 12, 22), QTime(18, 0)));
    latido();
    EXPECT_FALSE(engine->cancion_actual());
    // A skip lifts the stop. The source is checked alone, because Pedida is active again and may
    // be drawn as background too.
    engine->saltar();
    EXPECT_TRUE(engine->es_ambiental());
}

TEST_F(AmbientalTest, LeavesOutAGenreClosedToRequests)
{
    const qint64 salsa = test::sql_genero(db(), "Salsa");
    const qint64 salsero = test::sql_artista(db(), salsa, "Salsero");
    std::set<qint64> salsas;
    for (int i = 0; i < 3; ++i)
        salsas.insert(cancion(QStringLiteral("Salsa %1").arg(i), salsero).id);
    // The clock stands at 21:00, inside the closed hours of 12 to 22, so Salsa is shut to requests
    // and has to stay out of the background as well.
    get_config().set("genero_cerrado", QString::number(salsa));
    get_config().set("genero_cerrado_desde", 12);
    get_config().set("genero_cerrado_hasta", 22);
    crear_engine();
    engine->start();
    // Without the rule half of the six songs would be Salsa, so twelve draws would hardly miss
    // them by chance.
    for (int i = 0; i < 12; ++i) {
        EXPECT_TRUE(suena_fondo()) << i;
        media->end_of_media();
    }

    // Background drawn from the closed genre alone: silence until it opens.
    get_config().set("ambiental_generos", QString::number(salsa));
    media->end_of_media();
    EXPECT_FALSE(engine->cancion_actual());
    // 22:00 is the first moment outside the closed hours. The skip makes the engine choose again
    // at once, without waiting for a heartbeat.
    reloj.poner(QDateTime(QDate(2026, 12, 21), QTime(22, 0)));
    engine->saltar();
    EXPECT_EQ(salsas.count(actual_id()), 1u);
}

TEST_F(AmbientalTest, BackgroundPlaysLockNobodyOutByDefault)
{
    get_config().set("no_repetir_minutos", 45);
    // A single active song makes sure which one plays as background.
    db().execute("UPDATE songs SET active = 0 WHERE id <> ?", {fondo[0]});
    crear_engine();
    engine->start();
    ASSERT_EQ(actual_id(), fondo[0]);
    const Song sonando = test::sql_leer_cancion(db(), fondo[0]);

    // The setting takes effect on the next request, with no new engine needed. While it is on,
    // having played as background is enough to lock the song for 45 minutes.
    get_config().set("ambiental_cuenta_para_repetir", true);  // the old rule
    EXPECT_FALSE(engine->pedir(sonando));
    EXPECT_EQ(avisos.back(), (Aviso{"Esa cancion sono hace poco, espera 45 minutos", "error"}));
    get_config().set("ambiental_cuenta_para_repetir", false);
    EXPECT_TRUE(engine->pedir(sonando));
    // The song is the same before and after the cut, so the source has to tell when the request is
    // the one playing.
    ASSERT_TRUE(esperar_hasta([&] { return engine->origen_actual() == Origen::cola; }, 3000));
    // Played as a request, it is refused again.
    EXPECT_FALSE(engine->pedir(sonando));
}

TEST_F(AmbientalTest, LongSongsAndPriceSlotsReachTheCharge)
{
    get_config().set("modo_libre", false);
    get_config().set("creditos", 10);
    get_config().set("largas_minutos", 3);
    get_config().set("largas_accion", "recargo");
    get_config().set("franja1_activa", true);
    get_config().set("franja1_nombre", "Happy hour");
    get_config().set("franja1_desde", 20);
    get_config().set("franja1_hasta", 23);
    get_config().set("franja1_costo_vip", 2);
    // One second over the 3 minutes of largas_minutos. The copy is read again below so that the
    // request carries the new duration.
    db().execute("UPDATE songs SET duration = 181, active = 1 WHERE id = ?", {pedida.id});
    pedida = test::sql_leer_cancion(db(), pedida.id);
    crear_engine();
    ASSERT_TRUE(engine->pedir(pedida, true));
    // The slot's VIP price of 2 plus 1 for the long song makes 3, and 10 - 3 = 7. The ledger row
    // names the slot even though the surcharge is part of its amount.
    EXPECT_EQ(credits::balance(), 7);
    const auto fila = db().one("SELECT delta, franja FROM credit_log ORDER BY id DESC LIMIT 1");
    EXPECT_EQ((*fila)[0].toInt(), -3);
    EXPECT_EQ((*fila)[1].toString(), "Happy hour");

    get_config().set("creditos", 2);
    db().execute("DELETE FROM queue");
    // This song also costs 2 + 1 = 3. With 2 credits left, the notice gives what is missing and
    // not the price.
    EXPECT_FALSE(engine->pedir(cancion("Otra larga", 0, 200.0), true));
    EXPECT_EQ(avisos.back(), (Aviso{"Faltan 1 credito(s)", "error"}));

    // The screens hear when another slot comes into force.
    QSignalSpy precios(engine.get(), &Engine::precios_cambiados);
    // The happy hour is still in force at 21:00, so this heartbeat has no change to announce.
    latido();
    EXPECT_EQ(precios.size(), 0);
    reloj.poner(QDateTime(QDate(2026, 12, 21), QTime(23, 0)));
    // The slot ended at 23:00. The first heartbeat announces it, and the second finds nothing new.
    latido();
    latido();
    EXPECT_EQ(precios.size(), 1);
    EXPECT_EQ(credits::costo(true), 3);
}

// The real player and real files: the queue plays to its end through
// GStreamer, headless.
class EngineRealTest : public EngineTest { };

TEST_F(EngineRealTest, PlaysTheQueueThroughTheRealPlayer)
{
    get_config().set("musica_ambiental", false);
    const QString carpeta = file("reales");
    // A is stored with 5 s although its file lasts 0.6 s, so playing it has to correct the
    // catalogue. B is stored with its true length.
    const Song a = test::sql_cancion(db(), artista,
        test::CancionSql{
            .title = "A", .path = test::copiar(test::tono("real.mp3", 0.6), carpeta, "a.mp3"), .duration = 5.0});
    const Song b = test::sql_cancion(db(), artista,
        test::CancionSql{
            .title = "B", .path = test::copiar(test::tono("real.ogg", 0.6), carpeta, "b.ogg"), .duration = 0.6});
    // Created without a backend of the test's, so it plays through the real one. Declared before
    // the spies, it is destroyed after them.
    Engine real;
    real.start();  // silent: nothing queued, no background
    QSignalSpy now(&real, &Engine::now_playing_changed);
    QSignalSpy pos(&real, &Engine::position_changed);
    ASSERT_TRUE(real.pedir(a));
    ASSERT_TRUE(real.pedir(b));
    // The three changes are A, B and the silence after B. The files play in real time, so the
    // limit leaves plenty of room.
    ASSERT_TRUE(esperar_hasta([&] { return now.size() == 3; }, 15000));
    EXPECT_EQ(now[0][0].value<std::optional<Song>>()->id, a.id);
    EXPECT_EQ(now[1][0].value<std::optional<Song>>()->id, b.id);
    EXPECT_FALSE(now[2][0].value<std::optional<Song>>().has_value());
    EXPECT_FALSE(pos.isEmpty());
    EXPECT_EQ(fuentes(), (QStringList{"cola", "cola"}));
    // The stored 5 s of A were wrong by more than a second.
    EXPECT_NEAR(db().scalar("SELECT duration FROM songs WHERE id = ?", {a.id}, 0).toDouble(), 0.6, 0.15);
    real.shutdown();
}

// Hundreds of song changes through GStreamer: each end of media starts the
// next file. A change of source inside the media player's own signal can
// deadlock the GUI thread, so the watchdog lives on a thread of its own and
// ends the process when no song changes for 10 s.
TEST_F(EngineRealTest, ThreeHundredShortFilesPlayBackToBack)
{
    constexpr int CANCIONES = 300;
    get_config().set("musica_ambiental", false);
    const QString carpeta = file("reales");
    // The three formats take turns, so each change of song is also a change of format.
    const QString fuentes[] = {
        test::tono("seguidas.mp3", 0.2), test::tono("seguidas.ogg", 0.2), test::tono("seguidas.wav", 0.2)};
    std::vector<qint64> esperadas;
    // One transaction spares a commit for each song and each queue entry.
    db().transaction([&] {
        for (int i = 0; i < CANCIONES; ++i) {
            const QString& fuente = fuentes[i % 3];
            const QString path =
                test::copiar(fuente, carpeta, QStringLiteral("%1.%2").arg(i).arg(QFileInfo(fuente).suffix()));
            const Song s =
                test::sql_cancion(db(), artista, test::CancionSql{.title = QString::number(i), .path = path});
            playqueue::encolar(s, false, false);
            esperadas.push_back(s.id);
        }
    });

    using reloj = std::chrono::steady_clock;
    // Written by the thread that runs the engine and read by the watchdog, hence an atomic holding
    // the bare count of the clock. It starts at the present time, so the first 10 s also cover
    // building the engine.
    std::atomic<reloj::rep> ultimo_cambio{reloj::now().time_since_epoch().count()};
    std::atomic<int> cambios{0};
    std::atomic<bool> fin{false};
    std::thread vigia([&] {
        while (!fin.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const auto quieto = reloj::now() - reloj::time_point(reloj::duration(ultimo_cambio.load()));
            if (quieto > std::chrono::seconds(10)) {
                std::fprintf(stderr, "FALLO: ningun cambio de cancion en 10 s, tras %d cambios\n", cambios.load());
                // _Exit runs no destructors or exit handlers, which could wait for the blocked
                // thread. It need not flush streams either, so the message is pushed out first.
                std::fflush(stderr);
                std::_Exit(1);
            }
        }
    });

    Engine real;
    std::vector<qint64> sonadas;
    bool silencio = false;
    // Runs on the thread that drives the engine. The watchdog shares the two atomics; sonadas and
    // silencio stay with this thread and need no lock.
    QObject::connect(&real, &Engine::now_playing_changed, [&](const std::optional<Song>& s) {
        ultimo_cambio = reloj::now().time_since_epoch().count();
        ++cambios;
        if (s)
            sonadas.push_back(s->id);
        else
            silencio = true;
    });
    QObject::connect(&real, &Engine::message, [this](const QString& t, NivelAviso n) {
        avisos.push_back({t, texto_nivel(n)});
    });
    QElapsedTimer reloj_total;
    reloj_total.start();
    real.start();
    // The events are processed by hand until the empty song after the last file is announced.
    // There is no time limit here because the watchdog ends a run that hangs.
    while (!silencio)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // The watchdog has to be told before join(), or it would go on watching and end the process
    // after 10 quiet seconds.
    fin = true;
    vigia.join();
    std::printf("%d canciones en %.1f s\n", CANCIONES, static_cast<double>(reloj_total.elapsed()) / 1000.0);
    // The same ids in the same order: no song was lost, doubled or swapped.
    EXPECT_EQ(sonadas, esperadas);
    for (const Aviso& a : avisos)
        EXPECT_NE(a.nivel, QStringLiteral("error")) << a.texto.toStdString();
    EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM plays").toInt(), CANCIONES);
    real.shutdown();
}

}  // namespace
}  // namespace tocalia
