/*
 * Translates views to and from their names through one table, so both directions agree. Names
 * match exactly, including case, and a view added to the enum needs a row here, or its text falls
 * back to "generos".
 */
#include "tocalia/ui/screen/vista.h"

#include <array>
#include <utility>

namespace tocalia::ui {

namespace {

constexpr std::array<std::pair<Vista, const char*>, 5> NOMBRES = {{
    {Vista::generos, "generos"},
    {Vista::artistas, "artistas"},
    {Vista::canciones, "canciones"},
    {Vista::cola, "cola"},
    {Vista::top, "top"},
}};

}  // namespace

QString texto_vista(Vista vista)
{
    for (const auto& [v, nombre] : NOMBRES)
        if (v == vista)
            return QLatin1String(nombre);
    return QStringLiteral("generos");
}

Vista vista_de_texto(const QString& texto)
{
    for (const auto& [v, nombre] : NOMBRES)
        if (texto == QLatin1String(nombre))
            return v;
    return Vista::generos;
}

}  // namespace tocalia::ui
