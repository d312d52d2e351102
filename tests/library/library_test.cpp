// Catalogue: genres, artists, song codes and queries over a real database.
// Songs are written straight into the table here; the scan's own tests make
// them from real files.
#include "tocalia/library/library.h"

#include "support/data_folder.h"
#include "tocalia/core/config.h"
#include "tocalia/core/db.h"
#include "tocalia/library/library_detalle.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace tocalia;
using namespace tocalia::library;
using ::testing::ElementsAre;

namespace {

// Gives each test a database and a temporary folder. Genres and artists are made through the
// library's own calls, as they need folders that exist, while songs go in as plain rows pointing
// at files that do not, which lets a test choose the code, the flags and the play count. The
// helpers return row ids, which the tests pass on or use to change a row with SQL.
class Catalogue : public test::DataFolderTest {
protected:
    // The base set-up goes first, and a fatal failure here keeps the test body from running.
    void SetUp() override
    {
        DataFolderTest::SetUp();
        ASSERT_TRUE(disk_.isValid());
    }

    // A real folder below this test's disk.
    QString folder(const QString& relative)
    {
        // The folder has to exist before its path is resolved, as canonicalPath gives an empty
        // string for one that does not. The resolved path is the form in which the catalogue
        // stores it.
        const QString path = disk_.filePath(relative);
        QDir().mkpath(path);
        return QDir(path).canonicalPath();
    }

    // The genre's id is part of the path, so the same artist name in two genres gives two folders.
    // The name is passed on explicitly and not left to be derived from the folder.
    qint64 artist(qint64 genre_id, const QString& name)
    {
        return add_artist_folder(genre_id, folder(QString::number(genre_id) + "/" + name), name).id;
    }

    // The defaults describe a playable song that was never played, so a row names only what
    // differs: {"1001", "z2", {}, 1} is a missing song and {"1003", "a2", {}, 0, 0} an inactive
    // one.
    struct SongRow {
        QString code;
        QString title;
        QString artist_name = {};
        int missing = 0;
        int active = 1;
        int play_count = 0;
        double duration = 1.0;
    };
    // The path comes from the code, so rows with different codes also have different paths. No
    // file is needed, because these catalogue queries read only the database.
    qint64 song(qint64 artist_id, const SongRow& s)
    {
        return db()
            .execute("INSERT INTO songs(artist_id, code, title, artist_name, path, missing, active, "
                     "play_count, duration) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)",
                {artist_id, s.code, s.title, s.artist_name, "/m/" + s.code + ".mp3", s.missing, s.active, s.play_count,
                    s.duration})
            .lastrowid;
    }

    // Keeps the order of the list, which is what most callers are checking.
    QStringList codes(const QList<Song>& songs)
    {
        QStringList out;
        for (const Song& s : songs)
            out << s.code;
        return out;
    }

    // Runs the call and gives back the message of its LibraryError. Any other kind of exception
    // passes through and fails the test; if nothing is thrown, the fixed text cannot be equal to
    // an expected message.
    template <typename F> QString refusal(F&& f)
    {
        try {
            f();
        } catch (const LibraryError& e) {
            return e.mensaje();
        }
        return "(no refusal)";
    }

    QTemporaryDir disk_;
};

// The media list must be exactly the audio and video ones together, in any order: 11 audio
// suffixes and 8 video ones make 19. The copies are sorted because the library's own lists are
// constant.
TEST_F(Catalogue, ExtensionSets)
{
    EXPECT_EQ(AUDIO_EXTS.size(), 11);
    EXPECT_EQ(VIDEO_EXTS, VIDEO_SUFFIXES);
    QStringList both = AUDIO_EXTS + VIDEO_EXTS;
    QStringList media = MEDIA_EXTS;
    both.sort();
    media.sort();
    EXPECT_EQ(media, both);
    EXPECT_EQ(media.size(), 19);
}

// A code given by hand is padded to two digits before it is stored, compared or looked up, so "7"
// and "07" are the same genre. Without one, the lowest free number is taken: with 01, 02 and 04 in
// use, 03.
TEST_F(Catalogue, GenreCodesFillTheLowestGapAndAreTwoDigits)
{
    create_genre("Uno", "01");
    create_genre("Dos", "2");
    create_genre("Cuatro", "04");
    EXPECT_EQ(next_genre_code(), "03");
    const Genre siete = create_genre("Siete", "7");
    EXPECT_EQ(siete.code, "07");
    ASSERT_TRUE(get_genre_by_code("7"));
    EXPECT_EQ(get_genre_by_code("7")->id, siete.id);
    // "4" clashes with "04", and the message shows the padded form.
    EXPECT_EQ(refusal([] { create_genre("Otro", "4"); }), "El codigo 04 ya esta en uso");

    // Deleting a genre frees its number, and as the lowest gap it goes to the next genre. Song
    // codes behave differently: their gaps are not filled.
    delete_genre(get_genre_by_code("01")->id);
    EXPECT_EQ(create_genre("Nuevo").code, "01");

    // Look-up by code finds active genres only; get_genre whatever the flag.
    db().execute("UPDATE genres SET active = 0 WHERE id = ?", {siete.id});
    EXPECT_FALSE(get_genre_by_code("07"));
    EXPECT_TRUE(get_genre(siete.id));
    EXPECT_FALSE(get_genre(9999));
}

// Two digits leave room for 01 to 99. Once they are used up, both asking for the next code and
// creating a genre without one are refused with the same message.
TEST_F(Catalogue, NinetyNineGenresAtMost)
{
    for (int i = 1; i <= 99; ++i)
        create_genre(QString("G%1").arg(i));
    EXPECT_EQ(refusal([] { next_genre_code(); }), "Se alcanzo el maximo de 99 generos");
    EXPECT_EQ(refusal([] { create_genre("Cien"); }), "Se alcanzo el maximo de 99 generos");
    // A name check comes first.
    EXPECT_EQ(refusal([] { create_genre("g5"); }), "Ya existe el genero 'g5'");
}

// Names are trimmed and then compared without regard to case for ASCII letters only, so "salsa"
// repeats "Salsa", while "Música" and "MÚSICA" can exist side by side.
TEST_F(Catalogue, GenreNamesFoldOnlyAsciiLetters)
{
    const Genre salsa = create_genre("  Salsa ");
    EXPECT_EQ(salsa.name, "Salsa");
    EXPECT_EQ(salsa.position, 1);
    EXPECT_TRUE(salsa.active);
    EXPECT_EQ(refusal([] { create_genre(" salsa"); }), "Ya existe el genero 'salsa'");
    EXPECT_EQ(refusal([] { create_genre("   "); }), "El nombre del genero no puede estar vacio");
    create_genre("Música");
    EXPECT_NO_THROW(create_genre("MÚSICA"));  // Ú is not folded

    const Genre rock = create_genre("Rock");
    // Three genres were created before this one; the refused attempts in between used up no
    // position.
    EXPECT_EQ(rock.position, 4);
    EXPECT_EQ(refusal([&] { rename_genre(rock.id, "SALSA"); }), "Ya existe el genero 'SALSA'");
    EXPECT_EQ(refusal([&] { rename_genre(rock.id, " "); }), "El nombre del genero no puede estar vacio");
    rename_genre(rock.id, " ROCK ");  // its own name in other letters is fine
    EXPECT_EQ(get_genre(rock.id)->name, "ROCK");
    EXPECT_EQ(get_genre(rock.id)->code, rock.code);
    // Renaming an id that does not exist does nothing and is not refused.
    EXPECT_NO_THROW(rename_genre(9999, "Nadie"));
}

// A move that leads nowhere leaves the positions as they were, gaps included. A real one exchanges
// the genre with its neighbour and numbers the whole list again from 1.
TEST_F(Catalogue, MovingGenresRewritesPositionsWithoutGaps)
{
    const qint64 a = create_genre("A").id;
    const qint64 b = create_genre("B").id;
    const qint64 c = create_genre("C").id;
    // Gaps and repeats left by an older file: order is position, then code.
    db().execute("UPDATE genres SET position = 5 WHERE id IN (?, ?)", {a, b});
    db().execute("UPDATE genres SET position = 9 WHERE id = ?", {c});
    // Name and position are shown together, so a test sees both the order and whether the
    // positions were rewritten.
    auto order = [] {
        QStringList names;
        for (const Genre& g : list_genres(false))
            names << QString("%1@%2").arg(g.name).arg(g.position);
        return names;
    };
    move_genre(a, -1);  // first up: nothing
    move_genre(c, +1);  // last down: nothing
    move_genre(9999, 1);
    EXPECT_THAT(order(), ElementsAre("A@5", "B@5", "C@9"));
    // From 5, 5 and 9 the positions become 1, 2 and 3. Exchanging the values alone would not do,
    // since A and B share the same one.
    move_genre(c, -1);
    EXPECT_THAT(order(), ElementsAre("A@1", "C@2", "B@3"));
    move_genre(a, +1);
    EXPECT_THAT(order(), ElementsAre("C@1", "A@2", "B@3"));
    EXPECT_EQ(create_genre("D").position, 4);
}

// A song counts when it is neither missing nor inactive. That leaves z1 and a1, so Pop shows 2 and
// beta, whose one song is missing, shows none.
TEST_F(Catalogue, GenreAndArtistListsCountPlayableSongsOnly)
{
    const Genre pop = create_genre("Pop");
    const Genre vacio = create_genre("Vacio");
    const Genre oculto = create_genre("Oculto");
    db().execute("UPDATE genres SET active = 0 WHERE id = ?", {oculto.id});
    const qint64 zeta = artist(pop.id, "zeta");
    const qint64 alfa = artist(pop.id, "Alfa");
    const qint64 beta = artist(pop.id, "beta");
    artist(vacio.id, "Solo");
    song(zeta, {"1000", "z1"});
    song(zeta, {"1001", "z2", {}, 1});  // missing
    song(alfa, {"1002", "a1"});
    song(alfa, {"1003", "a2", {}, 0, 0});  // inactive
    song(beta, {"1004", "b1", {}, 1});

    QMap<QString, int> counts;
    // By default active genres are listed even without songs. The first argument set to false
    // brings in inactive ones, and the second set to true drops those with nothing to play.
    for (const Genre& g : list_genres())
        counts[g.name] = g.song_count;
    EXPECT_EQ(counts, (QMap<QString, int>{{"Pop", 2}, {"Vacio", 0}}));
    EXPECT_EQ(list_genres(true, true).size(), 1);
    EXPECT_EQ(list_genres(false).size(), 3);

    QStringList names;
    // Artists without playable songs are left out by default, unlike genres; passing false brings
    // beta back.
    for (const Artist& a : list_artists(pop.id))
        names << QString("%1:%2").arg(a.name).arg(a.song_count);
    EXPECT_THAT(names, ElementsAre("Alfa:1", "zeta:1"));
    EXPECT_EQ(list_artists(pop.id, false).size(), 3);
    EXPECT_EQ(list_artists(pop.id, false).at(1).name, "beta");  // by name, ASCII case folded
}

// A folder is registered under its real path, so reaching it through a link or with ".." in the
// way gives the same artist. One genre holds a folder once, but two genres may each have it as an
// artist of their own.
TEST_F(Catalogue, ArtistFoldersAreResolvedAndRegisteredOncePerGenre)
{
    const Genre g1 = create_genre("Uno");
    const Genre g2 = create_genre("Dos");
    const QString real = folder("musica/Real");
    ASSERT_TRUE(QFile::link(real, disk_.filePath("enlace")));

    const Artist a = add_artist_folder(g1.id, disk_.filePath("musica/../enlace/"));
    EXPECT_EQ(a.folder, real);
    EXPECT_EQ(a.name, "Real");
    EXPECT_EQ(a.genre_id, g1.id);
    // Adding a known folder returns the existing artist and ignores the new name, so adding it
    // again cannot undo a rename.
    const Artist again = add_artist_folder(g1.id, real, "Otro nombre");
    EXPECT_EQ(again.id, a.id);
    EXPECT_EQ(again.name, "Real");
    EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM artists").toInt(), 1);
    // A name given by the caller is stored as it is, blanks included, whereas rename_artist trims.
    const Artist second = add_artist_folder(g2.id, real, "  Nombre dado  ");
    EXPECT_NE(second.id, a.id);
    EXPECT_EQ(second.name, "  Nombre dado  ");

    // A deactivated artist comes back when its folder is added again.
    db().execute("UPDATE artists SET active = 0 WHERE id = ?", {a.id});
    EXPECT_TRUE(add_artist_folder(g1.id, real).active);
    EXPECT_TRUE(get_artist(a.id)->active);

    // The message shows the cleaned path, without the "./" that was typed.
    const QString nowhere = QDir::cleanPath(disk_.filePath("no/hay"));
    EXPECT_EQ(
        refusal([&] { add_artist_folder(g1.id, disk_.filePath("no/./hay")); }), "La carpeta no existe: " + nowhere);
    QFile file(disk_.filePath("archivo.mp3"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_EQ(refusal([&] { add_artist_folder(g1.id, file.fileName()); }),
        "La carpeta no existe: " + QFileInfo(file).canonicalFilePath());
    EXPECT_EQ(refusal([&] { add_artist_folder(g1.id, ""); }), "La carpeta no existe: ");
    // The genre is checked as well, so an unknown id gives a readable refusal and not a database
    // error.
    EXPECT_EQ(refusal([&] { add_artist_folder(9999, real); }), "El genero indicado no existe");
}

// Every direct subfolder becomes an artist, hidden ones included. Loose files and links that lead
// nowhere are passed over without an error.
TEST_F(Catalogue, AllSubfoldersInCodePointOrder)
{
    const Genre g = create_genre("Rock");
    const QString parent = folder("padre");
    for (const char* name : {"B", "a", ".oculta", "A", "Ñu"})
        folder(QString("padre/") + name);
    QFile f(parent + "/suelto.mp3");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // A link to a folder is accepted here and registered under the folder it leads to, so the
    // artist is called "Lejos" and not "Z-enlace".
    const QString elsewhere = folder("fuera/Lejos");
    ASSERT_TRUE(QFile::link(elsewhere, parent + "/Z-enlace"));
    ASSERT_TRUE(QFile::link(parent + "/nada", parent + "/roto"));  // dangling link: skipped

    QStringList names;
    for (const Artist& a : add_artist_folders_from_parent(g.id, disk_.filePath("padre")))
        names << a.name;
    EXPECT_THAT(names, ElementsAre(".oculta", "A", "B", "Lejos", "a", "Ñu"));
    // Registered ones are confirmed, not added again.
    EXPECT_EQ(add_artist_folders_from_parent(g.id, parent).size(), 6);
    EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM artists").toInt(), 6);
    EXPECT_EQ(refusal([&] { add_artist_folders_from_parent(g.id, parent + "/no"); }),
        "La carpeta no existe: " + parent + "/no");
    // With an unknown genre the result is an empty list, whereas adding a single folder refuses it
    // with a message.
    EXPECT_TRUE(add_artist_folders_from_parent(9999, parent).isEmpty());
}

// Moving an artist keeps its songs and their codes; only the genre seen through it changes.
// Deleting removes rows and leaves the folders on the disk alone.
TEST_F(Catalogue, RenamingMovingAndDeletingArtists)
{
    const Genre g1 = create_genre("Uno");
    const Genre g2 = create_genre("Dos");
    const qint64 a = artist(g1.id, "Grupo");
    const qint64 s = song(a, {"1000", "Tema"});
    EXPECT_EQ(refusal([&] { rename_artist(a, "  "); }), "El nombre del artista no puede estar vacio");
    rename_artist(a, "  Grupo Nuevo ");
    EXPECT_EQ(get_artist(a)->name, "Grupo Nuevo");

    move_artist(a, g2.id);
    EXPECT_EQ(get_artist(a)->genre_id, g2.id);
    EXPECT_EQ(get_song(s)->code, "1000");
    EXPECT_EQ(get_song(s)->genre_name, "Dos");
    // Refused by the database: genre that does not exist, or one that already
    // has the folder. Nothing changes.
    EXPECT_THROW(move_artist(a, 9999), DatabaseError);
    // Registering the same folder in the first genre makes the next move break the rule of one
    // folder per genre, so the database refuses it and the artist stays where it was.
    add_artist_folder(g1.id, get_artist(a)->folder);
    EXPECT_THROW(move_artist(a, g1.id), DatabaseError);
    EXPECT_EQ(get_artist(a)->genre_id, g2.id);

    // The two rows fare differently when the song goes: the queue entry is deleted with it, while
    // the play stays with an empty song id, so the total of plays does not drop.
    db().execute("INSERT INTO queue(song_id) VALUES(?)", {s});
    db().execute("INSERT INTO plays(song_id) VALUES(?)", {s});
    delete_artist(a);
    EXPECT_FALSE(get_artist(a));
    EXPECT_FALSE(get_song(s));
    EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM queue").toInt(), 0);
    EXPECT_TRUE(db().scalar("SELECT song_id FROM plays").isNull());
    EXPECT_EQ(library_stats()["reproducciones"].toInt(), 1);

    const qint64 b = artist(g1.id, "Otro");
    song(b, {"1001", "x"});
    // Deleting the genre takes its artists with it and, through them, their songs.
    delete_genre(g1.id);
    EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM artists WHERE genre_id = ?", {g1.id}).toInt(), 0);
    EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM songs").toInt(), 0);
    EXPECT_TRUE(QFileInfo::exists(disk_.filePath(QString::number(g1.id) + "/Otro")));
}

// The length is a minimum: 7 with length 4 gives "0007", while 12345 keeps its five digits, so
// codes that outgrow the setting stay whole and distinct.
TEST_F(Catalogue, FormatCodePadsAndNeverCuts)
{
    const struct {
        qint64 n;
        int largo;
        const char* text;
    } cases[] = {{1001, 4, "1001"}, {7, 4, "0007"}, {12345, 4, "12345"}, {1000, 6, "001000"}, {1001, 5, "01001"},
        {1000, 3, "1000"}, {0, 4, "0000"}};
    for (const auto& c : cases)
        EXPECT_EQ(format_code(c.n, c.largo), c.text) << c.n << "/" << c.largo;
}

// The next code is the larger of the configured start and one above the highest in use, so an
// empty table gives the start itself.
TEST_F(Catalogue, NextSongCodeContinuesAboveTheHighest)
{
    EXPECT_EQ(next_song_code(db(), 4, 1000), 1000);
    const qint64 a = artist(create_genre("G").id, "A");
    QMap<int, qint64> ids;
    for (int c = 1000; c <= 1009; ++c)
        ids[c] = song(a, {QString::number(c), "t"});
    EXPECT_EQ(next_song_code(db(), 4, 1000), 1010);
    // Removing 1003 changes nothing because only the highest counts; removing 1009 leaves 1008 on
    // top, and 1009 is given out again.
    db().execute("DELETE FROM songs WHERE id = ?", {ids[1003]});  // a gap is never filled
    EXPECT_EQ(next_song_code(db(), 4, 1000), 1010);
    db().execute("DELETE FROM songs WHERE id = ?", {ids[1009]});  // the top is given out again
    EXPECT_EQ(next_song_code(db(), 4, 1000), 1009);
    EXPECT_EQ(next_song_code(db(), 4, 5000), 5000);  // a raised start wins
    EXPECT_EQ(next_song_code(db(), 4, 100), 1009);  // a lowered one does not

    // Leading zeros do not count, and missing songs hold their numbers.
    song(a, {"01200", "t", {}, 1});
    song(a, {"0999", "t"});
    // Codes are compared as numbers: "01200" counts as 1200 and "0999" as 999, which gives 1201.
    // The song with 01200 is missing, yet its number is still taken.
    EXPECT_EQ(next_song_code(db(), 6, 1000), 1201);
}

// A song's code must match the stored text exactly, unlike a genre's, which is padded first.
// Looking up by code finds playable songs only, while looking up by id finds a row whatever its
// flags.
TEST_F(Catalogue, LookUpsByCodeAndId)
{
    const qint64 a = artist(create_genre("Salsa").id, "A");
    const qint64 ok = song(a, {"1000", "Bien"});
    const qint64 gone = song(a, {"1001", "Ida", {}, 1});
    const qint64 off = song(a, {"1002", "Apagada", {}, 0, 0});
    ASSERT_TRUE(get_song_by_code("1000"));
    EXPECT_EQ(get_song_by_code("1000")->id, ok);
    EXPECT_EQ(get_song_by_code("1000")->genre_name, "Salsa");
    EXPECT_FALSE(get_song_by_code("100"));  // no padding here
    EXPECT_FALSE(get_song_by_code("01000"));
    EXPECT_FALSE(get_song_by_code("1001"));
    EXPECT_FALSE(get_song_by_code("1002"));
    EXPECT_TRUE(get_song(gone)->missing);
    EXPECT_FALSE(get_song(off)->active);
    EXPECT_FALSE(get_song(9999));
}

// Songs are numbered by genre position, then artist name, then title, without regard to case.
// Missing and inactive ones get their number too; leaving them out would let their old codes clash
// with the new.
TEST_F(Catalogue, RenumberingFollowsGenrePositionAndIncludesMissingSongs)
{
    EXPECT_EQ(renumber_all(), 0);
    const Genre second = create_genre("Segundo");
    const Genre first = create_genre("Primero");
    move_genre(first.id, -1);  // Primero now at position 1
    const qint64 s_b = artist(second.id, "b");
    const qint64 f_z = artist(first.id, "Zeta");
    const qint64 f_a = artist(first.id, "alfa");
    const qint64 x1 = song(s_b, {"1000", "uno"});
    const qint64 x2 = song(f_z, {"1001", "Tema"});
    const qint64 x3 = song(f_a, {"1002", "beta", {}, 1});
    const qint64 x4 = song(f_a, {"1003", "Alfa"});
    const qint64 x5 = song(f_a, {"1004", "oculta", {}, 0, 0});

    // Primero comes first and, within it, alfa: "Alfa" gets 500, "beta" 501 and "oculta" 502. Then
    // Zeta's "Tema" gets 503, and Segundo's only song 504.
    EXPECT_EQ(renumber_all(500, 3), 5);
    auto code = [](qint64 id) { return get_song(id)->code; };
    EXPECT_EQ(code(x4), "500");
    EXPECT_EQ(code(x3), "501");
    EXPECT_EQ(code(x5), "502");
    EXPECT_EQ(code(x2), "503");
    EXPECT_EQ(code(x1), "504");

    // Without arguments (or length 0): the settings; a start of 0 is honoured.
    get_config().set("largo_codigo", 5);
    get_config().set("codigo_inicial", 998);
    // Five songs from 998 run up to 1002, and the length of 5 pads both ends to the same width.
    EXPECT_EQ(renumber_all(), 5);
    EXPECT_EQ(code(x4), "00998");
    EXPECT_EQ(code(x1), "01002");
    // A length of 0 falls back to the setting of 5, but a start of 0 is a real start, so the codes
    // run from 00000 to 00004.
    EXPECT_EQ(renumber_all(0, 0), 5);
    EXPECT_EQ(code(x4), "00000");
    EXPECT_EQ(code(x1), "00004");
}

// The text is trimmed and looked for anywhere in the title, performer, artist name and code. "%"
// and "_" keep their meaning as wildcards, and blank text finds nothing instead of everything.
TEST_F(Catalogue, SearchUsesLikeSemantics)
{
    const Genre g = create_genre("G");
    const qint64 luna = artist(g.id, "Los Lunares");
    const qint64 otro = artist(g.id, "Otro");
    song(luna, {"5000", "Cancion"});
    song(otro, {"1010", "Zeta", "Invitado Especial"});
    song(otro, {"2000", "Top 10 hits"});
    song(otro, {"3000", "axb"});
    song(otro, {"3001", "a_b"});
    song(otro, {"3002", "MÚSICA"});
    song(otro, {"3003", "Ida 10", {}, 1});

    auto titles = [](const QString& text, int limite = 200) {
        QStringList out;
        for (const Song& s : search_songs(text, limite))
            out << s.title;
        return out;
    };
    EXPECT_TRUE(titles("   ").isEmpty());
    EXPECT_THAT(titles(" 10 "), ElementsAre("Top 10 hits", "Zeta"));  // title, code; missing excluded
    // "_" stands for any one character, so "axb" matches too; "a_b" comes first because the
    // underscore sorts below "x".
    EXPECT_THAT(titles("a_b"), ElementsAre("a_b", "axb"));
    EXPECT_THAT(titles("LUNARES"), ElementsAre("Cancion"));  // the artist's display name
    EXPECT_THAT(titles("especial"), ElementsAre("Zeta"));  // the performer
    EXPECT_THAT(titles("música"), ElementsAre());  // Ú is not folded
    // Matches each playable song: seven rows less the missing one.
    EXPECT_THAT(titles("%"), ::testing::SizeIs(6));
    EXPECT_THAT(titles("a", 2), ElementsAre("a_b", "axb"));
}

// The administration's search: missing songs among the playable ones, in
// the same title order, the limit counting both; inactive ones left out.
TEST_F(Catalogue, SearchWithMissingSongsMergesThemInTitleOrder)
{
    // The first four titles mix capitals and small letters so that only an order without regard to
    // case gives A, b, d; the third song is inactive and must not appear anywhere.
    const Genre g = create_genre("G");
    const qint64 a = artist(g.id, "Otro");
    song(a, {"1000", "luna b"});
    song(a, {"1001", "Luna A", {}, 1});
    song(a, {"1002", "luna c", {}, 1, 0});
    song(a, {"1003", "Luna d", {}, 1});
    song(a, {"1004", "Sol"});
    auto titles = [](const QList<Song>& canciones) {
        QStringList out;
        for (const Song& s : canciones)
            out << s.title + (s.missing ? "*" : "");
        return out;
    };
    EXPECT_THAT(titles(search_songs_with_missing("luna")), ElementsAre("Luna A*", "luna b", "Luna d*"));
    // The missing song takes one of the two places, so the limit applies after both kinds are
    // merged.
    EXPECT_THAT(titles(search_songs_with_missing("luna", 2)), ElementsAre("Luna A*", "luna b"));
    EXPECT_THAT(titles(search_songs_with_missing("OTRO")), ElementsAre("Luna A*", "luna b", "Luna d*", "Sol"));
    EXPECT_THAT(titles(search_songs_with_missing("1003")), ElementsAre("Luna d*"));
    // Short texts and wildcards walk the titles instead of the index.
    EXPECT_THAT(titles(search_songs_with_missing("un")), ElementsAre("Luna A*", "luna b", "Luna d*"));
    EXPECT_THAT(titles(search_songs_with_missing("%", 3)), ElementsAre("Luna A*", "luna b", "Luna d*"));
    // Nothing has been given to the index yet, so the searches above also cover songs still
    // waiting for it. All five rows go in, the inactive and missing ones too, as the flags are
    // applied by the search and not by the index.
    EXPECT_EQ(indexar_busqueda_pendiente(), 5);
    EXPECT_THAT(titles(search_songs_with_missing("luna")), ElementsAre("Luna A*", "luna b", "Luna d*"));
    EXPECT_THAT(titles(search_songs("luna")), ElementsAre("luna b"));
    EXPECT_TRUE(search_songs_with_missing("  ").isEmpty());
}

// The trigram index only narrows the search: every text finds what the plain
// LIKE walk finds, in the same order, whether it matches nothing, a few songs
// or thousands, and after an old file's index is built from its songs.
TEST_F(Catalogue, SearchThroughTheIndexFindsWhatThePlainQueryFinds)
{
    const Genre g = create_genre("G");
    const qint64 luna = artist(g.id, "Los Lunares");
    const qint64 otro = artist(g.id, "Otro");
    // Each seventh song has a performer and each thirteenth is missing, so common words match
    // thousands of rows and the index has rows that a search must still filter out.
    std::vector<Params> filas;
    for (int i = 0; i < 6000; ++i)
        filas.push_back({otro, QString::number(10000 + i), QStringLiteral("Cancion comun %1").arg(i),
            i % 7 ? QString() : QStringLiteral("Invitado %1").arg(i % 50), "/m/lote/" + QString::number(i) + ".mp3",
            i % 13 == 0 ? 1 : 0});
    db().executemany(
        "INSERT INTO songs(artist_id, code, title, artist_name, path, missing) VALUES(?, ?, ?, ?, ?, ?)", filas);
    for (const SongRow& r : std::initializer_list<SongRow>{{"5000", "Luna llena"}, {"5001", "MÚSICA del alma"},
             {"5002", "música de cámara", "Ñandú"}, {"5003", "Dijo \"hola\" y se fue"}, {"5004", "a%b y c_d"},
             {"5005", "Top 100"}, {"5006", "Fuera", {}, 1}, {"5007", "Apagada", {}, 0, 0}})
        song(luna, r);

    // The texts include some shorter than the three characters a trigram needs, quotes that mean
    // something in the index's query language, LIKE wildcards, accented letters, parts of codes
    // and blanks around a word.
    const char* textos[] = {"comun", "Cancion comun 4711", "CANCION COMUN 59", "zzz", "zq", "x", "lunares", "LUNA",
        "Lun", "música", "MÚSICA", "úsi", "ñandú", "\"hola\"", "hola\" y", "a%b", "c_d", "%", "_", "10050", "500",
        "invitado 3", "Invitado 49", "fuera", "apagada", "  comun 123  ", "ción", "Top 100"};
    // Compares the lists of ids, so the order counts as well as the songs found. The limit of 50
    // cuts long results, and 10000 is above the number of songs, so it shows them whole.
    auto comparar = [&](const char* cuando) {
        for (const char* texto : textos) {
            for (const int limite : {50, 10000}) {
                QList<qint64> con, sin;
                for (const Song& s : search_songs(QString::fromUtf8(texto), limite))
                    con << s.id;
                for (const Song& s : buscar_sin_indice(QString::fromUtf8(texto), limite))
                    sin << s.id;
                EXPECT_EQ(con, sin) << cuando << ": " << texto << " limite " << limite;
            }
        }
    };
    // Songs added wait above the index's mark until they are given to it.
    comparar("added");
    // The 6000 songs added in bulk and the 8 written one by one were all still waiting.
    EXPECT_EQ(indexar_busqueda_pendiente(), 6008);
    comparar("indexed");
    EXPECT_EQ(search_songs("Cancion comun 4711").size(), 1);

    // While a scan writes, the index waits: new songs, an indexed song and a
    // waiting one renamed, one of each deleted; searches still find them.
    db().execute("INSERT INTO songs_busqueda_diferida(unica) VALUES (1)");
    song(luna, {"5100", "Luna nueva"});
    song(luna, {"5101", "Marea de luna"});
    song(otro, {"5102", "Borrada pronto"});
    db().execute("UPDATE songs SET title = 'Luna menguante' WHERE code = '5000'");
    db().execute("UPDATE songs SET title = 'Marea alta' WHERE code = '5101'");
    db().execute("DELETE FROM songs WHERE code IN ('5102', '10001')");
    // Only the renamed song 5000 is listed: it is below the mark, so the index holds its old
    // title. New songs wait above the mark without being listed, and the deleted ones need no
    // later work.
    EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM songs_busqueda_pendiente").toInt(), 1);
    comparar("waiting");
    EXPECT_EQ(search_songs("Luna nueva").size(), 1);
    EXPECT_EQ(search_songs("Marea alta").size(), 1);
    EXPECT_TRUE(search_songs("Borrada").isEmpty());
    EXPECT_TRUE(search_songs("Luna llena").isEmpty());
    // The scan's end gives the index what waited; later edits go straight in.
    EXPECT_EQ(indexar_busqueda_pendiente(), 3);
    // The three given to the index are the renamed 5000 and the new 5100 and 5101; 5102 was
    // deleted before its turn. The catch-up also clears the row that made the index wait.
    EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM songs_busqueda_pendiente").toInt(), 0);
    EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM songs_busqueda_diferida").toInt(), 0);
    // With a rank of 1 FTS5 also compares the index with the songs table and raises an error where
    // they disagree, so the statement is a check in itself.
    db().execute("INSERT INTO songs_busqueda(songs_busqueda, rank) VALUES ('integrity-check', 1)");
    db().execute("UPDATE songs SET title = 'Luna llena' WHERE code = '5000'");
    // With nothing holding the index back, the edit just made went straight into it and left no
    // entry waiting.
    EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM songs_busqueda_pendiente").toInt(), 0);
    comparar("caught up");
    // A catch-up of thousands, in many short steps with merges after them:
    // half listed as changed, half above the mark.
    db().execute("INSERT INTO songs_busqueda(songs_busqueda) VALUES ('delete-all')");
    // The index is empty by now. With the highest id at 6010 the mark falls on 3010: the 3000
    // songs above it wait unlisted, and the 3009 left at or below it are listed by the next
    // statement, 6009 in all.
    db().execute("UPDATE songs_busqueda_marca SET hasta = (SELECT MAX(id) FROM songs) - 3000");
    db().execute("INSERT INTO songs_busqueda_pendiente(id) SELECT id FROM songs"
                 " WHERE id <= (SELECT hasta FROM songs_busqueda_marca)");
    comparar("waiting for thousands");
    EXPECT_EQ(indexar_busqueda_pendiente(), db().scalar("SELECT COUNT(*) FROM songs").toInt());
    db().execute("INSERT INTO songs_busqueda(songs_busqueda, rank) VALUES ('integrity-check', 1)");
    // The catch-up must leave the merge setting at 4, the default of FTS5, however it handles
    // merges while it runs.
    EXPECT_EQ(db().scalar("SELECT v FROM songs_busqueda_config WHERE k = 'automerge'").toInt(), 4);
    comparar("caught up in steps");

    // A file written before the index: the next opening fills it.
    db().execute("DROP TABLE songs_busqueda");
    db().execute("DROP TABLE songs_busqueda_pendiente");
    db().execute("DROP TABLE songs_busqueda_marca");
    for (const char* t : {"songs_busqueda_baja", "songs_busqueda_cambio"})
        db().execute(QStringLiteral("DROP TRIGGER %1").arg(QLatin1String(t)));
    // The path is taken while the database is still open, and the old connection is closed before
    // the new one opens the same file without the index tables and triggers.
    const QString ruta = db().path();
    set_db(nullptr);
    set_db(std::make_unique<Database>(ruta));
    reset_config();
    // No catch-up is called here: after the reopening alone, each song must be found exactly once.
    EXPECT_EQ(search_songs("Luna llena").size(), 1);
    EXPECT_EQ(search_songs("comun 4711").size(), 1);
    // And keeps in step with edits.
    db().execute("UPDATE songs SET title = 'Sol radiante' WHERE code = '5000'");
    EXPECT_TRUE(search_songs("Luna llena").isEmpty());
    EXPECT_EQ(search_songs("radiante").size(), 1);
    db().execute("DELETE FROM songs WHERE code = '5000'");
    EXPECT_TRUE(search_songs("radiante").isEmpty());
    db().execute("INSERT INTO songs_busqueda(songs_busqueda, rank) VALUES ('integrity-check', 1)");
}

// Files of older builds, whose insert trigger indexed or listed every song at
// once, get the mark and the triggers that know it, and every song stays
// findable exactly once through the next catch-up and later edits: a file
// from before songs could wait, one a scan was killed in (a song listed), and
// one that already had the mark when an older build put its insert trigger
// back and added a song with it.
TEST_F(Catalogue, OlderFilesGetTheIndexMarkAndKeepEverySongFindable)
{
    // The insert trigger as older builds made it: at once, or listed while a
    // scan writes.
    const char* alta_inmediata = "CREATE TRIGGER songs_busqueda_alta AFTER INSERT ON songs BEGIN"
                                 " INSERT INTO songs_busqueda(rowid, title, artist_name, code)"
                                 " VALUES (new.id, new.title, new.artist_name, new.code); END";
    // The two statements have opposite conditions, so a new song goes either into the index or
    // onto the waiting list and never into both.
    const char* alta_diferible = "CREATE TRIGGER songs_busqueda_alta AFTER INSERT ON songs BEGIN"
                                 " INSERT INTO songs_busqueda(rowid, title, artist_name, code)"
                                 " SELECT new.id, new.title, new.artist_name, new.code"
                                 " WHERE NOT EXISTS (SELECT 1 FROM songs_busqueda_diferida);"
                                 " INSERT OR IGNORE INTO songs_busqueda_pendiente(id)"
                                 " SELECT new.id WHERE EXISTS (SELECT 1 FROM songs_busqueda_diferida); END";
    // Each case says which tables to take away, which insert trigger to put back and whether a
    // scan was under way, which together make up the state the file is left in.
    struct Caso {
        const char* nombre;
        bool sin_pendiente;
        bool sin_marca;
        const char* alta;
        bool diferida;  // the older build's scan was writing when it stopped
    };
    const Caso casos[] = {
        {"before waiting", true, true, alta_inmediata, false},
        {"a scan killed", false, true, alta_diferible, true},
        {"an older build after the mark", false, false, alta_diferible, false},
    };
    int n = 0;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        const qint64 a = artist(create_genre(QStringLiteral("G%1").arg(n)).id, "A");
        // Each case has its own block of codes and puts its base in the titles (1000, 1010, 1020),
        // so the exact counts at the end are not disturbed by songs of the cases before.
        const QString base = QString::number(1000 + 10 * n++);
        // Titles of this case only: "<title> <base>".
        const auto titulo = [&](const char* t) { return QString::fromUtf8(t) + ' ' + base; };
        song(a, {base + "0", titulo("Vieja indexada")});
        // The first song has to be in the index before the file is taken back, because the test
        // later renames it and expects its old title to be gone.
        ASSERT_GE(indexar_busqueda_pendiente(), 1);
        if (c.sin_pendiente)
            db().execute("DROP TABLE songs_busqueda_pendiente");
        if (c.sin_marca)
            db().execute("DROP TABLE songs_busqueda_marca");
        db().execute(c.alta);
        if (c.diferida)
            db().execute("INSERT INTO songs_busqueda_diferida(unica) VALUES (1)");
        // This row goes in through the older trigger, so it is either already in the index or on
        // the list when the file is opened again.
        song(a, {base + "1", titulo("Anadida por la vieja")});
        const QString ruta = db().path();
        set_db(nullptr);
        set_db(std::make_unique<Database>(ruta));
        reset_config();
        // Opening must drop the insert trigger. Left in place it would index new songs at once,
        // and the catch-up, which takes the songs above the mark, would handle them a second time.
        EXPECT_FALSE(db().scalar("SELECT 1 FROM sqlite_master WHERE name = 'songs_busqueda_alta'").isValid());
        // The delete and update triggers must be the ones that know the mark, as only those can
        // tell an indexed song from one still waiting above it.
        for (const char* t : {"songs_busqueda_baja", "songs_busqueda_cambio"})
            EXPECT_THAT(db().scalar("SELECT sql FROM sqlite_master WHERE name = ?", {QString::fromLatin1(t)})
                            .toString()
                            .toStdString(),
                ::testing::HasSubstr("songs_busqueda_marca"));
        song(a, {base + "2", titulo("Nueva tras abrir")});
        // One rename comes before the catch-up and one after it, to cover an edit to a song that
        // the index may still have pending and one to a song already settled.
        db().execute("UPDATE songs SET title = ? WHERE code = ?", {titulo("Vieja renombrada"), base + "0"});
        indexar_busqueda_pendiente();
        db().execute("UPDATE songs SET title = ? WHERE code = ?", {titulo("Anadida renombrada"), base + "1"});
        db().execute("INSERT INTO songs_busqueda(songs_busqueda, rank) VALUES ('integrity-check', 1)");
        for (const char* t : {"Vieja renombrada", "Anadida renombrada", "Nueva tras abrir"})
            EXPECT_EQ(search_songs(titulo(t)).size(), 1) << t;
        EXPECT_TRUE(search_songs(titulo("Vieja indexada")).isEmpty());
        // FTS5 keeps one row here for each text it has indexed, so equal counts mean that no song
        // is left out and no deleted or repeated entry remains.
        EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM songs_busqueda_docsize").toInt(),
            db().scalar("SELECT COUNT(*) FROM songs").toInt());
    }
}

// A draw never repeats a song and gives each candidate the same chance. Missing, inactive and
// excluded songs are no candidates, and an empty genre list means all genres.
TEST_F(Catalogue, RandomSongsAreDistinctUniformAndFiltered)
{
    const Genre g1 = create_genre("Uno");
    const Genre g2 = create_genre("Dos");
    const qint64 a1 = artist(g1.id, "A");
    const qint64 a2 = artist(g2.id, "B");
    const QList<qint64> one{song(a1, {"1000", "x"}), song(a1, {"1001", "y"}), song(a1, {"1002", "z"})};
    const qint64 other = song(a2, {"1003", "w"});
    song(a2, {"1004", "missing", {}, 1});
    song(a2, {"1005", "off", {}, 0, 0});

    // With all four candidates excluded, or none asked for, the result is empty. Asking for more
    // than there are gives them all, without repeating any to fill the number.
    EXPECT_TRUE(random_songs(3, {}, one + QList<qint64>{other}).isEmpty());
    EXPECT_TRUE(random_songs(0).isEmpty());
    EXPECT_EQ(random_songs(10).size(), 4);
    EXPECT_EQ(random_songs(10, {g2.id}).size(), 1);
    EXPECT_EQ(random_songs(10, {g2.id}).at(0).id, other);
    EXPECT_EQ(random_songs(10, {g1.id, g2.id}, {one[0]}).size(), 3);

    const int draws = 3000;
    // An ASSERT in here leaves only the lambda, but the failure is still recorded. It is run
    // twice, before and after the table fills with missing songs.
    auto two_of_three = [&] {
        QMap<qint64, int> seen;
        for (int i = 0; i < draws; ++i) {
            const QList<Song> two = random_songs(2, {g1.id});
            ASSERT_EQ(two.size(), 2);
            ASSERT_NE(two[0].id, two[1].id);
            for (const Song& s : two)
                ++seen[s.id];
        }
        // Each of three songs is in two thirds of the draws; 4 sigma is about 100.
        ASSERT_EQ(seen.size(), 3);
        for (auto it = seen.cbegin(); it != seen.cend(); ++it)
            EXPECT_NEAR(it.value(), draws * 2 / 3, 100) << it.key();
    };
    two_of_three();
    QMap<qint64, int> seen;
    for (int i = 0; i < draws; ++i)
        ++seen[random_songs(1).at(0).id];
    // One song in four is expected in 750 of the 3000 draws. The deviation is about 24, so a
    // margin of 100 is a little over four times that.
    for (auto it = seen.cbegin(); it != seen.cend(); ++it)
        EXPECT_NEAR(it.value(), draws / 4, 100) << it.key();

    // Candidates lost among thousands of missing songs: random ids seldom hit
    // them, and the draw must stay uniform all the same.
    std::vector<Params> rows;
    // The 4000 missing rows belong to the second genre's artist, and their ids follow those of the
    // six songs made first, so most ids in the table are no candidates.
    for (int i = 0; i < 4000; ++i)
        rows.push_back({a2, QString::number(5000 + i), QString("m/%1").arg(i)});
    db().executemany("INSERT INTO songs(artist_id, code, title, path, missing) VALUES(?, ?, 't', ?, 1)", rows);
    two_of_three();
    EXPECT_EQ(random_songs(5).size(), 4);
}

// The key names are checked on an empty catalogue, where each figure must be present and zero
// rather than absent.
TEST_F(Catalogue, TopSongsAndStatistics)
{
    QVariantMap zero = library_stats();
    EXPECT_EQ(zero.keys(),
        QStringList({"artistas", "canciones", "duracion_total", "faltantes", "generos", "reproducciones"}));
    for (const QVariant& v : zero)
        EXPECT_EQ(v.toDouble(), 0.0);

    const Genre g = create_genre("G");
    create_genre("Vacio");
    const qint64 a = artist(g.id, "A");
    song(a, {"1000", "beta", {}, 0, 1, 5, 100.5});
    song(a, {"1001", "Alfa", {}, 0, 1, 5, 20});
    song(a, {"1002", "nunca", {}, 0, 1, 0, 30});
    song(a, {"1003", "ida", {}, 1, 1, 9, 40});
    song(a, {"1004", "uno", {}, 0, 1, 1, 0});
    db().execute("INSERT INTO plays(song_id) VALUES(NULL), (NULL)");
    // Both songs with five plays go before the one with a single play, and the tie is settled by
    // title without regard to case: "Alfa", then "beta". The song never played is left out, and so
    // is the missing one despite its nine plays.
    EXPECT_EQ(codes(top_songs()), QStringList({"1001", "1000", "1004"}));
    EXPECT_EQ(codes(top_songs(1)), QStringList({"1001"}));

    const QVariantMap st = library_stats();
    EXPECT_EQ(st["generos"].toInt(), 2);
    EXPECT_EQ(st["artistas"].toInt(), 1);
    EXPECT_EQ(st["canciones"].toInt(), 4);
    EXPECT_EQ(st["faltantes"].toInt(), 1);
    // The sum is 100.5 + 20 + 30 + 0; the 40 seconds of the missing song are not counted. The
    // genre without artists does count among the genres.
    EXPECT_DOUBLE_EQ(st["duracion_total"].toDouble(), 150.5);
    EXPECT_EQ(st["reproducciones"].toInt(), 2);
    // The console's figures, read from indexes only, are the same three.
    db().execute("UPDATE songs SET active = 0 WHERE code = '1004'");
    // Deactivating a song first makes the two ways of counting differ if either of them ignored
    // the flag: four songs become three.
    const Tamanio t = library_size();
    EXPECT_EQ(QList<qint64>({t.generos, t.artistas, t.canciones}),
        QList<qint64>({library_stats()["generos"].toLongLong(), library_stats()["artistas"].toLongLong(),
            library_stats()["canciones"].toLongLong()}));
    EXPECT_EQ(t.canciones, 3);
}

// Within an artist songs go by title, and within a genre by artist name and then title, both
// without regard to case; missing songs are left out.
TEST_F(Catalogue, SongListsOrderCaseInsensitively)
{
    const Genre g = create_genre("G");
    const qint64 zeta = artist(g.id, "zeta");
    const qint64 alfa = artist(g.id, "Alfa");
    song(zeta, {"1000", "b"});
    song(zeta, {"1001", "A"});
    song(alfa, {"1002", "z"});
    song(alfa, {"1003", "ida", {}, 1});
    EXPECT_EQ(codes(list_songs_by_artist(zeta)), QStringList({"1001", "1000"}));
    EXPECT_EQ(codes(list_songs_by_genre(g.id)), QStringList({"1002", "1001", "1000"}));
    // Two folders may share a display name: their songs then go by title alone.
    const qint64 otra = add_artist_folder(g.id, folder("otra/zeta"), QStringLiteral("zeta")).id;
    song(otra, {"1004", "Azul"});
    // The two artists called "zeta" are merged into one run: "A" and "b" from the first folder,
    // with "Azul" from the second between them. Ordering by artist id before title would keep them
    // apart.
    EXPECT_EQ(codes(list_songs_by_genre(g.id)), QStringList({"1002", "1001", "1004", "1000"}));
    EXPECT_TRUE(list_songs_by_artist(9999).isEmpty());
}

// The administration's list: missing songs among the playable ones, in the
// same order, flagged; inactive ones still left out.
TEST_F(Catalogue, SongListsWithMissingOnesKeepTheOrderAndFlagThem)
{
    // The second genre holds a missing song of its own, which must not slip into the first genre's
    // list.
    const Genre g = create_genre("G");
    const Genre otro = create_genre("Otro");
    const qint64 zeta = artist(g.id, "zeta");
    const qint64 alfa = artist(g.id, "Alfa");
    song(zeta, {"1000", "b"});
    song(zeta, {"1001", "A", {}, 1});
    song(zeta, {"1002", "c", {}, 0, 0});
    song(alfa, {"1003", "z", {}, 1});
    song(artist(otro.id, "Ajeno"), {"1004", "y", {}, 1});
    // The first argument says what the id is: false for an artist, true for a genre. Here the
    // missing "A" goes before "b", and the inactive "c" does not appear.
    EXPECT_EQ(codes(list_songs_with_missing(false, zeta)), QStringList({"1001", "1000"}));
    const QList<Song> del_genero = list_songs_with_missing(true, g.id);
    EXPECT_EQ(codes(del_genero), QStringList({"1003", "1001", "1000"}));
    // The flags are gathered in list order, so they must line up with the codes just checked: 1003
    // and 1001 missing, 1000 playable.
    QList<bool> faltan;
    for (const Song& c : del_genero)
        faltan << c.missing;
    EXPECT_EQ(faltan, QList<bool>({true, true, false}));
    EXPECT_EQ(codes(list_songs_by_genre(g.id)), QStringList({"1000"}));
    EXPECT_TRUE(list_songs_with_missing(false, 9999).isEmpty());
}

}  // namespace
