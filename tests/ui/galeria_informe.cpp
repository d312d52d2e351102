// Gallery pictures of the statistics tab's takings (totals, the 30-day chart
// and the last night's hours) on a 1024x768 monitor and a 1920x1080
// television, over six weeks of a bar whose weekends are busier.
#include "galeria.h"

#include "support/fake_media.h"
#include "tocalia/core/config.h"
#include "tocalia/core/db.h"
#include "tocalia/playback/engine.h"
#include "tocalia/playback/informe.h"
#include "tocalia/ui/admin/admin.h"
#include "tocalia/ui/admin/admin_estadisticas.h"
#include "tocalia/ui/theme.h"

#include <QApplication>
#include <QDateTime>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>

using namespace tocalia;
using namespace tocalia::ui;

namespace {

// Rows are collected in memory and inserted at the end, one batch for each table. The values of
// each row follow the column order of its INSERT.
void llenar_semanas()
{
    std::vector<Params> libro, tocadas;
    const QDate hoy = informe::hoy();
    // Counts down from 42 days ago to yesterday, so the oldest evening comes first and no evening
    // opens on the current day.
    for (int n = 42; n >= 1; --n) {
        const QDate dia = hoy.addDays(-n);
        const int dia_semana = dia.dayOfWeek();
        // Qt numbers Monday 1 and Sunday 7, so 5 and above is Friday to Sunday: 120 to 165
        // requests, against 40 to 76 on other days. The remainders of n make neighbouring bars
        // differ.
        const int pedidos = dia_semana >= 5 ? 120 + 15 * (n % 4) : 40 + 9 * (n % 5);
        const QDateTime abre(dia, QTime(19, 30));
        for (int i = 0; i < pedidos; ++i) {
            // Most requests between 23:00 and 2:00.
            const double x = static_cast<double>(i) / pedidos;
            // Maps x from 0 up to 1 onto 8.5 hours without ever going back: the first request is
            // at 19:30 and the last falls before 4:00, on the next calendar date.
            const qint64 segundos = static_cast<qint64>((x * x * 0.4 + x * 0.6) * 8.5 * 3600);
            const QString t = abre.addSecs(segundos).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            if (i % 2 == 0)
                libro.push_back({2, 0, QStringLiteral("monedero"), t});
            // Requests 0, 9, 18 and so on cost three credits, the others one. With 40 requests
            // that is 5 x 3 + 35 = 50 credits spent, against 20 x 2 = 40 put in as coins.
            libro.push_back({i % 9 ? -1 : -3, 0, QStringLiteral("cancion"), t});
            tocadas.push_back({QStringLiteral("cola"), t});
            if (i % 3 == 0)
                tocadas.push_back({QStringLiteral("ambiental"), t});
        }
        libro.push_back({5, 0, QStringLiteral("administracion"), abre.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))});
    }
    Database& db = get_db();
    db.executemany(QStringLiteral("INSERT INTO credit_log(delta, balance, reason, at) VALUES(?, ?, ?, ?)"), libro);
    db.executemany(QStringLiteral("INSERT INTO plays(source, played_at) VALUES(?, ?)"), tocadas);
}

void fotos(const QString& carpeta, const QString& tema, const QString& medida, const QRect& pantalla)
{
    // The scale for this screen height is applied before the window is built, so its widgets are
    // created at that scale.
    theme::aplicar(*qApp, tema, QString::number(theme::escala_para_altura(pantalla.height())));
    Engine engine(std::make_unique<test::FakeMediaBackend>());
    VentanaAdmin w(engine);
    w.setGeometry(VentanaAdmin::geometria_para(pantalla));
    auto* pestana = w.findChild<PestanaEstadisticas*>();
    w.pestanas()->setCurrentWidget(pestana);
    w.show();
    // Lets the pending layout run, since the positions and scroll range read below depend on it.
    QApplication::processEvents();
    // The takings are below the library's figures: their totals and the
    // days' chart, then the night's chart at the end of the page.
    auto* area = pestana->findChild<QScrollArea*>();
    auto* totales = pestana->findChild<QWidget*>(QStringLiteral("totalesRecaudacion"));
    // Leaves 40 pixels of page above the totals: if they start at 600, the page scrolls to 560.
    area->verticalScrollBar()->setValue(totales->mapTo(area->widget(), QPoint(0, 0)).y() - 40);
    test::galeria::guardar(w, carpeta, QStringLiteral("admin_recaudacion_%1_%2").arg(medida, tema));
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    test::galeria::guardar(w, carpeta, QStringLiteral("admin_recaudacion_noche_%1_%2").arg(medida, tema));
}

}  // namespace

GALERIA_PIEZA(informe)
{
    test::galeria::con_base_propia(QStringLiteral("semanas.db"), tema, llenar_semanas,
        [&](const QString& medida, const QRect& pantalla) { fotos(carpeta, tema, medida, pantalla); });
}
