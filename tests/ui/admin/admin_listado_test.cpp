/*
 * Drives the printing of the song list to PDF from the admin window, from button click to finished
 * file. A print lives as an ImpresionListado under the admin window, and its disappearance is the
 * signal that the work is over. The tests then judge the result by the log, the dialogs seen and
 * the file on disk. Dialog answers are queued in a Respuestas before the action that opens the
 * dialogs.
 */
#include "tocalia/ui/admin/admin_listado.h"

#include "support/esperar.h"
#include "support/respuestas.h"
#include "tocalia/ui/admin/admin_biblioteca.h"
#include "ui/admin/ventana_de_prueba.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QProgressDialog>

namespace tocalia::test {
namespace {

class ImprimirListadoTest : public VentanaDePrueba {
protected:
    void SetUp() override
    {
        // The base comes first: abrir_en and admin, used below, belong to it. A failed ASSERT in
        // SetUp keeps the test body from running with a null tab.
        VentanaDePrueba::SetUp();
        pestana = abrir_en<ui::PestanaBiblioteca>();
        ASSERT_NE(pestana, nullptr);
    }

    // Songs straight into the database, in one transaction.
    void muchas_canciones(int n)
    {
        // SQLite would otherwise commit after each insert, which is slow for 30000 rows. Codes run
        // from 5000, so n = 30000 ends at 34999 with no duplicate code or path.
        db().transaction([&] {
            for (int i = 0; i < n; ++i)
                db().execute("INSERT INTO songs(artist_id, code, title, path) VALUES(?, ?, ?, ?)",
                    {artista, QString::number(5000 + i), QStringLiteral("Tema %1").arg(i),
                        QStringLiteral("/m/%1.mp3").arg(i)});
        });
    }

    QString log() const { return admin->log_widget()->toPlainText(); }
    // Also true before a print starts, so a test must start one before waiting on this.
    bool sin_impresion() const { return admin->findChild<ui::ImpresionListado*>() == nullptr; }

    QString pdftotext(const QString& pdf)
    {
        // "-layout" keeps the columns of the page in place, and the final "-" sends the text to
        // standard output instead of a file.
        const Salida s = ejecutar(QStringLiteral("pdftotext"), {"-layout", pdf, "-"});
        EXPECT_EQ(s.code, 0) << s.err.toStdString();
        return QString::fromUtf8(s.out);
    }

    ui::PestanaBiblioteca* pestana = nullptr;
};

TEST_F(ImprimirListadoTest, TheButtonAsksForTheFileAndWritesItOnAWorker)
{
    const Song s = cancion(QStringLiteral("Cancion impresa"));
    // The missing song must stay out of the list, which is why the log below counts 1 song
    // although there are two rows.
    sql_cancion(db(), artista, CancionSql{.title = QStringLiteral("Perdida"), .missing = true});
    const QString pdf = file(QStringLiteral("mi-listado"));  // ".pdf" is added
    Respuestas r;
    r.carpeta(pdf).con([](QWidget*) {});  // leaves the progress dialog be
    pulsar(pestana, QStringLiteral("Imprimir listado..."));
    ASSERT_TRUE(esperar_hasta([&] { return sin_impresion(); }, 60000));
    // At least one, not exactly one: a short print may end before its progress dialog shows.
    ASSERT_GE(r.vistos.size(), 1);
    EXPECT_EQ(r.vistos[0].clase, QStringLiteral("file"));
    EXPECT_EQ(r.vistos[0].titulo, QStringLiteral("Guardar listado de codigos"));
    EXPECT_TRUE(r.inesperados.isEmpty()) << r.inesperados.join(',').toStdString();
    EXPECT_TRUE(log().contains(QStringLiteral("Escribiendo el listado en %1.pdf...").arg(pdf))) << log().toStdString();
    EXPECT_TRUE(log().contains(QStringLiteral("Listado guardado en %1.pdf: 1 cancion, 1 pagina").arg(pdf)))
        << log().toStdString();
    const QString texto = pdftotext(pdf + ".pdf");
    EXPECT_TRUE(texto.contains(s.code));
    EXPECT_TRUE(texto.contains(QStringLiteral("Cancion impresa")));
    EXPECT_FALSE(texto.contains(QStringLiteral("Perdida")));
}

TEST_F(ImprimirListadoTest, CancellingTheFileChooserDoesNothing)
{
    Respuestas r;
    r.cancelar();
    pulsar(pestana, QStringLiteral("Imprimir listado..."));
    // One dialog seen means that no progress dialog followed the cancelled chooser.
    ASSERT_EQ(r.vistos.size(), 1);
    EXPECT_EQ(r.vistos[0].clase, QStringLiteral("file"));
    EXPECT_TRUE(sin_impresion());
    EXPECT_TRUE(log().isEmpty()) << log().toStdString();
}

TEST_F(ImprimirListadoTest, AFileThatCannotBeWrittenIsExplained)
{
    cancion(QStringLiteral("Unica"));
    const QString malo = file(QStringLiteral("no/existe/listado.pdf"));
    // The progress dialog may or may not show before the warning: each step
    // answers a message box and lets anything else be.
    const auto aceptar_caja = [](QWidget* w) {
        // The cast gives null for the progress dialog, so that step is used up without touching
        // it.
        if (auto* caja = qobject_cast<QMessageBox*>(w))
            caja->button(QMessageBox::Ok)->click();
    };
    Respuestas r;
    r.con(aceptar_caja).con(aceptar_caja);
    new ui::ImpresionListado(*admin, malo);
    ASSERT_TRUE(esperar_hasta([&] { return sin_impresion(); }, 60000)) << describir(r.vistos).toStdString();
    // Searched by class because the warning is first or second depending on whether the progress
    // dialog came up.
    const auto caja =
        std::find_if(r.vistos.begin(), r.vistos.end(), [](const Visto& v) { return v.clase == "warning"; });
    ASSERT_NE(caja, r.vistos.end()) << describir(r.vistos).toStdString();
    EXPECT_EQ(caja->titulo, QStringLiteral("No se pudo imprimir"));
    // The text after the colon is the reason for the failure and is left open.
    EXPECT_TRUE(caja->texto.startsWith(QStringLiteral("No se pudo escribir el listado en %1: ").arg(malo)))
        << caja->texto.toStdString();
    EXPECT_TRUE(log().contains(QStringLiteral("  ! No se pudo escribir el listado en %1").arg(malo)));
    EXPECT_FALSE(QFile::exists(malo));
}

TEST_F(ImprimirListadoTest, CancelInTheProgressDialogLeavesNoFile)
{
    // A long list keeps the worker busy while the progress dialog is found and cancelled.
    muchas_canciones(30000);
    const QString pdf = file(QStringLiteral("largo.pdf"));
    Respuestas r;
    r.carpeta(pdf).con([](QWidget* w) {
        auto* progreso = qobject_cast<QProgressDialog*>(w);
        // This ASSERT leaves just the lambda; the test itself goes on to its own checks.
        ASSERT_NE(progreso, nullptr) << w->metaObject()->className();
        EXPECT_EQ(progreso->windowTitle(), QStringLiteral("Imprimir listado"));
        VentanaDePrueba::pulsar(progreso, QStringLiteral("Cancelar"));
    });
    pulsar(pestana, QStringLiteral("Imprimir listado..."));
    ASSERT_TRUE(esperar_hasta([&] { return sin_impresion(); }, 60000));
    // Shows that the progress dialog did come up and took its answer.
    EXPECT_TRUE(r.terminadas());
    EXPECT_TRUE(log().contains(QStringLiteral("Listado cancelado; no se guardo ningun archivo")))
        << log().toStdString();
    EXPECT_FALSE(QFile::exists(pdf));
}

TEST_F(ImprimirListadoTest, OnePrintAtATime)
{
    muchas_canciones(30000);
    const auto aceptar_caja = [](QWidget* w) {
        if (auto* caja = qobject_cast<QMessageBox*>(w))
            caja->button(QMessageBox::Ok)->click();
    };
    Respuestas r;
    r.con(aceptar_caja).con(aceptar_caja);
    new ui::ImpresionListado(*admin, file(QStringLiteral("primero.pdf")));
    // Called while the first print is still alive. No file chooser answer is queued, since the
    // refusal has to come before any chooser, and the box must have been seen by the time the call
    // returns.
    ui::imprimir_listado(*admin);
    const auto caja =
        std::find_if(r.vistos.begin(), r.vistos.end(), [](const Visto& v) { return v.clase == "information"; });
    ASSERT_NE(caja, r.vistos.end()) << describir(r.vistos).toStdString();
    EXPECT_EQ(caja->titulo, QStringLiteral("Imprimir listado"));
    EXPECT_EQ(caja->texto, QStringLiteral("Ya se esta escribiendo un listado."));
    ASSERT_TRUE(esperar_hasta([&] { return sin_impresion(); }, 60000));
    // The refused request leaves the running print alone: it still writes all 30000 songs.
    EXPECT_TRUE(log().contains(QStringLiteral("Listado guardado en %1: 30000 canciones").arg(file("primero.pdf"))))
        << log().toStdString();
}

TEST_F(ImprimirListadoTest, ClosingTheWindowStopsThePrint)
{
    muchas_canciones(30000);
    const QString pdf = file(QStringLiteral("largo.pdf"));
    Respuestas r;
    r.con([](QWidget*) {});
    new ui::ImpresionListado(*admin, pdf);
    // Closes right after the start, without waiting in between, so the print is caught under way.
    admin->reject();
    ASSERT_TRUE(esperar_hasta([&] { return sin_impresion(); }, 60000));
    EXPECT_FALSE(QFile::exists(pdf));
    EXPECT_FALSE(log().contains(QStringLiteral("Listado guardado")));
}

}  // namespace
}  // namespace tocalia::test
