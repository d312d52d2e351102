// The administration's "Ajustes" tab: appearance, playback, loudness
// levelling, video, queue rules, background timing, price slots, limits by
// hour, identity and the operator code, song-code
// format and self-update. Every control shows its stored setting and writes
// the setting's exact text the moment the operator changes it (there is no
// save step); a stored value outside a control's range is shown clamped, one
// that no entry of a list carries shows the first entry, and neither is
// written back until the operator picks something.
//
// Each group is a widget of its own (ajustes_*.h); this tab lays them out,
// reloads them, stops the loudness analysis when the window closes, and
// passes the groups' effects on to the customer window.
//
// GUI thread only. The tab lives inside a VentanaAdmin and reaches the engine
// through it; effects on the customer window go out as signals, which the
// tab connects to the customer window when the administration has one.
#pragma once

#include "tocalia/ui/admin/pestana_admin.h"

#include "tocalia/playback/sonoridad.h"
#include "tocalia/ui/admin/ajustes_actualizaciones.h"
#include "tocalia/ui/admin/ajustes_apariencia.h"
#include "tocalia/ui/admin/ajustes_controles.h"
#include "tocalia/ui/admin/ajustes_grupos.h"
#include "tocalia/ui/admin/ajustes_sonoridad.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QWidget>

namespace tocalia::test {
struct AccesoAjustes;
}

namespace tocalia::ui {

class VentanaAdmin;

class PestanaAjustes : public PestanaAdmin {
    Q_OBJECT
public:
    explicit PestanaAjustes(VentanaAdmin& admin, QWidget* parent = nullptr);

    // Every setting as stored (the genre lists read again); closing stops a
    // running analysis (cancel flag, then up to 5 s; a job still busy after
    // that ends by itself at its next track).
    void recargar() override;
    void detener_trabajos() override;

    // The control that edits a setting, by key (nullptr when none does).
    QWidget* control(const QString& clave) const { return controles_.value(clave); }
    template <typename T> T* control_de(const QString& clave) const { return qobject_cast<T*>(control(clave)); }

    // --- loudness analysis -------------------------------------------------
    bool analizando() const { return sonoridad_->analizando(); }
    bool detener_analisis(int ms = 5000) { return sonoridad_->detener_analisis(ms); }

    using ElegirArchivo = GrupoApariencia::ElegirArchivo;
    static void usar_elegir_archivo(ElegirArchivo elegir) { GrupoApariencia::usar_elegir_archivo(std::move(elegir)); }

signals:
    // The appearance was applied again: the customer window re-applies its
    // theme, and tabs with colours of their own restyle.
    void tema_aplicado();
    // `modo_video` changed: the customer window reconfigures its video output.
    void video_cambiado();
    // A logo was loaded or removed, or `mostrar_logo` changed.
    void logo_cambiado();

private:
    friend struct test::AccesoAjustes;

    void analizar() { sonoridad_->analizar(); }
    void refrescar_estado_sonoridad() { sonoridad_->refrescar_estado(); }
    void refrescar_clave() { identidad_->refrescar_clave(); }
    void refrescar_logo() { apariencia_->refrescar_logo(); }

    template <typename T> T* agregar_grupo(T* grupo);
    void conectar_cliente();

    VentanaAdmin& admin_;
    QList<GrupoAjustes*> grupos_;
    QMap<QString, QWidget*> controles_;
    GrupoApariencia* apariencia_ = nullptr;
    GrupoSonoridad* sonoridad_ = nullptr;
    GrupoIdentidad* identidad_ = nullptr;
    GrupoActualizaciones* actualizaciones_ = nullptr;
};

}  // namespace tocalia::ui
