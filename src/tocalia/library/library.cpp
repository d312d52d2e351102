/*
 * Keeps genres, artists and songs in the database and answers the questions asked of them:
 * listings, codes, searches, random picks and totals. Nothing is cached here: the functions go to
 * get_db() with SQL, much of it pasted together from shared macros, and from_row turns the rows
 * into records. A search tries the trigram index first and falls back to walking the titles, with
 * one LIKE filter deciding in both cases. indexar_busqueda_pendiente feeds that index in short
 * transactions under the scan lock; until it has run, searches also read the songs still waiting,
 * so none is lost from view. Input that breaks a rule is refused with a LibraryError.
 */
#include "tocalia/library/library.h"
#include "tocalia/library/library_detalle.h"

#include "tocalia/core/config.h"
#include "tocalia/core/db.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QThread>
#include <algorithm>
#include <functional>
#include <iterator>

namespace tocalia::library {

const QStringList AUDIO_EXTS = {
    QStringLiteral(".aac"),
    QStringLiteral(".aif"),
    QStringLiteral(".aiff"),
    QStringLiteral(".flac"),
    QStringLiteral(".m4a"),
    QStringLiteral(".mp3"),
    QStringLiteral(".oga"),
    QStringLiteral(".ogg"),
    QStringLiteral(".opus"),
    QStringLiteral(".wav"),
    QStringLiteral(".wma"),
};
const QStringList& VIDEO_EXTS = VIDEO_SUFFIXES;
// Must stay below AUDIO_EXTS, which it copies: the globals of one file are initialised in the
// order they are written.
const QStringList MEDIA_EXTS = AUDIO_EXTS + VIDEO_SUFFIXES;

namespace {

// Genre codes have two digits and numbering starts at 1, so next_genre_code can hand out 01 to 99.
constexpr int MAX_GENEROS = 99;

// Every song query: the song's columns plus its genre's name.
#define SONG_SELECT                                                                                                    \
    "SELECT s.*, g.name AS genre_name FROM songs s JOIN artists a ON a.id = s.artist_id "                              \
    "JOIN genres g ON g.id = a.genre_id "
// Pasted into string literals, so the query around it must give songs the alias s.
#define PLAYABLE "s.active = 1 AND s.missing = 0"

// Records of query rows, in their order.
template <typename T> QList<T> records_of(const Rows& rows)
{
    QList<T> out;
    out.reserve(static_cast<qsizetype>(rows.size()));
    for (const Row& r : rows)
        out.append(T::from_row(r));
    return out;
}

template <typename T> std::optional<T> record_of(const std::optional<Row>& row)
{
    if (!row)
        return std::nullopt;
    return T::from_row(*row);
}

QList<Song> songs_of(const Rows& rows)
{
    return records_of<Song>(rows);
}

std::optional<Song> song_of(const std::optional<Row>& row)
{
    return record_of<Song>(row);
}

QString pad_genre_code(const QString& code)
{
    // Pads but never cuts: 7 becomes 07, while a code of two or more characters comes back as it
    // is.
    return code.rightJustified(2, QLatin1Char('0'));
}

// other_than is the genre left out of the comparison. rename_genre passes its own id, so that
// changing only the case of a name is not refused as a duplicate; create_genre passes 0, an id
// SQLite does not assign by itself, so that the existing genres all count.
void check_genre_name(const QString& name, qint64 other_than)
{
    if (name.isEmpty())
        throw LibraryError(QStringLiteral("El nombre del genero no puede estar vacio"));
    // NOCASE folds ASCII letters only, as the operator's lists expect.
    const auto taken = get_db().one(
        QStringLiteral("SELECT 1 FROM genres WHERE name = ? COLLATE NOCASE AND id <> ?"), {name, other_than});
    if (taken)
        throw LibraryError(QStringLiteral("Ya existe el genero '%1'").arg(name));
}

// Absolute, normalised, links resolved as far as the path exists.
QString resolved(const QString& folder)
{
    const QFileInfo info(folder);
    // Qt gives an empty canonical path when the folder does not exist. The absolute path is then
    // only tidied as text, without following links, so that the caller still has a path to show in
    // its error.
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

// A whole list travels as one bound parameter, such as [3,7], which json_each unfolds inside the
// query; the statement's text stays the same for any number of ids. An empty list gives [], which
// has no rows, so a NOT IN over it excludes nothing.
QString ids_json(const QList<qint64>& ids)
{
    QJsonArray a;
    for (qint64 id : ids)
        a.append(id);
    return QString::fromUtf8(QJsonDocument(a).toJson(QJsonDocument::Compact));
}

}  // namespace

// ---------------------------------------------------------------- genres

QList<Genre> list_genres(bool solo_activos, bool con_canciones)
{
    // Materialized so that the filter does not count a second time.
    const Rows rows =
        get_db().query(QStringLiteral("WITH c AS MATERIALIZED (SELECT g.id, g.name, g.code, g.position, g.active,"
                                      " (SELECT COUNT(*) FROM artists a JOIN songs s ON s.artist_id = a.id"
                                      "  WHERE a.genre_id = g.id AND " PLAYABLE ") AS song_count"
                                      " FROM genres g WHERE (?1 = 0 OR g.active = 1))"
                                      " SELECT * FROM c WHERE (?2 = 0 OR song_count > 0) ORDER BY position, code"),
            {solo_activos, con_canciones});
    return records_of<Genre>(rows);
}

std::optional<Genre> get_genre(qint64 id)
{
    return record_of<Genre>(get_db().one(QStringLiteral("SELECT * FROM genres WHERE id = ?"), {id}));
}

std::optional<Genre> get_genre_by_code(const QString& code)
{
    // The code is padded the way create_genre stores it, so 7 finds 07. Unlike get_genre, this
    // does not find an inactive genre.
    return record_of<Genre>(
        get_db().one(QStringLiteral("SELECT * FROM genres WHERE code = ? AND active = 1"), {pad_genre_code(code)}));
}

// Gives the lowest free code, so gaps left by deleted genres are filled: with 01, 02 and 04 taken
// it gives 03. Inactive genres keep theirs, because the query does not filter on active.
QString next_genre_code()
{
    QSet<QString> used;
    for (const Row& r : get_db().query(QStringLiteral("SELECT code FROM genres")))
        used.insert(r[0].toString());
    for (int n = 1; n <= MAX_GENEROS; ++n) {
        const QString code = pad_genre_code(QString::number(n));
        if (!used.contains(code))
            return code;
    }
    throw LibraryError(QStringLiteral("Se alcanzo el maximo de 99 generos"));
}

Genre create_genre(const QString& name, const std::optional<QString>& code)
{
    const QString nombre = name.trimmed();
    check_genre_name(nombre, 0);
    // Padding comes before the test below, so that a given 5 is seen to clash with a stored 05.
    const QString codigo = pad_genre_code(code ? *code : next_genre_code());
    Database& db = get_db();
    if (db.one(QStringLiteral("SELECT 1 FROM genres WHERE code = ?"), {codigo}))
        throw LibraryError(QStringLiteral("El codigo %1 ya esta en uso").arg(codigo));
    // A new genre goes to the end: with positions 1, 2 and 5 it gets 6, and in an empty table 1.
    // Gaps are not filled here, as they are for codes.
    const int position = db.scalar(QStringLiteral("SELECT COALESCE(MAX(position), 0) + 1 FROM genres"), {}, 1).toInt();
    const ExecResult r = db.execute(
        QStringLiteral("INSERT INTO genres(name, code, position) VALUES(?, ?, ?)"), {nombre, codigo, position});
    Genre g;
    g.id = r.lastrowid;
    g.name = nombre;
    g.code = codigo;
    g.position = position;
    return g;
}

void rename_genre(qint64 id, const QString& name)
{
    const QString nombre = name.trimmed();
    check_genre_name(nombre, id);
    get_db().execute(QStringLiteral("UPDATE genres SET name = ? WHERE id = ?"), {nombre, id});
}

void delete_genre(qint64 id)
{
    get_db().execute(QStringLiteral("DELETE FROM genres WHERE id = ?"), {id});
}

// Swaps the genre with the one delta places away; those between them stay where they are. In the
// order A, B, C, D, moving A by 2 gives C, B, A, D. An unknown id, or a target beyond either end,
// changes nothing.
void move_genre(qint64 id, int delta)
{
    Database& db = get_db();
    QList<qint64> order;
    for (const Row& r : db.query(QStringLiteral("SELECT id FROM genres ORDER BY position, code")))
        order.append(r[0].toLongLong());
    const qsizetype i = order.indexOf(id);
    if (i < 0)
        return;
    const qsizetype j = i + delta;
    if (j < 0 || j >= order.size())
        return;
    order.swapItemsAt(i, j);
    std::vector<Params> rows;
    rows.reserve(static_cast<std::size_t>(order.size()));
    // Positions are rewritten from 1 for the whole list instead of exchanging two stored values:
    // genres may share a position (the code then orders them), and exchanging equal values would
    // move nothing.
    for (qsizetype k = 0; k < order.size(); ++k)
        rows.push_back({static_cast<qint64>(k + 1), order.at(k)});
    db.executemany(QStringLiteral("UPDATE genres SET position = ? WHERE id = ?"), rows);
}

// ---------------------------------------------------------------- artists

QList<Artist> list_artists(qint64 genre_id, bool con_canciones)
{
    // The count covers playable songs only, so an artist whose songs are all missing or inactive
    // counts 0 and is left out when con_canciones is set.
    const Rows rows = get_db().query(
        QStringLiteral("WITH c AS MATERIALIZED (SELECT a.id, a.genre_id, a.name, a.folder, a.active,"
                       " (SELECT COUNT(*) FROM songs s WHERE s.artist_id = a.id AND " PLAYABLE ") AS song_count"
                       " FROM artists a WHERE a.genre_id = ?1 AND a.active = 1)"
                       " SELECT * FROM c WHERE (?2 = 0 OR song_count > 0) ORDER BY name COLLATE NOCASE, id"),
        {genre_id, con_canciones});
    return records_of<Artist>(rows);
}

std::optional<Artist> get_artist(qint64 id)
{
    return record_of<Artist>(get_db().one(QStringLiteral("SELECT * FROM artists WHERE id = ?"), {id}));
}

// A folder is one artist within its genre. Adding it again returns the artist already there, made
// active, with its stored name: the name argument is then ignored. The same folder under another
// genre makes a separate artist. The comparison uses the resolved path, so a link to a known
// folder finds the same artist.
Artist add_artist_folder(qint64 genre_id, const QString& folder, const std::optional<QString>& name)
{
    // An empty text would otherwise stand for the working folder.
    const QString ruta = folder.isEmpty() ? folder : resolved(folder);
    if (ruta.isEmpty() || !QFileInfo(ruta).isDir())
        throw LibraryError(QStringLiteral("La carpeta no existe: %1").arg(ruta));
    Database& db = get_db();
    if (!db.one(QStringLiteral("SELECT 1 FROM genres WHERE id = ?"), {genre_id}))
        throw LibraryError(QStringLiteral("El genero indicado no existe"));
    if (const auto row =
            db.one(QStringLiteral("SELECT * FROM artists WHERE genre_id = ? AND folder = ?"), {genre_id, ruta})) {
        db.execute(QStringLiteral("UPDATE artists SET active = 1 WHERE id = ?"), {(*row)[QStringLiteral("id")]});
        Artist a = Artist::from_row(*row);
        // The row was read before the UPDATE, so the record has to be brought up to date by hand.
        a.active = true;
        return a;
    }
    Artist a;
    a.genre_id = genre_id;
    a.folder = ruta;
    // Without a name, the folder's last component is used: /musica/Juan gives Juan. A name that is
    // given is stored untouched.
    a.name = name ? *name : QFileInfo(ruta).fileName().trimmed();
    a.id = db.execute(QStringLiteral("INSERT INTO artists(genre_id, name, folder) VALUES(?, ?, ?)"),
                 {genre_id, a.name, a.folder})
               .lastrowid;
    return a;
}

QList<Artist> add_artist_folders_from_parent(qint64 genre_id, const QString& parent)
{
    const QString base = parent.isEmpty() ? parent : resolved(parent);
    if (base.isEmpty() || !QFileInfo(base).isDir())
        throw LibraryError(QStringLiteral("La carpeta no existe: %1").arg(base));
    // Hidden and System keep in the folders that Qt would otherwise leave out, such as those whose
    // name starts with a point. Only direct subfolders are listed, not what lies deeper.
    QStringList names =
        QDir(base).entryList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    // Code-point order: UTF-8 bytes compare the way code points do.
    std::sort(names.begin(), names.end(), [](const QString& x, const QString& y) { return x.toUtf8() < y.toUtf8(); });
    QList<Artist> out;
    for (const QString& n : names) {
        // One subfolder that cannot be added, for instance because it vanished after the listing,
        // does not stop the others. It also means that an unknown genre gives an empty list here
        // and not an error. Failures that are not a LibraryError still reach the caller.
        try {
            out.append(add_artist_folder(genre_id, QDir(base).filePath(n)));
        } catch (const LibraryError&) {
        }
    }
    // Subfolders that were artists already are in the result too, since add_artist_folder returns
    // them.
    return out;
}

void rename_artist(qint64 id, const QString& name)
{
    // Only an empty name is refused; unlike genres, two artists may share one.
    const QString nombre = name.trimmed();
    if (nombre.isEmpty())
        throw LibraryError(QStringLiteral("El nombre del artista no puede estar vacio"));
    get_db().execute(QStringLiteral("UPDATE artists SET name = ? WHERE id = ?"), {nombre, id});
}

void delete_artist(qint64 id)
{
    get_db().execute(QStringLiteral("DELETE FROM artists WHERE id = ?"), {id});
}

// Songs reach their genre through their artist, so changing this one row moves them all, and their
// codes stay as they were.
void move_artist(qint64 artist_id, qint64 genre_id)
{
    get_db().execute(QStringLiteral("UPDATE artists SET genre_id = ? WHERE id = ?"), {genre_id, artist_id});
}

// ---------------------------------------------------------------- song codes

qint64 next_song_code(Database& db, int largo, qint64 inicial)
{
    Q_UNUSED(largo);
    // Leading zeros do not count: 0999 stands for 999.
    const qint64 highest =
        db.scalar(QStringLiteral("SELECT COALESCE(MAX(CAST(code AS INTEGER)), 0) FROM songs"), {}, 0).toLongLong();
    // Continues after the highest code in use and never goes below inicial. With inicial 1000, an
    // empty table gives 1000 and a highest code of 1042 gives 1043. Gaps left by deleted songs are
    // not reused.
    return std::max(highest + 1, inicial);
}

// Pads with zeros but never cuts: with largo 4, 7 becomes 0007 and 12345 keeps its five digits.
QString format_code(qint64 number, int largo)
{
    return QString::number(number).rightJustified(largo, QLatin1Char('0'));
}

std::optional<Song> get_song_by_code(const QString& code)
{
    // The code is compared as given, without padding, and a missing or inactive song is not found;
    // get_song finds those by id.
    return song_of(get_db().one(QStringLiteral(SONG_SELECT "WHERE s.code = ? AND " PLAYABLE), {code}));
}

std::optional<Song> get_song(qint64 id)
{
    return song_of(get_db().one(QStringLiteral(SONG_SELECT "WHERE s.id = ?"), {id}));
}

// Gives every song a new code, missing and inactive ones included, counting up in the order of
// genre, artist and title, and returns how many there were. Three songs numbered from 1000 get
// 1000, 1001 and 1002.
int renumber_all(std::optional<qint64> inicial, std::optional<int> largo)
{
    Config& cfg = get_config();
    // A largo of 0 means the configured length, just as none does; an inicial of 0, on the other
    // hand, is taken as given.
    const int length = largo && *largo != 0 ? *largo : cfg.get_int(QStringLiteral("largo_codigo"), 4);
    const qint64 first = inicial ? *inicial : cfg.get_int(QStringLiteral("codigo_inicial"), 1000);
    Database& db = get_db();
    const Rows rows = db.query(QStringLiteral(
        "SELECT s.id FROM songs s JOIN artists a ON a.id = s.artist_id JOIN genres g ON g.id = a.genre_id "
        "ORDER BY g.position, g.code, a.name COLLATE NOCASE, s.title COLLATE NOCASE, s.id"));
    // Both steps in one transaction: a crash between them would otherwise
    // leave the temporary "-id" codes behind. The temporaries never collide
    // with each other or with a digit-only code, so uniqueness holds throughout.
    std::vector<Params> updates;
    // Two updates per song, and all the temporary codes come before the first final one.
    // Interleaved, a song could be given 1001 while another still holds it.
    updates.reserve(rows.size() * 2);
    for (const Row& r : rows)
        updates.push_back({QStringLiteral("-%1").arg(r[0].toLongLong()), r[0]});
    qint64 k = 0;
    for (const Row& r : rows)
        updates.push_back({format_code(first + k++, length), r[0]});
    if (!updates.empty())
        db.executemany(QStringLiteral("UPDATE songs SET code = ? WHERE id = ?"), updates);
    return static_cast<int>(rows.size());
}

// ---------------------------------------------------------------- queries

#define ORDEN_DE_ARTISTA " ORDER BY s.title COLLATE NOCASE, s.id"
// The id at the end settles equal titles, so repeated calls give the same order. This one also
// needs artists under the alias a, which ORDEN_DE_ARTISTA does not.
#define ORDEN_DE_GENERO " ORDER BY a.name COLLATE NOCASE, s.title COLLATE NOCASE, s.id"

QList<Song> list_songs_by_artist(qint64 artist_id)
{
    return songs_of(get_db().query(
        QStringLiteral(SONG_SELECT "WHERE s.artist_id = ? AND " PLAYABLE ORDEN_DE_ARTISTA), {artist_id}));
}

QList<Song> list_songs_by_genre(qint64 genre_id)
{
    return songs_of(
        get_db().query(QStringLiteral(SONG_SELECT "WHERE a.genre_id = ? AND " PLAYABLE ORDEN_DE_GENERO), {genre_id}));
}

// Only the columns a listing shows: reading all of them into values takes
// most of the time for an artist of thousands of songs.
#define LISTING_SELECT                                                                                                 \
    "SELECT s.id, s.artist_id, s.code, s.title, s.artist_name, s.path, s.duration, s.missing, s.active FROM songs s "

// The rows lack genre_name and the other columns that LISTING_SELECT leaves out, so Song::from_row
// has to accept a row without them, and callers should not rely on those fields. The artists join
// is needed only for a genre, to filter by it and to sort by artist name.
QList<Song> list_songs_with_missing(bool de_genero, qint64 id)
{
    if (de_genero)
        return songs_of(get_db().query(
            QStringLiteral(LISTING_SELECT
                "JOIN artists a ON a.id = s.artist_id WHERE a.genre_id = ? AND s.active = 1" ORDEN_DE_GENERO),
            {id}));
    return songs_of(
        get_db().query(QStringLiteral(LISTING_SELECT "WHERE s.artist_id = ? AND s.active = 1" ORDEN_DE_ARTISTA), {id}));
}

// Songs added since the search index last took any (see indexar_busqueda_pendiente).
#define SOBRE_LA_MARCA "id > (SELECT hasta FROM songs_busqueda_marca)"

// The filter every search applies, as LIKE has always matched.
#define COINCIDE_LIKE                                                                                                  \
    "(s.title LIKE ?1 OR s.artist_name LIKE ?1 OR s.code LIKE ?1"                                                      \
    " OR s.artist_id IN (SELECT id FROM artists WHERE name LIKE ?1))"
#define BUSQUEDA_LIKE PLAYABLE " AND " COINCIDE_LIKE
// Takes the ids found by the inner query h and reads those songs in full. The order is stated
// again because a join does not promise to keep that of its subquery; it must match the inner one,
// which decided what fell within the limit.
#define BUSQUEDA_FIN                                                                                                   \
    " JOIN songs s ON s.id = h.id JOIN artists a ON a.id = s.artist_id JOIN genres g ON g.id = a.genre_id"             \
    " ORDER BY s.title COLLATE NOCASE, s.id"

// The trigram index's narrowing (with the songs it has not been given
// yet): playable songs, or `con_faltantes` the active ones, missing ones
// among them (the index holds every song). Nothing when it cannot help: a
// text under three characters or with LIKE's wildcards, or so many
// candidates that walking the titles in order finds the first ones sooner.
// The same LIKE filter decides, so the result is the plain query's
// (trigrams fold case more widely than LIKE, never less).
#define BUSQUEDA_POR_INDICE(FILTRO)                                                                                    \
    "SELECT s.*, g.name AS genre_name FROM (SELECT s.id FROM songs s WHERE s.id IN"                                    \
    " (SELECT rowid FROM songs_busqueda WHERE songs_busqueda MATCH ?3"                                                 \
    " UNION SELECT id FROM songs WHERE artist_id IN"                                                                   \
    " (SELECT id FROM artists WHERE name LIKE ?1)"                                                                     \
    " UNION SELECT id FROM songs_busqueda_pendiente"                                                                   \
    " UNION SELECT id FROM songs WHERE " SOBRE_LA_MARCA ")"                                                            \
    " AND " FILTRO " AND " COINCIDE_LIKE " ORDER BY +s.title COLLATE NOCASE, s.id LIMIT ?2) h" BUSQUEDA_FIN

namespace {

// Returns nothing when the index is of no use for this text, which is not the same as an empty
// list: that one means the search was made and no song matched.
std::optional<QList<Song>> buscar_por_indice(const QString& t, int limite, bool con_faltantes)
{
    constexpr int POCOS = 5000;
    // The length is counted in code points, since a trigram is three characters and QString counts
    // some of them as two units. A % or _ is a wildcard to LIKE but plain text to MATCH, so the
    // index would leave out songs that the filter accepts.
    if (t.toUcs4().size() < 3 || t.contains(QLatin1Char('%')) || t.contains(QLatin1Char('_')))
        return std::nullopt;
    Database& db = get_db();
    const QString like = QStringLiteral("%") + t + QStringLiteral("%");
    // Quoting makes the text one FTS5 phrase, so that words such as OR, or signs such as *, are
    // not read as query syntax. Inner quotes are doubled: 12" mix becomes "12"" mix".
    QString frase = t;
    frase.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    frase = QLatin1Char('"') + frase + QLatin1Char('"');
    // Adds up the four sources that BUSQUEDA_POR_INDICE unites. A song found through two of them
    // counts twice, so the sum may be too high but not too low. The index's own count stops at
    // POCOS, which is already enough to give up: 4990 hits and 10 pending songs make 5000, and the
    // titles are walked instead. Artists are looked up apart because the index holds the song's
    // artist_name, not the name in artists.
    const qint64 candidatas = db.scalar(QStringLiteral("SELECT (SELECT COUNT(*) FROM (SELECT rowid FROM songs_busqueda"
                                                       " WHERE songs_busqueda MATCH ?1 LIMIT ?3))"
                                                       " + (SELECT COUNT(*) FROM songs WHERE artist_id IN"
                                                       " (SELECT id FROM artists WHERE name LIKE ?2))"
                                                       " + (SELECT COUNT(*) FROM songs_busqueda_pendiente)"
                                                       " + (SELECT COUNT(*) FROM songs WHERE " SOBRE_LA_MARCA ")"),
                                    {frase, like, POCOS})
                                  .toLongLong();
    if (candidatas >= POCOS)
        return std::nullopt;
    // The order is fixed by the macros: ?1 the LIKE pattern, ?2 the limit, ?3 the phrase. The
    // count above numbers them differently, with the phrase first.
    const Params p{like, limite, frase};
    // The unary plus on s.title in the macro keeps SQLite from using a title index for the order,
    // so the query starts from the narrowed ids and sorts those few instead of walking all the
    // titles.
    return songs_of(con_faltantes ? db.query(QStringLiteral(BUSQUEDA_POR_INDICE("s.active = 1")), p)
                                  : db.query(QStringLiteral(BUSQUEDA_POR_INDICE(PLAYABLE)), p));
}

}  // namespace

QList<Song> search_songs(const QString& texto, int limite)
{
    const QString t = texto.trimmed();
    if (t.isEmpty())
        return {};
    // An empty list from the index is a final answer; only nullopt leads to the slower walk.
    if (std::optional<QList<Song>> r = buscar_por_indice(t, limite, false))
        return *r;
    return buscar_sin_indice(t, limite);
}

QList<Song> buscar_sin_indice(const QString& texto, int limite)
{
    const QString t = texto.trimmed();
    if (t.isEmpty())
        return {};
    // The inner query walks the search index in title order and stops at the
    // limit; only the songs found are read in full. Artist names are matched
    // once, not once per song.
    return songs_of(get_db().query(QStringLiteral("SELECT s.*, g.name AS genre_name FROM (SELECT s.id FROM songs s "
                                                  "WHERE " BUSQUEDA_LIKE " ORDER BY s.title COLLATE NOCASE, s.id "
                                                  "LIMIT ?2) h" BUSQUEDA_FIN),
        {QStringLiteral("%") + t + QStringLiteral("%"), limite}));
}

namespace {

// Title order as SQLite's NOCASE gives it (ASCII letters folded, then UTF-8
// bytes), ties by id.
bool antes_por_titulo(const Song& a, const Song& b)
{
    // Folding after the conversion to UTF-8 touches ASCII letters only, as NOCASE does: abeja
    // comes before Zorro, but Ámbar after it, because its first byte is above every ASCII letter.
    // This must agree with the ORDER BY of the two lists merged below, since std::merge relies on
    // both being sorted by this same comparison.
    const QByteArray x = a.title.toUtf8().toLower();
    const QByteArray y = b.title.toUtf8().toLower();
    return x != y ? x < y : a.id < b.id;
}

}  // namespace

QList<Song> search_songs_with_missing(const QString& texto, int limite)
{
    const QString t = texto.trimmed();
    if (t.isEmpty())
        return {};
    if (std::optional<QList<Song>> r = buscar_por_indice(t, limite, true))
        return *r;
    // The titles' walk holds playable songs only; the missing ones are few
    // and have an index of their own.
    const QList<Song> jugables = buscar_sin_indice(t, limite);
    const QList<Song> faltantes = songs_of(get_db().query(
        QStringLiteral(
            "SELECT s.*, g.name AS genre_name FROM (SELECT s.id FROM songs s WHERE s.active = 1 AND"
            " s.missing = 1 AND " COINCIDE_LIKE " ORDER BY s.title COLLATE NOCASE, s.id LIMIT ?2) h" BUSQUEDA_FIN),
        {QStringLiteral("%") + t + QStringLiteral("%"), limite}));
    QList<Song> todas;
    todas.reserve(jugables.size() + faltantes.size());
    // The lists share no song, as one holds missing = 0 and the other missing = 1. Each has its
    // own first `limite` songs, which is enough: a song among the first of both together is also
    // among the first of its own list. With a limit of 2, playable A, D and missing B, C give A,
    // B.
    std::merge(jugables.begin(), jugables.end(), faltantes.begin(), faltantes.end(), std::back_inserter(todas),
        antes_por_titulo);
    if (todas.size() > limite)
        todas.resize(limite);
    return todas;
}

// Brings the search index up to date and returns how many waiting entries it took in. It gives 0
// when nothing waits, or when another scan holds the lock.
int indexar_busqueda_pendiente()
{
    Database& db = get_db();
    // Asked before taking the lock, so that a call with nothing to do writes nothing.
    if (!db.scalar(QStringLiteral("SELECT EXISTS (SELECT 1 FROM songs_busqueda_diferida)"
                                  " OR EXISTS (SELECT 1 FROM songs_busqueda_pendiente)"
                                  " OR EXISTS (SELECT 1 FROM songs WHERE " SOBRE_LA_MARCA ")"))
             .toBool())
        return 0;
    // An optional, so that the lock can be made inside the try and still be held until the
    // function returns.
    std::optional<BloqueoEscaneo> bloqueo;
    try {
        bloqueo.emplace();  // shared with a scan on this thread
    } catch (const LibraryError&) {
        return 0;  // another scan is running and will do it
    }
    // Clears the first of the three signs of work tested above; the two loops below clear the
    // others, so the next call returns at once if nothing new has come in.
    db.execute(QStringLiteral("DELETE FROM songs_busqueda_diferida"));
    // Segments are merged at the end in small steps instead of after each
    // step: an automatic merge can hold the write lock for tens of
    // milliseconds.
    db.execute(QStringLiteral("INSERT INTO songs_busqueda(songs_busqueda, rank) VALUES ('automerge', 0)"));
    int hechas = 0;
    // Transactions of a few milliseconds, as the scan's, each followed by
    // room for a waiting writer (its busy handler retries every 100 us).
    const auto paso = [&db](const std::function<bool()>& trabajo) {
        // Repeats trabajo within one transaction until it reports nothing left or 4 ms have
        // passed, and returns whether work remains, which drives the loops below. The time is
        // looked at only between batches, so a batch is never cut short and a transaction may run
        // somewhat longer than that.
        bool queda = false;
        QElapsedTimer dentro;
        dentro.start();
        db.transaction([&] {
            do
                queda = trabajo();
            while (queda && dentro.elapsed() < 4);
        });
        // Outside the transaction, or the waiting writer would still find the lock taken; 300 us
        // leave room for about three of its retries.
        QThread::usleep(300);
        return queda;
    };
    // The changed songs, then the new ones above the mark (only this holds
    // the scan lock, so no song is added meanwhile).
    while (paso([&] {
        const Rows ids = db.query(QStringLiteral("SELECT id FROM songs_busqueda_pendiente ORDER BY id LIMIT 100"));
        if (ids.empty())
            return false;
        // The ids are sorted, so the last one bounds the batch. Earlier batches are already
        // deleted, so id <= hasta selects just the rows read above.
        const qint64 hasta = ids.back()[0].toLongLong();
        db.execute(QStringLiteral("INSERT INTO songs_busqueda(rowid, title, artist_name, code)"
                                  " SELECT s.id, s.title, s.artist_name, s.code FROM songs_busqueda_pendiente p"
                                  " JOIN songs s ON s.id = p.id WHERE p.id <= ? ORDER BY p.id"),
            {hasta});
        // Runs in the same transaction as the insert, so that an entry leaves the queue only
        // together with its arrival in the index.
        db.execute(QStringLiteral("DELETE FROM songs_busqueda_pendiente WHERE id <= ?"), {hasta});
        hechas += static_cast<int>(ids.size());
        return true;
    })) { }
    while (paso([&] {
        // The mark is read anew for each batch because the one before moved it. With the mark at
        // 500 and songs 501 to 850, the batches are 501 to 700 and 701 to 850, and a third finds
        // nothing and ends the loop.
        const qint64 desde = db.scalar(QStringLiteral("SELECT hasta FROM songs_busqueda_marca")).toLongLong();
        const Rows ids = db.query(QStringLiteral("SELECT id FROM songs WHERE id > ? ORDER BY id LIMIT 200"), {desde});
        if (ids.empty())
            return false;
        const qint64 hasta = ids.back()[0].toLongLong();
        db.execute(
            QStringLiteral("INSERT INTO songs_busqueda(rowid, title, artist_name, code)"
                           " SELECT id, title, artist_name, code FROM songs WHERE id > ? AND id <= ? ORDER BY id"),
            {desde, hasta});
        // Moves together with the insert, in one transaction: a mark ahead of the index would hide
        // songs from searches, and one behind it would index them twice.
        db.execute(QStringLiteral("UPDATE songs_busqueda_marca SET hasta = ?"), {hasta});
        hechas += static_cast<int>(ids.size());
        return true;
    })) { }
    // Fewer than two changes: nothing was left to merge.
    while (paso([&db] {
        const qint64 antes = db.scalar(QStringLiteral("SELECT total_changes()")).toLongLong();
        db.execute(QStringLiteral("INSERT INTO songs_busqueda(songs_busqueda, rank) VALUES ('merge', 30)"));
        // The INSERT that gives the merge command counts as one change by itself, so only a
        // difference of 2 or more shows that segments were really merged.
        return db.scalar(QStringLiteral("SELECT total_changes()")).toLongLong() - antes >= 2;
    })) { }
    // The setting is kept in the index's own tables and outlasts the connection, so it has to be
    // put back; 4 is FTS5's default.
    db.execute(QStringLiteral("INSERT INTO songs_busqueda(songs_busqueda, rank) VALUES ('automerge', 4)"));
    return hechas;
}

namespace {

// One statement draws the songs. It tries random ids between the lowest and
// the highest and keeps the first `cantidad` distinct candidates hit: each hit
// is a uniform choice among the candidates, so this is sampling without
// repetition that reads a few hundred rows instead of the whole table. When
// the candidates are too sparse for that, the same statement orders all of
// them at random instead (uniform as well).
#define RANDOM_SONGS(CANDIDATES)                                                                                       \
    "WITH RECURSIVE"                                                                                                   \
    " b(lo, span) AS (SELECT (SELECT MIN(id) FROM songs),"                                                             \
    "  (SELECT MAX(id) FROM songs) - (SELECT MIN(id) FROM songs) + 1),"                                                \
    " t(n, id) AS (SELECT 0, NULL UNION ALL"                                                                           \
    "  SELECT n + 1, lo + (random() % span + span) % span FROM t, b WHERE n < 256),"                                   \
    " cand(id) AS NOT MATERIALIZED (" CANDIDATES "),"                                                                  \
    " hit(id, ord) AS (SELECT t.id, MIN(t.n) FROM t JOIN cand ON cand.id = t.id GROUP BY t.id ORDER BY 2 LIMIT ?2),"   \
    " ok(v) AS (SELECT COUNT(*) = ?2 FROM hit),"                                                                       \
    " pick(id, ord) AS (SELECT id, ord FROM hit WHERE (SELECT v FROM ok) UNION ALL"                                    \
    "  SELECT id, ord FROM (SELECT id, random() AS ord FROM cand ORDER BY 2"                                           \
    "   LIMIT CASE WHEN (SELECT v FROM ok) THEN 0 ELSE ?2 END))"                                                       \
    " SELECT s.*, g.name AS genre_name FROM pick p JOIN songs s ON s.id = p.id JOIN artists a ON a.id = s.artist_id"   \
    " JOIN genres g ON g.id = a.genre_id ORDER BY p.ord"

}  // namespace

// Draws 256 ids with RANDOM_SONGS. random() may be negative, hence the double remainder: with ids
// 10 to 14 the span is 5, and -7 gives -2, then 3, so id 13. Ids that are no candidate are dropped
// and repeated ones count once. If fewer than `cantidad` remain, the candidates are shuffled
// instead; when there are not that many, all of them come back. No genre_ids means any genre.
QList<Song> random_songs(int cantidad, const QList<qint64>& genre_ids, const QList<qint64>& excluir_ids)
{
    if (cantidad <= 0)
        return {};
    const QString excluir = ids_json(excluir_ids);
    Database& db = get_db();
    if (genre_ids.isEmpty())
        return songs_of(db.query(QStringLiteral(RANDOM_SONGS("SELECT s.id FROM songs s WHERE " PLAYABLE
                                                             " AND s.id NOT IN (SELECT value FROM json_each(?1))")),
            {excluir, cantidad}));
    // The macro itself uses ?2 for the amount, so the candidate queries must keep ?1 for the
    // exclusions and ?3 for the genres.
    return songs_of(
        db.query(QStringLiteral(RANDOM_SONGS("SELECT s.id FROM songs s JOIN artists a ON a.id = s.artist_id"
                                             " WHERE " PLAYABLE " AND a.genre_id IN (SELECT value FROM json_each(?3))"
                                             " AND s.id NOT IN (SELECT value FROM json_each(?1))")),
            {excluir, cantidad, ids_json(genre_ids)}));
}

QList<Song> top_songs(int limite)
{
    // Songs never played are left out, so the list may be shorter than the limit.
    return songs_of(get_db().query(QStringLiteral(SONG_SELECT "WHERE " PLAYABLE " AND s.play_count > 0"
                                                              " ORDER BY s.play_count DESC, s.title COLLATE NOCASE,"
                                                              " s.id LIMIT ?"),
        {limite}));
}

QVariantMap library_stats()
{
    // One pass over songs for the three song figures.
    const auto row = get_db().one(
        QStringLiteral("SELECT (SELECT COUNT(*) FROM genres) AS generos,"
                       " (SELECT COUNT(*) FROM artists WHERE active = 1) AS artistas,"
                       " c.canciones, c.faltantes, c.duracion_total,"
                       " (SELECT COUNT(*) FROM plays) AS reproducciones"
                       " FROM (SELECT COUNT(*) FILTER (WHERE " PLAYABLE ") AS canciones,"
                       "  COUNT(*) FILTER (WHERE s.missing = 1) AS faltantes,"
                       "  TOTAL(s.duration) FILTER (WHERE " PLAYABLE ") AS duracion_total FROM songs s) c"));
    // The query's column aliases become the map's keys, so renaming one changes what callers look
    // up. The row is there even for an empty library, because aggregates without GROUP BY always
    // give one, and TOTAL then yields 0.0 where SUM would give NULL.
    QVariantMap m;
    for (const QString& key : row->keys())
        m.insert(key, (*row)[key]);
    return m;
}

Tamanio library_size()
{
    // INDEXED BY makes the statement fail if idx_songs_playable is gone or cannot serve the
    // filter, instead of quietly reading the whole table; a change to PLAYABLE or to that index
    // has to keep the two in step.
    const auto row = get_db().one(
        QStringLiteral("SELECT (SELECT COUNT(*) FROM genres), (SELECT COUNT(*) FROM artists WHERE active = 1),"
                       " (SELECT COUNT(*) FROM songs s INDEXED BY idx_songs_playable WHERE " PLAYABLE ")"));
    // Read by position, so the order of the three counts in the query must match that of Tamanio's
    // fields.
    return {(*row)[0].toLongLong(), (*row)[1].toLongLong(), (*row)[2].toLongLong()};
}

}  // namespace tocalia::library
