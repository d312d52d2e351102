// The loudness analysis of the whole library as a background job of the
// settings tab, and the estimate of how long it takes.
//
// TrabajoSonoridad runs as a TrabajoDeFondo; it touches no widget and no
// GUI-thread object. It reports only through its signals, which reach the tab
// queued on the GUI thread, and it closes its own database connection before
// `terminado`.
#pragma once

#include "tocalia/core/trabajo_de_fondo.h"
#include "tocalia/playback/sonoridad.h"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <functional>

namespace tocalia::ui {

class TrabajoSonoridad : public TrabajoDeFondo {
    Q_OBJECT
public:
    // Answers whether the operator asked to stop; called on the worker
    // thread once per track, so it must be thread-safe.
    using Cancelar = std::function<bool()>;

    explicit TrabajoSonoridad(Cancelar cancelar);

    // Worker thread: analyses the pending songs, then emits `terminado`. A
    // failure of the whole analysis becomes a summary with zero counts and
    // the failure's text in `error`.
    void ejecutar() override;

signals:
    void progreso(int hechas, int total, const QString& titulo);
    void terminado(const tocalia::sonoridad::Resumen& resumen);

private:
    Cancelar cancelar_;
};

// How long measuring that many tracks takes at 2 s a track: "menos de dos
// minutos", "unos {m} minutos" or "mas de {h} hora(s)".
QString _tiempo_estimado(int pistas);

}  // namespace tocalia::ui

Q_DECLARE_METATYPE(tocalia::sonoridad::Resumen)
