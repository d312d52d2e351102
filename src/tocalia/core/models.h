// The records the catalogue, queue, engine, screens and read API exchange.
// They are values: built once from a database row, copied freely between
// threads, never changed afterwards (a changed song is read again).
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <stdexcept>

namespace tocalia {

class Row;

// Base of every domain refusal (QueueError, CreditError, catalogue errors):
// what() and mensaje() carry the Spanish text shown to people.
class Rechazo : public std::runtime_error {
public:
    explicit Rechazo(const QString& mensaje)
        : std::runtime_error(mensaje.toStdString())
        , mensaje_(mensaje)
    {
    }
    const QString& mensaje() const { return mensaje_; }

private:
    QString mensaje_;
};

// The text a person reads for a failure: a refusal's own message, SQLite's
// message without the statement, or the exception's text.
QString texto_del_fallo(const std::exception& e);

// Outcome of an operation that reports by value instead of refusing
// (hardware, power-off, updates): whether it succeeded, and the Spanish text
// to show either way.
struct Resultado {
    bool ok = false;
    QString mensaje;
};

// Extensions (lower case, with the point) that make a song a music video.
// Inline, so every file that includes this header sees it initialised before
// its own static lists built from it.
inline const QStringList VIDEO_SUFFIXES = {
    QStringLiteral(".avi"),
    QStringLiteral(".m4v"),
    QStringLiteral(".mkv"),
    QStringLiteral(".mov"),
    QStringLiteral(".mp4"),
    QStringLiteral(".mpg"),
    QStringLiteral(".wmv"),
    QStringLiteral(".mpeg"),
};

// Highest list number a patron can type (three digits).
inline constexpr int MAX_INDICE_LISTA = 999;

// "m:ss", or "h:mm:ss" from an hour; halves round to even; negatives and
// non-numbers give "0:00".
QString format_duration(double seconds);
QString format_duration(const QVariant& seconds);

// A 1-based list position with at least two digits ("01", "99", "100").
QString numero_de_lista(int position);

// True when the text from the path's last point is a video suffix.
bool es_ruta_de_video(const QString& path);

struct Genre {
    qint64 id = 0;
    QString name;
    QString code;
    int position = 0;
    bool active = true;
    int song_count = 0;

    // Needs id, name, code; other columns are taken when present.
    static Genre from_row(const Row& row);
};

struct Artist {
    qint64 id = 0;
    qint64 genre_id = 0;
    QString name;
    QString folder;
    bool active = true;
    int song_count = 0;

    // Needs id, genre_id, name, folder.
    static Artist from_row(const Row& row);
};

struct Song {
    qint64 id = 0;
    qint64 artist_id = 0;
    QString code;
    QString title;
    QString artist_name;
    QString album;
    double duration = 0.0;
    QString path;
    int play_count = 0;
    bool missing = false;
    bool active = true;
    QString genre_name;
    double gain_db = 0.0;
    QString gain_origen;

    QString duration_str() const { return format_duration(duration); }
    bool is_video() const { return es_ruta_de_video(path); }

    // Needs id, artist_id, code, title, artist_name, path, duration.
    static Song from_row(const Row& row);
};

struct QueueItem {
    qint64 id = 0;  // the queue row's id, not the song's
    Song song;
    int priority = 0;
    QString added_at;

    bool is_vip() const { return priority > 0; }
};

}  // namespace tocalia
