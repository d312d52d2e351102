// Gallery pictures of the video output: the integrated canvas holding an
// audio song's title and artist, the second-screen window announcing a song,
// and the customer window giving its main area to a video. (The offscreen
// platform draws no video frames: a playing video's surface stays black.)
#include "galeria.h"
#include "support/catalogo_sql.h"
#include "support/fake_media.h"
#include "support/media.h"
#include "tocalia/core/config.h"
#include "tocalia/core/db.h"
#include "tocalia/hardware/hardware.h"
#include "tocalia/playback/engine.h"
#include "tocalia/ui/screen/main_window.h"
#include "tocalia/ui/screen/video.h"
#include "tocalia/ui/theme.h"

#include <QApplication>
#include <QLabel>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <memory>

using namespace tocalia;
using namespace tocalia::ui;
using tocalia::test::galeria::guardar;

// Draws the canvas at rest in its two forms. The line break separates title from artist; a text
// without one, such as the second, is a title alone.
GALERIA_PIEZA(video_lienzo)
{
    const QString sufijo = QLatin1Char('_') + tema;
    LienzoVideo lienzo(nullptr, true);
    lienzo.resize(theme::px(900), theme::px(560));
    lienzo.mostrar_reposo(QStringLiteral("La cancion que suena ahora mismo\nLos Tigres del Sur"));
    guardar(lienzo, carpeta, QStringLiteral("video_lienzo") + sufijo);
    lienzo.mostrar_reposo(QStringLiteral("TOCALIA"));
    guardar(lienzo, carpeta, QStringLiteral("video_lienzo_titulo") + sufijo);
}

// The same window gives both pictures: first with the strip announcing the current and next songs,
// then with the strip hidden, which leaves the canvas alone.
GALERIA_PIEZA(video_segunda_pantalla)
{
    const QString sufijo = QLatin1Char('_') + tema;
    VentanaVideo ventana(QStringLiteral("Bar La Esquina"));
    ventana.resize(theme::px(1366), theme::px(768));
    ventana.lienzo()->mostrar_reposo(QStringLiteral("Bar La Esquina"));
    ventana.anunciar(QStringLiteral("♪  La cancion que suena ahora mismo   ·   Los Tigres del Sur"
                                    "        SIGUE:  Otra cancion en la cola"));
    guardar(ventana, carpeta, QStringLiteral("video_segunda_pantalla") + sufijo);
    ventana.franja()->hide();
    guardar(ventana, carpeta, QStringLiteral("video_segunda_pantalla_reposo") + sufijo);
}

// Swaps the process-wide database, settings and hardware for fresh ones and drops them at the end,
// so nothing set here reaches another piece.
GALERIA_PIEZA(video_ventana)
{
    // A database of its own, so each theme's run starts from the same rows.
    QTemporaryDir dir;
    reset_hardware();
    set_db(std::make_unique<Database>(dir.filePath(QStringLiteral("tocalia.db"))));
    // Comes after set_db, so the settings are made anew on top of the new database.
    reset_config();
    {
        // The inner block ends the life of these references, the engine and the window before the
        // objects behind them are replaced.
        Config& cfg = get_config();
        cfg.set("tema", tema);
        // Stores the scale already in use, so the window finds the same one in its settings.
        cfg.set("escala_ui", QString::number(theme::escala()));
        cfg.set("titulo", "Bar La Esquina");
        cfg.set("modo_video", video::MODO_INTEGRADO);
        Database& db = get_db();
        const qint64 artista =
            test::sql_artista(db, test::sql_genero(db, QStringLiteral("Videos")), QStringLiteral("Los Colores"));
        // A one-second clip is copied into the temporary folder, so the song's path points to a
        // real file for as long as the piece runs.
        const Song clip = test::sql_cancion(db, artista,
            test::CancionSql{.title = QStringLiteral("Carta de ajuste"),
                .path = test::copiar(
                    test::video(QStringLiteral("galeria.mp4"), 1.0), dir.path(), QStringLiteral("ajuste.mp4"))});
        test::sql_cancion(db, artista, QStringLiteral("Solo sonido"));

        Engine engine(std::make_unique<test::FakeMediaBackend>());
        VentanaTocalia ventana(engine);
        ventana.resize(theme::px(1366), theme::px(768));
        engine.pedir(clip);
        // Lets the window handle the events left by the request before its picture is taken.
        QApplication::processEvents();
        guardar(ventana, carpeta, QStringLiteral("video_ventana_pagina_video_") + tema);
        engine.shutdown();
    }
    reset_config();
    // Releases the database while dir still exists: the folder is deleted on return, and Windows
    // cannot delete a file that is open.
    set_db(nullptr);
    reset_hardware();
}
