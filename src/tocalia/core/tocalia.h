// Package constants of the jukebox program.
#pragma once

#include <QString>

namespace tocalia {

inline constexpr char VERSION[] = "1.2.3";
inline constexpr char APP_NAME[] = "Pluma Tono";
inline constexpr char DESARROLLADOR[] = "Hilo Cobalto";
inline constexpr int ANIO = 2026;

// Maker's line of the customer and administration footers.
inline QString pie_desarrollador()
{
    return QStringLiteral("Desarrollado por %1 \u00B7 %2").arg(QLatin1String(DESARROLLADOR)).arg(ANIO);
}

}  // namespace tocalia
