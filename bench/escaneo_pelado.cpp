// The bare first scan the console scan is timed against as a whole process
// (bench/escaneo_proceso.sh): one thread lists the tree, opens every media
// file with TagLib and inserts one row per file into a fresh SQLite file
// with the catalogue's songs table and indexes, committing every 500 rows.
//   escaneo_pelado CARPETA BASE
#include <QByteArray>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <audioproperties.h>
#include <cstdio>
#include <fileref.h>
#include <sqlite3.h>
#include <tag.h>

namespace {

// Runs several statements separated by semicolons, stopping at the first that fails. SQLite
// allocates the message, so it has to be released with sqlite3_free, which accepts null.
bool ejecutar(sqlite3* db, const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK)
        return true;
    std::fprintf(stderr, "escaneo_pelado: %s: %s\n", sql, error ? error : "?");
    sqlite3_free(error);
    return false;
}

// The true asks for UTF-8. The pointer belongs to s, so the bytes are copied into the QByteArray
// before trimming.
QByteArray texto(const TagLib::String& s)
{
    return QByteArray(s.toCString(true)).trimmed();
}

}  // namespace

// Returns 2 for wrong usage, 1 when the database fails and 0 after a full scan, with the number of
// rows on stdout.
int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("uso: escaneo_pelado CARPETA BASE\n", stderr);
        return 2;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open(argv[2], &db) != SQLITE_OK)
        return 1;
    // CREATE TABLE has no IF NOT EXISTS, so a database left by an earlier scan ends the run here.
    // The two UNIQUE columns bring indexes of their own, which makes four to update per insert.
    if (!ejecutar(db,
            "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
            "CREATE TABLE songs (id INTEGER PRIMARY KEY AUTOINCREMENT, artist_id INTEGER NOT NULL,"
            " code TEXT NOT NULL UNIQUE, title TEXT NOT NULL, artist_name TEXT NOT NULL DEFAULT '',"
            " album TEXT NOT NULL DEFAULT '', duration REAL NOT NULL DEFAULT 0, path TEXT NOT NULL UNIQUE,"
            " size INTEGER NOT NULL DEFAULT 0, mtime REAL NOT NULL DEFAULT 0);"
            "CREATE INDEX idx_songs_artist ON songs(artist_id);"
            "CREATE INDEX idx_songs_title ON songs(title);"))
        return 1;
    sqlite3_stmt* insertar = nullptr;
    sqlite3_prepare_v2(db,
        "INSERT INTO songs (artist_id, code, title, artist_name, album, duration, path, size, mtime)"
        " VALUES (1, ?, ?, ?, ?, ?, ?, ?, ?)",
        -1, &insertar, nullptr);
    // Serves as the unique code and as the file count: the total printed at the end is its
    // distance from 1000.
    long long codigo = 1000;
    int en_lote = 0;
    QDirIterator it(QString::fromLocal8Bit(argv[1]), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // A transaction opens only once there is a file to put in it. With 1200 files, commits
        // come after 500 and 1000, and the one after the loop stores the last 200.
        if (en_lote == 0 && !ejecutar(db, "BEGIN IMMEDIATE"))
            return 1;
        const QString ruta = it.next();
        const QFileInfo info = it.fileInfo();
        const QByteArray nativa = QFile::encodeName(ruta);
        TagLib::FileRef f(nativa.constData());
        // A file that TagLib cannot read still gets a row, with its base name as title and a
        // duration of 0. The unset QByteArrays bind as empty text, not NULL, which the NOT NULL
        // columns would refuse.
        QByteArray titulo = QFile::encodeName(info.completeBaseName()), interprete, album;
        double duracion = 0.0;
        if (!f.isNull() && f.tag()) {
            titulo = texto(f.tag()->title());
            interprete = texto(f.tag()->artist());
            album = texto(f.tag()->album());
        }
        if (!f.isNull() && f.audioProperties())
            duracion = f.audioProperties()->lengthInMilliseconds() / 1000.0;
        const QByteArray code = QByteArray::number(codigo++);
        sqlite3_bind_text(insertar, 1, code.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insertar, 2, titulo.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insertar, 3, interprete.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insertar, 4, album.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(insertar, 5, duracion);
        sqlite3_bind_text(insertar, 6, nativa.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insertar, 7, info.size());
        sqlite3_bind_double(insertar, 8, info.lastModified().toMSecsSinceEpoch() / 1000.0);
        if (sqlite3_step(insertar) != SQLITE_DONE) {
            std::fprintf(stderr, "escaneo_pelado: %s\n", sqlite3_errmsg(db));
            return 1;
        }
        // A stepped statement must be reset before it can be bound again. Old bindings survive the
        // reset, but the next pass overwrites all eight.
        sqlite3_reset(insertar);
        if (++en_lote == 500) {
            if (!ejecutar(db, "COMMIT"))
                return 1;
            en_lote = 0;
        }
    }
    if (en_lote > 0 && !ejecutar(db, "COMMIT"))
        return 1;
    // sqlite3_close refuses to close a connection that still has unfinalized statements.
    sqlite3_finalize(insertar);
    sqlite3_close(db);
    std::printf("%lld\n", codigo - 1000);
    return 0;
}
