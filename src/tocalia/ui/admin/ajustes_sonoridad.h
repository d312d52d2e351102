// The settings tab's "Volumen parejo entre canciones" group: the levelling
// settings, the measured/unmeasured status, and the loudness analysis of
// the library, run as a sonoridad::TrabajoSonoridad on a thread of its own
// (one at a time; "Analizar la biblioteca" stops a running one). GUI thread;
// the job's progress and end arrive queued.
#pragma once

#include "tocalia/playback/sonoridad.h"
#include "tocalia/ui/admin/ajustes_controles.h"

#include <QString>
#include <atomic>
#include <memory>

class QLabel;
class QPushButton;

namespace tocalia::sonoridad {
class TrabajoSonoridad;
}

namespace tocalia::test {
struct AccesoAjustes;
}

namespace tocalia::ui {

class GrupoSonoridad : public GrupoAjustes {
    Q_OBJECT
public:
    explicit GrupoSonoridad(QWidget* parent = nullptr);
    // Stops a running analysis (cancel flag, then up to 5 s).
    ~GrupoSonoridad() override;

    void recargar() override;

    bool analizando() const { return trabajo_ != nullptr; }
    // "Analizar la biblioteca": stops a running analysis, else starts one.
    void analizar();
    // "{hechas} canciones medidas, {faltan} sin medir." and what follows.
    void refrescar_estado();
    // Asks a running analysis to stop and waits for it up to `ms`; true when
    // no analysis is left running.
    bool detener_analisis(int ms = 5000);

private:
    friend struct test::AccesoAjustes;

    void fin_analisis(const tocalia::sonoridad::Resumen& resumen);
    void borrar_mediciones();

    QLabel* estado_ = nullptr;
    QPushButton* analizar_ = nullptr;
    QPushButton* borrar_mediciones_ = nullptr;
    // Running exactly while set. The flag is shared with the job, which may
    // outlive the group by one track.
    sonoridad::TrabajoSonoridad* trabajo_ = nullptr;
    std::shared_ptr<std::atomic<bool>> cancelar_ = std::make_shared<std::atomic<bool>>(false);
};

// How long measuring that many tracks takes at 2 s a track: "menos de dos
// minutos", "unos {m} minutos" or "mas de {h} hora(s)".
QString tiempo_estimado(int pistas);

}  // namespace tocalia::ui
