// Catalogue rows written with plain SQL, for tests of the playback modules
// that must not depend on the catalogue module. Codes and paths are made
// unique from a counter; each helper returns what it inserted.
#pragma once

#include "tocalia/core/db.h"
#include "tocalia/core/models.h"

#include <QString>

namespace tocalia::test {

qint64 sql_genero(Database& db, const QString& name);
qint64 sql_artista(Database& db, qint64 genre_id, const QString& name);

struct CancionSql {
    QString title{};
    QString path{};  // empty: a made-up unique path
    double duration = 180.0;
    bool active = true;
    bool missing = false;
};
// Inserts the song and returns it read back with its genre name.
Song sql_cancion(Database& db, qint64 artist_id, const CancionSql& c);
Song sql_cancion(Database& db, qint64 artist_id, const QString& title);

// The song read back from the table, joined with its genre.
Song sql_leer_cancion(Database& db, qint64 song_id);

}  // namespace tocalia::test
