/*
 * Runs the loudness analysis as a job, turning its per-song callback into signals and ending in
 * one `terminado`, whether it finished, was cancelled or threw a std::exception.
 */
#include "tocalia/playback/trabajo_sonoridad.h"

#include "tocalia/core/db.h"

#include <exception>

namespace tocalia::sonoridad {

TrabajoSonoridad::TrabajoSonoridad(Cancelar cancelar)
    : cancelar_(std::move(cancelar))
{
    qRegisterMetaType<Resumen>();
}

void TrabajoSonoridad::ejecutar()
{
    Resumen resumen;
    try {
        get_db().relax_durability();
        resumen = analizar_biblioteca([this](int hechas, int total, const QString& titulo) {
            emit progreso(hechas, total, titulo);
            // Without a `cancelar_` the analysis cannot be stopped; a song refused here was
            // already announced.
            return !(cancelar_ && cancelar_());
        });
    } catch (const std::exception& e) {
        resumen = Resumen{};
        resumen.error = QString::fromUtf8(e.what());
    }
    try {
        get_db().close();
    } catch (const std::exception&) {
        // Nothing more to do with a connection that will not close.
    }
    emit terminado(resumen);
}

}  // namespace tocalia::sonoridad
