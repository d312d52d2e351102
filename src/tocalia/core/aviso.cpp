/*
 * Turns a notice level into its text and back; info is the fallback both ways, and the text must
 * match exactly, lower case included.
 */
#include "tocalia/core/aviso.h"

namespace tocalia {

QString texto_nivel(NivelAviso nivel)
{
    switch (nivel) {
    case NivelAviso::ok:
        return QStringLiteral("ok");
    case NivelAviso::error:
        return QStringLiteral("error");
    case NivelAviso::info:
        break;
    }
    return QStringLiteral("info");
}

NivelAviso nivel_de_texto(const QString& texto)
{
    if (texto == QLatin1String("ok"))
        return NivelAviso::ok;
    if (texto == QLatin1String("error"))
        return NivelAviso::error;
    return NivelAviso::info;
}

}  // namespace tocalia
