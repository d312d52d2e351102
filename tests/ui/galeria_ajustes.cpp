// Gallery pictures of the administration's settings and hardware tabs and of
// the live monitor, at 1024 and 1366 by 768.
#include "galeria.h"

#include "support/fake_media.h"
#include "tocalia/hardware/hardware.h"
#include "tocalia/playback/engine.h"
#include "tocalia/ui/admin/admin.h"
#include "tocalia/ui/admin/admin_ajustes.h"
#include "tocalia/ui/admin/diagnostico_hardware.h"
#include "tocalia/ui/admin/hardware_tab.h"
#include "tocalia/ui/screen/filtro_hardware.h"

#include <QGroupBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <memory>

using namespace tocalia;
using namespace tocalia::ui;

namespace {

// Picks a tab by its visible title, compared exactly. A title that matches no tab leaves the
// current one open without an error, so the titles passed here must follow the real tab texts.
void pestana(VentanaAdmin& admin, const QString& titulo)
{
    for (int i = 0; i < admin.pestanas()->count(); ++i)
        if (admin.pestanas()->tabText(i) == titulo)
            admin.pestanas()->setCurrentIndex(i);
}

// Window widths of a 1024x768 and a 1366x768 monitor, and the picture names'
// part for each.
const std::pair<int, QString> TAMANOS[] = {{1024, QString()}, {1366, QStringLiteral("1366x768_")}};

}  // namespace

// One engine serves both widths, while each width gets a fresh window. Picture names join a
// prefix, the width's part and the theme: 1024 adds nothing, 1366 gives "admin_ajustes_1366x768_"
// plus the theme.
GALERIA_PIEZA(ajustes)
{
    Engine engine(std::make_unique<test::FakeMediaBackend>());
    for (const auto& [ancho, sufijo] : TAMANOS) {
        VentanaAdmin admin(engine);
        admin.resize(ancho, 768);
        pestana(admin, QStringLiteral("Ajustes"));
        test::galeria::guardar(admin, carpeta, QStringLiteral("admin_ajustes_") + sufijo + tema);
        // The lower groups: levelling status, queue rules, codes, updates.
        admin.show();
        for (QScrollArea* s : admin.findChild<PestanaAjustes*>()->findChildren<QScrollArea*>()) {
            // The scroll range comes from the laid-out page, which is why the window is shown
            // before maximum() is read. Half of it gives the middle picture, all of it the bottom
            // one.
            s->verticalScrollBar()->setValue(s->verticalScrollBar()->maximum() / 2);
            test::galeria::guardar(admin, carpeta, QStringLiteral("admin_ajustes_medio_") + sufijo + tema);
            s->verticalScrollBar()->setValue(s->verticalScrollBar()->maximum());
            test::galeria::guardar(admin, carpeta, QStringLiteral("admin_ajustes_abajo_") + sufijo + tema);
        }
        // Background timing, price slots and limits by hour, each from its top.
        const struct {
            // Must equal the group box's title exactly, or that group gets no picture; nombre only
            // goes into the file name.
            const char* titulo;
            const char* nombre;
        } grupos[] = {
            {"Musica ambiental: tiempos y horario", "ambiental"},
            {"Precios por horario", "franjas"},
            {"Limites por hora", "limites"},
        };
        auto* pagina = admin.findChild<PestanaAjustes*>();
        for (const auto& g : grupos) {
            for (QGroupBox* caja : pagina->findChildren<QGroupBox*>()) {
                if (caja->title() != QLatin1String(g.titulo))
                    continue;
                // The box's top, measured in the scrolled page, is the scroll value that brings it
                // to the top of the view. The scroll bar clamps it: a box at 900 with a maximum of
                // 700 ends up 200 pixels below the top.
                for (QScrollArea* s : pagina->findChildren<QScrollArea*>())
                    s->verticalScrollBar()->setValue(caja->mapTo(s->widget(), QPoint(0, 0)).y());
                test::galeria::guardar(
                    admin, carpeta, QStringLiteral("admin_ajustes_%1_").arg(QLatin1String(g.nombre)) + sufijo + tema);
            }
        }
    }
}

GALERIA_PIEZA(hardware)
{
    Engine engine(std::make_unique<test::FakeMediaBackend>());
    Hardware& hw = get_hardware();
    // Both assignments are made before any window exists, so each new window is built with them in
    // place.
    hw.asignar(QStringLiteral("49:49"), QStringLiteral("digito_1"));
    hw.asignar(QStringLiteral("serie:aa01ff"), QStringLiteral("confirmar"));
    for (const auto& [ancho, sufijo] : TAMANOS) {
        VentanaAdmin admin(engine);
        admin.resize(ancho, 768);
        pestana(admin, QStringLiteral("Monedero y control"));
        test::galeria::guardar(admin, carpeta, QStringLiteral("admin_hardware_") + sufijo + tema);
    }
    // The map belongs to the shared Hardware object and outlives the windows, so it is emptied
    // before the monitor is built.
    hw.limpiar_mapa();

    FiltroHardware filtro(nullptr, hw, engine);
    DialogoDiagnostico monitor(nullptr, filtro);
    monitor.resize(1024, 768);
    // The rows are written directly, with no real click or key press, so the picture doesn't
    // depend on any device.
    monitor.anotar(QStringLiteral("Clic"), QStringLiteral("izquierdo"), QStringLiteral("reconocido: daria 1 credito"));
    monitor.anotar(QStringLiteral("Tecla"), QStringLiteral("'5'  [53:53]"), QStringLiteral("sin asignar"));
    monitor.anotar(QStringLiteral("Tecla"), QStringLiteral("VolumeUp  [16777330:123]"),
        QStringLiteral("reconocida: haria 'volumen_mas'"));
    test::galeria::guardar(monitor, carpeta, QStringLiteral("monitor_hardware_") + tema);
}
