// The gallery program (tocalia_galeria <folder> [factor]) renders every screen
// to PNG files in both themes. Each area of the interface adds its pictures in
// a tests/ui/galeria_<area>.cpp of its own, registered with GALERIA_PIEZA.
#pragma once

#include <QRect>
#include <QString>
#include <functional>

class QWidget;

namespace tocalia::test::galeria {

// Draws one area's pictures for a theme ("oscuro" or "claro", already applied
// to the application at the chosen size factor) into the folder; names end in
// "_" + tema.
using Pieza = void (*)(const QString& carpeta, const QString& tema);

struct Registro {
    Registro(const char* nombre, Pieza pieza);
};

// Shows the widget, grabs it to <carpeta>/<nombre>.png and hides it again; a
// picture that cannot be written makes the program exit 1.
void guardar(QWidget& w, const QString& carpeta, const QString& nombre);

// A key press sent straight to the widget.
void tecla(QWidget& w, int key);

// Pictures over a database of their own (named `archivo`, filled by
// `llenar`), so other areas' pictures keep theirs: `fotos` runs for a
// 1024x768 and a 1920x1080 screen; afterwards the size factor is put back
// and no database is left set.
void con_base_propia(const QString& archivo, const QString& tema, const std::function<void()>& llenar,
    const std::function<void(const QString& medida, const QRect& pantalla)>& fotos);

}  // namespace tocalia::test::galeria

#define GALERIA_CONCAT2(a, b) a##b
#define GALERIA_CONCAT(a, b) GALERIA_CONCAT2(a, b)
// GALERIA_PIEZA(nombre) { ... uses carpeta and tema ... }
#define GALERIA_PIEZA(nombre)                                                                                          \
    static void GALERIA_CONCAT(galeria_pieza_, nombre)(const QString& carpeta, const QString& tema);                   \
    static const ::tocalia::test::galeria::Registro GALERIA_CONCAT(galeria_registro_, nombre)(                         \
        #nombre, &GALERIA_CONCAT(galeria_pieza_, nombre));                                                             \
    static void GALERIA_CONCAT(galeria_pieza_, nombre)(                                                                \
        [[maybe_unused]] const QString& carpeta, [[maybe_unused]] const QString& tema)
