// The requests tab's button handlers, called directly by its tests and the
// gallery (the tab keeps them private).
#pragma once

#include "tocalia/ui/admin/admin_pedidos.h"

#include <QLineEdit>

// Forwards calls and field pointers from the requests tab to its tests and the gallery. The
// methods are static and take the tab by reference, so the struct holds no state and runs the
// tab's own code, not a copy of it. The field getters hand out the tab's own pointers: the caller
// must not delete them, nor use them once the tab is gone.
struct tocalia::test::AccesoPedidos {
    static void guardar_relay(ui::PestanaPedidos& t) { t.guardar_relay(); }
    static void alternar_relay(ui::PestanaPedidos& t) { t.alternar_relay(); }
    static void refrescar_relay(ui::PestanaPedidos& t) { t.refrescar_relay(); }
    static void qr_relay(ui::PestanaPedidos& t, bool silencioso = false) { t.qr_relay(silencioso); }
    static QString url_publica_relay(ui::PestanaPedidos& t) { return t.url_publica_relay(); }
    static void guardar_qr(ui::PestanaPedidos& t) { t.guardar_qr(); }
    static void abrir_relay(ui::PestanaPedidos& t) { t.abrir_relay(); }
    static QLineEdit* campo_servidor(const ui::PestanaPedidos& t) { return t.servidor_; }
    static QLineEdit* campo_identificador(const ui::PestanaPedidos& t) { return t.identificador_; }
    static QLineEdit* campo_secreto(const ui::PestanaPedidos& t) { return t.secreto_; }
    static QLineEdit* campo_pin(const ui::PestanaPedidos& t) { return t.pin_; }
};
