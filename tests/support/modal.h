// Answering modal dialogs in widget tests: the code under test blocks in
// exec(), so the answer is scheduled beforehand and given to the dialog once
// it is the active modal widget.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>

namespace tocalia::test {

// Once a modal widget is up (within `ms`), calls `accion` with it; the
// dialog's text (labels, text browsers, input fields) goes into *visto
// first when given. Returns at once; the answer comes from the event loop.
void responder_modal(std::function<void(QWidget*)> accion, QString* visto = nullptr, int ms = 30000);

// Every text a dialog shows: window title, labels, text browsers, line edits.
QString texto_de(QWidget* dialogo);

// Accepts the dialog (its default button or QDialog::accept).
void aceptar(QWidget* dialogo);
// Rejects it.
void cancelar(QWidget* dialogo);

}  // namespace tocalia::test
