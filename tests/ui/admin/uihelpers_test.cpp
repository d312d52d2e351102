/*
 * Exercises the shared widget helpers on live widgets: buttons at several size factors, scrolling
 * containers, wheel handling and the folder chooser. The size factor is global, so the button test
 * changes it through a guard that puts it back. Wheel events are built by hand and handed to the
 * application, while the chooser test sends real keys with xdotool to a display of its own and
 * works from a timer, because the chooser blocks its caller.
 */
#include "tocalia/ui/admin/uihelpers.h"

#include "support/esperar.h"
#include "support/plataformas.h"
#include "support/xvfb.h"
#include "tocalia/ui/aplicacion.h"
#include "tocalia/ui/theme.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>
#include <gtest/gtest.h>
#include <memory>

using namespace tocalia::ui;

namespace {
// Holds a size factor for one scope. The destructor goes back to 1.0, not to the factor found
// before, so guards must not be nested.
struct Escala {
    explicit Escala(const char* f) { theme::set_escala(QString::fromLatin1(f)); }
    ~Escala() { theme::set_escala(QStringLiteral("1.0")); }
};
}  // namespace

TEST(UiHelpers, ButtonRolesSlotTooltipAndHeight)
{
    // The height is 36 pixels times the factor, rounded: 36 * 0.85 = 30.6 gives 31, and 36 * 1.5
    // gives 54.
    struct {
        const char* factor;
        int alto;
    } escalas[] = {{"1.0", 36}, {"0.85", 31}, {"1.5", 54}};
    for (const auto& e : escalas) {
        Escala escala(e.factor);
        EXPECT_EQ(uihelpers::alto_boton(), e.alto) << e.factor;
        std::unique_ptr<QPushButton> b(uihelpers::boton(QStringLiteral("x")));
        EXPECT_EQ(b->minimumHeight(), e.alto) << e.factor;
    }
    int clics = 0;
    // Both role flags are set here, and the primary one wins over the dangerous one.
    std::unique_ptr<QPushButton> ambos(uihelpers::boton(
        QStringLiteral("a"), [&] { ++clics; }, true, true));
    EXPECT_EQ(ambos->objectName(), QStringLiteral("primario"));
    ambos->click();
    EXPECT_EQ(clics, 1);
    std::unique_ptr<QPushButton> peligro(uihelpers::boton(QStringLiteral("b"), {}, false, true, QStringLiteral("t")));
    EXPECT_EQ(peligro->objectName(), QStringLiteral("peligro"));
    EXPECT_EQ(peligro->toolTip(), QStringLiteral("t"));
    std::unique_ptr<QPushButton> nada(uihelpers::boton(QStringLiteral("c")));
    nada->click();  // no slot: nothing happens, nothing crashes
    EXPECT_TRUE(nada->toolTip().isEmpty());
    EXPECT_TRUE(nada->objectName().isEmpty());
}

TEST(UiHelpers, ScrollingPageAndBoundedColumn)
{
    auto [pagina, columna] = uihelpers::pagina_con_scroll();
    // The page has no parent, so the test owns it; the label goes with it once it is in the
    // layout.
    std::unique_ptr<QWidget> duenio(pagina);
    auto* alto = new QLabel(QStringLiteral("contenido"));
    // Larger than the 400x300 page in both directions, so both bars have to appear.
    alto->setMinimumSize(900, 2000);
    columna->addWidget(alto);
    pagina->resize(400, 300);
    pagina->show();
    QApplication::processEvents();
    auto* scroll = pagina->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
    EXPECT_TRUE(scroll->horizontalScrollBar()->isVisible());

    auto [area, botones] = uihelpers::columna_con_scroll(300, 380);
    std::unique_ptr<QScrollArea> duenio2(area);
    auto* ancho = new QLabel(QStringLiteral("boton"));
    ancho->setMinimumSize(1000, 100);
    botones->addWidget(ancho);
    // Far wider than the upper bound: the column must stop at 380 scaled pixels, and its
    // 1000-pixel content must not bring up a horizontal bar.
    area->resize(2000, 300);
    area->show();
    QApplication::processEvents();
    EXPECT_EQ(area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(area->width(), theme::px(380));
    EXPECT_EQ(area->minimumWidth(), theme::px(300));
}

namespace {
// One notch of the wheel over the middle of `w`, delivered as Qt delivers it.
void rueda(QWidget* w, int notches = -1)
{
    const QPointF centro(w->width() / 2.0, w->height() / 2.0);
    // Qt counts 120 units for one notch; a negative value turns the wheel towards the user and
    // scrolls down.
    QWheelEvent e(centro, w->mapToGlobal(centro), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
        Qt::NoScrollPhase, false);
    // As from the window system (sendEvent would drop that): it travels up
    // to the page.
    QSpontaneKeyEvent::setSpontaneous(&e);
    QApplication::instance()->notify(w, &e);
}
}  // namespace

TEST(UiHelpers, NumberBoxesAndListsTakeTheWheelOnlyWithTheFocus)
{
    auto [pagina, columna] = uihelpers::pagina_con_scroll();
    std::unique_ptr<QWidget> dueno(pagina);
    auto* numero = new QSpinBox;
    numero->setRange(0, 100);
    // Both boxes start away from their limits, so a notch in either direction would show as a
    // change.
    numero->setValue(50);
    auto* lista = new QComboBox;
    lista->addItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    lista->setCurrentIndex(1);
    columna->addWidget(numero);
    columna->addWidget(lista);
    // Makes the page much taller than its 200-pixel window; without it the scroll bar would have
    // no range to move in.
    columna->addSpacing(2000);
    uihelpers::rueda_solo_con_foco(pagina);
    pagina->resize(300, 200);
    pagina->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pagina));
    QScrollBar* barra = pagina->findChild<QScrollArea*>()->verticalScrollBar();

    rueda(numero);
    rueda(lista);
    EXPECT_EQ(numero->value(), 50);
    EXPECT_EQ(lista->currentIndex(), 1);
    EXPECT_GT(barra->value(), 0) << "the page scrolls instead";
    EXPECT_FALSE(numero->hasFocus()) << "the wheel gives no focus";

    // Near the left edge, in the text part: a click on the arrows would change the value as well
    // as give the focus.
    QTest::mouseClick(numero, Qt::LeftButton, {}, QPoint(5, numero->height() / 2));
    ASSERT_TRUE(numero->hasFocus());
    rueda(numero, 1);
    EXPECT_EQ(numero->value(), 51);
    lista->setFocus();
    // One notch up selects the entry before, so the index goes from 1 to 0.
    rueda(lista, 1);
    EXPECT_EQ(lista->currentIndex(), 0);
}

namespace {

// Runs xdotool against the display this test process is on.
bool xdotool(const QStringList& args)
{
    // The test below ignores this result; its waits on the widgets tell whether the keys arrived.
    return tocalia::test::ejecutar(QStringLiteral("xdotool"), args).code == 0;
}

}  // namespace

// On a real X server, in Spanish as the program runs: a folder that does not
// exist typed in the chooser's path field and confirmed brings Qt's box;
// once it is closed the field has the focus back with the text as typed, so
// the operator just mends it.
TEST(UiHelpers, FolderChooserKeepsThePathFieldFocusedAfterAMissingFolder)
{
    // The first run only starts an X server and launches this same test again on it with the xcb
    // platform; the checks below belong to that second run. The server is a local, so it lasts
    // until the relaunch has returned.
    if (!tocalia::test::en_otra_plataforma()) {
        tocalia::test::ServidorX x;
        tocalia::test::relanzar_prueba(QStringLiteral("xcb"), x.entorno());
        return;
    }
    using tocalia::test::esperar_hasta;
    QTranslator es;
    ASSERT_TRUE(cargar_traduccion_de_qt(es));
    QCoreApplication::installTranslator(&es);
    QTemporaryDir inicio;
    // Inside a fresh temporary folder and never created, so it is certain to be missing.
    const QString falta = inicio.filePath(QStringLiteral("no_existe"));
    QString caja;
    bool foco_devuelto = false;
    QString texto_al_volver;
    QString texto_final;
    // elegir_carpeta below does not return while the chooser is open, so this is queued first and
    // runs inside the chooser's event loop. The variables captured by reference outlive it because
    // the test is still waiting in that call.
    QTimer::singleShot(0, [&] {
        QFileDialog* d = nullptr;
        esperar_hasta([&] {
            d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            return d && d->isVisible() && d->windowHandle() && d->windowHandle()->isExposed();
        });
        if (!d)
            return;
        auto* campo = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!campo) {
            // Without this the chooser would stay open and the test would hang.
            d->reject();
            return;
        }
        const QString id = QString::number(d->windowHandle()->winId());
        xdotool({"windowfocus", "--sync", id});
        esperar_hasta([&] { return campo->hasFocus(); });
        campo->clear();
        xdotool({"type", "--window", id, "--delay", "20", falta});
        // Return must wait for the last letter, or a shorter path would be confirmed.
        esperar_hasta([&] { return campo->text() == falta; });
        // The box runs its own loop inside the chooser's: it is answered
        // from a timer, which fires in there.
        QTimer vigia;
        vigia.setInterval(50);
        QObject::connect(&vigia, &QTimer::timeout, [&] {
            auto* aviso = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // Until the box is exposed a key sent to its window could be lost, so the next tick
            // tries again.
            if (!aviso || !aviso->windowHandle() || !aviso->windowHandle()->isExposed())
                return;
            // Stopped before the key goes out, so that a later tick does not send a second Return.
            vigia.stop();
            caja = aviso->text();
            xdotool({"key", "--window", QString::number(aviso->windowHandle()->winId()), "Return"});
        });
        // Already ticking when Return is sent, since the box holds up the code after it until it
        // is closed.
        vigia.start();
        xdotool({"key", "--window", id, "Return"});
        // The text alone is not enough: it is stored while the box is still open. The chooser must
        // also be the active modal window again.
        esperar_hasta([&] { return !caja.isEmpty() && QApplication::activeModalWidget() == d; });
        foco_devuelto = esperar_hasta(
            [&] { return QApplication::activeModalWidget() == d && d->isActiveWindow() && campo->hasFocus(); });
        texto_al_volver = campo->text();
        // Typed with no click or focus call in between. The letter must land after the path; had
        // the text come back selected, it would replace it.
        xdotool({"type", "--window", id, "--delay", "20", "x"});
        esperar_hasta([&] { return campo->text() == falta + QLatin1Char('x'); }, 2000);
        texto_final = campo->text();
        // Ends the chooser's loop and lets elegir_carpeta return, with an empty path because
        // nothing was accepted.
        d->reject();
    });
    EXPECT_TRUE(uihelpers::elegir_carpeta(nullptr, QStringLiteral("Carpeta del artista"), inicio.path()).isEmpty());
    EXPECT_FALSE(caja.isEmpty());
    // English words here would mean that the box was shown without the Spanish translation.
    EXPECT_FALSE(caja.contains(QStringLiteral("not found"))) << caja.toStdString();
    EXPECT_TRUE(foco_devuelto);
    EXPECT_EQ(texto_al_volver, falta);
    EXPECT_EQ(texto_final, falta + QLatin1Char('x')) << "the keys typed next land in the path field";
}
