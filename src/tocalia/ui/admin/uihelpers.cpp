/*
 * Builds the pieces that the administration's tabs share, from scrolling columns to buttons, and
 * ties controls to stored settings. New widgets come back without a parent, so the caller must
 * place them in a layout, which gives them an owner. A control is tagged with its setting's key by
 * ligar_ajuste; mostrar_ajustes later finds it by that tag and fills it from the configuration.
 */
#include "tocalia/ui/admin/uihelpers.h"

#include "tocalia/core/config.h"
#include "tocalia/ui/admin/admin.h"
#include "tocalia/ui/screen/dialogos.h"
#include "tocalia/ui/theme.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

namespace tocalia::ui::uihelpers {

using theme::px;

// Returns the outer page, to be placed by the caller, and the column inside the scroll area, to be
// filled by it.
std::pair<QWidget*, QVBoxLayout*> pagina_con_scroll(int margen, int espaciado)
{
    auto* pagina = new QWidget;
    auto* exterior = new QVBoxLayout(pagina);
    exterior->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // Makes the content follow the width of the visible area; without it the content would keep
    // its own size.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* contenido = new QWidget;
    auto* columna = new QVBoxLayout(contenido);
    columna->setContentsMargins(px(margen), px(margen), px(margen), px(margen));
    columna->setSpacing(px(espaciado));
    scroll->setWidget(contenido);
    exterior->addWidget(scroll);
    return {pagina, columna};
}

// The tab must not have a layout yet, as Qt refuses a second one on the same widget.
QVBoxLayout* pestana_con_scroll(QWidget* pestana)
{
    auto* exterior = new QVBoxLayout(pestana);
    exterior->setContentsMargins(0, 0, 0, 0);
    auto [pagina, columna] = pagina_con_scroll();
    exterior->addWidget(pagina);
    return columna;
}

QFormLayout* formulario()
{
    auto* f = new QFormLayout;
    f->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    f->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);
    f->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    f->setRowWrapPolicy(QFormLayout::DontWrapRows);
    f->setHorizontalSpacing(px(16));
    f->setVerticalSpacing(px(10));
    return f;
}

QLabel* nota(const QString& texto)
{
    auto* l = new QLabel(texto);
    l->setObjectName(QStringLiteral("nota"));
    l->setWordWrap(true);
    // The height given by the wrapped text is the least the label accepts, so a tight layout does
    // not cut its lines.
    l->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    l->setMinimumWidth(px(120));
    return l;
}

// `parent` is the parent of the dialog, not of the button. The click handler keeps that pointer,
// so the widget must live as long as the button can be pressed.
QPushButton* boton_ayuda(QWidget* parent, const QString& titulo, const QString& cuerpo)
{
    auto* b = new QPushButton(QStringLiteral("?"));
    b->setObjectName(QStringLiteral("ayudaBtn"));
    b->setCursor(Qt::PointingHandCursor);
    b->setToolTip(QStringLiteral("Como funciona: %1").arg(titulo));
    QObject::connect(b, &QPushButton::clicked, b, [parent, titulo, cuerpo] {
        DialogoTexto d(parent, titulo, cuerpo);
        d.exec();
    });
    return b;
}

QHBoxLayout* titulo_con_ayuda(
    QWidget* parent, const QString& texto, const QString& titulo_ayuda, const QString& cuerpo_ayuda)
{
    auto* fila = new QHBoxLayout;
    fila->setSpacing(px(8));
    auto* l = new QLabel(texto);
    l->setObjectName(QStringLiteral("seccion"));
    fila->addWidget(l);
    fila->addStretch(1);
    fila->addWidget(boton_ayuda(parent, titulo_ayuda, cuerpo_ayuda));
    return fila;
}

QHBoxLayout* fila_botones(std::initializer_list<QPushButton*> botones)
{
    auto* fila = new QHBoxLayout;
    fila->setSpacing(px(8));
    for (QPushButton* b : botones)
        fila->addWidget(b);
    // Takes up the spare width, so the buttons stay together on the left.
    fila->addStretch(1);
    return fila;
}

int alto_boton()
{
    return px(36);
}

// `primario` wins when both flags are set, since a widget has a single object name.
QPushButton* boton(const QString& texto, std::function<void()> slot, bool primario, bool peligro, const QString& ayuda)
{
    auto* b = new QPushButton(texto);
    if (primario)
        b->setObjectName(QStringLiteral("primario"));
    else if (peligro)
        b->setObjectName(QStringLiteral("peligro"));
    b->setMinimumHeight(alto_boton());
    b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // A button without a slot stays unconnected, because calling an empty std::function would
    // throw. The lambda also drops the checked state that clicked() carries.
    if (slot)
        QObject::connect(b, &QPushButton::clicked, b, [slot = std::move(slot)] { slot(); });
    if (!ayuda.isEmpty())
        b->setToolTip(ayuda);
    return b;
}

std::pair<QGroupBox*, QVBoxLayout*> grupo(const QString& titulo, int espaciado)
{
    auto* g = new QGroupBox(titulo);
    return {g, columna_de_grupo(g, espaciado)};
}

QVBoxLayout* columna_de_grupo(QGroupBox* g, int espaciado)
{
    auto* v = new QVBoxLayout(g);
    v->setContentsMargins(px(12), px(14), px(12), px(12));
    v->setSpacing(px(espaciado));
    return v;
}

std::pair<QScrollArea*, QVBoxLayout*> columna_con_scroll(int minimo, int maximo)
{
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMinimumWidth(px(minimo));
    scroll->setMaximumWidth(px(maximo));
    auto* contenido = new QWidget;
    auto* columna = new QVBoxLayout(contenido);
    // The margin on the right keeps the content off the vertical scroll bar.
    columna->setContentsMargins(0, 0, px(6), 0);
    columna->setSpacing(px(10));
    scroll->setWidget(contenido);
    return {scroll, columna};
}

namespace {

// Hands a wheel turn over an unfocused control on to its parents (the page's
// scroll area) instead of the control.
class RuedaSoloConFoco : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* objeto, QEvent* evento) override
    {
        if (evento->type() != QEvent::Wheel)
            return false;
        auto* w = qobject_cast<QWidget*>(objeto);
        if (!w || w->hasFocus())
            return false;
        // Both steps are needed: returning true keeps the event from the control, and leaving it
        // ignored makes Qt offer it to the parent. Accepted, the turn would be lost and the page
        // would not scroll.
        evento->ignore();
        return true;
    }
};

// One filter serves all controls. It is created on first use as a child of the application object,
// which must exist by then.
RuedaSoloConFoco& filtro_de_rueda()
{
    static auto* filtro = new RuedaSoloConFoco(qApp);
    return *filtro;
}

template <typename T> void sin_rueda(QWidget* raiz)
{
    // findChildren() leaves out the root itself, so the root is added when it is of the wanted
    // type.
    QList<T*> controles = raiz->findChildren<T*>();
    if (auto* propio = qobject_cast<T*>(raiz))
        controles << propio;
    for (T* c : controles) {
        // With WheelFocus the turn itself would give the control the focus, and the filter would
        // then let it through. StrongFocus still accepts Tab and clicks.
        if (c->focusPolicy() == Qt::WheelFocus)
            c->setFocusPolicy(Qt::StrongFocus);
        // Calling this again over the same widgets leaves a single filter on each.
        c->removeEventFilter(&filtro_de_rueda());
        c->installEventFilter(&filtro_de_rueda());
    }
}

}  // namespace

// Reaches only the controls that exist at the time of the call, so it belongs after the page has
// been built.
void rueda_solo_con_foco(QWidget* raiz)
{
    sin_rueda<QAbstractSpinBox>(raiz);
    sin_rueda<QComboBox>(raiz);
}

namespace {
const char* const CLAVE_AJUSTE = "clave_ajuste";
}

namespace {

// Qt's chooser, whose path field has the focus back, with the text as typed,
// after its own "not found" box: no window manager hands the focus back on a
// bare X server, and the operator would type into nothing.
class SelectorDeCarpeta : public QFileDialog {
public:
    using QFileDialog::QFileDialog;
    void accept() override
    {
        QFileDialog::accept();
        // Still visible and not accepted means that Qt refused the typed path and kept the chooser
        // open; in any other case there is no focus to restore.
        if (result() == QDialog::Accepted || !isVisible())
            return;
        if (auto* campo = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
            activateWindow();
            campo->setFocus(Qt::OtherFocusReason);
        }
    }
};

}  // namespace

// Cancelling returns an empty string, which the caller must tell apart from a folder.
QString elegir_carpeta(QWidget* padre, const QString& titulo, const QString& inicio)
{
    SelectorDeCarpeta dialogo(padre, titulo, inicio);
    // The path field that accept() looks up by name exists only in Qt's own chooser, not in the
    // system's.
    dialogo.setOption(QFileDialog::DontUseNativeDialog);
    dialogo.setOption(QFileDialog::ShowDirsOnly);
    dialogo.setFileMode(QFileDialog::Directory);
    if (dialogo.exec() != QDialog::Accepted || dialogo.selectedFiles().isEmpty())
        return {};
    return dialogo.selectedFiles().constFirst();
}

// Only tags the control; it neither loads the value nor stores changes.
void ligar_ajuste(QWidget* control, const QString& clave)
{
    control->setProperty(CLAVE_AJUSTE, clave);
}

void mostrar_ajustes(QWidget* raiz)
{
    const Config& cfg = get_config();
    for (QWidget* w : raiz->findChildren<QWidget*>()) {
        const QString clave = w->property(CLAVE_AJUSTE).toString();
        // A control with the focus is passed over, so a reload does not overwrite what the
        // operator is typing.
        if (clave.isEmpty() || w->hasFocus())
            continue;
        // Silences the control while it is filled; otherwise its change signal could store the
        // value that has just been read.
        const QSignalBlocker quieto(w);
        // A spin box offers its present value as the default. A combo box whose list lacks the
        // stored value gets -1 from findData() and falls back to its first entry.
        if (auto* s = qobject_cast<QSpinBox*>(w))
            s->setValue(cfg.get_int(clave, s->value()));
        else if (auto* c = qobject_cast<QCheckBox*>(w))
            c->setChecked(cfg.get_bool(clave));
        else if (auto* l = qobject_cast<QComboBox*>(w))
            l->setCurrentIndex(std::max(0, l->findData(cfg.get(clave))));
    }
}

// Runs the action and returns false once the operator has closed the warning about its failure.
// Only std::exception and its subclasses are caught; anything else thrown passes through to the
// caller.
bool a_salvo(QWidget* padre, const QString& titulo, const std::function<void()>& accion)
{
    try {
        accion();
        return true;
    } catch (const std::exception& e) {
        QMessageBox::warning(padre, titulo, texto_del_fallo(e));
        return false;
    }
}

}  // namespace tocalia::ui::uihelpers
