/*
 * Inserts genres, artists and songs with direct SQL. They have to be made in that order, since an
 * artist takes a genre id and a song takes an artist id. Creating a song ends by reading its row
 * back, so callers get stored values.
 */
#include "support/catalogo_sql.h"

#include <stdexcept>

namespace tocalia::test {

qint64 sql_genero(Database& db, const QString& name)
{
    // With two genres stored, the next gets code "03" and position 3.
    const qint64 n = db.scalar("SELECT COUNT(*) FROM genres", {}, 0).toLongLong() + 1;
    return db
        .execute("INSERT INTO genres(name, code, position) VALUES(?, ?, ?)",
            {name, QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')), n})
        .lastrowid;
}

qint64 sql_artista(Database& db, qint64 genre_id, const QString& name)
{
    return db
        .execute("INSERT INTO artists(genre_id, name, folder) VALUES(?, ?, ?)",
            {genre_id, name, QStringLiteral("/musica/%1/%2").arg(genre_id).arg(name)})
        .lastrowid;
}

Song sql_cancion(Database& db, qint64 artist_id, const CancionSql& c)
{
    // An empty table gives 1, so the first song gets code "1001" and, for artist 4, the path
    // /musica/4/1.mp3.
    const qint64 n = db.scalar("SELECT COALESCE(MAX(id), 0) + 1 FROM songs", {}, 1).toLongLong();
    const QString path = c.path.isEmpty() ? QStringLiteral("/musica/%1/%2.mp3").arg(artist_id).arg(n) : c.path;
    // The SELECT copies the artist's name into the song; an unknown artist id yields no row to
    // insert.
    const qint64 id = db.execute("INSERT INTO songs(artist_id, code, title, artist_name, duration, path, active, "
                                 "missing) SELECT ?, ?, ?, name, ?, ?, ?, ? FROM artists WHERE id = ?",
                            {artist_id, QString::number(1000 + n), c.title, c.duration, path, c.active ? 1 : 0,
                                c.missing ? 1 : 0, artist_id})
                          .lastrowid;
    return sql_leer_cancion(db, id);
}

Song sql_cancion(Database& db, qint64 artist_id, const QString& title)
{
    return sql_cancion(db, artist_id, CancionSql{.title = title});
}

Song sql_leer_cancion(Database& db, qint64 song_id)
{
    // Inner joins: a song whose artist or genre row is gone counts as not found.
    const auto row = db.one("SELECT s.*, g.name AS genre_name FROM songs s JOIN artists a ON a.id = s.artist_id "
                            "JOIN genres g ON g.id = a.genre_id WHERE s.id = ?",
        {song_id});
    if (!row)
        throw std::runtime_error("no hay cancion " + std::to_string(song_id));
    return Song::from_row(*row);
}

}  // namespace tocalia::test
