/*
 * Drives a VentanaTocalia with key presses, learned actions and serial bytes, then checks its
 * widgets, the settings, the credits and the play queue. The Ventana fixture prepares a small
 * library and fixed settings, and abrir() builds the fake media backend, the engine and the window
 * on top of them. Whatever the window reads while it is built must be set before abrir(); later
 * changes need a refresh or a fresh view. A command that opens a modal dialog blocks inside the
 * key press, so a polling timer must be started beforehand to answer it from the dialog's own
 * event loop.
 */
#include "tocalia/ui/screen/main_window.h"

#include "app/admin_de_serie.h"
#include "support/biblioteca.h"
#include "support/catalogo_sql.h"
#include "support/data_folder.h"
#include "support/esperar.h"
#include "support/fake_media.h"
#include "support/media.h"
#include "support/piezas_ventana.h"
#include "support/plataformas.h"
#include "support/pty.h"
#include "tocalia/core/config.h"
#include "tocalia/hardware/hardware.h"
#include "tocalia/hardware/serie.h"
#include "tocalia/hardware/sistema.h"
#include "tocalia/library/library.h"
#include "tocalia/playback/credits.h"
#include "tocalia/playback/engine.h"
#include "tocalia/playback/playqueue.h"
#include "tocalia/ui/admin/admin.h"
#include "tocalia/ui/screen/dialogos.h"
#include "tocalia/ui/screen/video.h"
#include "tocalia/ui/screen/widgets.h"
#include "tocalia/ui/theme.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>
#include <QVideoWidget>
#include <gtest/gtest.h>

using namespace tocalia;
using namespace tocalia::ui;

namespace {

// The label's rich text as a person reads it.
QString plano(const QString& rico)
{
    // Parsing the label as HTML and asking for plain text drops the colour markup, so a display
    // can be compared with "1 2 _ _" whatever the theme.
    QTextDocument d;
    d.setHtml(rico);
    return d.toPlainText();
}

// Answers the next operator-code dialog: the digits and ENTER (when given),
// then Escape when asked to.
void responder_clave(const QString& digitos, bool escape = false)
{
    // Call this before the key that opens the dialog: the key press does not return while the
    // dialog is up, and only a timer running in the dialog's event loop can reach it. Each call
    // answers one dialog. If none opens, the timer goes on polling and will answer the next one
    // that does.
    auto* t = new QTimer;
    t->setInterval(10);
    QObject::connect(t, &QTimer::timeout, [t, digitos, escape] {
        auto* d = qobject_cast<DialogoClave*>(QApplication::activeModalWidget());
        // Either nothing is open yet or another kind of dialog is on top, so try again at the next
        // tick.
        if (!d)
            return;
        // Stopping before typing keeps it to one answer even if a key runs the event loop again.
        // The timer is deleted later because this code runs from its own signal.
        t->stop();
        t->deleteLater();
        // Qt numbers the digit keys in a row, so '7' becomes Key_0 + 7, which is Key_7. Pass
        // digits only: other characters have a digit value of -1 and would send the key before
        // Key_0.
        for (const QChar c : digitos)
            QTest::keyClick(d, static_cast<Qt::Key>(Qt::Key_0 + c.digitValue()));
        if (!digitos.isEmpty())
            QTest::keyClick(d, Qt::Key_Return);
        // Needed after a wrong code or no code at all, so that the dialog closes and the blocked
        // key press returns.
        if (escape)
            QTest::keyClick(d, Qt::Key_Escape);
    });
    t->start();
}

// Fixture for one window over one engine. Tests adjust settings and tables first, call abrir(),
// act through teclear() or the window's own methods, and read the result back through the small
// helpers below.
class Ventana : public test::DataFolderTest {
protected:
    // The theme and scale are global to the process, so they are put back to known values here
    // instead of being inherited from the test before.
    void SetUp() override
    {
        DataFolderTest::SetUp();
        theme::set_escala(QStringLiteral("1.0"));
        theme::set_tema(QStringLiteral("oscuro"));
        Config& c = get_config();
        // With free mode off a request costs credits, which the balance tests count on. Tests
        // about other things switch it on so that an empty balance does not refuse their songs.
        c.set(QStringLiteral("modo_libre"), false);
        c.set(QStringLiteral("musica_ambiental"), false);
        c.set(QStringLiteral("mostrar_logo"), false);
        biblioteca();
    }
    // Takes things down in reverse: the window goes before the engine it holds a reference to, and
    // the hardware is reset so that button assignments and an open port do not reach the next
    // test. The base's own clean-up comes last.
    void TearDown() override
    {
        ventana_.reset();
        engine_.reset();
        reset_hardware();
        theme::set_tema(QStringLiteral("oscuro"));
        DataFolderTest::TearDown();
    }

    // The tests rely on what this library holds: two genres, the first being Rock with three songs
    // and two artists, Ana listed first with Alba and Brisa, and also the songs Cielo and Duna.
    // Changing it shifts the codes, counts and positions asserted further down.
    void biblioteca() { test::biblioteca_pequena(file(QStringLiteral("musica"))); }

    // The engine takes ownership of the backend, and the raw pointer is kept just to look at it.
    // The fixed size makes layout and paging the same from run to run. Settings that the window or
    // engine reads at construction have to be in place before this call.
    VentanaTocalia& abrir()
    {
        backend_ = new test::FakeMediaBackend;
        engine_ = std::make_unique<Engine>(std::unique_ptr<MediaBackend>(backend_));
        ventana_ = std::make_unique<VentanaTocalia>(*engine_);
        ventana_->resize(1366, 768);
        ventana_->show();
        return *ventana_;
    }

    // Tests take ids and codes from the song found by title, so the library's numbering is not
    // written into them.
    static Song cancion(const QString& titulo) { return test::cancion_titulada(titulo); }

    // A small key script: digits type themselves, E is Return and S is Delete, so "01E" opens the
    // first entry and "S" erases or goes back. Other characters are skipped without a word, so a
    // typing mistake in a script sends no key at all. If a key opens a modal dialog, this returns
    // only once that dialog has closed.
    void teclear(const QString& teclas)
    {
        for (const QChar c : teclas) {
            if (c.isDigit())
                QTest::keyClick(ventana_.get(), static_cast<Qt::Key>(Qt::Key_0 + c.digitValue()));
            else if (c == QLatin1Char('E'))
                QTest::keyClick(ventana_.get(), Qt::Key_Return);
            else if (c == QLatin1Char('S'))
                QTest::keyClick(ventana_.get(), Qt::Key_Delete);
        }
    }

    // A hidden notice reads as empty, whatever text the label still holds, so comparing with ""
    // means that nothing is on screen.
    QString aviso() const
    {
        return test::pieza::aviso(*ventana_)->isVisible() ? test::pieza::aviso(*ventana_)->text() : QString();
    }
    // The level is worked out from the background colour in the label's style sheet. It is
    // compared with the current theme, and a colour that is neither the error nor the ok one
    // counts as "info".
    QString nivel_aviso() const
    {
        const QString css = test::pieza::aviso(*ventana_)->styleSheet();
        if (css.contains("background: " + theme::p().error + ";"))
            return QStringLiteral("error");
        if (css.contains("background: " + theme::p().ok + ";"))
            return QStringLiteral("ok");
        return QStringLiteral("info");
    }
    // Clears the way before a step, so that the next aviso() shows what that step raised and not
    // an older notice.
    void sin_aviso() { test::pieza::aviso(*ventana_)->hide(); }
    QString visor() const { return plano(test::pieza::visor(*ventana_)->text()); }
    // Covers the whole list and not just the page in view: with one row per page, the queue test
    // still gets both "01" and "02".
    QStringList codigos() const
    {
        QStringList c;
        for (const Elemento& e : test::pieza::lista(*ventana_)->elementos())
            c.append(e.codigo);
        return c;
    }

    // Not owned: the engine deletes the backend, so this pointer is good only from abrir() until
    // engine_ is reset.
    test::FakeMediaBackend* backend_ = nullptr;
    // Declared before ventana_ so that even plain member destruction, which runs in reverse,
    // removes the window before the engine.
    std::unique_ptr<Engine> engine_;
    std::unique_ptr<VentanaTocalia> ventana_;
};

TEST_F(Ventana, StartsInTheGenreListWithItsHint)
{
    VentanaTocalia& v = abrir();
    EXPECT_EQ(texto_vista(test::AccesoVentana::vista(v)), "generos");
    EXPECT_EQ(test::pieza::seccion(v)->text(), "GENEROS");
    EXPECT_EQ(test::pieza::ruta(v)->text(), "Generos");
    EXPECT_EQ(codigos(), (QStringList{"01", "02"}));
    EXPECT_EQ(test::pieza::lista(v)->elementos()[0].subtitulo, "3 canciones");
    // The display shows one blank for each digit it expects: two for a genre number here, four in
    // a song list.
    EXPECT_EQ(visor(), "_ _");
    EXPECT_EQ(test::pieza::pista(v)->text(), "Digita el numero del genero (2 cifras) y pulsa ENTER");
    EXPECT_EQ(test::pieza::etiqueta_creditos(v)->text(), "0");
    EXPECT_EQ(v.windowTitle(), "TOCALIA");
    EXPECT_EQ(test::pieza::leyenda(v)->text(),
        "[0-9] Digitar   \u00B7   [ENTER] Confirmar   \u00B7   [SUPR .] Borrar / Atras\n"
        "[/  -] Pagina anterior   \u00B7   [*  +] Pagina siguiente   \u00B7   [003] Ayuda");
}

// The kiosk's start reads the first view's genres on a worker: the window
// shows that list, and the next genre view reads the catalogue again.
TEST_F(Ventana, TheGenresReadAheadAreShownOnceThenReadAgain)
{
    // Must come before the window is built, since it is the first genre view that uses up the list
    // read ahead.
    adelantar_generos();
    VentanaTocalia& v = abrir();
    EXPECT_EQ(codigos(), (QStringList{"01", "02"}));
    EXPECT_EQ(test::pieza::lista(v)->elementos()[0].subtitulo, "3 canciones");
    // Changes the table without telling the window. The list read ahead held two genres, so an
    // empty list after mostrar_generos() shows that the second view went to the database.
    db().execute("UPDATE songs SET active = 0");
    test::AccesoVentana::mostrar_generos(v);
    EXPECT_TRUE(test::pieza::lista(v)->elementos().isEmpty());
}

TEST_F(Ventana, NoGenreWithSongsShowsTheEmptyMessage)
{
    // The genres themselves stay in the table; having no active song is enough to leave them off
    // the list.
    db().execute("UPDATE songs SET active = 0");
    VentanaTocalia& v = abrir();
    EXPECT_TRUE(test::pieza::lista(v)->elementos().isEmpty());
    EXPECT_EQ(test::pieza::lista(v)->vacio()->text(),
        "Aun no hay generos con musica.\nDigita 009 para entrar a administracion.");
    EXPECT_EQ(test::pieza::pista(v)->text(), "Digita el numero del genero (2 cifras) y pulsa ENTER");
}

TEST_F(Ventana, GenreArtistSongAndBackWithRealKeys)
{
    VentanaTocalia& v = abrir();
    teclear("01E");
    EXPECT_EQ(texto_vista(test::AccesoVentana::vista(v)), "artistas");
    EXPECT_EQ(test::pieza::seccion(v)->text(), "ARTISTAS DE ROCK");
    EXPECT_EQ(test::pieza::ruta(v)->text(), "Generos  \u203A  Rock");
    EXPECT_EQ(codigos(), (QStringList{"01", "02"}));
    EXPECT_EQ(test::pieza::lista(v)->elementos()[0].titulo, "Ana");
    EXPECT_EQ(test::pieza::lista(v)->elementos()[0].color, theme::p().marca);
    EXPECT_EQ(test::pieza::pista(v)->text(), "Digita el numero del artista (2 cifras, hay 2) y pulsa ENTER");

    teclear("1E");  // one digit in a list: not an option
    EXPECT_EQ(aviso(), "'1' no es una opcion valida. Digita 003 para la ayuda");
    // The refused entry also emptied the buffer. Had the "1" stayed, this would have been read as
    // "101" instead of "01".
    teclear("01E");
    EXPECT_EQ(texto_vista(test::AccesoVentana::vista(v)), "canciones");
    EXPECT_EQ(test::pieza::seccion(v)->text(), "CANCIONES DE ANA");
    EXPECT_EQ(test::pieza::ruta(v)->text(), "Generos  \u203A  Rock  \u203A  Ana");
    ASSERT_EQ(test::pieza::lista(v)->elementos().size(), 2);
    EXPECT_EQ(test::pieza::lista(v)->elementos()[0].titulo, "Alba");
    EXPECT_EQ(test::pieza::lista(v)->elementos()[0].codigo, cancion("Alba").code);
    EXPECT_EQ(test::pieza::lista(v)->elementos()[0].derecha, "0:01");
    EXPECT_EQ(test::pieza::pista(v)->text(), "Digita el codigo de la cancion y pulsa ENTER");
    EXPECT_EQ(visor(), "_ _ _ _");

    // SUPR first erases, then goes back one view at a time.
    teclear("12");
    EXPECT_EQ(visor(), "1 2 _ _");
    // Two digits are waiting, so two presses only empty the buffer and the view stays. The next
    // press finds nothing to erase and goes back.
    teclear("SS");
    EXPECT_EQ(texto_vista(test::AccesoVentana::vista(v)), "canciones");
    teclear("S");
    EXPECT_EQ(texto_vista(test::AccesoVentana::vista(v)), "artistas");
    EXPECT_EQ(test::pieza::seccion(v)->text(), "ARTISTAS DE ROCK");
    teclear("S");
    EXPECT_EQ(texto_vista(test::AccesoVentana::vista(v)), "generos");
    // The genre list is the root, so going back from it changes nothing.
    teclear("S");
    EXPECT_EQ(texto_vista(test::AccesoVentana::vista(v)), "generos");

    // Queue and top go back to the genre list.
    for (const char* cmd : {"001E", "007E"}) {
        teclear(QString::fromLatin1(cmd));
        EXPECT_NE(texto_vista(test::AccesoVentana::vista(v)), "generos") << cmd;
        teclear("S");
        EXPECT_EQ(texto_vista(test::AccesoVentana::vista(v)), "generos") << cmd;
    }
    // Home and "000" show the genre list from anywhere.
    teclear("02E01E");
    QTest::keyClick(&v, Qt::Key_Home);
    EXPECT_EQ(texto_vista(test::AccesoVentana::vista(v)), "generos");
    // The first three keys open the second genre's artists. "000" is then taken as the home
    // command, although that view also accepts numbers of three digits.
    teclear("02E000E");
    EXPECT_EQ(texto_vista(test::AccesoVentana::vista(v)), "generos");
}

// What ENTER does with each entry, by view and code length.
TEST_F(Ventana, EntryByViewAndLength)
{
    VentanaTocalia& v = abrir();
    // Four-digit codes from 1000; each played once (a song may not repeat soon).
    const QString alba = cancion("Alba").code;
    const QString brisa = cancion("Brisa").code;
    const QString cielo = cancion("Cielo").code;
    // One row for each rule. Starting at the genre list, the keys in vista open a view, the code
    // length is set to largo, and entrada is typed and confirmed. The same entry can change
    // meaning with the length: in a song list "123" is too short when codes have four digits and
    // brings the reminder, but with a length of 3 it is looked up and reported as missing.
    struct Caso {
        const char* vista;  // how to get there: keys from the genre list
        int largo;
        QString entrada;
        QString vista_tras;
        // Empty means that the notice is not checked for this row, not that none appears.
        QString aviso;
        // A 0 skips the count as well, so such a row does not prove that nothing was queued.
        int en_cola;  // songs queued by the entry
    } casos[] = {
        {"", 4, "5", "generos", "'5' no es una opcion valida. Digita 003 para la ayuda", 0},
        {"01E01E", 4, "5", "canciones", "Aqui debes digitar el codigo de la cancion", 0},
        {"007E", 4, "5", "top", "Aqui debes digitar el codigo de la cancion", 0},
        {"001E", 4, "5", "cola", "'5' no es una opcion valida. Digita 003 para la ayuda", 0},
        {"", 4, "00", "generos", "No existe el genero 00", 0},
        {"01E", 4, "00", "artistas", "No existe el artista 00", 0},
        {"01E", 4, "03", "artistas", "No existe el artista 03", 0},
        {"", 4, "2", "generos", "'2' no es una opcion valida. Digita 003 para la ayuda", 0},
        {"", 4, "02", "artistas", "", 0},
        {"", 4, "002", "generos", "", 0},  // a command (pause) in any view
        {"", 4, "102", "generos", "No existe el genero 102", 0},
        {"01E01E", 4, "12", "canciones", "Aqui debes digitar el codigo de la cancion", 0},
        {"01E01E", 4, "123", "canciones", "Aqui debes digitar el codigo de la cancion", 0},
        {"01E01E", 3, "123", "canciones", "El codigo 123 no existe", 0},
        {"001E", 4, "123", "cola", "'123' no es una opcion valida. Digita 003 para la ayuda", 0},
        {"001E", 3, "123", "cola", "El codigo 123 no existe", 0},
        {"", 4, alba, "generos", "", 1},  // a song code from the genre list
        {"01E", 4, brisa, "artistas", "", 1},
        {"", 5, cielo, "generos", "", 1},  // four digits with L = 5 still request
        {"", 4, "99999", "generos", "El codigo 99999 no existe", 0},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(
            (QString::fromLatin1(c.vista) + " | " + c.entrada + " L=" + QString::number(c.largo)).toStdString());
        // Free mode keeps the balance out of the picture; otherwise a lack of credits could refuse
        // a song that the entry rule had accepted.
        get_config().set(QStringLiteral("modo_libre"), true);
        engine_->limpiar_cola();
        // Changed while the window is open and with no refresh call, so the length has to be read
        // again for each entry.
        get_config().set(QStringLiteral("largo_codigo"), c.largo);
        // The keys in vista are written from the genre list, and the row before may have ended in
        // another view.
        QTest::keyClick(&v, Qt::Key_Home);
        teclear(QString::fromLatin1(c.vista));
        sin_aviso();
        // A song requested while nothing plays starts at once and does not stay in the queue.
        // Counting the current song too makes both outcomes add one: 0 waiting and 0 playing
        // becomes 0 waiting and 1 playing.
        const int antes = playqueue::tamano() + (engine_->cancion_actual() ? 1 : 0);
        teclear(c.entrada + "E");
        EXPECT_EQ(texto_vista(test::AccesoVentana::vista(v)), c.vista_tras);
        EXPECT_TRUE(test::AccesoVentana::buffer(v).isEmpty());
        if (!c.aviso.isEmpty()) {
            EXPECT_EQ(aviso(), c.aviso);
        }
        if (c.en_cola) {
            EXPECT_EQ(playqueue::tamano() + (engine_->cancion_actual() ? 1 : 0), antes + c.en_cola);
        }
        // Ends the song this row started, so that the next row finds nothing playing.
        engine_->shutdown();
    }
}

TEST_F(Ventana, TheSeventhDigitIsIgnoredAndNothingConfirmsWithoutEnter)
{
    VentanaTocalia& v = abrir();
    teclear("12345");
    EXPECT_EQ(visor(), "1 2 3 4 5");  // past the two places of the genre list
    // The buffer holds six digits: after 12345 the 6 fills it and the 7 is dropped, so ENTER later
    // looks up 123456.
    teclear("67");
    EXPECT_EQ(test::AccesoVentana::buffer(v), "123456");
    EXPECT_EQ(texto_vista(test::AccesoVentana::vista(v)), "generos");
    // A full buffer must not trigger the lookup by itself; the missing-code notice may appear only
    // after ENTER.
    EXPECT_FALSE(aviso().startsWith("El codigo"));
    teclear("E");
    EXPECT_EQ(aviso(), "El codigo 123456 no existe");
}

TEST_F(Ventana, ASongCodeIsRequestedChargedAndPlayed)
{
    get_config().set(QStringLiteral("creditos"), 2);
    credits::agregar(2, QStringLiteral("prueba"));
    VentanaTocalia& v = abrir();
    EXPECT_EQ(test::pieza::etiqueta_creditos(v)->text(), QString::number(credits::balance()));
    // Read from the ledger instead of written as a number, so the check is relative: one normal
    // song takes one credit from whatever balance there was.
    const int saldo = credits::balance();
    const Song alba = cancion("Alba");
    teclear(alba.code + "E");
    // Stops the test here if nothing plays, because the next lines dereference the current song.
    ASSERT_TRUE(engine_->cancion_actual());
    EXPECT_EQ(engine_->cancion_actual()->id, alba.id);
    EXPECT_EQ(test::pieza::panel_sonando(v)->titulo()->text(), "Alba");
    EXPECT_EQ(test::pieza::etiqueta_creditos(v)->text(), QString::number(saldo - 1));
    // The play is already on record while the song has only just started, so it is not left until
    // the end of playback.
    EXPECT_EQ(db().scalar("SELECT COUNT(*) FROM plays WHERE song_id = ?", {alba.id}).toInt(), 1);
}

// Fair lists: the price in the footer, the songs a request would be refused
// for dimmed with their reason, and where an accepted request stands.
TEST_F(Ventana, SongListsShowThePriceTheMarksAndWhereARequestStands)
{
    // With 45 minutes between repeats, a song started moments ago still counts as recent for the
    // rest of the test.
    get_config().set(QStringLiteral("no_repetir_minutos"), 45);
    credits::agregar(10, QStringLiteral("prueba"));
    VentanaTocalia& v = abrir();
    EXPECT_EQ(test::pieza::etiqueta_precio(v)->text(), "1 credito por cancion \u00B7 VIP 3");
    teclear("01E01E");
    ASSERT_EQ(texto_vista(test::AccesoVentana::vista(v)), "canciones");
    // Reads the rows again at each call, so it shows the marks as they are after the latest
    // request.
    const auto marcas = [&] {
        QStringList m;
        for (const Elemento& e : test::pieza::lista(v)->elementos())
            m << e.marca;
        return m;
    };
    EXPECT_EQ(marcas(), (QStringList{"", ""}));

    const Song alba = cancion("Alba");
    const Song brisa = cancion("Brisa");
    teclear(alba.code + "E");  // starts at once
    EXPECT_EQ(aviso(), "[" + alba.code + "] Alba\nTu cancion ya esta sonando");
    EXPECT_EQ(nivel_aviso(), "ok");
    teclear(brisa.code + "E");
    // The place counts waiting songs only: Alba is playing, and Brisa is still number 1.
    EXPECT_EQ(aviso(), "[" + brisa.code + "] Brisa\nTu cancion es la 1.\u00AA \u00B7 suena enseguida");
    // The song list has been open all along, and its marks changed without reopening it. They come
    // in row order, Alba first and then Brisa.
    EXPECT_EQ(marcas(), (QStringList{"sono hace poco", "en cola"}));
    teclear(brisa.code + "E");  // a refusal says only why
    EXPECT_EQ(aviso(), "Esa cancion ya esta en la cola");

    // Clearing the queue removes only Brisa's mark. Alba's comes from having been played recently,
    // so it stays.
    engine_->limpiar_cola();
    EXPECT_EQ(marcas(), (QStringList{"sono hace poco", ""}));
    get_config().set(QStringLiteral("modo_libre"), true);
    // The setting was written directly, so the test asks for the footer to be redrawn itself.
    test::AccesoVentana::refrescar_creditos(v);
    EXPECT_EQ(test::pieza::etiqueta_precio(v)->text(), "LIBRE");
}

TEST_F(Ventana, CreditsShowLibreInFreeModeAndTheBalanceInColour)
{
    VentanaTocalia& v = abrir();
    EXPECT_EQ(test::pieza::etiqueta_creditos(v)->text(), "0");
    EXPECT_TRUE(test::pieza::etiqueta_creditos(v)->styleSheet().contains(theme::p().error));
    // Credit added through the engine reaches the label with no refresh call, unlike the free-mode
    // setting further down, which is written directly.
    engine_->acreditar(2, QStringLiteral("prueba"));
    EXPECT_EQ(test::pieza::etiqueta_creditos(v)->text(), "2");
    EXPECT_TRUE(test::pieza::etiqueta_creditos(v)->styleSheet().contains(theme::p().ok));
    get_config().set(QStringLiteral("modo_libre"), true);
    test::AccesoVentana::refrescar_creditos(v);
    EXPECT_EQ(test::pieza::etiqueta_creditos(v)->text(), "LIBRE");
    EXPECT_TRUE(test::pieza::etiqueta_creditos(v)->styleSheet().contains(theme::p().marca));
}

TEST_F(Ventana, TwelveHourClock)
{
    // The awkward hours are midnight and noon: 00:30 must read 12:30 and not 0:30, and 12:00
    // already belongs to PM. Hours carry no leading zero but minutes do, so 21:05 becomes 9:05 PM.
    struct {
        QTime hora;
        const char* texto;
    } casos[] = {
        {QTime(21, 5), "9:05 PM"},
        {QTime(0, 30), "12:30 AM"},
        {QTime(12, 0), "12:00 PM"},
        {QTime(9, 59), "9:59 AM"},
    };
    // Fixes the default locale, so that the machine's language cannot change the AM and PM texts.
    QLocale::setDefault(QLocale::c());
    for (const auto& c : casos)
        EXPECT_EQ(VentanaTocalia::texto_reloj(c.hora), c.texto);
    // The label shows the minute the window was built in: the one before or
    // after the window's construction, should a minute turn meanwhile.
    const QString antes = VentanaTocalia::texto_reloj(QTime::currentTime());
    VentanaTocalia& v = abrir();
    const QString despues = VentanaTocalia::texto_reloj(QTime::currentTime());
    const QString mostrado = test::pieza::etiqueta_reloj(v)->text();
    EXPECT_TRUE(mostrado == antes || mostrado == despues) << mostrado.toStdString();
}

// Artists of a genre written straight into the tables, one song each.
Genre genero_con_artistas(Database& db, int n)
{
    const qint64 g = test::sql_genero(db, QStringLiteral("Grande"));
    // One transaction for the whole batch, since committing 1200 artists and their songs one by
    // one would be slow.
    db.transaction([&] {
        // Names are padded to four digits so that alphabetical order is also numeric order.
        // Without it "Artista 10" would sort before "Artista 2", and entry 150 would not be
        // "Artista 0150".
        for (int i = 1; i <= n; ++i)
            test::sql_cancion(db,
                test::sql_artista(db, g, QStringLiteral("Artista %1").arg(i, 4, 10, QLatin1Char('0'))),
                QStringLiteral("Tema %1").arg(i));
    });
    return *library::get_genre(g);
}

// Checks how artist numbers grow past two digits, and the warning for a genre too large to be
// reached by number alone.
TEST_F(Ventana, LongArtistListsNumberedWithTheirHintAndWarning)
{
    VentanaTocalia& v = abrir();
    // The second case crosses the limit. An entry of four digits is taken as a song code, so
    // artists from 1000 on are listed but cannot be opened by their number, and the window says
    // so. With 150 artists there is nothing to warn about.
    struct {
        int n;
        QString pista;
        QString aviso;
    } casos[] = {
        {150, "Digita el numero del artista (2 o 3 cifras, hay 150) y pulsa ENTER", ""},
        {1200, "Digita el numero del artista (2 o 3 cifras, hay 1200) y pulsa ENTER",
            "'Grande' tiene 1200 artistas: del 1000 en adelante hay que pedirlos por el codigo de la cancion. "
            "Conviene partir el genero."},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.n);
        // Does nothing in the first pass. In the second it removes the genre with 150 artists, so
        // that the new one alone bears the name and its count is exact.
        db().execute("DELETE FROM genres WHERE name = 'Grande'");
        const Genre g = genero_con_artistas(db(), c.n);
        sin_aviso();
        test::AccesoVentana::mostrar_artistas(v, g);
        const QStringList cod = codigos();
        // Must hold before the fixed index 149 is used below.
        ASSERT_EQ(cod.size(), c.n);
        EXPECT_EQ(cod.front(), "01");
        // Index 149 is entry 150. Numbers are padded to two digits only, so "01" and "150" stand
        // in the same list.
        EXPECT_EQ(cod[149], "150");
        EXPECT_EQ(cod.back(), QString::number(c.n));
        EXPECT_EQ(test::pieza::pista(v)->text(), c.pista);
        EXPECT_EQ(visor(), "_ _ _");
        EXPECT_EQ(aviso(), c.aviso);
        if (!c.aviso.isEmpty()) {
            EXPECT_EQ(nivel_aviso(), "error");
        }
        // Three digits may be an artist or a command. Commands begin with 0, so "150" can only be
        // the artist here, while an entry such as "002" remains a command.
        teclear("150E");
        EXPECT_EQ(texto_vista(test::AccesoVentana::vista(v)), "canciones");
        EXPECT_EQ(test::AccesoVentana::artista_actual(v)->name, "Artista 0150");
        teclear("S");
        EXPECT_EQ(texto_vista(test::AccesoVentana::vista(v)), "artistas");
    }
}

TEST_F(Ventana, QueueViewRedrawnOnChangeAndBackToPageOne)
{
    get_config().set(QStringLiteral("modo_libre"), true);
    // One row per page puts the second waiting song on a page of its own, which makes the jump
    // back to the first page visible.
    get_config().set(QStringLiteral("canciones_por_pagina"), 1);
    VentanaTocalia& v = abrir();
    // One plays, two wait.
    for (const char* t : {"Alba", "Cielo", "Duna"})
        ASSERT_TRUE(engine_->pedir(cancion(QString::fromUtf8(t))));
    teclear("001E");
    EXPECT_EQ(test::pieza::seccion(v)->text(), "COLA DE REPRODUCCION");
    EXPECT_EQ(test::pieza::ruta(v)->text(), "Cola");
    EXPECT_EQ(test::pieza::pista(v)->text(), "Espera total: 0:02   \u00B7   SUPR para volver");
    EXPECT_EQ(codigos(), (QStringList{"01", "02"}));
    EXPECT_EQ(test::pieza::lista(v)->elementos()[0].subtitulo, "Beto");
    EXPECT_EQ(test::pieza::lista(v)->elementos()[0].color, theme::p().acento);
    QTest::keyClick(&v, Qt::Key_Asterisk);
    // Pages count from 0, so this is the second one.
    EXPECT_EQ(test::pieza::lista(v)->pagina(), 1);
    ASSERT_TRUE(engine_->pedir(cancion("Brisa"), true));  // VIP goes first
    // The newcomer went to the front of the queue. Had the view stayed on the second page, the
    // change would have been out of sight.
    EXPECT_EQ(test::pieza::lista(v)->pagina(), 0);
    ASSERT_EQ(test::pieza::lista(v)->elementos().size(), 3);
    EXPECT_EQ(test::pieza::lista(v)->elementos()[0].titulo, "Brisa");
    EXPECT_EQ(test::pieza::lista(v)->elementos()[0].subtitulo, "Ana   \u00B7   VIP");
    EXPECT_EQ(test::pieza::lista(v)->elementos()[0].color, theme::p().vip);
    // Typing a digit swaps the waiting time for the plain hint.
    teclear("1");
    EXPECT_EQ(test::pieza::pista(v)->text(), "SUPR para volver");

    // In another view only the side panel follows the queue.
    teclear("S000E");
    const auto antes = codigos();
    engine_->limpiar_cola();
    EXPECT_EQ(codigos(), antes);
    EXPECT_EQ(texto_vista(test::AccesoVentana::vista(v)), "generos");
    teclear("001E");
    // Entering the view again after the clear shows the empty text in place of rows.
    EXPECT_EQ(test::pieza::lista(v)->vacio()->text(), "No hay canciones en espera.");
}

TEST_F(Ventana, TopListShowsPlayCounts)
{
    VentanaTocalia& v = abrir();
    teclear("007E");
    EXPECT_EQ(test::pieza::lista(v)->vacio()->text(), "Todavia no hay reproducciones registradas.");
    db().execute("UPDATE songs SET play_count = 4 WHERE title = 'Cielo'");
    // The count was written straight into the table, so the command is entered again to have the
    // list read anew.
    teclear("007E");
    EXPECT_EQ(test::pieza::seccion(v)->text(), "LAS MAS PEDIDAS");
    EXPECT_EQ(test::pieza::ruta(v)->text(), "Las mas pedidas");
    ASSERT_FALSE(test::pieza::lista(v)->elementos().isEmpty());
    EXPECT_EQ(test::pieza::lista(v)->elementos()[0].titulo, "Cielo");
    EXPECT_EQ(test::pieza::lista(v)->elementos()[0].derecha, "4x");
}

TEST_F(Ventana, VipOnOffAndUsedByTheNextRequest)
{
    VentanaTocalia& v = abrir();
    // With no credits and a VIP price of 3, the command is refused and the mode stays off.
    teclear("010E");
    EXPECT_FALSE(test::AccesoVentana::vip_siguiente(v));
    EXPECT_EQ(aviso(), "El modo VIP cuesta 3 creditos");
    EXPECT_EQ(nivel_aviso(), "error");

    // In free mode the same command is accepted with a balance of 0, although the notice still
    // names the price.
    get_config().set(QStringLiteral("modo_libre"), true);
    teclear("010E");
    EXPECT_TRUE(test::AccesoVentana::vip_siguiente(v));
    EXPECT_EQ(aviso(), "MODO VIP: la proxima cancion se adelanta (3 creditos)");
    EXPECT_EQ(test::pieza::pista(v)->text(), "MODO VIP ACTIVO   \u00B7   digita el codigo y pulsa ENTER");
    teclear("12");
    EXPECT_TRUE(test::pieza::visor(v)->text().contains(theme::p().vip));
    // The two erasures matter: with "12" still in the buffer the entry would become 12010. The
    // command then finds the mode on and switches it off.
    teclear("SS010E");
    EXPECT_FALSE(test::AccesoVentana::vip_siguiente(v));
    EXPECT_EQ(aviso(), "Modo VIP cancelado");

    // A missing code ends VIP mode together with the engine's error.
    teclear("010E9999E");
    EXPECT_FALSE(test::AccesoVentana::vip_siguiente(v));
    EXPECT_EQ(aviso(), "El codigo 9999 no existe");
    // The timer has to stop together with the mode, or it could still fire later and cut short a
    // VIP mode switched on afterwards.
    EXPECT_FALSE(test::AccesoVentana::temporizador_vip(v).isActive());

    // A real request goes first as VIP.
    ASSERT_TRUE(engine_->pedir(cancion("Alba")));
    ASSERT_TRUE(engine_->pedir(cancion("Cielo")));
    teclear("010E" + cancion("Duna").code + "E");
    EXPECT_FALSE(test::AccesoVentana::vip_siguiente(v));
    ASSERT_TRUE(playqueue::siguiente());
    EXPECT_EQ(playqueue::siguiente()->song.title, "Duna");
    EXPECT_TRUE(playqueue::siguiente()->is_vip());
}

TEST_F(Ventana, VipLapsesSilentlyAfterItsTime)
{
    get_config().set(QStringLiteral("modo_libre"), true);
    VentanaTocalia& v = abrir();
    // The normal duration is checked before it is shortened, so the 25 seconds stay covered
    // without waiting for them.
    EXPECT_EQ(test::AccesoVentana::duracion_vip_ms(v), 25000);
    constexpr int lapso = 300;  // the same lapse, shortened
    // Has to be set before "010E", because that command starts the timer with whatever value is in
    // force then.
    test::AccesoVentana::fijar_duracion_vip_ms(v, lapso);
    teclear("010E");
    ASSERT_TRUE(test::AccesoVentana::vip_siguiente(v));
    EXPECT_EQ(test::AccesoVentana::temporizador_vip(v).interval(), lapso);
    // Leaves a digit in the display, so that its colour can show the return from the VIP colour to
    // the normal accent.
    teclear("1");
    sin_aviso();
    // The limit is longer than even the normal 25 seconds, to allow for a slow machine. The wait
    // ends as soon as the mode is off.
    ASSERT_TRUE(test::esperar_hasta([&] { return !test::AccesoVentana::vip_siguiente(v); }, 40000));
    EXPECT_EQ(aviso(), "");
    EXPECT_TRUE(test::pieza::visor(v)->text().contains(theme::p().acento));
    EXPECT_FALSE(test::pieza::visor(v)->text().contains(theme::p().vip));
}

TEST_F(Ventana, VolumeUnlockWithTheCodeThenRelock)
{
    // One genre per page gives the two genres two pages, so + has somewhere to go while the volume
    // is locked.
    get_config().set(QStringLiteral("canciones_por_pagina"), 1);
    VentanaTocalia& v = abrir();
    // Locked: + turns the page.
    QTest::keyClick(&v, Qt::Key_Plus);
    EXPECT_EQ(test::pieza::lista(v)->pagina(), 1);
    EXPECT_TRUE(test::pieza::etiqueta_volumen(v)->isHidden());

    // Scheduled first, because "040E" blocks in the code dialog until it is answered.
    responder_clave(QStringLiteral("7264"));
    teclear("040E");
    ASSERT_TRUE(test::AccesoVentana::volumen_desbloqueado(v));
    EXPECT_EQ(aviso(), "Volumen desbloqueado 10 min:  +  sube   -  baja");
    EXPECT_FALSE(test::pieza::etiqueta_volumen(v)->isHidden());
    EXPECT_EQ(test::pieza::etiqueta_volumen(v)->text(), "VOLUMEN 80%   +/-   10 min");
    // Each press moves the volume by 5 and stores it at once: 80 becomes 85, and the minus further
    // down brings it back to 80.
    QTest::keyClick(&v, Qt::Key_Plus);
    EXPECT_EQ(aviso(), "Volumen 85%");
    EXPECT_EQ(get_config().get_int(QStringLiteral("volumen")), 85);
    EXPECT_EQ(test::pieza::etiqueta_volumen(v)->text(), "VOLUMEN 85%   +/-   10 min");
    EXPECT_EQ(test::pieza::lista(v)->pagina(), 1);  // no page turn while unlocked
    QTest::keyClick(&v, Qt::Key_Minus);
    EXPECT_EQ(get_config().get_int(QStringLiteral("volumen")), 80);

    // The timer's expiry locks again: + pages once more.
    test::AccesoVentana::bloquear_volumen(v);
    EXPECT_FALSE(test::AccesoVentana::volumen_desbloqueado(v));
    EXPECT_EQ(aviso(), "Volumen bloqueado de nuevo");
    EXPECT_TRUE(test::pieza::etiqueta_volumen(v)->isHidden());
    QTest::keyClick(&v, Qt::Key_Plus);
    // The stored volume stays at 80 after the last +, which shows that the key no longer reaches
    // it.
    EXPECT_EQ(get_config().get_int(QStringLiteral("volumen")), 80);
}

// Protected commands with the right code, a wrong one then Escape, and Escape.
TEST_F(Ventana, ProtectedCommandsAskForTheOperatorCode)
{
    // Stores a code of the test's own, so that the dialog is checked against a known value.
    dialogos::guardar_clave(QStringLiteral("2468"));
    VentanaTocalia& v = abrir();
    // In the first row the right code closes the dialog by itself. The other two end with Escape
    // and must leave the balance unchanged.
    struct {
        QString digitos;
        bool escape;
        int creditos;
    } casos[] = {
        {"2468", false, 1},
        {"1111", true, 0},
        {"", true, 0},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.digitos.toStdString());
        const int antes = credits::balance();
        sin_aviso();
        responder_clave(c.digitos, c.escape);
        teclear("050E");
        EXPECT_EQ(credits::balance(), antes + c.creditos);
        // A cancelled dialog raises no notice at all, so the expected text is empty in those rows.
        EXPECT_EQ(aviso(), c.creditos ? QStringLiteral("Creditos: %1").arg(antes + 1) : QString());
        // A dialog left open would keep the window from receiving the keys of the next case.
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
    // Skip with a wrong code and Escape: nothing skipped, no notice.
    get_config().set(QStringLiteral("modo_libre"), true);
    ASSERT_TRUE(engine_->pedir(cancion("Alba")));
    sin_aviso();
    responder_clave(QStringLiteral("1111"), true);
    teclear("020E");
    // The skip command sits behind the code as well, so Alba must still be the current song.
    EXPECT_EQ(engine_->cancion_actual()->title, "Alba");
    EXPECT_EQ(aviso(), "");
    // An unknown command asks nothing.
    teclear("055E");
    // No answer was scheduled for this command. Had it asked for the code, the key press above
    // would never have returned.
    EXPECT_EQ(aviso(), "El comando 055 no existe");
    EXPECT_EQ(texto_vista(test::AccesoVentana::vista(v)), "generos");
}

TEST_F(Ventana, RemoveLastAndClearTheQueue)
{
    get_config().set(QStringLiteral("modo_libre"), true);
    VentanaTocalia& v = abrir();
    responder_clave(QStringLiteral("7264"));
    teclear("021E");
    EXPECT_EQ(aviso(), "La cola esta vacia");
    for (const char* t : {"Alba", "Cielo", "Duna"})
        ASSERT_TRUE(engine_->pedir(cancion(QString::fromUtf8(t))));
    // Three songs were requested, but the first is playing, so two wait.
    ASSERT_EQ(playqueue::tamano(), 2);
    // Each protected command needs an answer of its own, because the timer in responder_clave()
    // serves a single dialog.
    responder_clave(QStringLiteral("7264"));
    teclear("021E");
    EXPECT_EQ(aviso(), "Quitada: Duna");
    ASSERT_EQ(playqueue::tamano(), 1);
    // Cielo and Brisa now wait, so the open queue view has two rows to lose when the queue is
    // cleared.
    ASSERT_TRUE(engine_->pedir(cancion("Brisa")));
    teclear("001E");
    EXPECT_EQ(test::pieza::lista(v)->elementos().size(), 2);
    responder_clave(QStringLiteral("7264"));
    teclear("022E");
    EXPECT_EQ(playqueue::tamano(), 0);
    EXPECT_EQ(texto_vista(test::AccesoVentana::vista(v)), "cola");
    EXPECT_TRUE(test::pieza::lista(v)->elementos().isEmpty());
    EXPECT_EQ(test::pieza::panel_cola(v)->filas().size(), 1);  // the empty-queue label
}

// Runs the actions that a learned button can carry, with no key events involved. They are expected
// to do what the matching keys do.
TEST_F(Ventana, LearnedActionsDriveTheWindow)
{
    VentanaTocalia& v = abrir();
    // The same as typing "01E": the digits gather in the buffer and "confirmar" acts on them.
    for (const char* a : {"digito_0", "digito_1", "confirmar"})
        v.ejecutar_accion_control(QString::fromLatin1(a));
    EXPECT_EQ(texto_vista(test::AccesoVentana::vista(v)), "artistas");
    // With nothing typed, erasing goes back one view, just like SUPR.
    v.ejecutar_accion_control(QStringLiteral("borrar"));
    EXPECT_EQ(texto_vista(test::AccesoVentana::vista(v)), "generos");
    v.ejecutar_accion_control(QStringLiteral("cola"));
    EXPECT_EQ(texto_vista(test::AccesoVentana::vista(v)), "cola");
    v.ejecutar_accion_control(QStringLiteral("inicio"));
    EXPECT_EQ(texto_vista(test::AccesoVentana::vista(v)), "generos");
    // No dialog is answered here, so a learned credit button adds its credit without the operator
    // code that "050" asks for.
    v.ejecutar_accion_control(QStringLiteral("credito"));
    EXPECT_EQ(credits::balance(), 1);
    v.ejecutar_accion_control(QStringLiteral("volumen_mas"));  // no unlock needed
    EXPECT_EQ(get_config().get_int(QStringLiteral("volumen")), 85);
    EXPECT_FALSE(test::AccesoVentana::volumen_desbloqueado(v));
    // An action name that the window does not know is ignored and leaves the view as it was.
    v.ejecutar_accion_control(QStringLiteral("no_existe"));
    EXPECT_EQ(texto_vista(test::AccesoVentana::vista(v)), "generos");
    // "apagar" asks its own code; cancelled, nothing happens.
    QString titulo;
    // A separate timer takes the place of responder_clave(), because the title has to be read
    // while the dialog is open. Capturing titulo by reference works since the action returns only
    // after the dialog has closed.
    auto* t = new QTimer;
    t->setInterval(10);
    QObject::connect(t, &QTimer::timeout, [t, &titulo] {
        if (auto* d = qobject_cast<DialogoClave*>(QApplication::activeModalWidget())) {
            titulo = d->windowTitle();
            t->stop();
            t->deleteLater();
            QTest::keyClick(d, Qt::Key_Escape);
        }
    });
    t->start();
    v.ejecutar_accion_control(QStringLiteral("apagar"));
    EXPECT_EQ(titulo, "CLAVE PARA APAGAR");
    EXPECT_TRUE(v.isVisible());
}

TEST_F(Ventana, ThemeRefreshRebuildsColoursAndRows)
{
    VentanaTocalia& v = abrir();
    // Puts a digit in the display, so that there is accented text whose colour can be compared
    // before and after.
    teclear("1");
    const QString oscuro = theme::OSCURO.acento;
    EXPECT_TRUE(test::pieza::visor(v)->text().contains(oscuro));
    get_config().set(QStringLiteral("tema"), QStringLiteral("claro"));
    get_config().set(QStringLiteral("escala_ui"), QStringLiteral("1.0"));
    get_config().set(QStringLiteral("canciones_por_pagina"), 5);
    // One call takes the theme, the scale and the rows per page from the settings.
    v.aplicar_tema();
    EXPECT_EQ(theme::p().nombre, "claro");
    EXPECT_TRUE(test::pieza::visor(v)->text().contains(theme::CLARO.acento));
    // The typed digit is still on screen, so the missing old colour shows that the display was
    // drawn again and not merely kept.
    EXPECT_FALSE(test::pieza::visor(v)->text().contains(oscuro));
    EXPECT_EQ(test::pieza::lista(v)->por_pagina(), 5);
    EXPECT_FALSE(test::pieza::lista(v)->auto_por_pagina());
    EXPECT_GE(test::pieza::leyenda(v)->width(), theme::px(400));
    EXPECT_TRUE(qApp->styleSheet().contains(theme::CLARO.fondo));
    // A 0 stands for automatic: the list itself decides how many rows fit on a page.
    get_config().set(QStringLiteral("canciones_por_pagina"), 0);
    v.aplicar_tema();
    EXPECT_TRUE(test::pieza::lista(v)->auto_por_pagina());
}

TEST_F(Ventana, AdministrationHookRereadsEverythingAfterTheDialog)
{
    VentanaTocalia& v = abrir();
    bool abierta = false;
    QWidget* padre = nullptr;
    // The window calls this factory with its engine and itself as parent, runs the dialog it gets
    // back, and rereads the settings afterwards.
    v.set_fabrica_admin([&](Engine& e, QWidget* p) {
        EXPECT_EQ(&e, engine_.get());
        padre = p;
        auto d = std::make_unique<QDialog>(p);
        // A zero timer fires once an event loop runs, which here is the dialog's own, so the
        // changes are made while it is open. With the dialog as context, the call is dropped if
        // the dialog dies first.
        QTimer::singleShot(0, d.get(), [&abierta, d = d.get()] {
            abierta = d->isModal() || QApplication::activeModalWidget() == d;
            // What an operator might change in the administration.
            Database& db = get_db();
            // Written as SQL and not through Config, so the window can show the new values only if
            // it rereads the settings from the database.
            db.execute("UPDATE settings SET value = 'BAR LUNA' WHERE key = 'titulo'");
            db.execute("UPDATE settings SET value = '1' WHERE key = 'modo_libre'");
            db.execute("UPDATE settings SET value = 'claro' WHERE key = 'tema'");
            db.execute("UPDATE settings SET value = '3' WHERE key = 'canciones_por_pagina'");
            d->accept();
        });
        return d;
    });
    teclear("01E");
    ASSERT_EQ(texto_vista(test::AccesoVentana::vista(v)), "artistas");
    responder_clave(QStringLiteral("7264"));
    teclear("009E");
    EXPECT_TRUE(abierta);
    EXPECT_EQ(padre, &v);
    EXPECT_EQ(v.windowTitle(), "BAR LUNA");
    EXPECT_EQ(test::pieza::etiqueta_titulo(v)->text(), "BAR LUNA");
    EXPECT_EQ(test::pieza::etiqueta_creditos(v)->text(), "LIBRE");
    EXPECT_EQ(theme::p().nombre, "claro");
    EXPECT_EQ(test::pieza::lista(v)->por_pagina(), 3);
    // The administration was opened from the artists view, but the window comes back to the genre
    // list.
    EXPECT_EQ(texto_vista(test::AccesoVentana::vista(v)), "generos");
    // With full screen on (the default), the window returns to it.
    EXPECT_TRUE(v.isFullScreen());
}

TEST_F(Ventana, PowerOffRefusalExplainsWithTheCommandOutputAsText)
{
    // Fake power-off programs that refuse with angle brackets in their output.
    const QString bin = file(QStringLiteral("bin"));
    QDir().mkpath(bin);
    for (const sistema::Orden& o : sistema::ordenes_de_apagado()) {
        QFile f(bin + "/" + o.programa);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The script needs no other program from PATH: the interpreter has a full path, and echo
        // is built into the shell.
        f.write("#!/bin/sh\necho '<b>denegado</b> & <i>no</i>' >&2\nexit 1\n");
        f.close();
        // Without the execute permission the script could not be started, and the refusal would be
        // a different one from the text expected here.
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    }
    const QByteArray path = qgetenv("PATH");
    // PATH now holds this folder alone, so a program looked up by name can only be one of the
    // scripts above and the machine running the tests stays on.
    qputenv("PATH", bin.toUtf8());
    VentanaTocalia& v = abrir();
    QString cuerpo;
    QString titulo;
    // Two dialogs open in turn, the code prompt and then the explanation. This timer and the one
    // in responder_clave() each look for their own dialog class, so neither closes the other's.
    auto* t = new QTimer;
    t->setInterval(10);
    QObject::connect(t, &QTimer::timeout, [t, &cuerpo, &titulo] {
        if (auto* d = qobject_cast<DialogoTexto*>(QApplication::activeModalWidget())) {
            t->stop();
            t->deleteLater();
            cuerpo = d->navegador()->toPlainText();
            titulo = d->windowTitle();
            d->reject();
        }
    });
    t->start();
    responder_clave(QStringLiteral("7264"));
    teclear("098E");
    // The key press has returned, so the command has already run. PATH belongs to the whole
    // process and later tests need the real one.
    qputenv("PATH", path);
    EXPECT_TRUE(cuerpo.startsWith("El sistema no dejo apagar el equipo.\n\nDetalle: ")) << cuerpo.toStdString();
    // Taken from the dialog's plain text: if the command's output had been read as markup, the
    // tags would have vanished and only the words would be left.
    EXPECT_TRUE(cuerpo.contains("<b>denegado</b> & <i>no</i>")) << cuerpo.toStdString();
    EXPECT_TRUE(cuerpo.contains("<<'FIN'")) << cuerpo.toStdString();
    EXPECT_TRUE(cuerpo.contains("\n\n" + sistema::ayuda_permisos().section('\n', 0, 0)));
    EXPECT_TRUE(v.isVisible());
}

// A database that refuses writes: a charge, a credit and a queue change are
// error notices, the window keeps working.
TEST_F(Ventana, ADatabaseThatRefusesWritesGivesANoticeNotACrash)
{
    dialogos::guardar_clave(QStringLiteral("2468"));  // no rewrite at the first pass
    get_config().set(QStringLiteral("modo_libre"), true);
    VentanaTocalia& v = abrir();
    // SQLite then refuses writes on this connection while reads go on, so views still open and
    // only changes fail. It is set after abrir() so that building the window is not affected.
    db().execute("PRAGMA query_only = 1");
    sin_aviso();
    teclear(cancion("Alba").code + "E");
    EXPECT_EQ(nivel_aviso(), "error");
    EXPECT_FALSE(aviso().isEmpty());
    responder_clave(QStringLiteral("2468"));
    sin_aviso();
    // The code itself is right, so the dialog lets the command through and the error comes from
    // writing the credit.
    teclear("050E");
    EXPECT_EQ(nivel_aviso(), "error");
    EXPECT_TRUE(aviso().contains("base de datos")) << aviso().toStdString();
    v.ejecutar_accion_control(QStringLiteral("credito"));
    EXPECT_EQ(nivel_aviso(), "error");
    // Opening a view only reads, so it must work in spite of the refused writes.
    teclear("001E");
    EXPECT_EQ(texto_vista(test::AccesoVentana::vista(v)), "cola");
    db().execute("PRAGMA query_only = 0");
    // S leaves the queue view, and the request refused before now goes through, so the failed
    // attempts left nothing behind that blocks it.
    teclear("S" + cancion("Alba").code + "E");
    EXPECT_TRUE(engine_->cancion_actual());
}

TEST_F(Ventana, SerialButtonReachesTheWindowUnlessADialogIsOpen)
{
    // A pair of pseudo-terminals stands for the serial device: the hardware layer opens one end as
    // its port, and the test writes the button's bytes into the other.
    test::ParPty pty;
    const QByteArray rafaga = QByteArray::fromHex("a1b2c3");
    Config& c = get_config();
    c.set(QStringLiteral("control_activo"), true);
    c.set(QStringLiteral("control_modo"), QStringLiteral("serie"));
    c.set(QStringLiteral("control_puerto"), pty.a());
    // The order counts: recargar() takes up the port settings just written, the button is assigned
    // after that, and the window is opened last with both in place.
    get_hardware().recargar();
    get_hardware().asignar(serie::firma_serie(rafaga), QStringLiteral("cola"));
    VentanaTocalia& v = abrir();
    EXPECT_EQ(test::AccesoVentana::aviso_serie(v), "");
    ASSERT_TRUE(get_hardware().serie_en_marcha());
    // Counted after the window's own handler has run (queued, connected later).
    int llegadas = 0;
    QObject::connect(
        test::pieza::puente(v), &PuenteSerie::boton, &v,
        [&](const QString& firma) {
            EXPECT_EQ(firma, serie::firma_serie(rafaga));
            ++llegadas;
        },
        Qt::QueuedConnection);

    // While the operator-code dialog is open the button is ignored.
    auto* t = new QTimer;
    // Works in steps across ticks. The first tick that finds the dialog sends the bytes, and later
    // ones wait until the press has been counted before pressing Escape. Closing the dialog sooner
    // could let the press arrive with no dialog open, and then it would act.
    t->setInterval(10);
    bool escrito = false;
    QObject::connect(t, &QTimer::timeout, [&, t] {
        auto* d = qobject_cast<DialogoClave*>(QApplication::activeModalWidget());
        if (!d)
            return;
        if (!escrito) {
            escrito = true;
            pty.escribir(rafaga);
            return;
        }
        if (llegadas == 0)
            return;
        t->stop();
        t->deleteLater();
        QTest::keyClick(d, Qt::Key_Escape);
    });
    t->start();
    teclear("040E");
    ASSERT_EQ(llegadas, 1);
    // The press did arrive, as the counter shows, yet its action, opening the queue, was not
    // carried out.
    EXPECT_EQ(texto_vista(test::AccesoVentana::vista(v)), "generos");

    // With no dialog it acts.
    test::esperar(400);  // past the reader's debounce
    pty.escribir(rafaga);
    // The bytes come in through the port and a queued signal, so the view changes some time after
    // the write.
    ASSERT_TRUE(test::esperar_hasta([&] { return texto_vista(test::AccesoVentana::vista(v)) == "cola"; }, 10000));
    EXPECT_EQ(llegadas, 2);
}

TEST_F(Ventana, SerialPortThatCannotOpenWarnsOnceAndTheKeypadWorks)
{
    Config& c = get_config();
    c.set(QStringLiteral("control_activo"), true);
    c.set(QStringLiteral("control_modo"), QStringLiteral("serie"));
    c.set(QStringLiteral("control_puerto"), file(QStringLiteral("no-existe")));
    get_hardware().recargar();
    VentanaTocalia& v = abrir();
    // The warning is known as soon as the window is built, but the notice appears later, so the
    // next line has to run the event loop.
    EXPECT_FALSE(test::AccesoVentana::aviso_serie(v).isEmpty());
    ASSERT_TRUE(test::esperar_hasta([&] { return aviso().startsWith("Control remoto: "); }, 5000));
    // The notice must fit on one line, without a line break from the port's error text.
    EXPECT_FALSE(aviso().contains('\n'));
    // A control that does not work must leave the keypad as it was.
    teclear("01E");
    EXPECT_EQ(texto_vista(test::AccesoVentana::vista(v)), "artistas");
}

TEST_F(Ventana, ClosingShutsDownInOrderAndStoresTheVolume)
{
    get_config().set(QStringLiteral("modo_libre"), true);
    VentanaTocalia& v = abrir();
    QSignalSpy cerrando(&v, &VentanaTocalia::cerrando);
    ASSERT_TRUE(engine_->pedir(cancion("Alba")));
    // The volume starts at 80, so 30 less gives the 50 that must be in the settings once the
    // window has closed.
    engine_->player()->cambiar_volumen(-30);
    dialogos::guardar_clave(QStringLiteral("2468"));
    responder_clave(QStringLiteral("2468"));
    teclear("099E");
    EXPECT_FALSE(v.isVisible());
    EXPECT_EQ(cerrando.size(), 1);
    // Closing ends the song that was playing and leaves no current one behind.
    EXPECT_FALSE(engine_->cancion_actual());
    EXPECT_EQ(get_config().get_int(QStringLiteral("volumen")), 50);
}

TEST_F(Ventana, NoticeSitsAboveTheFooterCentred)
{
    VentanaTocalia& v = abrir();
    v.resize(1024, 768);
    // Lets the resize reach the layout before positions are measured.
    QApplication::processEvents();
    // A single digit is not a valid genre, so this raises a notice to measure.
    teclear("5E");
    EXPECT_EQ(test::pieza::aviso(v)->width(), 760);
    // For a width of 1024 this comes to (1024 - 760) / 2 = 132 pixels on either side.
    EXPECT_EQ(test::pieza::aviso(v)->x(), (1024 - 760) / 2);
    EXPECT_LE(test::pieza::aviso(v)->y(), 768 - 150);
    // Never over the footer, where the code being typed shows.
    const QWidget* pie = test::pieza::visor(v)->parentWidget();
    EXPECT_LE(test::pieza::aviso(v)->geometry().bottom(), pie->y());
}

}  // namespace

namespace {

TEST_F(Ventana, IntegratedVideoTakesTheMainAreaUntilAKey)
{
    Config& c = get_config();
    c.set(QStringLiteral("modo_libre"), true);
    c.set(QStringLiteral("segundos_menu"), 1);  // behaves as 3
    const qint64 artista = db().scalar("SELECT id FROM artists WHERE name = 'Ana'").toLongLong();
    const Song clip = test::sql_cancion(db(), artista,
        test::CancionSql{
            .title = QStringLiteral("Clip"), .path = test::video(QStringLiteral("clip.mp4")), .duration = 60});
    VentanaTocalia& v = abrir();
    EXPECT_EQ(test::pieza::lienzo(v)->reposo()->text(), "TOCALIA");

    // An audio song: the menu stays, the canvas behind it names the song.
    ASSERT_TRUE(engine_->pedir(cancion("Alba")));
    // Page 0 of the main area is the menu and page 1 the video canvas.
    EXPECT_EQ(test::pieza::area(v)->currentIndex(), 0);
    EXPECT_EQ(test::pieza::lienzo(v)->reposo()->text(), "Alba\nAna");
    EXPECT_FALSE(test::pieza::lienzo(v)->en_video());

    // A video with nobody typing: the video at once.
    ASSERT_TRUE(engine_->pedir(clip));
    // Alba is still playing, so the clip is only queued; skipping brings it on. The change goes
    // through the event loop, hence the wait.
    engine_->saltar();
    ASSERT_TRUE(
        test::esperar_hasta([&] { return engine_->cancion_actual() && engine_->cancion_actual()->id == clip.id; }));
    EXPECT_EQ(test::pieza::area(v)->currentIndex(), 1);
    EXPECT_TRUE(test::pieza::lienzo(v)->en_video());
    // A key brings the menu back at once and is handled too.
    teclear("0");
    // The key that uncovers the menu is not lost: its digit is in the buffer as well.
    EXPECT_EQ(test::pieza::area(v)->currentIndex(), 0);
    EXPECT_EQ(test::AccesoVentana::buffer(v), "0");
    EXPECT_EQ(test::AccesoVentana::temporizador_inactividad(v).interval(), 3000);
    // With digits typed the menu stays past the countdown.
    ASSERT_TRUE(
        test::esperar_hasta([&] { return !test::AccesoVentana::temporizador_inactividad(v).isActive(); }, 10000));
    EXPECT_EQ(test::pieza::area(v)->currentIndex(), 0);
    // Empties the buffer, and with nobody typing the video comes back after the countdown.
    teclear("S");
    ASSERT_TRUE(test::esperar_hasta([&] { return test::pieza::area(v)->currentIndex() == 1; }, 10000));
}

TEST_F(Ventana, SecondScreenKeepsTheMenuAndAnnouncesEachSong)
{
    // The checks need two monitors. The first run only starts the test again on a platform that
    // has them and returns, and the rest is carried out by that second run.
    if (!test::en_otra_plataforma()) {
        test::relanzar_en_dos_pantallas();
        return;
    }
    Config& c = get_config();
    c.set(QStringLiteral("modo_libre"), true);
    c.set(QStringLiteral("modo_video"), QStringLiteral("segunda_pantalla"));
    c.set(QStringLiteral("pantalla_video"), 9);  // beyond the monitors: the last one
    VentanaTocalia& v = abrir();
    ASSERT_NE(test::AccesoVentana::ventana_video(v), nullptr);
    EXPECT_TRUE(test::AccesoVentana::ventana_video(v)->isVisible());
    EXPECT_EQ(test::AccesoVentana::ventana_video(v)->lienzo()->reposo()->text(), "TOCALIA");
    ASSERT_TRUE(engine_->pedir(cancion("Alba")));
    EXPECT_EQ(test::AccesoVentana::ventana_video(v)->lienzo()->reposo()->text(), "Alba\nAna");
    // With Alba playing, Cielo becomes the next song and Duna the one after, so the strip has
    // something to name after "SIGUE".
    ASSERT_TRUE(engine_->pedir(cancion("Cielo")));
    ASSERT_TRUE(engine_->pedir(cancion("Duna")));
    engine_->saltar();
    ASSERT_TRUE(test::esperar_hasta([&] { return engine_->cancion_actual()->title == "Cielo"; }));
    EXPECT_EQ(
        test::AccesoVentana::ventana_video(v)->franja()->text(), "\u266A  Cielo   \u00B7   Beto        SIGUE:  Duna");
    EXPECT_EQ(test::AccesoVentana::ventana_video(v)->temporizador().interval(), 8000);
    // The song changed on the other screen while the menu stayed in place on this one.
    EXPECT_EQ(test::pieza::area(v)->currentIndex(), 0);

    // Set to the cabinet's own monitor, the video takes the main area.
    c.set(QStringLiteral("pantalla_video"), 1);
    v.configurar_video();
    EXPECT_EQ(test::AccesoVentana::ventana_video(v), nullptr);
    // The output must have moved to the main canvas, because the widget it pointed to went away
    // with the second window.
    EXPECT_EQ(backend_->video_output(), static_cast<QObject*>(test::pieza::lienzo(v)->video()));

    // Configuring again replaces the window; leaving the mode drops it.
    c.set(QStringLiteral("pantalla_video"), 2);
    v.configurar_video();
    EXPECT_NE(test::AccesoVentana::ventana_video(v), nullptr);
    c.set(QStringLiteral("modo_video"), QStringLiteral("desactivado"));
    v.configurar_video();
    EXPECT_EQ(test::AccesoVentana::ventana_video(v), nullptr);
    EXPECT_EQ(test::pieza::area(v)->currentIndex(), 0);
}

// One monitor: no window over the menu, the video plays in the main area.
TEST_F(Ventana, WithOneMonitorTheSecondScreenModeShowsTheVideoInTheMainArea)
{
    // The outcome depends on the number of monitors, so the test states its condition first
    // instead of failing further on for an unclear reason.
    ASSERT_EQ(QGuiApplication::screens().size(), 1);
    get_config().set(QStringLiteral("modo_video"), QStringLiteral("segunda_pantalla"));
    VentanaTocalia& v = abrir();
    EXPECT_EQ(test::AccesoVentana::ventana_video(v), nullptr);
    EXPECT_EQ(backend_->video_output(), static_cast<QObject*>(test::pieza::lienzo(v)->video()));
    EXPECT_EQ(test::pieza::lienzo(v)->reposo()->text(), "TOCALIA");
}

}  // namespace

namespace {

TEST_F(Ventana, OperatorCodeThenTheAdministrationWindowByDefault)
{
    VentanaTocalia& v = abrir();
    v.set_fabrica_admin(app::admin_de_serie);  // as the program sets it
    bool vista = false;
    auto* t = new QTimer;
    t->setInterval(10);
    // The code prompt opens first. While it is up the cast gives null and the timer keeps polling,
    // until the administration window is the active dialog.
    QObject::connect(t, &QTimer::timeout, [&, t] {
        auto* admin = qobject_cast<VentanaAdmin*>(QApplication::activeModalWidget());
        if (!admin)
            return;
        t->stop();
        t->deleteLater();
        // Read before reject(), since the dialog may be gone once the command returns.
        vista = admin->parentWidget() == &v;
        admin->reject();
    });
    t->start();
    responder_clave(QStringLiteral("7264"));
    teclear("009E");
    EXPECT_TRUE(vista);
    EXPECT_EQ(texto_vista(test::AccesoVentana::vista(v)), "generos");
    EXPECT_TRUE(v.isVisible());
}

}  // namespace

namespace {

TEST_F(Ventana, CtrlShiftQClosesTheWindowAfterTheOperatorCode)
{
    VentanaTocalia& v = abrir();
    QSignalSpy cerrando(&v, &VentanaTocalia::cerrando);
    v.activateWindow();
    QApplication::setActiveWindow(&v);
    // Neither round may close the window: no signal is sent and it stays visible.
    for (const char* clave : {"1111", ""}) {  // a wrong code, then Escape
        responder_clave(QString::fromLatin1(clave), true);
        // The dialog of the round before took the activation, so the window is made the active one
        // again before the key combination.
        QApplication::setActiveWindow(&v);
        QTest::keyClick(&v, Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(cerrando.size(), 0) << clave;
        EXPECT_TRUE(v.isVisible()) << clave;
    }
    responder_clave(QStringLiteral("7264"));
    QApplication::setActiveWindow(&v);
    QTest::keyClick(&v, Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(cerrando.size(), 1);
    EXPECT_FALSE(v.isVisible());
}

}  // namespace

namespace {

// Builds an F5 event by hand, since QTest::keyClick() does not let a test choose the time stamp,
// the native codes or the repeat flag, and the repeat detection is tested through these.
std::unique_ptr<QKeyEvent> tecla_x(QEvent::Type tipo, quint64 instante, bool repeticion = false)
{
    auto e = std::make_unique<QKeyEvent>(tipo, Qt::Key_F5, Qt::NoModifier, 71, 0xffc2, 0, QString(), repeticion);
    e->setTimestamp(instante);
    return e;
}

// X repeats a held key as a release and a press with one time stamp; when
// Qt does not flag that press as an auto-repeat, the learned button on the
// real window still acts once. A real second press (a later stamp) acts again.
TEST_F(Ventana, AHeldLearnedKeyWhoseRepeatsLookLikePressesActsOnce)
{
    get_config().set(QStringLiteral("control_activo"), true);
    get_hardware().recargar();
    // The signature comes from the same kind of event that is sent later. It must not depend on
    // the time stamp, which is 1 here and 1000 or more below.
    get_hardware().asignar(hardware::firma_tecla(*tecla_x(QEvent::KeyPress, 1)), QStringLiteral("credito"));
    VentanaTocalia& v = abrir();
    // sendEvent() delivers at once, so the balance can be checked right after it. The temporary
    // event lives until the call has returned.
    const auto enviar = [&](QEvent::Type tipo, quint64 t, bool rep = false) {
        QApplication::sendEvent(&v, tecla_x(tipo, t, rep).get());
    };
    enviar(QEvent::KeyPress, 1000);
    EXPECT_EQ(credits::balance(), 1);
    // Nine pairs, stamped from 1660 to 1980, in which release and press share one stamp. If each
    // press counted, the balance would reach 10 instead of staying at 1.
    for (quint64 t = 1660; t < 2000; t += 40) {  // the held key's repeats
        enviar(QEvent::KeyRelease, t);
        enviar(QEvent::KeyPress, t);
    }
    enviar(QEvent::KeyPress, 2040, true);  // one Qt did flag
    enviar(QEvent::KeyRelease, 2080);
    EXPECT_EQ(credits::balance(), 1);
    // The last release was stamped 2080, so this press has a stamp of its own and is a new one.
    enviar(QEvent::KeyPress, 2300);  // pressed again
    EXPECT_EQ(credits::balance(), 2);
}

}  // namespace

namespace {

// A digit key held down: X repeats it as release and press pairs at one
// instant (or Qt flags the press); the display takes the digit once. A real
// second press types again.
TEST_F(Ventana, AHeldDigitTypesOnce)
{
    VentanaTocalia& v = abrir();
    const auto enviar = [&](QEvent::Type tipo, quint64 t, bool rep = false) {
        QKeyEvent e(tipo, Qt::Key_5, Qt::NoModifier, 14, 0x35, 0, QStringLiteral("5"), rep);
        e.setTimestamp(t);
        QApplication::sendEvent(&v, &e);
    };
    enviar(QEvent::KeyPress, 1000);
    // The same nine pairs as for the learned button. If each press typed its digit, the buffer
    // would fill up to six fives.
    for (quint64 t = 1660; t < 2000; t += 40) {
        enviar(QEvent::KeyRelease, t);
        enviar(QEvent::KeyPress, t);
    }
    enviar(QEvent::KeyPress, 2040, true);
    enviar(QEvent::KeyRelease, 2080);
    EXPECT_EQ(test::AccesoVentana::buffer(v), "5");
    enviar(QEvent::KeyPress, 2300);
    EXPECT_EQ(test::AccesoVentana::buffer(v), "55");
}

TEST_F(Ventana, WhilePausedTheNowPlayingPanelSaysEnPausa)
{
    get_config().set(QStringLiteral("modo_libre"), true);
    VentanaTocalia& v = abrir();
    ASSERT_TRUE(engine_->pedir(cancion("Alba")));
    // The pointer is kept across aplicar_tema(), so this relies on the panel restyling its label
    // and not replacing it.
    QLabel* origen = test::pieza::panel_sonando(v)->origen();
    EXPECT_EQ(origen->text(), "PEDIDA");
    // The same command pauses and resumes, so entering it again at the end brings the first text
    // back.
    teclear("002E");
    EXPECT_EQ(origen->text(), "EN PAUSA");
    EXPECT_EQ(test::pieza::panel_sonando(v)->titulo()->text(), "Alba");
    // Drawing the panel again with the theme must keep the paused state and not fall back to the
    // song's origin.
    v.aplicar_tema();
    EXPECT_EQ(origen->text(), "EN PAUSA");
    teclear("002E");
    EXPECT_EQ(origen->text(), "PEDIDA");
}

}  // namespace

namespace {

// The first library comes from the administration while the screen shows
// the empty message: the list, shown again, is filled once.
TEST_F(Ventana, TheFirstGenresAreListedOnceAfterTheAdministration)
{
    // Songs go first, then artists, then genres, so that no row is left pointing at a deleted one
    // along the way.
    db().execute("DELETE FROM songs");
    db().execute("DELETE FROM artists");
    db().execute("DELETE FROM genres");
    VentanaTocalia& v = abrir();
    v.showFullScreen();
    // Waits until the window is really on screen, so that the list refills in a visible window as
    // it would on the kiosk.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
    v.set_fabrica_admin([&](Engine&, QWidget* padre) {
        auto d = std::make_unique<QDialog>(padre);
        QTimer::singleShot(0, d.get(), [this, dd = d.get()] {
            // Each genre gets an artist and a song, because a genre without active songs is not
            // listed.
            for (const char* nombre : {"Rock", "Salsa", "Boleros"}) {
                const qint64 g = test::sql_genero(db(), QString::fromLatin1(nombre));
                test::sql_cancion(db(), test::sql_artista(db(), g, QStringLiteral("Banda")), QStringLiteral("Tema"));
            }
            dd->accept();
        });
        return d;
    });
    v.abrir_admin();
    // Leaves time for a refill that might still be queued: a list filled twice would hold six rows
    // instead of three.
    QTest::qWait(200);
    EXPECT_EQ(test::pieza::lista(v)->lista()->count(), 3);  // rows on screen, once each
    EXPECT_EQ(codigos(), (QStringList{"01", "02", "03"}));
}

}  // namespace

namespace {

// `--ventana` wins over `pantalla_completa` for the whole run, also when the
// administration closes.
TEST_F(Ventana, TheCommandLinesWindowHoldsAfterTheAdministration)
{
    // The setting asks for full screen, so only the forced window mode can explain a window that
    // is not full screen at the end.
    ASSERT_TRUE(get_config().get_bool(QStringLiteral("pantalla_completa")));
    VentanaTocalia& v = abrir();
    v.set_ventana_forzada(true);
    v.set_fabrica_admin([](Engine&, QWidget* padre) {
        auto d = std::make_unique<QDialog>(padre);
        // The dialog accepts itself as soon as its event loop runs, so abrir_admin() returns
        // without a key press.
        QTimer::singleShot(0, d.get(), &QDialog::accept);
        return d;
    });
    v.abrir_admin();
    EXPECT_FALSE(v.isFullScreen());
    EXPECT_TRUE(v.isVisible());
}

}  // namespace
