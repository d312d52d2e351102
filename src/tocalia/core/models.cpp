/*
 * Converts loosely typed values, mostly database columns, into the records and texts the rest of
 * the program shows. Each from_row reads its columns through the small as_ helpers, which replace
 * null or unusable values with defaults, so the formatting code further on gets plain numbers and
 * strings. Nothing here keeps state between calls.
 */
#include "tocalia/core/models.h"

#include "tocalia/core/db.h"

#include <cmath>

namespace tocalia {

QString format_duration(double seconds)
{
    if (!std::isfinite(seconds))
        return QStringLiteral("0:00");
    // nearbyint rounds halves to the even neighbour in the default mode.
    const double rounded = std::nearbyint(seconds);
    // Rounding comes before the split into units, so 59.6 becomes 60 and prints as 1:00, not 0:60.
    // The upper cap keeps the cast within the range of long long. As an example, 3725 gives 1
    // hour, 2 minutes and 5 seconds: 1:02:05.
    const long long total = rounded < 0 ? 0 : static_cast<long long>(std::min(rounded, 9.0e15));
    const long long h = total / 3600;
    const long long m = (total % 3600) / 60;
    const long long s = total % 60;
    if (h > 0)
        return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

QString format_duration(const QVariant& seconds)
{
    bool ok = false;
    double d = 0.0;
    // Text is trimmed before parsing, so " 215 " gives 3:35. Whatever does not convert to a number
    // gives 0:00.
    if (seconds.typeId() == QMetaType::QString)
        d = seconds.toString().trimmed().toDouble(&ok);
    else
        d = seconds.toDouble(&ok);
    return ok ? format_duration(d) : QStringLiteral("0:00");
}

QString numero_de_lista(int position)
{
    if (position < 0)
        return QString::number(position);
    return QStringLiteral("%1").arg(position, 2, 10, QLatin1Char('0'));
}

bool es_ruta_de_video(const QString& path)
{
    // The directory needs no separate handling: for "a.b/clip" the text from the last point is
    // ".b/clip", which is not in the list. Lowering the case lets ".MP4" match.
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 && VIDEO_SUFFIXES.contains(path.mid(dot).toLower());
}

namespace {

qint64 as_int(const QVariant& v, qint64 fallback = 0)
{
    bool ok = false;
    const qint64 n = v.toLongLong(&ok);
    return ok ? n : fallback;
}

double as_real(const QVariant& v)
{
    bool ok = false;
    const double d = v.toDouble(&ok);
    // Infinities and NaN also become 0, so durations and gains read from a row are finite.
    return ok && std::isfinite(d) ? d : 0.0;
}

QString as_text(const Row& row, const char* column)
{
    return row.value(QLatin1String(column), QString()).toString();
}

bool as_flag(const Row& row, const char* column, bool fallback)
{
    const QVariant v = row.value(QLatin1String(column));
    // The fallback covers only a null value. Text that is not a number goes through as_int,
    // becomes 0 and so reads as false, even where the fallback is true.
    return v.isNull() ? fallback : as_int(v) != 0;
}

}  // namespace

Genre Genre::from_row(const Row& row)
{
    Genre g;
    g.id = as_int(row[QStringLiteral("id")]);
    g.name = row[QStringLiteral("name")].toString();
    g.code = row[QStringLiteral("code")].toString();
    g.position = static_cast<int>(as_int(row.value(QStringLiteral("position"))));
    g.active = as_flag(row, "active", true);
    // Stays 0 when the query did not compute a count, so 0 does not prove that the genre has no
    // songs.
    g.song_count = static_cast<int>(as_int(row.value(QStringLiteral("song_count"))));
    return g;
}

Artist Artist::from_row(const Row& row)
{
    Artist a;
    a.id = as_int(row[QStringLiteral("id")]);
    a.genre_id = as_int(row[QStringLiteral("genre_id")]);
    a.name = row[QStringLiteral("name")].toString();
    a.folder = row[QStringLiteral("folder")].toString();
    a.active = as_flag(row, "active", true);
    a.song_count = static_cast<int>(as_int(row.value(QStringLiteral("song_count"))));
    return a;
}

QString texto_del_fallo(const std::exception& e)
{
    // The specific types are tried first, since what() is the last resort for exceptions that
    // carry no message of their own for people.
    if (const auto* r = dynamic_cast<const Rechazo*>(&e))
        return r->mensaje();
    if (const auto* d = dynamic_cast<const DatabaseError*>(&e))
        return QStringLiteral("La base de datos rechazo la operacion: %1").arg(d->message());
    return QString::fromUtf8(e.what());
}

Song Song::from_row(const Row& row)
{
    Song s;
    s.id = as_int(row[QStringLiteral("id")]);
    s.artist_id = as_int(row[QStringLiteral("artist_id")]);
    s.code = row[QStringLiteral("code")].toString();
    s.title = row[QStringLiteral("title")].toString();
    s.artist_name = row[QStringLiteral("artist_name")].toString();
    s.path = row[QStringLiteral("path")].toString();
    s.duration = as_real(row[QStringLiteral("duration")]);
    s.album = as_text(row, "album");
    s.play_count = static_cast<int>(as_int(row.value(QStringLiteral("play_count"))));
    // With both flags left out of a query, the song counts as present and active.
    s.missing = as_flag(row, "missing", false);
    s.active = as_flag(row, "active", true);
    s.genre_name = as_text(row, "genre_name");
    s.gain_db = as_real(row.value(QStringLiteral("gain_db")));
    s.gain_origen = as_text(row, "gain_origen");
    return s;
}

}  // namespace tocalia
