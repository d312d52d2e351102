// Scanning half of the catalogue: lists the media files below each artist
// folder and brings the songs table in line with them. The pieces are the
// listing (escaneo_carpetas.h), the tag readers (escaneo_lectura.h) and the
// writer with its plans (escaneo_escritor.h); this file runs them in order.
#include "tocalia/library/library.h"

#include "tocalia/core/db.h"
#include "tocalia/library/escaneo_escritor.h"

#include <QHash>
#include <QThread>
#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace tocalia::library {

using escaneo::Escaneo;
using escaneo::Plan;
using escaneo::Planes;

// ---------------------------------------------------------------- ScanResult

void ScanResult::merge(const ScanResult& other)
{
    agregadas += other.agregadas;
    actualizadas += other.actualizadas;
    faltantes += other.faltantes;
    revividas += other.revividas;
    errores += other.errores;
}

QString ScanResult::resumen() const
{
    return QStringLiteral("%1 nuevas, %2 actualizadas, %3 recuperadas, %4 no encontradas")
        .arg(agregadas)
        .arg(actualizadas)
        .arg(revividas)
        .arg(faltantes);
}

// ---------------------------------------------------------------- scans

namespace {

// The artists of one genre (or of all, genre by genre), planned ahead.
// `toda`: the whole library, whose songs are read in one pass.
ScanResult escanear_artistas(Escaneo& e, const std::vector<std::pair<QString, QList<Artist>>>& grupos,
    bool incluir_video, bool con_titulos, bool toda = false)
{
    QList<Artist> todos;
    for (const auto& [nombre, artistas] : grupos)
        todos += artistas;
    Planes planes(e, todos, incluir_video, std::clamp(QThread::idealThreadCount(), 1, 4));
    // The artists were just listed under the scan lock, which every edit of
    // the catalogue takes too.
    QHash<qint64, escaneo::Leidas> todas;
    if (toda)
        todas = escaneo::leidas_de_todos(e.db);
    for (qsizetype i = 0; i < todos.size(); ++i) {
        const Artist& a = todos[i];
        Plan plan;
        if (toda) {
            plan.artist_id = a.id;
            plan.nombre = a.name;
            plan.artist = a;
            plan.leidas = todas.take(a.id);
        } else {
            plan = e.leer_plan(a.id, a);
        }
        planes.dar(static_cast<std::size_t>(i), std::move(plan));
    }
    ScanResult r;
    std::size_t i = 0;
    for (const auto& [nombre, artistas] : grupos) {
        if (con_titulos && e.progreso)
            e.progreso(QStringLiteral("--- Genero: %1 ---").arg(nombre));
        for (qsizetype k = 0; k < artistas.size(); ++k) {
            Plan plan = planes.tomar(i++);
            if (e.progreso)
                e.progreso(QStringLiteral("Escaneando %1...").arg(plan.nombre));
            r.merge(e.escanear(plan));
        }
    }
    return r;
}

// A scan under the scan lock; at its end the search index takes what it wrote.
ScanResult escanear_bajo_bloqueo(const Progreso& progreso, const std::function<ScanResult(Escaneo&)>& trabajo,
    const std::function<void()>& antes_de_escribir = {})
{
    const BloqueoEscaneo bloqueo;
    Escaneo e(progreso, antes_de_escribir);
    const ScanResult r = trabajo(e);
    indexar_busqueda_pendiente();
    return r;
}

}  // namespace

ScanResult scan_artist(qint64 artist_id, bool incluir_video, const Progreso& progreso)
{
    return escanear_bajo_bloqueo(progreso, [&](Escaneo& e) {
        Plan plan = e.leer_plan(artist_id, get_artist(artist_id));
        if (plan.artist)
            plan.files = Escaneo::listar_carpeta(*plan.artist, incluir_video);
        e.pedir_lecturas(plan);
        return e.escanear(plan);
    });
}

ScanResult scan_genre(qint64 genre_id, bool incluir_video, const Progreso& progreso)
{
    return escanear_bajo_bloqueo(progreso, [&](Escaneo& e) {
        return escanear_artistas(e, {{QString(), list_artists(genre_id, false)}}, incluir_video, false);
    });
}

ScanResult scan_all(bool incluir_video, const Progreso& progreso, const std::function<void()>& antes_de_escribir)
{
    return escanear_bajo_bloqueo(
        progreso,
        [&](Escaneo& e) {
            // Every genre and its active artists in the catalogue's order,
            // without the song counts the lists show (whole passes over the
            // songs).
            std::vector<std::pair<QString, QList<Artist>>> generos;
            QHash<qint64, std::size_t> de_genero;
            for (const Row& row : e.db.query(QStringLiteral("SELECT id, name FROM genres ORDER BY position, code"))) {
                de_genero.insert(row[0].toLongLong(), generos.size());
                generos.emplace_back(row[1].toString(), QList<Artist>());
            }
            for (const Row& row : e.db.query(QStringLiteral("SELECT id, genre_id, name, folder, active FROM artists"
                                                            " WHERE active = 1 ORDER BY name COLLATE NOCASE, id")))
                if (const auto g = de_genero.constFind(row[1].toLongLong()); g != de_genero.constEnd())
                    generos[*g].second.append(Artist::from_row(row));
            return escanear_artistas(e, generos, incluir_video, true, true);
        },
        antes_de_escribir);
}

int purge_missing()
{
    return static_cast<int>(get_db().execute(QStringLiteral("DELETE FROM songs WHERE missing = 1")).rowcount);
}

}  // namespace tocalia::library
