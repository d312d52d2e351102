/*
 * Keeps two pieces of state for the whole process, the active palette and the scale factor, and
 * writes the application's style sheet from them. A preference text is first resolved to one of
 * the two palettes, and a scale comes either from a number or from the screen's height. Every
 * length in the sheet passes through the scale, and the colours are read from the active palette,
 * so both must be set before the sheet is built; aplicar keeps that order. The arrow images the
 * sheet points to are drawn on demand and kept on disk. Apart from this, a window can be shrunk
 * and moved until it fits its screen.
 */
#include "tocalia/ui/theme.h"

#include "tocalia/core/paths.h"
#include "tocalia/ui/recursos.h"

#include <QApplication>
#include <QColor>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPolygonF>
#include <QScreen>
#include <QStyleHints>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <exception>

namespace tocalia::ui::theme {

// The values are positional and nearly all strings, so two swapped lines would still compile and
// only show up as wrong colours on screen. CLARO has to list its values in the same order.
const Paleta OSCURO{
    QStringLiteral("oscuro"),
    true,
    QStringLiteral("#0a0d14"),
    QStringLiteral("#141a26"),
    QStringLiteral("#1c2434"),
    QStringLiteral("#2a3446"),
    QStringLiteral("#212a3a"),
    QStringLiteral("#e8edf7"),
    QStringLiteral("#93a1b8"),
    QStringLiteral("#ffab2e"),
    QStringLiteral("#1a1200"),
    QStringLiteral("#35b6ea"),
    QStringLiteral("#ff4d6d"),
    QStringLiteral("#3ddc84"),
    QStringLiteral("#ff6b6b"),
    QStringLiteral("rgba(0,0,0,0.45)"),
};

// The accent is darker here and carries white text, where OSCURO puts near-black text on a bright
// one; change an accent and its text colour together.
const Paleta CLARO{
    QStringLiteral("claro"),
    false,
    QStringLiteral("#eef1f6"),
    QStringLiteral("#ffffff"),
    QStringLiteral("#f5f7fb"),
    QStringLiteral("#c9d3e0"),
    QStringLiteral("#dfe5ee"),
    QStringLiteral("#16202e"),
    QStringLiteral("#5a6880"),
    QStringLiteral("#b96a00"),
    QStringLiteral("#ffffff"),
    QStringLiteral("#0b7cae"),
    QStringLiteral("#c2185b"),
    QStringLiteral("#1a7f46"),
    QStringLiteral("#c62828"),
    QStringLiteral("rgba(0,0,0,0.12)"),
};

// Stands outside the palettes, so it does not change with the theme. The style sheet does not use
// it: its rules take c_.marca, which each palette sets for itself.
const QString MARCA = QStringLiteral("#0b9dda");

// The keys are the names resolver_tema can return. "auto" has no entry because it is resolved to
// one of these before the lookup.
const QMap<QString, const Paleta*> PALETAS = {
    {QStringLiteral("oscuro"), &OSCURO},
    {QStringLiteral("claro"), &CLARO},
};

// Pairs of preference value and label. It is a list and not a map so that this order is kept; the
// first half of each pair must be a text resolver_tema knows, or the choice would end up as the
// dark theme.
const QList<std::pair<QString, QString>> NOMBRES_TEMA = {
    {QStringLiteral("oscuro"), QStringLiteral("Oscuro (recomendado para el local)")},
    {QStringLiteral("claro"), QStringLiteral("Claro")},
    {QStringLiteral("auto"), QStringLiteral("Seguir al sistema")},
};

namespace {

// Never null: it starts at the dark palette and set_tema falls back to it, which is why p() can
// dereference it unchecked.
const Paleta* activa = &OSCURO;
// Written only by set_escala and read by each px() call. It stays within 0.7 to 2.0, since the
// automatic range lies inside the manual one.
double factor = 1.0;

// The automatic range is narrower than the manual one: a screen's height alone never goes past
// 1.6, while a number given by hand may reach 2.0.
constexpr double AUTO_MIN = 0.85;
constexpr double AUTO_MAX = 1.6;
constexpr double MANUAL_MIN = 0.7;
constexpr double MANUAL_MAX = 2.0;

// The arrows of combo and spin boxes: style sheets take no data URIs, so each
// palette, direction and size gets a small PNG in the data folder.
QString flecha(bool abajo)
{
    // Theme, direction and scaled size are all part of the file name, so a change of theme or
    // scale leads to another file. At a factor of 1.5 the dark down arrow is 21 pixels wide and is
    // called flecha_oscuro_abajo_21.png.
    const int lado = px(14);
    const QString nombre = QStringLiteral("flecha_%1_%2_%3.png")
                               .arg(p().nombre, abajo ? QStringLiteral("abajo") : QStringLiteral("arriba"))
                               .arg(lado);
    QString carpeta;
    try {
        carpeta = recursos::carpeta();
    } catch (const std::exception&) {
        // No data folder: the boxes lose their arrows, the sheet stays whole.
        carpeta = paths::carpeta_datos(paths::Entorno::actual()) + QStringLiteral("/recursos");
    }
    const QString ruta = carpeta + QLatin1Char('/') + nombre;
    // An existing file is reused as it is. After a change to the drawing or to a palette's
    // texto_tenue, old images keep being shown until they are deleted or the name pattern changes.
    if (!QFileInfo::exists(ruta)) {
        QImage imagen(lado, lado, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, so it has to be cleared before the triangle is
        // drawn; transparent lets the box's own background show around it.
        imagen.fill(Qt::transparent);
        QPainter pintor(&imagen);
        pintor.setRenderHint(QPainter::Antialiasing);
        pintor.setPen(Qt::NoPen);
        pintor.setBrush(QColor(p().texto_tenue));
        // Side margin, half-height unit and centre of the triangle. For a 14 pixel image they are
        // 3.08, 4.2 and 7: the down arrow has its flat edge at y 4.9 from x 3.08 to 10.92, and its
        // tip at y 11.2.
        const double m = lado * 0.22;
        const double h = lado * 0.3;
        const double c = lado / 2.0;
        QPolygonF triangulo;
        if (abajo)
            triangulo << QPointF(m, c - h / 2) << QPointF(lado - m, c - h / 2) << QPointF(c, c + h);
        else
            triangulo << QPointF(m, c + h / 2) << QPointF(lado - m, c + h / 2) << QPointF(c, c - h);
        pintor.drawPolygon(triangulo);
        // Painting must be finished before the image is read for saving.
        pintor.end();
        // A folder we cannot write leaves the boxes without arrows, nothing worse.
        imagen.save(ruta, "PNG");
    }
    // The path goes into a url() of the style sheet, where a backslash starts an escape, so
    // Windows separators are turned into slashes.
    return QString(ruta).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

}  // namespace

// The reference is to one of the constant palettes, so it stays valid, but a caller that keeps it
// across set_tema goes on reading the old colours. Ask again after a change of theme.
const Paleta& p()
{
    return *activa;
}

// Decides from its arguments alone: the theme is light when the window background is lighter than
// its text. Lightness runs from 0 to 255, so a background of 240 with text of 30 gives "claro";
// equal values, or no desktop, give "oscuro".
QString tema_segun_paleta(const QPalette& paleta, bool hay_escritorio)
{
    if (!hay_escritorio)
        return QStringLiteral("oscuro");
    const int fondo = paleta.color(QPalette::Window).lightness();
    const int letra = paleta.color(QPalette::WindowText).lightness();
    return fondo > letra ? QStringLiteral("claro") : QStringLiteral("oscuro");
}

QString tema_del_sistema()
{
    // Without an application object there are no style hints or palette to ask.
    if (!qGuiApp)
        return QStringLiteral("oscuro");
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    switch (QGuiApplication::styleHints()->colorScheme()) {
    case Qt::ColorScheme::Light:
        return QStringLiteral("claro");
    case Qt::ColorScheme::Dark:
        return QStringLiteral("oscuro");
    // Also covers a system that reports no scheme at all.
    default:
        return QStringLiteral("oscuro");
    }
#else
        // Qt 6.4 has no colour-scheme hint; a desktop's platform theme hands its
        // scheme over as the default palette. Without a desktop session that
        // palette is Qt's own light default, which reports nothing.
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    const bool hay_escritorio = true;
#else
    const bool hay_escritorio = !qEnvironmentVariableIsEmpty("XDG_CURRENT_DESKTOP");
#endif
    return tema_segun_paleta(QGuiApplication::palette(), hay_escritorio);
#endif
}

// The result is always a key of PALETAS. The comparison is exact, with no trimming or case
// folding, so "Claro" or an empty text gives the dark theme.
QString resolver_tema(const QString& preferencia)
{
    if (preferencia == QLatin1String("auto"))
        return tema_del_sistema();
    if (preferencia == QLatin1String("claro"))
        return preferencia;
    return QStringLiteral("oscuro");
}

// Only moves the pointer; widgets keep their look until a new sheet is set. With "auto" the system
// is asked at this moment, so a later change of its scheme takes effect on the next call.
const Paleta& set_tema(const QString& preferencia)
{
    activa = PALETAS.value(resolver_tema(preferencia), &OSCURO);
    return *activa;
}

// The ratio to ALTO_BASE is rounded to two decimals and then limited. A height equal to the base
// gives 1.0, half of it gives 0.5 and is raised to 0.85, and double is cut to 1.6.
double escala_para_altura(int alto)
{
    const double bruto = std::round(alto * 100.0 / ALTO_BASE) / 100.0;
    return std::clamp(bruto, AUTO_MIN, AUTO_MAX);
}

double escala_automatica()
{
    const QScreen* pantalla = qGuiApp ? QGuiApplication::primaryScreen() : nullptr;
    if (!pantalla)
        return 1.0;
    // The available height leaves out task bars and docks, so the scale follows the space a window
    // can really use.
    return escala_para_altura(pantalla->availableGeometry().height());
}

// Takes a number or "auto" and returns the factor now in force, after limiting. "1.25" is kept,
// "3" becomes 2.0 and "0" becomes 0.7. An empty text, or one that is no number, such as "1,5" with
// a comma, falls back to the automatic scale.
double set_escala(const QString& valor)
{
    const QString texto = valor.trimmed();
    bool ok = false;
    const double numero = texto.toDouble(&ok);
    if (texto.isEmpty() || texto == QLatin1String("auto") || !ok || !std::isfinite(numero))
        factor = escala_automatica();
    else
        factor = std::clamp(numero, MANUAL_MIN, MANUAL_MAX);
    return factor;
}

double escala()
{
    return factor;
}

bool escala_cabe(double factor, QSize minimo, QSize disponible)
{
    return std::nearbyint(minimo.width() * factor) <= disponible.width() &&
        std::nearbyint(minimo.height() * factor) <= disponible.height();
}

// Turns a design length into whole pixels at the current scale. Halves go to the even neighbour in
// the default rounding mode: at 1.5, a length of 15 (22.5) gives 22 and 13 (19.5) gives 20. The
// result is never below 1, so a true zero must be written in the sheet as "0px".
int px(double largo)
{
    const double real = std::nearbyint(largo * factor);
    // Written as a negation so that a NaN, which fails every comparison, ends here too.
    if (!(real >= 1.0))
        return 1;
    // The cap comes before the cast because converting a double outside the range of int is
    // undefined.
    return static_cast<int>(std::min(real, 1.0e6));
}

QString fuente(double tamano)
{
    return QString::number(px(tamano)) + QStringLiteral("px");
}

namespace {

// The application's style sheet as it is written, one group of rules per
// part of the screens, in the order the cascade needs.
class Hoja {
public:
    // general() goes first: its QWidget rule weighs the same as a plain rule for a subclass such
    // as QPushButton, and between equals the later one wins. The text is appended to s_, so a
    // second call on the same object would write the whole sheet twice; use a new Hoja each time.
    QString escribir()
    {
        s_.reserve(12000);
        general();
        cliente();
        listas();
        botones();
        campos();
        resto();
        return s_;
    }

private:
    // Lengths and font sizes take the same form: px() of it, then "px".
    static QString L(double n) { return fuente(n); }
    static QString F(double n) { return fuente(n); }
    // The body brings its own semicolons, and nothing here checks it. A selector may name several
    // widgets separated by commas.
    void regla(const QString& selector, const QString& cuerpo)
    {
        s_ += selector + QStringLiteral(" { ") + cuerpo + QStringLiteral(" }\n");
    }
    void general();
    void cliente();
    void listas();
    void botones();
    void campos();
    void resto();

    // These members are filled when the object is created, so the theme must be chosen by then.
    const Paleta& c_ = p();
    const QString mono_ = QStringLiteral("\"Consolas\", \"DejaVu Sans Mono\", monospace");
    // Creating the object may write the two arrow images to disk. Each path is worked out once and
    // shared by the combo and spin box rules.
    const QString abajo_ = flecha(true);
    const QString arriba_ = flecha(false);
    QString s_;
};

// Every widget: colours, fonts, tooltips.
void Hoja::general()
{
    regla("QWidget",
        "background: " + c_.fondo + "; color: " + c_.texto +
            "; font-family: \"Segoe UI\", \"Noto Sans\", \"DejaVu Sans\", sans-serif; font-size: " + F(15) + ";");
    // Otherwise labels paint bands over panels and list rows.
    regla("QLabel", "background: transparent;");
    regla("QLabel:disabled", "color: " + c_.texto_tenue + ";");
    regla("QToolTip",
        "background: " + c_.panel_alt + "; color: " + c_.texto + "; border: 1px solid " + c_.borde +
            "; border-radius: " + L(6) + "; padding: " + L(7) + " " + L(10) + "; font-size: " + F(13) + ";");
}

// The customer screen's labels, panels and progress bar.
void Hoja::cliente()
{
    regla("QLabel#tituloApp",
        "font-size: " + F(30) + "; font-weight: 800; color: " + c_.acento + "; letter-spacing: " + L(3) + ";");
    regla("QLabel#ruta", "font-size: " + F(19) + "; color: " + c_.texto_tenue + "; letter-spacing: 1px;");
    regla("QLabel#reloj", "font-size: " + F(19) + "; color: " + c_.texto_tenue + ";");
    regla("QLabel#avisoVolumen",
        "font-size: " + F(15) + "; font-weight: 800; color: " + c_.vip + "; border: 1px solid " + c_.vip +
            "; border-radius: " + L(8) + "; padding: " + L(3) + " " + L(10) + "; letter-spacing: 1px;");
    regla("QLabel#seccion",
        "font-size: " + F(13) + "; font-weight: 700; color: " + c_.marca + "; letter-spacing: " + L(2) + ";");
    // Borders of plain frames are a literal 1px and stay thin at any scale, while corner radii go
    // through L() and grow with it.
    regla("QFrame#panel, QFrame#header, QFrame#footer",
        "background: " + c_.panel + "; border: 1px solid " + c_.borde + "; border-radius: " + L(12) + ";");
    regla("QLabel#sonandoTitulo", "font-size: " + F(23) + "; font-weight: 700; color: " + c_.texto + ";");
    regla("QLabel#sonandoArtista", "font-size: " + F(17) + "; color: " + c_.texto_tenue + ";");
    regla(
        "QLabel#sonandoTiempo", "font-size: " + F(14) + "; color: " + c_.texto_tenue + "; font-family: " + mono_ + ";");
    regla("QLabel#etiquetaOrigen", "font-size: " + F(13) + "; font-weight: 700; letter-spacing: 1px;");
    // Equal minimum and maximum heights pin the bar to one thickness, and a radius of half that
    // height rounds its ends.
    regla("QProgressBar",
        "background: " + c_.panel_alt + "; border: none; border-radius: " + L(5) + "; min-height: " + L(10) +
            "; max-height: " + L(10) + "; text-align: center;");
    regla("QProgressBar::chunk", "background: " + c_.acento + "; border-radius: " + L(5) + ";");
    regla("QLabel#visor",
        "font-family: " + mono_ + "; font-size: " + F(46) + "; font-weight: 800; color: " + c_.acento +
            "; letter-spacing: " + L(8) + ";");
    regla("QLabel#visorPista", "font-size: " + F(16) + "; color: " + c_.texto_tenue + ";");
    regla("QLabel#creditos", "font-size: " + F(26) + "; font-weight: 800; color: " + c_.ok + ";");
    regla("QLabel#creditosRotulo",
        "font-size: " + F(12) + "; color: " + c_.texto_tenue + "; letter-spacing: " + L(2) + ";");
    regla("QLabel#ayuda", "font-size: " + F(13) + "; color: " + c_.texto_tenue + ";");
    regla("QLabel#pieDesarrollador", "font-size: " + F(10) + "; color: " + c_.texto_tenue + ";");
    regla("QLabel#nota", "font-size: " + F(12) + "; color: " + c_.texto_tenue + ";");
    // Sets shape and font but no colours, so the general text colour on a transparent ground
    // applies unless the label is given its own.
    regla("QLabel#aviso",
        "font-size: " + F(17) + "; font-weight: 600; padding: " + L(6) + " " + L(14) + "; border-radius: " + L(8) +
            ";");
}

// Lists, trees, tables and scroll bars of both screens.
void Hoja::listas()
{
    // Trees, tables and plain list views of the administration come before the
    // customer list: a QListWidget is a QListView, and the later rule wins.
    regla("QTreeWidget, QTableWidget, QListView",
        "background: " + c_.panel + "; border: 1px solid " + c_.borde + "; border-radius: " + L(8) +
            "; alternate-background-color: " + c_.panel_alt + "; outline: 0;");
    regla("QTreeView::item, QTableView::item", "padding: " + L(5) + " " + L(3) + ";");
    regla("QTreeView::item:selected, QTableView::item:selected",
        "background: " + c_.borde + "; color: " + c_.texto + ";");
    regla("QListWidget", "background: transparent; border: none; outline: 0;");
    // The row widget brings its own margins, so the border wraps its content.
    regla("QListWidget::item",
        "background: " + c_.panel_alt + "; border: 1px solid " + c_.borde_suave + "; border-radius: " + L(10) +
            "; margin: " + L(4) + " " + L(2) + "; padding: 0px;");
    // Only the border's colour changes on selection; its width stays at 1px, so the row's content
    // does not shift.
    regla("QListWidget::item:selected", "background: " + c_.panel_alt + "; border: 1px solid " + c_.acento + ";");
    regla("QScrollBar:vertical", "background: transparent; width: " + L(12) + "; margin: 0px;");
    regla("QScrollBar::handle:vertical",
        "background: " + c_.borde + "; border-radius: " + L(6) + "; min-height: " + L(30) + ";");
    regla("QScrollBar::handle:vertical:hover", "background: " + c_.texto_tenue + ";");
    regla("QScrollBar:horizontal", "background: transparent; height: " + L(12) + "; margin: 0px;");
    regla("QScrollBar::handle:horizontal",
        "background: " + c_.borde + "; border-radius: " + L(6) + "; min-width: " + L(30) + ";");
    // Gives the arrow buttons at the ends of the scroll bars no size, leaving just the handle.
    regla("QScrollBar::add-line, QScrollBar::sub-line", "height: 0px; width: 0px;");
    regla("QScrollBar::add-page, QScrollBar::sub-page", "background: transparent;");
    // The longer selector reaches the viewport's child, the content widget itself. Without it the
    // general QWidget rule would paint the window background over the panel behind.
    regla("QScrollArea, QScrollArea > QWidget > QWidget", "border: none; background: transparent;");
}

// The administration's and the dialogs' buttons.
void Hoja::botones()
{
    regla("QDialog, QMainWindow", "background: " + c_.fondo + ";");
    regla("QPushButton",
        "background: " + c_.panel_alt + "; border: 1px solid " + c_.borde + "; border-radius: " + L(8) +
            "; padding: " + L(7) + " " + L(14) + "; color: " + c_.texto + ";");
    regla("QPushButton:hover", "border: 1px solid " + c_.acento + ";");
    regla("QPushButton:pressed", "background: " + c_.borde_suave + ";");
    regla("QPushButton:disabled", "color: " + c_.texto_tenue + "; border: 1px solid " + c_.borde_suave + ";");
    regla("QPushButton#primario",
        "background: " + c_.acento + "; color: " + c_.acento_txt + "; font-weight: 700; border: 1px solid " +
            c_.acento + ";");
    // A name in the selector outweighs a state, so the plain QPushButton:hover rule does not reach
    // this button and hover has to be stated again.
    regla("QPushButton#primario:hover", "border: 1px solid " + c_.texto + ";");
    regla("QPushButton#peligro", "border: 1px solid " + c_.error + "; color: " + c_.error + ";");
    // A disabled main or danger action must not look ready to click.
    regla("QPushButton#primario:disabled, QPushButton#peligro:disabled",
        "background: " + c_.panel_alt + "; color: " + c_.texto_tenue + "; font-weight: 400; border: 1px solid " +
            c_.borde_suave + ";");
    // A 26 by 26 square with a radius of 13 makes a circle. The padding is reset because the plain
    // button's 14 on each side would leave no room for the text.
    regla("QPushButton#ayudaBtn",
        "min-width: " + L(26) + "; max-width: " + L(26) + "; min-height: " + L(26) + "; max-height: " + L(26) +
            "; border-radius: " + L(13) + "; padding: 0px; font-weight: 800; color: " + c_.marca +
            "; border: 1px solid " + c_.marca + ";");
}

// Text fields, spin boxes and combo boxes.
void Hoja::campos()
{
    // The minimum height covers the content only: at scale 1 a field is at least 18 + 2 x 8 of
    // padding + 2 of border = 36 pixels high.
    regla("QLineEdit, QSpinBox, QComboBox, QPlainTextEdit, QTextBrowser",
        "background: " + c_.panel_alt + "; border: 1px solid " + c_.borde + "; border-radius: " + L(8) +
            "; padding: " + L(8) + " " + L(10) + "; color: " + c_.texto + "; selection-background-color: " + c_.acento +
            "; selection-color: " + c_.acento_txt + "; min-height: " + L(18) + ";");
    regla("QLineEdit:focus, QSpinBox:focus, QComboBox:focus", "border: 1px solid " + c_.acento + ";");
    regla("QLineEdit:disabled, QSpinBox:disabled, QComboBox:disabled",
        "color: " + c_.texto_tenue + "; background: " + c_.fondo + ";");
    regla("QComboBox::drop-down",
        "border: none; width: " + L(26) + "; subcontrol-origin: padding; subcontrol-position: center right;");
    regla("QComboBox::down-arrow", "image: url(" + abajo_ + ");");
    // The open list of a combo box is itself a list view and also matches the QListView rule in
    // listas(); this two-part selector outweighs it.
    regla("QComboBox QAbstractItemView",
        "background: " + c_.panel + "; border: 1px solid " + c_.borde + "; border-radius: " + L(8) + "; padding: " +
            L(4) + "; selection-background-color: " + c_.borde + "; selection-color: " + c_.texto + "; outline: 0;");
    regla("QComboBox QAbstractItemView::item", "min-height: " + L(28) + "; padding: 0px " + L(6) + ";");
    regla("QSpinBox::up-button, QSpinBox::down-button",
        "width: " + L(22) + "; background: " + c_.panel_alt + "; border: none; border-left: 1px solid " + c_.borde +
            ";");
    regla("QSpinBox::up-arrow", "image: url(" + arriba_ + "); width: " + L(10) + "; height: " + L(10) + ";");
    regla("QSpinBox::down-arrow", "image: url(" + abajo_ + "); width: " + L(10) + "; height: " + L(10) + ";");
}

// Check boxes, headers, tabs, groups and message boxes.
void Hoja::resto()
{
    regla("QCheckBox", "spacing: " + L(9) + "; background: transparent;");
    regla("QCheckBox::indicator",
        "width: " + L(18) + "; height: " + L(18) + "; border: 1px solid " + c_.borde + "; border-radius: " + L(4) +
            "; background: " + c_.panel_alt + ";");
    // The checked state is shown by the fill alone, as no tick image is given.
    regla("QCheckBox::indicator:checked", "background: " + c_.acento + "; border: 1px solid " + c_.acento + ";");
    regla("QHeaderView::section",
        "background: " + c_.panel_alt + "; color: " + c_.texto_tenue + "; border: none; border-bottom: 1px solid " +
            c_.borde + "; padding: " + L(8) + "; font-size: " + F(13) + ";");
    // The pane moves up by the width of its border, so that it meets the tab bar without a gap.
    regla("QTabWidget::pane",
        "border: 1px solid " + c_.borde + "; border-radius: " + L(8) + "; top: -1px; background: " + c_.fondo + ";");
    // The transparent line below holds the space of the accent line the selected tab gets, so
    // choosing a tab does not move its text.
    regla("QTabBar::tab",
        "background: transparent; padding: " + L(10) + " " + L(18) + "; color: " + c_.texto_tenue +
            "; border-bottom: " + L(2) + " solid transparent; font-size: " + F(14) + ";");
    regla("QTabBar::tab:hover", "color: " + c_.texto + ";");
    regla("QTabBar::tab:selected", "color: " + c_.acento + "; border-bottom: " + L(2) + " solid " + c_.acento + ";");
    regla("QGroupBox",
        "border: 1px solid " + c_.borde + "; border-radius: " + L(8) + "; margin-top: " + L(14) +
            "; padding: 0px; background: " + c_.panel + ";");
    // The title is placed in the group's margin, so the margin-top of 14 above is what makes room
    // for it; shrink one and the other must follow.
    regla("QGroupBox::title",
        "subcontrol-origin: margin; subcontrol-position: top left; left: " + L(12) + "; padding: 0px " + L(6) +
            "; color: " + c_.marca + "; font-weight: 700; font-size: " + F(14) + ";");
    regla("QMessageBox, QInputDialog, QFileDialog", "background: " + c_.fondo + ";");
    regla("QMessageBox QLabel", "font-size: " + F(15) + ";");
}

}  // namespace

// Builds the sheet afresh on each call from the theme and scale then in force; before either is
// set, that means dark at 1.0.
QString qss()
{
    return Hoja().escribir();
}

// Theme and scale must both be set before qss() reads them. Only the sheet is renewed here: a size
// or colour that a widget took earlier from px() or p() stays as it was until the widget asks
// again.
const Paleta& aplicar(QApplication& app, const QString& tema, const QString& escala_pedida)
{
    const Paleta& paleta = set_tema(tema);
    set_escala(escala_pedida);
    app.setStyleSheet(qss());
    return paleta;
}

// Lowers the minimum size, then the size, then moves the window so that its whole frame lies in
// the available area. It never enlarges a window, and without a screen it does nothing.
void encajar_en_pantalla(QWidget& ventana)
{
    QScreen* pantalla = ventana.screen() ? ventana.screen() : QGuiApplication::primaryScreen();
    if (!pantalla)
        return;
    const QRect area = pantalla->availableGeometry();
    // The frame (title bar, borders) counts too, once the window has one.
    const QSize marco = ventana.frameGeometry().size() - ventana.geometry().size();
    const QSize cabe = area.size() - marco;
    // The minimum goes first because resize() cannot go below it.
    ventana.setMinimumSize(ventana.minimumSize().boundedTo(cabe));
    // The window system sets the geometry in these states, so only the minimum is adjusted.
    if (ventana.isFullScreen() || ventana.isMaximized())
        return;
    const QSize tamano = ventana.size().boundedTo(cabe);
    if (tamano != ventana.size())
        ventana.resize(tamano);
    // Read again here because the resize above may have changed it.
    QRect g = ventana.frameGeometry();
    // QRect::right() is left + width - 1, hence the + 1: in an area 1366 wide starting at 0, a
    // frame of 1000 may start at 366 at most. The max() keeps the upper limit from falling below
    // the lower one, which clamp does not allow; a frame that is still too wide is held at the
    // left edge.
    g.moveLeft(std::clamp(g.left(), area.left(), std::max(area.left(), area.right() - g.width() + 1)));
    g.moveTop(std::clamp(g.top(), area.top(), std::max(area.top(), area.bottom() - g.height() + 1)));
    // move() places the frame's corner, not the content's, so the frame's position is what gets
    // compared and passed on.
    if (g.topLeft() != ventana.frameGeometry().topLeft())
        ventana.move(g.topLeft());
}

}  // namespace tocalia::ui::theme
