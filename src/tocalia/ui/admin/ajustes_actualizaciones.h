// The settings tab's "Actualizaciones" group: the installed version and the
// state of the engine's announced update (refreshed every 1.5 s), "Instalar
// ahora", and the automatic-install settings. Installing closes the
// administration and the customer window, so the install script can replace
// the program. GUI thread only.
#pragma once

#include "tocalia/ui/admin/ajustes_controles.h"

class QLabel;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace tocalia::test {
struct AccesoAjustes;
}

namespace tocalia::ui {

class VentanaAdmin;

class GrupoActualizaciones : public GrupoAjustes {
    Q_OBJECT
public:
    explicit GrupoActualizaciones(VentanaAdmin& admin, QWidget* parent = nullptr);

private:
    friend struct test::AccesoAjustes;

    void refrescar_version();
    void instalar_ahora();
    void agregar_ajustes(QVBoxLayout* v);

    VentanaAdmin& admin_;
    QLabel* version_ = nullptr;
    QPushButton* instalar_ = nullptr;
    QTimer* reloj_version_ = nullptr;
};

}  // namespace tocalia::ui
