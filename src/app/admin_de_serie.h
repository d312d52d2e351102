// The administration the kiosk opens for "009": the customer window only
// knows a factory, so ui/screen needs nothing of ui/admin.
#pragma once

#include "tocalia/ui/admin/admin.h"

#include <QDialog>
#include <QWidget>
#include <memory>

namespace tocalia::app {

inline std::unique_ptr<QDialog> admin_de_serie(Engine& engine, QWidget* padre)
{
    return std::make_unique<ui::VentanaAdmin>(engine, padre);
}

}  // namespace tocalia::app
