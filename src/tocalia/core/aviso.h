// The level of a notice the screens show for a moment: it picks the notice's
// colours. Text appears only where a notice leaves the program (tests, logs).
#pragma once

#include <QString>

namespace tocalia {

enum class NivelAviso { ok, info, error };

// "ok", "info" or "error".
QString texto_nivel(NivelAviso nivel);
// The level a text names; any other text is info, the neutral colours.
NivelAviso nivel_de_texto(const QString& texto);

}  // namespace tocalia
