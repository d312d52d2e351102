/*
 * Works through a queue of steps against the modal dialogs that open while a test runs. The
 * builder calls append steps, and a 15 ms timer calls revisar(), which records a new dialog
 * through ver() and then runs the front step on it. When the step closes the dialog, its exec()
 * returns and the tested code goes on. The pointer activa and the anterior_ of each object form a
 * stack, so nested objects must be destroyed in reverse order of creation.
 */
#include "support/respuestas.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace tocalia::test {

namespace {

// Name of the dynamic property that marks a dialog as already handled.
const char RESPONDIDO[] = "respuestas_respondido";
Respuestas* activa = nullptr;

void pulsar(QAbstractButton* b)
{
    if (b)
        QTest::mouseClick(b, Qt::LeftButton);
}

// Finds a button by its role and not by its label, so translated texts don't matter. Without a
// visible match it returns null, which pulsar() ignores, leaving the dialog open.
QAbstractButton* boton_de_caja(QWidget* w, QDialogButtonBox::ButtonRole rol)
{
    for (auto* caja : w->findChildren<QDialogButtonBox*>())
        for (QAbstractButton* b : caja->buttons())
            if (caja->buttonRole(b) == rol && b->isVisible())
                return b;
    return nullptr;
}

Visto ver(QWidget* w)
{
    Visto v;
    v.titulo = w->windowTitle();
    if (auto* mb = qobject_cast<QMessageBox*>(w)) {
        switch (mb->icon()) {
        case QMessageBox::Information:
            v.clase = QStringLiteral("information");
            break;
        case QMessageBox::Warning:
            v.clase = QStringLiteral("warning");
            break;
        case QMessageBox::Question:
            v.clase = QStringLiteral("question");
            break;
        case QMessageBox::Critical:
            v.clase = QStringLiteral("critical");
            break;
        default:
            v.clase = QStringLiteral("message");
            break;
        }
        // The text is copied now because the dialog may be gone once its step has run.
        v.texto = mb->text();
    } else if (auto* in = qobject_cast<QInputDialog*>(w)) {
        v.clase = QStringLiteral("input");
        v.texto = in->labelText();
        v.valor = in->textValue();
        v.opciones = in->comboBoxItems();
        v.editable = in->isComboBoxEditable();
    } else if (qobject_cast<QFileDialog*>(w)) {
        v.clase = QStringLiteral("file");
    } else {
        v.clase = QString::fromLatin1(w->metaObject()->className());
    }
    return v;
}

}  // namespace

Respuestas::Respuestas()
    : anterior_(activa)
{
    activa = this;
    reloj_.setInterval(15);
    connect(&reloj_, &QTimer::timeout, this, &Respuestas::revisar);
    reloj_.start();
}

Respuestas::~Respuestas()
{
    activa = anterior_;
}

Respuestas& Respuestas::con(std::function<void(QWidget*)> paso)
{
    pasos_.push_back(std::move(paso));
    return *this;
}

Respuestas& Respuestas::texto(const QString& valor)
{
    return con([valor](QWidget* w) {
        if (auto* campo = w->findChild<QLineEdit*>()) {
            // Selecting all and pressing Backspace clears the old content even when `valor` is
            // empty. With "Rock" in the field and "Pop" to type, the result is "Pop" and not
            // "RockPop".
            campo->selectAll();
            QTest::keyClick(campo, Qt::Key_Backspace);
            QTest::keyClicks(campo, valor);
        }
        pulsar(boton_de_caja(w, QDialogButtonBox::AcceptRole));
    });
}

Respuestas& Respuestas::elegir(int indice)
{
    return con([indice](QWidget* w) {
        if (auto* lista = w->findChild<QComboBox*>())
            lista->setCurrentIndex(indice);
        pulsar(boton_de_caja(w, QDialogButtonBox::AcceptRole));
    });
}

void Respuestas::escribir_carpeta(QWidget* w, const QString& ruta)
{
    if (auto* campo = w->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        campo->setText(ruta);
    pulsar(boton_de_caja(w, QDialogButtonBox::AcceptRole));
}

Respuestas& Respuestas::carpeta(const QString& ruta)
{
    return con([ruta](QWidget* w) { escribir_carpeta(w, ruta); });
}

Respuestas& Respuestas::boton(QMessageBox::StandardButton b)
{
    return con([b](QWidget* w) {
        if (auto* mb = qobject_cast<QMessageBox*>(w)) {
            // A box without the requested button falls through to reject(), so a wrong expectation
            // in a test ends the dialog and doesn't leave it waiting.
            if (QAbstractButton* pedido = mb->button(b))
                return pulsar(pedido);
        }
        if (auto* d = qobject_cast<QDialog*>(w))
            d->reject();
    });
}

Respuestas& Respuestas::cancelar()
{
    return con([](QWidget* w) {
        if (auto* mb = qobject_cast<QMessageBox*>(w)) {
            // No is tried before Cancel, so a box that offers both gets No. Escape is the last
            // resort for dialogs that have neither button nor a reject role.
            if (QAbstractButton* no = mb->button(QMessageBox::No))
                return pulsar(no);
            if (QAbstractButton* c = mb->button(QMessageBox::Cancel))
                return pulsar(c);
        }
        if (QAbstractButton* c = boton_de_caja(w, QDialogButtonBox::RejectRole))
            return pulsar(c);
        QTest::keyClick(w, Qt::Key_Escape);
    });
}

void Respuestas::revisar()
{
    QWidget* w = QApplication::activeModalWidget();
    if (activa != this || !w || !w->isVisible() || w->property(RESPONDIDO).toBool())
        return;
    // The mark sits on the widget itself, so a dialog that stays open after its step is not
    // recorded or answered again at the next tick.
    w->setProperty(RESPONDIDO, true);
    vistos << ver(w);
    if (pasos_.empty()) {
        inesperados << w->windowTitle();
        if (auto* d = qobject_cast<QDialog*>(w))
            d->reject();
        else
            w->close();
        return;
    }
    // The step leaves the queue before it runs, so terminadas() is already true while the last
    // step acts on its dialog.
    auto paso = std::move(pasos_.front());
    pasos_.pop_front();
    paso(w);
}

QList<Visto> Respuestas::cajas() const
{
    // These names must match the ones ver() gives to message boxes; a kind left out here would
    // vanish from the result.
    static const QStringList CLASES = {QStringLiteral("information"), QStringLiteral("warning"),
        QStringLiteral("question"), QStringLiteral("critical"), QStringLiteral("message")};
    QList<Visto> cajas;
    for (const Visto& v : vistos)
        if (CLASES.contains(v.clase))
            cajas << v;
    return cajas;
}

QString describir(const QList<Visto>& vistos)
{
    QStringList lineas;
    for (const Visto& v : vistos)
        lineas << QStringLiteral("%1 [%2] %3 {%4}").arg(v.clase, v.titulo, v.texto, v.valor);
    return lineas.join(QLatin1Char('\n'));
}

}  // namespace tocalia::test
