// The program's look: two palettes, the theme preference, one size factor
// from the monitor's height, the two functions every size passes through, and
// the application style sheet built from them. Widgets ask p() for colours
// when they build or paint, so a theme change leaves no stale colour behind.
// Process-wide state of the GUI thread: call everything here from it.
#pragma once

#include <QList>
#include <QMap>
#include <QSize>
#include <QString>
#include <utility>

class QApplication;
class QPalette;

namespace tocalia::ui {

// One palette; colours are texts in style-sheet notation.
struct Paleta {
    QString nombre;  // "oscuro" or "claro": logo variant and arrow file names
    bool oscura = true;
    QString fondo;
    QString panel;
    QString panel_alt;
    QString borde;
    QString borde_suave;
    QString texto;
    QString texto_tenue;
    QString acento;
    QString acento_txt;
    QString marca;
    QString vip;
    QString ok;
    QString error;
    QString sombra;
};

}  // namespace tocalia::ui

class QWidget;

namespace tocalia::ui::theme {

extern const Paleta OSCURO;
extern const Paleta CLARO;
// The brand blue; widgets use the palette's `marca` instead.
extern const QString MARCA;
// Theme name to palette.
extern const QMap<QString, const Paleta*> PALETAS;
// Theme preference and the label the settings tab offers, in order.
extern const QList<std::pair<QString, QString>> NOMBRES_TEMA;

// Every length is written for a screen 768 pixels high.
inline constexpr int ALTO_BASE = 768;

// The active palette (OSCURO until a theme is set).
const Paleta& p();

// "claro" or "oscuro" as the desktop reports its colour scheme; "oscuro"
// when it reports none.
QString tema_del_sistema();
// How tema_del_sistema reads a desktop's palette where Qt has no colour-scheme
// hint: with a desktop session, a window lighter than its text is light.
QString tema_segun_paleta(const QPalette& paleta, bool hay_escritorio);

// "auto" follows the desktop; "oscuro" and "claro" stay; anything else is
// "oscuro".
QString resolver_tema(const QString& preferencia);
// Activates the resolved palette and returns it.
const Paleta& set_tema(const QString& preferencia);

// Factor for a work area of that height: height / 768, two decimals,
// within 0.85 ... 1.6.
double escala_para_altura(int alto);
// escala_para_altura of the primary screen's work area; 1.0 without screen.
double escala_automatica();
// "auto", empty or not a (finite) number: the automatic factor; otherwise the
// number within 0.7 ... 2.0. Returns the factor now in force.
double set_escala(const QString& valor = {});
double escala();

// Design-base minimum sizes of the administration and the customer window.
inline constexpr QSize MINIMO_ADMIN{900, 560};
inline constexpr QSize MINIMO_CLIENTE{940, 580};
// Whether a window of design minimum `minimo`, drawn at `factor` (rounded as
// px rounds), fits an available area of size `disponible`.
bool escala_cabe(double factor, QSize minimo, QSize disponible);

// A design-base length in real pixels: rounded, halves to even, at least 1.
int px(double largo);
// A font size for style sheets: px(size) followed by "px".
QString fuente(double tamano);

// The application style sheet for the active palette and factor. Draws the
// arrow images into the data folder's "recursos" when they are missing.
QString qss();

// Keeps a top-level window within the available area of the screen it is
// on: its minimum size and its size no larger than that area, and moved
// back in where it sticks out. Full-screen and maximised windows are the
// window system's.
void encajar_en_pantalla(QWidget& ventana);

// set_tema, set_escala, then qss() as the application's style sheet.
const Paleta& aplicar(QApplication& app, const QString& tema, const QString& escala = QStringLiteral("auto"));

}  // namespace tocalia::ui::theme
