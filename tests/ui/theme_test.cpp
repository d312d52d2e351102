/*
 * Checks the theme module from its text output to its drawn files: the style sheet for both
 * palettes and two scale factors, the rounding of lengths, the choice of factor and theme, and the
 * arrow images the sheet refers to. Active palette and factor are process-wide state, so a test
 * first calls set_tema and set_escala, or aplicar for both, and only then reads qss(), px() or
 * p(). The expected rules are written by hand and compared with the sheet after a small parser has
 * split it by selector. Tests that touch the application's palette, style sheet or message handler
 * put them back themselves.
 */
#include "tocalia/ui/theme.h"

#include "support/data_folder.h"
#include "tocalia/core/paths.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextBrowser>
#include <QToolTip>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace tocalia::ui;
using theme::px;

namespace {

// Returns palette and factor to the dark theme at 1.0 after each test. It sets neither beforehand,
// so a test whose result depends on them chooses its own.
class Theme : public tocalia::test::DataFolderTest {
protected:
    void TearDown() override
    {
        theme::set_tema(QStringLiteral("oscuro"));
        theme::set_escala(QStringLiteral("1.0"));
        DataFolderTest::TearDown();
    }
};

// Selector -> its declarations, from a style sheet of "selectors { ... }".
QMap<QString, QStringList> reglas(const QString& qss)
{
    // Splits each block at its braces and files the declarations under every selector of its comma
    // list. From "QLineEdit, QSpinBox { color:red; }" both keys receive "color: red". The sheet
    // may not nest braces, and a semicolon inside a value would cut that value in two.
    QMap<QString, QStringList> mapa;
    // Static, so the pattern is compiled once although the function runs for every palette and
    // factor.
    static const QRegularExpression bloque(QStringLiteral("([^{}]+)\\{([^{}]*)\\}"));
    for (auto it = bloque.globalMatch(qss); it.hasNext();) {
        const auto m = it.next();
        QStringList decls;
        // Line breaks and the space after the last semicolon would otherwise count as
        // declarations, so parts that are blank after trimming are dropped. Spacing around colons
        // is made uniform to let the expected strings match literally.
        for (const QString& d : m.captured(2).split(QLatin1Char(';'), Qt::SkipEmptyParts))
            if (!d.trimmed().isEmpty())
                decls << d.trimmed().replace(QRegularExpression(QStringLiteral("\\s*:\\s*")), QStringLiteral(": "));
        // A selector may appear in several blocks, so declarations are appended rather than
        // replaced. The map thus tells that a declaration exists, not which one wins. simplified()
        // folds line breaks, which keeps a selector such as "QScrollArea > QWidget > QWidget" a
        // single predictable key.
        for (const QString& sel : m.captured(1).split(QLatin1Char(',')))
            mapa[sel.simplified()] += decls;
    }
    return mapa;
}

// One selector with the declarations it must have; others in the same rule are allowed and go
// unreported.
struct Regla {
    QString selector;
    QStringList declaraciones;
};

// Every selector of the style sheet with the rules it must carry, written out
// by hand rather than derived from qss(), for the active palette and factor.
QList<Regla> esperadas()
{
    // The palette is read at call time, as is the factor through px(), so the caller must select
    // both before asking for the list.
    const Paleta& c = theme::p();
    // Lengths go through the same rounding as the sheet: L(14) is "14px" at 1.0 and "20px" at
    // 1.41. The literal "1px" and "0px" values below do not scale and must stay as they are at any
    // factor.
    const auto L = [](double n) { return QString::number(px(n)) + "px"; };
    const QString mono = "font-family: \"Consolas\", \"DejaVu Sans Mono\", monospace";
    // The file name carries palette and pixel size, as in flecha_oscuro_abajo_14.png at 1.0 and
    // flecha_oscuro_abajo_20.png at 1.41, so each combination points to its own image.
    const QString flecha_abajo = QStringLiteral("flecha_%1_abajo_%2.png").arg(c.nombre).arg(px(14));
    const QString flecha_arriba = QStringLiteral("flecha_%1_arriba_%2.png").arg(c.nombre).arg(px(14));
    // The five kinds of input field share this block; their focus and disabled states are listed
    // apart.
    const QStringList entrada = {"background: " + c.panel_alt, "border: 1px solid " + c.borde, "border-radius: " + L(8),
        "padding: " + L(8) + " " + L(10), "color: " + c.texto, "selection-background-color: " + c.acento,
        "selection-color: " + c.acento_txt, "min-height: " + L(18)};
    // A change to a rule in the sheet has to be repeated here by hand, which is the point: values
    // computed from qss() would agree with any mistake in it.
    return {
        {"QWidget",
            {"background: " + c.fondo, "color: " + c.texto,
                "font-family: \"Segoe UI\", \"Noto Sans\", \"DejaVu Sans\", sans-serif", "font-size: " + L(15)}},
        {"QLabel", {"background: transparent"}},
        {"QLabel:disabled", {"color: " + c.texto_tenue}},
        {"QToolTip",
            {"background: " + c.panel_alt, "color: " + c.texto, "border: 1px solid " + c.borde,
                "border-radius: " + L(6), "padding: " + L(7) + " " + L(10), "font-size: " + L(13)}},
        {"QLabel#tituloApp",
            {"font-size: " + L(30), "font-weight: 800", "color: " + c.acento, "letter-spacing: " + L(3)}},
        {"QLabel#ruta", {"font-size: " + L(19), "color: " + c.texto_tenue, "letter-spacing: 1px"}},
        {"QLabel#reloj", {"font-size: " + L(19), "color: " + c.texto_tenue}},
        {"QLabel#avisoVolumen",
            {"font-size: " + L(15), "font-weight: 800", "color: " + c.vip, "border: 1px solid " + c.vip,
                "border-radius: " + L(8), "padding: " + L(3) + " " + L(10), "letter-spacing: 1px"}},
        {"QLabel#seccion", {"font-size: " + L(13), "font-weight: 700", "color: " + c.marca, "letter-spacing: " + L(2)}},
        {"QFrame#panel", {"background: " + c.panel, "border: 1px solid " + c.borde, "border-radius: " + L(12)}},
        {"QFrame#header", {"background: " + c.panel, "border: 1px solid " + c.borde, "border-radius: " + L(12)}},
        {"QFrame#footer", {"background: " + c.panel, "border: 1px solid " + c.borde, "border-radius: " + L(12)}},
        {"QLabel#sonandoTitulo", {"font-size: " + L(23), "font-weight: 700", "color: " + c.texto}},
        {"QLabel#sonandoArtista", {"font-size: " + L(17), "color: " + c.texto_tenue}},
        {"QLabel#sonandoTiempo", {"font-size: " + L(14), "color: " + c.texto_tenue, mono}},
        {"QLabel#etiquetaOrigen", {"font-size: " + L(13), "font-weight: 700", "letter-spacing: 1px"}},
        {"QProgressBar",
            {"background: " + c.panel_alt, "border: none", "border-radius: " + L(5), "max-height: " + L(10),
                "text-align: center"}},
        {"QProgressBar::chunk", {"background: " + c.acento, "border-radius: " + L(5)}},
        {"QLabel#visor",
            {mono, "font-size: " + L(46), "font-weight: 800", "color: " + c.acento, "letter-spacing: " + L(8)}},
        {"QLabel#visorPista", {"font-size: " + L(16), "color: " + c.texto_tenue}},
        {"QLabel#creditos", {"font-size: " + L(26), "font-weight: 800", "color: " + c.ok}},
        {"QLabel#creditosRotulo", {"font-size: " + L(12), "color: " + c.texto_tenue, "letter-spacing: " + L(2)}},
        {"QLabel#ayuda", {"font-size: " + L(13), "color: " + c.texto_tenue}},
        {"QLabel#pieDesarrollador", {"font-size: " + L(10), "color: " + c.texto_tenue}},
        {"QLabel#nota", {"font-size: " + L(12), "color: " + c.texto_tenue}},
        {"QLabel#aviso",
            {"font-size: " + L(17), "font-weight: 600", "padding: " + L(6) + " " + L(14), "border-radius: " + L(8)}},
        {"QListWidget", {"background: transparent", "border: none", "outline: 0"}},
        {"QListWidget::item",
            {"background: " + c.panel_alt, "border: 1px solid " + c.borde_suave, "border-radius: " + L(10),
                "margin: " + L(4) + " " + L(2), "padding: 0px"}},
        {"QListWidget::item:selected", {"background: " + c.panel_alt, "border: 1px solid " + c.acento}},
        {"QScrollBar:vertical", {"background: transparent", "width: " + L(12), "margin: 0px"}},
        {"QScrollBar::handle:vertical", {"background: " + c.borde, "border-radius: " + L(6), "min-height: " + L(30)}},
        {"QScrollBar::handle:vertical:hover", {"background: " + c.texto_tenue}},
        {"QScrollBar:horizontal", {"background: transparent", "height: " + L(12), "margin: 0px"}},
        {"QScrollBar::handle:horizontal", {"background: " + c.borde, "border-radius: " + L(6), "min-width: " + L(30)}},
        {"QScrollBar::add-line", {"height: 0px", "width: 0px"}},
        {"QScrollBar::sub-line", {"height: 0px", "width: 0px"}},
        {"QScrollBar::add-page", {"background: transparent"}},
        {"QScrollBar::sub-page", {"background: transparent"}},
        {"QScrollArea", {"border: none", "background: transparent"}},
        {"QScrollArea > QWidget > QWidget", {"border: none", "background: transparent"}},
        {"QDialog", {"background: " + c.fondo}},
        {"QMainWindow", {"background: " + c.fondo}},
        {"QPushButton",
            {"background: " + c.panel_alt, "border: 1px solid " + c.borde, "border-radius: " + L(8),
                "padding: " + L(7) + " " + L(14), "color: " + c.texto}},
        {"QPushButton:hover", {"border: 1px solid " + c.acento}},
        {"QPushButton:pressed", {"background: " + c.borde_suave}},
        {"QPushButton:disabled", {"color: " + c.texto_tenue, "border: 1px solid " + c.borde_suave}},
        {"QPushButton#primario",
            {"background: " + c.acento, "color: " + c.acento_txt, "font-weight: 700", "border: 1px solid " + c.acento}},
        {"QPushButton#primario:hover", {"border: 1px solid " + c.texto}},
        {"QPushButton#peligro", {"border: 1px solid " + c.error, "color: " + c.error}},
        {"QPushButton#ayudaBtn",
            {"min-width: " + L(26), "max-width: " + L(26), "min-height: " + L(26), "max-height: " + L(26),
                "border-radius: " + L(13), "padding: 0px", "font-weight: 800", "color: " + c.marca,
                "border: 1px solid " + c.marca}},
        {"QLineEdit", entrada},
        {"QSpinBox", entrada},
        {"QComboBox", entrada},
        {"QPlainTextEdit", entrada},
        {"QTextBrowser", entrada},
        {"QLineEdit:focus", {"border: 1px solid " + c.acento}},
        {"QSpinBox:focus", {"border: 1px solid " + c.acento}},
        {"QComboBox:focus", {"border: 1px solid " + c.acento}},
        {"QLineEdit:disabled", {"color: " + c.texto_tenue, "background: " + c.fondo}},
        {"QSpinBox:disabled", {"color: " + c.texto_tenue, "background: " + c.fondo}},
        {"QComboBox:disabled", {"color: " + c.texto_tenue, "background: " + c.fondo}},
        {"QComboBox::drop-down",
            {"border: none", "width: " + L(26), "subcontrol-origin: padding", "subcontrol-position: center right"}},
        {"QComboBox::down-arrow", {"image: url(" + tocalia::paths::app_home() + "/recursos/" + flecha_abajo + ")"}},
        {"QComboBox QAbstractItemView",
            {"background: " + c.panel, "border: 1px solid " + c.borde, "border-radius: " + L(8), "padding: " + L(4),
                "selection-background-color: " + c.borde, "selection-color: " + c.texto, "outline: 0"}},
        {"QComboBox QAbstractItemView::item", {"min-height: " + L(28), "padding: 0px " + L(6)}},
        {"QSpinBox::up-button", {"width: " + L(22), "background: " + c.panel_alt, "border-left: 1px solid " + c.borde}},
        {"QSpinBox::down-button",
            {"width: " + L(22), "background: " + c.panel_alt, "border-left: 1px solid " + c.borde}},
        {"QSpinBox::up-arrow",
            {"image: url(" + tocalia::paths::app_home() + "/recursos/" + flecha_arriba + ")", "width: " + L(10),
                "height: " + L(10)}},
        {"QSpinBox::down-arrow",
            {"image: url(" + tocalia::paths::app_home() + "/recursos/" + flecha_abajo + ")", "width: " + L(10),
                "height: " + L(10)}},
        {"QCheckBox", {"spacing: " + L(9), "background: transparent"}},
        {"QCheckBox::indicator",
            {"width: " + L(18), "height: " + L(18), "border: 1px solid " + c.borde, "border-radius: " + L(4),
                "background: " + c.panel_alt}},
        {"QCheckBox::indicator:checked", {"background: " + c.acento, "border: 1px solid " + c.acento}},
        {"QTreeWidget",
            {"background: " + c.panel, "border: 1px solid " + c.borde, "border-radius: " + L(8),
                "alternate-background-color: " + c.panel_alt, "outline: 0"}},
        {"QTableWidget",
            {"background: " + c.panel, "border: 1px solid " + c.borde, "alternate-background-color: " + c.panel_alt}},
        {"QListView", {"background: " + c.panel, "border: 1px solid " + c.borde}},
        {"QTreeView::item", {"padding: " + L(5) + " " + L(3)}},
        {"QTableView::item", {"padding: " + L(5) + " " + L(3)}},
        {"QTreeView::item:selected", {"background: " + c.borde, "color: " + c.texto}},
        {"QTableView::item:selected", {"background: " + c.borde, "color: " + c.texto}},
        {"QHeaderView::section",
            {"background: " + c.panel_alt, "color: " + c.texto_tenue, "border: none",
                "border-bottom: 1px solid " + c.borde, "padding: " + L(8), "font-size: " + L(13)}},
        {"QTabWidget::pane",
            {"border: 1px solid " + c.borde, "border-radius: " + L(8), "top: -1px", "background: " + c.fondo}},
        {"QTabBar::tab",
            {"background: transparent", "padding: " + L(10) + " " + L(18), "color: " + c.texto_tenue,
                "border-bottom: " + L(2) + " solid transparent", "font-size: " + L(14)}},
        {"QTabBar::tab:hover", {"color: " + c.texto}},
        {"QTabBar::tab:selected", {"color: " + c.acento, "border-bottom: " + L(2) + " solid " + c.acento}},
        {"QGroupBox",
            {"border: 1px solid " + c.borde, "border-radius: " + L(8), "margin-top: " + L(14), "padding: 0px",
                "background: " + c.panel}},
        {"QGroupBox::title",
            {"subcontrol-origin: margin", "subcontrol-position: top left", "left: " + L(12), "padding: 0px " + L(6),
                "color: " + c.marca, "font-weight: 700", "font-size: " + L(14)}},
        {"QMessageBox", {"background: " + c.fondo}},
        {"QInputDialog", {"background: " + c.fondo}},
        {"QFileDialog", {"background: " + c.fondo}},
        {"QMessageBox QLabel", {"font-size: " + L(15)}},
    };
}

}  // namespace

TEST_F(Theme, StyleSheetCarriesEverySelectorForBothPalettesAndFactors)
{
    for (const char* tema : {"oscuro", "claro"}) {
        // 1.0 leaves whole lengths as written, while 1.41 produces fractions, so a length that
        // skips the scaling or rounds in another way shows up in the second pass.
        for (const char* factor : {"1.0", "1.41"}) {
            theme::set_tema(QString::fromLatin1(tema));
            theme::set_escala(QString::fromLatin1(factor));
            // The sheet is built for whatever palette and factor are active, so this has to come
            // after both setters.
            const auto mapa = reglas(theme::qss());
            for (const Regla& r : esperadas()) {
                // Many selectors are checked by the same lines, so the trace names theme, factor
                // and selector of a failure.
                SCOPED_TRACE(std::string(tema) + " " + factor + " " + r.selector.toStdString());
                // A missing selector ends the test here instead of reporting each of its
                // declarations as absent.
                ASSERT_TRUE(mapa.contains(r.selector));
                for (const QString& d : r.declaraciones)
                    EXPECT_TRUE(mapa[r.selector].contains(d))
                        << d.toStdString() << " not in " << mapa[r.selector].join(" | ").toStdString();
            }
        }
    }
}

TEST_F(Theme, CustomerListRuleComesAfterTheListViewRule)
{
    // A QListWidget is a QListView: with equal weight the later rule wins, so
    // the customer list must come last to stay transparent.
    const QString s = theme::qss();
    // The line break and the " {" pin the search to the bare QListWidget rule; a looser text would
    // also find QListWidget::item or the name inside another selector list.
    EXPECT_LT(s.indexOf("QTreeWidget, QTableWidget, QListView"), s.indexOf("\nQListWidget {"));
}

TEST_F(Theme, StyleSheetParsesWithoutWarnings)
{
    // A message handler is a plain function pointer, so the lambda can capture nothing and reaches
    // the list only because it is static. Being static it also survives a repeated run, hence the
    // clear().
    static QStringList avisos;
    avisos.clear();
    // The handler is global to Qt; the earlier one is kept so it can be put back once the widgets
    // have been painted.
    const QtMessageHandler anterior =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
            // The offscreen platform's own remark is no style sheet matter.
            if (!m.contains("propagateSizeHints"))
                avisos << m;
        });
    for (const char* tema : {"oscuro", "claro"}) {
        // aplicar selects the palette, sets the factor and installs the sheet on the application
        // in one call; the next three checks look at each of these effects.
        const Paleta& activa = theme::aplicar(*qApp, QString::fromLatin1(tema), QStringLiteral("1.41"));
        EXPECT_EQ(activa.nombre, tema);
        EXPECT_DOUBLE_EQ(theme::escala(), 1.41);
        EXPECT_EQ(qApp->styleSheet(), theme::qss());
        // Qt parses lazily: polish one widget of every styled kind.
        QWidget ventana;
        // The layout hands every widget below to ventana, so they are all destroyed at the end of
        // the pass, before the next theme is applied.
        auto* v = new QVBoxLayout(&ventana);
        auto* titulo = new QLabel("x");
        // The object name makes the QLabel#tituloApp rule apply, so a selector with a name is
        // exercised along with the plain type selectors.
        titulo->setObjectName("tituloApp");
        v->addWidget(titulo);
        v->addWidget(new QPushButton("x"));
        v->addWidget(new QLineEdit);
        v->addWidget(new QSpinBox);
        v->addWidget(new QComboBox);
        v->addWidget(new QCheckBox("x"));
        v->addWidget(new QProgressBar);
        v->addWidget(new QListWidget);
        v->addWidget(new QTreeWidget);
        v->addWidget(new QTableWidget(2, 2));
        v->addWidget(new QTextBrowser);
        v->addWidget(new QGroupBox("x"));
        auto* tabs = new QTabWidget;
        tabs->addTab(new QWidget, "x");
        v->addWidget(tabs);
        // Showing the window polishes its children and grab() paints them, which brings out
        // complaints about the sheet while the handler is still collecting.
        ventana.show();
        ventana.grab();
    }
    // The handler is removed before the result is judged, so later messages take their usual way
    // again.
    qInstallMessageHandler(anterior);
    // The fixture does not touch the application's style sheet, and one left in place would
    // restyle the widgets of later tests.
    qApp->setStyleSheet(QString());
    EXPECT_TRUE(avisos.isEmpty()) << avisos.join("\n").toStdString();
}

TEST_F(Theme, LengthsAndFontSizes)
{
    // px multiplies by the factor, rounds halves to the even neighbour and never goes below 1, so
    // that thin lines do not vanish. 14 at 1.41 is 19.74 and gives 20; 62 at 0.7 is 43.4 and gives
    // 43. 0.25 at 2.0 is 0.5, which rounds to 0 and is then raised to 1, as are zero and negative
    // lengths.
    struct Caso {
        const char* factor;
        double largo;
        int px;
    } casos[] = {
        {"1.0", 0, 1},
        {"1.0", 0.2, 1},
        {"1.0", -5, 1},
        {"1.0", 14, 14},
        {"1.0", 2.5, 2},  // halves to the even neighbour
        {"1.0", 3.5, 4},
        {"1.41", 14, 20},
        {"1.41", 15, 21},
        {"2.0", 0.25, 1},
        {"0.7", 62, 43},
    };
    for (const Caso& c : casos) {
        theme::set_escala(QString::fromLatin1(c.factor));
        EXPECT_EQ(px(c.largo), c.px) << c.factor << " " << c.largo;
        // fuente must agree with px in every case, so a font size follows the same rounding and
        // the same minimum.
        EXPECT_EQ(theme::fuente(c.largo), QString::number(c.px) + "px");
    }
}

TEST_F(Theme, ScaleFactors)
{
    // The automatic factor is asked for instead of written down, so the cases below do not depend
    // on the machine that runs them.
    const double automatica = theme::escala_automatica();
    // Numbers are trimmed of spaces and held between 0.7 and 2.0. Anything else falls back to the
    // automatic factor. That includes "nan" and "inf", which Qt's number parsing accepts: infinity
    // must not simply be cut down to 2.0.
    struct Caso {
        QString valor;
        double factor;
    } casos[] = {
        {"5", 2.0},
        {"0.1", 0.7},
        {"1.15", 1.15},
        {" 1.5 ", 1.5},
        {"abc", automatica},
        {"", automatica},
        {"auto", automatica},
        {"nan", automatica},
        {"inf", automatica},
    };
    for (const Caso& c : casos) {
        // The setter returns the factor in force after limiting, not the one asked for, and
        // escala() must report the same.
        EXPECT_DOUBLE_EQ(theme::set_escala(c.valor), c.factor) << c.valor.toStdString();
        EXPECT_DOUBLE_EQ(theme::escala(), c.factor);
    }
    // The factor is the height divided by 768, to two decimals: 1080 / 768 = 1.406 gives 1.41 and
    // 1200 / 768 = 1.5625 gives 1.56. It is held between 0.85 and 1.6, a narrower range than for a
    // typed factor, so 600 and 0 both give 0.85 and 2160 gives 1.6.
    struct Alto {
        int alto;
        double factor;
    } altos[] = {{768, 1.0}, {1040, 1.35}, {1080, 1.41}, {1200, 1.56}, {600, 0.85}, {2160, 1.6}, {0, 0.85}};
    for (const Alto& a : altos)
        EXPECT_DOUBLE_EQ(theme::escala_para_altura(a.alto), a.factor) << a.alto;
}

TEST_F(Theme, ThemePreferences)
{
    // With this variable set, "auto" may follow the application's palette; removing it makes the
    // expected "oscuro" independent of the desktop running the test.
    qunsetenv("XDG_CURRENT_DESKTOP");
    // Names are matched exactly: "Claro" with a capital is unknown, and unknown or empty
    // preferences end up dark.
    struct Caso {
        const char* preferencia;
        const char* tema;
    } casos[] = {{"oscuro", "oscuro"}, {"claro", "claro"}, {"auto", "oscuro"}, {"Claro", "oscuro"}, {"", "oscuro"}};
    for (const Caso& c : casos) {
        EXPECT_EQ(theme::resolver_tema(c.preferencia), c.tema) << c.preferencia;
        EXPECT_EQ(theme::set_tema(c.preferencia).nombre, c.tema);
        // Compares addresses: p() has to return the very palette registered in PALETAS, not an
        // equal copy.
        EXPECT_EQ(&theme::p(), theme::PALETAS.value(c.tema));
    }
    EXPECT_TRUE(theme::OSCURO.oscura);
    EXPECT_FALSE(theme::CLARO.oscura);
}

TEST_F(Theme, AutoFollowsADesktopThatReportsItsScheme)
{
    // A light scheme is dark text on a light window, a dark one the reverse. The second argument
    // of tema_segun_paleta tells whether a desktop stands behind the palette; without one, even a
    // light palette gives the dark theme.
    QPalette clara;
    clara.setColor(QPalette::Window, QColor("#f0f0f0"));
    clara.setColor(QPalette::WindowText, QColor("#101010"));
    QPalette oscura;
    oscura.setColor(QPalette::Window, QColor("#202020"));
    oscura.setColor(QPalette::WindowText, QColor("#eeeeee"));
    EXPECT_EQ(theme::tema_segun_paleta(clara, true), "claro");
    EXPECT_EQ(theme::tema_segun_paleta(oscura, true), "oscuro");
    // No desktop: Qt's built-in light palette reports nothing.
    EXPECT_EQ(theme::tema_segun_paleta(clara, false), "oscuro");

    // The application's palette is shared by all tests, so it is saved here and restored at the
    // end.
    const QPalette antes = QGuiApplication::palette();
    // From here on "auto" should take the palette of the application into account, so the same
    // preference gives first the light theme and then the dark one.
    qputenv("XDG_CURRENT_DESKTOP", "GNOME");
    QGuiApplication::setPalette(clara);
    EXPECT_EQ(&theme::set_tema("auto"), &theme::CLARO);
    QGuiApplication::setPalette(oscura);
    EXPECT_EQ(&theme::set_tema("auto"), &theme::OSCURO);
    qunsetenv("XDG_CURRENT_DESKTOP");
    // The light palette is set again on purpose: with the dark one, the result would be the same
    // whether or not the missing desktop was noticed.
    QGuiApplication::setPalette(clara);
    EXPECT_EQ(&theme::set_tema("auto"), &theme::OSCURO);
    QGuiApplication::setPalette(antes);
}

TEST_F(Theme, ArrowImagesAreDrawnOnceAndReused)
{
    const QDir recursos(home() + "/recursos");
    // Reads the folder anew on each call and sorts by name, which puts "abajo" before "arriba" in
    // the expected list.
    const auto flechas = [&] { return recursos.entryList({"flecha_*.png"}, QDir::Files, QDir::Name); };
    theme::set_escala("1.0");
    theme::set_tema("oscuro");
    // Called for its side effect: building the sheet writes the two arrow files of the active
    // palette and size. The light palette has not been used yet, so only the dark pair exists.
    theme::qss();
    EXPECT_EQ(flechas(), QStringList({"flecha_oscuro_abajo_14.png", "flecha_oscuro_arriba_14.png"}));

    theme::set_tema("claro");
    theme::qss();
    ASSERT_EQ(flechas().size(), 4);
    // Taken right after the file was first drawn, to be compared once the sheet has been built
    // several more times.
    const QDateTime hecha = QFileInfo(recursos.filePath("flecha_claro_abajo_14.png")).lastModified();

    // The light downward arrow: transparent corner, the dim text colour in
    // the middle of the triangle, nothing below its tip.
    const QImage abajo(recursos.filePath("flecha_claro_abajo_14.png"));
    ASSERT_EQ(abajo.size(), QSize(14, 14));
    EXPECT_EQ(qAlpha(abajo.pixel(0, 0)), 0);
    // Column 7, row 6 lies well inside the triangle, away from softened edges, so the pixel is
    // fully opaque and has the exact colour.
    const QColor medio = abajo.pixelColor(7, 6);
    EXPECT_EQ(medio.alpha(), 255);
    EXPECT_EQ(medio.name(), QColor(theme::CLARO.texto_tenue).name());
    EXPECT_EQ(qAlpha(abajo.pixel(7, 13)), 0);

    // The passes go dark, light, dark. Both pairs already exist, so the number of files and the
    // timestamp must stay the same. The loop also leaves the dark theme active, which is why the
    // last check looks for a dark arrow.
    for (int i = 0; i < 3; ++i) {
        theme::set_tema(i % 2 ? "claro" : "oscuro");
        theme::qss();
    }
    EXPECT_EQ(flechas().size(), 4);
    EXPECT_EQ(QFileInfo(recursos.filePath("flecha_claro_abajo_14.png")).lastModified(), hecha);

    // 14 at 1.41 rounds to 20, so the new size gets a file name of its own and does not overwrite
    // the smaller image.
    theme::set_escala("1.41");
    theme::qss();
    EXPECT_TRUE(recursos.exists("flecha_oscuro_abajo_20.png"));
}

// A factor fits when the rounded minimum (halves to even, as px rounds) is
// no larger than the available area on both sides.
TEST(EscalaCabe, ComparaElMinimoEscaladoConElAreaDisponible)
{
    // The limits are inclusive: 940 x 580 fits exactly, and one pixel less on either side does
    // not. 900 x 560 at 1.3 also meets its limit, 560 * 1.3 = 728, where rounding absorbs any
    // floating-point remainder. With {3, 3} at 0.5 the height of 2 fits but the width of 1 does
    // not, and one side is enough to refuse.
    const struct {
        double factor;
        QSize minimo;
        QSize disponible;
        bool cabe;
    } casos[] = {
        {1.0, {940, 580}, {940, 580}, true}, {1.0, {940, 580}, {939, 580}, false}, {1.0, {940, 580}, {940, 579}, false},
        {0.85, {940, 580}, {800, 800}, true},  // 799 x 493
        {1.0, {940, 580}, {800, 800}, false}, {1.5, {940, 580}, {1920, 1040}, true},  // 1410 x 870
        {1.5, {940, 580}, {1366, 728}, false}, {1.3, {900, 560}, {1280, 728}, true},  // 1170 x 728
        {1.3, {940, 580}, {1280, 728}, false},  // 754 high
        {0.5, {3, 3}, {1, 2}, false},  // 1.5 rounds to 2
        {0.5, {5, 5}, {2, 2}, true},  // 2.5 rounds to 2
    };
    for (const auto& c : casos) {
        // The table rows have no names, so the trace prints factor, minimum and available area of
        // the case that fails.
        SCOPED_TRACE(testing::Message() << c.factor << " " << c.minimo.width() << "x" << c.minimo.height() << " in "
                                        << c.disponible.width() << "x" << c.disponible.height());
        EXPECT_EQ(theme::escala_cabe(c.factor, c.minimo, c.disponible), c.cabe);
    }
}
