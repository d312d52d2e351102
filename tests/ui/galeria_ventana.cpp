// Gallery pictures of the whole customer window at three screen sizes: the
// genre list, an artist list, a song list, the queue, VIP mode, the volume
// label, a notice, the video page, and a song list whose playing and queued
// songs are dimmed with their marks, under the notice of an accepted request.
#include "galeria.h"

#include "support/biblioteca.h"
#include "support/fake_media.h"
#include "support/piezas_ventana.h"
#include "tocalia/core/config.h"
#include "tocalia/core/db.h"
#include "tocalia/core/paths.h"
#include "tocalia/hardware/hardware.h"
#include "tocalia/library/library.h"
#include "tocalia/playback/engine.h"
#include "tocalia/ui/screen/main_window.h"
#include "tocalia/ui/screen/video.h"
#include "tocalia/ui/screen/widgets.h"
#include "tocalia/ui/theme.h"

#include <QApplication>
#include <QDir>
#include <QStackedWidget>

using namespace tocalia;
using namespace tocalia::ui;

namespace {

// Runs its body once per process, because the piece is drawn for several themes and the library
// must not be built again for each.
void preparar_biblioteca()
{
    static bool hecha = false;
    if (hecha)
        return;
    hecha = true;
    test::biblioteca_pequena(paths::app_home() + QStringLiteral("/galeria-musica"));
    Config& c = get_config();
    // Background music, the logo and the repeat limit are turned off so that the pictures show
    // only what each step asks for.
    c.set(QStringLiteral("musica_ambiental"), false);
    c.set(QStringLiteral("mostrar_logo"), false);
    c.set(QStringLiteral("no_repetir_minutos"), 0);
    c.set(QStringLiteral("modo_libre"), false);
}

// Sends one key per character: 'E' is Return and the rest must be digits, since the digit's value
// is added to Key_0. "01E" becomes 0, 1, Return.
void teclear(QWidget& w, const QString& teclas)
{
    for (const QChar c : teclas)
        test::galeria::tecla(w, c == QLatin1Char('E') ? int(Qt::Key_Return) : int(Qt::Key_0) + c.digitValue());
}

}  // namespace

GALERIA_PIEZA(ventana)
{
    preparar_biblioteca();
    // Kept before the loop changes the scale for each screen height, and applied again at the end
    // so later pieces draw at the gallery's own scale.
    const double factor_galeria = theme::escala();
    struct Medida {
        int ancho;
        int alto;
    } medidas[] = {{1366, 768}, {1024, 768}, {1920, 1080}};
    for (const Medida& m : medidas) {
        // The scale the window would take on a screen of that height.
        theme::aplicar(*qApp, tema, QString::number(theme::escala_para_altura(m.alto)));
        const QString sufijo = QStringLiteral("_%1x%2_%3").arg(m.ancho).arg(m.alto).arg(tema);
        Config& c = get_config();
        // Each size starts from the same state; the round before has spent credits and left other
        // values behind.
        c.set(QStringLiteral("modo_libre"), false);
        c.set(QStringLiteral("creditos"), 10);

        // The engine takes ownership through the unique_ptr, so this pointer must not be deleted
        // here.
        auto* backend = new test::FakeMediaBackend;
        Engine engine{std::unique_ptr<MediaBackend>(backend)};
        VentanaTocalia v(engine);
        v.resize(m.ancho, m.alto);
        const auto foto = [&](const char* estado) {
            test::galeria::guardar(v, carpeta, QStringLiteral("ventana_") + estado + sufijo);
        };

        foto("generos");
        teclear(v, QStringLiteral("01E"));
        foto("artistas");
        // The final 12 has no Return, so the picture catches a number still being typed.
        teclear(v, QStringLiteral("01E12"));
        foto("canciones");
        test::galeria::tecla(v, Qt::Key_Delete);
        test::galeria::tecla(v, Qt::Key_Delete);

        engine.pedir(test::cancion_titulada(QStringLiteral("Alba")));
        engine.pedir(test::cancion_titulada(QStringLiteral("Cielo")));
        engine.pedir(test::cancion_titulada(QStringLiteral("Brisa")), true);
        teclear(v, QStringLiteral("001E"));
        foto("cola");

        // The setting is written without going through the window, so its credit display is
        // refreshed by hand.
        c.set(QStringLiteral("creditos"), 5);
        test::AccesoVentana::refrescar_creditos(v);
        teclear(v, QStringLiteral("000E010E10"));
        foto("vip");
        test::AccesoVentana::set_vip(v, false);
        test::galeria::tecla(v, Qt::Key_Delete);
        test::galeria::tecla(v, Qt::Key_Delete);

        test::AccesoVentana::desbloquear_volumen(v);
        foto("volumen");

        teclear(v, QStringLiteral("5E"));
        foto("aviso");

        // Hidden so the notice from the previous picture doesn't appear on the video page.
        test::pieza::aviso(v)->hide();
        test::pieza::lienzo(v)->mostrar_reposo(QStringLiteral("Alba\nAna"));
        // Page 1 of the main area holds the video and page 0 the lists, which are put back right
        // after the picture.
        test::pieza::area(v)->setCurrentIndex(1);
        foto("video");

        test::pieza::area(v)->setCurrentIndex(0);
        // The repeat limit is on only for this picture: with 45 minutes, a song just played counts
        // as recent. It goes back to 0 before the next size, whose requests would otherwise meet
        // it.
        c.set(QStringLiteral("no_repetir_minutos"), 45);
        engine.limpiar_cola();
        // Takes the first artist of the first genre, which has to be the one "01E01E" opens below,
        // and needs at least three songs there.
        const QList<Song> temas =
            library::list_songs_by_artist(library::list_artists(library::list_genres(true, true)[0].id)[0].id);
        // Song 2 is recorded as played while song 0 is requested by its code, so the two marks
        // fall on different rows.
        get_db().execute(QStringLiteral("INSERT INTO plays(song_id) VALUES(?)"), {temas[2].id});
        test::galeria::tecla(v, Qt::Key_Home);
        teclear(v, QStringLiteral("01E01E"));
        teclear(v, temas[0].code + QStringLiteral("E"));
        foto("marcas");
        c.set(QStringLiteral("no_repetir_minutos"), 0);

        engine.limpiar_cola();
        engine.shutdown();
        v.hide();
    }
    reset_hardware();
    theme::aplicar(*qApp, tema, QString::number(factor_galeria));
}
