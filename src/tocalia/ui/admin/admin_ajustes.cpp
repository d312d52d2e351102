/*
 * Assembles the settings tab from group widgets and wires their effects outwards. Each group
 * passes through agregar_grupo, which records it for recargar and merges its controls into one map
 * by setting key. Effects travel from group to tab to customer window as signals, so a group need
 * not know whether such a window exists.
 */
#include "tocalia/ui/admin/admin_ajustes.h"

#include "tocalia/core/db.h"
#include "tocalia/ui/admin/admin.h"
#include "tocalia/ui/admin/ajustes_horarios.h"
#include "tocalia/ui/admin/uihelpers.h"
#include "tocalia/ui/screen/main_window.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tocalia::ui {

namespace uh = uihelpers;

// Returns the group with its own type, so one expression can store it in a typed member and add it
// to the column. If two groups offered the same key, the one added later would replace the earlier
// in controles_.
template <typename T> T* PestanaAjustes::agregar_grupo(T* grupo)
{
    grupos_.append(grupo);
    for (auto it = grupo->controles().begin(); it != grupo->controles().end(); ++it)
        controles_.insert(it.key(), it.value());
    return grupo;
}

PestanaAjustes::PestanaAjustes(VentanaAdmin& admin, QWidget* parent)
    : PestanaAdmin(parent)
    , admin_(admin)
{
    // The order here is the order on the page. The members assigned on the way are dereferenced
    // without a check by the header's inline methods, so they must be set before anything can call
    // those.
    QVBoxLayout* columna = uh::pestana_con_scroll(this);
    columna->addWidget(apariencia_ = agregar_grupo(new GrupoApariencia(admin_)));
    columna->addWidget(agregar_grupo(new GrupoReproduccion(admin_.engine())));
    columna->addWidget(sonoridad_ = agregar_grupo(new GrupoSonoridad));
    auto* video = agregar_grupo(new GrupoVideo);
    columna->addWidget(video);
    columna->addWidget(agregar_grupo(new GrupoCola));
    columna->addWidget(agregar_grupo(new GrupoAmbientalTiempos));
    columna->addWidget(agregar_grupo(new GrupoPreciosPorHorario));
    columna->addWidget(agregar_grupo(new GrupoLimitesPorHora));
    columna->addWidget(identidad_ = agregar_grupo(new GrupoIdentidad));
    columna->addWidget(agregar_grupo(new GrupoCodigos));
    columna->addWidget(actualizaciones_ = agregar_grupo(new GrupoActualizaciones(admin_)));
    columna->addStretch(1);
    auto* ruta = uh::nota(QStringLiteral("Base de datos: ") + get_db().path());
    ruta->setTextInteractionFlags(Qt::TextSelectableByMouse);
    columna->addWidget(ruta);
    // Word-wrapped notes make the column's minimum height the one it would
    // have at its narrowest; sized by its height for the real width instead,
    // the page ends at its last line rather than after a blank screen.
    columna->setSizeConstraint(QLayout::SetNoConstraint);
    // The page's height hint must not count either, or it would again put a floor under the
    // height.
    columna->parentWidget()->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);

    connect(apariencia_, &GrupoApariencia::tema_aplicado, this, &PestanaAjustes::tema_aplicado);
    connect(apariencia_, &GrupoApariencia::logo_cambiado, this, &PestanaAjustes::logo_cambiado);
    connect(video, &GrupoVideo::video_cambiado, this, &PestanaAjustes::video_cambiado);
    // Last, because the handler it connects reaches sonoridad_.
    conectar_cliente();
}

void PestanaAjustes::recargar()
{
    // Lists first, so the stored entries are then found in them.
    for (GrupoAjustes* g : grupos_)
        g->recargar();
    PestanaAdmin::recargar();
}

void PestanaAjustes::detener_trabajos()
{
    // The result is dropped: the window closes whether or not the analysis ended within these 5000
    // ms.
    detener_analisis(5000);
}

void PestanaAjustes::conectar_cliente()
{
    connect(&admin_, &VentanaAdmin::biblioteca_cambiada, this, [this] {
        if (!analizando())  // the progress line stays until the job ends
            refrescar_estado_sonoridad();
    });
    // Without a customer window the tab still emits its signals, and other listeners can use them.
    VentanaTocalia* cliente = admin_.ventana_cliente();
    if (!cliente)
        return;
    connect(this, &PestanaAjustes::tema_aplicado, cliente, &VentanaTocalia::aplicar_tema);
    connect(this, &PestanaAjustes::video_cambiado, cliente, &VentanaTocalia::configurar_video);
    connect(this, &PestanaAjustes::logo_cambiado, cliente, &VentanaTocalia::refrescar_logo);
}

}  // namespace tocalia::ui
