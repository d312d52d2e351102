// The settings tab's "Apariencia" group: theme, interface size, the screen
// found, and the business logo (two variants, preview, removal). A theme or
// size change applies the appearance at once to the application and to the
// administration window. GUI thread only.
#pragma once

#include "tocalia/ui/admin/ajustes_controles.h"

#include <QMap>
#include <QString>
#include <functional>

class QLabel;
class QPushButton;
class QWidget;

namespace tocalia::test {
struct AccesoAjustes;
}

namespace tocalia::ui {

class GrupoApariencia : public GrupoAjustes {
    Q_OBJECT
public:
    // `ventana`: the administration window, restyled with the theme; its
    // screen decides which sizes are offered.
    explicit GrupoApariencia(QWidget& ventana, QWidget* parent = nullptr);

    void recargar() override;

    // The preview: the logo for the active theme, or "Sin logotipo cargado".
    void refrescar_logo();

    // How a logo file is chosen: (parent, title, filter) -> path, empty when
    // cancelled. Qt's file dialog unless replaced; tests replace it, since the
    // dialog reads its folder in the background and cannot be answered in time.
    using ElegirArchivo = std::function<QString(QWidget*, const QString& titulo, const QString& filtro)>;
    static void usar_elegir_archivo(ElegirArchivo elegir);

signals:
    // The appearance was applied again.
    void tema_aplicado();
    // A logo was loaded or removed, or `mostrar_logo` changed.
    void logo_cambiado();

private:
    friend struct test::AccesoAjustes;

    void agregar_escala(QFormLayout* f);
    void agregar_fila_logo(QVBoxLayout* v);
    // The stored theme with the stored size, or with the factor in force
    // (a new size applies when the administration closes).
    void aplicar_apariencia(bool mantener_factor);
    void cargar_logo(const QString& variante);
    void quitar_logo();

    QWidget& ventana_;
    QLabel* vista_logo_ = nullptr;
    QPushButton* quitar_logo_ = nullptr;
    QMap<QString, QPushButton*> cargar_logo_;
};

}  // namespace tocalia::ui
