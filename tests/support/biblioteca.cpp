/*
 * Builds small music libraries on disk and loads them through the catalogue functions. Tones from
 * the media helpers are copied into a genre/artist folder tree, then each genre is created, given
 * its artist folders and scanned. One helper works on the current database, while another installs
 * its own and drops it at the end.
 */
#include "support/biblioteca.h"

#include "support/media.h"
#include "tocalia/core/config.h"
#include "tocalia/core/db.h"
#include "tocalia/library/library.h"

#include <QDir>
#include <memory>

#include <stdexcept>

namespace tocalia::test {

void biblioteca_pequena(const QString& carpeta)
{
    struct Pista {
        const char* genero;
        const char* artista;
        const char* titulo;
    } pistas[] = {
        {"Rock", "Ana", "Alba"},
        {"Rock", "Ana", "Brisa"},
        {"Rock", "Beto", "Cielo"},
        {"Jazz", "Carla", "Duna"},
    };
    for (const Pista& p : pistas) {
        const QString t = QString::fromUtf8(p.titulo);
        // The last two tags are empty, so metadata() leaves them out.
        const QString archivo = tono(t + ".mp3", 1.0, {t, QString::fromUtf8(p.artista), {}, {}});
        copiar(archivo, carpeta + "/" + p.genero + "/" + p.artista, t + ".mp3");
    }
    for (const char* g : {"Rock", "Jazz"}) {
        const Genre genero = library::create_genre(QString::fromUtf8(g));
        library::add_artist_folders_from_parent(genero.id, carpeta + "/" + g);
        library::scan_genre(genero.id, false);
    }
}

void registrar_genero(const QString& home, const QString& genero, const QString& musica)
{
    QDir().mkpath(home);
    set_db(std::make_unique<Database>(home + "/tocalia.db"));
    reset_config();
    library::add_artist_folders_from_parent(library::create_genre(genero).id, musica);
    reset_config();
    set_db(nullptr);
}

Song cancion_titulada(const QString& titulo)
{
    // A search may return other titles too; only an exact, case-sensitive match counts, and the
    // first one wins.
    for (const Song& s : library::search_songs(titulo))
        if (s.title == titulo)
            return s;
    throw std::runtime_error("no song titled " + titulo.toStdString());
}

}  // namespace tocalia::test
