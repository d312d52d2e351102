// Modal dialogs that work with nothing but the numeric keypad, and the
// operator code behind them. Each dialog is built for one use, shown with
// exec() and discarded; all of it runs on the GUI thread. The code dialogs
// count wrong tries and refuse them during the wait that follows
// (clave_operador.h).
#pragma once

#include "tocalia/core/clave_operador.h"

#include <QDialog>
#include <QMap>
#include <QString>
#include <QTimer>
#include <array>

class QLabel;
class QKeyEvent;
class QTextBrowser;

namespace tocalia::ui {

// The operator-code operations live in the core (clave_operador.h); the
// dialogs and the settings tab reach them under this module's name too.
namespace dialogos {
using clave_operador::clave_correcta;
using clave_operador::digitos_de_clave;
using clave_operador::guardar_clave;
using clave_operador::ITERACIONES;
}  // namespace dialogos

// The keypad handling both code dialogs share: digits up to a maximum, ENTER
// confirms, SUPR . and Backspace erase the last digit, Escape cancels; any
// other key gets the dialog's default handling. A held key types once.
class DialogoDigitos : public QDialog {
    Q_OBJECT
public:
    DialogoDigitos(int max_digitos, QWidget* parent);

protected:
    void keyPressEvent(QKeyEvent* evento) override;
    virtual void confirmar() = 0;
    virtual void al_borrar() { }
    virtual void refrescar() = 0;

    // Tries the typed digits as the operator code (counted); while a wait
    // runs, refreshes the dialog every second until it is over.
    clave_operador::Resultado intentar_clave();
    // The seconds of the wait now running, 0 when none.
    int espera() const;

    const int max_digitos_;
    QString digitos_;

private:
    QTimer* cuenta_ = nullptr;
};

// Asks for the operator code; ENTER with a wrong code shows "ERROR" and
// waits for another try. After too many wrong codes the hint line counts
// the wait down and ENTER is refused until it is over.
class DialogoClave : public DialogoDigitos {
    Q_OBJECT
public:
    static constexpr int MAX_DIGITOS = 12;

    explicit DialogoClave(QWidget* parent = nullptr, const QString& titulo = QStringLiteral("CLAVE DEL OPERADOR"));

    // Opens it modally: true when the right code was entered.
    static bool pedir(QWidget* parent = nullptr, const QString& titulo = QStringLiteral("CLAVE DEL OPERADOR"));

    QLabel* visor() const { return visor_; }
    QLabel* pista() const { return pista_; }
    bool en_error() const { return error_; }

protected:
    void confirmar() override;
    void al_borrar() override;
    void refrescar() override;

private:
    bool error_ = false;
    QLabel* visor_ = nullptr;
    QLabel* pista_ = nullptr;
};

// Changes the operator code in three steps: the current one, the new one
// (4 to 8 digits), the new one again. Nothing is stored before the third.
class DialogoCambiarClave : public DialogoDigitos {
    Q_OBJECT
public:
    static constexpr int MAX_DIGITOS = 8;
    static constexpr std::array<const char*, 3> PASOS = {"actual", "nueva", "repetir"};

    explicit DialogoCambiarClave(QWidget* parent = nullptr);

    // The heading of each step.
    static const QMap<QString, QString> ROTULOS;
    // Opens it modally: true when the code was changed.
    static bool pedir(QWidget* parent = nullptr);

    QString paso() const { return QString::fromLatin1(PASOS[static_cast<size_t>(paso_)]); }
    QLabel* encabezado() const { return encabezado_; }
    QLabel* visor() const { return visor_; }
    QLabel* nota() const { return nota_; }

protected:
    void confirmar() override;
    void refrescar() override;

private:
    void fallar(const QString& mensaje);

    int paso_ = 0;
    QString nueva_;
    bool nota_espera_ = false;  // the notice line counts a wait down
    QLabel* encabezado_ = nullptr;
    QLabel* visor_ = nullptr;
    QLabel* nota_ = nullptr;
};

// How patrons choose songs; any key but a lone modifier closes it. It fits
// the screen of its parent at every scale: the page's text shrinks as far as
// 12 pixels; a page still too tall turns with the page keys (/ * + - and
// PageUp PageDown), which then do not close it.
class DialogoAyuda : public QDialog {
    Q_OBJECT
public:
    explicit DialogoAyuda(QWidget* parent = nullptr);

    // The help page, built from the active palette and scale, its sizes
    // times `factor`.
    static QString pagina(double factor = 1.0);

    QTextBrowser* navegador() const { return navegador_; }
    // The page's size factor chosen to fit.
    double factor() const { return factor_; }

protected:
    void keyPressEvent(QKeyEvent* evento) override;

private:
    void ajustar_a_pantalla();

    QTextBrowser* navegador_ = nullptr;
    double factor_ = 1.0;
};

// A titled explanation; the body is rich text when it holds a "<".
class DialogoTexto : public QDialog {
    Q_OBJECT
public:
    DialogoTexto(QWidget* parent, const QString& titulo, const QString& cuerpo);

    // Shows it modally and returns when it is closed.
    static void mostrar(QWidget* parent, const QString& titulo, const QString& cuerpo);

    QTextBrowser* navegador() const { return navegador_; }

private:
    QTextBrowser* navegador_ = nullptr;
};

}  // namespace tocalia::ui
