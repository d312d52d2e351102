// The cloud tab's reload of its rows, called directly by its tests (the tab
// keeps it private).
#pragma once

#include "tocalia/ui/admin/admin_nube.h"

struct tocalia::test::AccesoNube {
    static void cargar_nube(ui::PestanaNube& pestana) { pestana.cargar_nube(); }
};
