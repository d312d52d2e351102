/*
 * Runs the modal dialogs of the customer screen: two that take a numeric code key by key and two
 * that show text. The code dialogs share a base that turns keys into digitos_ and calls the
 * derived confirmar(), al_borrar() and refrescar(); the derived class decides what ENTER means and
 * redraws its labels from the current state. Attempts and the wait after failures are kept by
 * clave_operador, and a one-second timer only redraws the countdown. The help dialog builds its
 * page from the theme and the keymap and shrinks it until it fits the screen.
 */
#include "tocalia/ui/screen/dialogos.h"

#include "tocalia/core/clave_operador.h"
#include "tocalia/ui/screen/keymap.h"
#include "tocalia/ui/theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

namespace tocalia::ui {

using theme::fuente;
using theme::p;
using theme::px;

namespace {

const QString PISTA_CLAVE = QStringLiteral("Digita la clave y pulsa ENTER   ·   SUPR borra   ·   ESC cancela");

QString color_error()
{
    return QStringLiteral("color: ") + p().error + QLatin1Char(';');
}

QString enmascarado(const QString& digitos)
{
    // Shows how many digits were typed but not which: "123" appears as "***", and nothing typed as
    // four underscores.
    return digitos.isEmpty() ? QStringLiteral("____") : QString(digitos.size(), QLatin1Char('*'));
}

QLabel* rotulo_centrado(const QString& texto, const QString& nombre, QWidget* parent)
{
    auto* label = new QLabel(texto, parent);
    if (!nombre.isEmpty())
        label->setObjectName(nombre);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// A row with one primary button at the right.
QPushButton* boton_a_la_derecha(const QString& texto, QVBoxLayout* layout, QWidget* parent)
{
    auto* fila = new QHBoxLayout;
    fila->addStretch(1);
    auto* boton = new QPushButton(texto, parent);
    boton->setObjectName(QStringLiteral("primario"));
    fila->addWidget(boton);
    layout->addLayout(fila);
    return boton;
}

}  // namespace

// refrescar() is not called here: the labels it fills belong to the derived classes and do not
// exist yet, so each derived constructor calls it as its last step.
DialogoDigitos::DialogoDigitos(int max_digitos, QWidget* parent)
    : QDialog(parent)
    , max_digitos_(max_digitos)
{
    setStyleSheet(theme::qss());
    cuenta_ = new QTimer(this);
    cuenta_->setInterval(1000);
    connect(cuenta_, &QTimer::timeout, this, [this] {
        // The tick that finds the wait over stops the timer and still refreshes, otherwise the
        // last notice would stay on screen.
        if (espera() == 0)
            cuenta_->stop();
        refrescar();
    });
    // A wait may already be running when the dialog opens, for instance after failures in an
    // earlier one.
    if (espera() > 0)
        cuenta_->start();
}

int DialogoDigitos::espera() const
{
    // A wait that cannot be read counts as none, so the timer and the redraws that ask for it
    // never throw.
    try {
        return clave_operador::espera_restante();
    } catch (const std::exception&) {
        return 0;
    }
}

// Tries the typed digits once and starts the countdown if the attempt brought a wait. It leaves
// digitos_ alone; the caller clears it and shows the outcome.
clave_operador::Resultado DialogoDigitos::intentar_clave()
{
    clave_operador::Intento r{clave_operador::Resultado::incorrecta};
    try {
        r = clave_operador::intentar(digitos_);
    } catch (const std::exception&) {
        // A count the database refuses to keep must not lock the operator
        // out, nor let an exception leave the key handler.
        r.resultado = clave_operador::clave_correcta(digitos_) ? clave_operador::Resultado::correcta
                                                               : clave_operador::Resultado::incorrecta;
    }
    // start() on a running timer would begin its second anew and delay the next tick, hence the
    // check.
    if (r.espera_s > 0 && !cuenta_->isActive())
        cuenta_->start();
    return r.resultado;
}

// Sorts the keys for both code dialogs. The digits live in digitos_, not in a text field, so
// nothing shows until refrescar() runs; unknown keys go on to QDialog.
void DialogoDigitos::keyPressEvent(QKeyEvent* evento)
{
    const int k = evento->key();
    // A sticky key or a finger resting on it must not fill the display.
    if (evento->isAutoRepeat() && k != Qt::Key_Escape)
        return;
    if (k >= Qt::Key_0 && k <= Qt::Key_9) {
        // Digits past the limit are dropped without a message. The key codes of 0 to 9 are
        // consecutive, so Key_7 - Key_0 = 7 gives the character '7'.
        if (digitos_.size() < max_digitos_)
            digitos_ += QLatin1Char(static_cast<char>('0' + (k - Qt::Key_0)));
        refrescar();
    } else if (k == Qt::Key_Return || k == Qt::Key_Enter) {
        confirmar();
    } else if (k == Qt::Key_Delete || k == Qt::Key_Period || k == Qt::Key_Backspace) {
        // On an empty entry chop() does nothing, but al_borrar() still runs, so the key also
        // dismisses an error. It has to come before refrescar(), which draws from the state it
        // resets.
        digitos_.chop(1);
        al_borrar();
        refrescar();
    } else if (k == Qt::Key_Escape) {
        reject();
    } else {
        QDialog::keyPressEvent(evento);
    }
}

// Asks for the operator's code in one step. The dialog stays open after a wrong code and ends only
// by the right one or by being cancelled.
DialogoClave::DialogoClave(QWidget* parent, const QString& titulo)
    : DialogoDigitos(MAX_DIGITOS, parent)
{
    setWindowTitle(titulo);
    setFixedSize(px(440), px(230));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(px(28), px(24), px(28), px(24));
    layout->setSpacing(px(14));
    layout->addWidget(rotulo_centrado(titulo, QStringLiteral("seccion"), this));
    visor_ = rotulo_centrado(QString(), QStringLiteral("visor"), this);
    layout->addWidget(visor_);
    pista_ = rotulo_centrado(PISTA_CLAVE, QStringLiteral("ayuda"), this);
    pista_->setWordWrap(true);
    layout->addWidget(pista_);
    refrescar();
}

// Blocks in the dialog's own event loop until it closes; cancelling gives false, just as never
// entering the right code does.
bool DialogoClave::pedir(QWidget* parent, const QString& titulo)
{
    DialogoClave dialogo(parent, titulo);
    return dialogo.exec() == QDialog::Accepted;
}

void DialogoClave::confirmar()
{
    if (intentar_clave() == clave_operador::Resultado::correcta) {
        accept();
        return;
    }
    // The digits are cleared together with setting the error, because refrescar() shows "ERROR"
    // only over an empty entry.
    digitos_.clear();
    error_ = true;
    refrescar();
}

void DialogoClave::al_borrar()
{
    error_ = false;
}

void DialogoClave::refrescar()
{
    // After a wrong code the display reads "ERROR"; typing 1 turns it into "*", still in the error
    // colour, and deleting that digit resets error_ and brings back the plain underscores.
    visor_->setText(error_ && digitos_.isEmpty() ? QStringLiteral("ERROR") : enmascarado(digitos_));
    visor_->setStyleSheet(error_ ? color_error() : QString());
    const int n = espera();
    // A running wait takes the place of the key hint. The timer calls this each second, so the
    // text counts down and the hint returns at zero.
    pista_->setText(n > 0 ? clave_operador::texto_espera(n) : PISTA_CLAVE);
    pista_->setStyleSheet(n > 0 ? color_error() : QString());
}

// Changes the operator's code in three steps within one window: current code, new code,
// repetition. paso_ selects the step, and the same display and notice line serve all of them.
DialogoCambiarClave::DialogoCambiarClave(QWidget* parent)
    : DialogoDigitos(MAX_DIGITOS, parent)
{
    setWindowTitle(QStringLiteral("Cambiar la clave del operador"));
    setFixedSize(px(470), px(280));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(px(28), px(24), px(28), px(22));
    layout->setSpacing(px(12));
    encabezado_ = rotulo_centrado(QString(), QStringLiteral("seccion"), this);
    layout->addWidget(encabezado_);
    visor_ = rotulo_centrado(QString(), QStringLiteral("visor"), this);
    layout->addWidget(visor_);
    nota_ = rotulo_centrado(QString(), QString(), this);
    nota_->setWordWrap(true);
    layout->addWidget(nota_);
    auto* ayuda = rotulo_centrado(QStringLiteral("Digita y pulsa ENTER   ·   SUPR borra   ·   ESC cancela\n"
                                                 "La clave debe tener entre 4 y 8 digitos"),
        QStringLiteral("ayuda"), this);
    ayuda->setWordWrap(true);
    layout->addWidget(ayuda);
    refrescar();
}

// Headings by step name. paso() has to return one of these keys, since value() gives an empty
// heading for any other.
const QMap<QString, QString> DialogoCambiarClave::ROTULOS = {
    {QStringLiteral("actual"), QStringLiteral("CLAVE ACTUAL")},
    {QStringLiteral("nueva"), QStringLiteral("CLAVE NUEVA")},
    {QStringLiteral("repetir"), QStringLiteral("REPITE LA CLAVE NUEVA")},
};

bool DialogoCambiarClave::pedir(QWidget* parent)
{
    DialogoCambiarClave dialogo(parent);
    return dialogo.exec() == QDialog::Accepted;
}

// Handles ENTER for the current step. Leaving the switch with break advances to the next step;
// each return stays in the dialog's present step, goes back, or closes it.
void DialogoCambiarClave::confirmar()
{
    switch (paso_) {
    case 0:
        if (intentar_clave() != clave_operador::Resultado::correcta) {
            // Asked again after the attempt, because this very failure may have started the wait,
            // and its text then replaces the plain message.
            const int n = espera();
            return fallar(n > 0 ? clave_operador::texto_espera(n) : QStringLiteral("La clave actual no es correcta"));
        }
        break;
    case 1:
        // "123" is refused and "1234" passes. The upper bound repeats the limit that the key
        // handler already applies while typing.
        if (digitos_.size() < 4 || digitos_.size() > MAX_DIGITOS)
            return fallar(QStringLiteral("La clave nueva debe tener entre 4 y 8 digitos"));
        nueva_ = digitos_;
        break;
    default:
        if (digitos_ != nueva_) {
            nueva_.clear();
            // Back to typing the new code, not the current one, which was already accepted. paso_
            // is set before fallar() because its refresh takes the heading from it.
            paso_ = 1;
            return fallar(QStringLiteral("Las dos claves no coinciden. Vuelve a escribirla"));
        }
        try {
            dialogos::guardar_clave(nueva_);
        } catch (const std::exception&) {
            // An exception out of a key handler would end the program; the
            // operator can retry the repetition or cancel.
            return fallar(QStringLiteral("No se pudo guardar la clave nueva"));
        }
        accept();
        return;
    }
    // Reached only by an accepted step 0 or 1; the old message is removed so that it does not
    // stand under the next heading.
    ++paso_;
    digitos_.clear();
    nota_->clear();
    nota_->setStyleSheet(QString());
    refrescar();
}

// Shows why a step failed and empties the entry for another try. It never changes paso_, so the
// caller picks the step to retry. On step 0 the refresh may replace the message with the wait.
void DialogoCambiarClave::fallar(const QString& mensaje)
{
    nota_->setText(mensaje);
    nota_->setStyleSheet(color_error() + QStringLiteral(" font-weight: 600;"));
    digitos_.clear();
    refrescar();
}

void DialogoCambiarClave::refrescar()
{
    encabezado_->setText(ROTULOS.value(paso()));
    visor_->setText(enmascarado(digitos_));
    // Later steps leave the notice line alone, so a message about the new code survives typing and
    // timer ticks.
    if (paso_ != 0)
        return;
    // The current code's step counts the wait down on its notice line.
    if (const int n = espera(); n > 0) {
        nota_->setText(clave_operador::texto_espera(n));
        nota_->setStyleSheet(color_error() + QStringLiteral(" font-weight: 600;"));
        nota_espera_ = true;
    } else if (nota_espera_) {
        // Only a notice written by the countdown is cleared here. Without nota_espera_, the first
        // digit typed after a wrong code would wipe the message from fallar().
        nota_->clear();
        nota_->setStyleSheet(QString());
        nota_espera_ = false;
    }
}

// Help page that almost any key closes. Neither the text nor the button takes the focus, so keys
// arrive at the dialog itself, and the size is worked out last, once the layout is complete.
DialogoAyuda::DialogoAyuda(QWidget* parent)
    : QDialog(parent)
{
    setStyleSheet(theme::qss());
    setWindowTitle(QStringLiteral("Como usar la tocalia"));
    setMinimumSize(px(720), px(560));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(px(26), px(22), px(26), px(20));
    layout->setSpacing(px(14));
    layout->addWidget(rotulo_centrado(QStringLiteral("COMO USAR LA TOCALIA"), QStringLiteral("seccion"), this));
    navegador_ = new QTextBrowser(this);
    navegador_->setFocusPolicy(Qt::NoFocus);
    navegador_->setOpenLinks(false);
    navegador_->setOpenExternalLinks(false);
    layout->addWidget(navegador_, 1);
    auto* cerrar = boton_a_la_derecha(QStringLiteral("Cerrar"), layout, this);
    // A focused button would keep the arrows (a keypad without Num Lock
    // sends them) from reaching keyPressEvent, and they must close it too.
    cerrar->setFocusPolicy(Qt::NoFocus);
    connect(cerrar, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(
        rotulo_centrado(QStringLiteral("Pulsa cualquier tecla para volver"), QStringLiteral("ayuda"), this));
    ajustar_a_pantalla();
}

void DialogoAyuda::ajustar_a_pantalla()
{
    // The dialog has not been shown yet, so the parent's window tells which screen it will appear
    // on.
    const QWidget* referencia = parentWidget() ? parentWidget()->window() : this;
    const QScreen* pantalla = referencia->screen();
    const QRect zona = pantalla ? pantalla->availableGeometry() : QRect(0, 0, px(720), px(560));
    const int margen = px(12);
    const int ancho = std::max(1, std::min(px(720), zona.width() - 2 * margen));
    const int alto_max = std::max(1, zona.height() - 2 * margen);
    // The design sizes where they fit; on a small screen or a large scale,
    // the screen.
    setMinimumSize(ancho, std::min(px(560), alto_max));
    // The page shrinks until it fits, no smaller than 12-pixel text; past
    // that the page keys scroll it.
    const double minimo = std::min(1.0, 12.0 / px(16));
    int alto = alto_max;
    for (double factor = 1.0;; factor -= 0.05) {
        factor_ = std::max(factor, minimo);
        navegador_->setHtml(pagina(factor_));
        // Sized and laid out at full height before measuring, since the viewport's width decides
        // where the text wraps and so how tall the page is.
        resize(ancho, alto_max);
        layout()->activate();
        QTextDocument* doc = navegador_->document();
        doc->setTextWidth(navegador_->viewport()->width());
        // Everything but the text: in a dialog 700 high with a viewport of 540 this is 160, so a
        // document 420.3 high needs 160 + 421 = 581.
        const int cromo = height() - navegador_->viewport()->height();
        alto = cromo + static_cast<int>(std::ceil(doc->size().height()));
        // The second condition ends the loop when the page is too tall even at the smallest
        // factor; the scroll bar covers the rest.
        if (alto <= alto_max || factor_ <= minimo)
            break;
    }
    // clamp() needs its lower bound not above the upper one, which holds because the minimum
    // height was set to at most alto_max.
    resize(ancho, std::clamp(alto, minimumHeight(), alto_max));
}

// Builds the page as HTML. One factor scales text, padding and column width together, so a smaller
// page keeps its proportions.
QString DialogoAyuda::pagina(double factor)
{
    const Paleta& c = p();
    // Blanks in the key labels are part of them; HTML would fold them.
    const auto tecla = [](const QString& t) { return QString(t).replace(QLatin1Char(' '), QStringLiteral("&nbsp;")); };
    const auto fila = [&](const QString& clave, const QString& texto) {
        // One key-column width for the three tables, so their texts line up.
        return QStringLiteral("<tr><td nowrap width=\"%6\" style=\"color:%1; font-family:'Consolas', monospace;"
                              " font-weight:800; padding-top:%2; padding-bottom:%2; padding-right:%3;\">%4</td>"
                              "<td style=\"padding-top:%2; padding-bottom:%2;\">%5</td></tr>")
            .arg(c.acento, fuente(5 * factor), fuente(16 * factor), tecla(clave), texto,
                QString::number(px(110 * factor)));
    };
    const auto seccion = [&](const QString& titulo, const QString& filas) {
        return QStringLiteral("<div style=\"color:%1; font-weight:700; letter-spacing:%2; margin-top:%3;\">%4</div>"
                              "<table width=\"100%\" cellspacing=\"0\" cellpadding=\"0\">%5</table>")
            .arg(c.marca, fuente(2 * factor), fuente(18 * factor), titulo, filas);
    };

    QString comandos;
    // The table is read from the keymap, so commands listed there appear here without a second
    // list to maintain.
    for (const QString& codigo : keymap::comandos_del_cliente())
        comandos += fila(codigo, keymap::descripcion(codigo));

    return QStringLiteral("<div style=\"font-size:%1; color:%2;\">").arg(fuente(16 * factor), c.texto) +
        seccion(QStringLiteral("PARA PEDIR UNA CANCION"),
            fila(QStringLiteral("01-99"),
                QStringLiteral("Numero del <b>genero</b> o del <b>artista</b> que ves en la lista")) +
                fila(QStringLiteral("1000+"),
                    QStringLiteral("<b>Codigo de la cancion</b>: se digita y entra a la cola")) +
                fila(QStringLiteral("ENTER"), QStringLiteral("Confirma lo que digitaste"))) +
        seccion(QStringLiteral("TECLAS"),
            fila(QStringLiteral("SUPR  ."), QStringLiteral("Borra un digito. Con el visor vacio, vuelve atras")) +
                fila(QStringLiteral("/    *"), QStringLiteral("Pagina anterior y siguiente"))) +
        seccion(QStringLiteral("COMANDOS"), comandos) +
        QStringLiteral("<p style=\"color:%1; margin-top:%2;\">Los comandos de tres cifras se digitan y se "
                       "confirman con ENTER, desde cualquier pantalla.</p></div>")
            .arg(c.texto_tenue, fuente(20 * factor));
}

void DialogoAyuda::keyPressEvent(QKeyEvent* evento)
{
    const int k = evento->key();
    // Modifiers must not close the dialog: on many keyboards "*" and "/" need Shift, whose own key
    // press arrives first.
    if (k == Qt::Key_Shift || k == Qt::Key_Control || k == Qt::Key_Alt) {
        QDialog::keyPressEvent(evento);
        return;
    }
    // A page that does not fit turns with the keypad's page keys.
    QScrollBar* barra = navegador_->verticalScrollBar();
    // The maximum is above 0 only when the text overflows; on a page that fits, the same keys
    // close the dialog like any other.
    if (barra->maximum() > 0) {
        if (k == Qt::Key_Asterisk || k == Qt::Key_Plus || k == Qt::Key_Equal || k == Qt::Key_PageDown) {
            barra->triggerAction(QAbstractSlider::SliderPageStepAdd);
            return;
        }
        if (k == Qt::Key_Slash || k == Qt::Key_Minus || k == Qt::Key_PageUp) {
            barra->triggerAction(QAbstractSlider::SliderPageStepSub);
            return;
        }
    }
    accept();
}

// Shows a titled text of any length, scrolled when it does not fit, with one button to close it.
DialogoTexto::DialogoTexto(QWidget* parent, const QString& titulo, const QString& cuerpo)
    : QDialog(parent)
{
    setStyleSheet(theme::qss());
    setWindowTitle(titulo);
    setMinimumSize(px(640), px(420));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(px(24), px(20), px(24), px(18));
    layout->setSpacing(px(12));
    auto* encabezado = new QLabel(titulo.toUpper(), this);
    encabezado->setObjectName(QStringLiteral("seccion"));
    layout->addWidget(encabezado);
    navegador_ = new QTextBrowser(this);
    // A single "<" makes the whole body HTML, where line breaks fold into spaces; a plain text
    // holding something like "3 < 5" must therefore be written as HTML by the caller.
    if (cuerpo.contains(QLatin1Char('<')))
        navegador_->setHtml(cuerpo);
    else
        navegador_->setPlainText(cuerpo);
    layout->addWidget(navegador_, 1);
    auto* entendido = boton_a_la_derecha(QStringLiteral("Entendido"), layout, this);
    connect(entendido, &QPushButton::clicked, this, &QDialog::accept);
}

// Returns only after the dialog is closed, and reports nothing about how that happened.
void DialogoTexto::mostrar(QWidget* parent, const QString& titulo, const QString& cuerpo)
{
    DialogoTexto dialogo(parent, titulo, cuerpo);
    dialogo.exec();
}

}  // namespace tocalia::ui
