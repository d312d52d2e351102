// The printable code catalogue: an A4 PDF that patrons read at the tables,
// with the business title (or logo) on top, one section per genre in display
// order, its artists by name and each playable song's code, title and
// duration in columns, and page numbers. Missing and inactive songs are left
// out: every code printed is one the keypad accepts.
//
// Any thread may write a catalogue (QPainter on a PDF device is allowed off
// the GUI thread), provided a QGuiApplication exists for the fonts. It reads
// the catalogue on the calling thread's database connection; a worker closes
// that connection itself when done. The file appears only when it is
// complete: a cancelled or failed run leaves whatever was there before.
#pragma once

#include "tocalia/core/models.h"

#include <QFont>
#include <QString>
#include <functional>

namespace tocalia::listado {

// The file could not be written; the text names it and says why.
class ListadoError : public Rechazo {
public:
    using Rechazo::Rechazo;
};

struct Opciones {
    QString titulo;  // empty: the setting `titulo`
    QString logo;  // an image for the top of the first page instead of the title; empty or unreadable: the title
};

struct Resumen {
    int canciones = 0;  // songs printed
    int paginas = 0;
    bool cancelado = false;  // stopped on request; no file was written
};

// hechas of total songs laid out so far; called on the writing thread, at
// most a few hundred times per catalogue, and once at the end.
using Progreso = std::function<void(int hechas, int total)>;
// Polled between songs; true stops the run.
using Cancelar = std::function<bool()>;

// The font of printed pages (DejaVu Sans or the like) at `puntos`; other
// printouts use it too, so the papers look alike.
QFont fuente(double puntos, bool negrita = false);

// Writes the catalogue to `ruta`. Throws ListadoError when the file cannot
// be written; database failures (DatabaseError) reach the caller.
Resumen escribir(
    const QString& ruta, const Opciones& opciones = {}, const Progreso& progreso = {}, const Cancelar& cancelar = {});

}  // namespace tocalia::listado
