// One library scan as a background job (the administration's "Escanear"
// buttons drive it).
//
// TrabajoEscaneo runs as a TrabajoDeFondo; it touches no widget and no
// GUI-thread object. It reports only through its signals, which reach their
// receivers queued on the GUI thread, and it closes its own database
// connection before `terminado`.
#pragma once

#include "tocalia/core/trabajo_de_fondo.h"
#include "tocalia/library/alcance.h"
#include "tocalia/library/library.h"

#include <QObject>
#include <QString>

namespace tocalia::library {

// Everything, the genre `id` or the artist `id`.
class TrabajoEscaneo : public TrabajoDeFondo {
    Q_OBJECT
public:
    TrabajoEscaneo(Alcance ambito, qint64 id, bool incluir_video);

    // On the worker thread: scans, turns any failure into a result whose only
    // error is its text, closes this thread's database connection, and emits
    // terminado.
    void ejecutar() override;

signals:
    void progreso(const QString& texto);
    void terminado(const tocalia::library::ScanResult& resultado);

private:
    Alcance ambito_;
    qint64 id_;
    bool incluir_video_;
};

}  // namespace tocalia::library
