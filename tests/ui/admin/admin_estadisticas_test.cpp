#include "tocalia/ui/admin/admin_estadisticas.h"

#include "support/respuestas.h"
#include "tocalia/library/library.h"
#include "tocalia/ui/admin/admin_biblioteca.h"
#include "tocalia/ui/theme.h"
#include "ui/admin/ventana_de_prueba.h"

#include <QLabel>
#include <QTest>
#include <QTreeWidget>

namespace tocalia::test {
namespace {

const QString SEP = QStringLiteral("&nbsp;&nbsp;\u00B7&nbsp;&nbsp;");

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

class PestanaEstadisticasTest : public VentanaDePrueba {
protected:
    void abrir_estadisticas()
    {
        pestana = abrir_en<ui::PestanaEstadisticas>();
        ASSERT_NE(pestana, nullptr);
    }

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

    void veces(const Song& s, int n) { db().execute("UPDATE songs SET play_count = ? WHERE id = ?", {n, s.id}); }

    ui::PestanaEstadisticas* pestana = nullptr;
};

TEST_F(PestanaEstadisticasTest, AnEmptyLibraryShowsZeros)
{
    db().execute("DELETE FROM genres");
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
    sql_cancion(db(), artista, CancionSql{.title = QStringLiteral("Perdida"), .duration = 500, .missing = true});
    sql_cancion(db(), artista, CancionSql{.title = QStringLiteral("Inactiva"), .duration = 500, .active = false});
    // Background music comes only from the second genre, whose one song is
    // never asked for.
    const qint64 ambiente = sql_genero(db(), QStringLiteral("Ambiente"));
    const qint64 dj = sql_artista(db(), ambiente, QStringLiteral("DJ"));
    const QString ruta = copiar(tono(QStringLiteral("admin.mp3"), 0.5), file(QStringLiteral("musica")), "fondo.mp3");
    const Song fondo =
        sql_cancion(db(), dj, CancionSql{.title = QStringLiteral("Fondo"), .path = ruta, .duration = 725});
    get_config().set("musica_ambiental", true);
    get_config().set("ambiental_generos", QString::number(ambiente));
    veces(a, 3);
    veces(b, 3);
    veces(nunca, 0);
    engine->start();  // Fondo starts as background music and counts
    ASSERT_TRUE(engine->cancion_actual());
    ASSERT_EQ(engine->cancion_actual()->id, fondo.id);

    abrir_estadisticas();
    // 3 x 1000 + 725 = 3725 s; missing and inactive songs do not count.
    EXPECT_EQ(pestana->resumen_label()->text(), resumen_esperado(2, 2, 4, 1, "1:02:05", 1));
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

    veces(a, 2);
    db().execute("INSERT INTO plays(song_id, source) VALUES(?, 'cola')", {a.id});
    EXPECT_EQ(pestana->lista()->topLevelItemCount(), 0);  // a snapshot
    QTest::mouseClick(boton(pestana, QStringLiteral("Actualizar")), Qt::LeftButton);
    EXPECT_EQ(pestana->resumen_label()->text(), resumen_esperado(1, 1, 1, 0, "1:00", 1));
    ASSERT_EQ(filas().size(), 1);
    EXPECT_EQ(filas().first().last(), QStringLiteral("2"));
}

TEST_F(PestanaEstadisticasTest, AtMostSixtySongs)
{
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

}  // namespace
}  // namespace tocalia::test
