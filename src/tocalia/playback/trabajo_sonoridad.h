// The loudness analysis of the whole library as a background job (the
// administration's settings tab drives it).
//
// TrabajoSonoridad runs as a TrabajoDeFondo; it touches no widget and no
// GUI-thread object. It reports only through its signals, which reach their
// receivers queued on the GUI thread, and it closes its own database
// connection before `terminado`.
#pragma once

#include "tocalia/core/trabajo_de_fondo.h"
#include "tocalia/playback/sonoridad.h"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <functional>

namespace tocalia::sonoridad {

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

}  // namespace tocalia::sonoridad

Q_DECLARE_METATYPE(tocalia::sonoridad::Resumen)
