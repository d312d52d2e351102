// The settings tab's widgets and the handlers its tests call directly (the
// tab keeps them private).
#pragma once

#include "tocalia/ui/admin/admin_ajustes.h"

#include <QLabel>
#include <QPushButton>
#include <QString>

struct tocalia::test::AccesoAjustes {
    using P = ui::PestanaAjustes;
    static QLabel* estado_clave(const P& p) { return p.identidad_->estado_clave(); }
    static QLabel* estado_sonoridad(const P& p) { return p.sonoridad_->estado(); }
    static QLabel* etiqueta_version(const P& p) { return p.actualizaciones_->etiqueta_version(); }
    static QLabel* vista_logo(const P& p) { return p.apariencia_->vista_logo(); }
    static QPushButton* boton_analizar(const P& p) { return p.sonoridad_->boton_analizar(); }
    static QPushButton* boton_borrar_mediciones(const P& p) { return p.sonoridad_->boton_borrar_mediciones(); }
    static QPushButton* boton_instalar(const P& p) { return p.actualizaciones_->boton_instalar(); }
    static QPushButton* boton_cambiar_clave(const P& p) { return p.identidad_->boton_cambiar_clave(); }
    static QPushButton* boton_quitar_logo(const P& p) { return p.apariencia_->boton_quitar_logo(); }
    static QPushButton* boton_cargar_logo(const P& p, const QString& variante)
    {
        return p.apariencia_->boton_cargar_logo(variante);
    }
    static void fin_analisis(P& p, const sonoridad::Resumen& resumen) { p.sonoridad_->fin_analisis(resumen); }
    static void refrescar_version(P& p) { p.actualizaciones_->refrescar_version(); }
    static void instalar_ahora(P& p) { p.actualizaciones_->instalar_ahora(); }
};
