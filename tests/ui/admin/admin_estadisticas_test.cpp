/*
 * Checks the admin window's statistics tab: the library summary, the list of most played songs and
 * the takings report with its charts, CSV and PDF. Data is mostly written straight into the
 * database before the tab opens, because the tab shows a snapshot taken when it is built or
 * reloaded. RecaudacionTest extends the first fixture with two nights of coins, charges and plays,
 * and its tests compare the same few figures in the table, the bars and the exported files. Dates
 * are counted from informe::hoy(), so the tests do not depend on the day they run.
 */
#include "tocalia/ui/admin/admin_estadisticas.h"

#include "support/respuestas.h"
#include "tocalia/library/library.h"
#include "tocalia/ui/admin/admin_biblioteca.h"
#include "tocalia/ui/theme.h"
#include "ui/admin/ventana_de_prueba.h"

#include "tocalia/playback/informe.h"

#include <QApplication>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QDateEdit>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QTreeWidget>
#include <QWheelEvent>

namespace tocalia::test {
namespace {

// Goes between figures on one line of the summary; the spaces are non-breaking HTML ones.
const QString SEP = QStringLiteral("&nbsp;&nbsp;\u00B7&nbsp;&nbsp;");

// Builds the summary's exact rich text. Each arg() fills the lowest numbered marker left, in all
// its places, so the separator has to come last: it is %7 and appears four times.
QString resumen_esperado(int generos, int artistas, int canciones, int faltantes, const char* duracion, int plays)
{
    return QStringLiteral("Generos: <b>%1</b>%7Artistas: <b>%2</b>%7Canciones: <b>%3</b>%7No encontradas: <b>%4</b>"
                          "<br>Duracion total: <b>%5</b>%7Reproducciones: <b>%6</b>")
        .arg(generos)
        .arg(artistas)
        .arg(canciones)
        .arg(faltantes)
        .arg(QLatin1String(duracion))
        .arg(plays)
        .arg(SEP);
}

// Reaches the tab's list and sets play counts. pestana stays null until abrir_estadisticas() has
// run.
class PestanaEstadisticasTest : public VentanaDePrueba {
protected:
    void abrir_estadisticas()
    {
        pestana = abrir_en<ui::PestanaEstadisticas>();
        ASSERT_NE(pestana, nullptr);
    }

    // Returns the list as rows of cell texts, so one comparison covers order, number of rows and
    // contents.
    QList<QStringList> filas() const
    {
        QList<QStringList> r;
        QTreeWidget* l = pestana->lista();
        for (int i = 0; i < l->topLevelItemCount(); ++i) {
            QStringList f;
            for (int c = 0; c < l->columnCount(); ++c)
                f << l->topLevelItem(i)->text(c);
            r << f;
        }
        return r;
    }

    // Changes only the song's own counter and adds nothing to the plays table, so the "Veces"
    // column moves but "Reproducciones" does not.
    void veces(const Song& s, int n) { db().execute("UPDATE songs SET play_count = ? WHERE id = ?", {n, s.id}); }

    ui::PestanaEstadisticas* pestana = nullptr;
};

TEST_F(PestanaEstadisticasTest, AnEmptyLibraryShowsZeros)
{
    // The fixture starts with a genre and an artist. Removing the genres must bring the artist
    // count to 0 as well.
    db().execute("DELETE FROM genres");
    // The larger scale applies only while the tab is built and is put back at once, so it does not
    // reach later tests. The summary must still measure 17 pixels.
    ui::theme::set_escala(QStringLiteral("1.5"));  // the summary's size is fixed
    abrir_estadisticas();
    ui::theme::set_escala(QStringLiteral("1.0"));
    EXPECT_EQ(pestana->resumen_label()->text(), resumen_esperado(0, 0, 0, 0, "0:00", 0));
    EXPECT_EQ(pestana->resumen_label()->textFormat(), Qt::RichText);
    EXPECT_EQ(pestana->resumen_label()->font().pixelSize(), 17);
    EXPECT_EQ(pestana->lista()->topLevelItemCount(), 0);
    const QStringList cabeceras = {"Codigo", "Cancion", "Artista", "Veces"};
    for (int c = 0; c < cabeceras.size(); ++c)
        EXPECT_EQ(pestana->lista()->headerItem()->text(c), cabeceras[c]);
}

TEST_F(PestanaEstadisticasTest, SummaryAndMostPlayedIncludingBackgroundMusic)
{
    const Song a = cancion(QStringLiteral("alfa"), 1000);
    const Song b = cancion(QStringLiteral("Beta"), 1000);
    const Song nunca = cancion(QStringLiteral("Nunca"), 1000);
    // Counted only under "No encontradas"; its 500 seconds stay out of the total. The inactive
    // song below appears in no figure.
    sql_cancion(db(), artista, CancionSql{.title = QStringLiteral("Perdida"), .duration = 500, .missing = true});
    sql_cancion(db(), artista, CancionSql{.title = QStringLiteral("Inactiva"), .duration = 500, .active = false});
    // Background music comes only from the second genre, whose one song is
    // never asked for.
    const qint64 ambiente = sql_genero(db(), QStringLiteral("Ambiente"));
    const qint64 dj = sql_artista(db(), ambiente, QStringLiteral("DJ"));
    // The engine is going to play this song, so it gets an actual audio file. Its listed length of
    // 725 seconds is set separately from the half-second tone.
    const QString ruta = copiar(tono(QStringLiteral("admin.mp3"), 0.5), file(QStringLiteral("musica")), "fondo.mp3");
    const Song fondo =
        sql_cancion(db(), dj, CancionSql{.title = QStringLiteral("Fondo"), .path = ruta, .duration = 725});
    // Background music is switched on and limited to the second genre before the engine starts, so
    // with an empty queue only Fondo can be chosen.
    get_config().set("musica_ambiental", true);
    get_config().set("ambiental_generos", QString::number(ambiente));
    veces(a, 3);
    veces(b, 3);
    veces(nunca, 0);
    engine->start();  // Fondo starts as background music and counts
    ASSERT_TRUE(engine->cancion_actual());
    ASSERT_EQ(engine->cancion_actual()->id, fondo.id);

    // The four songs are alfa, Beta, Nunca and Fondo, and 3725 s is 1 h 2 min 5 s.
    // "Reproducciones" is 1, not 7, because the counters set by hand have no rows in plays.
    abrir_estadisticas();
    // 3 x 1000 + 725 = 3725 s; missing and inactive songs do not count.
    EXPECT_EQ(pestana->resumen_label()->text(), resumen_esperado(2, 2, 4, 1, "1:02:05", 1));
    // Nunca is missing from the list because it has a count of 0.
    const QList<QStringList> esperadas = {
        {a.code, "alfa", a.artist_name, "3"},  // ties by title, ignoring case
        {b.code, "Beta", b.artist_name, "3"},
        {fondo.code, "Fondo", fondo.artist_name, "1"},
    };
    EXPECT_EQ(filas(), esperadas);
}

TEST_F(PestanaEstadisticasTest, ReloadsOnItsButtonAndWhenTheLibraryChanges)
{
    const Song a = cancion(QStringLiteral("A"), 60);
    // Gives the purge below something to remove: "No encontradas" goes from 1 to 0 while the other
    // figures stay the same.
    sql_cancion(db(), artista, CancionSql{.title = QStringLiteral("Perdida"), .missing = true});
    abrir_estadisticas();
    EXPECT_EQ(pestana->resumen_label()->text(), resumen_esperado(1, 1, 1, 1, "1:00", 0));

    // A purge from the library tab: the figure drops without "Actualizar".
    {
        Respuestas si;
        si.boton(QMessageBox::Yes);
        QTest::mouseClick(
            boton(admin->biblioteca(), QStringLiteral("Borrar canciones no encontradas")), Qt::LeftButton);
        ASSERT_EQ(si.vistos.size(), 1) << describir(si.vistos).toStdString();
    }
    EXPECT_EQ(pestana->resumen_label()->text(), resumen_esperado(1, 1, 1, 0, "1:00", 0));

    // Written directly to the database, so nothing tells the tab about it and the list stays empty
    // until the button is pressed.
    veces(a, 2);
    db().execute("INSERT INTO plays(song_id, source) VALUES(?, 'cola')", {a.id});
    EXPECT_EQ(pestana->lista()->topLevelItemCount(), 0);  // a snapshot
    QTest::mouseClick(boton(pestana, QStringLiteral("Actualizar")), Qt::LeftButton);
    EXPECT_EQ(pestana->resumen_label()->text(), resumen_esperado(1, 1, 1, 0, "1:00", 1));
    ASSERT_EQ(filas().size(), 1);
    // The list shows 2 from the song's counter while the summary shows 1 from the plays table; the
    // two figures have separate sources.
    EXPECT_EQ(filas().first().last(), QStringLiteral("2"));
}

TEST_F(PestanaEstadisticasTest, AtMostSixtySongs)
{
    // Song i has 100 - i plays, so there are no ties and the order is fixed. The sixtieth is
    // number 59 with 100 - 59 = 41 plays, and the last five are left out.
    for (int i = 0; i < 65; ++i) {
        const Song s = sql_cancion(db(), artista, QStringLiteral("Cancion %1").arg(i, 2, 10, QLatin1Char('0')));
        veces(s, 100 - i);
    }
    abrir_estadisticas();
    const QList<QStringList> f = filas();
    ASSERT_EQ(f.size(), ui::PestanaEstadisticas::MAS_PEDIDAS);
    EXPECT_EQ(f.first()[1], QStringLiteral("Cancion 00"));
    EXPECT_EQ(f.last()[1], QStringLiteral("Cancion 59"));
    EXPECT_EQ(f.last()[3], QStringLiteral("41"));
}

// Takings: two nights of a ledger and plays, dated from the report's today.
class RecaudacionTest : public PestanaEstadisticasTest {
protected:
    void SetUp() override
    {
        PestanaEstadisticasTest::SetUp();
        // The report's own day, not the calendar's: just after midnight it is still the previous
        // night, and dates taken from the clock would then be off by one.
        hoy = informe::hoy();
        const QDate ayer = hoy.addDays(-1);
        libro(hoy, "21:00:00", 4, "monedero");
        libro(hoy, "21:00:30", -1, "cancion");
        tocada(hoy, "21:05:00", "cola");
        libro(ayer, "22:00:00", 2, "monedero");
        libro(ayer, "22:10:00", 3, "operador");
        tocada(hoy, "01:00:00", "ambiental");  // yesterday's night, after midnight
        // Opened last, so that the first figures already include all the rows above.
        abrir_estadisticas();
    }

    // The reason decides the column: "monedero" is coins, "operador" is credits given by the
    // operator and "cancion" is a charge. The stored balance is a plain 0, since the takings are
    // worked out from delta.
    void libro(const QDate& dia, const char* hora, int delta, const char* razon)
    {
        db().execute("INSERT INTO credit_log(delta, balance, reason, at) VALUES(?, 0, ?, ?)",
            {delta, QString::fromLatin1(razon), dia.toString(Qt::ISODate) + ' ' + QLatin1String(hora)});
    }
    // The source separates requested songs ("cola") from background music ("ambiental").
    void tocada(const QDate& dia, const char* hora, const char* fuente)
    {
        db().execute("INSERT INTO plays(source, played_at) VALUES(?, ?)",
            {QString::fromLatin1(fuente), dia.toString(Qt::ISODate) + ' ' + QLatin1String(hora)});
    }

    // Row 0 is today, 1 is yesterday and 2 is this week. The row must exist, as it is read without
    // a check.
    QStringList fila_de_totales(int i) const
    {
        auto* t = pestana->findChild<QTreeWidget*>(QStringLiteral("totalesRecaudacion"));
        QStringList f;
        for (int c = 0; c < t->columnCount(); ++c)
            f << t->topLevelItem(i)->text(c);
        return f;
    }

    QList<QBarSet*> barras(const char* grafico) const
    {
        auto* vista = pestana->findChild<QChartView*>(QLatin1String(grafico));
        // value(0) gives null for a chart without series and the cast gives null for another kind,
        // so the result is an empty list and the caller's size check fails cleanly.
        auto* serie = qobject_cast<QBarSeries*>(vista->chart()->series().value(0));
        return serie ? serie->barSets() : QList<QBarSet*>{};
    }

    QString log() const { return admin->log_widget()->toPlainText(); }

    // The report's current day, set in SetUp(); the expected dates are derived from it.
    QDate hoy;
};

TEST_F(RecaudacionTest, TotalsOfTodayAndYesterdayAndBothCharts)
{
    // After the name come coins, operator credits, credits charged, songs requested and background
    // plays. The charge stored as -1 is shown as 1, and the play at 01:00 today counts for
    // yesterday.
    EXPECT_EQ(fila_de_totales(0), (QStringList{"Hoy", "4", "0", "1", "1", "0"}));
    EXPECT_EQ(fila_de_totales(1), (QStringList{"Ayer", "2", "3", "0", "0", "1"}));
    // On a Monday yesterday belongs to the week before, so the week equals today. On other days
    // both are added: 4 + 2 = 6 coins.
    const bool lunes = hoy.dayOfWeek() == 1;
    EXPECT_EQ(fila_de_totales(2),
        lunes ? (QStringList{"Esta semana", "4", "0", "1", "1", "0"})
              : (QStringList{"Esta semana", "6", "3", "1", "1", "1"}));

    const QList<QBarSet*> dias = barras("graficoDias");
    ASSERT_EQ(dias.size(), 2);
    EXPECT_EQ(dias[0]->label(), "Monedas (creditos)");
    EXPECT_EQ(dias[1]->label(), "Canciones pedidas");
    // Thirty days, oldest first, so today is the last bar (29) and yesterday the one before it.
    ASSERT_EQ(dias[0]->count(), 30);
    EXPECT_EQ(dias[0]->at(29), 4);
    EXPECT_EQ(dias[0]->at(28), 2);
    EXPECT_EQ(dias[1]->at(29), 1);

    auto* noche = pestana->findChild<QChartView*>(QStringLiteral("graficoNoche"))->chart();
    EXPECT_TRUE(noche->title().contains(hoy.toString(QStringLiteral("dd/MM/yyyy")))) << noche->title().toStdString();
    const QList<QBarSet*> horas = barras("graficoNoche");
    ASSERT_EQ(horas.size(), 2);
    // One bar for each hour. As 21:00 is bar 15, the first bar is 06:00 and the hours after
    // midnight come near the end.
    ASSERT_EQ(horas[0]->count(), 24);
    EXPECT_EQ(horas[0]->at(15), 4);  // 21:00
    EXPECT_EQ(horas[1]->at(15), 1);
}

TEST_F(RecaudacionTest, ExportsTheChosenDaysAsCsv)
{
    auto* desde = pestana->findChild<QDateEdit*>(QStringLiteral("informeDesde"));
    auto* hasta = pestana->findChild<QDateEdit*>(QStringLiteral("informeHasta"));
    EXPECT_EQ(desde->date(), hoy.addDays(-1));  // the first day with figures
    EXPECT_EQ(hasta->date(), hoy);

    const QString ruta = file(QStringLiteral("informe"));  // ".csv" is added
    {
        Respuestas r;
        // Gives the file dialog its answer, so it has to be set before the button is pressed.
        r.carpeta(ruta);
        pulsar(pestana, QStringLiteral("Exportar CSV..."));
        ASSERT_EQ(r.vistos.size(), 1) << describir(r.vistos).toStdString();
        EXPECT_EQ(r.vistos[0].titulo, QStringLiteral("Exportar informe"));
    }
    QFile f(ruta + ".csv");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList lineas = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    // A header and then one line per day, oldest first. The figures are those of the totals table,
    // without a sum.
    EXPECT_EQ(lineas,
        (QStringList{"Fecha,Monedas (creditos),Creditos del operador,Creditos cobrados,"
                     "Canciones pedidas,Musica ambiental",
            hoy.addDays(-1).toString(Qt::ISODate) + ",2,3,0,0,1", hoy.toString(Qt::ISODate) + ",4,0,1,1,0"}));
    EXPECT_TRUE(log().contains(QStringLiteral("Informe guardado en %1.csv: 2 dias ").arg(ruta))) << log().toStdString();

    // Today alone: the day's arrow key (typing cannot pass through dates
    // outside the range; on the 1st of a month the arrow stays in the month).
    if (hoy.day() > 1) {
        desde->setCurrentSection(QDateTimeEdit::DaySection);
        QTest::keyClick(desde, Qt::Key_Up);
    } else {
        desde->setDate(hoy);
    }
    EXPECT_EQ(desde->date(), hoy) << desde->text().toStdString();
    {
        Respuestas r;
        // This name already ends in ".csv" and is read back unchanged below, so the extension must
        // not be added twice.
        r.carpeta(ruta + "-hoy.csv");
        pulsar(pestana, QStringLiteral("Exportar CSV..."));
    }
    QFile g(ruta + "-hoy.csv");
    ASSERT_TRUE(g.open(QIODevice::ReadOnly));
    // mid(1) drops the header. One remaining line shows that yesterday was left out.
    EXPECT_EQ(QString::fromUtf8(g.readAll()).split('\n', Qt::SkipEmptyParts).mid(1),
        QStringList{hoy.toString(Qt::ISODate) + ",4,0,1,1,0"});
}

TEST_F(RecaudacionTest, PrintsTheReportAsPdf)
{
    // The configured title has to appear in the printed report, so it is set before printing.
    get_config().set("titulo", "Bar El Farol");
    const QString ruta = file(QStringLiteral("informe.pdf"));
    {
        Respuestas r;
        r.carpeta(ruta);
        pulsar(pestana, QStringLiteral("Imprimir informe..."));
        ASSERT_EQ(r.vistos.size(), 1) << describir(r.vistos).toStdString();
        EXPECT_EQ(r.vistos[0].titulo, QStringLiteral("Guardar informe"));
    }
    EXPECT_TRUE(log().contains(QStringLiteral("Informe guardado en %1: 2 dias ").arg(ruta))) << log().toStdString();
    EXPECT_TRUE(log().contains(QStringLiteral(", 2 paginas"))) << log().toStdString();
    // Needs the pdftotext program on the machine. The final "-" sends the text to standard output,
    // where it can be read without another file.
    const Salida s = ejecutar(QStringLiteral("pdftotext"), {"-layout", ruta, "-"});
    ASSERT_EQ(s.code, 0) << s.err.toStdString();
    // The layout option pads columns with spaces. Reducing every run of white space to one space
    // lets a whole row be matched as a short phrase.
    const QString texto = QString::fromUtf8(s.out).simplified();
    // The period total adds both days: 4 + 2 coins, 0 + 3 from the operator, and 1 each for
    // charges, requests and background plays.
    for (const QString& esperado :
        {QStringLiteral("Bar El Farol"), QStringLiteral("Informe de recaudacion y reproducciones"),
            QStringLiteral("Total del periodo 6 3 1 1 1"), QStringLiteral("Ultimos 2 dias"),
            QStringLiteral("Noche del"), QStringLiteral("Por mes"), QStringLiteral("Por semana"),
            QStringLiteral("Por dia"), QStringLiteral("Pagina 1 de 2"), QStringLiteral("Pagina 2 de 2")})
        EXPECT_TRUE(texto.contains(esperado)) << esperado.toStdString() << "\n" << texto.toStdString();
}

TEST_F(RecaudacionTest, TheWheelOverADateItHasNotClickedIntoLeavesItAlone)
{
    auto* hasta = pestana->findChild<QDateEdit*>(QStringLiteral("informeHasta"));
    // The case depends on the field not having focus, so that is confirmed before the event is
    // sent.
    ASSERT_FALSE(hasta->hasFocus());
    const QPointF centro = QRectF(hasta->rect()).center();
    // An angle of -120 is one notch downwards, which would normally step a focused date field
    // back.
    QWheelEvent rueda(centro, hasta->mapToGlobal(centro), {}, QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
        Qt::NoScrollPhase, false);
    // sendEvent() delivers at once, so whether the field accepted the event can be read right
    // after it.
    QApplication::sendEvent(hasta, &rueda);
    EXPECT_FALSE(rueda.isAccepted());  // it goes on to the page
    EXPECT_EQ(hasta->date(), hoy);
}

}  // namespace
}  // namespace tocalia::test
