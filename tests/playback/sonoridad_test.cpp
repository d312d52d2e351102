/*
 * Checks loudness levelling on real audio files: a ReplayGain tag is read back as LUFS, a file
 * without one is measured by running ffmpeg, and the stored figure becomes a playback correction
 * that only lowers the volume. The tests usually go from a tagged copy of a generated tone,
 * through a song row in the test database, to the analysis and the values it leaves there. PATH,
 * the current directory and the configuration belong to the whole process, so tests that change
 * PATH or the directory put them back. Tones have to be made while the real ffmpeg can still be
 * found, before a fake or empty PATH takes over.
 */
#include "tocalia/playback/sonoridad.h"

#include "support/catalogo_sql.h"
#include "support/data_folder.h"
#include "support/media.h"
#include "tocalia/core/config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <future>
#include <gtest/gtest.h>
#include <thread>

#include <taglib/apetag.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

using namespace tocalia;
using namespace tocalia::test;
namespace so = tocalia::sonoridad;

namespace {

// The encoding is stated because TagLib takes a plain char pointer as Latin-1 by default.
TagLib::String ts(const char* s)
{
    return TagLib::String(s, TagLib::String::UTF8);
}

QByteArray nombre(const QString& path)
{
    return QFile::encodeName(path);
}

// --- tag writers, each through TagLib's own format classes

void vorbis_flac(const QString& path, const std::vector<const char*>& values, const char* key = "REPLAYGAIN_TRACK_GAIN")
{
    // The encoded name is a temporary that dies at the end of this declaration, so the pointer is
    // good only while the constructor runs.
    TagLib::FLAC::File f(nombre(path).constData());
    // A failed ASSERT returns from this helper only; the calling test goes on and then fails on
    // the tag it cannot read.
    ASSERT_TRUE(f.isValid());
    // The last argument of addField is false so that values pile up under one key in the given
    // order; with the default each would replace the one before, and the test of several entries
    // would see only the last.
    for (const char* v : values)
        f.xiphComment(true)->addField(ts(key), ts(v), false);
    ASSERT_TRUE(f.save());
}

void vorbis_ogg(const QString& path, const char* value)
{
    TagLib::Ogg::Vorbis::File f(nombre(path).constData());
    ASSERT_TRUE(f.isValid());
    // TagLib upper-cases Vorbis field names as it adds them, so this spelling does not put a
    // lower-case name in the file. That case is covered by a file tagged by ffmpeg itself.
    f.tag()->addField("replaygain_track_gain", ts(value));
    ASSERT_TRUE(f.save());
}

void vorbis_opus(const QString& path, const char* value)
{
    TagLib::Ogg::Opus::File f(nombre(path).constData());
    ASSERT_TRUE(f.isValid());
    f.tag()->addField("REPLAYGAIN_TRACK_GAIN", ts(value));
    ASSERT_TRUE(f.save());
}

void ape_wavpack(const QString& path, const char* key, const char* value)
{
    TagLib::WavPack::File f(nombre(path).constData());
    ASSERT_TRUE(f.isValid());
    f.APETag(true)->addValue(ts(key), ts(value));
    ASSERT_TRUE(f.save());
}

void ape_mp3(const QString& path, const char* value)
{
    TagLib::MPEG::File f(nombre(path).constData());
    ASSERT_TRUE(f.isValid());
    f.APETag(true)->addValue("REPLAYGAIN_TRACK_GAIN", ts(value));
    // Only the APE tag is written, and StripNone leaves any other kind of tag already in the file
    // alone.
    ASSERT_TRUE(f.save(TagLib::MPEG::File::APE, TagLib::File::StripNone));
}

// TXXX frames, each {description, value}, in the order given.
void txxx(const QString& path, const std::vector<std::pair<const char*, const char*>>& frames)
{
    TagLib::MPEG::File f(nombre(path).constData());
    ASSERT_TRUE(f.isValid());
    for (const auto& [desc, value] : frames) {
        // The tag takes ownership of the frame in addFrame, so it must not be deleted here.
        auto* frame = new TagLib::ID3v2::UserTextIdentificationFrame(TagLib::String::UTF8);
        frame->setDescription(ts(desc));
        frame->setText(ts(value));
        f.ID3v2Tag(true)->addFrame(frame);
    }
    // Called without a strip argument, save also removes the other kinds of tag, which leaves
    // ID3v2 as the only place a gain can come from.
    ASSERT_TRUE(f.save(TagLib::MPEG::File::ID3v2));
}

void mp4_freeform(const QString& path, const TagLib::MP4::Item& item)
{
    TagLib::MP4::File f(nombre(path).constData());
    ASSERT_TRUE(f.isValid());
    f.tag()->setItem("----:com.apple.iTunes:replaygain_track_gain", item);
    ASSERT_TRUE(f.save());
}

TagLib::MP4::Item mp4_texto(const char* value)
{
    return TagLib::MP4::Item(TagLib::StringList(ts(value)));
}

// A free-form value stored as bytes, one of them not UTF-8.
TagLib::MP4::Item mp4_bytes(const char* value)
{
    // The byte 0xff cannot occur in valid UTF-8, so a reader that insists on clean text would give
    // up. With "-9.00 dB" behind it the number still has to be found: -18 + 9 = -9 LUFS.
    TagLib::ByteVectorList l;
    l.append(TagLib::ByteVector("\xff") + TagLib::ByteVector(value));
    return TagLib::MP4::Item(l);
}

// Puts `dir` first on PATH, or replaces PATH, until destroyed.
class PathGuard {
public:
    explicit PathGuard(const QString& dir, bool keep_rest)
        : old_(qgetenv("PATH"))
    {
        // With the rest kept, a fake ffmpeg in `dir` wins while the shell tools it calls can still
        // be found. Without it, no program outside `dir` can be found by name.
        qputenv("PATH", keep_rest ? QFile::encodeName(dir) + ':' + old_ : QFile::encodeName(dir));
    }
    ~PathGuard() { qputenv("PATH", old_); }
    PathGuard(const PathGuard&) = delete;
    PathGuard& operator=(const PathGuard&) = delete;

private:
    QByteArray old_;
};

class SonoridadTest : public DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        artista = sql_artista(db(), sql_genero(db(), "Rock"), "Banda");
        // QFile does not create missing folders, so this one must exist before a test writes into
        // it.
        ASSERT_TRUE(QDir().mkpath(file("media")));
    }

    // A private copy of a cached tone, free to be tagged.
    QString copia(const QString& ext, const QString& name, double seconds = 1.0)
    {
        // WavPack tones come from a direct ffmpeg call and last one second whatever `seconds`
        // says.
        const QString src = ext == "wv"
            ? ffmpeg_media("tono.wv",
                  {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1", "-c:a", "wavpack"})
            : tono("tono." + ext, seconds);
        return copiar(src, file("media"), name + "." + ext);
    }

    // Writes 4096 equal bytes that no decoder can take for audio, whatever the extension claims.
    // EXPECT is used because ASSERT cannot appear in a function that returns a value; the file is
    // flushed and closed when `f` goes out of scope, before the caller gets the path.
    QString roto(const QString& name)
    {
        const QString path = file("media/" + name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, '\x5a'));
        return path;
    }

    // The returned Song is a snapshot taken at insertion. Analysis writes to the database, so its
    // results have to be read again with leer.
    Song song(const QString& title, const QString& path, bool active = true, bool missing = false)
    {
        return sql_cancion(
            db(), artista, CancionSql{.title = title, .path = path, .active = active, .missing = missing});
    }

    Song leer(qint64 id) { return sql_leer_cancion(db(), id); }

    // A fake ffmpeg that records its arguments and prints `stderr_text`
    // (or sleeps) so that the parsing and the time limit can be driven.
    QString falso_ffmpeg(const QString& stderr_text, bool duerme = false)
    {
        // Every call uses the same folder and overwrites the script and its text, so only the
        // latest fake exists at a time.
        const QString dir = file("falso");
        QDir().mkpath(dir);
        QFile out(dir + "/salida.txt");
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(stderr_text.toUtf8());
        out.close();
        QFile script(dir + "/ffmpeg");
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        // The script finds its files next to itself through `dirname`, which is looked up on PATH;
        // a guard around it therefore has to keep the rest of PATH. The arguments go one to a
        // line, and each run overwrites those of the run before.
        QByteArray body = "#!/bin/sh\n"
                          "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args.txt\"\n";
        // With `exec` the sleeper replaces the shell, so killing the started process ends the
        // sleep as well. A plain call would leave a child behind that holds the output pipes open.
        body += duerme ? "exec /bin/sleep 30\n" : "/bin/cat \"$(dirname \"$0\")/salida.txt\" >&2\n";
        script.write(body);
        // The script has to be closed before it is run: its text may still be in the buffer, and
        // the system can refuse to execute a file that is open for writing.
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return dir;
    }

    qint64 artista = 0;
};

}  // namespace

namespace tocalia::sonoridad {
// Lives in the namespace of Resumen because googletest finds PrintTo by argument-dependent lookup;
// in the unnamed namespace it would be ignored and failures would print raw bytes.
void PrintTo(const Resumen& r, std::ostream* os)
{
    *os << "{total " << r.total << ", tag " << r.por_etiqueta << ", medidas " << r.medidas << ", sin_medir "
        << r.sin_medir << (r.cancelado ? ", cancelado" : "") << "}";
}
}  // namespace tocalia::sonoridad

namespace {

// Both empty, or both values within `tol`.
void expect_lufs(const std::optional<double>& got, const std::optional<double>& want, const std::string& what)
{
    // This has to be an ASSERT: it stops before the line below dereferences an empty `want`.
    ASSERT_EQ(got.has_value(), want.has_value()) << what;
    if (got) {
        EXPECT_NEAR(*got, *want, 1e-9) << what;
    }
}

// Integrated loudness from the summary block of ffmpeg's own ebur128 output.
double resumen_ebur128(const QByteArray& err)
{
    const QString text = QString::fromUtf8(err);
    // ffmpeg prints running figures for every step before the summary, so the search starts at the
    // last "Summary:". If nothing matches, the expectations fail and the empty capture converts to
    // 0.
    const qsizetype summary = text.lastIndexOf("Summary:");
    EXPECT_GE(summary, 0) << text.right(500).toStdString();
    static const QRegularExpression re("Integrated loudness:\\s*I:\\s*(\\S+) LUFS");
    const auto m = re.match(text, summary);
    EXPECT_TRUE(m.hasMatch());
    return m.captured(1).toDouble();
}

TEST_F(SonoridadTest, CorrectionAndFactor)
{
    // The expected correction is the target minus the loudness, held between -15 and 0 dB, and the
    // factor is 10^(dB/20). For example -16 - (-9) = -7 dB gives 0.4467, while -16 - (-0.5) =
    // -15.5 is cut to -15 and gives 0.1778. Levelling switched off or an empty origin gives 0 dB
    // and factor 1.
    struct {
        bool nivelar;
        int objetivo;
        double gain_db;
        const char* origen;
        double correccion;
        double factor;
    } cases[] = {
        {true, -16, -9.0, "tag", -7.0, 0.4467},
        {true, -16, -20.0, "tag", 0.0, 1.0},  // never raised
        {true, -16, -0.5, "medido", -15.0, 0.1778},  // bounded
        {true, -16, -5.0, "", 0.0, 1.0},  // never analysed
        {true, -30, -0.5, "tag", -15.0, 0.1778},
        {true, -6, -30.0, "medido", 0.0, 1.0},
        {true, -16, -16.0, "tag", 0.0, 1.0},
        {false, -16, -0.5, "tag", 0.0, 1.0},
        {false, -16, -9.0, "medido", 0.0, 1.0},
    };
    for (const auto& c : cases) {
        get_config().set("nivelar_volumen", c.nivelar);
        get_config().set("nivel_objetivo", c.objetivo);
        Song s;
        // Despite its name gain_db holds a loudness in LUFS, not a gain.
        s.gain_db = c.gain_db;
        s.gain_origen = c.origen;
        const std::string what = std::to_string(c.objetivo) + " " + std::to_string(c.gain_db) + " " + c.origen;
        EXPECT_DOUBLE_EQ(so::ganancia_para(s), c.correccion) << what;
        EXPECT_NEAR(so::factor_para(s), c.factor, 0.00005) << what;
    }
}

TEST_F(SonoridadTest, ReplayGainFromEveryContainerAndKey)
{
    using Tagger = std::function<void(const QString&)>;
    // The expected loudness is -18 minus the gain in the tag: "-6.54 dB" becomes -11.46 and "+2.10
    // dB" becomes -20.10.
    const struct {
        const char* what;
        const char* ext;
        Tagger tag;
        std::optional<double> lufs;
    } tagged[] = {
        {"flac vorbis comment", "flac", [](auto p) { vorbis_flac(p, {"-6.54 dB"}); }, -11.46},
        {"ogg vorbis", "ogg", [](auto p) { vorbis_ogg(p, "+2.10 dB"); }, -20.10},
        {"opus", "opus", [](auto p) { vorbis_opus(p, "-1.25 dB"); }, -16.75},
        {"wavpack APEv2, lower-case key", "wv", [](auto p) { ape_wavpack(p, "replaygain_track_gain", "-4.00 dB"); },
            -14.0},
        {"wavpack APEv2, upper-case key", "wv", [](auto p) { ape_wavpack(p, "REPLAYGAIN_TRACK_GAIN", "-2.00 dB"); },
            -16.0},
        {"mp3 APEv2", "mp3", [](auto p) { ape_mp3(p, "-7.5 dB"); }, -10.5},
        {"mp3 TXXX lower-case", "mp3",
            [](auto p) {
                txxx(p, {{"replaygain_track_gain", "-6.54 dB"}});
            },
            -11.46},
        {"mp3 TXXX upper-case", "mp3",
            [](auto p) {
                txxx(p, {{"REPLAYGAIN_TRACK_GAIN", "-3.30 dB"}});
            },
            -14.70},
        {"mp3 TXXX lower-case key comes first", "mp3",
            [](auto p) {
                // The upper-case frame stands first in the file, yet -18 + 1 = -17 is expected:
                // the spelling of the key decides, not the order of the frames.
                txxx(p, {{"REPLAYGAIN_TRACK_GAIN", "-2.00 dB"}, {"replaygain_track_gain", "-1.00 dB"}});
            },
            -17.0},
        {"mp3 empty lower-case value falls through", "mp3",
            [](auto p) {
                txxx(p, {{"replaygain_track_gain", ""}, {"REPLAYGAIN_TRACK_GAIN", "-4.00 dB"}});
            },
            -14.0},
        {"mp3 other TXXX only", "mp3",
            [](auto p) {
                // An album gain is not used in place of a missing track gain.
                txxx(p, {{"replaygain_album_gain", "-4.00 dB"}});
            },
            std::nullopt},
        {"m4a free-form text", "m4a", [](auto p) { mp4_freeform(p, mp4_texto("-8.00 dB")); }, -10.0},
        {"m4a free-form bytes", "m4a", [](auto p) { mp4_freeform(p, mp4_bytes("-9.00 dB")); }, -9.0},
        {"untagged flac", "flac", [](auto) {}, std::nullopt},
    };
    int n = 0;
    for (const auto& c : tagged) {
        // The running number keeps the copies apart, since several rows share an extension and
        // would otherwise land on the same file.
        const QString path = copia(c.ext, QStringLiteral("rg%1").arg(n++));
        c.tag(path);
        expect_lufs(so::leer_etiqueta(path), c.lufs, c.what);
    }

    // A lower-case Vorbis field as another program writes it.
    const QString lower = ffmpeg_media(
        "rg_lower.flac", {"-f", "lavfi", "-i", "sine=duration=1", "-metadata", "replaygain_track_gain=-3.00 dB"});
    expect_lufs(so::leer_etiqueta(lower), -15.0, "flac written by ffmpeg");
    expect_lufs(so::leer_etiqueta(roto("roto.mp3")), std::nullopt, "not a media file");
    expect_lufs(so::leer_etiqueta(file("media/no-existe.flac")), std::nullopt, "no such file");
}

TEST_F(SonoridadTest, GainTextIsReadUpToTheFirstNumberAndRangeChecked)
{
    // The limits apply to the gain, not to the resulting loudness: -30.00 is accepted although it
    // gives 12 LUFS, and -30.01 is refused. Text before the number and a missing unit are both
    // tolerated.
    const struct {
        std::vector<const char*> values;
        std::optional<double> lufs;
    } cases[] = {
        {{"-6.54 dB"}, -11.46}, {{"+2.10 dB"}, -20.10}, {{"3"}, -21.0}, {{"ganancia -30.00 dB"}, 12.0},
        {{"+30 dB"}, -48.0}, {{"+35 dB"}, std::nullopt}, {{"-30.01 dB"}, std::nullopt}, {{"dB"}, std::nullopt},
        {{"   "}, std::nullopt}, {{"-1.00 dB", "-2.00 dB"}, -17.0},  // several entries: the first
    };
    int n = 0;
    for (const auto& c : cases) {
        const QString p = copia("flac", QStringLiteral("t%1").arg(n++));
        vorbis_flac(p, c.values);
        const auto lufs = so::leer_etiqueta(p);
        expect_lufs(lufs, c.lufs, c.values.front());
    }
}

TEST_F(SonoridadTest, MeasurementMatchesFfmpegByHand)
{
    ASSERT_TRUE(so::hay_ffmpeg());
    const QString path = tono("medir.flac", 4.0);
    const Salida s = ejecutar("ffmpeg", {"-nostdin", "-hide_banner", "-i", path, "-af", "ebur128", "-f", "null", "-"});
    ASSERT_EQ(s.code, 0) << s.err.toStdString();
    const double by_hand = resumen_ebur128(s.err);

    const auto lufs = so::medir_con_ffmpeg(path);
    ASSERT_TRUE(lufs);
    EXPECT_NEAR(*lufs, by_hand, 0.5);
    // A check that does not lean on the hand run: if both readings came out as 0, the comparison
    // above would pass and this one would not.
    EXPECT_LT(*lufs, -3.0);

    EXPECT_FALSE(so::medir_con_ffmpeg(roto("roto.mp3")));
    EXPECT_FALSE(so::medir_con_ffmpeg(file("media/no-existe.mp3")));
    EXPECT_FALSE(so::medir_con_ffmpeg(file("media")));  // a folder
}

TEST_F(SonoridadTest, MeasurementReadsTheLastIntegratedValueOnly)
{
    // The progress line carries its own integrated value, -20.1, so a row shows which figure was
    // taken. An out-of-range last value must give nothing and not fall back to -20.1; -70.0 itself
    // is still accepted.
    const QString progreso = "[Parsed_ebur128_0 @ 0x1] t: 0.4  TARGET:-23 LUFS    M: -20.1 S:-120.7     I: -20.1 LUFS  "
                             "     LRA:   0.0 LU\n";
    const struct {
        const char* what;
        QString err;
        std::optional<double> lufs;
    } cases[] = {
        {"summary", progreso + "  Integrated loudness:\n    I:         -23.4 LUFS\n    Threshold: -33.5 LUFS\n", -23.4},
        {"last below -70", progreso + "    I:         -75.0 LUFS\n", std::nullopt},
        {"last above 0", progreso + "    I:         0.5 LUFS\n", std::nullopt},
        {"exactly -70", progreso + "    I:         -70.0 LUFS\n", -70.0},
        {"progress line only", progreso, -20.1},
        {"no unit", "    I:   -23.4\n", std::nullopt},
        {"nothing", "Invalid data found when processing input\n", std::nullopt},
    };
    const QString track = copia("flac", "fake");
    for (const auto& c : cases) {
        const QString dir = falso_ffmpeg(c.err);
        PathGuard path(dir, true);
        const auto lufs = so::medir_con_ffmpeg(track);
        expect_lufs(lufs, c.lufs, c.what);
    }

    // The exact argument list, with a relative path made absolute.
    const QString old_cwd = QDir::currentPath();
    // The folder is changed so that a bare file name can be passed; it is put back before the
    // checks that may leave the test early.
    QDir::setCurrent(file("media"));
    {
        PathGuard path(falso_ffmpeg(cases[0].err), true);
        EXPECT_TRUE(so::medir_con_ffmpeg("fake.flac"));
    }
    QDir::setCurrent(old_cwd);
    QFile args(file("falso/args.txt"));
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    QStringList got = QString::fromUtf8(args.readAll()).split('\n', Qt::SkipEmptyParts);
    // Stops here on a wrong count, because the lines below index the fourth argument.
    ASSERT_EQ(got.size(), 11) << got.join(' ').toStdString();
    EXPECT_TRUE(QFileInfo(got[3]).isAbsolute());
    // Canonical paths are compared because the temporary folder may be reached through a symbolic
    // link. The entry is then replaced by `track`, so the whole list can be compared literally.
    EXPECT_EQ(QFileInfo(got[3]).canonicalFilePath(), QFileInfo(track).canonicalFilePath());
    got[3] = track;
    EXPECT_EQ(got,
        (QStringList{"-nostdin", "-hide_banner", "-i", track, "-map", "a:0", "-af", "ebur128", "-f", "null", "-"}));
}

TEST_F(SonoridadTest, MeasurementPastTheTimeLimitGivesNothing)
{
    const QString track = copia("flac", "lento");  // made by the real ffmpeg first
    // The fake sleeps for 30 seconds against a limit of one.
    PathGuard path(falso_ffmpeg({}, true), true);
    EXPECT_FALSE(so::medir_con_ffmpeg(track, 1));
}

TEST_F(SonoridadTest, WithoutFfmpegOnlyTagsAreRead)
{
    const QString con_tag = copia("flac", "con");
    vorbis_flac(con_tag, {"-6.54 dB"});
    const Song a = song("Con etiqueta", con_tag);
    const Song b = song("Sin etiqueta", copia("flac", "sin"));

    {
        // The folder is never created, so PATH leads nowhere. Both tones were copied above, while
        // the real ffmpeg could still be found.
        PathGuard path(file("vacio"), false);
        EXPECT_FALSE(so::hay_ffmpeg());
        EXPECT_FALSE(so::medir_con_ffmpeg(b.path));
        EXPECT_EQ(so::analizar_biblioteca(), (so::Resumen{.total = 2, .por_etiqueta = 1, .sin_medir = 1}));
    }
    EXPECT_TRUE(so::hay_ffmpeg());  // PATH is looked up afresh

    EXPECT_DOUBLE_EQ(leer(a.id).gain_db, -11.46);
    EXPECT_EQ(leer(a.id).gain_origen, "tag");
    EXPECT_EQ(leer(b.id).gain_origen, "");
    // A song that could not be measured keeps an empty origin, so a later run takes it up again.
    EXPECT_EQ(so::pendientes(), 1);

    // Measurement switched off by the caller works the same way.
    EXPECT_EQ(so::analizar_biblioteca({}, false).sin_medir, 1);
    EXPECT_EQ(so::pendientes(), 1);
}

TEST_F(SonoridadTest, AnalysisStoresTagsAndMeasurementsOfPlayableSongsOnly)
{
    const QString con_tag = copia("mp3", "tag");
    txxx(con_tag, {{"replaygain_track_gain", "-6.54 dB"}});
    const Song etiquetada = song("Etiquetada", con_tag);
    const Song medible = song("Medible", tono("analisis.flac", 2.0));
    const Song rota = song("Rota", roto("rota.flac"));
    const Song ausente = song("Ausente", copia("flac", "ausente"), true, true);
    const Song inactiva = song("Inactiva", copia("flac", "inactiva"), false);
    const Song hecha = song("Hecha", copia("flac", "hecha"));
    // The tone has no tag and the value is made up, so a second analysis of this song would show
    // as a changed figure.
    so::guardar(hecha.id, -12.346, "medido");
    so::guardar(inactiva.id, -10.0, "tag");
    // Pending are the tagged, the measurable and the broken song; the missing one, the inactive
    // one and the one already done are left out. The two analysed are the values stored by hand
    // just above.
    EXPECT_EQ(so::pendientes(), 3);
    EXPECT_EQ(so::analizadas(), 2);

    EXPECT_EQ(so::analizar_biblioteca(), (so::Resumen{.total = 3, .por_etiqueta = 1, .medidas = 1, .sin_medir = 1}));

    EXPECT_DOUBLE_EQ(leer(etiquetada.id).gain_db, -11.46);
    EXPECT_EQ(leer(etiquetada.id).gain_origen, "tag");
    const Song m = leer(medible.id);
    EXPECT_EQ(m.gain_origen, "medido");
    // Stored values have two decimals, so a fresh measurement may differ by up to half a
    // hundredth.
    EXPECT_NEAR(m.gain_db, *so::medir_con_ffmpeg(medible.path), 0.005);
    EXPECT_DOUBLE_EQ(m.gain_db, std::round(m.gain_db * 100) / 100);  // two decimals
    EXPECT_EQ(leer(rota.id).gain_origen, "");
    EXPECT_EQ(leer(ausente.id).gain_origen, "");
    EXPECT_DOUBLE_EQ(leer(hecha.id).gain_db, -12.35);  // rounded when stored, not measured again

    // Missing or inactive songs that were measured count in analizadas only.
    EXPECT_EQ(so::pendientes(), 1);
    EXPECT_EQ(so::analizadas(), 4);

    // The broken file stays pending and is tried again, within the limit.
    const so::Resumen again = so::analizar_biblioteca({}, true, 1);
    EXPECT_EQ(again.total, 1);
    EXPECT_EQ(again.sin_medir, 1);

    so::olvidar_todo();
    EXPECT_EQ(so::analizadas(), 0);
    // The broken song and the three active ones whose values were wiped. The missing and the
    // inactive song stay out, although the inactive one lost its value too.
    EXPECT_EQ(so::pendientes(), 4);
    EXPECT_DOUBLE_EQ(leer(hecha.id).gain_db, 0.0);
}

TEST_F(SonoridadTest, CancelledAtTheThirdSongKeepsTheFirstTwo)
{
    std::vector<Song> songs;
    for (int i = 0; i < 4; ++i) {
        const QString p = copia("flac", QStringLiteral("c%1").arg(i));
        vorbis_flac(p, {"-1.00 dB"});
        songs.push_back(song(QStringLiteral("Cancion %1").arg(i + 1), p));
    }
    QStringList calls;
    const so::Resumen r = so::analizar_biblioteca([&](int actual, int total, const QString& titulo) {
        calls << QStringLiteral("%1/%2 %3").arg(actual).arg(total).arg(titulo);
        // The callback runs before its song is handled, so refusing at 3 gives three calls but
        // only two stored songs, while `total` stays at 4.
        return actual < 3;
    });
    EXPECT_EQ(r, (so::Resumen{.total = 4, .por_etiqueta = 2, .cancelado = true}));
    EXPECT_EQ(calls, (QStringList{"1/4 Cancion 1", "2/4 Cancion 2", "3/4 Cancion 3"}));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(leer(songs[i].id).gain_origen, i < 2 ? "tag" : "") << i;
    EXPECT_EQ(so::pendientes(), 2);
}

TEST_F(SonoridadTest, GuiThreadSeesAValueAsSoonAsTheWorkerStoresIt)
{
    get_config().set("nivel_objetivo", -16);
    const QString p1 = copia("flac", "w1");
    vorbis_flac(p1, {"+9.00 dB"});  // -27 LUFS: plays as it is
    const QString p2 = copia("flac", "w2");
    vorbis_flac(p2, {"-9.00 dB"});  // -9 LUFS: 7 dB down
    const Song s1 = song("Uno", p1);
    const Song s2 = song("Dos", p2);
    EXPECT_DOUBLE_EQ(so::ganancia_para(leer(s2.id)), 0.0);  // the GUI connection is open

    // Two promises fix the interleaving without sleeps: the worker reports when song 1 is stored
    // and song 2 not yet begun, then waits until this thread has looked at the database.
    std::promise<void> stored_first, checked;
    std::future<void> checked_f = checked.get_future();
    so::Resumen r;
    std::thread worker([&] {
        r = so::analizar_biblioteca([&](int actual, int, const QString&) {
            if (actual == 2) {
                stored_first.set_value();
                checked_f.wait();
            }
            return true;
        });
        // Closes the worker's database connection from the thread that used it, before that thread
        // ends.
        get_db().close();
    });
    stored_first.get_future().wait();
    // Only EXPECT may be used until the join: an ASSERT would return with the worker still
    // blocked, and destroying a joinable std::thread terminates the program.
    const Song first = leer(s1.id);
    EXPECT_EQ(first.gain_origen, "tag");
    EXPECT_DOUBLE_EQ(first.gain_db, -27.0);
    EXPECT_EQ(leer(s2.id).gain_origen, "");
    checked.set_value();
    worker.join();

    // `r` is written by the worker without a lock; reading it is sound only because join comes
    // first.
    EXPECT_EQ(r.por_etiqueta, 2);
    EXPECT_NEAR(so::factor_para(leer(s2.id)), 0.4467, 0.00005);
}

}  // namespace
