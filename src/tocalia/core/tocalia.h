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

// A count with its noun agreeing: cantidad(1, "cancion", "canciones") is
// "1 cancion", cantidad(0, ...) "0 canciones".
inline QString cantidad(qint64 n, const QString& una, const QString& varias)
{
    return QStringLiteral("%1 %2").arg(n).arg(n == 1 ? una : varias);
}

}  // namespace tocalia
