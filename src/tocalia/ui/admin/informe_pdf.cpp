/*
 * Lays the takings report out on A4 pages as a PDF, or hands it to the CSV writer, depending on
 * the file's extension. The layout runs twice over the same figures: first without a painter, to
 * count the pages, then with one, so that the footers can print the total. Both passes must
 * reserve the same heights in the same order, so drawing depends on the painter but reserving
 * space does not. The PDF goes through a QSaveFile that is committed last, so a failure on the way
 * leaves a file already at the destination as it was.
 */
#include "tocalia/ui/admin/informe_pdf.h"

#include "tocalia/core/config.h"
#include "tocalia/core/tocalia.h"
#include "tocalia/library/listado.h"
#include "tocalia/ui/admin/graficos_informe.h"

#include <QChart>
#include <QDate>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <functional>
#include <memory>

namespace tocalia::ui {

namespace {

// Sets the writer's resolution and the scale of mm() alike; with two different values every
// measure would come out at the wrong size.
constexpr int PUNTOS_POR_PULGADA = 300;
constexpr int DIAS_DEL_GRAFICO = 30;
// Indexed by QDate::dayOfWeek() - 1: Monday gives 1 and reads index 0, Sunday gives 7 and reads
// index 6.
const char* const DIAS[] = {"lun", "mar", "mie", "jue", "vie", "sab", "dom"};

// Device pixels for a length on paper: mm(16) is 16 * 300 / 25.4, about 189 pixels.
double mm(double milimetros)
{
    return milimetros * PUNTOS_POR_PULGADA / 25.4;
}

using listado::fuente;

struct Fila {
    QString nombre;
    informe::Cifras cifras;
};

// Places blocks top to bottom on A4 pages; later pages get a header with the
// title and the section. Without a painter it only counts the pages, so the
// second pass can print "de {total}".
class Hoja {
public:
    // The metrics take the writer as their device, so text is measured in its pixels even in the
    // pass that has no painter, and both passes break pages at the same places.
    Hoja(QPdfWriter& writer, QPainter* pt, QString titulo, int paginas)
        : writer_(writer)
        , pt_(pt)
        , titulo_(std::move(titulo))
        , paginas_(paginas)
        , f_margen_(fuente(8))
        , fm_margen_(f_margen_, &writer)
    {
        const QRectF pagina = writer.pageLayout().fullRectPixels(PUNTOS_POR_PULGADA);
        ancho_ = pagina.width();
        alto_ = pagina.height();
        izquierda_ = mm(16);
        derecha_ = ancho_ - mm(16);
        // Blocks stop 16 mm above the paper's edge; the footer's baseline lies 9 mm above it,
        // inside that strip.
        fondo_ = alto_ - mm(16);
        y_ = mm(14);
    }

    QPainter* pt() const { return pt_; }
    double izquierda() const { return izquierda_; }
    double derecha() const { return derecha_; }
    double ancho() const { return ancho_; }
    int pagina() const { return pagina_; }
    bool cabe(double alto) const { return y_ + alto <= fondo_; }
    // Shows from the next page break on, as the header of the current page has already been
    // passed.
    void seguir_con(const QString& seccion) { seccion_ = seccion; }

    // Room for `alto` (a new page when it does not fit); returns its top.
    double reservar(double alto)
    {
        // Breaks the page once at most, so a block must be short enough for an empty page.
        if (!cabe(alto))
            nueva_pagina();
        const double arriba = y_;
        y_ += alto;
        return arriba;
    }

    void nueva_pagina()
    {
        // The footer belongs to the page being left: it has to be drawn before newPage() and
        // before the number goes up.
        pie();
        if (pt_)
            writer_.newPage();
        // Counted without a painter too; this number is the whole result of the first pass.
        ++pagina_;
        y_ = mm(14);
        if (pt_) {
            pt_->setFont(f_margen_);
            pt_->setPen(QColor(90, 90, 90));
            const double base = y_ + fm_margen_.ascent();
            pt_->drawText(QPointF(izquierda_, base), titulo_);
            pt_->drawText(QPointF(derecha_ - fm_margen_.horizontalAdvance(seccion_), base), seccion_);
            const double linea = y_ + fm_margen_.height() * 1.4;
            pt_->setPen(QPen(QColor(160, 160, 160), mm(0.2)));
            pt_->drawLine(QPointF(izquierda_, linea), QPointF(derecha_, linea));
            pt_->setPen(Qt::black);
        }
        // The header's space is taken in both passes; taken only when drawing, it would make the
        // printed pages outnumber the counted ones.
        y_ += fm_margen_.height() * 2.2;
    }

    // The last page has no page break after it to draw its footer, so this must be called once
    // after the last block.
    void terminar() { pie(); }

private:
    void pie()
    {
        if (!pt_)
            return;
        const QString texto = QStringLiteral("Pagina %1 de %2").arg(pagina_).arg(paginas_);
        pt_->setFont(f_margen_);
        pt_->setPen(QColor(90, 90, 90));
        pt_->drawText(QPointF((ancho_ - fm_margen_.horizontalAdvance(texto)) / 2, alto_ - mm(9)), texto);
        pt_->setPen(Qt::black);
    }

    QPdfWriter& writer_;
    QPainter* pt_;
    QString titulo_;
    int paginas_;
    QFont f_margen_;
    QFontMetricsF fm_margen_;
    double ancho_ = 0, alto_ = 0, izquierda_ = 0, derecha_ = 0, fondo_ = 0, y_ = 0;
    // Starts at 1 because the writer opens with a page of its own, without a call to newPage().
    int pagina_ = 1;
    QString seccion_;
};

// One pass over the report: lays out (no painter) or prints. Returns the
// number of pages.
int recorrer(QPdfWriter& writer, QPainter* pt, const informe::Informe& inf, const QString& titulo, int paginas)
{
    Hoja hoja(writer, pt, titulo, paginas);
    const QFont f_titulo = fuente(22, true), f_sub = fuente(10), f_seccion = fuente(14, true),
                f_cabecera = fuente(8, true), f_fila = fuente(9), f_total = fuente(9, true);
    const QFontMetricsF fm_titulo(f_titulo, &writer), fm_sub(f_sub, &writer), fm_seccion(f_seccion, &writer),
        fm_cabecera(f_cabecera, &writer), fm_fila(f_fila, &writer);

    // Centres on the full paper width. Drawing text at a point places its baseline there, hence
    // the ascent added to the block's top.
    const auto centrado = [&](const QString& texto, const QFont& f, const QFontMetricsF& fm, double alto) {
        const double arriba = hoja.reservar(alto);
        if (pt) {
            pt->setFont(f);
            pt->drawText(QPointF((hoja.ancho() - fm.horizontalAdvance(texto)) / 2, arriba + fm.ascent()), texto);
        }
    };
    centrado(titulo, f_titulo, fm_titulo, fm_titulo.height() * 1.3);
    centrado(
        QStringLiteral("Informe de recaudacion y reproducciones   \u00B7   %1")
            .arg(inf.desde <= inf.hasta ? informe::texto_del_rango(inf.desde, inf.hasta) : QStringLiteral("sin dias")),
        f_sub, fm_sub, fm_sub.height() * 1.3);
    centrado(QStringLiteral("Cada dia va de las %1:00 a las %1:00 del dia siguiente   \u00B7   impreso el %2")
                 .arg(informe::HORA_CORTE)
                 .arg(QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy"))),
        f_sub, fm_sub, fm_sub.height() * 1.3);
    hoja.reservar(mm(4));

    // Columns: the period, then the five figures right-aligned.
    const double ancho_nombre = mm(44);
    // On paper 210 mm wide, 178 mm lie between the side margins; less 44 for the name, 134 are
    // left, or 26.8 mm a figure.
    const double ancho_cifra = (hoja.derecha() - hoja.izquierda() - ancho_nombre) / 5;
    const double alto_cabecera = fm_cabecera.height() * 2.6;
    const double alto_fila = fm_fila.height() * 1.35;
    // Gives only the left edge and the width; the caller sets top and height. The 1.5 mm taken off
    // the right keep a figure clear of the next column.
    const auto columna = [&](int i) {
        return QRectF(hoja.izquierda() + ancho_nombre + i * ancho_cifra, 0, ancho_cifra - mm(1.5), 0);
    };
    const auto cabecera = [&](const QString& primera) {
        const double arriba = hoja.reservar(alto_cabecera);
        if (!pt)
            return;
        pt->setFont(f_cabecera);
        // Leaves 1 mm between the bottom-aligned titles and the rule drawn under them.
        const double alto = alto_cabecera - mm(1);
        pt->drawText(
            QRectF(hoja.izquierda() + mm(1), arriba, ancho_nombre, alto), Qt::AlignLeft | Qt::AlignBottom, primera);
        for (int i = 0; i < 5; ++i) {
            QRectF r = columna(i);
            r.setTop(arriba);
            r.setHeight(alto);
            pt->drawText(r, Qt::AlignRight | Qt::AlignBottom | Qt::TextWordWrap, informe::nombres_de_cifras().at(i));
        }
        pt->setPen(QPen(Qt::black, mm(0.3)));
        pt->drawLine(QPointF(hoja.izquierda(), arriba + alto_cabecera - mm(0.3)),
            QPointF(hoja.derecha(), arriba + alto_cabecera - mm(0.3)));
        pt->setPen(Qt::black);
    };
    const auto fila = [&](const Fila& f, int n, bool negrita) {
        const double arriba = hoja.reservar(alto_fila);
        if (!pt)
            return;
        // Odd rows get a grey band, painted before the text so that it does not cover it.
        if (n % 2)
            pt->fillRect(
                QRectF(hoja.izquierda(), arriba, hoja.derecha() - hoja.izquierda(), alto_fila), QColor(238, 238, 238));
        pt->setFont(negrita ? f_total : f_fila);
        const double alto = alto_fila;
        pt->drawText(
            QRectF(hoja.izquierda() + mm(1), arriba, ancho_nombre, alto), Qt::AlignLeft | Qt::AlignVCenter, f.nombre);
        // Value i is printed under title i of nombres_de_cifras(), so the two lists must keep the
        // same order.
        const std::array<qint64, 5> v = informe::valores(f.cifras);
        for (int i = 0; i < 5; ++i) {
            QRectF r = columna(i);
            r.setTop(arriba);
            r.setHeight(alto);
            pt->drawText(r, Qt::AlignRight | Qt::AlignVCenter, QString::number(v[i]));
        }
    };
    const auto titulo_seccion = [&](const QString& texto) {
        // Set before the possible page break, so that the new page's header already names this
        // section.
        hoja.seguir_con(texto);
        // A heading never ends a page: it keeps the table's head and a row.
        if (!hoja.cabe(fm_seccion.height() * 2 + alto_cabecera + alto_fila))
            hoja.nueva_pagina();
        const double arriba = hoja.reservar(fm_seccion.height() * 2);
        if (pt) {
            pt->setFont(f_seccion);
            pt->drawText(QPointF(hoja.izquierda(), arriba + fm_seccion.height() * 1.4), texto);
        }
    };
    const auto tabla = [&](const QString& nombre, const QString& primera, const std::vector<Fila>& filas) {
        titulo_seccion(nombre);
        cabecera(primera);
        // Runs on across page breaks, so the bands keep alternating from one page to the next.
        int n = 0;
        for (const Fila& f : filas) {
            // The break is made here, not left to the row's own reservation, because the column
            // titles must be repeated above the row.
            if (!hoja.cabe(alto_fila)) {
                hoja.nueva_pagina();
                cabecera(primera);
            }
            fila(f, n++, false);
        }
    };

    // The range's totals and its charts.
    titulo_seccion(QStringLiteral("Totales"));
    cabecera(QString());
    fila({QStringLiteral("Total del periodo"), inf.total}, 0, true);
    hoja.reservar(mm(4));
    // The last 30 days, or all of them when there are fewer: with 100 days it starts at the 71st,
    // with 12 at the first.
    const std::vector<informe::Dia> ultimos(
        inf.dias.end() - std::min<std::ptrdiff_t>(DIAS_DEL_GRAFICO, std::ssize(inf.dias)), inf.dias.end());
    const graficos::Colores papel = graficos::de_papel();
    const double ancho = hoja.derecha() - hoja.izquierda();
    // Takes a function rather than a chart, so the counting pass reserves the space without
    // building one.
    const auto grafico = [&](const std::function<QChart*()>& hacer) {
        const double alto = mm(72);
        const double arriba = hoja.reservar(alto + mm(4));
        if (pt) {
            const std::unique_ptr<QChart> chart(hacer());
            // The size passed has the proportions of the target rectangle: 800 by 800 * 72 / 178,
            // about 324.
            graficos::dibujar(
                *chart, *pt, QRectF(hoja.izquierda(), arriba, ancho, alto), QSizeF(800, 800 * alto / ancho));
        }
    };
    grafico([&] { return graficos::dias(ultimos, papel); });
    grafico([&] { return graficos::noche(inf.noche, inf.horas, papel); });

    // One list serves the three tables in turn and must be emptied before each refill, or a table
    // would repeat the rows of the one before.
    std::vector<Fila> filas;
    for (const informe::Periodo& p : informe::por_mes(inf.dias))
        filas.push_back({p.nombre, p.cifras});
    tabla(QStringLiteral("Por mes"), QStringLiteral("Mes"), filas);
    filas.clear();
    for (const informe::Periodo& p : informe::por_semana(inf.dias))
        filas.push_back({p.nombre, p.cifras});
    tabla(QStringLiteral("Por semana"), QStringLiteral("Semana"), filas);
    filas.clear();
    for (const informe::Dia& d : inf.dias)
        filas.push_back(
            {QLatin1String(DIAS[d.fecha.dayOfWeek() - 1]) + d.fecha.toString(QStringLiteral(" dd/MM/yyyy")), d.cifras});
    tabla(QStringLiteral("Por dia"), QStringLiteral("Dia"), filas);
    hoja.terminar();
    // The number of the page being filled at the end is also the count of pages.
    return hoja.pagina();
}

}  // namespace

ResumenInforme escribir_informe_pdf(const QString& ruta, const informe::Informe& inf, const QString& titulo)
{
    // A title of blanks counts as empty and gives way to the setting; any other is used as passed,
    // untrimmed.
    const QString t = titulo.trimmed().isEmpty() ? get_config().get(QStringLiteral("titulo")) : titulo;
    const QString destino = QFileInfo(ruta).absoluteFilePath();
    QSaveFile archivo(destino);
    // Builds the error at the moment of the call, so it carries the file's error text as it stands
    // when a step fails.
    const auto fallo = [&] {
        return informe::InformeError(
            QStringLiteral("No se pudo escribir el informe en %1: %2").arg(destino, archivo.errorString()));
    };
    if (!archivo.open(QIODevice::WriteOnly))
        throw fallo();
    QPdfWriter writer(&archivo);
    writer.setResolution(PUNTOS_POR_PULGADA);
    // No margins here, since Hoja measures its own from the paper's edge.
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    writer.setTitle(QStringLiteral("Informe de recaudacion y reproducciones"));
    writer.setCreator(QLatin1String(APP_NAME));

    // The 0 is not printed, because a pass without a painter draws no footer.
    const int paginas = recorrer(writer, nullptr, inf, t, 0);
    QPainter pt;
    if (!pt.begin(&writer))
        throw fallo();
    pt.setPen(Qt::black);
    const int impresas = recorrer(writer, &pt, inf, t, paginas);
    // Ending the painter finishes the PDF's contents, so it must come before the commit.
    pt.end();
    if (!archivo.commit())
        throw fallo();
    return {static_cast<int>(inf.dias.size()), impresas};
}

ResumenInforme escribir_informe(const QString& ruta, const informe::Informe& inf)
{
    // Only what follows the last dot counts, in any case: "caja.2.PDF" is a PDF. A path without a
    // dot has an empty suffix and ends in the exception below.
    const QString ext = QFileInfo(ruta).suffix().toLower();
    if (ext == QLatin1String("pdf"))
        return escribir_informe_pdf(ruta, inf);
    if (ext == QLatin1String("csv")) {
        informe::escribir_csv(ruta, inf);
        // A CSV has no pages, so the count is 0.
        return {static_cast<int>(inf.dias.size()), 0};
    }
    throw informe::InformeError(QStringLiteral("El informe se guarda como .pdf o .csv: %1").arg(ruta));
}

}  // namespace tocalia::ui
