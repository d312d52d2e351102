#include "support/modal.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTextBrowser>
#include <QTimer>
#include <memory>

namespace tocalia::test {

void responder_modal(std::function<void(QWidget*)> accion, QString* visto, int ms)
{
    auto plazo = std::make_shared<QDeadlineTimer>(ms);
    auto intento = std::make_shared<std::function<void()>>();
    *intento = [accion = std::move(accion), visto, plazo, intento] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w) {
            if (!plazo->hasExpired())
                QTimer::singleShot(10, *intento);
            else
                *intento = nullptr;  // breaks the cycle
            return;
        }
        if (visto)
            *visto = texto_de(w);
        accion(w);
        *intento = nullptr;
    };
    QTimer::singleShot(0, *intento);
}

QString texto_de(QWidget* dialogo)
{
    QStringList partes{dialogo->windowTitle()};
    for (QLabel* l : dialogo->findChildren<QLabel*>())
        partes << l->text();
    for (QTextBrowser* b : dialogo->findChildren<QTextBrowser*>())
        partes << b->toPlainText();
    for (QLineEdit* e : dialogo->findChildren<QLineEdit*>())
        partes << e->text();
    return partes.join(QLatin1Char('\n'));
}

void aceptar(QWidget* dialogo)
{
    if (auto* caja = qobject_cast<QMessageBox*>(dialogo)) {
        QAbstractButton* b = caja->defaultButton();
        if (!b)
            b = caja->escapeButton();
        if (b) {
            b->click();
            return;
        }
    }
    if (auto* d = qobject_cast<QDialog*>(dialogo))
        d->accept();
}

void cancelar(QWidget* dialogo)
{
    if (auto* d = qobject_cast<QDialog*>(dialogo))
        d->reject();
}

}  // namespace tocalia::test
