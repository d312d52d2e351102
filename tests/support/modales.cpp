/*
 * Polls for a modal widget every 20 ms and passes a newly seen one to the front of a queue, so
 * answers are used in the order they were added. The timer also fires in a dialog's nested event
 * loop, which is why the object must exist before the dialog opens.
 */
#include "support/modales.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>

namespace tocalia::test {

Modales::Modales()
{
    reloj_.setInterval(20);
    QObject::connect(&reloj_, &QTimer::timeout, [this] { revisar(); });
    reloj_.start();
}

Modales::~Modales() { reloj_.stop(); }

void Modales::boton(QMessageBox::StandardButton b)
{
    luego([b](QWidget* w) {
        if (auto* caja = qobject_cast<QMessageBox*>(w)) {
            if (QAbstractButton* boton = caja->button(b)) {
                boton->click();
                return;
            }
            caja->reject();
        } else if (auto* d = qobject_cast<QDialog*>(w)) {
            d->reject();
        }
    });
}

void Modales::luego(Respuesta r) { respuestas_.push_back(std::move(r)); }

void Modales::revisar()
{
    QWidget* w = QApplication::activeModalWidget();
    if (!w || !w->isVisible())
        return;
    // A dialog still open on later ticks is not answered twice. The QPointer turns null when its
    // widget is destroyed, so a new dialog at a reused address still counts as new.
    for (const QPointer<QWidget>& v : vistos_)
        if (v == w)
            return;
    vistos_.append(QPointer<QWidget>(w));
    if (auto* caja = qobject_cast<QMessageBox*>(w))
        cajas_.append({caja->windowTitle(), caja->text()});
    if (respuestas_.empty()) {
        ++sin_respuesta_;
        if (auto* d = qobject_cast<QDialog*>(w))
            d->reject();
        else
            w->close();
        return;
    }
    Respuesta r = std::move(respuestas_.front());
    respuestas_.pop_front();
    r(w);
}

}  // namespace tocalia::test
