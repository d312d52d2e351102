/*
 * Exercises the PDF song listing end to end: each test fills the fixture's database with rows,
 * calls listado::escribir, and checks the returned Resumen, the file on disk or the exception
 * thrown. Page contents are read back through the external programs pdftotext and pdfimages, so
 * both must be runnable where the tests run. The extracted text is split into lines, and lineas_de
 * turns the expected reading order into line indexes, where -1 marks a text that is absent or out
 * of sequence.
 */
#include "tocalia/library/listado.h"

#include "support/catalogo_sql.h"
#include "support/data_folder.h"
#include "support/media.h"
#include "tocalia/core/config.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <vector>

namespace tocalia {
namespace {

using test::sql_artista;
using test::sql_cancion;
using test::sql_genero;

class ListadoTest : public test::DataFolderTest {
protected:
    Song cancion(qint64 artista, const QString& titulo, const QString& codigo, double duracion = 185,
        bool missing = false, bool active = true)
    {
        Song s = sql_cancion(db(), artista,
            test::CancionSql{.title = titulo, .duration = duracion, .active = active, .missing = missing});
        // The code is written with a separate UPDATE, and the returned Song is then given the same
        // value so that it agrees with its row.
        db().execute("UPDATE songs SET code = ? WHERE id = ?", {codigo, s.id});
        s.code = codigo;
        return s;
    }

    // The text of the PDF as pdftotext lays it out, one entry per line.
    QStringList texto(const QString& pdf)
    {
        // With -layout, text printed side by side stays on one line, which lets a code, title and
        // duration be matched together; the final "-" sends the text to standard output.
        const test::Salida s = test::ejecutar(QStringLiteral("pdftotext"), {"-layout", pdf, "-"});
        // EXPECT rather than ASSERT, because the fatal form returns without a value and does not
        // compile in a function that returns one.
        EXPECT_EQ(s.code, 0) << s.err.toStdString();
        return QString::fromUtf8(s.out).split(QLatin1Char('\n'));
    }

    // The line where each text appears, in order; -1 for texts not found
    // after the previous one.
    static std::vector<int> lineas_de(const QStringList& lineas, const QList<QStringList>& buscados)
    {
        std::vector<int> r;
        int desde = 0;
        for (const QStringList& partes : buscados) {
            int hallada = -1;
            for (int i = desde; i < lineas.size() && hallada < 0; ++i) {
                // Each part as a whole word run, the parts left to right.
                qsizetype pos = 0;
                bool todas = true;
                for (const QString& p : partes) {
                    // Searching from pos makes the parts appear left to right without overlapping:
                    // for {"0042", "Cumbia del sol", "3:20"} the title must start after the code
                    // ends.
                    pos = lineas[i].indexOf(p, pos);
                    if (pos < 0) {
                        todas = false;
                        break;
                    }
                    pos += p.size();
                }
                if (todas)
                    hallada = i;
            }
            r.push_back(hallada);
            // The next search starts on the matched line itself, not the one after, so consecutive
            // entries may share a line. A miss leaves desde alone, so one absent text does not
            // make the later ones fail too.
            if (hallada >= 0)
                desde = hallada;
        }
        return r;
    }

    QString pdf() const { return file(QStringLiteral("listado.pdf")); }
};

TEST_F(ListadoTest, EveryPlayableSongInGenreArtistAndTitleOrder)
{
    get_config().set("titulo", "Bar El Puerto");
    const qint64 rock = sql_genero(db(), "Rock");
    const qint64 cumbia = sql_genero(db(), "Cumbia");
    sql_genero(db(), "Vacio");  // no songs: no section
    // Cumbia is created second but gets position 1, so its section must come first. The headings
    // expected below are still "02" for Cumbia and "01" for Rock, so the printed number is not the
    // position.
    db().execute("UPDATE genres SET position = 1 WHERE id = ?", {cumbia});
    db().execute("UPDATE genres SET position = 2 WHERE id = ?", {rock});
    const qint64 zeta = sql_artista(db(), rock, "Zeta");
    // Lower case and inserted after Zeta, yet expected before it: a plain byte comparison would
    // put "Z" ahead of "a".
    const qint64 alfa = sql_artista(db(), rock, "alfa");
    const qint64 tigres = sql_artista(db(), cumbia, "Los Tigres");
    // Durations cover both printed forms: 61 s gives 1:01, and 3725 s (3600 + 120 + 5) gives
    // 1:02:05. Titles are inserted in reverse order, so insertion order cannot pass for sorting.
    cancion(zeta, "Ultima de Zeta", "1001", 61);
    cancion(zeta, "Primera de Zeta", "1002", 3725);
    cancion(alfa, "Cancion de alfa", "1003", 185);
    cancion(tigres, "Cumbia del sol", "0042", 200);
    // One missing song and one inactive song: six are inserted, but only four may be counted or
    // printed.
    cancion(tigres, "Perdida en el disco", "1010", 100, true);
    cancion(tigres, "Apagada", "1011", 100, false, false);

    std::vector<std::pair<int, int>> avances;
    const listado::Resumen r =
        listado::escribir(pdf(), {}, [&](int hechas, int total) { avances.emplace_back(hechas, total); });
    EXPECT_EQ(r.canciones, 4);
    EXPECT_EQ(r.paginas, 1);
    EXPECT_FALSE(r.cancelado);
    ASSERT_FALSE(avances.empty());
    // Progress must finish at exactly 4 of 4, the total leaving out the two skipped songs; the
    // loop below allows repeated values but no step backwards.
    EXPECT_EQ(avances.back(), std::make_pair(4, 4));
    for (std::size_t i = 1; i < avances.size(); ++i)
        EXPECT_LE(avances[i - 1].first, avances[i].first);

    const QStringList lineas = texto(pdf());
    const std::vector<int> orden = lineas_de(lineas,
        {{"Bar El Puerto"}, {"02", "Cumbia"}, {"Los Tigres"}, {"0042", "Cumbia del sol", "3:20"}, {"01", "Rock"},
            {"alfa"}, {"1003", "Cancion de alfa", "3:05"}, {"Zeta"}, {"1002", "Primera de Zeta", "1:02:05"},
            {"1001", "Ultima de Zeta", "1:01"}, {"Pagina 1 de 1"}});
    for (std::size_t i = 0; i < orden.size(); ++i)
        EXPECT_GE(orden[i], 0) << "part " << i << " missing or out of order:\n" << lineas.join('\n').toStdString();
    const QString todo = lineas.join('\n');
    for (const char* ausente : {"Perdida en el disco", "1010", "Apagada", "1011", "Vacio"})
        EXPECT_FALSE(todo.contains(QLatin1String(ausente))) << ausente;
}

TEST_F(ListadoTest, LongCataloguesGetNumberedPagesAndHeadings)
{
    const qint64 g = sql_genero(db(), "Baladas");
    QStringList codigos;
    for (int a = 0; a < 4; ++a) {
        const qint64 artista = sql_artista(db(), g, QStringLiteral("Artista %1").arg(a));
        for (int i = 0; i < 60; ++i) {
            // Each artist gets a separate block of codes, 2000 to 2059, then 2100 to 2159 and so
            // on. With the two-digit padding in the titles, alphabetical order equals creation
            // order, so codigos doubles as the expected order.
            const QString codigo = QString::number(2000 + a * 100 + i);
            cancion(artista, QStringLiteral("Tema %1 %2").arg(a).arg(i, 2, 10, QLatin1Char('0')), codigo);
            codigos << codigo;
        }
    }
    const listado::Resumen r = listado::escribir(pdf());
    EXPECT_EQ(r.canciones, 240);
    ASSERT_GE(r.paginas, 4);
    const QStringList lineas = texto(pdf());
    QList<QStringList> buscados;
    for (const QString& c : codigos)
        buscados << QStringList{c, QStringLiteral("Tema")};
    for (int n = 1; n <= r.paginas; ++n)
        EXPECT_TRUE(lineas.join('\n').contains(QStringLiteral("Pagina %1 de %2").arg(n).arg(r.paginas))) << n;
    const std::vector<int> orden = lineas_de(lineas, buscados);
    EXPECT_EQ(std::count(orden.begin(), orden.end(), -1), 0);
    // Later pages repeat the venue and the genre on top.
    EXPECT_GE(lineas.filter(QStringLiteral("TOCALIA")).size(), r.paginas);
}

TEST_F(ListadoTest, ALogoTakesThePlaceOfTheTitle)
{
    // An opaque format: an alpha channel could be stored as a separate mask image and add a row to
    // the pdfimages list counted below.
    QImage logo(400, 100, QImage::Format_RGB32);
    logo.fill(Qt::darkBlue);
    const QString ruta_logo = file("logo_claro.png");
    ASSERT_TRUE(logo.save(ruta_logo));
    const qint64 artista = sql_artista(db(), sql_genero(db(), "Rock"), "Banda");
    cancion(artista, "Unica", "1000");
    listado::escribir(pdf(), {.titulo = QStringLiteral("Bar del Logo"), .logo = ruta_logo});
    EXPECT_FALSE(texto(pdf()).join('\n').contains("Bar del Logo"));
    const test::Salida imagenes = test::ejecutar(QStringLiteral("pdfimages"), {"-list", pdf()});
    ASSERT_EQ(imagenes.code, 0);
    // Three lines therefore mean exactly one embedded image.
    EXPECT_EQ(QString::fromUtf8(imagenes.out).split('\n', Qt::SkipEmptyParts).size(), 3);  // two header lines

    // An unreadable logo: the title instead.
    listado::escribir(pdf(), {.titulo = QStringLiteral("Bar del Logo"), .logo = file("no-existe.png")});
    EXPECT_TRUE(texto(pdf()).join('\n').contains("Bar del Logo"));
}

TEST_F(ListadoTest, AnEmptyLibrarySaysSo)
{
    // Even with no songs a page is produced, carrying the notice and its page number.
    const listado::Resumen r = listado::escribir(pdf());
    EXPECT_EQ(r.canciones, 0);
    EXPECT_EQ(r.paginas, 1);
    const QString t = texto(pdf()).join('\n');
    EXPECT_TRUE(t.contains("La biblioteca no tiene canciones todavia.")) << t.toStdString();
    EXPECT_TRUE(t.contains("Pagina 1 de 1"));
}

TEST_F(ListadoTest, AFileThatCannotBeWrittenIsRefusedInSpanish)
{
    const qint64 artista = sql_artista(db(), sql_genero(db(), "Rock"), "Banda");
    cancion(artista, "Unica", "1000");
    QFile estorbo(file("es-un-archivo"));
    ASSERT_TRUE(estorbo.open(QIODevice::WriteOnly));
    estorbo.close();
    // Two ways to fail: the parent is a regular file instead of a folder, or the parent folders do
    // not exist.
    for (const QString& ruta : {file("es-un-archivo/listado.pdf"), file("no/existe/listado.pdf")}) {
        try {
            listado::escribir(ruta);
            // Reached only if no exception was thrown; it records the failure and lets the loop go
            // on to the other path.
            ADD_FAILURE() << "written to " << ruta.toStdString();
        } catch (const listado::ListadoError& e) {
            // Only the start of the message is compared; what follows the colon is left open.
            EXPECT_TRUE(e.mensaje().startsWith(QStringLiteral("No se pudo escribir el listado en %1: ").arg(ruta)))
                << e.mensaje().toStdString();
        }
        EXPECT_FALSE(QFile::exists(ruta));
    }
}

TEST_F(ListadoTest, CancellingLeavesThePreviousFile)
{
    const qint64 artista = sql_artista(db(), sql_genero(db(), "Rock"), "Banda");
    for (int i = 0; i < 50; ++i)
        cancion(artista, QStringLiteral("Tema %1").arg(i), QString::number(3000 + i));
    QFile anterior(pdf());
    ASSERT_TRUE(anterior.open(QIODevice::WriteOnly));
    // Not PDF content, so any rewriting of the file would show in the comparison at the end.
    anterior.write("anterior");
    anterior.close();
    int preguntas = 0;
    // Cancels from the 71st query on. With only 50 songs, the callback must be consulted more than
    // once per song for the cancellation to happen at all.
    const listado::Resumen r = listado::escribir(pdf(), {}, {}, [&] { return ++preguntas > 70; });
    EXPECT_TRUE(r.cancelado);
    QFile despues(pdf());
    ASSERT_TRUE(despues.open(QIODevice::ReadOnly));
    EXPECT_EQ(despues.readAll(), QByteArray("anterior"));
}

}  // namespace
}  // namespace tocalia
