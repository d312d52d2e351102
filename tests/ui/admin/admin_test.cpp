// The administration window itself: where it goes on screens of every size,
// its tabs in order, its footer, and closing.
#include "tocalia/ui/admin/admin.h"

#include "app/admin_de_serie.h"
#include "support/data_folder.h"
#include "support/fake_media.h"
#include "support/imprimir_qt.h"
#include "tocalia/core/config.h"
#include "tocalia/core/db.h"
#include "tocalia/core/models.h"
#include "tocalia/playback/engine.h"
#include "tocalia/ui/admin/admin_biblioteca.h"
#include "tocalia/ui/screen/main_window.h"
#include "tocalia/ui/theme.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

using namespace tocalia;
using namespace tocalia::ui;

namespace {

// The size factor is held by the theme and not by the window, so it outlasts each window built
// here. The destructor puts 1.0 back at the end of the scope; without it the 1.5 cases would
// change what later tests measure.
struct Escala {
    explicit Escala(const char* f) { theme::set_escala(QString::fromLatin1(f)); }
    ~Escala() { theme::set_escala(QStringLiteral("1.0")); }
};

TEST(VentanaAdminSize, EightyEightPercentCappedRaisedAndCentred)
{
    // Worked numbers: 88% of 1024x768, cut to whole pixels, is 901x675, and centring leaves
    // (1024-901)/2 = 61 and (768-675)/2 = 46. On 3840x2160 the 88% exceeds the 1400x880 cap, which
    // becomes 2100x1320 at factor 1.5. At 800x600 the 704x528 is raised towards 900x560, but the
    // width stops at 800.
    const struct {
        const char* factor;
        // Empty stands for no known screen: the result is then 1060x700 times the factor, placed
        // at the origin.
        std::optional<QRect> area;
        QRect esperada;
    } casos[] = {
        {"1.0", QRect(0, 0, 1024, 768), QRect(61, 46, 901, 675)},
        {"1.0", QRect(0, 0, 3840, 2160), QRect(1220, 640, 1400, 880)},
        {"1.0", QRect(0, 0, 800, 600), QRect(0, 20, 800, 560)},  // raised to the minimum, never past the screen
        {"1.5", QRect(0, 0, 1366, 768), QRect(8, 0, 1350, 768)},
        {"1.0", QRect(1920, 40, 1920, 1040), QRect(2180, 120, 1400, 880)},  // a second screen, a panel on top
        {"1.5", QRect(0, 0, 3840, 2160), QRect(870, 420, 2100, 1320)},
        {"1.0", std::nullopt, QRect(0, 0, 1060, 700)},
        {"1.5", std::nullopt, QRect(0, 0, 1590, 1050)},
    };
    for (const auto& c : casos) {
        // Declared inside the loop body so that the factor is in force before the geometry is
        // computed and is undone before the next case.
        Escala escala(c.factor);
        EXPECT_EQ(VentanaAdmin::geometria_para(c.area), c.esperada)
            << c.factor << " " << (c.area ? c.area->width() : 0) << "x" << (c.area ? c.area->height() : 0);
    }
}

class VentanaAdminTest : public test::DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        engine_ = std::make_unique<Engine>(std::make_unique<test::FakeMediaBackend>());
    }
    void TearDown() override
    {
        // Reverse of SetUp: the engine goes while the base fixture's set-up still stands.
        engine_.reset();
        DataFolderTest::TearDown();
    }
    std::unique_ptr<Engine> engine_;
};

TEST_F(VentanaAdminTest, TitleTabsFooterAndPlaceOnThePrimaryScreen)
{
    VentanaAdmin w(*engine_);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Administracion de la tocalia"));
    EXPECT_EQ(w.styleSheet(), theme::qss());
    // The minimum never exceeds the screen (the offscreen one is 800 wide).
    EXPECT_EQ(w.minimumSize(),
        QSize(theme::px(900), theme::px(560)).boundedTo(QGuiApplication::primaryScreen()->availableGeometry().size()));
    EXPECT_TRUE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
    // The table test above pins this function with numbers; here it only has to be shown that the
    // constructor applies its result, before any show().
    const QRect g = VentanaAdmin::geometria_para(QGuiApplication::primaryScreen()->availableGeometry());
    EXPECT_EQ(w.size(), g.size());
    EXPECT_EQ(w.pos(), g.topLeft());

    // The order is part of the check, since the titles are compared index by index and the library
    // tab is then expected at index 0.
    const QStringList titulos = {"Biblioteca", "Cola y reproduccion", "Creditos", "Ajustes", "Pedidos por celular",
        "Monedero y control", "Spotify / YouTube", "Estadisticas"};
    ASSERT_EQ(w.pestanas()->count(), titulos.size());
    for (int i = 0; i < titulos.size(); ++i)
        EXPECT_EQ(w.pestanas()->tabText(i), titulos[i]);
    EXPECT_EQ(w.pestanas()->widget(0), w.biblioteca());
    // The shared log sits in the library tab, under the tree.
    EXPECT_TRUE(w.biblioteca()->isAncestorOf(w.log_widget()));
    // The exact comparison also shows that the log starts empty and adds nothing around the line.
    w.registrar_linea(QStringLiteral("linea"));
    EXPECT_EQ(w.log_widget()->toPlainText(), QStringLiteral("linea"));

    // Found by object name, so renaming the label breaks this lookup; the assertion stops the test
    // before the null pointer is used.
    auto* pie = w.findChild<QLabel*>(QStringLiteral("pieDesarrollador"));
    ASSERT_NE(pie, nullptr);
    EXPECT_EQ(pie->text(), QStringLiteral("Pluma Tono 1.2.3   \u00B7   Desarrollado por Hilo Cobalto \u00B7 2026"));
}

TEST_F(VentanaAdminTest, EveryWayOfClosingTellsTheTabsOnce)
{
    // Only the button accepts; Escape and the window's own close both end as a rejection. Each
    // case gets a fresh window, so no result or signal count carries over.
    struct {
        const char* como;
        int resultado;
    } casos[] = {{"boton", QDialog::Accepted}, {"escape", QDialog::Rejected}, {"cerrar", QDialog::Rejected}};
    for (const auto& c : casos) {
        VentanaAdmin w(*engine_);
        QSignalSpy cerrando(&w, &VentanaAdmin::cerrando);
        w.show();
        const QString como = QString::fromLatin1(c.como);
        if (como == QStringLiteral("boton")) {
            QPushButton* cerrar = nullptr;
            // The button is looked up by its visible text, so changing that text fails the
            // assertion below.
            for (QPushButton* b : w.findChildren<QPushButton*>())
                if (b->text() == QStringLiteral("Cerrar y volver a la tocalia"))
                    cerrar = b;
            ASSERT_NE(cerrar, nullptr);
            EXPECT_EQ(cerrar->objectName(), QStringLiteral("primario"));
            QTest::mouseClick(cerrar, Qt::LeftButton);
        } else if (como == QStringLiteral("escape")) {
            QTest::keyClick(&w, Qt::Key_Escape);
        } else {
            w.close();
        }
        EXPECT_FALSE(w.isVisible()) << c.como;
        EXPECT_EQ(w.result(), c.resultado) << c.como;
        // Exactly one: in a QDialog a close event can lead to reject(), so a signal sent from both
        // places would be counted twice.
        EXPECT_EQ(cerrando.count(), 1) << c.como;
        // Shown again, it waits again when it closes.
        w.show();
        // The count goes from 1 to 2, so whatever keeps the signal single must start afresh when
        // the window is shown again.
        w.close();
        EXPECT_EQ(cerrando.count(), 2) << c.como;
    }
}

TEST_F(VentanaAdminTest, TheCustomerWindowOpensItOverItselfByDefault)
{
    get_config().set(QStringLiteral("mostrar_logo"), false);
    VentanaTocalia cliente(*engine_);
    cliente.set_fabrica_admin(app::admin_de_serie);  // as the program sets it
    cliente.show();
    VentanaAdmin suelta(*engine_);
    EXPECT_EQ(suelta.ventana_cliente(), nullptr);

    // These three are filled by the timer while abrir_admin() blocks. Client and modality are read
    // there because the dialog need not exist after the call returns; the pointer itself is only
    // tested for null.
    VentanaAdmin* abierta = nullptr;
    VentanaTocalia* su_cliente = nullptr;
    bool modal = false;
    QTimer reloj;
    reloj.setInterval(20);
    // Ticks that come before the dialog is up find no administration window and do nothing. The
    // accept() is what lets abrir_admin() return; without it the test would wait for ever.
    QObject::connect(&reloj, &QTimer::timeout, [&] {
        if (auto* w = qobject_cast<VentanaAdmin*>(QApplication::activeModalWidget())) {
            abierta = w;
            su_cliente = w->ventana_cliente();
            modal = w->isModal();
            w->accept();
        }
    });
    reloj.start();
    cliente.abrir_admin();
    ASSERT_NE(abierta, nullptr);
    EXPECT_EQ(su_cliente, &cliente);
    EXPECT_TRUE(modal);
}

TEST(TextoDelFallo, RefusalsAndDatabaseErrorsWithoutTheStatement)
{
    EXPECT_EQ(texto_del_fallo(Rechazo(QStringLiteral("Esa cancion ya esta en la cola"))),
        QStringLiteral("Esa cancion ya esta en la cola"));
    // The first argument is the statement and must not reach the operator; only the driver's
    // message follows the fixed prefix. Refusals, above, and other exceptions, below, pass their
    // own text through unchanged.
    EXPECT_EQ(texto_del_fallo(DatabaseError(QStringLiteral("INSERT INTO x"), QStringLiteral("disk I/O error"), 10)),
        QStringLiteral("La base de datos rechazo la operacion: disk I/O error"));
    EXPECT_EQ(texto_del_fallo(std::runtime_error("otro")), QStringLiteral("otro"));
}

}  // namespace

namespace {

// A window that asks for more than its screen (a large size factor) is kept
// within the screen's available area, minimum size included.
TEST(EncajarEnPantalla, AWindowLargerThanItsScreenFitsIt)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget w;
    // Size and position are both wrong on purpose. On an area 800 wide, the minimum becomes 1200
    // and the width 1300, starting 100 pixels left of the screen.
    w.setMinimumSize(area.width() + 400, area.height() + 200);
    w.resize(area.width() + 500, area.height() + 300);
    w.move(area.left() - 100, area.top() - 50);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    theme::encajar_en_pantalla(w);
    // The frame is measured, not just the contents, so a title bar pushed off the screen would
    // fail too.
    EXPECT_TRUE(area.contains(w.frameGeometry())) << w.frameGeometry().width() << "x" << w.frameGeometry().height();
    // The minimum has to shrink as well: Qt does not let a widget be resized below it, so a
    // smaller size alone would have no effect.
    EXPECT_LE(w.minimumWidth(), area.width());
    EXPECT_LE(w.minimumHeight(), area.height());
}

}  // namespace
