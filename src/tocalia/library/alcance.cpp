#include "tocalia/library/alcance.h"

namespace tocalia::library {

QString texto_alcance(Alcance alcance)
{
    switch (alcance) {
    case Alcance::todo:
        return QStringLiteral("todo");
    case Alcance::genero:
        return QStringLiteral("genero");
    case Alcance::artista:
        break;
    }
    return QStringLiteral("artista");
}

Alcance alcance_de_texto(const QString& texto)
{
    if (texto == QLatin1String("todo"))
        return Alcance::todo;
    if (texto == QLatin1String("genero"))
        return Alcance::genero;
    return Alcance::artista;
}

}  // namespace tocalia::library
