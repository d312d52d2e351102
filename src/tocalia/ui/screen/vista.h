// What the customer window's list shows; it decides what a typed entry
// means and where SUPR goes back to.
#pragma once

#include <QString>

namespace tocalia::ui {

enum class Vista { generos, artistas, canciones, cola, top };

// "generos", "artistas", "canciones", "cola" or "top".
QString texto_vista(Vista vista);
// The view a text names; any other text is the genres, the window's start.
Vista vista_de_texto(const QString& texto);

}  // namespace tocalia::ui
