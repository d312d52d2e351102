// Answering modal dialogs in widget tests the way a person would: through the
// dialog's own widgets, from a timer that fires inside the dialog's event
// loop. Each helper arms one answer for the next modal widget that appears.
#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>
#include <memory>

class QWidget;

namespace tocalia::test {

// Runs `respuesta` on the first modal widget that shows up within `ms`
// (polling every few milliseconds). A dialog that never appears leaves the
// answer unused; `atendido` (when given) tells whether it ran.
void responder_modal(std::function<void(QWidget*)> respuesta, int ms = 10000, std::shared_ptr<bool> atendido = {});

// What a message box showed.
struct Caja {
    bool vista = false;
    QMessageBox::Icon icono = QMessageBox::NoIcon;
    QString titulo;
    QString texto;
};

// Answers the next message box with the standard button `boton` and records
// its title, text and icon in the returned record.
std::shared_ptr<Caja> responder_caja(QMessageBox::StandardButton boton = QMessageBox::Ok);

// Answers the next input dialog: types `texto` into its line edit (or picks
// the item with that text in a list) and presses OK; with `aceptar` false it
// presses Cancel. The dialog's title, label and preset text are recorded.
struct Entrada {
    bool vista = false;
    QString titulo;
    QString etiqueta;
    QString valor_inicial;
};
std::shared_ptr<Entrada> responder_entrada(const QString& texto, bool aceptar = true);

}  // namespace tocalia::test
