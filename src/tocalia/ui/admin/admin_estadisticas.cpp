/*
 * Builds the statistics page, fills it from the library and the takings report, and saves that
 * report for a chosen range. The constructor creates the widgets, connects the window's
 * biblioteca_cambiada and ends with recargar; that slot and the button take the same path through
 * cargar_estadisticas, which ends in cargar_recaudacion. The latter reads the days once and
 * derives the totals, the 30-day chart and the limits of the two date boxes from the same "today".
 * Exporting and printing share guardar_informe, which calculates the report afresh from those
 * boxes and does not use the figures on screen.
 */
#include "tocalia/ui/admin/admin_estadisticas.h"

#include "tocalia/core/models.h"
#include "tocalia/library/library.h"
#include "tocalia/playback/informe.h"
#include "tocalia/ui/admin/admin.h"
#include "tocalia/ui/admin/graficos_informe.h"
#include "tocalia/ui/admin/informe_pdf.h"
#include "tocalia/ui/admin/uihelpers.h"
#include "tocalia/ui/theme.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QDateEdit>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace tocalia::ui {

using theme::px;

namespace {
// Two non-breaking spaces, a middle dot and two more.
const QString SEPARADOR = QStringLiteral("&nbsp;&nbsp;\u00B7&nbsp;&nbsp;");

// The value goes into rich text as it is, so callers must pass text without markup; here they are
// numbers and a duration.
QString dato(const QString& nombre, const QString& valor)
{
    return nombre + QStringLiteral(": <b>") + valor + QStringLiteral("</b>");
}

// A key missing from the map gives an invalid QVariant, which converts to 0, so the summary shows
// "0" and not a gap.
QString numero(const QVariantMap& stats, const char* clave)
{
    return QString::number(stats.value(QLatin1String(clave)).toLongLong());
}

// In a scrolling page the wheel scrolls the page; a date changes by wheel
// only once the operator has clicked into it.
class FechaSinRueda : public QDateEdit {
public:
    using QDateEdit::QDateEdit;

protected:
    void wheelEvent(QWheelEvent* evento) override
    {
        if (hasFocus())
            QDateEdit::wheelEvent(evento);
        else
            evento->ignore();  // on to the page
    }
};

QDateEdit* fecha(const char* nombre)
{
    auto* f = new FechaSinRueda;
    f->setObjectName(QLatin1String(nombre));
    f->setCalendarPopup(true);
    f->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
    // Strong focus leaves out focus by wheel. With a spin box's usual policy the wheel itself
    // would give the box focus, and the hasFocus test above would then let the date change.
    f->setFocusPolicy(Qt::StrongFocus);
    return f;
}

// Both ends count, so desde equal to hasta gives that one day. Days absent from the list add
// nothing, and a range that matches no day returns the figures as they were initialised.
informe::Cifras suma_entre(const std::vector<informe::Dia>& dias, const QDate& desde, const QDate& hasta)
{
    informe::Cifras c;
    for (const informe::Dia& d : dias)
        if (d.fecha >= desde && d.fecha <= hasta)
            c += d.cifras;
    return c;
}

void cambiar_grafico(QChartView* vista, QChart* nuevo)
{
    // Read before setChart, after which chart() returns the new one. The new chart must be a
    // different object from the current one, or the delete below would destroy the chart on show.
    QChart* viejo = vista->chart();
    vista->setChart(nuevo);  // the view owns the new one and lets the old one go
    delete viejo;
}

// Counts today, so the first day of the chart is 29 days back.
constexpr int DIAS_DEL_GRAFICO = 30;
}  // namespace

PestanaEstadisticas::PestanaEstadisticas(VentanaAdmin& admin, QWidget* parent)
    : QWidget(parent)
    , admin_(admin)
{
    // The takings below the library's figures need room: the page scrolls.
    QVBoxLayout* v = uihelpers::pestana_con_scroll(this);
    v->setSpacing(12);

    resumen_ = new QLabel;
    resumen_->setObjectName(QStringLiteral("resumenEstadisticas"));
    resumen_->setTextFormat(Qt::RichText);
    // A fixed size, whatever the scale: the two lines must fit.
    resumen_->setStyleSheet(QStringLiteral("font-size: 17px;"));
    resumen_->setWordWrap(true);
    v->addWidget(resumen_);

    auto [grupo, gv] = uihelpers::grupo(QStringLiteral("Las mas pedidas"));
    lista_ = new QTreeWidget;
    lista_->setHeaderLabels(
        {QStringLiteral("Codigo"), QStringLiteral("Cancion"), QStringLiteral("Artista"), QStringLiteral("Veces")});
    lista_->setRootIsDecorated(false);
    lista_->setUniformRowHeights(true);
    lista_->setAlternatingRowColors(true);
    QHeaderView* cabecera = lista_->header();
    cabecera->setStretchLastSection(false);
    // Column 1, the song, takes the width the others leave; they fit their contents.
    for (int c = 0; c < lista_->columnCount(); ++c)
        cabecera->setSectionResizeMode(c, c == 1 ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
    lista_->setMinimumHeight(px(250));
    gv->addWidget(lista_);
    v->addWidget(grupo, 1);

    auto [caja, cv] = uihelpers::grupo(QStringLiteral("Recaudacion y reproducciones"));
    totales_ = new QTreeWidget;
    totales_->setObjectName(QStringLiteral("totalesRecaudacion"));
    // Short headings (the page's width); the report's names as their tips.
    totales_->setHeaderLabels({QStringLiteral("Periodo"), QStringLiteral("Monedas"), QStringLiteral("Operador"),
        QStringLiteral("Cobrado"), QStringLiteral("Pedidas"), QStringLiteral("Ambiental")});
    // Column 0 is the period, so figure i stands in column i + 1: "Cobrado", column 3, gets name
    // 2. The headings must keep the order of nombres_de_cifras and of informe::valores, which
    // fills the rows.
    for (int c = 1; c < totales_->columnCount(); ++c)
        totales_->headerItem()->setToolTip(c, informe::nombres_de_cifras().at(c - 1));
    totales_->setRootIsDecorated(false);
    totales_->setUniformRowHeights(true);
    totales_->setAlternatingRowColors(true);
    totales_->header()->setStretchLastSection(false);
    totales_->header()->setSectionResizeMode(QHeaderView::Stretch);
    totales_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    // Headings align like the cells below them: figures to the right, the period to the left.
    totales_->header()->setDefaultAlignment(Qt::AlignRight | Qt::AlignVCenter);
    totales_->headerItem()->setTextAlignment(0, Qt::AlignLeft | Qt::AlignVCenter);
    // With both bars off, a row outside the height could not be reached; cargar_recaudacion
    // therefore fixes the height to fit all the rows.
    totales_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    totales_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    cv->addWidget(totales_);

    // One above the other: 30 days' labels need the page's width.
    for (auto [vista, nombre] :
        {std::pair{&grafico_dias_, "graficoDias"}, std::pair{&grafico_noche_, "graficoNoche"}}) {
        *vista = new QChartView(new QChart);
        (*vista)->setObjectName(QLatin1String(nombre));
        (*vista)->setRenderHint(QPainter::Antialiasing);
        (*vista)->setFrameShape(QFrame::NoFrame);
        (*vista)->setStyleSheet(QStringLiteral("background: transparent;"));
        (*vista)->setFixedHeight(px(260));
        // The loop holds pointers to the two members, so the view added here is already stored in
        // its field. Each starts with an empty chart, which cambiar_grafico deletes at the first
        // load.
        cv->addWidget(*vista);
    }

    auto* rango = new QHBoxLayout;
    desde_ = fecha("informeDesde");
    hasta_ = fecha("informeHasta");
    rango->addWidget(new QLabel(QStringLiteral("Informe desde")));
    rango->addWidget(desde_);
    rango->addWidget(new QLabel(QStringLiteral("hasta")));
    rango->addWidget(hasta_);
    rango->addSpacing(px(12));
    rango->addWidget(uihelpers::boton(QStringLiteral("Exportar CSV..."), [this] { exportar_csv(); }));
    rango->addWidget(uihelpers::boton(QStringLiteral("Imprimir informe..."), [this] { imprimir_informe(); }));
    rango->addStretch(1);
    cv->addLayout(rango);
    cv->addWidget(uihelpers::nota(QStringLiteral(
        "Cada dia va de las 6:00 a las 6:00 del dia siguiente: lo de la madrugada cuenta para la noche anterior.")));
    v->addWidget(caja);

    v->addLayout(uihelpers::fila_botones({uihelpers::boton(QStringLiteral("Actualizar"), [this] { recargar(); })}));

    // Scans, purges and catalogue edits change the figures.
    connect(&admin, &VentanaAdmin::biblioteca_cambiada, this, &PestanaEstadisticas::recargar);
    // Comes last because the load writes to every widget made above, the date boxes included.
    recargar();
}

QString PestanaEstadisticas::resumen(const QVariantMap& stats)
{
    const QStringList primera = {dato(QStringLiteral("Generos"), numero(stats, "generos")),
        dato(QStringLiteral("Artistas"), numero(stats, "artistas")),
        dato(QStringLiteral("Canciones"), numero(stats, "canciones")),
        dato(QStringLiteral("No encontradas"), numero(stats, "faltantes"))};
    const QStringList segunda = {
        dato(QStringLiteral("Duracion total"), format_duration(stats.value(QStringLiteral("duracion_total")))),
        dato(QStringLiteral("Reproducciones"), numero(stats, "reproducciones"))};
    return primera.join(SEPARADOR) + QStringLiteral("<br>") + segunda.join(SEPARADOR);
}

void PestanaEstadisticas::cargar_estadisticas()
{
    // The parts are replaced one after another. If a later read throws, those before it already
    // show new figures and the rest of the load is skipped.
    resumen_->setText(resumen(library::library_stats()));
    lista_->clear();
    QList<QTreeWidgetItem*> filas;
    for (const Song& s : library::top_songs(MAS_PEDIDAS)) {
        // Created without a parent; addTopLevelItems below hands the rows to the tree, and the
        // next clear() deletes them.
        auto* fila = new QTreeWidgetItem({s.code, s.title, s.artist_name, QString::number(s.play_count)});
        fila->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
        filas << fila;
    }
    lista_->addTopLevelItems(filas);
    cargar_recaudacion();
}

void PestanaEstadisticas::cargar_recaudacion()
{
    // Taken from informe and not from the system calendar, because the report's day turns at 6:00.
    // It is read once, so the periods and charts of one load agree on what today is.
    const QDate hoy = informe::hoy();
    // dayOfWeek runs from 1 for Monday to 7 for Sunday: a Wednesday gives 1 - 3 = -2, two days
    // back, and a Monday gives 0 and stays.
    const QDate lunes = hoy.addDays(1 - hoy.dayOfWeek());
    const QDate primero_del_mes(hoy.year(), hoy.month(), 1);
    // One read must cover the chart and all the periods, so it starts at the earliest of their
    // first days. On 31 March that is 1 February, from last month; on 1 March of a common year it
    // is 31 January, from the chart.
    const QDate desde = std::min({hoy.addDays(1 - DIAS_DEL_GRAFICO), lunes.addDays(-7), primero_del_mes.addMonths(-1)});
    const std::vector<informe::Dia> dias = informe::dias(desde, hoy);

    // Ranges include both ends, and the current week and month stop at today. The day before the
    // first of the month is the last of the previous one whatever its length, and addMonths goes
    // from January to December by itself. A period added here also needs the 6 in the height below
    // changed.
    const struct {
        QString nombre;
        QDate desde, hasta;
    } periodos[] = {
        {QStringLiteral("Hoy"), hoy, hoy},
        {QStringLiteral("Ayer"), hoy.addDays(-1), hoy.addDays(-1)},
        {QStringLiteral("Esta semana"), lunes, hoy},
        {QStringLiteral("Semana pasada"), lunes.addDays(-7), lunes.addDays(-1)},
        {QStringLiteral("Este mes"), primero_del_mes, hoy},
        {QStringLiteral("Mes pasado"), primero_del_mes.addMonths(-1), primero_del_mes.addDays(-1)},
    };
    totales_->clear();
    for (const auto& p : periodos) {
        QStringList celdas{p.nombre};
        for (const qint64 v : informe::valores(suma_entre(dias, p.desde, p.hasta)))
            celdas << QString::number(v);
        auto* fila = new QTreeWidgetItem(celdas);
        fila->setToolTip(0, informe::texto_del_rango(p.desde, p.hasta));
        for (int c = 1; c < celdas.size(); ++c)
            fila->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
        // The rows must be in the tree before the height is worked out, since sizeHintForRow(0)
        // measures the first of them.
        totales_->addTopLevelItem(fila);
    }
    // Six rows, no scrolling inside the scrolling page.
    totales_->setFixedHeight(
        totales_->header()->sizeHint().height() + 6 * totales_->sizeHintForRow(0) + 2 * totales_->frameWidth() + px(4));

    const graficos::Colores colores = graficos::de_pantalla();
    // Takes the last 30 entries, so dias must hold at least that many, in date order and ending
    // today. The start chosen above makes the requested range long enough.
    cambiar_grafico(
        grafico_dias_, graficos::dias(std::vector<informe::Dia>(dias.end() - DIAS_DEL_GRAFICO, dias.end()), colores));
    // Without a night to show, the chart is still replaced, from the empty optional and 24
    // untouched hours, so no earlier night stays on screen.
    const std::optional<QDate> noche = informe::ultima_noche(hoy);
    std::array<informe::Cifras, 24> horas{};
    if (noche)
        horas = informe::horas(*noche);
    cambiar_grafico(grafico_noche_, graficos::noche(noche, horas, colores));

    // With nothing recorded yet both limits become today. The std::min keeps the lower limit from
    // passing the upper one should the first recorded day lie after today.
    const QDate primero = informe::primer_dia().value_or(hoy);
    desde_->setDateRange(std::min(primero, hoy), hoy);
    hasta_->setDateRange(std::min(primero, hoy), hoy);
    // Only the first successful pass sets the dates. Later reloads move the limits and leave the
    // operator's choice within them alone.
    if (!rango_puesto_) {
        desde_->setDate(primero);
        hasta_->setDate(hoy);
        rango_puesto_ = true;
    }
}

void PestanaEstadisticas::exportar_csv()
{
    guardar_informe(false);
}

void PestanaEstadisticas::imprimir_informe()
{
    guardar_informe(true);
}

void PestanaEstadisticas::guardar_informe(bool pdf)
{
    // An end before the start is raised to it: from the 10th to the 5th gives a report of the 10th
    // alone. The file name below uses the corrected range.
    const QDate desde = desde_->date(), hasta = std::max(desde_->date(), hasta_->date());
    const QString sufijo = pdf ? QStringLiteral("pdf") : QStringLiteral("csv");
    // Qt's own dialog, as the code list's: the same on every desktop.
    QFileDialog elegir(&admin_, pdf ? QStringLiteral("Guardar informe") : QStringLiteral("Exportar informe"),
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
        pdf ? QStringLiteral("Documentos PDF (*.pdf)") : QStringLiteral("Archivos CSV (*.csv)"));
    elegir.setOption(QFileDialog::DontUseNativeDialog);
    elegir.setAcceptMode(QFileDialog::AcceptSave);
    elegir.setFileMode(QFileDialog::AnyFile);
    elegir.setDefaultSuffix(sufijo);
    elegir.selectFile(
        QStringLiteral("informe-%1-%2.%3").arg(desde.toString(Qt::ISODate), hasta.toString(Qt::ISODate), sufijo));
    if (elegir.exec() != QDialog::Accepted || elegir.selectedFiles().isEmpty())
        return;
    const QString ruta = QDir::toNativeSeparators(elegir.selectedFiles().first());
    try {
        // Override cursors stack, so this one needs its restore on both ways out: after writing,
        // and first thing in the catch, before the warning box opens.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const informe::Informe inf = informe::calcular(desde, hasta);
        // These values serve the CSV, which has days but no pages; the PDF writer returns its own.
        // Zero pages leaves the page count out of the log line, and zero days leaves out the
        // range.
        ResumenInforme r{static_cast<int>(inf.dias.size()), 0};
        if (pdf)
            r = escribir_informe_pdf(ruta, inf);
        else
            informe::escribir_csv(ruta, inf);
        QApplication::restoreOverrideCursor();
        QString linea = QStringLiteral("Informe guardado en %1: %2 dias").arg(ruta).arg(r.dias);
        if (r.dias)
            linea += QLatin1Char(' ') + informe::texto_del_rango(inf.desde, inf.hasta);
        if (r.paginas)
            linea += QStringLiteral(", %1 paginas").arg(r.paginas);
        admin_.registrar_linea(linea);
    } catch (const std::exception& e) {
        QApplication::restoreOverrideCursor();
        const QString error = texto_del_fallo(e);
        admin_.registrar_linea(QStringLiteral("  ! ") + error);
        QMessageBox::warning(
            &admin_, pdf ? QStringLiteral("No se pudo imprimir") : QStringLiteral("No se pudo exportar"), error);
    }
}

void PestanaEstadisticas::recargar()
{
    uihelpers::a_salvo(this, QStringLiteral("No se pudieron leer las estadisticas"), [this] { cargar_estadisticas(); });
}

}  // namespace tocalia::ui
