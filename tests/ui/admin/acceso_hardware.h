// The hardware tab's handlers its tests call directly (the tab keeps them
// private).
#pragma once

#include "tocalia/ui/admin/hardware_tab.h"

#include <QLabel>
#include <QString>
#include <QTreeWidget>

struct tocalia::test::AccesoHardware {
    static bool aprender(ui::PestanaHardware& pestana, const QString& accion) { return pestana.aprender(accion); }
    static void probar_puerto(ui::PestanaHardware& pestana) { pestana.probar_puerto(); }
    static QTreeWidget* tabla(const ui::PestanaHardware& pestana) { return pestana.tabla_; }
    static QLabel* saldo(const ui::PestanaHardware& pestana) { return pestana.saldo_; }
};
