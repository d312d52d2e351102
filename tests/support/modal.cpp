/*
 * Answers a modal dialog from inside its own event loop: a zero-delay timer starts a poll that
 * repeats every 5 ms until a visible modal widget turns up or the deadline passes. The message-box
 * and input-dialog helpers build on that poll and return a shared record at once, which the answer
 * fills in later. Arm the answer before the code that opens the dialog, since opening it usually
 * blocks, and read the record after the dialog has closed.
 */
#include "support/modal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace tocalia::test {

namespace {

void sondear(std::function<void(QWidget*)> respuesta, QDeadlineTimer plazo, std::shared_ptr<bool> atendido)
{
    QWidget* w = QApplication::activeModalWidget();
    if (w && w->isVisible()) {
        if (atendido)
            *atendido = true;
        respuesta(w);
        return;
    }
    // Checked after the look for a widget, so even a limit of 0 ms gets one look.
    if (plazo.hasExpired())
        return;
    // A fresh timer instead of a loop lets the dialog handle its events between polls.
    QTimer::singleShot(5, qApp, [respuesta = std::move(respuesta), plazo, atendido]() mutable {
        sondear(std::move(respuesta), plazo, atendido);
    });
}

QAbstractButton* boton_de(QWidget* dialogo, QDialogButtonBox::StandardButton cual)
{
    auto* caja = dialogo->findChild<QDialogButtonBox*>();
    return caja ? caja->button(cual) : nullptr;
}

}  // namespace

void responder_modal(std::function<void(QWidget*)> respuesta, int ms, std::shared_ptr<bool> atendido)
{
    const QDeadlineTimer plazo(ms);
    QTimer::singleShot(0, qApp, [respuesta = std::move(respuesta), plazo, atendido]() mutable {
        sondear(std::move(respuesta), plazo, atendido);
    });
}

std::shared_ptr<Caja> responder_caja(QMessageBox::StandardButton boton)
{
    // Shared between the caller and the pending answer, so the record stays valid whichever of
    // them goes first.
    auto caja = std::make_shared<Caja>();
    responder_modal([caja, boton](QWidget* w) {
        auto* mb = qobject_cast<QMessageBox*>(w);
        if (!mb) {
            // A modal widget of another kind uses up the answer: it is closed and `vista` stays
            // false.
            w->close();
            return;
        }
        caja->vista = true;
        caja->icono = mb->icon();
        caja->titulo = mb->windowTitle();
        caja->texto = mb->text();
        QAbstractButton* b = mb->button(boton);
        if (b)
            b->click();
        else
            mb->close();
    });
    return caja;
}

std::shared_ptr<Entrada> responder_entrada(const QString& texto, bool aceptar)
{
    auto entrada = std::make_shared<Entrada>();
    responder_modal([entrada, texto, aceptar](QWidget* w) {
        auto* d = qobject_cast<QInputDialog*>(w);
        if (!d) {
            w->close();
            return;
        }
        entrada->vista = true;
        entrada->titulo = d->windowTitle();
        if (auto* etiqueta = d->findChild<QLabel*>())
            entrada->etiqueta = etiqueta->text();
        if (auto* combo = d->findChild<QComboBox*>(); combo && combo->isVisible()) {
            entrada->valor_inicial = combo->currentText();
            // The match is exact and case-sensitive; when the text is not in the list, the preset
            // item stays selected and OK accepts that one.
            const int i = combo->findText(texto);
            if (i >= 0)
                combo->setCurrentIndex(i);
        } else if (auto* linea = d->findChild<QLineEdit*>()) {
            entrada->valor_inicial = linea->text();
            // With the preset text selected, insert replaces it instead of adding to it.
            linea->selectAll();
            linea->insert(texto);
        }
        QAbstractButton* b = boton_de(d, aceptar ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel);
        if (b)
            b->click();
        else
            d->reject();
    });
    return entrada;
}

}  // namespace tocalia::test
