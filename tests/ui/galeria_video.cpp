// Gallery pictures of the video output: the integrated canvas holding an
// audio song's title and artist, and the second-screen window announcing a
// song. (The offscreen platform draws no video frames: the canvas shows its
// idle state.)
#include "galeria.h"
#include "tocalia/ui/screen/video.h"
#include "tocalia/ui/theme.h"

#include <QLabel>

using namespace tocalia;
using namespace tocalia::ui;
using tocalia::test::galeria::guardar;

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
