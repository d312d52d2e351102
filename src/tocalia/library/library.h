// The music library: genres made by hand, artists that are folders on disk,
// songs found below those folders, each with a stable numeric code.
//
// Catalogue (library.cpp): genre and artist operations, song codes and every
// catalogue query. Scanning (library_scan.cpp): brings `songs` in line with
// the disk. All functions work on the process-wide database (get_db) and
// settings (get_config) and keep no state of their own, so any thread may call
// them on its own connection; only one scan may run at a time.
//
// Refusals throw LibraryError with the Spanish text to show; database failures
// (DatabaseError) are not caught here. Playable songs (active 1, missing 0)
// are the only ones any list, count, search, random choice or code look-up
// returns, except get_song and list_songs_with_missing.
#pragma once

#include "tocalia/core/models.h"

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <optional>

namespace tocalia {

class Database;

namespace library {

// Media file suffixes, lower case with the point.
extern const QStringList AUDIO_EXTS;
extern const QStringList& VIDEO_EXTS;  // VIDEO_SUFFIXES itself
extern const QStringList MEDIA_EXTS;  // the union of both

// An invalid argument to a catalogue operation (empty or repeated name, code
// in use, folder or genre that does not exist).
class LibraryError : public Rechazo {
public:
    using Rechazo::Rechazo;
};

// ---------------------------------------------------------------- genres

// Ordered by position, then code; song_count = playable songs of the genre.
QList<Genre> list_genres(bool solo_activos = true, bool con_canciones = false);
std::optional<Genre> get_genre(qint64 id);
// The active genre whose code is `code` padded with zeros to two digits.
std::optional<Genre> get_genre_by_code(const QString& code);
// Lowest unused code of 01..99; throws when all 99 are taken.
QString next_genre_code();
// A new active genre at the end of the order; `code` (padded to two digits)
// or the next free one.
Genre create_genre(const QString& name, const std::optional<QString>& code = std::nullopt);
void rename_genre(qint64 id, const QString& name);
// Cascades to its artists, their songs and queue entries; files stay.
void delete_genre(qint64 id);
// One place up (delta -1) or down (+1); positions become 1..n.
void move_genre(qint64 id, int delta);

// ---------------------------------------------------------------- artists

// Active artists of the genre by name (case-insensitive ASCII), with counts.
QList<Artist> list_artists(qint64 genre_id, bool con_canciones = true);
std::optional<Artist> get_artist(qint64 id);
// Registers the folder (absolute, symbolic links resolved) in the genre, or
// reactivates and returns the artist that already has it there.
Artist add_artist_folder(qint64 genre_id, const QString& folder, const std::optional<QString>& name = std::nullopt);
// One artist per immediate subfolder, in code-point path order; subfolders
// that cannot be registered are skipped.
QList<Artist> add_artist_folders_from_parent(qint64 genre_id, const QString& parent);
void rename_artist(qint64 id, const QString& name);
void delete_artist(qint64 id);
// Its songs keep their codes. A genre that does not exist or already has the
// folder makes the database refuse (DatabaseError) and nothing changes.
void move_artist(qint64 artist_id, qint64 genre_id);

// ---------------------------------------------------------------- song codes

// The number left-padded with zeros to `largo` digits, never truncated.
QString format_code(qint64 number, int largo);
// The playable song whose code is exactly `code` (no padding here).
std::optional<Song> get_song_by_code(const QString& code);
// The song with that id, whatever its flags.
std::optional<Song> get_song(qint64 id);
// Gives every song (missing ones too) a new code in genre position, genre
// code, artist name and title order, in one transaction. `largo` 0 or absent
// means largo_codigo; absent `inicial` means codigo_inicial.
int renumber_all(std::optional<qint64> inicial = std::nullopt, std::optional<int> largo = std::nullopt);

// ---------------------------------------------------------------- queries

QList<Song> list_songs_by_artist(qint64 artist_id);
QList<Song> list_songs_by_genre(qint64 genre_id);
// The songs list_songs_by_genre (de_genero) or list_songs_by_artist would
// give for `id`, in the same order, with the active ones whose file is
// missing among them (Song::missing tells them apart). For listing: the
// songs carry their id, artist id, code, title, performer, path, duration
// and flags; album, plays, gain and genre name stay empty.
QList<Song> list_songs_with_missing(bool de_genero, qint64 id);
// Title, performer, artist name or code contain `texto` (SQL LIKE: ASCII
// case folding, "%" and "_" stay wildcards); ordered by title.
QList<Song> search_songs(const QString& texto, int limite = 200);
// search_songs with the active songs whose file is missing among the found
// (Song::missing tells them apart), in the same order, `limite` in all.
QList<Song> search_songs_with_missing(const QString& texto, int limite = 200);
// Gives the search index the songs added since it last took any, and those a
// scan changed while the index waited (see the scans below), in transactions
// of a few milliseconds; returns how many. Scans call it at their end.
// Unless a scan is running: then it does nothing and returns 0 (that scan
// does it when it ends). Searches find those songs meanwhile, more slowly.
int indexar_busqueda_pendiente();
// Up to `cantidad` distinct playable songs drawn uniformly, optionally only
// from the given genres and never one of `excluir_ids`.
QList<Song> random_songs(int cantidad = 1, const QList<qint64>& genre_ids = {}, const QList<qint64>& excluir_ids = {});
// Playable songs played at least once, most played first.
QList<Song> top_songs(int limite = 20);
// Keys generos, artistas, canciones, faltantes, reproducciones (qlonglong)
// and duracion_total (double, seconds).
QVariantMap library_stats();
// Its first three, read from indexes only (the others need every song row).
struct Tamanio {
    qint64 generos = 0;
    qint64 artistas = 0;
    qint64 canciones = 0;
};
Tamanio library_size();

// ---------------------------------------------------------------- scanning

// What one scan did. `actualizadas` counts changed files read again and songs
// taken over from another artist; `revividas` missing songs found again.
struct ScanResult {
    int agregadas = 0;
    int actualizadas = 0;
    int faltantes = 0;
    int revividas = 0;
    QStringList errores;

    void merge(const ScanResult& other);
    // "{agregadas} nuevas, {actualizadas} actualizadas, {revividas}
    // recuperadas, {faltantes} no encontradas"
    QString resumen() const;
};

// Called synchronously on the scanning thread with each progress text.
using Progreso = std::function<void(const QString&)>;

// A leading track number ("01 - ", "7.", "12)") of a title.
extern const QRegularExpression TRACK_PREFIX;

// What a scan stores from a file.
struct DatosArchivo {
    QString title;
    QString artist_name;  // empty when the tags name no performer
    QString album;
    double duration = 0.0;
};

// One scan at a time, across processes: an exclusive advisory lock (flock)
// on "escaneo.lock" beside the database, held for the object's life. The
// kernel drops it when the process ends, however it ends, so a killed scan
// never leaves it held; child processes do not inherit it. Throws
// LibraryError "Ya hay un escaneo en curso." at once when another process or
// another thread holds it. The scan functions take it themselves; a scan
// called inside another on the same thread shares the outer one. Callers may
// take it first to refuse before anything else is done.
class BloqueoEscaneo {
public:
    static inline const QString ARCHIVO = QStringLiteral("escaneo.lock");

    BloqueoEscaneo();
    ~BloqueoEscaneo();
    BloqueoEscaneo(const BloqueoEscaneo&) = delete;
    BloqueoEscaneo& operator=(const BloqueoEscaneo&) = delete;

private:
    int fd_ = -1;  // -1 when the thread's outer lock covers this one
};

// Scans bring the songs of an artist, a genre or everything in line with the
// disk. Folders are listed on a thread of the scan and tags are read ahead
// on a few more, in listing order, while this thread writes (another copies
// the write-ahead log into the file meanwhile); the songs read in the last 50 ms (at most 100, and always
// the rest of a folder before its missing flags) commit together in short
// transactions of a few milliseconds each, never held open across a tag
// read, and each "[code] title" progress line follows its commit. A crash
// loses at most those songs, and the next scan gives them the same codes.
// Each scan runs under the scan lock (a second scan throws). While it
// writes, the search index waits; the scan gives it the new and changed songs
// at its end (indexar_busqueda_pendiente). A worker thread
// that scans may first call get_db().relax_durability() on its own connection.
ScanResult scan_artist(qint64 artist_id, bool incluir_video = true, const Progreso& progreso = {});
ScanResult scan_genre(qint64 genre_id, bool incluir_video = true, const Progreso& progreso = {});
// `antes_de_escribir`: called on the scanning thread before the scan's first
// write, none when nothing changed; what it throws ends the scan unwritten
// (the console scan waits there for the file's integrity check).
ScanResult scan_all(
    bool incluir_video = true, const Progreso& progreso = {}, const std::function<void()>& antes_de_escribir = {});
// Deletes every song flagged missing; returns how many.
int purge_missing();

// Threads that read tags ahead of a scan's writer: 0 reads everything on the
// scanning thread; a negative value restores the default (2 to 4, by the
// machine's cores). For tests and benchmarks; set it before a scan starts.
void set_lectores_escaneo(int lectores);
int lectores_escaneo();

}  // namespace library
}  // namespace tocalia
