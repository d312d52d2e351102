// The remote inbox drain, run directly by the tests while the GUI thread is
// held (RemotoEngine keeps it private).
#pragma once

#include "tocalia/remote/api.h"

struct tocalia::test::AccesoRemoto {
    static void atender_peticiones_remotas(RemotoEngine& remoto) { remoto.atender_peticiones_remotas(); }
};
