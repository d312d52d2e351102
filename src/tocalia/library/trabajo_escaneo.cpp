/*
 * Runs one scan chosen by its scope and hands the outcome over as a single terminado signal,
 * whether the scan returned or threw.
 */
#include "tocalia/library/trabajo_escaneo.h"

#include "tocalia/core/db.h"
#include "tocalia/core/models.h"

#include <exception>

namespace tocalia::library {

TrabajoEscaneo::TrabajoEscaneo(Alcance ambito, qint64 id, bool incluir_video)
    : ambito_(ambito)
    , id_(id)
    , incluir_video_(incluir_video)
{
}

void TrabajoEscaneo::ejecutar()
{
    // Declared outside the try so that the handlers and the final emit share it.
    ScanResult r;
    try {
        // Song-by-song commits; the GUI thread's connection keeps FULL.
        get_db().relax_durability();
        const Progreso avisar = [this](const QString& texto) { emit progreso(texto); };
        if (ambito_ == Alcance::todo)
            r = scan_all(incluir_video_, avisar);
        else if (ambito_ == Alcance::genero)
            r = scan_genre(id_, incluir_video_, avisar);
        else
            r = scan_artist(id_, incluir_video_, avisar);
    } catch (const std::exception& e) {
        r = ScanResult();
        r.errores << texto_del_fallo(e);
    } catch (...) {
        r = ScanResult();
        r.errores << QStringLiteral("El escaneo fallo por un error desconocido");
    }
    // Closing comes before the signal, so this thread's connection is finished with when a
    // receiver reacts. The separate try keeps a failing close from swallowing the result.
    try {
        get_db().close();
    } catch (...) {
        // Nothing left to tell anybody: the result goes out either way.
    }
    emit terminado(r);
}

}  // namespace tocalia::library
