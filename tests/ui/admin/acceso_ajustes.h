// The settings tab's widgets and the handlers its tests call directly (the
// tab and its groups keep them private).
#pragma once

#include "tocalia/ui/admin/admin_ajustes.h"

#include <QLabel>
#include <QPushButton>
#include <QString>

// Forwards to the private widgets and handlers of the tab's groups, so the tab and these groups
// must name this struct as a friend. The getters hand out the live widgets, not copies; a test may
// use them only while the tab exists and must not delete them.
struct tocalia::test::AccesoAjustes {
    using P = ui::PestanaAjustes;
    // A const tab is enough to get a widget that can be clicked or changed, because const doesn't
    // carry through the pointers.
    static QLabel* estado_clave(const P& p) { return p.identidad_->estado_clave_; }
    static QLabel* estado_sonoridad(const P& p) { return p.sonoridad_->estado_; }
    static QLabel* etiqueta_version(const P& p) { return p.actualizaciones_->version_; }
    static QLabel* vista_logo(const P& p) { return p.apariencia_->vista_logo_; }
    static QPushButton* boton_analizar(const P& p) { return p.sonoridad_->analizar_; }
    static QPushButton* boton_borrar_mediciones(const P& p) { return p.sonoridad_->borrar_mediciones_; }
    static QPushButton* boton_instalar(const P& p) { return p.actualizaciones_->instalar_; }
    static QPushButton* boton_cambiar_clave(const P& p) { return p.identidad_->cambiar_clave_; }
    static QPushButton* boton_quitar_logo(const P& p) { return p.apariencia_->quitar_logo_; }
    static QPushButton* boton_cargar_logo(const P& p, const QString& variante)
    {
        // value() gives a null pointer for an unknown `variante`, so a test should check the
        // button before using it.
        return p.apariencia_->cargar_logo_.value(variante);
    }
    static void fin_analisis(P& p, const sonoridad::Resumen& resumen) { p.sonoridad_->fin_analisis(resumen); }
    static void refrescar_version(P& p) { p.actualizaciones_->refrescar_version(); }
    static void instalar_ahora(P& p) { p.actualizaciones_->instalar_ahora(); }
};
