// The administration's "Spotify / YouTube" tab: the cloud music services
// with their state, the detail of the selected one, and linking or
// unlinking it (through the provider's own questions, asked here in modal
// input dialogs). GUI thread.
#pragma once

#include "tocalia/ui/admin/pestana_admin.h"

#include "tocalia/remote/cloud.h"

#include <QWidget>

class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

namespace tocalia::test {
struct AccesoNube;
}

namespace tocalia::ui {

class VentanaAdmin;

class PestanaNube : public PestanaAdmin {
    Q_OBJECT
public:
    explicit PestanaNube(VentanaAdmin& ventana, QWidget* parent = nullptr);
    void recargar() override;

    // What linking asks with: a modal input dialog over `parent`.
    static cloud::Preguntar preguntar_con_dialogo(QWidget* parent);

    QTreeWidget* lista() const { return lista_; }
    QPushButton* boton_vincular() const { return vincular_; }
    QPushButton* boton_desvincular() const { return desvincular_; }
    QPlainTextEdit* detalle() const { return detalle_; }

private:
    friend struct test::AccesoNube;

    // Rows for every service, the state coloured by its level; selects the
    // first row. Also after a theme change.
    void cargar_nube();
    // The selected row's provider, or null.
    cloud::ProveedorNube* proveedor_nube() const;
    void mostrar_detalle_nube();
    void vincular_nube();
    void desvincular_nube();

    VentanaAdmin& ventana_;
    QTreeWidget* lista_ = nullptr;
    QPushButton* vincular_ = nullptr;
    QPushButton* desvincular_ = nullptr;
    QPlainTextEdit* detalle_ = nullptr;
};

}  // namespace tocalia::ui
