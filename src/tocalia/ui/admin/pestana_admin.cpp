/*
 * Default reload of a tab: controls bound to settings show the stored values again.
 */
#include "tocalia/ui/admin/pestana_admin.h"

#include "tocalia/ui/admin/uihelpers.h"

namespace tocalia::ui {

void PestanaAdmin::recargar()
{
    uihelpers::mostrar_ajustes(this);
}

}  // namespace tocalia::ui
