// Building blocks every administration page uses, so pages stay readable from
// 1024x768 monitors to televisions: scrolling pages and side columns, forms
// that never cut their labels, one button height, short notes with long
// explanations behind a "?" button. Sizes pass through theme::px. Each helper
// hands back widgets without a parent; the caller's layout adopts them.
// GUI thread only.
#pragma once

#include "tocalia/core/tocalia.h"

#include <QString>
#include <functional>
#include <utility>

class QBoxLayout;
class QFormLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace tocalia::ui::uihelpers {

// A page whose only child is a frameless scroll area; returns the page and
// the content column to fill.
std::pair<QWidget*, QVBoxLayout*> pagina_con_scroll(int margen = 16, int espaciado = 14);

// Fills the tab `pestana` edge to edge with pagina_con_scroll (the one helper
// that lays out the widget it is given); returns the content column to fill.
QVBoxLayout* pestana_con_scroll(QWidget* pestana);

// A two-column form whose labels always stay beside their fields.
QFormLayout* formulario();

// A short explanatory label (object name "nota").
QLabel* nota(const QString& texto);

// A "?" button that opens the text dialog with the title and body over parent.
QPushButton* boton_ayuda(QWidget* parent, const QString& titulo, const QString& cuerpo);

// A section heading with a help button at its right end.
QHBoxLayout* titulo_con_ayuda(
    QWidget* parent, const QString& texto, const QString& titulo_ayuda, const QString& cuerpo_ayuda);

// The buttons left to right, kept to the left by a stretch.
QHBoxLayout* fila_botones(std::initializer_list<QPushButton*> botones);

// "{n} {una}" for one, "{n} {varias}" for any other number (core's).
using tocalia::cantidad;

// The minimum height of every button: px(36).
int alto_boton();

// A button; "primario" wins over "peligro"; slot runs on click when given.
QPushButton* boton(const QString& texto, std::function<void()> slot = {}, bool primario = false, bool peligro = false,
    const QString& ayuda = {});

// A titled group box and its vertical layout.
std::pair<QGroupBox*, QVBoxLayout*> grupo(const QString& titulo, int espaciado = 8);
// The same column of an existing group box (a group of its own class).
QVBoxLayout* columna_de_grupo(QGroupBox* g, int espaciado = 8);

// A side column for buttons, between px(minimo) and px(maximo) wide, that
// never scrolls sideways.
std::pair<QScrollArea*, QVBoxLayout*> columna_con_scroll(int minimo, int maximo);

// Number boxes and lists under `raiz` (itself included) take the
// mouse wheel only once they have the focus (a click or Tab); otherwise the
// wheel scrolls the page, so passing over a control never changes a setting.
void rueda_solo_con_foco(QWidget* raiz);

// Marks `control` (a number box, check box or list whose entries carry the
// stored texts) as the editor of setting `clave`, for mostrar_ajustes.
void ligar_ajuste(QWidget* control, const QString& clave);
// Shows the stored value in every marked control under `raiz`, without
// signals, so nothing is written back; a control with the focus is left as
// the operator has it.
void mostrar_ajustes(QWidget* raiz);

// Qt's own folder chooser (the same on every kiosk) titled `titulo`, opening
// at `inicio`; the chosen folder, empty when cancelled.
QString elegir_carpeta(QWidget* padre, const QString& titulo, const QString& inicio);

// Runs an operator's action; a failure (a database that refuses a write)
// becomes a warning box titled `titulo` over `padre` instead of leaving the
// event handler. True when the action ran through.
bool a_salvo(QWidget* padre, const QString& titulo, const std::function<void()>& accion);

}  // namespace tocalia::ui::uihelpers
