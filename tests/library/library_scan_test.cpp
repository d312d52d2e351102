// Scanning over real media files made by ffmpeg, in real folders, into a real
// database: file data, listing order and the rules that keep codes stable.
#include "tocalia/library/library.h"

#include "support/data_folder.h"
#include "support/media.h"
#include "tocalia/core/config.h"
#include "tocalia/core/db.h"
#include "tocalia/library/library_detalle.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <fcntl.h>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tocalia;
using namespace tocalia::library;
using test::Tags;
using ::testing::ElementsAre;

namespace {

// The number in front goes only when a separator and some text follow it. "7. Mi cancion.ogg"
// gives "Mi cancion", but "05 -.mp3" stays "05 -" because nothing would be left, and
// "01_Intro.mp3" keeps its number because an underscore turns into a space and does not separate.
TEST(TitleFromFileName, DropsSuffixUnderscoresAndTrackNumbers)
{
    // Only the last suffix is cut and dots in folder names do not count, so
    // "/musica/a.b/Disco.1.mp3" gives "Disco.1". Four digits are taken as part of the title ("1999
    // - Verano"), while the pattern check below shows that three still make a track number.
    const struct {
        const char* name;
        const char* title;
    } cases[] = {
        {"01 - Intro.mp3", "Intro"},
        {"7. Mi cancion.ogg", "Mi cancion"},
        {"12) Tema.mp3", "Tema"},
        {"[3] x.mp3", "[3] x"},
        {" 3 ] Corchete.flac", "Corchete"},
        {"Mi_cancion.mp3", "Mi cancion"},
        {"1999 - Verano.mp3", "1999 - Verano"},
        {"01_Intro.mp3", "01 Intro"},
        {"05 -.mp3", "05 -"},
        {"/musica/a.b/Disco.1.mp3", "Disco.1"},
        {".hidden.mp3", ".hidden"},
        {"sin sufijo", "sin sufijo"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(titulo_desde_archivo(c.name), c.title) << c.name;
    // The pattern is also tried on its own: it needs no spaces around the separator, and it
    // matches only at the start of the name.
    EXPECT_TRUE(TRACK_PREFIX.match("042-x").hasMatch());
    EXPECT_FALSE(TRACK_PREFIX.match("x 01 - y").hasMatch());
}

// Merging changes the left side in place: counters are summed field by field, and the other
// result's errors go after its own in their order.
TEST(ScanResultTest, MergeAddsCountersAndAppendsErrors)
{
    // The third and fourth numbers are told apart by their sums. The third gives 33, printed as
    // "no encontradas", and the fourth 44, printed as "recuperadas", so the summary prints these
    // two in the opposite order to the fields.
    ScanResult a{1, 2, 3, 4, {"uno"}};
    const ScanResult b{10, 20, 30, 40, {"dos", "tres"}};
    a.merge(b);
    EXPECT_EQ(a.resumen(), "11 nuevas, 22 actualizadas, 44 recuperadas, 33 no encontradas");
    EXPECT_EQ(a.errores, QStringList({"uno", "dos", "tres"}));
    EXPECT_EQ(ScanResult{}.resumen(), "0 nuevas, 0 actualizadas, 0 recuperadas, 0 no encontradas");
}

// The same four tags must come out alike from each container's own tag format. Without a title tag
// the file name gives the title; without an artist tag the album artist is taken; values are
// trimmed, and one made only of blanks counts as absent.
TEST(FileData, TagsOfEveryAudioContainer)
{
    // The values are title, artist, album artist and album. Artist and album artist differ here,
    // so the expected "Interprete" shows that the artist tag wins when both are present.
    const Tags all{"Titulo", "Interprete", "Otro", "Disco"};
    const Tags albumartist_only{"Solo", {}, "Del album", {}};
    const struct {
        const char* name;
        Tags tags;
        const char* title;
        const char* artist;
        const char* album;
    } cases[] = {
        {"t.mp3", all, "Titulo", "Interprete", "Disco"},
        {"t.flac", all, "Titulo", "Interprete", "Disco"},
        {"t.ogg", all, "Titulo", "Interprete", "Disco"},
        {"t.m4a", all, "Titulo", "Interprete", "Disco"},
        {"t.wav", all, "Titulo", "Interprete", "Disco"},
        {"a.mp3", albumartist_only, "Solo", "Del album", ""},
        {"a.flac", albumartist_only, "Solo", "Del album", ""},
        {"a.ogg", albumartist_only, "Solo", "Del album", ""},
        {"a.m4a", albumartist_only, "Solo", "Del album", ""},
        {"02 - Sin etiquetas.mp3", {}, "Sin etiquetas", "", ""},
        {"  .wav", {{"  con blancos  "}, {" "}, {}, {}}, "con blancos", "", ""},
    };
    // The length is compared with a margin because lossy formats store whole frames, so a tone of
    // 1.5 seconds rarely comes out at exactly 1.5.
    for (const auto& c : cases) {
        const QString path = test::tono(c.name, 1.5, c.tags);
        const DatosArchivo d = leer_metadatos(path);
        EXPECT_EQ(d.title, c.title) << c.name;
        EXPECT_EQ(d.artist_name, c.artist) << c.name;
        EXPECT_EQ(d.album, c.album) << c.name;
        EXPECT_NEAR(d.duration, 1.5, 0.1) << c.name;
    }
}

// For videos the title comes from the file name even when the container holds a title tag, and
// artist and album stay empty. The length is checked against ffprobe for the containers the probe
// reads; for Matroska it must be exactly 0.0, which stands for an unknown length.
TEST(FileData, VideosGetTheProbedDurationAndNoTags)
{
    QTemporaryDir dir;
    // These tags are written into the files so that the test can see them ignored: neither
    // "Etiqueta" nor "Nadie" may appear in the result.
    const QStringList tagged{"-metadata", "title=Etiqueta", "-metadata", "artist=Nadie"};
    // A few megabytes of media data before or after the movie header.
    const QStringList large = tagged + QStringList{"-vf", "scale=320:240,noise=alls=20:allf=t", "-q:v", "6"};
    // Without the faststart flag ffmpeg writes the movie header after the media data. The path is
    // kept because the truncated file at the end of the test is made from this one.
    const QString moov_last = test::video("01 - Al final.mp4", 6.0, large);
    const struct {
        QString path;
        bool probed;  // the probe reads this container
    } cases[] = {
        {moov_last, true},
        {test::video("01 - Al final.mp4", 6.0, large + QStringList{"-movflags", "+faststart"}), true},
        {test::video("01 - Al final.mov", 2.5, tagged), true},
        {test::video("01 - Al final.m4v", 2.5, tagged), true},
        {test::video("01 - Al final.avi", 3.0, tagged), true},
        {test::video("01 - Al final.mkv", 2.0, tagged), false},
    };
    for (const auto& c : cases) {
        const DatosArchivo d = leer_metadatos(c.path);
        EXPECT_EQ(d.title, "Al final") << c.path.toStdString();
        EXPECT_EQ(d.artist_name, "") << c.path.toStdString();
        EXPECT_EQ(d.album, "") << c.path.toStdString();
        if (c.probed)
            EXPECT_NEAR(d.duration, test::ffprobe_duracion(c.path), 0.05) << c.path.toStdString();
        else
            EXPECT_EQ(d.duration, 0.0) << c.path.toStdString();
    }
    // Cut before its movie header (written last): nothing to read.
    QFile whole(moov_last);
    // The first half of the file holds media data but not the header at its end, so the probe has
    // to give up and report 0.0 rather than guess or fail.
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    QFile cut(dir.filePath("cortado.mp4"));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write(whole.read(whole.size() / 2));
    // Closing writes out what QFile still holds in its buffer; the file is read through its name
    // right after.
    cut.close();
    EXPECT_EQ(leer_metadatos(cut.fileName()).duration, 0.0);
}

// Reading file data does not fail on bad content: the title still comes from the name, "03 - Roto"
// giving "Roto", and the rest stays empty or zero. A scan relies on this to store a damaged file
// as a song.
TEST(FileData, BrokenOrUnreadableFilesKeepTheNameOnly)
{
    QTemporaryDir dir;
    // The contents go from no bytes at all to a correct start with nothing useful behind it. The
    // m4a bytes need their length of 8 given, as the literal starts with a zero byte, and the
    // literal is split because the "f" of "ftyp" would otherwise be read as part of the
    // hexadecimal escape.
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"03 - Roto.mp3", QByteArray(4096, '\x5a')},
        {"03 - Roto.flac", "fLaC" + QByteArray(100, '\0')},
        {"03 - Roto.m4a",
            QByteArray("\0\0\0\x08"
                       "ftyp",
                8)},
        {"03 - Roto.aac", QByteArray(10, '\xff')},
        {"03 - Roto.ogg", QByteArray()},
    };
    for (const auto& c : cases) {
        QFile f(dir.filePath(c.name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
        // The bytes must be on disk before the file is opened again by name.
        f.close();
        const DatosArchivo d = leer_metadatos(f.fileName());
        EXPECT_EQ(d.title, "Roto") << c.name;
        EXPECT_EQ(d.artist_name, "") << c.name;
        EXPECT_EQ(d.duration, 0.0) << c.name;
    }
    // A path with no file behind it is treated like a damaged file: a title from the name, a
    // length of zero and no exception.
    const DatosArchivo gone = leer_metadatos(dir.filePath("04 - No esta.mp3"));
    EXPECT_EQ(gone.title, "No esta");
    EXPECT_EQ(gone.duration, 0.0);
}

// ---------------------------------------------------------------- scans

class Scan : public test::DataFolderTest {
protected:
    // The base set-up comes first because creating a genre needs the test's database. A fatal
    // failure in here keeps the test body from running, so tests can count on the genre and the
    // tone.
    void SetUp() override
    {
        DataFolderTest::SetUp();
        ASSERT_TRUE(disk_.isValid());
        genre_ = create_genre("Rock").id;
        tone_ = test::tono("tono.mp3", 1.0);
    }

    // The path is resolved through links because artist folders are stored resolved. Were the
    // temporary folder reached through a link, the paths built here would not match those in the
    // table, and songs() would cut them at the wrong place.
    QString root() const { return QDir(disk_.path()).canonicalPath(); }

    // A real audio file at `relative` below the test disk.
    QString put(const QString& relative, const QString& source = {})
    {
        // With no source the shared tone is copied whatever the suffix, so a file such as
        // "notas.txt" has audio inside and can be left out of a scan only for its name.
        const QFileInfo target(root() + "/" + relative);
        return test::copiar(source.isEmpty() ? tone_ : source, target.path(), target.fileName());
    }

    // The folder is made before it is registered, since a folder that does not exist is refused. A
    // genre of 0 means the fixture's own; row ids start at 1, so 0 is never a real one.
    qint64 artist(const QString& relative, qint64 genre = 0)
    {
        QDir().mkpath(root() + "/" + relative);
        return add_artist_folder(genre ? genre : genre_, root() + "/" + relative).id;
    }

    // code -> path below the disk, of every song (missing ones marked "!").
    QMap<QString, QString> songs()
    {
        // One character more than the root's length is cut, for the slash after it. The map is
        // ordered by code, which lets a test compare the whole table with one literal.
        QMap<QString, QString> out;
        for (const Row& r : db().query("SELECT code, path, missing FROM songs"))
            out[r[0].toString()] = r[1].toString().mid(root().size() + 1) + (r[2].toInt() ? "!" : "");
        return out;
    }

    // Finds the row by its full path whether or not the song is missing. It is empty when there is
    // no such row, so a test that dereferences it at once relies on the song being stored.
    std::optional<Row> song_at(const QString& relative)
    {
        return db().one("SELECT * FROM songs WHERE path = ?", {root() + "/" + relative});
    }

    // Sets access and modification times with a fraction of a second: 10.5 becomes 10 seconds and
    // 500000000 nanoseconds. The value must not be negative, as the fraction would then give a
    // nanosecond field that utimensat refuses.
    static void set_mtime(const QString& path, double seconds)
    {
        timespec t[2];
        t[0].tv_sec = t[1].tv_sec = static_cast<time_t>(seconds);
        t[0].tv_nsec = t[1].tv_nsec = static_cast<long>((seconds - static_cast<double>(t[0].tv_sec)) * 1e9);
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), t, 0), 0);
    }

    // The order is new, updated, recovered, missing, so "1/0/0/1" reads as one song added and one
    // flagged missing.
    static QString counts(const ScanResult& r)
    {
        return QString("%1/%2/%3/%4").arg(r.agregadas).arg(r.actualizadas).arg(r.revividas).arg(r.faltantes);
    }

    QTemporaryDir disk_;
    qint64 genre_ = 0;
    QString tone_;
};

// Codes follow the sorted paths and not the order of creation: 02.mp3 is made before 01.mp3, yet
// 01.mp3 gets 1000. The second scan must find nothing to do and report no progress.
TEST_F(Scan, NewFilesGetCodesInPathOrderAndARescanChangesNothing)
{
    const qint64 a = artist("Grupo");
    put("Grupo/02.mp3");
    put("Grupo/01.mp3");
    put("Grupo/sub/03.mp3");
    put("Grupo/a b/04.mp3");  // "a b" sorts after "a" component-wise
    // The suffix is matched in any letter case, so this file is one of the seven counted below.
    put("Grupo/a/05.MP3");
    put("Grupo/É.ogg", test::tono("x.ogg"));
    put("Grupo/Z.flac", test::tono("x.flac"));
    put("Grupo/notas.txt");

    QStringList progress;
    const ScanResult first = scan_artist(a, true, [&](const QString& t) { progress << t; });
    EXPECT_EQ(counts(first), "7/0/0/0");
    EXPECT_TRUE(first.errores.isEmpty());
    // Paths are compared folder by folder. As plain strings "a b/" would come before "a/", since a
    // space sorts below a slash, and 1003 and 1004 would change places. Capitals come before small
    // letters and "É" after all the ASCII names.
    EXPECT_EQ(songs(),
        (QMap<QString, QString>{{"1000", "Grupo/01.mp3"}, {"1001", "Grupo/02.mp3"}, {"1002", "Grupo/Z.flac"},
            {"1003", "Grupo/a/05.MP3"}, {"1004", "Grupo/a b/04.mp3"}, {"1005", "Grupo/sub/03.mp3"},
            {"1006", "Grupo/É.ogg"}}));
    // Each new song gives one line with its code and title; the text file gives none.
    EXPECT_EQ(progress.first(), "[1000] 01");
    EXPECT_EQ(progress.size(), 7);
    const Row row = *song_at("Grupo/02.mp3");
    EXPECT_EQ(row["artist_name"].toString(), "Grupo");  // no tag: the folder's name
    EXPECT_NEAR(row["duration"].toDouble(), 1.0, 0.1);
    // The size stored is that of the file on disk, here a plain copy of the tone. Later scans
    // compare it to decide whether to read the file again.
    EXPECT_EQ(row["size"].toLongLong(), QFileInfo(tone_).size());

    progress.clear();
    const ScanResult again = scan_artist(a, true, [&](const QString& t) { progress << t; });
    EXPECT_EQ(again.resumen(), "0 nuevas, 0 actualizadas, 0 recuperadas, 0 no encontradas");
    EXPECT_TRUE(again.errores.isEmpty());
    EXPECT_TRUE(progress.isEmpty());
    // An unknown artist comes back as an error inside the result, not as an exception.
    EXPECT_EQ(scan_artist(999).errores, QStringList{"Artista 999 inexistente"});
}

// A name that is not UTF-8 is stored decoded; the rescan still knows it as
// the same song, unchanged, in both kinds of scan.
TEST_F(Scan, ANameThatIsNotUtf8IsTheSameSongOnTheRescan)
{
    const qint64 a = artist("Grupo");
    put("Grupo/bien.mp3");
    // A lone 0xE9 byte is not valid UTF-8. The path is built as bytes because a QString would be
    // encoded on its way to the disk and could not produce this name.
    const QByteArray raro = QFile::encodeName(root()) + "/Grupo/mal\xe9.mp3";
    {
        QFile tono(tone_);
        ASSERT_TRUE(tono.open(QIODevice::ReadOnly));
        const QByteArray bytes = tono.readAll();
        // The file is created through the POSIX call, which takes the bytes of the name as they
        // are.
        const int fd = ::open(raro.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())), bytes.size());
        ::close(fd);
    }
    // Confirms that the file exists under exactly these bytes before the scans are judged by it.
    ASSERT_EQ(::access(raro.constData(), R_OK), 0);
    // If the decoded name did not lead back to the same row, the second scan would count one new
    // song and one missing instead of nothing.
    EXPECT_EQ(counts(scan_artist(a)), "2/0/0/0");
    EXPECT_EQ(counts(scan_artist(a)), "0/0/0/0");
    EXPECT_EQ(counts(scan_all()), "0/0/0/0");
    EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM songs WHERE missing = 0").toInt(), 2);
}

// A hidden file is listed but a hidden folder is not entered. A link to a file counts as a file,
// while a link to a folder is neither followed nor listed, even when its own name ends in ".mp3".
TEST_F(Scan, ListingSkipsHiddenFoldersAndLinksToFolders)
{
    put("Grupo/.hidden.mp3");
    put("Grupo/.cache/dentro.mp3");
    put("Grupo/video.mp4", test::video("v.mp4"));
    put("Fuera/lejos.mp3");
    ASSERT_TRUE(QFile::link(root() + "/Fuera", root() + "/Grupo/enlace"));
    ASSERT_TRUE(QFile::link(root() + "/Fuera/lejos.mp3", root() + "/Grupo/enlazado.mp3"));
    ASSERT_TRUE(QFile::link(root() + "/Fuera", root() + "/Grupo/carpeta.mp3"));  // a folder, whatever its name
    const QString g = root() + "/Grupo/";
    // The list comes sorted with full paths. The second argument decides whether videos are
    // included, and a folder that does not exist gives an empty list instead of an error.
    EXPECT_THAT(archivos_media(g), ElementsAre(g + ".hidden.mp3", g + "enlazado.mp3", g + "video.mp4"));
    EXPECT_THAT(archivos_media(g, false), ElementsAre(g + ".hidden.mp3", g + "enlazado.mp3"));
    EXPECT_TRUE(archivos_media(root() + "/no hay").isEmpty());
}

// The title edited in the table acts as a marker: if it survives a scan the file was not read, and
// if the tag's title is back it was.
TEST_F(Scan, ChangedFilesAreReadAgainOnlyWhenSizeOrTimeMoved)
{
    const qint64 a = artist("Grupo");
    const QString path = put("Grupo/uno.mp3", test::tono("con.mp3", 1.0, {"Con etiqueta", {}, {}, {}}));
    scan_artist(a);
    const double mtime = song_at("Grupo/uno.mp3")->value("mtime").toDouble();
    // A title edited in the database shows whether the file was read again.
    auto edit = [&] { db().execute("UPDATE songs SET title = 'editado'"); };
    auto title = [&] { return song_at("Grupo/uno.mp3")->value("title").toString(); };

    // Half a second of difference counts as the same time, so the file is left alone and the edit
    // stays.
    edit();
    set_mtime(path, mtime + 0.5);
    EXPECT_EQ(counts(scan_artist(a)), "0/0/0/0");
    EXPECT_EQ(title(), "editado");

    // A whole second from the stored time is a change. The half-second step before must not have
    // been stored either, or the distance here would be only 0.5 and the file would be skipped.
    set_mtime(path, mtime + 1.0);
    EXPECT_EQ(counts(scan_artist(a)), "0/1/0/0");
    EXPECT_EQ(title(), "Con etiqueta");
    EXPECT_NEAR(song_at("Grupo/uno.mp3")->value("mtime").toDouble(), mtime + 1.0, 1e-3);

    // Now only the size differs: copying the longer file gives it a new time, and the next call
    // puts back the time already stored. The song is read again and keeps its code.
    edit();
    put("Grupo/uno.mp3", test::tono("con.mp3", 2.0, {"Mas largo", {}, {}, {}}));
    set_mtime(path, mtime + 1.0);
    EXPECT_EQ(counts(scan_artist(a)), "0/1/0/0");
    EXPECT_EQ(title(), "Mas largo");
    EXPECT_EQ(song_at("Grupo/uno.mp3")->value("code").toString(), "1000");
}

// Songs are known by their path. A row outlives its file, flagged missing, so the same path gets
// its old code back whenever the file returns, while a new path always gets a new code.
TEST_F(Scan, CodesSurviveRenamesUnpluggingAndVideoChoice)
{
    const qint64 a = artist("Disco/Grupo");
    put("Disco/Grupo/a.mp3");
    put("Disco/Grupo/b.mp3");
    put("Disco/Grupo/c.mp4", test::video("c.mp4"));
    ASSERT_EQ(counts(scan_artist(a)), "3/0/0/0");

    // A renamed file is a new path: new code, the old one missing.
    ASSERT_TRUE(QFile::rename(root() + "/Disco/Grupo/b.mp3", root() + "/Disco/Grupo/d.mp3"));
    EXPECT_EQ(counts(scan_artist(a)), "1/0/0/1");
    EXPECT_EQ(songs(),
        (QMap<QString, QString>{{"1000", "Disco/Grupo/a.mp3"}, {"1001", "Disco/Grupo/b.mp3!"},
            {"1002", "Disco/Grupo/c.mp4"}, {"1003", "Disco/Grupo/d.mp3"}}));

    // Unplugged: everything missing (those already missing counted too).
    ASSERT_TRUE(QDir().rename(root() + "/Disco", root() + "/Fuera"));
    // All four rows count as missing, b.mp3 included although it was flagged before. When the
    // folder itself is absent the result also carries an error naming it.
    const ScanResult unplugged = scan_artist(a);
    EXPECT_EQ(counts(unplugged), "0/0/0/4");
    EXPECT_EQ(unplugged.errores, QStringList{"Carpeta no disponible: " + root() + "/Disco/Grupo"});
    EXPECT_EQ(library_stats()["canciones"].toInt(), 0);
    ASSERT_TRUE(QDir().rename(root() + "/Fuera", root() + "/Disco"));
    // Three songs come back and not four, since b.mp3 is still not on the disk. With the folder
    // present, a song flagged earlier is not counted as missing again.
    EXPECT_EQ(counts(scan_artist(a)), "0/0/3/0");
    EXPECT_EQ(get_song_by_code("1003")->path, root() + "/Disco/Grupo/d.mp3");

    // Video left out, then back in: same code.
    EXPECT_EQ(counts(scan_artist(a, false)), "0/0/0/1");
    // The row and its code are still in the table; looking up by code simply does not return
    // missing songs.
    EXPECT_FALSE(get_song_by_code("1002"));
    EXPECT_EQ(counts(scan_artist(a, true)), "0/0/1/0");
    EXPECT_EQ(get_song_by_code("1002")->artist_name, "Grupo");  // videos take the folder's name

    // Renaming the artist or the genre, or renumbering, is not a change on disk.
    rename_artist(a, "Otro nombre");
    rename_genre(genre_, "Otro genero");
    EXPECT_EQ(counts(scan_artist(a)), "0/0/0/0");
    // The name stored with a song is the one its folder had when it was scanned; renaming the
    // artist changes only the artist's own name.
    EXPECT_EQ(get_song_by_code("1000")->artist_name, "Grupo");
    // Starting at 1 with three digits, the four songs become 001 to 004. The missing one is
    // numbered too, and the next scan sees no change because songs are matched by path and not by
    // code.
    EXPECT_EQ(renumber_all(1, 3), 4);
    EXPECT_EQ(counts(scan_artist(a)), "0/0/0/0");
    EXPECT_EQ(songs(),
        (QMap<QString, QString>{{"001", "Disco/Grupo/a.mp3"}, {"002", "Disco/Grupo/b.mp3!"},
            {"003", "Disco/Grupo/c.mp4"}, {"004", "Disco/Grupo/d.mp3"}}));

    // An empty folder: all missing, and no error.
    for (const QString& f : QDir(root() + "/Disco/Grupo").entryList(QDir::Files))
        QFile::remove(root() + "/Disco/Grupo/" + f);
    // The folder exists, so there is no error, and only the three songs not yet flagged are
    // counted.
    const ScanResult empty = scan_artist(a);
    EXPECT_EQ(counts(empty), "0/0/0/3");
    EXPECT_TRUE(empty.errores.isEmpty());
}

// The missing flag and the length can both change outside a scan. A scan clears the flag once the
// file is found again, and it touches the length only when the file itself has changed.
TEST_F(Scan, MissingAtPlaybackIsRestoredAndAChangedVideoLosesItsLearnedLength)
{
    const qint64 a = artist("Grupo");
    const QString mkv = put("Grupo/v.mkv", test::video("v.mkv"));
    put("Grupo/a.mp3");
    scan_artist(a);
    db().execute("UPDATE songs SET missing = 1 WHERE path LIKE '%a.mp3'");  // the player found it gone
    db().execute("UPDATE songs SET duration = 42 WHERE path LIKE '%v.mkv'");  // learned at playback
    EXPECT_EQ(counts(scan_artist(a)), "0/0/1/0");
    EXPECT_FALSE(song_at("Grupo/a.mp3")->value("missing").toBool());
    EXPECT_EQ(song_at("Grupo/v.mkv")->value("duration").toDouble(), 42.0);  // unchanged: kept

    // Five seconds more make the file count as changed. It is read again and, as Matroska is not
    // probed, the length goes back to 0: the 42 belonged to the earlier content.
    set_mtime(mkv, song_at("Grupo/v.mkv")->value("mtime").toDouble() + 5);
    EXPECT_EQ(counts(scan_artist(a)), "0/1/0/0");
    EXPECT_EQ(song_at("Grupo/v.mkv")->value("duration").toDouble(), 0.0);
}

// A path has one row, so two artists on the same folder cannot both own its songs. Whichever is
// scanned last takes them, with their codes.
TEST_F(Scan, TwoArtistsSharingAFolderTakeTheSongsOverWithTheirCodes)
{
    const qint64 other_genre = create_genre("Pop").id;
    const qint64 first = artist("Grupo");
    const qint64 second = artist("Grupo", other_genre);
    put("Grupo/a.mp3");
    put("Grupo/b.mp3");
    ASSERT_EQ(counts(scan_artist(first)), "2/0/0/0");
    db().execute("UPDATE songs SET missing = 1 WHERE path LIKE '%b.mp3'");

    // Both songs count as updated, the missing one too: its flag is cleared by the takeover and it
    // is not added to the recovered ones.
    EXPECT_EQ(counts(scan_artist(second)), "0/2/0/0");
    EXPECT_EQ(songs(), (QMap<QString, QString>{{"1000", "Grupo/a.mp3"}, {"1001", "Grupo/b.mp3"}}));
    EXPECT_EQ(get_song_by_code("1000")->artist_id, second);
    EXPECT_EQ(get_song_by_code("1000")->genre_name, "Pop");
    // The first artist is still registered, but without songs the default listing leaves it out.
    EXPECT_EQ(list_artists(genre_).size(), 0);

    EXPECT_EQ(counts(scan_artist(first)), "0/2/0/0");
    EXPECT_EQ(get_song_by_code("1001")->artist_id, first);
    // Once the songs have the artist being scanned, another scan of the same artist changes
    // nothing.
    EXPECT_EQ(counts(scan_artist(first)), "0/0/0/0");
}

// The next code is one above the highest still in the table, so purging the top songs frees their
// numbers, while a gap lower down stays open.
TEST_F(Scan, PurgedTopCodesAreGivenAgainAndLengthChangesApplyToNewCodes)
{
    const qint64 a = artist("Grupo");
    put("Grupo/a.mp3");
    put("Grupo/b.mp3");
    put("Grupo/c.mp3");
    scan_artist(a);
    EXPECT_EQ(purge_missing(), 0);
    const qint64 c_id = get_song_by_code("1002")->id;
    // A queue entry pointing at a song about to be purged shows that its entry goes with it.
    db().execute("INSERT INTO queue(song_id) VALUES(?)", {c_id});
    QFile::remove(root() + "/Grupo/c.mp3");
    QFile::remove(root() + "/Grupo/a.mp3");
    EXPECT_EQ(counts(scan_artist(a)), "0/0/0/2");
    EXPECT_EQ(purge_missing(), 2);
    EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM queue").toInt(), 0);
    EXPECT_EQ(library_stats()["faltantes"].toInt(), 0);

    put("Grupo/d.mp3");
    scan_artist(a);
    // After the purge only 1001 is left, so the new song gets 1002 again and 1000 stays unused.
    EXPECT_EQ(songs(), (QMap<QString, QString>{{"1001", "Grupo/b.mp3"}, {"1002", "Grupo/d.mp3"}}));

    // Codes up to 1002, length raised to 5 and the start to 1000: 01003.
    get_config().set("largo_codigo", 5);
    put("Grupo/e.mp3");
    QStringList progress;
    scan_artist(a, true, [&](const QString& t) { progress << t; });
    // The highest number is 1002 and the next one, 1003, is padded to the new length of five.
    // Existing codes are not padded again.
    EXPECT_EQ(progress, QStringList{"[01003] e"});
    // A start above the highest code makes the next one jump to it.
    get_config().set("codigo_inicial", 5000);
    put("Grupo/f.mp3");
    scan_artist(a);
    EXPECT_TRUE(get_song_by_code("05000"));
    EXPECT_TRUE(get_song_by_code("1001"));  // old codes keep their text
}

// Songs are not recognised by their content. The renamed disk gives a second song with its own
// code, and the first stays under the old path, missing.
TEST_F(Scan, AnotherPathForTheSameMusicIsNewMusic)
{
    const qint64 a = artist("Disco1/Grupo");
    put("Disco1/Grupo/a.mp3");
    scan_artist(a);
    ASSERT_TRUE(QDir().rename(root() + "/Disco1", root() + "/Disco2"));
    const qint64 copy = artist("Disco2/Grupo");
    EXPECT_EQ(counts(scan_artist(copy)), "1/0/0/0");
    // Takes the last of the four counters, the missing ones, without looking at the rest.
    EXPECT_EQ(counts(scan_artist(a)).section('/', 3), "1");
    EXPECT_EQ(songs(), (QMap<QString, QString>{{"1000", "Disco1/Grupo/a.mp3!"}, {"1001", "Disco2/Grupo/a.mp3"}}));
}

// A file whose size cannot be read becomes an error and the scan moves on, while one that opens
// but holds rubbish is stored with what its name gives.
TEST_F(Scan, ProblemFilesAreRecordedAndTheScanGoesOn)
{
    const qint64 a = artist("Grupo");
    put("Grupo/a.mp3");
    put("Grupo/b.mp3");
    scan_artist(a);
    // b.mp3 vanishes between listing and reading its size: a dangling link
    // is listed but cannot be read, as is a link that points at itself.
    QFile::remove(root() + "/Grupo/b.mp3");
    ASSERT_TRUE(QFile::link(root() + "/Grupo/ya no esta.mp3", root() + "/Grupo/b.mp3"));
    // The link leads to itself, so following it fails with a different system error from the
    // dangling one, and both texts must reach the result.
    ASSERT_TRUE(QFile::link(root() + "/Grupo/bucle.ogg", root() + "/Grupo/bucle.ogg"));
    QFile broken(root() + "/Grupo/c - roto.flac");
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write(QByteArray(2000, 'x'));
    broken.close();
    put("Grupo/d.mp3");

    // The two new songs are the broken FLAC and d.mp3. Files that failed take no code, which is
    // why those two get 1002 and 1003 without a gap.
    const ScanResult r = scan_artist(a);
    EXPECT_EQ(counts(r), "2/0/0/0");
    EXPECT_EQ(
        r.errores, QStringList({"b.mp3: No such file or directory", "bucle.ogg: Too many levels of symbolic links"}));
    EXPECT_FALSE(song_at("Grupo/b.mp3")->value("missing").toBool());  // keeps its state
    const Row roto = *song_at("Grupo/c - roto.flac");
    EXPECT_EQ(roto["title"].toString(), "c - roto");
    EXPECT_EQ(roto["artist_name"].toString(), "Grupo");
    EXPECT_EQ(roto["album"].toString(), "");
    EXPECT_EQ(roto["duration"].toDouble(), 0.0);
    EXPECT_EQ(roto["code"].toString(), "1002");
    EXPECT_EQ(song_at("Grupo/d.mp3")->value("code").toString(), "1003");
}

// The progress callback may throw, and the exception must come out of the scan with the stored
// songs intact. Flagging missing files depends on having gone through the whole listing, so a scan
// cut short flags none.
TEST_F(Scan, AnInterruptedScanKeepsWhatItStoredAndFlagsNothing)
{
    const qint64 a = artist("Grupo");
    put("Grupo/old.mp3");
    scan_artist(a);
    QFile::remove(root() + "/Grupo/old.mp3");
    for (const char* n : {"1.mp3", "2.mp3", "3.mp3", "4.mp3"})
        put(QString("Grupo/") + n);
    // A type of its own, unrelated to std::exception, so the test also shows that any exception
    // gets through.
    struct Stop { };
    int seen = 0;
    EXPECT_THROW(scan_artist(a, true,
                     [&](const QString& linea) {
                         // A song is shown only once it is stored.
                         EXPECT_TRUE(songs().contains(linea.mid(1, 4))) << linea.toStdString();
                         // Stopping at the second line shows that progress follows the commit:
                         // songs 3 and 4 are in the table though their lines were never reported.
                         if (++seen == 2)
                             throw Stop{};
                     }),
        Stop);
    // The folder's songs committed together, and old.mp3 not flagged: its
    // listing was not finished.
    EXPECT_EQ(songs(),
        (QMap<QString, QString>{{"1000", "Grupo/old.mp3"}, {"1001", "Grupo/1.mp3"}, {"1002", "Grupo/2.mp3"},
            {"1003", "Grupo/3.mp3"}, {"1004", "Grupo/4.mp3"}}));
    // The four songs are already known, so the only thing left to do is to flag old.mp3.
    EXPECT_EQ(counts(scan_artist(a)), "0/0/0/1");
}

// Genres are scanned by position and artists by name without regard to case, so "alfa" comes
// before "Zeta" although it was registered later.
TEST_F(Scan, GenresAndEverythingReportTheirProgress)
{
    const qint64 pop = create_genre("Pop").id;
    move_genre(pop, -1);
    artist("R/Zeta");
    artist("R/alfa");
    artist("P/Uno", pop);
    put("R/Zeta/z.mp3");
    put("R/alfa/a.mp3");
    put("P/Uno/u.mp3");
    // This artist is registered while its folder exists, and the folder is deleted afterwards. The
    // scan must still announce it, record one error and go on to Zeta.
    const qint64 gone = artist("R/Ido");
    QDir(root() + "/R/Ido").removeRecursively();
    create_genre("Vacio");

    QStringList progress;
    // A genre without artists still gets its heading. One result gathers the counters and errors
    // of all the genres.
    const ScanResult r = scan_all(true, [&](const QString& t) { progress << t; });
    EXPECT_THAT(progress,
        ElementsAre("--- Genero: Pop ---", "Escaneando Uno...", "[1000] u", "--- Genero: Rock ---",
            "Escaneando alfa...", "[1001] a", "Escaneando Ido...", "Escaneando Zeta...", "[1002] z",
            "--- Genero: Vacio ---"));
    EXPECT_EQ(counts(r), "3/0/0/0");
    EXPECT_EQ(r.errores, QStringList{"Carpeta no disponible: " + root() + "/R/Ido"});
    Q_UNUSED(gone);
    progress.clear();
    // Scanning one genre gives no heading, only its artists, and songs already stored add no
    // lines.
    EXPECT_EQ(counts(scan_genre(genre_, true, [&](const QString& t) { progress << t; })), "0/0/0/0");
    EXPECT_THAT(progress, ElementsAre("Escaneando alfa...", "Escaneando Ido...", "Escaneando Zeta..."));
}

}  // namespace

// Tags read ahead on reader threads or on the writer alone: the same database,
// row for row, through first scans, renames, takeovers, restored and missing
// files, and one genre scanned alone.
TEST_F(Scan, ReadersAheadGiveTheSameDatabaseRowForRow)
{
    // The three sources mix formats and tags: full tags, an album artist alone, and no tags at
    // all. Each path through the tag reading therefore appears in the comparison.
    const QString fuentes[] = {
        test::tono("lect-a.mp3", 0.5, {"Titulo A", "Interprete A", "", "Disco"}),
        test::tono("lect-b.flac", 0.7, {"Titulo B", "", "Banda B", ""}),
        test::tono("lect-c.ogg", 0.4, {}),
    };
    const qint64 pop = create_genre("Pop").id;
    const QString disco = root();
    // The folders deleted between rounds are built from this path. With an empty one, "/R" would
    // mean a folder at the root of the file system.
    ASSERT_FALSE(disco.isEmpty());
    // The sources take turns, so number 3 is an mp3, 4 a flac and 5 an ogg. The steps below name
    // files by these suffixes. Calling it again for the same folder registers nothing new, as
    // add_artist_folder returns the existing artist.
    const auto poblar = [&](const QString& carpeta, int n, qint64 genero) {
        artist(carpeta, genero);
        for (int i = 0; i < n; ++i)
            put(QString("%1/%2 - cancion %3.%4")
                    .arg(carpeta)
                    .arg(i, 2, 10, QChar('0'))
                    .arg(i)
                    .arg(QFileInfo(fuentes[i % 3]).suffix()),
                fuentes[i % 3]);
    };
    // A step is a change on the disk or in the catalogue followed by one scan, which makes the
    // same history repeatable for each number of readers.
    struct Paso {
        std::function<void()> cambio;
        bool todo;  // scan_all, else scan_genre(pop)
    };
    const std::vector<Paso> pasos = {
        {[&] {
             // The six artists have 40, 47, 54, 61, 68 and 75 songs, 345 in all, and P/Uno adds
             // 130: 475 after the first step.
             for (int k = 0; k < 6; ++k)
                 poblar(QString("R/Artista %1").arg(k), 40 + k * 7, genre_);
             poblar("P/Uno", 130, pop);
         },
            true},
        {[&] {
             QFile::rename(disco + "/R/Artista 1/03 - cancion 3.mp3", disco + "/R/Artista 1/03 - otra.mp3");
             QFile::remove(disco + "/R/Artista 2/05 - cancion 5.ogg");
             QDir(disco + "/R/Artista 4").removeRecursively();
             put("R/Artista 0/nueva.flac", fuentes[1]);
             // A time far from the stored one, with the size unchanged, makes this song be read
             // again.
             set_mtime(disco + "/R/Artista 3/01 - cancion 1.flac", 1e9);
             // A folder inside another artist's: its songs are taken over.
             artist("R/Artista 5/sub", pop);
             put("R/Artista 5/sub/x.mp3", fuentes[0]);
         },
            true},
        {[&] {
             poblar("R/Artista 4", 12, genre_);  // restored, and new songs beside
             // This step scans Pop only, so the files put back under R/Artista 4 stay flagged
             // until the full scan of the last step.
             put("P/Uno/zz.mp3", fuentes[0]);
         },
            false},
        {[&] {}, true},
    };

    // Every column but the times (each round writes its files anew), in id order.
    const auto tabla = [&] {
        // Each row becomes one text, so a difference shows the whole row. The number of columns in
        // the loop has to match the query.
        QStringList filas;
        for (const Row& r : db().query("SELECT id, artist_id, code, title, artist_name, album, duration, path, size, "
                                       "missing, active FROM songs ORDER BY id")) {
            QStringList campos;
            for (int i = 0; i < 11; ++i)
                campos << r[i].toString();
            filas << campos.join('|');
        }
        return filas;
    };

    // One entry per step, filled by the round without readers and then compared by step number in
    // the other rounds.
    std::vector<QStringList> referencia;
    std::vector<QStringList> errores;
    // Zero must come first, because that round records what the others are compared with.
    for (const int lectores : {0, 1, 4}) {
        SCOPED_TRACE(lectores);
        set_lectores_escaneo(lectores);
        db().execute("DELETE FROM songs");
        db().execute("DELETE FROM artists");
        // Ids start over, and with them the search index's mark.
        db().execute("DELETE FROM sqlite_sequence WHERE name IN ('songs', 'artists')");
        db().execute("UPDATE songs_busqueda_marca SET hasta = 0");
        // The music folders go as well, so each round builds its files from nothing instead of on
        // top of the last state of the round before.
        for (const char* carpeta : {"/R", "/P"})
            QDir(disco + carpeta).removeRecursively();
        for (std::size_t i = 0; i < pasos.size(); ++i) {
            pasos[i].cambio();
            const ScanResult r = pasos[i].todo ? scan_all(true) : scan_genre(pop, true);
            if (lectores == 0) {
                referencia.push_back(tabla());
                errores.push_back(r.errores);
            } else {
                // Only the common part is walked, so a different number of rows is reported once
                // by the size check and does not read past the end.
                const QStringList t = tabla();
                EXPECT_EQ(t.size(), referencia[i].size()) << "paso " << i;
                for (qsizetype k = 0; k < std::min(t.size(), referencia[i].size()); ++k)
                    if (t[k] != referencia[i][k]) {
                        // Stops at the first row that differs: one extra or lost song shifts all
                        // the later ones and would flood the output.
                        ADD_FAILURE() << "paso " << i << "\n  " << t[k].toStdString() << "\n  "
                                      << referencia[i][k].toStdString();
                        break;
                    }
                EXPECT_EQ(r.errores, errores[i]) << "paso " << i;
            }
        }
    }
    // The number of readers is shared by the whole process, so the last value tried here must not
    // carry over to other tests.
    set_lectores_escaneo(-1);
    // Guards against comparing empty tables, which would always agree; the first step leaves 475
    // songs.
    EXPECT_GT(referencia.front().size(), 400);
}
