/*
 * Turns the report's figures into Qt bar charts and paints them onto any painter. The two public
 * builders reduce their input to parallel lists of labels and values, and one shared function
 * makes the chart from those lists and a set of colours. The same chart can therefore go on screen
 * or on paper, with only the colours and fonts changing. Painting borrows the chart for a
 * temporary scene and hands it back to the caller.
 */
#include "tocalia/ui/admin/graficos_informe.h"

#include "tocalia/library/listado.h"
#include "tocalia/ui/theme.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QLegend>
#include <QPainter>
#include <QValueAxis>
#include <algorithm>

namespace tocalia::ui::graficos {

namespace {

// Indexed by QDate::dayOfWeek() - 1, where Monday is 1, so Monday must stay first. An invalid date
// has weekday 0 and must not get here.
const char* const DIAS_SEMANA[] = {"lunes", "martes", "miercoles", "jueves", "viernes", "sabado", "domingo"};

// Index i of the lists describes one category. Bars are matched to labels by position, so the
// lists must have equal length.
struct Serie {
    QStringList etiquetas;
    QList<qreal> monedas, pedidas;
};

// The bar sets belong to the series, and the series and axes to the chart, so deleting the
// returned chart frees them all.
QChart* grafico(const QString& titulo, const Serie& s, const Colores& c)
{
    auto* chart = new QChart;
    chart->setTitle(titulo);
    chart->setTitleFont(c.titulo);
    chart->setTitleBrush(c.texto);
    chart->setBackgroundBrush(c.fondo);
    chart->setBackgroundRoundness(0);
    chart->setMargins(QMargins(4, 4, 4, 4));
    chart->setAnimationOptions(QChart::NoAnimation);

    auto* series = new QBarSeries;
    // `cifra` is a position in nombres_de_cifras(), so reordering those names changes the legend
    // here. Sets are drawn in the order they are appended.
    const auto conjunto = [&](int cifra, const QList<qreal>& valores, const QColor& color) {
        auto* set = new QBarSet(informe::nombres_de_cifras().at(cifra));
        set->append(valores);
        set->setColor(color);
        set->setBorderColor(color);
        series->append(set);
    };
    conjunto(0, s.monedas, c.monedas);
    conjunto(3, s.pedidas, c.pedidas);
    series->setBarWidth(0.8);
    chart->addSeries(series);

    auto* x = new QBarCategoryAxis;
    x->append(s.etiquetas);
    auto* y = new QValueAxis;
    qreal maximo = 0;
    for (const QList<qreal>* l : {&s.monedas, &s.pedidas})
        for (qreal v : *l)
            maximo = std::max(maximo, v);
    // The minimum of 4 gives an empty or all-zero chart a real height and keeps the steps whole,
    // since "%d" cannot show fractions. A maximum of 37 is rounded up to 40 by applyNiceNumbers().
    y->setRange(0, std::max<qreal>(4, maximo));
    y->applyNiceNumbers();
    y->setLabelFormat(QStringLiteral("%d"));
    for (QAbstractAxis* eje : {static_cast<QAbstractAxis*>(x), static_cast<QAbstractAxis*>(y)}) {
        eje->setLabelsFont(c.etiquetas);
        eje->setLabelsBrush(c.tenue);
        eje->setLinePenColor(c.rejilla);
        eje->setGridLineColor(c.rejilla);
    }
    x->setGridLineVisible(false);
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    // An axis can be attached only once it and the series are in the same chart.
    series->attachAxis(x);
    series->attachAxis(y);

    chart->legend()->setAlignment(Qt::AlignTop);
    chart->legend()->setFont(c.etiquetas);
    chart->legend()->setLabelColor(c.texto);
    return chart;
}

}  // namespace

Colores de_pantalla()
{
    const Paleta& p = theme::p();
    Colores c{QColor(p.panel), QColor(p.texto), QColor(p.texto_tenue), QColor(p.borde_suave), QColor(p.acento),
        QColor(p.marca), {}, {}};
    c.titulo = listado::fuente(1, true);
    // The pixel size replaces the point size of 1 passed to fuente().
    c.titulo.setPixelSize(theme::px(14));
    c.etiquetas = listado::fuente(1, false);
    c.etiquetas.setPixelSize(theme::px(11));
    return c;
}

Colores de_papel()
{
    return {Qt::white, Qt::black, QColor(70, 70, 70), QColor(200, 200, 200), QColor(230, 140, 20), QColor(30, 90, 170),
        listado::fuente(10, true), listado::fuente(7, false)};
}

// The days must come in date order, because the title takes its range from the first and last.
QChart* dias(const std::vector<informe::Dia>& dias, const Colores& colores)
{
    Serie s;
    for (const informe::Dia& d : dias) {
        s.etiquetas << QString::number(d.fecha.day());
        s.monedas << static_cast<qreal>(d.cifras.monedas);
        s.pedidas << static_cast<qreal>(d.cifras.pedidas);
    }
    const QString titulo = dias.empty() ? QStringLiteral("Ultimos dias: sin dias en el periodo")
                                        : QStringLiteral("Ultimos %1 dias, %2")
                                              .arg(dias.size())
                                              .arg(informe::texto_del_rango(dias.front().fecha, dias.back().fecha));
    return grafico(titulo, s, colores);
}

QChart* noche(const std::optional<QDate>& noche, const std::array<informe::Cifras, 24>& horas, const Colores& colores)
{
    Serie s;
    for (int i = 0; i < 24; ++i) {
        // Slot 0 is the cut-off hour, not midnight: with a cut at 6, i = 0 gives "06", 18 gives
        // "00" and 23 gives "05".
        s.etiquetas << QStringLiteral("%1").arg((informe::HORA_CORTE + i) % 24, 2, 10, QLatin1Char('0'));
        s.monedas << static_cast<qreal>(horas[i].monedas);
        s.pedidas << static_cast<qreal>(horas[i].pedidas);
    }
    const QString titulo = noche
        ? QStringLiteral("Noche del %1 %2, por horas")
              .arg(QLatin1String(DIAS_SEMANA[noche->dayOfWeek() - 1]), noche->toString(QStringLiteral("dd/MM/yyyy")))
        : QStringLiteral("Sin noches con monedas ni canciones pedidas");
    return grafico(titulo, s, colores);
}

void dibujar(QChart& chart, QPainter& pt, const QRectF& destino, const QSizeF& tamano)
{
    QGraphicsScene escena;
    escena.addItem(&chart);
    chart.setGeometry(QRectF(QPointF(0, 0), tamano));
    escena.setSceneRect(chart.geometry());
    // Charts lay themselves out when the event loop runs; a printout has none.
    chart.layout()->activate();
    // The chart is stretched to fill `destino`, so `tamano` needs the same proportions: 600x300
    // into 1200x300 would double only the widths.
    escena.render(&pt, destino, chart.geometry(), Qt::IgnoreAspectRatio);
    // The scene owns its items and would delete the caller's chart on return.
    escena.removeItem(&chart);
}

}  // namespace tocalia::ui::graficos
