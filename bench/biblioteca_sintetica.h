// Synthetic libraries for the benchmarks: a tree of real, tagged audio files
// on disk, and a large catalogue written straight into the database.
#pragma once

#include <QString>
#include <QStringList>

namespace tocalia {
class Database;
}

namespace tocalia::bench {

struct Arbol {
    QString raiz;  // holds one folder per artist
    QStringList carpetas;  // the artist folders, in code-point order
    int archivos = 0;
};

// `n` files below `raiz` in about 50 artist folders, each with album
// sub-folders: copies of one short MP3 and one FLAC made once by ffmpeg,
// each retagged through TagLib with its own title, artist and album.
// Throws std::runtime_error when a file cannot be made.
Arbol generar_arbol(const QString& raiz, int n);

struct Catalogo {
    qint64 genero_mayor = 0;  // the genre with the most songs
    int canciones = 0;
};

// Fills an empty database (get_db()'s) with `canciones` songs in `generos`
// genres of unequal size and `artistas` artists (one song in fifty flagged
// missing), without files, and gives the search index its songs as a scan's
// end does. Genre codes past 99 get three digits.
Catalogo poblar_catalogo(Database& db, int canciones, int generos = 12, int artistas = 500);

// Gives every song (of genre `genero`, or all when 0) a one-byte file of
// its own under `carpeta`: never decoded by a fake backend, but the player
// checks that the file exists.
void dar_archivos(Database& db, const QString& carpeta, qint64 genero = 0);

// Resident memory in MiB of a process (0: this one); 0 when unknown.
double rss_mib(qint64 pid = 0);

// A value from the environment of at least `minimo`, or `defecto`.
int entero_del_entorno(const char* nombre, int defecto, int minimo = 1);

}  // namespace tocalia::bench
