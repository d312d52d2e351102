// The hardware tab's handlers its tests call directly (the tab keeps them
// private).
#pragma once

#include "tocalia/ui/admin/hardware_tab.h"

#include <QString>

struct tocalia::test::AccesoHardware {
    static bool aprender(ui::PestanaHardware& pestana, const QString& accion) { return pestana.aprender(accion); }
    static void probar_puerto(ui::PestanaHardware& pestana) { pestana.probar_puerto(); }
};
