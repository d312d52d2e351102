// Answers the modal dialogs that a widget test opens (message boxes, file
// choosers, the tab's own dialogs): while it exists it watches for a new
// modal widget and hands it to the next answer in line. Every message box
// seen is recorded; a modal dialog with no answer left is rejected and
// counted, so a test can tell an unexpected dialog from an expected one.
#pragma once

#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <deque>
#include <functional>

namespace tocalia::test {

class Modales {
public:
    struct Caja {
        QString titulo;
        QString texto;
    };
    using Respuesta = std::function<void(QWidget* dialogo)>;

    Modales();
    ~Modales();
    Modales(const Modales&) = delete;
    Modales& operator=(const Modales&) = delete;

    // The next modal message box gets this button.
    void boton(QMessageBox::StandardButton b);
    // The next modal widget goes to `r`, which must close it (or arrange so).
    void luego(Respuesta r);

    const QList<Caja>& cajas() const { return cajas_; }
    // Modal dialogs that found no answer and were rejected.
    int sin_respuesta() const { return sin_respuesta_; }
    size_t pendientes() const { return respuestas_.size(); }

private:
    void revisar();

    QTimer reloj_;
    std::deque<Respuesta> respuestas_;
    QList<QPointer<QWidget>> vistos_;
    QList<Caja> cajas_;
    int sin_respuesta_ = 0;
};

}  // namespace tocalia::test
