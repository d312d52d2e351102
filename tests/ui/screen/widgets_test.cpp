/*
 * Drives the customer screen's widgets directly, with no engine behind them, and reads back their
 * texts, colours, sizes and pictures. A test builds a widget, feeds it elements, songs, queue
 * entries or notices, and then looks at its child labels or list items. The palette and the scale
 * factor are process-wide, so the fixture sets both before each test; that is what makes colours
 * from theme::OSCURO and fixed pixel heights valid expectations. Tests that depend on real sizes
 * show the widget and run the event loop before measuring, and the one on notice replacement waits
 * in real time.
 */
#include "tocalia/ui/screen/widgets.h"

#include "support/data_folder.h"
#include "tocalia/ui/theme.h"

#include <QApplication>
#include <QListWidget>
#include <QProgressBar>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace tocalia;
using namespace tocalia::ui;

namespace {

// Pins factor 1.0 and the dark palette for every test here, since heights such as 62 and 44 and
// the comparisons with theme::OSCURO hold only under that pair.
class Widgets : public test::DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        theme::set_escala(QStringLiteral("1.0"));
        theme::set_tema(QStringLiteral("oscuro"));
    }
    void TearDown() override
    {
        // Some tests switch to the light palette; as the choice outlives the widgets, it is put
        // back before the next test.
        theme::set_tema(QStringLiteral("oscuro"));
        DataFolderTest::TearDown();
    }
};

// Builds n elements numbered from 1, each with a subtitle and with no right-hand text or colour.
// With n = 13 the codes run from "01" to "13"; n = 0 gives an empty list.
QList<Elemento> elementos(int n)
{
    QList<Elemento> lista;
    for (int i = 1; i <= n; ++i)
        lista.append({numero_de_lista(i), QStringLiteral("Elemento %1").arg(i), QStringLiteral("sub"), {}, {}});
    return lista;
}

// The code shown in the first row of the page.
QString primer_codigo(const ListaPaginada& lista)
{
    // item(0) is null when the page has no rows, and the helper then returns an empty string.
    const QListWidgetItem* item = lista.lista()->item(0);
    // A row stores an index into elementos() rather than the code itself, so the code is looked up
    // there. The only row of page 2 of 13 elements leads to "13".
    return item ? lista.elementos().value(item->data(ListaPaginada::ROL_ELEMENTO).toInt()).codigo : QString();
}

// Resizes the paged list until its viewport has that height.
void viewport_de(ListaPaginada& lista, int alto)
{
    // The widget is taller than its viewport by the footer and margins, so each round adds just
    // the pixels still missing: a viewport of 430 with a target of 500 grows the widget by 70. A
    // relayout can change that difference, hence several rounds, capped at 5 so that a height that
    // cannot be reached ends the loop.
    for (int i = 0; i < 5 && lista.lista()->viewport()->height() != alto; ++i) {
        lista.resize(400, lista.height() + alto - lista.lista()->viewport()->height());
        // The new viewport height is known only once the resize and layout events have run.
        QApplication::processEvents();
    }
    // ASSERT_EQ returns from the function without a value, so this helper has to stay void.
    ASSERT_EQ(lista.lista()->viewport()->height(), alto);
}

// Artist and genre are the same for every song, so the tests can write out "Artista  ·  Salsa";
// fields not set here keep their defaults.
Song cancion(const QString& titulo, double duracion)
{
    Song s;
    s.title = titulo;
    s.artist_name = QStringLiteral("Artista");
    s.genre_name = QStringLiteral("Salsa");
    s.duration = duracion;
    return s;
}

}  // namespace

TEST_F(Widgets, PagesWrapAround)
{
    // At 12 rows a page, 13 elements make a full page and a page of one. pagina() counts from 0
    // while the footer counts from 1, so index 1 reads "Pagina 2 de 2".
    ListaPaginada lista(12);
    lista.set_elementos(elementos(13));
    EXPECT_EQ(lista.total_paginas(), 2);
    EXPECT_EQ(lista.lista()->count(), 12);
    EXPECT_EQ(lista.pie()->text(), "Pagina 1 de 2   ·   [ / ] anterior    [ * ] siguiente");

    lista.pagina_anterior();  // before the first comes the last
    EXPECT_EQ(lista.pagina(), 1);
    EXPECT_EQ(lista.lista()->count(), 1);
    EXPECT_EQ(primer_codigo(lista), "13");
    EXPECT_EQ(lista.pie()->text(), "Pagina 2 de 2   ·   [ / ] anterior    [ * ] siguiente");

    lista.pagina_siguiente();  // after the last comes the first
    EXPECT_EQ(lista.pagina(), 0);
    EXPECT_EQ(primer_codigo(lista), "01");

    lista.pagina_siguiente();
    // The list stands on index 1 at this point, so the 0 that follows comes from set_elementos and
    // is not left over from before.
    lista.set_elementos(elementos(13));  // new elements start on page 1
    EXPECT_EQ(lista.pagina(), 0);
}

TEST_F(Widgets, SinglePageAndEmptyList)
{
    // Twelve elements fill the page exactly, which must not open an empty second one. With a
    // single page both moves wrap onto index 0 and the footer stays blank.
    ListaPaginada lista(12);
    // isVisible() is true only when the whole parent chain is shown, so the checks on the inner
    // list and on the empty-list label need the widget on screen.
    lista.show();
    lista.set_elementos(elementos(12));
    lista.pagina_siguiente();
    lista.pagina_anterior();
    EXPECT_EQ(lista.pagina(), 0);
    EXPECT_EQ(lista.total_paginas(), 1);
    EXPECT_EQ(lista.pie()->text(), "");
    EXPECT_TRUE(lista.vacio()->isHidden());

    // An empty list still counts as one page, and the message takes the place of the list. Setting
    // elements again must undo both changes.
    lista.set_elementos({}, QStringLiteral("Este genero no tiene artistas"));
    EXPECT_EQ(lista.total_paginas(), 1);
    EXPECT_EQ(lista.lista()->count(), 0);
    EXPECT_TRUE(lista.lista()->isHidden());
    EXPECT_TRUE(lista.vacio()->isVisible());
    EXPECT_EQ(lista.vacio()->text(), "Este genero no tiene artistas");
    EXPECT_EQ(lista.pie()->text(), "");

    lista.set_elementos(elementos(3));
    EXPECT_TRUE(lista.lista()->isVisible());
    EXPECT_TRUE(lista.vacio()->isHidden());
}

TEST_F(Widgets, RowsFollowTheHeight)
{
    // Zero rows per page asks for a count taken from the height; until there is a measured height
    // the list works with 12.
    ListaPaginada lista(0);
    EXPECT_TRUE(lista.auto_por_pagina());
    EXPECT_EQ(lista.por_pagina(), 12);
    lista.set_elementos(elementos(40));
    lista.show();

    // The 72 pixels per row are the 62 of a row with subtitle plus 10 around it, and the division
    // rounds down: 500 / 72 = 6.9 gives 6.
    viewport_de(lista, 500);
    EXPECT_EQ(lista.por_pagina(), 6);  // 500 / 72
    EXPECT_EQ(lista.lista()->count(), 6);

    // Moving to index 2 first makes the later return to 0 visible.
    lista.pagina_siguiente();
    lista.pagina_siguiente();
    viewport_de(lista, 560);  // 560 / 72 = 7 rows: a new count returns to page 1
    EXPECT_EQ(lista.por_pagina(), 7);
    EXPECT_EQ(lista.pagina(), 0);

    lista.pagina_siguiente();
    lista.pagina_siguiente();
    // 540 / 72 = 7.5 still gives 7. Only a change in the row count may move the customer to
    // another page, not every resize.
    viewport_de(lista, 540);  // still 7 rows: the page stays
    EXPECT_EQ(lista.por_pagina(), 7);
    EXPECT_EQ(lista.pagina(), 2);

    // 200 / 72 gives 2, which is raised to the minimum of 4. The 287 below is one pixel short of
    // the 288 that four rows need, so there too the minimum decides.
    viewport_de(lista, 200);  // never fewer than 4
    EXPECT_EQ(lista.por_pagina(), 4);
    EXPECT_EQ(lista.pagina(), 0);
    viewport_de(lista, 287);
    EXPECT_EQ(lista.por_pagina(), 4);

    // A list with a fixed count ignores its height.
    ListaPaginada fija(12);
    fija.set_elementos(elementos(40));
    fija.show();
    // Four rows would fit in 300 pixels, yet the 12 given to the constructor stays.
    viewport_de(fija, 300);
    EXPECT_EQ(fija.por_pagina(), 12);
}

TEST_F(Widgets, ListRows)
{
    // A subtitle makes the taller row. Texts that are not given create no label at all: four
    // labels for the full row, and two, code and title, for the short one.
    const FilaLista alta("01", "Titulo", "Subtitulo", "3:10");
    const FilaLista baja("02", "Titulo");
    EXPECT_EQ(alta.minimumHeight(), 62);
    EXPECT_EQ(baja.minimumHeight(), 44);
    EXPECT_EQ(alta.findChildren<QLabel*>().size(), 4);
    EXPECT_EQ(baja.findChildren<QLabel*>().size(), 2);
    // The code takes the palette's accent unless the caller gives a colour.
    EXPECT_TRUE(baja.findChildren<QLabel*>()[0]->styleSheet().contains(theme::OSCURO.acento));
    const FilaLista azul("03", "Titulo", {}, {}, "#123456");
    EXPECT_TRUE(azul.findChildren<QLabel*>()[0]->styleSheet().contains("#123456"));

    // The title becomes the first item of the panel's layout, under the object name the style
    // sheet selects as QLabel#seccion; without a title the layout starts empty.
    const Panel p = widgets::panel("TITULO");
    EXPECT_EQ(p.marco->objectName(), "panel");
    auto* seccion = qobject_cast<QLabel*>(p.layout->itemAt(0)->widget());
    ASSERT_NE(seccion, nullptr);
    EXPECT_EQ(seccion->objectName(), "seccion");
    EXPECT_EQ(seccion->text(), "TITULO");
    EXPECT_EQ(widgets::panel().layout->count(), 0);
    delete p.marco;
}

TEST_F(Widgets, NowPlaying)
{
    PanelSonando panel;
    EXPECT_EQ(panel.titulo()->text(), "Tocalia lista");
    EXPECT_EQ(panel.artista()->text(), "Digita el codigo de una cancion");
    EXPECT_EQ(panel.tiempo()->text(), "0:00 / 0:00");
    EXPECT_EQ(panel.origen()->text(), "");

    panel.set_cancion(cancion("La Gota Fria", 200));
    EXPECT_EQ(panel.titulo()->text(), "La Gota Fria");
    EXPECT_EQ(panel.artista()->text(), "Artista  ·  Salsa");
    EXPECT_EQ(panel.origen()->text(), "PEDIDA");
    EXPECT_TRUE(panel.origen()->styleSheet().contains(theme::OSCURO.marca));

    // Without a genre the separator must go too, leaving the bare artist name. The second argument
    // of set_cancion marks a song nobody asked for, which changes both the tag's text and its
    // colour.
    Song sin_genero = cancion("Otra", 100);
    sin_genero.genre_name.clear();
    panel.set_cancion(sin_genero, true);
    EXPECT_EQ(panel.artista()->text(), "Artista");
    EXPECT_EQ(panel.origen()->text(), "AMBIENTAL");
    EXPECT_TRUE(panel.origen()->styleSheet().contains(theme::OSCURO.texto_tenue));

    // The bar counts thousandths and drops fractions, while the times round to whole seconds:
    // 59.99 of 60 gives 999 but reads 1:00. Past the end the bar stops at 1000 and the time runs
    // on. A duration of 0 keeps the bar at 0 instead of dividing by it, and a negative position
    // counts as 0.
    struct Caso {
        double posicion, duracion;
        int barra;
        const char* tiempo;
    } casos[] = {
        {30, 60, 500, "0:30 / 1:00"},
        {59.99, 60, 999, "1:00 / 1:00"},
        {90, 60, 1000, "1:30 / 1:00"},
        {61.5, 0, 0, "1:02 / 0:00"},
        {-3, 60, 0, "0:00 / 1:00"},
    };
    for (const Caso& c : casos) {
        panel.set_progreso(c.posicion, c.duracion);
        EXPECT_EQ(panel.barra()->value(), c.barra) << c.posicion << "/" << c.duracion;
        EXPECT_EQ(panel.tiempo()->text(), c.tiempo);
    }
    // The last case left "0:00 / 1:00" on the label, so the text expected below proves that
    // removing the song also clears the duration.
    panel.set_cancion(std::nullopt);
    EXPECT_EQ(panel.barra()->value(), 0);
    EXPECT_EQ(panel.tiempo()->text(), "0:00 / 0:00");
}

TEST_F(Widgets, QueuePanelShowsTheFirstEntries)
{
    PanelCola panel;
    EXPECT_EQ(panel.maximo(), 7);
    EXPECT_EQ(panel.encabezado()->text(), "EN ESPERA");

    QList<QueueItem> cola;
    for (int i = 0; i < 9; ++i) {
        QueueItem q;
        q.song = cancion(QStringLiteral("Cancion %1").arg(i + 1), 125);
        // Only the first entry has priority, so one queue covers rows with and without the VIP
        // tag.
        q.priority = i == 0 ? 1 : 0;
        cola << q;
    }
    // Nine entries against a maximum of 7 leave 7 rows and "+ 2 mas"; the heading still counts all
    // 9.
    panel.set_cola(cola);
    EXPECT_EQ(panel.encabezado()->text(), "EN ESPERA  (9)");
    ASSERT_EQ(panel.filas().size(), 7);
    EXPECT_EQ(panel.resto()->text(), "+ 2 mas  ·  digita 001 para verlas");
    // findChildren lists the labels in child order, so this also checks their sequence: position,
    // title, tag, and 125 seconds as 2:05.
    QStringList primera;
    for (const QLabel* l : panel.filas()[0]->findChildren<QLabel*>())
        primera << l->text();
    EXPECT_EQ(primera, QStringList({"1", "Cancion 1", "VIP", "2:05"}));
    EXPECT_TRUE(panel.filas()[0]->findChildren<QLabel*>()[0]->styleSheet().contains(theme::OSCURO.vip));
    EXPECT_EQ(panel.filas()[6]->findChildren<QLabel*>().size(), 3);  // no VIP tag
    EXPECT_EQ(panel.filas()[6]->findChildren<QLabel*>()[1]->text(), "Cancion 7");

    panel.set_cola(cola.mid(0, 3));
    EXPECT_EQ(panel.encabezado()->text(), "EN ESPERA  (3)");
    EXPECT_EQ(panel.filas().size(), 3);
    EXPECT_EQ(panel.resto()->text(), "");

    // An emptied queue shows "(0)", unlike a new panel, whose heading has no count. Its single row
    // is itself a label, hence the cast on the row rather than a search among its children.
    panel.set_cola({});
    EXPECT_EQ(panel.encabezado()->text(), "EN ESPERA  (0)");
    ASSERT_EQ(panel.filas().size(), 1);
    EXPECT_EQ(qobject_cast<QLabel*>(panel.filas()[0])->text(), "Sin canciones en espera");
    EXPECT_EQ(panel.resto()->text(), "");
    // Old rows are gone, not just hidden.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // A widget released with deleteLater() stays a child until its DeferredDelete event is
    // delivered, so the count is taken after those events were sent.
    int titulos = 0;
    for (const QLabel* l : panel.findChildren<QLabel*>())
        titulos += l->text().startsWith("Cancion");
    EXPECT_EQ(titulos, 0);
}

TEST_F(Widgets, NoticeColoursPerLevelAndPalette)
{
    // The level "rara" is unknown and must look like "info". One notice serves all the cases, so
    // each call also has to replace the previous style.
    struct Caso {
        const char* tema;
        const char* nivel;
        QString fondo;
        const char* letra;
    } casos[] = {
        {"oscuro", "ok", theme::OSCURO.ok, "#06210f"},
        {"oscuro", "error", theme::OSCURO.error, "#2a0b0b"},
        {"oscuro", "info", theme::OSCURO.marca, "#04202a"},
        {"oscuro", "rara", theme::OSCURO.marca, "#04202a"},
        {"claro", "ok", theme::CLARO.ok, "#ffffff"},
        {"claro", "error", theme::CLARO.error, "#ffffff"},
        {"claro", "info", theme::CLARO.marca, "#ffffff"},
    };
    QWidget ventana;
    Aviso aviso(&ventana);
    EXPECT_EQ(aviso.objectName(), "aviso");
    EXPECT_TRUE(aviso.isHidden());
    for (const Caso& c : casos) {
        theme::set_tema(c.tema);
        aviso.mostrar("Hola", nivel_de_texto(c.nivel));
        EXPECT_TRUE(aviso.styleSheet().contains("background: " + c.fondo)) << c.tema << " " << c.nivel;
        EXPECT_TRUE(aviso.styleSheet().contains(QStringLiteral("color: ") + c.letra)) << c.tema << " " << c.nivel;
    }
}

TEST_F(Widgets, NoticeReplacesTheOneOnScreen)
{
    QWidget ventana;
    ventana.resize(800, 600);
    Aviso aviso(&ventana);
    ventana.show();
    aviso.mostrar("Primero", NivelAviso::ok);
    EXPECT_TRUE(aviso.isVisible());
    EXPECT_EQ(aviso.temporizador().interval(), 2800);
    // Some 1300 of the 2800 ms remain after this wait. The check for more than 2000 ms further
    // down can therefore pass only if the second notice restarts the timer.
    QTest::qWait(1500);
    ASSERT_TRUE(aviso.isVisible());

    aviso.mostrar("Segundo", NivelAviso::error);
    EXPECT_EQ(aviso.text(), "Segundo");
    EXPECT_TRUE(aviso.styleSheet().contains(theme::OSCURO.error));
    EXPECT_GT(aviso.temporizador().remainingTime(), 2000);
    QTest::qWait(1800);  // 3300 ms after the first: the second still shows
    EXPECT_TRUE(aviso.isVisible());
    QTest::qWait(1500);
    EXPECT_FALSE(aviso.isVisible());

    // The third argument replaces the default time on screen, in milliseconds.
    aviso.mostrar("Corto", NivelAviso::info, 100);
    QTest::qWait(400);
    EXPECT_FALSE(aviso.isVisible());
}

TEST_F(Widgets, TagTextIsNeverMarkup)
{
    // A QLabel left at Qt's default AutoText would render such a title as rich text, and tags in
    // music files can hold anything, so every label that shows them must be set to PlainText.
    const QString titulo = "<img src=\"/etc/passwd\"><b>Titulo</b>";
    const FilaLista fila("01", titulo, "<i>sub</i>", "<u>3:00</u>");
    for (const QLabel* l : fila.findChildren<QLabel*>())
        EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->text().toStdString();

    PanelSonando sonando;
    Song s = cancion(titulo, 10);
    s.artist_name = "<h1>Grande</h1>";
    sonando.set_cancion(s);
    EXPECT_EQ(sonando.titulo()->textFormat(), Qt::PlainText);
    EXPECT_EQ(sonando.artista()->textFormat(), Qt::PlainText);

    PanelCola cola;
    QueueItem q;
    q.song = s;
    cola.set_cola({q});
    for (const QLabel* l : cola.filas()[0]->findChildren<QLabel*>())
        EXPECT_EQ(l->textFormat(), Qt::PlainText);

    QWidget ventana;
    Aviso aviso(&ventana);
    aviso.mostrar("Agregada: " + titulo, NivelAviso::ok);
    EXPECT_EQ(aviso.textFormat(), Qt::PlainText);
}

// The delegate draws a page exactly as row widgets did: the same page shown
// once through ListaPaginada and once as FilaLista widgets in a plain list
// gives the same picture, in both themes; a marked row is drawn otherwise.
TEST_F(Widgets, PaintedRowsLookLikeRowWidgets)
{
    // The rows cover the ways of painting: a title too long for its space, a missing subtitle and
    // right-hand text, a colour of its own, and codes of different widths.
    QList<Elemento> elems = {
        {QStringLiteral("0123"), QStringLiteral("Un titulo bastante largo que no cabe en la fila de ninguna manera"),
            QStringLiteral("Album"), QStringLiteral("3:45"), {}},
        {QStringLiteral("07"), QStringLiteral("Sin subtitulo"), {}, {}, QStringLiteral("#ff8800")},
        {QStringLiteral("150"), QStringLiteral("Con todo"), QStringLiteral("12 canciones"), QStringLiteral("1:02:03"),
            {}},
    };
    for (const QString& tema : {QStringLiteral("oscuro"), QStringLiteral("claro")}) {
        // aplicar also installs the style sheet on the application, which both lists need in order
        // to be drawn alike.
        theme::aplicar(*qApp, tema, QStringLiteral("1.0"));
        ListaPaginada lista(12);
        lista.set_elementos(elems);
        lista.resize(600, 400);
        lista.show();

        QWidget marco;
        auto* v = new QVBoxLayout(&marco);
        v->setContentsMargins(0, 0, 0, 0);
        auto* plana = new QListWidget(&marco);
        plana->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        v->addWidget(plana);
        for (const Elemento& e : elems) {
            auto* fila = new FilaLista(e.codigo, e.titulo, e.subtitulo, e.derecha, e.color);
            auto* item = new QListWidgetItem(plana);
            // The 10 extra pixels match the QListWidget::item rule at factor 1.0: 4 of margin and
            // 1 of border, above and below.
            item->setSizeHint(QSize(1, fila->minimumHeight() + 10));
            plana->setItemWidget(item, fila);
        }
        // The plain list takes the height of the inner list and not 400, because the paged widget
        // also has room for its footer.
        marco.resize(600, lista.lista()->height());
        marco.show();
        QApplication::processEvents();
        // Images of different sizes never compare equal, so a mismatch in geometry is reported
        // here first.
        ASSERT_EQ(plana->viewport()->size(), lista.lista()->viewport()->size());
        const QImage pintada = lista.lista()->viewport()->grab().toImage();
        EXPECT_EQ(pintada, plana->viewport()->grab().toImage()) << tema.toStdString();

        elems[1].marca = QStringLiteral("en cola");
        lista.set_elementos(elems);
        QApplication::processEvents();
        const QImage marcada = lista.lista()->viewport()->grab().toImage();
        const QRect r0 = lista.lista()->visualItemRect(lista.lista()->item(0));
        const QRect r1 = lista.lista()->visualItemRect(lista.lista()->item(1));
        EXPECT_EQ(marcada.copy(r0), pintada.copy(r0));
        EXPECT_NE(marcada.copy(r1), pintada.copy(r1));
        // The elements are shared by both passes. A mark left here would make the light pass
        // differ from the FilaLista rows, which are given none.
        elems[1].marca.clear();
    }
    // The fixture resets only the active palette; the application's style sheet has to be put back
    // here.
    theme::aplicar(*qApp, QStringLiteral("oscuro"), QStringLiteral("1.0"));
}
