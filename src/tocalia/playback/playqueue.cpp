/*
 * Runs the queue straight against the database: it keeps no list in memory, so the order lives
 * wholly in the priority and seq columns. Functions that return entries share one joined SELECT
 * and one row mapper, while counts and checks query the tables directly. In encolar,
 * validar_pedido runs before the insert and stops the request by throwing at the first broken
 * rule. Limits are read from the configuration at each call, and the rules tied to an hour take
 * the time from reloj.
 */
#include "tocalia/playback/playqueue.h"

#include "tocalia/core/config.h"
#include "tocalia/core/db.h"
#include "tocalia/core/tocalia.h"
#include "tocalia/playback/reloj.h"

namespace tocalia::playqueue {

namespace {

// The queue row's own columns are renamed so that the song keeps id and
// added_at for itself.
const QString SELECT_ITEMS =
    QStringLiteral("SELECT q.id AS queue_id, q.priority AS queue_priority, q.added_at AS queue_added_at, "
                   "s.*, g.name AS genre_name "
                   "FROM queue q JOIN songs s ON s.id = q.song_id JOIN artists a ON a.id = s.artist_id "
                   "JOIN genres g ON g.id = a.genre_id ");
// seq only decides within a priority: an entry with priority 1 and seq 9 comes before one with
// priority 0 and seq 2. mover writes the same order in its own query, and the two must agree, or
// an entry would swap with one that is not its neighbour in listar.
const QString ORDER = QStringLiteral("ORDER BY q.priority DESC, q.seq ASC");

// Needs a row of SELECT_ITEMS, since it reads the three queue aliases by name and hands the whole
// row on to Song::from_row.
QueueItem item_from_row(const Row& row)
{
    QueueItem item;
    item.id = row[QStringLiteral("queue_id")].toLongLong();
    item.priority = row[QStringLiteral("queue_priority")].toInt();
    item.added_at = row[QStringLiteral("queue_added_at")].toString();
    item.song = Song::from_row(row);
    return item;
}

// `where` is whatever follows the joins, so siguiente can pass an ORDER BY with a LIMIT instead of
// a condition. The joins are inner ones: an entry whose song, artist or genre has no row gives
// nothing.
std::optional<QueueItem> one_item(const QString& where, const Params& params)
{
    const auto row = get_db().one(SELECT_ITEMS + where, params);
    if (!row)
        return std::nullopt;
    return item_from_row(*row);
}

// The played-recently rule: a play of the song within the last
// `no_repetir_minutos` (0 turns the rule off). Stamps are local time text
// written by the database, so the limit is computed there too and compared
// as text.
// Background plays were the jukebox's own choice; unless the setting says
// otherwise they lock nobody out. Binds limite_reciente's two values.
const QString JUGADA_RECIENTE =
    QStringLiteral("played_at > datetime('now', 'localtime', ?) AND (? OR source <> 'ambiental')");

// Both callers treat 0 or less as "rule off" and test for it before they build a query.
int minutos_sin_repetir()
{
    return get_config().attr_int(QStringLiteral("no_repetir_minutos"));
}

// The values follow the placeholders of JUGADA_RECIENTE: 90 gives "-90 minutes", which moves the
// limit back from now. A second value of 1 makes the OR true for every source; 0 leaves the test
// on `source` to decide.
Params limite_reciente(int minutos)
{
    const bool con_ambiental = get_config().attr_bool(QStringLiteral("ambiental_cuenta_para_repetir"));
    return {QStringLiteral("-%1 minutes").arg(minutos), con_ambiental ? 1 : 0};
}

// Reads the first column alone, so the query must select the id there.
std::vector<qint64> ids(const QString& sql, const Params& params)
{
    std::vector<qint64> r;
    for (const Row& row : get_db().query(sql, params))
        r.push_back(row[0].toLongLong());
    return r;
}

}  // namespace

std::vector<QueueItem> listar()
{
    std::vector<QueueItem> items;
    for (const Row& row : get_db().query(SELECT_ITEMS + ORDER))
        items.push_back(item_from_row(row));
    return items;
}

int tamano()
{
    return get_db().scalar(QStringLiteral("SELECT COUNT(*) FROM queue"), {}, 0).toInt();
}

// SUM over no rows is NULL, which COALESCE turns into 0.
double duracion_total()
{
    return get_db()
        .scalar(QStringLiteral("SELECT COALESCE(SUM(s.duration), 0) FROM queue q JOIN songs s ON s.id = q.song_id"), {},
            0.0)
        .toDouble();
}

bool esta_en_cola(qint64 song_id)
{
    return get_db()
               .scalar(QStringLiteral("SELECT EXISTS(SELECT 1 FROM queue WHERE song_id = ?)"), {song_id}, 0)
               .toInt() != 0;
}

// DISTINCT matters because encolar with validar = false does not look for an entry of the same
// song.
std::vector<qint64> en_cola()
{
    return ids(QStringLiteral("SELECT DISTINCT song_id FROM queue"), {});
}

// The newest 2000 plays are picked by id first and filtered afterwards, so plays without a song id
// use up places in that window before they are dropped.
std::vector<qint64> sonadas_hace_poco()
{
    const int minutos = minutos_sin_repetir();
    if (minutos <= 0)
        return {};
    // The newest plays only: a busy bar's years of history stay unread, and no
    // window of minutes holds more plays than these.
    return ids(
        QStringLiteral("SELECT DISTINCT song_id FROM (SELECT song_id, played_at, source FROM plays ORDER BY id DESC "
                       "LIMIT 2000) WHERE song_id IS NOT NULL AND ") +
            JUGADA_RECIENTE,
        limite_reciente(minutos));
}

// The rules after the one that throws are not evaluated, so the order decides which message the
// patron sees. `vip` lifts the artist cap and nothing else.
void validar_pedido(const Song& song, bool vip)
{
    Config& cfg = get_config();
    Database& db = get_db();

    const int max_cola = cfg.attr_int(QStringLiteral("max_cola"));
    // With max_cola at 50, the request that would become the 51st entry is refused.
    if (tamano() >= max_cola)
        throw QueueError(QStringLiteral("La cola esta llena (%1 en espera)")
                             .arg(cantidad(max_cola, QStringLiteral("cancion"), QStringLiteral("canciones"))));

    if (esta_en_cola(song.id))
        throw QueueError(QStringLiteral("Esa cancion ya esta en la cola"));

    const int minutos = minutos_sin_repetir();
    if (minutos > 0) {
        // The song id is bound first because its placeholder stands before the two of
        // JUGADA_RECIENTE.
        const bool reciente = db.scalar(QStringLiteral("SELECT EXISTS(SELECT 1 FROM plays WHERE song_id = ? AND ") +
                                        JUGADA_RECIENTE + QLatin1Char(')'),
                                    Params{song.id} + limite_reciente(minutos), 0)
                                  .toInt() != 0;
        if (reciente)
            throw QueueError(QStringLiteral("Esa cancion sono hace poco, espera %1 minutos").arg(minutos));
    }

    // 0 or less turns the cap off. The count covers both bands, so an artist's VIP entries use up
    // room for normal requests: with a cap of 3, one VIP and two normal entries refuse the next
    // normal one.
    const int tope = cfg.attr_int(QStringLiteral("max_por_artista_en_cola"));
    if (tope > 0 && !vip) {
        const int del_artista = db.scalar(QStringLiteral("SELECT COUNT(*) FROM queue q JOIN songs s ON s.id = "
                                                         "q.song_id WHERE s.artist_id = ?"),
                                      {song.artist_id}, 0)
                                    .toInt();
        if (del_artista >= tope)
            throw QueueError(QStringLiteral("Ya hay %1 canciones de ese artista en la cola").arg(tope));
    }

    if (const auto cerrado = genero_cerrado()) {
        // An artist without a row falls back to genre 0, which genero_cerrado never returns, so
        // the rule lets the song pass.
        const qint64 genero =
            db.scalar(QStringLiteral("SELECT genre_id FROM artists WHERE id = ?"), {song.artist_id}, 0).toLongLong();
        if (genero == *cerrado)
            throw QueueError(QStringLiteral("Ese genero se puede pedir desde las %1")
                                 .arg(reloj::hora_texto(cfg.attr_int(QStringLiteral("genero_cerrado_hasta")))));
    }

    // es_larga already includes the hour test. With "recargo" a long song is admitted here; any
    // other value refuses it.
    if (es_larga(song) && cfg.attr_text(QStringLiteral("largas_accion")) != QLatin1String("recargo")) {
        const int desde = cfg.attr_int(QStringLiteral("largas_desde"));
        const int hasta = cfg.attr_int(QStringLiteral("largas_hasta"));
        const int limite = cfg.attr_int(QStringLiteral("largas_minutos"));
        // Equal hours mean the whole day, so there is no opening hour to put in the message.
        if (desde == hasta)
            throw QueueError(QStringLiteral("Las canciones de mas de %1 minutos no se pueden pedir").arg(limite));
        throw QueueError(QStringLiteral("Las canciones de mas de %1 minutos se pueden pedir desde las %2")
                             .arg(limite)
                             .arg(reloj::hora_texto(hasta)));
    }
}

// en_horas takes equal hours as the whole day, the opposite of what is wanted here, so they are
// ruled out before it is asked. From 18 to 22, the genre is closed at 21:59 and open again at
// 22:00.
std::optional<qint64> genero_cerrado()
{
    const Config& cfg = get_config();
    bool ok = false;
    // The setting is text: a blank or non-numeric value leaves `ok` false and closes no genre.
    const qint64 genero = cfg.attr_text(QStringLiteral("genero_cerrado")).trimmed().toLongLong(&ok);
    const int desde = cfg.attr_int(QStringLiteral("genero_cerrado_desde"));
    const int hasta = cfg.attr_int(QStringLiteral("genero_cerrado_hasta"));
    // Equal hours close nothing: "closed all day" would have no hour to name.
    if (!ok || genero <= 0 || desde == hasta || !reloj::en_horas(desde, hasta, reloj::ahora()))
        return std::nullopt;
    return genero;
}

// The limit itself still passes: with 6 minutes, a song of 360.0 seconds is not long and one of
// 360.5 is.
bool es_larga(const Song& song)
{
    const Config& cfg = get_config();
    const int limite = cfg.attr_int(QStringLiteral("largas_minutos"));
    return limite > 0 && song.duration > limite * 60.0 &&
        reloj::en_horas(
            cfg.attr_int(QStringLiteral("largas_desde")), cfg.attr_int(QStringLiteral("largas_hasta")), reloj::ahora());
}

QueueItem encolar(const Song& song, bool vip, bool validar)
{
    if (validar)
        validar_pedido(song, vip);
    Database& db = get_db();
    // Taken over both bands, and 1 for an empty queue. With seqs 2, 3 and 7 left, the new entry
    // gets 8; gaps do no harm because only the order counts. Reading the maximum and inserting are
    // two statements, which relies on the GUI thread being the only writer.
    const qint64 seq = db.scalar(QStringLiteral("SELECT COALESCE(MAX(seq), 0) + 1 FROM queue"), {}, 1).toLongLong();
    const ExecResult r = db.execute(
        QStringLiteral("INSERT INTO queue(song_id, priority, seq) VALUES(?, ?, ?)"), {song.id, vip ? 1 : 0, seq});
    // added_at is not among the inserted columns, so the entry has to be read back to carry it.
    auto item = one_item(QStringLiteral("WHERE q.id = ?"), {r.lastrowid});
    if (!item)
        throw DatabaseError(QStringLiteral("encolar"), QStringLiteral("la entrada nueva no se pudo leer"), 0);
    return *item;
}

std::optional<QueueItem> siguiente()
{
    return one_item(ORDER + QStringLiteral(" LIMIT 1"), {});
}

// The head is copied out before its row goes, so the caller still has the full song. The single
// writer thread keeps the head from changing between the read and the delete.
std::optional<QueueItem> extraer()
{
    auto head = siguiente();
    if (head)
        get_db().execute(QStringLiteral("DELETE FROM queue WHERE id = ?"), {head->id});
    return head;
}

bool quitar(qint64 queue_id)
{
    return get_db().execute(QStringLiteral("DELETE FROM queue WHERE id = ?"), {queue_id}).rowcount > 0;
}

// seq stays as it was, so a promoted entry takes its place by age: with seq 3 it goes ahead of a
// VIP entry with seq 5.
bool subir_a_vip(qint64 queue_id)
{
    return get_db().execute(QStringLiteral("UPDATE queue SET priority = 1 WHERE id = ?"), {queue_id}).rowcount > 0;
}

bool mover(qint64 queue_id, int step)
{
    if (step == 0)
        return false;
    Database& db = get_db();
    // Only ids and bands are needed to reorder; no joins.
    const Rows rows = db.query(QStringLiteral("SELECT id, priority FROM queue ORDER BY priority DESC, seq ASC"));
    qsizetype i = -1;
    for (qsizetype k = 0; k < static_cast<qsizetype>(rows.size()); ++k) {
        if (rows[k][0].toLongLong() == queue_id) {
            i = k;
            break;
        }
    }
    // An unknown id leaves i at -1, and a step of +1 would then give the valid index 0; that is
    // why i is tested as well as j.
    const qsizetype j = i + step;
    if (i < 0 || j < 0 || j >= static_cast<qsizetype>(rows.size()))
        return false;
    // Priority sorts before seq, so new seqs could not carry an entry into the other band.
    if (rows[i][1].toInt() != rows[j][1].toInt())
        return false;

    std::vector<qint64> order;
    order.reserve(rows.size());
    for (const Row& r : rows)
        order.push_back(r[0].toLongLong());
    // Moving 12 by -1 turns the ids 10, 11, 12 into 10, 12, 11, which then get seqs 1, 2, 3.
    std::swap(order[i], order[j]);

    std::vector<Params> batch;
    batch.reserve(order.size());
    // Numbering runs on across both bands, so the seq that encolar computes next is still the
    // highest. Each pair is seq first, then id, as the UPDATE binds them.
    for (std::size_t k = 0; k < order.size(); ++k)
        batch.push_back({static_cast<qint64>(k + 1), order[k]});
    db.executemany(QStringLiteral("UPDATE queue SET seq = ? WHERE id = ?"), batch);
    return true;
}

int limpiar()
{
    // One statement, so the count is exactly what was removed.
    return static_cast<int>(get_db().execute(QStringLiteral("DELETE FROM queue")).rowcount);
}

}  // namespace tocalia::playqueue
