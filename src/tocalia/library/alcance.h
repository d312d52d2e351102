// What one scan of the library covers: everything, one genre or one artist.
#pragma once

#include <QString>

namespace tocalia::library {

enum class Alcance { todo, genero, artista };

// "todo", "genero" or "artista".
QString texto_alcance(Alcance alcance);
// The scope a text names; any other text is one artist, the narrowest.
Alcance alcance_de_texto(const QString& texto);

}  // namespace tocalia::library
