/*
 * Zeroes both admission limits and sets the fade in the Config that get_config() returns; a test's
 * own settings go after this call.
 */
#include "support/reglas_de_prueba.h"

#include "tocalia/core/config.h"

namespace tocalia::test {

void sin_reglas_de_admision(int fade_ms)
{
    Config& cfg = get_config();
    cfg.set("no_repetir_minutos", 0);
    cfg.set("max_por_artista_en_cola", 0);
    cfg.set("fade_ms", fade_ms);
}

}  // namespace tocalia::test
