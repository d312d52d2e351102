/*
 * Builds repeatable test libraries: names come from arithmetic on a seed, so two runs with the
 * same sizes get the same ones. palabra strings syllables together and frase joins such words into
 * titles for both builders. generar_arbol tags real audio copies on disk, while poblar_catalogo
 * only inserts rows, whose paths lead to files once dar_archivos has run after it. Failing to make
 * a file ends in an exception, but rss_mib answers 0 and entero_del_entorno falls back to its
 * default.
 */
#include "biblioteca_sintetica.h"

#include "support/media.h"
#include "tocalia/core/db.h"
#include "tocalia/library/library.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <fileref.h>
#include <stdexcept>
#include <tag.h>
#include <unistd.h>

namespace tocalia::bench {

namespace {

constexpr int ARTISTAS = 50;
constexpr int POR_ALBUM = 12;

// Syllables that make titles and names of varied length and letters.
const char* const SILABAS[] = {"la", "mor", "can", "ti", "co", "ra", "zon", "be", "so", "no", "che", "luz", "mar",
    "sol", "del", "vi", "da", "fue", "go", "an", "gel", "pe", "dro", "ru", "ta", "ex", "qui", "yo", "hu", "ja"};
// Also the modulus in palabra, so adding or removing a syllable changes the generated names, not
// just the choice on offer.
constexpr int N_SILABAS = sizeof(SILABAS) / sizeof(SILABAS[0]);

// Steps a linear congruential generator once per syllable and picks with the upper 16 bits, as the
// low bits of such a generator repeat quickly. palabra(0, 2) steps to 12345, whose upper half is
// 0, giving "la", then to 3554416254, whose upper half 54236 % 30 = 26 gives "qui": "Laqui".
// silabas must be at least 1, because the first letter is capitalised without a check.
QString palabra(quint32 semilla, int silabas)
{
    QString s;
    for (int i = 0; i < silabas; ++i) {
        semilla = semilla * 1103515245u + 12345u;
        s += QLatin1String(SILABAS[(semilla >> 16) % N_SILABAS]);
    }
    s[0] = s[0].toUpper();
    return s;
}

// Each word gets its own seed, semilla * 31 + i, so neighbouring phrase seeds share no word seed
// up to 31 words. Bits of the phrase seed set each word's length, from 2 to 4 syllables.
QString frase(quint32 semilla, int palabras)
{
    QStringList p;
    for (int i = 0; i < palabras; ++i)
        p << palabra(semilla * 31u + static_cast<quint32>(i), 2 + static_cast<int>((semilla >> (i + 3)) % 3));
    return p.join(QLatin1Char(' '));
}

// toStdString yields UTF-8, and TagLib has to be told so, since it would otherwise read the bytes
// as Latin-1.
TagLib::String texto(const QString& s)
{
    return TagLib::String(s.toStdString(), TagLib::String::UTF8);
}

}  // namespace

// An unset, non-numeric or too small value gives defecto; it is not raised to minimo. Callers for
// whom 0 has a meaning must pass minimo 0.
int entero_del_entorno(const char* nombre, int defecto, int minimo)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(nombre, &ok);
    return ok && v >= minimo ? v : defecto;
}

Arbol generar_arbol(const QString& raiz, int n)
{
    const QString mp3 =
        test::tono(QStringLiteral("bench.mp3"), 1.0, {QStringLiteral("x"), QStringLiteral("x"), {}, {}});
    const QString flac =
        test::tono(QStringLiteral("bench.flac"), 1.0, {QStringLiteral("x"), QStringLiteral("x"), {}, {}});
    Arbol arbol;
    arbol.raiz = raiz;
    QDir().mkpath(raiz);
    for (int a = 0; a < ARTISTAS; ++a)
        arbol.carpetas << QDir(raiz).filePath(
            QStringLiteral("Artista %1 %2").arg(a, 2, 10, QLatin1Char('0')).arg(palabra(a, 2)));
    // The zero-padded number precedes the word, so sorting keeps artist 7 at index 7. All fifty
    // folders are listed even when n is smaller and some get no file.
    arbol.carpetas.sort();
    for (int i = 0; i < n; ++i) {
        // Files are dealt to the artists in turn, and each artist's own count fills albums of
        // twelve. File 653 goes to artist 3 as its file 13 (from 0), which makes it track 2 of
        // "Disco 2".
        const int a = i % ARTISTAS;
        const int en_artista = i / ARTISTAS;
        const int album = en_artista / POR_ALBUM;
        const QString artista = QFileInfo(arbol.carpetas[a]).fileName().mid(12);
        const QString titulo = frase(static_cast<quint32>(i) * 7919u, 1 + i % 4);
        const QString nombre_album = QStringLiteral("Disco %1").arg(album + 1);
        const bool es_flac = i % 4 == 3;
        const QString carpeta = arbol.carpetas[a] + QLatin1Char('/') + nombre_album;
        const QString nombre = QStringLiteral("%1 - %2.%3")
                                   .arg(en_artista % POR_ALBUM + 1, 2, 10, QLatin1Char('0'))
                                   .arg(titulo, es_flac ? QStringLiteral("flac") : QStringLiteral("mp3"));
        const QString ruta = test::copiar(es_flac ? flac : mp3, carpeta, nombre);
        // The false skips reading the audio properties, as only the tag is needed here.
        TagLib::FileRef f(QFile::encodeName(ruta).constData(), false);
        if (f.isNull() || !f.tag())
            throw std::runtime_error("TagLib no abre " + ruta.toStdString());
        f.tag()->setTitle(texto(titulo));
        f.tag()->setArtist(texto(artista));
        f.tag()->setAlbum(texto(nombre_album));
        f.tag()->setTrack(static_cast<unsigned>(en_artista % POR_ALBUM + 1));
        if (!f.save())
            throw std::runtime_error("TagLib no guarda " + ruta.toStdString());
        ++arbol.archivos;
    }
    return arbol;
}

// Rows refer to each other by computed ids: genre g is taken to have id g + 1 and artist a id a +
// 1. That holds only when the tables start empty and number their rows from 1.
Catalogo poblar_catalogo(Database& db, int canciones, int n_generos, int n_artistas)
{
    const int GENEROS = n_generos;
    const int ARTISTAS_CATALOGO = n_artistas;
    std::vector<Params> generos;
    for (int g = 0; g < GENEROS; ++g) {
        // Names must differ: past the twelfth, the number tells them apart.
        QString nombre = frase(static_cast<quint32>(g) + 101u, 2);
        if (g >= 12)
            nombre += QStringLiteral(" %1").arg(g + 1);
        generos.push_back({nombre, QStringLiteral("%1").arg(g + 1, 2, 10, QLatin1Char('0')), g + 1});
    }
    db.executemany(QStringLiteral("INSERT INTO genres (name, code, position) VALUES (?, ?, ?)"), generos);
    // Artist a goes to genre floor(generos * (a/artistas)^2): the first genres get many
    // artists and the last ones few, as in a real library.
    std::vector<Params> artistas;
    for (int a = 0; a < ARTISTAS_CATALOGO; ++a) {
        const double x = static_cast<double>(a) / ARTISTAS_CATALOGO;
        // With 12 genres and 500 artists, artist 250 has x = 0.5 and lands on index 3. Index 0
        // takes artists 0 to 144, which is 145 of them, and index 11 only the last 21.
        const int g = std::min(GENEROS - 1, static_cast<int>(GENEROS * x * x));
        artistas.push_back(
            {g + 1, frase(static_cast<quint32>(a) * 13u + 7u, 1 + a % 3), QStringLiteral("/musica/artista-%1").arg(a)});
    }
    db.executemany(QStringLiteral("INSERT INTO artists (genre_id, name, folder) VALUES (?, ?, ?)"), artistas);
    std::vector<Params> filas;
    filas.reserve(static_cast<std::size_t>(canciones));
    for (int i = 0; i < canciones; ++i) {
        const int artista = i % ARTISTAS_CATALOGO + 1;
        const QString titulo = frase(static_cast<quint32>(i) * 7919u + 3u, 1 + i % 5);
        filas.push_back({artista, library::format_code(1000 + i, 4), titulo, frase(static_cast<quint32>(artista), 2),
            frase(static_cast<quint32>(i / 12), 2), 120.0 + i % 180,
            QStringLiteral("/musica/artista-%1/%2 %3.mp3").arg(artista).arg(i).arg(titulo), 4'000'000 + i, 1.7e9 + i,
            i % 50 == 49 ? 1 : 0});
    }
    db.executemany(QStringLiteral("INSERT INTO songs (artist_id, code, title, artist_name, album, duration, path, "
                                  "size, mtime, missing) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        filas);
    // As a scan's end does: searches then go through the index.
    if (&db != &get_db())
        throw std::logic_error("poblar_catalogo escribe en la base de get_db()");
    library::indexar_busqueda_pendiente();
    Catalogo c;
    c.canciones = canciones;
    // Counts songs rather than artists, including those flagged missing.
    c.genero_mayor = db.scalar(QStringLiteral("SELECT a.genre_id FROM songs s JOIN artists a ON a.id = s.artist_id "
                                              "GROUP BY a.genre_id ORDER BY COUNT(*) DESC LIMIT 1"))
                         .toLongLong();
    return c;
}

// The song id names the file, so no two songs share a path. Paths are updated in one batch after
// the last file is written: a failure midway leaves the rows as they were, though files already
// made stay on disk.
void dar_archivos(Database& db, const QString& carpeta, qint64 genero)
{
    QDir().mkpath(carpeta);
    std::vector<Params> cambios;
    const auto filas = genero ? db.query(QStringLiteral("SELECT s.id FROM songs s JOIN artists a ON a.id = s.artist_id "
                                                        "WHERE a.genre_id = ?"),
                                    {genero})
                              : db.query(QStringLiteral("SELECT id FROM songs"));
    for (const Row& r : filas) {
        const QString path = QStringLiteral("%1/%2.mp3").arg(carpeta).arg(r[0].toLongLong());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write("x") != 1)
            throw std::runtime_error(("no se pudo crear " + path).toStdString());
        cambios.push_back({path, r[0]});
    }
    db.executemany(QStringLiteral("UPDATE songs SET path = ? WHERE id = ?"), cambios);
}

double rss_mib(qint64 pid)
{
    // The second field of statm is the resident size in pages, hence the page size below: 25600
    // pages of 4096 bytes are 100 MiB.
    QFile f(pid ? QStringLiteral("/proc/%1/statm").arg(pid) : QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0.0;
    const QList<QByteArray> campos = f.readAll().split(' ');
    if (campos.size() < 2)
        return 0.0;
    return static_cast<double>(campos[1].toLongLong()) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

}  // namespace tocalia::bench
