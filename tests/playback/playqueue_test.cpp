/*
 * Checks the song queue and the rules that decide whether a request may enter it, using the
 * database and settings that the base fixture prepares. Songs and past plays are written with SQL
 * helpers, then the queue functions work on the same database, and results are read back through
 * them or straight from the queue table. Entries are ordered by priority band and then by seq, so
 * several tests compare both titles and seq numbers. The rules read the settings at each check,
 * which lets a test change a limit halfway and ask again.
 */
#include "tocalia/playback/playqueue.h"

#include "support/catalogo_sql.h"
#include "support/data_folder.h"
#include "support/fake_media.h"
#include "tocalia/core/config.h"

#include <gtest/gtest.h>

using namespace tocalia;
using namespace tocalia::test;
namespace pq = tocalia::playqueue;

namespace {

class PlayQueueTest : public DataFolderTest {
protected:
    void SetUp() override
    {
        // The base has to run first: it prepares the database into which the rows below are
        // inserted.
        DataFolderTest::SetUp();
        genero = sql_genero(db(), "Salsa");
        artista = sql_artista(db(), genero, "Grupo");
        otro_artista = sql_artista(db(), genero, "Orquesta");
    }

    // An artist of 0 means the fixture's default one. Tests pass otro_artista where the cap on
    // songs per artist would otherwise get in the way.
    Song cancion(const QString& title, qint64 artist = 0)
    {
        return sql_cancion(db(), artist ? artist : artista, title);
    }

    // Titles in queue order.
    static QStringList titulos()
    {
        QStringList t;
        for (const QueueItem& it : pq::listar())
            t << it.song.title;
        return t;
    }

    // The seq values in playing order, VIP band first. They need not rise across the whole list:
    // {1, 3, 4, 2} is two VIP-led runs, with 2 alone in the normal band.
    static std::vector<qint64> seqs()
    {
        std::vector<qint64> s;
        for (const Row& r : get_db().query("SELECT seq FROM queue ORDER BY priority DESC, seq ASC"))
            s.push_back(r[0].toLongLong());
        return s;
    }

    // Refusal text of validar_pedido, empty when admitted.
    static QString refusal(const Song& song, bool vip)
    {
        // Only QueueError counts as a refusal; any other exception escapes and fails the test.
        try {
            pq::validar_pedido(song, vip);
        } catch (const pq::QueueError& e) {
            return e.mensaje();
        }
        return {};
    }

    void played(const Song& song, int minutes_ago, const char* source = "cola")
    {
        // The play is dated in local time by a negative modifier, for example "-44 minutes". The
        // source tells a requested song, "cola", from one the jukebox chose.
        db().execute("INSERT INTO plays(song_id, played_at, source) VALUES(?, datetime('now', 'localtime', ?), ?)",
            {song.id, QStringLiteral("-%1 minutes").arg(minutes_ago), source});
    }

    qint64 genero = 0, artista = 0, otro_artista = 0;
};

TEST_F(PlayQueueTest, EncolarReadsTheEntryBackWithSongAndGenre)
{
    cancion("Relleno");  // song ids and queue ids differ from here on
    const Song a = sql_cancion(db(), artista, CancionSql{.title = "Uno", .duration = 200.5});
    const Song b = sql_cancion(db(), otro_artista, CancionSql{.title = "Dos", .duration = 99.5});

    EXPECT_EQ(pq::tamano(), 0);
    EXPECT_EQ(pq::duracion_total(), 0.0);
    EXPECT_FALSE(pq::siguiente());

    const QueueItem ia = pq::encolar(a);
    const QueueItem ib = pq::encolar(b, true);
    EXPECT_EQ(ia.song.id, a.id);
    EXPECT_NE(ia.id, a.id);
    EXPECT_EQ(ia.song.title, "Uno");
    EXPECT_EQ(ia.song.genre_name, "Salsa");
    EXPECT_EQ(ia.song.artist_name, "Grupo");
    EXPECT_EQ(ia.song.code, a.code);
    EXPECT_EQ(ia.song.path, a.path);
    EXPECT_FALSE(ia.is_vip());
    EXPECT_TRUE(ib.is_vip());
    EXPECT_EQ(ia.added_at.size(), 19) << ia.added_at.toStdString();  // "YYYY-MM-DD HH:MM:SS"

    EXPECT_EQ(pq::tamano(), 2);
    // 200.5 + 99.5; the halves show that fractions of a second are not cut off.
    EXPECT_DOUBLE_EQ(pq::duracion_total(), 300.0);
    EXPECT_TRUE(pq::esta_en_cola(a.id));
    // This is the filler's song id. If both tables number from 1, it is also the id of a's queue
    // entry, so a lookup that mixed up the two kinds of id would answer true.
    EXPECT_FALSE(pq::esta_en_cola(a.id - 1));

    const auto head = pq::siguiente();
    ASSERT_TRUE(head);
    // b was queued second but is VIP, so it is the head.
    EXPECT_EQ(head->id, ib.id);
    EXPECT_EQ(head->song.title, "Dos");
    EXPECT_EQ(pq::tamano(), 2);  // siguiente only looks
}

TEST_F(PlayQueueTest, VipBandGoesFirstAndPromotionKeepsSeq)
{
    const QueueItem a = pq::encolar(cancion("A"));
    pq::encolar(cancion("B"));
    pq::encolar(cancion("C", otro_artista), true);
    EXPECT_EQ(titulos(), (QStringList{"C", "A", "B"}));
    pq::encolar(cancion("D", otro_artista), true);
    EXPECT_EQ(titulos(), (QStringList{"C", "D", "A", "B"}));

    // A keeps its seq 1 when it changes band, and so passes C and D, which hold 3 and 4: promotion
    // puts an early request at the front of the VIP band, not at its end.
    EXPECT_TRUE(pq::subir_a_vip(a.id));
    EXPECT_EQ(titulos(), (QStringList{"A", "C", "D", "B"}));
    EXPECT_EQ(seqs(), (std::vector<qint64>{1, 3, 4, 2}));
    EXPECT_FALSE(pq::subir_a_vip(a.id + 100));

    // A new normal entry still takes the highest seq of both bands + 1.
    EXPECT_EQ(pq::encolar(cancion("E", otro_artista)).song.title, "E");
    EXPECT_EQ(titulos(), (QStringList{"A", "C", "D", "B", "E"}));
    // The newest row is E. The highest seq is 4, held by D in the VIP band, so E gets 5 although
    // B, the last normal entry, has only 2.
    EXPECT_EQ(db().scalar("SELECT seq FROM queue ORDER BY id DESC LIMIT 1").toInt(), 5);
}

TEST_F(PlayQueueTest, MoverStaysInItsBandAndRenumbers)
{
    // Zero lifts the cap per artist, since the songs here all belong to one artist.
    get_config().set("max_por_artista_en_cola", 0);
    const qint64 a = pq::encolar(cancion("A")).id;
    const qint64 x = pq::encolar(cancion("X")).id;
    const qint64 b = pq::encolar(cancion("B")).id;
    pq::quitar(x);  // leaves a gap in seq
    const qint64 c = pq::encolar(cancion("C"), true).id;
    const qint64 d = pq::encolar(cancion("D"), true).id;
    pq::encolar(cancion("F"));
    ASSERT_EQ(titulos(), (QStringList{"C", "D", "A", "B", "F"}));
    ASSERT_EQ(seqs(), (std::vector<qint64>{4, 5, 1, 3, 6}));

    // An entry moves only within its own band, so the neighbour across the border counts as no
    // neighbour. The ends of the queue, an unknown id and a step of 0 are refused in the same way,
    // by returning false.
    struct {
        qint64 id;
        int step;
    } refused[] = {
        {a, -1},  // D above is VIP
        {d, +1},  // A below is normal
        {c, -1},  // already the head
        {pq::siguiente()->id + 1000, 1},  // not queued
        {b, 0},
    };
    for (const auto& r : refused) {
        EXPECT_FALSE(pq::mover(r.id, r.step)) << r.id << " " << r.step;
        EXPECT_EQ(titulos(), (QStringList{"C", "D", "A", "B", "F"}));
    }
    EXPECT_EQ(seqs(), (std::vector<qint64>{4, 5, 1, 3, 6}));  // refusals write nothing

    EXPECT_TRUE(pq::mover(b, -1));
    EXPECT_EQ(titulos(), (QStringList{"C", "D", "B", "A", "F"}));
    // A successful move renumbers the whole queue from 1 in playing order, both bands in one run,
    // which also closes the gap left by X: C 1, D 2, B 3, A 4, F 5.
    EXPECT_EQ(seqs(), (std::vector<qint64>{1, 2, 3, 4, 5}));

    EXPECT_TRUE(pq::mover(c, +1));
    EXPECT_EQ(titulos(), (QStringList{"D", "C", "B", "A", "F"}));
    EXPECT_EQ(seqs(), (std::vector<qint64>{1, 2, 3, 4, 5}));

    pq::encolar(cancion("G"));
    // The run ended at 5, so the next entry takes 6 and goes last.
    EXPECT_EQ(db().scalar("SELECT seq FROM queue ORDER BY id DESC LIMIT 1").toInt(), 6);
    EXPECT_EQ(titulos().last(), "G");
}

TEST_F(PlayQueueTest, ExtraerQuitarLimpiar)
{
    EXPECT_FALSE(pq::extraer());
    EXPECT_EQ(pq::limpiar(), 0);

    const QueueItem a = pq::encolar(cancion("A"));
    const QueueItem b = pq::encolar(cancion("B"));
    pq::encolar(cancion("V", otro_artista), true);

    const auto head = pq::extraer();
    ASSERT_TRUE(head);
    EXPECT_EQ(head->song.title, "V");
    EXPECT_EQ(titulos(), (QStringList{"A", "B"}));

    EXPECT_TRUE(pq::quitar(b.id));
    // The entry is gone by now, so every call on its id must answer false and leave the rest of
    // the queue as it is.
    EXPECT_FALSE(pq::quitar(b.id));
    EXPECT_FALSE(pq::mover(b.id, -1));
    EXPECT_FALSE(pq::subir_a_vip(b.id));
    EXPECT_EQ(titulos(), (QStringList{"A"}));

    pq::encolar(cancion("C"));
    // limpiar returns how many entries it removed: A and C, as V was taken out and B deleted
    // before.
    EXPECT_EQ(pq::limpiar(), 2);
    EXPECT_EQ(pq::tamano(), 0);
    EXPECT_FALSE(pq::esta_en_cola(a.song.id));
}

TEST_F(PlayQueueTest, QueueFullRefusesNormalAndVipAndWritesNothing)
{
    get_config().set("max_cola", 30);
    // The 30 songs share one artist, so the cap per artist is lifted to leave the total limit as
    // the only rule that can refuse.
    get_config().set("max_por_artista_en_cola", 0);
    for (int i = 0; i < 30; ++i)
        pq::encolar(cancion(QStringLiteral("S%1").arg(i)));
    const Song extra = cancion("Extra", otro_artista);
    // VIP gives no way round a full queue, and the refused encolar must leave the count at 30.
    for (bool vip : {false, true}) {
        EXPECT_EQ(refusal(extra, vip), "La cola esta llena (30 canciones en espera)") << vip;
        EXPECT_THROW(pq::encolar(extra, vip), pq::QueueError);
        EXPECT_EQ(pq::tamano(), 30);
    }
    // A refusal is a domain refusal the engine and the administration catch.
    EXPECT_THROW(pq::encolar(extra), Rechazo);

    // With 30 entries waiting and a limit of 31 there is room for one more.
    get_config().set("max_cola", 31);
    EXPECT_EQ(refusal(extra, false), "");
}

TEST_F(PlayQueueTest, DuplicateInEitherBandIsRefused)
{
    const Song normal = cancion("Normal");
    const Song vip = cancion("Vip");
    pq::encolar(normal);
    pq::encolar(vip, true);
    for (const Song& s : {normal, vip})
        for (bool as_vip : {false, true})
            EXPECT_EQ(refusal(s, as_vip), "Esa cancion ya esta en la cola") << s.title.toStdString() << as_vip;
    // The engine's own path, validated beforehand, is never refused here.
    EXPECT_NO_THROW(pq::encolar(normal, false, false));
    // The third argument of encolar switches the rules off, so the same song now stands twice
    // beside the VIP one.
    EXPECT_EQ(pq::tamano(), 3);
}

TEST_F(PlayQueueTest, RecentlyPlayedFollowsTheSetting)
{
    get_config().set("no_repetir_minutos", 45);
    const Song hace44 = cancion("Hace 44");
    const Song hace46 = cancion("Hace 46");
    const Song ambiental = cancion("Ambiental");
    // With a window of 45 minutes, 44 falls inside and 46 outside. The extra play 300 minutes ago
    // checks that an old play does not hide the recent one.
    played(hace44, 44);
    played(hace44, 300);
    played(hace46, 46);
    played(ambiental, 10, "ambiental");

    const QString msg = "Esa cancion sono hace poco, espera 45 minutos";
    for (bool vip : {false, true}) {
        EXPECT_EQ(refusal(hace44, vip), msg);
        EXPECT_EQ(refusal(ambiental, vip), "");  // the jukebox's own choice locks nobody out
        EXPECT_EQ(refusal(hace46, vip), "");
    }
    get_config().set("ambiental_cuenta_para_repetir", true);  // the old rule
    EXPECT_EQ(refusal(ambiental, false), msg);
    EXPECT_EQ(refusal(hace46, false), "");
    get_config().set("ambiental_cuenta_para_repetir", false);

    // The window is widened past the play 46 minutes ago, and the message names the new setting.
    get_config().set("no_repetir_minutos", 60);
    EXPECT_EQ(refusal(hace46, false), "Esa cancion sono hace poco, espera 60 minutos");

    // Zero switches the rule off, even for the song played 44 minutes ago.
    get_config().set("no_repetir_minutos", 0);
    for (const Song& s : {hace44, hace46, ambiental})
        EXPECT_EQ(refusal(s, false), "");

    // A play of a song that has since been deleted keeps a null song id and
    // must not match anything.
    db().execute("INSERT INTO plays(song_id) VALUES(NULL)");
    get_config().set("no_repetir_minutos", 45);
    EXPECT_EQ(refusal(cancion("Nueva"), false), "");
}

TEST_F(PlayQueueTest, GenresAndLongSongsCloseByTheHour)
{
    const qint64 rock = sql_genero(db(), "Rock");
    const Song salsa = cancion("Salsa");
    const Song roquera = sql_cancion(db(), sql_artista(db(), rock, "Banda"), "Roquera");
    const Song larga = sql_cancion(db(), artista, CancionSql{.title = "Larga", .duration = 481});
    // The half hour shows that only the hour decides: at 20:30 a genre closed until 20 is open.
    const auto a_las = [](int hora) { return QDateTime(QDate(2026, 12, 21), QTime(hora, 30)); };
    RelojDePrueba reloj(a_las(13));
    get_config().set("genero_cerrado", QString::number(genero));

    // The closing hour is included and the opening hour is not: with 12 to 20, hour 13 is closed
    // and hour 20 open. When the start is later than the end the span runs over midnight, so 22 to
    // 6 closes both 22 and 3 and opens at 6.
    struct {
        int desde, hasta, hora;
        QString salsa;
    } generos[] = {
        {12, 20, 13, "Ese genero se puede pedir desde las 20:00"}, {12, 20, 20, ""}, {12, 20, 11, ""},
        {22, 6, 3, "Ese genero se puede pedir desde las 06:00"},
        {22, 6, 22, "Ese genero se puede pedir desde las 06:00"}, {22, 6, 6, ""},
        {12, 12, 12, ""},  // equal hours close nothing
    };
    for (const auto& c : generos) {
        get_config().set("genero_cerrado_desde", c.desde);
        get_config().set("genero_cerrado_hasta", c.hasta);
        reloj.poner(a_las(c.hora));
        // Asked as VIP, which does not lift the closing; the rock song is asked as normal and
        // stays free, as only one genre is closed.
        EXPECT_EQ(refusal(salsa, true), c.salsa) << c.desde << "-" << c.hasta << " a las " << c.hora;
        EXPECT_EQ(refusal(roquera, false), "");
        EXPECT_EQ(pq::genero_cerrado().has_value(), !c.salsa.isEmpty());
    }
    get_config().set("genero_cerrado", "");

    // 8 minutes are 480 s, so the song of 481 s is just over the limit.
    get_config().set("largas_minutos", 8);
    // Equal hours mean the opposite of what they do for a genre: 0 to 0 refuses long songs at all
    // hours, so the message names no opening time. With 18 to 2, hour 23 is refused and hour 13 is
    // not.
    struct {
        QString accion;
        int desde, hasta, hora;
        QString larga;
    } largas[] = {
        {"rechazar", 0, 0, 13, "Las canciones de mas de 8 minutos no se pueden pedir"},
        {"rechazar", 18, 2, 23, "Las canciones de mas de 8 minutos se pueden pedir desde las 02:00"},
        {"rechazar", 18, 2, 13, ""}, {"recargo", 0, 0, 13, ""},  // paid for, not refused
    };
    for (const auto& c : largas) {
        get_config().set("largas_accion", c.accion);
        get_config().set("largas_desde", c.desde);
        get_config().set("largas_hasta", c.hasta);
        reloj.poner(a_las(c.hora));
        EXPECT_EQ(refusal(larga, true), c.larga) << c.accion.toStdString() << " a las " << c.hora;
        EXPECT_EQ(refusal(salsa, false), "");  // 180 s
    }
}

TEST_F(PlayQueueTest, ArtistCapCountsTheFolderAndVipLiftsIt)
{
    get_config().set("max_por_artista_en_cola", 3);
    for (const char* t : {"A1", "A2", "A3"})
        pq::encolar(cancion(t));
    const Song cuarta = cancion("A4");
    EXPECT_EQ(refusal(cuarta, false), "Ya hay 3 canciones de ese artista en la cola");
    EXPECT_EQ(refusal(cuarta, true), "");
    EXPECT_EQ(refusal(cancion("B1", otro_artista), false), "");

    // Same performer name in another folder is another artist.
    const qint64 homonimo = sql_artista(db(), sql_genero(db(), "Pop"), "Grupo");
    EXPECT_EQ(refusal(cancion("H1", homonimo), false), "");

    EXPECT_NO_THROW(pq::encolar(cuarta, true));
    // Four songs of the artist are waiting by now, yet the text says 3: it names the limit, not
    // the count.
    EXPECT_EQ(refusal(cancion("A5"), false), "Ya hay 3 canciones de ese artista en la cola");

    get_config().set("max_por_artista_en_cola", 0);
    EXPECT_EQ(refusal(cancion("A6"), false), "");
}

// A request can break several rules at once, and the first one tested gives the message: full
// queue, then duplicate, then recently played, then the cap per artist. Each step below sets up a
// song that breaks at least two of them.
TEST_F(PlayQueueTest, RulesAreTestedInOrder)
{
    get_config().set("max_cola", 3);
    get_config().set("max_por_artista_en_cola", 2);
    get_config().set("no_repetir_minutos", 45);
    const Song a = cancion("A");
    pq::encolar(a);
    const Song b = cancion("B");
    pq::encolar(b);
    played(b, 1);
    const Song c = cancion("C");
    played(c, 1);

    // c: recently played and over the artist cap -> rule 3 wins.
    EXPECT_EQ(refusal(c, false), "Esa cancion sono hace poco, espera 45 minutos");
    // b: queued and recently played -> rule 2 wins.
    EXPECT_EQ(refusal(b, false), "Esa cancion ya esta en la cola");
    // The third entry of a limit of 3. VIP and another artist, so that neither the cap nor a
    // duplicate refuses it.
    pq::encolar(cancion("V", otro_artista), true);
    // a: queued, and now the queue is full -> rule 1 wins.
    EXPECT_EQ(refusal(a, false), "La cola esta llena (3 canciones en espera)");
}

TEST_F(PlayQueueTest, DeletingAGenreEmptiesItsEntries)
{
    const qint64 pop = sql_genero(db(), "Pop");
    pq::encolar(cancion("Salsa 1"));
    pq::encolar(cancion("Pop 1", sql_artista(db(), pop, "Cantante")));
    // Only the genre row is deleted here and no queue function is called to tidy up; the song's
    // entry must leave the queue along with its genre.
    db().execute("DELETE FROM genres WHERE id = ?", {pop});
    EXPECT_EQ(titulos(), (QStringList{"Salsa 1"}));
}

}  // namespace
