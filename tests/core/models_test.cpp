/*
 * Checks the plain records and their text helpers: durations, list numbers, video detection by
 * file name, and building Genre, Artist and Song from query rows. The first three tests need no
 * database. The last one reads rows through a real one, so absent, null and joined columns reach
 * from_row just as a query delivers them.
 */
#include "tocalia/core/models.h"

#include "support/data_folder.h"
#include "tocalia/core/db.h"

#include <gtest/gtest.h>

using namespace tocalia;

TEST(Models, FormatDuration)
{
    // Halves round to the even second: 1.5 and 2.5 both give 2, 59.5 and 60.5 both give 60.
    // Rounding comes before the split into units, so 3599.6 becomes 3600 and reads 1:00:00 instead
    // of 59:60. Numeric text is accepted, while negative, unreadable, null and NaN input gives
    // 0:00.
    struct Case {
        QVariant in;
        const char* out;
    } cases[] = {
        {0, "0:00"},
        {0.5, "0:00"},
        {1.5, "0:02"},
        {2.5, "0:02"},
        {59, "0:59"},
        {59.5, "1:00"},
        {60.5, "1:00"},
        {605, "10:05"},
        {3599.6, "1:00:00"},
        {3725, "1:02:05"},
        {-5, "0:00"},
        {"abc", "0:00"},
        {"61", "1:01"},
        {QVariant(), "0:00"},
        {36000, "10:00:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(format_duration(c.in), c.out) << c.in.toString().toStdString();
    EXPECT_EQ(format_duration(std::numeric_limits<double>::quiet_NaN()), "0:00");
}

TEST(Models, ListNumbersNeverLookLikeCommands)
{
    // Numbers are padded to two digits and no further, so 9 gives 09 while 100 stays as it is.
    struct Case {
        int in;
        const char* out;
    } cases[] = {{1, "01"}, {9, "09"}, {10, "10"}, {99, "99"}, {100, "100"}, {999, "999"}};
    for (const Case& c : cases)
        EXPECT_EQ(numero_de_lista(c.in), c.out);
}

TEST(Models, VideoByLastSuffix)
{
    // Only the suffix after the last dot of the file name counts, in either case. A folder called
    // m.mp4 does not make its file a video, x.mp4.mp3 is audio, and a name that is nothing but
    // .avi does count.
    struct Case {
        const char* path;
        bool video;
    } cases[] = {{"/m/a.MP4", true}, {"/m/a.mp3", false}, {"/m/sin_punto", false}, {"/m.mp4/cancion", false},
        {"/m/x.mpeg", true}, {"/m/x.mp4.mp3", false}, {"/m/x.Mkv", true}, {"/m/x.wmv", true}, {"/m/.avi", true}};
    for (const Case& c : cases) {
        Song s;
        s.path = c.path;
        EXPECT_EQ(s.is_video(), c.video) << c.path;
    }
    EXPECT_EQ(MAX_INDICE_LISTA, 999);
}

class ModelsDbTest : public tocalia::test::DataFolderTest { };

TEST_F(ModelsDbTest, RecordsFromRowsWithAndWithoutOptionalColumns)
{
    Database& d = db();
    d.execute("INSERT INTO genres(name, code, position) VALUES('Salsa', '01', 3)");
    d.execute("INSERT INTO artists(genre_id, name, folder) VALUES(1, 'Grupo', '/m/grupo')");
    d.execute("INSERT INTO songs(artist_id, code, title, artist_name, path, duration, missing) "
              "VALUES(1, '1000', 'Uno', 'Grupo', '/m/grupo/uno.mp4', 61.2, 1)");

    // position is 3 in the table but is not selected here, so the record falls back to 0; active
    // falls back to true in the same way.
    const Genre g = Genre::from_row(*d.one("SELECT id, name, code FROM genres"));
    EXPECT_EQ(g.name, "Salsa");
    EXPECT_EQ(g.position, 0);
    EXPECT_TRUE(g.active);
    EXPECT_EQ(Genre::from_row(*d.one("SELECT *, 5 AS song_count FROM genres")).song_count, 5);
    EXPECT_EQ(Genre::from_row(*d.one("SELECT * FROM genres")).position, 3);

    const Artist a = Artist::from_row(*d.one("SELECT * FROM artists"));
    EXPECT_EQ(a.folder, "/m/grupo");
    EXPECT_EQ(a.song_count, 0);

    // The stored row has missing = 1, yet this query leaves the column out and the record says
    // false. The joined query below does see it through s.*. The duration of 61.2 rounds to 61,
    // hence 1:01.
    const Song plain =
        Song::from_row(*d.one("SELECT id, artist_id, code, title, artist_name, path, duration FROM songs"));
    EXPECT_EQ(plain.genre_name, "");
    EXPECT_EQ(plain.gain_db, 0.0);
    EXPECT_EQ(plain.gain_origen, "");
    EXPECT_FALSE(plain.missing);
    EXPECT_EQ(plain.duration_str(), "1:01");
    EXPECT_TRUE(plain.is_video());

    const Song joined =
        Song::from_row(*d.one("SELECT s.*, g.name AS genre_name FROM songs s JOIN artists a ON a.id = s.artist_id "
                              "JOIN genres g ON g.id = a.genre_id"));
    EXPECT_EQ(joined.genre_name, "Salsa");
    EXPECT_TRUE(joined.missing);
    EXPECT_TRUE(joined.active);

    // A column that is present but null reads like an absent one.
    const Song nulls = Song::from_row(
        *d.one("SELECT id, artist_id, code, title, artist_name, path, NULL AS duration, NULL AS gain_db FROM songs"));
    EXPECT_EQ(nulls.duration, 0.0);
    EXPECT_EQ(nulls.gain_db, 0.0);
    // Only optional columns have a fallback. A query that forgets a required one, such as title or
    // path, throws instead of giving a half-filled song.
    EXPECT_THROW(Song::from_row(*d.one("SELECT id, code FROM songs")), std::out_of_range);

    // Apart from the id, the two items differ only in the third value, 1 against 0, and that
    // decides is_vip().
    QueueItem vip{1, joined, 1, "2026-03-14 21:05:09"};
    QueueItem normal{2, joined, 0, "2026-03-14 21:05:09"};
    EXPECT_TRUE(vip.is_vip());
    EXPECT_FALSE(normal.is_vip());
}
