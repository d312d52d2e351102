// Answers the modal dialogs that code under test opens (message boxes, input
// dialogs, Qt's own file dialog), in order, through the widgets a person
// would use: it types into the field and clicks the button. It polls for the
// active modal widget from the event loop, so it works inside exec().
// A dialog that appears when no answer is left is recorded and closed, so a
// test never hangs on it. Only the newest live Respuestas answers.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <functional>

namespace tocalia::test {

// One dialog as it was seen before it was answered.
struct Visto {
    QString clase;  // "information", "warning", "question", "critical", "input", "file" or the class name
    QString titulo;
    QString texto;  // a message box's text or an input dialog's label
    QString valor;  // an input dialog's text at opening (the current one of a list)
    QStringList opciones;  // a list chooser's entries
    bool editable = false;  // a list chooser's entry can be typed
};

class Respuestas : public QObject {
    Q_OBJECT
public:
    Respuestas();
    ~Respuestas() override;

    // Types the text into an input dialog and presses OK.
    Respuestas& texto(const QString& valor);
    // Picks the entry at `indice` of a list chooser and presses OK.
    Respuestas& elegir(int indice);
    // Types the folder or file into Qt's file dialog and presses its accept button.
    Respuestas& carpeta(const QString& ruta);
    // Clicks that button of a message box (OK by default); a dialog without
    // it is rejected.
    Respuestas& boton(QMessageBox::StandardButton b = QMessageBox::Ok);
    // Cancels whatever dialog comes (Cancel, No or Escape).
    Respuestas& cancelar();
    // Anything else, done to the dialog.
    Respuestas& con(std::function<void(QWidget*)> paso);

    // What carpeta() does to a file dialog, for steps of one's own.
    static void escribir_carpeta(QWidget* dialogo, const QString& ruta);

    // Every dialog seen, in order, answered or not.
    QList<Visto> vistos;
    // The message boxes among them.
    QList<Visto> cajas() const;
    // Titles of dialogs that came when no answer was left (they were closed).
    QStringList inesperados;
    // No answer is left.
    bool terminadas() const { return pasos_.empty(); }

private:
    void revisar();

    std::deque<std::function<void(QWidget*)>> pasos_;
    QTimer reloj_;
    Respuestas* anterior_;
};

// A text listing what was seen, for failure messages.
QString describir(const QList<Visto>& vistos);

}  // namespace tocalia::test
