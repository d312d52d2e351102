// The administration's "Cola y reproduccion" tab: playback controls through
// the engine, and the waiting songs, which the operator can reorder within
// their band, promote to VIP, remove or clear. The list is a snapshot, read
// when the tab is built and after each of its own actions (or "Actualizar");
// every reload rebuilds it, so the selection is lost. GUI thread only.
#pragma once

#include "tocalia/ui/admin/pestana_admin.h"

#include <QWidget>
#include <functional>
#include <optional>

class QTreeWidget;

namespace tocalia::ui {

class VentanaAdmin;

class PestanaCola : public PestanaAdmin {
    Q_OBJECT
public:
    explicit PestanaCola(VentanaAdmin& admin, QWidget* parent = nullptr);
    void recargar() override;

    // Rebuilds the list from the queue, in queue order.
    QTreeWidget* lista() const { return lista_; }

private:
    void cargar_cola();

    // The queue id of the selected row, if any.
    std::optional<qint64> seleccionada() const;
    // mover / subir_a_vip on the selection: on success the customer screen
    // is told (queue_changed) and the list reloads; otherwise nothing.
    void cambiar_seleccionada(const std::function<bool(qint64)>& cambio);
    void saltar();
    void quitar();
    void vaciar();

    VentanaAdmin& admin_;
    QTreeWidget* lista_ = nullptr;
    QMetaObject::Connection tras_salto_;
};

}  // namespace tocalia::ui
