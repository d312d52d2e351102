#include "tocalia/ui/admin/admin_estadisticas.h"

#include "tocalia/core/models.h"
#include "tocalia/library/library.h"
#include "tocalia/ui/admin/admin.h"
#include "tocalia/ui/admin/uihelpers.h"
#include "tocalia/ui/theme.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tocalia::ui {

using theme::px;

namespace {
// Two non-breaking spaces, a middle dot and two more.
const QString SEPARADOR = QStringLiteral("&nbsp;&nbsp;\u00B7&nbsp;&nbsp;");

QString dato(const QString& nombre, const QString& valor)
{
    return nombre + QStringLiteral(": <b>") + valor + QStringLiteral("</b>");
}

QString numero(const QVariantMap& stats, const char* clave)
{
    return QString::number(stats.value(QLatin1String(clave)).toLongLong());
}
}  // namespace

PestanaEstadisticas::PestanaEstadisticas(VentanaAdmin& admin, QWidget* parent)
    : QWidget(parent)
{
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(px(14), px(12), px(14), px(12));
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
    for (int c = 0; c < lista_->columnCount(); ++c)
        cabecera->setSectionResizeMode(c, c == 1 ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
    gv->addWidget(lista_);
    v->addWidget(grupo, 1);

    v->addLayout(uihelpers::fila_botones({uihelpers::boton(QStringLiteral("Actualizar"), [this] { recargar(); })}));

    // Scans, purges and catalogue edits change the figures.
    connect(&admin, &VentanaAdmin::biblioteca_cambiada, this, &PestanaEstadisticas::recargar);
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

void PestanaEstadisticas::_cargar_estadisticas()
{
    resumen_->setText(resumen(library::library_stats()));
    lista_->clear();
    QList<QTreeWidgetItem*> filas;
    for (const Song& s : library::top_songs(MAS_PEDIDAS)) {
        auto* fila = new QTreeWidgetItem({s.code, s.title, s.artist_name, QString::number(s.play_count)});
        fila->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
        filas << fila;
    }
    lista_->addTopLevelItems(filas);
}

void PestanaEstadisticas::recargar()
{
    uihelpers::a_salvo(
        this, QStringLiteral("No se pudieron leer las estadisticas"), [this] { _cargar_estadisticas(); });
}

}  // namespace tocalia::ui
