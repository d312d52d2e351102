// The library tab's tree reload, selection and scan wait, called directly by
// its tests and the benchmarks (the tab keeps them private).
#pragma once

#include "tocalia/ui/admin/admin_biblioteca.h"

#include <QTreeWidget>

struct tocalia::test::AccesoBiblioteca {
    using P = ui::PestanaBiblioteca;
    static void cargar_arbol(P& p) { p.cargar_arbol(); }
    static std::optional<P::Seleccion> seleccion_actual(const P& p) { return p.seleccion_actual(); }
    static void esperar_escaneo(P& p, int ms) { p.esperar_escaneo(ms); }
    static QTreeWidget* arbol(const P& p) { return p.arbol_; }
    // The songs listed for the selection or the search.
    static QTreeWidget* canciones(const P& p) { return p.canciones_; }
};
