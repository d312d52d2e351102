/*
 * Finds how loud each song is and how far it must be turned down. The loudness comes from the
 * track gain in the file's tags, read with TagLib, or else from a run of ffmpeg.
 * analizar_biblioteca does this for the songs still without a value and stores the result;
 * ganancia_para and factor_para later work from the stored fields and never open the file. An
 * empty gain_origen marks a song as not measured, and gain_db means nothing without it.
 */
#include "tocalia/playback/sonoridad.h"

#include "tocalia/core/config.h"
#include "tocalia/core/db.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>
#include <cmath>

#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4tag.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/trueaudiofile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace tocalia::sonoridad {

namespace {

// ReplayGain's 89 dB reference level, as integrated loudness.
constexpr double REFERENCIA_LUFS = -18.0;
// A tag beyond this in either direction is ignored, so accepted tags give between -48 and +12
// LUFS.
constexpr double GANANCIA_MAX_DB = 30.0;
// Both ends of the measured range are still accepted.
constexpr double MEDIDA_MIN_LUFS = -70.0;
constexpr double MEDIDA_MAX_LUFS = 0.0;

const char* const CLAVE_RG = "replaygain_track_gain";

// Empty when no ffmpeg is found, which medir and hay_ffmpeg test for.
QString programa_ffmpeg()
{
    // Asked at every call, so a PATH changed while running is honoured.
    return QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
}

// Text of bytes as UTF-8, with undecodable bytes dropped rather than replaced.
QString texto_utf8(const QByteArray& bytes)
{
    QString t = QString::fromUtf8(bytes);
    t.remove(QChar::ReplacementCharacter);
    return t;
}

QString texto(const TagLib::String& s)
{
    // `true` asks TagLib for UTF-8, which is what fromStdString expects.
    return QString::fromStdString(s.to8Bit(true));
}

QString primero(const TagLib::StringList& values)
{
    return values.isEmpty() ? QString() : texto(values.front());
}

// The tags of a file that can hold a track gain, whatever the container.
struct Etiquetas {
    // All four pointers are borrowed from the TagLib file and die with it; null means the file has
    // no such tag.
    TagLib::Ogg::XiphComment* xiph = nullptr;
    TagLib::APE::Tag* ape = nullptr;
    TagLib::ID3v2::Tag* id3 = nullptr;
    TagLib::MP4::Tag* mp4 = nullptr;
};

Etiquetas etiquetas_de(TagLib::File* f)
{
    Etiquetas e;
    // Ogg, MP4, WAV and AIFF files have one tag of their own kind.
    e.xiph = dynamic_cast<TagLib::Ogg::XiphComment*>(f->tag());
    e.id3 = dynamic_cast<TagLib::ID3v2::Tag*>(f->tag());
    e.mp4 = dynamic_cast<TagLib::MP4::Tag*>(f->tag());
    // The others hold several tags behind one merged view.
    if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(f)) {
        e.xiph = flac->xiphComment();
        // TagLib can hand out a tag object for a tag the file does not hold, so the has... call
        // comes first, here and in the branches below.
        e.id3 = flac->hasID3v2Tag() ? flac->ID3v2Tag() : nullptr;
    } else if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(f)) {
        e.id3 = mpeg->hasID3v2Tag() ? mpeg->ID3v2Tag() : nullptr;
        e.ape = mpeg->hasAPETag() ? mpeg->APETag() : nullptr;
    } else if (auto* ape = dynamic_cast<TagLib::APE::File*>(f)) {
        e.ape = ape->hasAPETag() ? ape->APETag() : nullptr;
    } else if (auto* wv = dynamic_cast<TagLib::WavPack::File*>(f)) {
        e.ape = wv->hasAPETag() ? wv->APETag() : nullptr;
    } else if (auto* mpc = dynamic_cast<TagLib::MPC::File*>(f)) {
        e.ape = mpc->hasAPETag() ? mpc->APETag() : nullptr;
    } else if (auto* tta = dynamic_cast<TagLib::TrueAudio::File*>(f)) {
        e.id3 = tta->hasID3v2Tag() ? tta->ID3v2Tag() : nullptr;
    }
    return e;
}

// TagLib keeps Vorbis field names and APE item keys in upper case, so these
// lookups ignore the case the file was written with.
QString valor_xiph(const TagLib::Ogg::XiphComment* x)
{
    if (!x)
        return {};
    const auto& map = x->fieldListMap();
    const auto it = map.find(TagLib::String(CLAVE_RG).upper());
    return it == map.end() ? QString() : primero(it->second);
}

QString valor_ape(const TagLib::APE::Tag* ape)
{
    if (!ape)
        return {};
    const auto& map = ape->itemListMap();
    const auto it = map.find(TagLib::String(CLAVE_RG).upper());
    if (it == map.end())
        return {};
    const TagLib::APE::Item& item = it->second;
    // Binary items hold raw bytes instead of a list of strings, so they are decoded here.
    if (item.type() == TagLib::APE::Item::Binary) {
        const TagLib::ByteVector b = item.binaryData();
        return texto_utf8(QByteArray(b.data(), static_cast<qsizetype>(b.size())));
    }
    return primero(item.values());
}

// The description is compared exactly as written, so valor_ganancia calls this once in lower and
// once in upper case.
QString valor_txxx(TagLib::ID3v2::Tag* id3, const TagLib::String& descripcion)
{
    if (!id3)
        return {};
    auto* frame = TagLib::ID3v2::UserTextIdentificationFrame::find(id3, descripcion);
    if (!frame)
        return {};
    // The first field is the description itself.
    const TagLib::StringList fields = frame->fieldList();
    // A frame with the fields "replaygain_track_gain" and "-6.50 dB" gives the second; one with a
    // description alone gives nothing.
    return fields.size() > 1 ? texto(fields[1]) : QString();
}

QString valor_mp4(const TagLib::MP4::Tag* mp4)
{
    static const TagLib::String clave(std::string("----:com.apple.iTunes:") + CLAVE_RG);
    if (!mp4 || !mp4->contains(clave))
        return {};
    const TagLib::MP4::Item item = mp4->item(clave);
    const TagLib::StringList textos = item.toStringList();
    if (!textos.isEmpty())
        return primero(textos);
    // A free-form item may be stored as raw data instead of text, and then the string list is
    // empty.
    const TagLib::ByteVectorList datos = item.toByteVectorList();
    if (datos.isEmpty())
        return {};
    const TagLib::ByteVector& b = datos.front();
    return texto_utf8(QByteArray(b.data(), static_cast<qsizetype>(b.size())));
}

// The first non-empty track gain in the order of the keys
// replaygain_track_gain (Vorbis), REPLAYGAIN_TRACK_GAIN (APE or Vorbis),
// TXXX:replaygain_track_gain, TXXX:REPLAYGAIN_TRACK_GAIN, MP4 free-form.
QString valor_ganancia(const Etiquetas& e)
{
    const TagLib::String minusculas(CLAVE_RG);
    const QString valores[] = {valor_xiph(e.xiph), valor_ape(e.ape), valor_txxx(e.id3, minusculas),
        valor_txxx(e.id3, minusculas.upper()), valor_mp4(e.mp4)};
    // The first text that is not empty settles it, whether or not it contains a number;
    // leer_etiqueta checks that afterwards.
    for (const QString& v : valores) {
        if (!v.isEmpty())
            return v;
    }
    return {};
}

const QRegularExpression& numero()
{
    static const QRegularExpression re(QStringLiteral("-?[0-9]+(?:\\.[0-9]+)?"));
    return re;
}

// Blocks the calling thread until ffmpeg ends or the limit runs out. Nothing comes back when the
// program or file is missing, the start fails, time runs out or no usable figure is printed.
std::optional<double> medir(const QString& programa, const QString& path, int limite_segundos)
{
    const QFileInfo info(path);
    if (programa.isEmpty() || !info.isFile())
        return std::nullopt;

    QProcess p;
    p.setProgram(programa);
    // An absolute path, so that ffmpeg opens exactly the file checked above
    // and never reads a name as a protocol ("concat:", "http:").
    p.setArguments({QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-i"),
        info.absoluteFilePath(), QStringLiteral("-map"), QStringLiteral("a:0"), QStringLiteral("-af"),
        QStringLiteral("ebur128"), QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    p.setStandardInputFile(QProcess::nullDevice());
    // The filter reports on standard error, so that channel alone stays connected and is read
    // after the run.
    p.setStandardOutputFile(QProcess::nullDevice());
#ifdef Q_OS_WIN
    // Keeps a console window from popping up for each song.
    p.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* args) { args->flags |= CREATE_NO_WINDOW; });
#endif
    p.start();
    if (!p.waitForStarted())
        return std::nullopt;
    // A limit of 0 or less becomes one second.
    if (!p.waitForFinished(std::max(1, limite_segundos) * 1000)) {
        p.kill();
        // Waits for the killed process to go, so that the QProcess is not destroyed while it still
        // runs.
        p.waitForFinished();
        return std::nullopt;
    }
    const QString err = texto_utf8(p.readAllStandardError());

    // Every progress line carries "I: x LUFS" too; the last one is the summary.
    static const QRegularExpression integrada(QStringLiteral("I:[ \\t]*(-?[0-9]+(?:\\.[0-9]+)?)[ \\t]*LUFS"));
    // Walks back from the end of the text. lastIndexOf takes -1 as "from the last character", so
    // after a hit at 0 the loop has to end here, or it would start over for ever.
    for (qsizetype pos = err.lastIndexOf(QLatin1String("I:")); pos >= 0;
         pos = pos > 0 ? err.lastIndexOf(QLatin1String("I:"), pos - 1) : -1) {
        // Anchored so that the match belongs to this very "I:" and not to a later one already
        // rejected.
        const auto m =
            integrada.match(err, pos, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
        if (!m.hasMatch())
            continue;
        const double lufs = m.captured(1).toDouble();
        // An implausible summary ends the search; an earlier progress line covers only part of the
        // song.
        if (lufs < MEDIDA_MIN_LUFS || lufs > MEDIDA_MAX_LUFS)
            return std::nullopt;
        return lufs;
    }
    return std::nullopt;
}

}  // namespace

double ganancia_para(const Song& song)
{
    Config& cfg = get_config();
    if (!cfg.attr_bool(QStringLiteral("nivelar_volumen")))
        return 0.0;
    const double objetivo = cfg.attr_int(QStringLiteral("nivel_objetivo"));
    // An unmeasured song may hold 0 in gain_db, as olvidar_todo leaves it, and that would read as
    // extremely loud and be turned down.
    if (song.gain_origen.isEmpty())
        return 0.0;
    // Songs are only ever turned down. With a target of -16, a song at -9 LUFS asks for -7 dB,
    // limited by TOPE_DB; one at -20 asks for +4, which the next line makes 0.
    const double correccion = std::clamp(objetivo - song.gain_db, -TOPE_DB, TOPE_DB);
    return std::min(correccion, 0.0);
}

// Decibels to an amplitude factor: 0 dB gives 1.0 and -6 dB about 0.5. The gain is never positive,
// so the factor never exceeds 1.
double factor_para(const Song& song)
{
    return std::pow(10.0, ganancia_para(song) / 20.0);
}

std::optional<double> leer_etiqueta(const QString& path)
{
#ifdef Q_OS_WIN
    const TagLib::FileName nombre(reinterpret_cast<const wchar_t*>(path.utf16()));
#else
    // Kept in a variable because the TagLib name only points at these bytes.
    const QByteArray local = QFile::encodeName(path);
    const TagLib::FileName nombre(local.constData());
#endif
    // `false` skips the audio properties, since only the tags are needed.
    const TagLib::FileRef ref(nombre, false);
    if (ref.isNull() || !ref.file()->isValid())
        return std::nullopt;

    const QString valor = valor_ganancia(etiquetas_de(ref.file()));
    const auto m = numero().match(valor);
    if (!m.hasMatch())
        return std::nullopt;
    const double ganancia = m.captured().toDouble();
    if (ganancia < -GANANCIA_MAX_DB || ganancia > GANANCIA_MAX_DB)
        return std::nullopt;
    // The gain says how far the track is from the reference: -6.5 dB means 6.5 dB too loud, so -18
    // + 6.5 = -11.5 LUFS.
    return REFERENCIA_LUFS - ganancia;
}

std::optional<double> medir_con_ffmpeg(const QString& path, int limite_segundos)
{
    return medir(programa_ffmpeg(), path, limite_segundos);
}

bool hay_ffmpeg()
{
    return !programa_ffmpeg().isEmpty();
}

// Uses the same conditions as the query in analizar_biblioteca, so it counts what a run without a
// limit would visit.
int pendientes()
{
    return get_db()
        .scalar(
            QStringLiteral("SELECT COUNT(*) FROM songs WHERE active = 1 AND missing = 0 AND gain_origen = ''"), {}, 0)
        .toInt();
}

// Also counts inactive and missing songs, so it does not add up with pendientes to the active
// ones.
int analizadas()
{
    return get_db().scalar(QStringLiteral("SELECT COUNT(*) FROM songs WHERE gain_origen <> ''"), {}, 0).toInt();
}

// Rounds to two decimals: -11.456 is stored as -11.46. `origen` must not be empty, or the song
// still counts as pending.
void guardar(qint64 song_id, double lufs, const QString& origen)
{
    get_db().execute(QStringLiteral("UPDATE songs SET gain_db = ?, gain_origen = ? WHERE id = ?"),
        {std::round(lufs * 100.0) / 100.0, origen, song_id});
}

// Each result is stored as soon as it is known, so cancelling keeps the work done so far. Songs
// without a result keep their empty gain_origen and are tried again by the next run.
Resumen analizar_biblioteca(const Progreso& progreso, bool usar_ffmpeg, int limite)
{
    // A negative LIMIT means none to SQLite.
    const Rows canciones = get_db().query(QStringLiteral("SELECT id, title, path FROM songs WHERE active = 1 AND "
                                                         "missing = 0 AND gain_origen = '' ORDER BY id LIMIT ?"),
        {limite > 0 ? limite : -1});

    Resumen r;
    r.total = static_cast<int>(canciones.size());
    // Looked up once for the whole run; an empty name leaves the tags as the only source.
    const QString programa = usar_ffmpeg ? programa_ffmpeg() : QString();

    int n = 0;
    for (const Row& c : canciones) {
        ++n;
        const QString titulo = c[1].toString();
        // Called before the song is touched, with n counting from 1; returning false leaves this
        // song unanalysed and out of the counters.
        if (progreso && !progreso(n, r.total, titulo)) {
            r.cancelado = true;
            break;
        }
        const QString path = c[2].toString();
        QString origen = QStringLiteral("tag");
        std::optional<double> lufs = leer_etiqueta(path);
        if (!lufs && !programa.isEmpty()) {
            lufs = medir(programa, path, LIMITE_MEDICION_S);
            origen = QStringLiteral("medido");
        }
        if (!lufs) {
            ++r.sin_medir;
            continue;
        }
        guardar(c[0].toLongLong(), *lufs, origen);
        ++(origen == QLatin1String("tag") ? r.por_etiqueta : r.medidas);
    }
    return r;
}

// Covers inactive and missing songs too. Until they are analysed again, ganancia_para gives 0 for
// them all.
void olvidar_todo()
{
    get_db().execute(QStringLiteral("UPDATE songs SET gain_db = 0, gain_origen = ''"));
}

}  // namespace tocalia::sonoridad
