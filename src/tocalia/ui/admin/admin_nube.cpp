/*
 * Lists the cloud music services in a table and lets the operator link or unlink the selected one.
 * A row carries its provider's key, and the actions turn the current row back into a provider
 * through that key, so the table is the only record of what is selected. Filling the table asks
 * each provider for its state, selects the first row and then refreshes the detail text and the
 * link button. Linking and unlinking both finish by refilling the table, since either can change a
 * state.
 */
#include "tocalia/ui/admin/admin_nube.h"

#include "tocalia/ui/admin/admin.h"
#include "tocalia/ui/admin/uihelpers.h"
#include "tocalia/ui/theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tocalia::ui {

using theme::px;

namespace {
// The state keeps its level's colour on a selected row too (the style
// sheet gives selected items one text colour, and a row is always selected).
class ColorDeEstado : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Works in two passes: the style paints the cell with its text removed, then the text is drawn
    // by hand in the item's own foreground colour.
    void paint(QPainter* pintor, const QStyleOptionViewItem& opcion, const QModelIndex& indice) const override
    {
        QStyleOptionViewItem o(opcion);
        initStyleOption(&o, indice);
        const QString texto = o.text;
        // With the text left in, the style would draw it too, in its own colour, under the one
        // drawn below.
        o.text.clear();
        const QWidget* w = o.widget;
        QStyle* estilo = w ? w->style() : QApplication::style();
        estilo->drawControl(QStyle::CE_ItemViewItem, &o, pintor, w);
        const QRect zona = estilo->subElementRect(QStyle::SE_ItemViewItemText, &o, w);
        // The font and pen set here must not carry over to the cells painted next with the same
        // painter.
        pintor->save();
        pintor->setFont(o.font);
        pintor->setPen(indice.data(Qt::ForegroundRole).value<QBrush>().color());
        pintor->drawText(zona, static_cast<int>(o.displayAlignment | Qt::AlignVCenter), texto);
        pintor->restore();
    }
};
}  // namespace

PestanaNube::PestanaNube(VentanaAdmin& ventana, QWidget* parent)
    : PestanaAdmin(parent)
    , ventana_(ventana)
{
    auto* v = new QVBoxLayout(this);
    v->setSpacing(12);
    lista_ = new QTreeWidget;
    lista_->setHeaderLabels({QStringLiteral("Servicio"), QStringLiteral("Estado"), QStringLiteral("Como funciona")});
    lista_->setRootIsDecorated(false);
    lista_->setAlternatingRowColors(true);
    lista_->setMaximumHeight(px(150));
    lista_->setItemDelegateForColumn(1, new ColorDeEstado(lista_));
    lista_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    lista_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    lista_->header()->setSectionResizeMode(2, QHeaderView::Stretch);
    lista_->header()->setStretchLastSection(true);
    connect(lista_, &QTreeWidget::itemSelectionChanged, this, &PestanaNube::mostrar_detalle_nube);
    v->addWidget(lista_);

    // Turns a member function into a button slot that runs through uihelpers::a_salvo. The inner
    // lambda copies `operacion`, because it runs long after this constructor has returned.
    const auto a_salvo = [this](void (PestanaNube::*operacion)()) {
        return [this, operacion] {
            uihelpers::a_salvo(this, QStringLiteral("Spotify / YouTube"), [&] { (this->*operacion)(); });
        };
    };
    vincular_ = uihelpers::boton(QStringLiteral("Vincular cuenta"), a_salvo(&PestanaNube::vincular_nube), true);
    desvincular_ =
        uihelpers::boton(QStringLiteral("Desvincular"), a_salvo(&PestanaNube::desvincular_nube), false, true);
    v->addLayout(uihelpers::fila_botones({vincular_, desvincular_}));

    detalle_ = new QPlainTextEdit;
    detalle_->setReadOnly(true);
    v->addWidget(detalle_, 1);

    // Comes last because it fills the list and then writes to the detail box and the link button,
    // which must exist by now.
    cargar_nube();
}

void PestanaNube::recargar()
{
    PestanaAdmin::recargar();
    cargar_nube();
}

void PestanaNube::cargar_nube()
{
    const Paleta& c = theme::p();
    // Clearing the list and choosing a row would each fire itemSelectionChanged and refresh the
    // detail halfway through. The signals stay blocked until the end, and the one refresh needed
    // is called by hand.
    const QSignalBlocker quieto(lista_);
    lista_->clear();
    for (cloud::ProveedorNube* prov : cloud::proveedores()) {
        cloud::EstadoNube e;
        // Caught per provider, so one service that fails still gets a row and the ones after it
        // are listed.
        try {
            e = prov->estado();
        } catch (const std::exception& fallo) {
            // The settings could not be read: the row says why.
            e = {cloud::NO_DISPONIBLE, QStringLiteral("Error"), texto_del_fallo(fallo)};
        }
        auto* fila = new QTreeWidgetItem(lista_, {prov->nombre(), e.etiqueta, e.resumen});
        // The key that proveedor_nube() reads back to find the provider.
        fila->setData(0, Qt::UserRole, prov->clave());
        fila->setToolTip(2, e.resumen);  // the column may cut it on a small screen
        const QString& color = e.nivel == cloud::LISTO ? c.ok
            : e.nivel == cloud::PARCIAL                ? c.acento
            : e.nivel == cloud::NO_DISPONIBLE          ? c.error
                                                       : c.texto_tenue;
        fila->setForeground(1, QColor(color));
    }
    if (lista_->topLevelItemCount() > 0)
        lista_->setCurrentItem(lista_->topLevelItem(0));
    mostrar_detalle_nube();
}

cloud::ProveedorNube* PestanaNube::proveedor_nube() const
{
    const QTreeWidgetItem* fila = lista_->currentItem();
    return fila ? cloud::proveedor(fila->data(0, Qt::UserRole).toString()) : nullptr;
}

void PestanaNube::mostrar_detalle_nube()
{
    cloud::ProveedorNube* prov = proveedor_nube();
    if (!prov)
        return;
    detalle_->setPlainText(prov->detalle());
    vincular_->setEnabled(prov->puede_vincular());
}

// The returned function holds `parent` as a plain pointer, so that widget must outlive it.
// Cancelling gives nullopt, which differs from accepting an empty text.
cloud::Preguntar PestanaNube::preguntar_con_dialogo(QWidget* parent)
{
    return [parent](const cloud::PreguntaTexto& pregunta) -> std::optional<QString> {
        QInputDialog dialogo(parent);
        dialogo.setWindowTitle(pregunta.titulo);
        dialogo.setLabelText(pregunta.etiqueta);
        dialogo.setTextValue(pregunta.inicial);
        dialogo.setTextEchoMode(pregunta.secreto ? QLineEdit::Password : QLineEdit::Normal);
        dialogo.setInputMethodHints(pregunta.secreto ? Qt::ImhSensitiveData | Qt::ImhNoPredictiveText : Qt::ImhNone);
        if (dialogo.exec() != QDialog::Accepted)
            return std::nullopt;
        return dialogo.textValue();
    };
}

void PestanaNube::vincular_nube()
{
    cloud::ProveedorNube* prov = proveedor_nube();
    if (!prov)
        return;
    const QString mensaje = prov->vincular(preguntar_con_dialogo(&ventana_));
    // The reload moves the selection back to the first row. `prov` was taken before it, so the
    // message below still names the service that was linked.
    cargar_nube();
    mostrar_detalle_nube();
    if (!mensaje.isEmpty())
        QMessageBox::information(this, prov->nombre(), mensaje);
}

void PestanaNube::desvincular_nube()
{
    cloud::ProveedorNube* prov = proveedor_nube();
    if (!prov)
        return;
    prov->desvincular();
    cargar_nube();
    mostrar_detalle_nube();
}

}  // namespace tocalia::ui
