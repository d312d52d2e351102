// Modal dialogs that work with nothing but the numeric keypad, and the
// operator code behind them. Each dialog is built for one use, shown with
// exec() and discarded; all of it runs on the GUI thread.
//
// The operator code (setting `clave_admin`) is stored only in a protected
// form: a method marker, the PBKDF2-HMAC-SHA-256 iteration count, the number
// of digits, a 16-byte random salt and the derived key. Any other stored text
// is a plain code (the factory default); it passes when typed exactly and is
// replaced by the protected form at that first pass.
#pragma once

#include <QDialog>
#include <QMap>
#include <QString>
#include <array>

class QLabel;
class QKeyEvent;
class QTextBrowser;

namespace tocalia::ui {

namespace dialogos {

// Iterations of the key derivation. Qt's PBKDF2 takes about 2 us per round
// on a current x86 core, so a check costs ~40 ms there and stays under 0.3 s
// on a kiosk computer several times slower; the GUI waits for it.
inline constexpr int ITERACIONES = 20000;

// Whether the typed digits are the operator code. Empty or non-digit entries
// never pass. Reads (and after a plain pass, rewrites) `clave_admin`.
bool clave_correcta(const QString& digitos);
// Stores the protected form of the code, with a fresh salt, in `clave_admin`.
// Throws std::invalid_argument for an empty or non-digit code; database
// errors reach the caller.
void guardar_clave(const QString& codigo);
// The number of digits of the stored code (the length of a plain one).
int digitos_de_clave();

}  // namespace dialogos

// The keypad handling both code dialogs share: digits up to a maximum, ENTER
// confirms, SUPR . and Backspace erase the last digit, Escape cancels; any
// other key gets the dialog's default handling.
class DialogoDigitos : public QDialog {
    Q_OBJECT
public:
    DialogoDigitos(int max_digitos, QWidget* parent);

protected:
    void keyPressEvent(QKeyEvent* evento) override;
    virtual void confirmar() = 0;
    virtual void al_borrar() { }
    virtual void refrescar() = 0;

    const int max_digitos_;
    QString digitos_;
};

// Asks for the operator code; ENTER with a wrong code shows "ERROR" and
// waits for another try.
class DialogoClave : public DialogoDigitos {
    Q_OBJECT
public:
    static constexpr int MAX_DIGITOS = 12;

    explicit DialogoClave(QWidget* parent = nullptr, const QString& titulo = QStringLiteral("CLAVE DEL OPERADOR"));

    // Opens it modally: true when the right code was entered.
    static bool pedir(QWidget* parent = nullptr, const QString& titulo = QStringLiteral("CLAVE DEL OPERADOR"));

    QLabel* visor() const { return visor_; }
    bool en_error() const { return error_; }

protected:
    void confirmar() override;
    void al_borrar() override;
    void refrescar() override;

private:
    bool error_ = false;
    QLabel* visor_ = nullptr;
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
    QLabel* encabezado_ = nullptr;
    QLabel* visor_ = nullptr;
    QLabel* nota_ = nullptr;
};

// How patrons choose songs; any key but a lone modifier closes it.
class DialogoAyuda : public QDialog {
    Q_OBJECT
public:
    explicit DialogoAyuda(QWidget* parent = nullptr);

    // The help page, built from the active palette and scale.
    static QString pagina();

    QTextBrowser* navegador() const { return navegador_; }

protected:
    void keyPressEvent(QKeyEvent* evento) override;

private:
    QTextBrowser* navegador_ = nullptr;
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
