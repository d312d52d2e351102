// The takings report's two charts, drawn with Qt Charts: coins and requested
// songs for each of the last days, and the same per hour of one night. The
// statistics tab shows them in the theme's colours; the printed report draws
// them on white paper. GUI thread only (charts are graphics widgets).
#pragma once

#include "tocalia/playback/informe.h"

#include <QColor>
#include <QDate>
#include <QFont>
#include <array>
#include <vector>

class QChart;
class QPainter;
class QRectF;

namespace tocalia::ui::graficos {

struct Colores {
    QColor fondo, texto, tenue, rejilla, monedas, pedidas;
    QFont titulo, etiquetas;
};

// From the active palette, fonts scaled as the screen's.
Colores de_pantalla();
// Dark lines on white, fonts in points for a printed page.
Colores de_papel();

// The days' coins and requested songs, one pair of bars a day, labelled with
// the day of the month. The caller owns the chart.
QChart* dias(const std::vector<informe::Dia>& dias, const Colores& colores);
// The 24 hours of `noche` from 6:00; without a night, an empty chart that
// says so.
QChart* noche(const std::optional<QDate>& noche, const std::array<informe::Cifras, 24>& horas, const Colores& colores);

// Draws the chart, laid out at `tamano` scene pixels, into `destino` of the
// painter (scaled, as vectors).
void dibujar(QChart& chart, QPainter& pt, const QRectF& destino, const QSizeF& tamano);

}  // namespace tocalia::ui::graficos
