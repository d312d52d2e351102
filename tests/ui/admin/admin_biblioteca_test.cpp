// The library tab driven as an operator would: its buttons clicked, the tree
// clicked, every dialog answered through its widgets; real folders of media
// made by ffmpeg, scanned on the tab's worker thread into a real database.
#include "tocalia/ui/admin/admin_biblioteca.h"

#include "support/catalogo_sql.h"
#include "support/data_folder.h"
#include "support/esperar.h"
#include "support/fake_media.h"
#include "support/imprimir_qt.h"
#include "support/media.h"
#include "support/respuestas.h"
#include "tocalia/core/config.h"
#include "tocalia/core/db.h"
#include "tocalia/playback/engine.h"
#include "tocalia/ui/admin/admin.h"
#include "tocalia/ui/theme.h"
#include "ui/admin/acceso_biblioteca.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

using namespace tocalia;
using namespace tocalia::ui;
using test::Respuestas;
using test::Visto;
using theme::px;

namespace {

// Exercises a library administration tab through its own widgets and checks the outcome in the
// database, the tree and the log pane. A test usually writes genres and artists straight through
// the library functions, reloads the tree with cargar_arbol, selects a row with the mouse and
// presses a button while a Respuestas object, loaded beforehand, answers the dialogs. Scans run on
// another thread, so results are read only after waiting for escaneo_en_curso to turn false. Where
// a test needs a scan to be still running, BloqueoEscritura holds the database's write lock and
// lets go on request. The fixture keeps the window, its engine and a temporary music disk alive
// for one test and takes them down in that order.
constexpr int ESCANEO_MS = 60000;

// Holds the database's write lock from a thread of its own until released,
// so a scan started meanwhile stays running (its first insert waits).
class BloqueoEscritura {
public:
    // Returns only once the lock is really held, so whatever the test starts next is sure to meet
    // it. The helper thread stays inside an open transaction until soltar() is called; the lock
    // lasts exactly as long as that lambda is blocked.
    explicit BloqueoEscritura(Database& db)
    {
        // The helper thread refers to this local promise, so the constructor must not return
        // before the value has been set; listo.wait() below guarantees that. The release future
        // travels the other way: it is moved into the thread's closure, since a promise hands out
        // its future only once.
        std::promise<void> tomado;
        auto listo = tomado.get_future();
        hilo_ = std::thread([&db, &tomado, soltar = soltar_.get_future()]() mutable {
            db.transaction([&] {
                // The write itself matters, not the row. SQLite may start a transaction without
                // the write lock and take it at the first write, so signalling before this
                // statement could report a lock not yet held. The REPLACE form lets the same test
                // take the lock twice without a key conflict.
                db.execute(QStringLiteral("INSERT OR REPLACE INTO meta(key, value) VALUES('prueba_bloqueo', '1')"));
                tomado.set_value();
                soltar.wait();
            });
            db.close();
        });
        listo.wait();
    }
    // Ends the transaction and waits for the helper thread to finish, so on return the lock is
    // gone. It may be called again: after the join the thread is no longer joinable, and the check
    // avoids a second set_value, which would throw std::future_error.
    void soltar()
    {
        if (hilo_.joinable()) {
            soltar_.set_value();
            hilo_.join();
        }
    }
    // Covers the early exits: if an ASSERT leaves the test with the lock held, this releases it
    // before TearDown waits for the scan. It also joins the thread, because destroying a
    // std::thread that is still joinable ends the program.
    ~BloqueoEscritura() { soltar(); }

private:
    std::promise<void> soltar_;
    std::thread hilo_;
};

class BibliotecaTest : public test::DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        // A fatal failure in SetUp skips the test body but GoogleTest still calls TearDown, so
        // TearDown has to cope with a window that was never created.
        ASSERT_TRUE(musica_.isValid());
        engine_ = std::make_unique<Engine>(std::make_unique<test::FakeMediaBackend>());
        ventana_ = std::make_unique<VentanaAdmin>(*engine_);
        ventana_->show();
        // Borrowed from the window, so tab_ must not be used once ventana_ has been reset.
        tab_ = ventana_->biblioteca();
        ASSERT_NE(tab_, nullptr);
    }
    // Lets a scan that is still running finish before the window goes away, so one test's worker
    // does not run on into the next test. The window is destroyed before the engine because it was
    // built with a reference to it. The null check also serves the test that destroys the window
    // itself.
    void TearDown() override
    {
        if (ventana_) {
            EXPECT_TRUE(test::esperar_hasta([&] { return !tab_->escaneo_en_curso(); }, ESCANEO_MS));
            ventana_.reset();
        }
        engine_.reset();
        DataFolderTest::TearDown();
    }

    // Finds a button by its exact visible label, so changing a label in the tab means changing it
    // here. A missing label records a failure and yields null, which pulsar tolerates; a caller
    // that uses the result directly needs a label that exists.
    QPushButton* boton(const QString& texto) const
    {
        for (QPushButton* b : tab_->findChildren<QPushButton*>())
            if (b->text() == texto)
                return b;
        ADD_FAILURE() << "no button " << texto.toStdString();
        return nullptr;
    }
    // Sends a real mouse click rather than calling the slot, so a disabled button ignores it just
    // as it would for the operator. Answers for any dialog must be queued before this call,
    // because they are checked as soon as the click returns.
    void pulsar(const QString& texto)
    {
        if (QPushButton* b = boton(texto))
            QTest::mouseClick(b, Qt::LeftButton);
    }
    // Clicks, answering the dialogs with `r`; every answer must be used and no
    // other dialog may come.
    void pulsar(const QString& texto, Respuestas& r)
    {
        pulsar(texto);
        EXPECT_TRUE(r.terminadas()) << texto.toStdString() << "\n" << test::describir(r.vistos).toStdString();
        EXPECT_TRUE(r.inesperados.isEmpty()) << texto.toStdString() << ": " << r.inesperados.join(", ").toStdString();
    }
    // Clicks a button that must answer with exactly one message box.
    Visto caja(const QString& texto, QMessageBox::StandardButton b = QMessageBox::Ok)
    {
        Respuestas r;
        // The button defaults to Ok, which fits plain notices; questions pass Yes or No. The
        // answer is queued before the click since the box opens during it.
        r.boton(b);
        pulsar(texto, r);
        EXPECT_EQ(r.vistos.size(), 1) << texto.toStdString() << "\n" << test::describir(r.vistos).toStdString();
        // value(0) gives an empty Visto when no box appeared, so the test goes on to report
        // mismatched fields instead of indexing past the end of the list.
        return r.vistos.value(0);
    }

    QTreeWidget* arbol() const { return tocalia::test::AccesoBiblioteca::arbol(*tab_); }
    // Matches on kind and id together, because genres and artists are numbered separately and
    // genre 1 and artist 1 can both be in the tree. The kind is stored under Qt::UserRole of
    // column 0 and the id under the next role. Returns null when the row is not there.
    QTreeWidgetItem* item(const QString& tipo, qint64 id) const
    {
        for (QTreeWidgetItemIterator it(arbol()); *it; ++it)
            if ((*it)->data(0, Qt::UserRole).toString() == tipo && (*it)->data(0, Qt::UserRole + 1).toLongLong() == id)
                return *it;
        return nullptr;
    }
    // Selects a row the way a user does and then confirms that the tab itself sees that row as
    // selected. The ASSERTs leave only this helper, not the calling test, so a failed selection is
    // reported and the test carries on.
    void seleccionar(const QString& tipo, qint64 id)
    {
        QTreeWidgetItem* i = item(tipo, id);
        ASSERT_NE(i, nullptr) << tipo.toStdString() << " " << id;
        // visualItemRect gives viewport coordinates, and a row scrolled out of sight would lie
        // outside the area that can be clicked. Scrolling first brings the centre of the row
        // within reach.
        arbol()->scrollToItem(i);
        QTest::mouseClick(arbol()->viewport(), Qt::LeftButton, {}, arbol()->visualItemRect(i).center());
        ASSERT_EQ(test::AccesoBiblioteca::seleccion_actual(*tab_), PestanaBiblioteca::Seleccion(tipo, id));
    }
    // Reads the top-level rows from top to bottom, so comparing the result checks the order of the
    // genres as well as their names.
    QStringList generos_en_arbol() const
    {
        QStringList nombres;
        for (int i = 0; i < arbol()->topLevelItemCount(); ++i)
            nombres << arbol()->topLevelItem(i)->text(0);
        return nombres;
    }

    // An empty log still gives a list with one empty string, because splitting an empty text keeps
    // its single empty part. Index 0 is therefore the first line ever written only once something
    // has been logged.
    QStringList log() const { return ventana_->log_widget()->toPlainText().split(QLatin1Char('\n')); }
    QString ultima_linea() const { return log().value(log().size() - 1); }

    // A folder of the music disk holding `titulos` as MP3 files.
    QString artista(const QString& ruta, const QStringList& titulos)
    {
        const QString carpeta = musica_.filePath(ruta);
        QDir().mkpath(carpeta);
        // Each title is a copy of this one short tone, so the songs in a folder differ by file
        // name only. An empty title list still leaves a real, songless folder on disk.
        const QString fuente = test::tono(QStringLiteral("admin_tono.mp3"), 0.3);
        for (const QString& t : titulos)
            test::copiar(fuente, carpeta, t + QStringLiteral(".mp3"));
        return carpeta;
    }
    // Call this after starting a scan and before reading its results. A scan blocked by a held
    // write lock must be released first, or the wait runs to its limit and fails.
    void esperar_escaneo()
    {
        ASSERT_TRUE(test::esperar_hasta([&] { return !tab_->escaneo_en_curso(); }, ESCANEO_MS));
    }

    // Members are destroyed in reverse order, so even without TearDown the window would go before
    // the engine, and the music folder would be removed last.
    QTemporaryDir musica_;
    std::unique_ptr<Engine> engine_;
    std::unique_ptr<VentanaAdmin> ventana_;
    PestanaBiblioteca* tab_ = nullptr;
};

TEST_F(BibliotecaTest, TreeShowsEveryGenreAndArtistWithCountsAndFolders)
{
    const Genre rock = library::create_genre(QStringLiteral("Rock"));
    const Genre pop = library::create_genre(QStringLiteral("Pop"));
    // Written straight to the table so that Pop is inactive when the tree loads; it must still
    // show up as a row below.
    db().execute(QStringLiteral("UPDATE genres SET active = 0 WHERE id = ?"), {pop.id});
    const Artist a = library::add_artist_folder(rock.id, artista(QStringLiteral("Soda"), {"Uno", "Dos"}));
    const Artist vacio = library::add_artist_folder(rock.id, artista(QStringLiteral("Aaa"), {}));
    // Only Soda is scanned, so the tree has one artist with two songs and one with none. The
    // genre's count of 2 is then the sum of 2 and 0.
    library::scan_artist(a.id);
    test::AccesoBiblioteca::cargar_arbol(*tab_);

    EXPECT_EQ(arbol()->headerItem()->text(0), QStringLiteral("Genero / Artista"));
    EXPECT_EQ(arbol()->headerItem()->text(1), QStringLiteral("Codigo"));
    EXPECT_EQ(arbol()->headerItem()->text(2), QStringLiteral("Canciones"));
    EXPECT_EQ(arbol()->headerItem()->text(3), QStringLiteral("Carpeta"));
    EXPECT_EQ(generos_en_arbol(), QStringList({"Rock", "Pop"}));  // inactive genres too
    QTreeWidgetItem* g = item(QStringLiteral("genero"), rock.id);
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(g->isExpanded());
    EXPECT_EQ(g->text(1), QStringLiteral("01"));
    EXPECT_EQ(g->text(2), QStringLiteral("2"));
    EXPECT_EQ(g->text(3), QString());
    // Soda was registered before Aaa, yet Aaa comes first, which shows that the rows follow the
    // name and not the order of creation.
    ASSERT_EQ(g->childCount(), 2);  // songless artists too, by name
    EXPECT_EQ(g->child(0)->text(0), QStringLiteral("Aaa"));
    EXPECT_EQ(g->child(0)->text(2), QStringLiteral("0"));
    EXPECT_EQ(g->child(1)->text(0), QStringLiteral("Soda"));
    EXPECT_EQ(g->child(1)->text(1), QString());
    EXPECT_EQ(g->child(1)->text(2), QStringLiteral("2"));
    EXPECT_EQ(g->child(1)->text(3), a.folder);
    EXPECT_EQ(g->child(0)->data(0, Qt::UserRole + 1).toLongLong(), vacio.id);
    EXPECT_EQ(ventana_->log_widget()->placeholderText(), QStringLiteral("Aqui aparece el detalle del escaneo..."));
}

TEST_F(BibliotecaTest, CreateGenreLogsItAndRefusesRepeatsBlanksAndCancel)
{
    {
        Respuestas r;
        r.cancelar();
        // Dismissing the dialog and entering only spaces must both leave the catalogue empty and
        // stay silent: a warning box would have no queued answer and would be reported as
        // unexpected.
        pulsar(QStringLiteral("Crear genero"), r);
        Respuestas blanco;
        blanco.texto(QStringLiteral("   "));
        pulsar(QStringLiteral("Crear genero"), blanco);
        EXPECT_TRUE(library::list_genres(false).isEmpty());
        EXPECT_EQ(r.vistos.value(0).titulo, QStringLiteral("Nuevo genero"));
        EXPECT_EQ(r.vistos.value(0).texto, QStringLiteral("Nombre del genero:"));
    }
    Respuestas r;
    // The surrounding spaces must be gone from the stored name, as the log line and the tree row
    // below both show a bare Rock.
    r.texto(QStringLiteral(" Rock "));
    pulsar(QStringLiteral("Crear genero"), r);
    ASSERT_EQ(library::list_genres(false).size(), 1);
    EXPECT_EQ(ultima_linea(), QStringLiteral("Genero 'Rock' creado con el codigo 01"));
    EXPECT_EQ(generos_en_arbol(), QStringList({"Rock"}));

    Respuestas repetido;
    // Two answers are queued in the order the dialogs come: the name prompt, then the Ok of the
    // warning. The prompt is therefore vistos[0] and the warning vistos[1]. Rock and rock count as
    // the same genre, and the message quotes the name as it was typed.
    repetido.texto(QStringLiteral("rock")).boton();
    pulsar(QStringLiteral("Crear genero"), repetido);
    ASSERT_EQ(repetido.vistos.size(), 2);
    EXPECT_EQ(repetido.vistos[1].clase, QStringLiteral("warning"));
    EXPECT_EQ(repetido.vistos[1].titulo, QStringLiteral("No se pudo crear"));
    EXPECT_EQ(repetido.vistos[1].texto, QStringLiteral("Ya existe el genero 'rock'"));
    EXPECT_EQ(library::list_genres(false).size(), 1);
}

TEST_F(BibliotecaTest, EveryButtonThatNeedsASelectionSaysSo)
{
    const Genre g = library::create_genre(QStringLiteral("Rock"));
    const Artist a = library::add_artist_folder(g.id, artista(QStringLiteral("Soda"), {}));
    test::AccesoBiblioteca::cargar_arbol(*tab_);
    // Lists, for each button, the selections it cannot work with: none, or the wrong kind. The two
    // folder buttons have no artista row because an artist is a valid selection there; the folder
    // goes to that artist's genre, which another test checks.
    const struct {
        const char* boton;
        const char* seleccion;  // "", "genero" or "artista"
        const char* titulo;
        const char* texto;
    } casos[] = {
        {"Renombrar genero", "", "Renombrar", "Selecciona un genero."},
        {"Renombrar genero", "artista", "Renombrar", "Selecciona un genero."},
        {"Eliminar genero", "", "Eliminar", "Selecciona un genero."},
        {"Eliminar genero", "artista", "Eliminar", "Selecciona un genero."},
        {"Agregar UNA carpeta al genero", "", "Agregar carpeta", "Selecciona primero el genero al que pertenece."},
        {"Agregar TODAS las subcarpetas", "", "Agregar carpetas", "Selecciona primero el genero al que pertenecen."},
        {"Renombrar artista", "", "Renombrar", "Selecciona un artista."},
        {"Renombrar artista", "genero", "Renombrar", "Selecciona un artista."},
        {"Mover a otro genero", "", "Mover", "Selecciona un artista."},
        {"Mover a otro genero", "genero", "Mover", "Selecciona un artista."},
        {"Quitar artista", "", "Quitar", "Selecciona un artista."},
        {"Quitar artista", "genero", "Quitar", "Selecciona un artista."},
    };
    for (const auto& c : casos) {
        const QString sel = QString::fromLatin1(c.seleccion);
        // The previous case leaves its row selected, so an empty selection has to be made
        // explicitly or the button would act on the old row.
        if (sel.isEmpty())
            arbol()->clearSelection();
        else
            seleccionar(sel, sel == QStringLiteral("genero") ? g.id : a.id);
        const Visto v = caja(QString::fromLatin1(c.boton));
        EXPECT_EQ(v.clase, QStringLiteral("information")) << c.boton << " / " << c.seleccion;
        EXPECT_EQ(v.titulo, QString::fromLatin1(c.titulo)) << c.boton << " / " << c.seleccion;
        EXPECT_EQ(v.texto, QString::fromLatin1(c.texto)) << c.boton << " / " << c.seleccion;
    }
    // Moving without a genre selected does nothing at all, silently.
    arbol()->clearSelection();
    // With an empty Respuestas any dialog would be counted as unexpected, which is how the silence
    // is checked.
    for (const char* b : {"Subir en el orden", "Bajar en el orden"}) {
        Respuestas r;
        pulsar(QString::fromLatin1(b), r);
        EXPECT_TRUE(r.vistos.isEmpty()) << b;
    }
    EXPECT_EQ(library::list_genres(false).size(), 1);
    EXPECT_EQ(library::list_artists(g.id, false).size(), 1);
}

TEST_F(BibliotecaTest, RenameGenreStartsFromItsNameAndRefusesADuplicate)
{
    const Genre rock = library::create_genre(QStringLiteral("Rock"));
    library::create_genre(QStringLiteral("Pop"));
    test::AccesoBiblioteca::cargar_arbol(*tab_);
    seleccionar(QStringLiteral("genero"), rock.id);

    Respuestas blanco;
    blanco.texto(QStringLiteral(" "));
    pulsar(QStringLiteral("Renombrar genero"), blanco);
    EXPECT_EQ(blanco.vistos.value(0).titulo, QStringLiteral("Renombrar genero"));
    EXPECT_EQ(blanco.vistos.value(0).texto, QStringLiteral("Nuevo nombre:"));
    // valor is what the input already held when it opened, so the rename starts from the current
    // name.
    EXPECT_EQ(blanco.vistos.value(0).valor, QStringLiteral("Rock"));
    EXPECT_EQ(library::get_genre(rock.id)->name, QStringLiteral("Rock"));

    Respuestas repetido;
    // POP clashes with the other genre, Pop, despite the different case. The first answer fills
    // the prompt and the second closes the warning.
    repetido.texto(QStringLiteral("POP")).boton();
    pulsar(QStringLiteral("Renombrar genero"), repetido);
    EXPECT_EQ(repetido.vistos.value(1).clase, QStringLiteral("warning"));
    EXPECT_EQ(repetido.vistos.value(1).titulo, QStringLiteral("No se pudo renombrar"));
    EXPECT_EQ(repetido.vistos.value(1).texto, QStringLiteral("Ya existe el genero 'POP'"));

    Respuestas r;
    r.texto(QStringLiteral("Rock nacional"));
    pulsar(QStringLiteral("Renombrar genero"), r);
    EXPECT_EQ(library::get_genre(rock.id)->name, QStringLiteral("Rock nacional"));
    EXPECT_EQ(generos_en_arbol(), QStringList({"Rock nacional", "Pop"}));
    // The selection is compared by id, not by text, so it must still match after the name in the
    // row has changed.
    EXPECT_EQ(test::AccesoBiblioteca::seleccion_actual(*tab_),
        PestanaBiblioteca::Seleccion(QStringLiteral("genero"), rock.id));
}

TEST_F(BibliotecaTest, MovingAGenreKeepsItSelectedSoRepeatedClicksKeepMovingIt)
{
    for (const char* n : {"A", "B", "C", "D"})
        library::create_genre(QString::fromLatin1(n));
    // New genres go to the end of the order, so the last of the four is D, the row that will be
    // moved.
    const qint64 d = library::list_genres(false).last().id;
    test::AccesoBiblioteca::cargar_arbol(*tab_);
    seleccionar(QStringLiteral("genero"), d);
    // D climbs one place per click: A B C D becomes A B D C, then A D B C, then D A B C. The
    // fourth entry repeats the third, because a click on the first row must leave the order alone
    // and keep the selection.
    const QStringList esperados[] = {
        {"A", "B", "D", "C"}, {"A", "D", "B", "C"}, {"D", "A", "B", "C"}, {"D", "A", "B", "C"}};
    for (const QStringList& orden : esperados) {
        pulsar(QStringLiteral("Subir en el orden"));
        EXPECT_EQ(generos_en_arbol(), orden);
        EXPECT_EQ(
            test::AccesoBiblioteca::seleccion_actual(*tab_), PestanaBiblioteca::Seleccion(QStringLiteral("genero"), d));
    }
    // Two clicks down from D A B C pass through A D B C and end at A B D C.
    pulsar(QStringLiteral("Bajar en el orden"));
    pulsar(QStringLiteral("Bajar en el orden"));
    EXPECT_EQ(generos_en_arbol(), QStringList({"A", "B", "D", "C"}));
    EXPECT_EQ(
        test::AccesoBiblioteca::seleccion_actual(*tab_), PestanaBiblioteca::Seleccion(QStringLiteral("genero"), d));

    // An artist's selection survives reloads too.
    const Artist a = library::add_artist_folder(d, artista(QStringLiteral("X"), {}));
    test::AccesoBiblioteca::cargar_arbol(*tab_);
    // The row is selected between two reloads, so the second one has a selection to restore; the
    // first merely brings the new artist into the tree.
    seleccionar(QStringLiteral("artista"), a.id);
    test::AccesoBiblioteca::cargar_arbol(*tab_);
    EXPECT_EQ(
        test::AccesoBiblioteca::seleccion_actual(*tab_), PestanaBiblioteca::Seleccion(QStringLiteral("artista"), a.id));
}

TEST_F(BibliotecaTest, DeleteGenreAsksFirstAndLogsIt)
{
    const Genre g = library::create_genre(QStringLiteral("Cumbia"));
    library::add_artist_folder(g.id, artista(QStringLiteral("Los Palmeras"), {"Bombon"}));
    test::AccesoBiblioteca::cargar_arbol(*tab_);
    seleccionar(QStringLiteral("genero"), g.id);
    // Answering No must leave everything in place; the genre is looked up again further down
    // before the same button is pressed with Yes.
    const Visto no = caja(QStringLiteral("Eliminar genero"), QMessageBox::No);
    EXPECT_EQ(no.clase, QStringLiteral("question"));
    EXPECT_EQ(no.titulo, QStringLiteral("Eliminar genero"));
    EXPECT_EQ(no.texto,
        QStringLiteral("Se eliminara 'Cumbia' con todos sus artistas y canciones de la base de datos.\n\n"
                       "Los archivos del disco NO se borran.\n\n"
                       "Los codigos de esas canciones se pierden. Continuar?"));
    EXPECT_TRUE(library::get_genre(g.id));

    caja(QStringLiteral("Eliminar genero"), QMessageBox::Yes);
    EXPECT_FALSE(library::get_genre(g.id));
    EXPECT_EQ(arbol()->topLevelItemCount(), 0);
    EXPECT_EQ(ultima_linea(), QStringLiteral("Genero 'Cumbia' eliminado"));
    // Deleting touches the catalogue only: the MP3 made for the artist must still be on the disk
    // afterwards.
    EXPECT_TRUE(QFileInfo::exists(musica_.filePath(QStringLiteral("Los Palmeras/Bombon.mp3"))));
}

TEST_F(BibliotecaTest, AddOneFolderGoesToTheSelectedArtistsGenreWithoutScanning)
{
    const Genre rock = library::create_genre(QStringLiteral("Rock"));
    const Genre pop = library::create_genre(QStringLiteral("Pop"));
    // Soda belongs to Pop, the second genre. The new folder must follow the selected artist into
    // Pop, so a tab that simply used the first genre would be caught by the check on Rock.
    const Artist soda = library::add_artist_folder(pop.id, artista(QStringLiteral("Soda"), {}));
    const QString nueva = artista(QStringLiteral("Virus"), {"Luna de miel"});
    test::AccesoBiblioteca::cargar_arbol(*tab_);
    seleccionar(QStringLiteral("artista"), soda.id);

    Respuestas cancelado;
    cancelado.cancelar();
    pulsar(QStringLiteral("Agregar UNA carpeta al genero"), cancelado);
    EXPECT_EQ(cancelado.vistos.value(0).clase, QStringLiteral("file"));
    EXPECT_EQ(cancelado.vistos.value(0).titulo, QStringLiteral("Carpeta del artista"));
    EXPECT_EQ(library::list_artists(pop.id, false).size(), 1);

    Respuestas r;
    r.carpeta(nueva);
    pulsar(QStringLiteral("Agregar UNA carpeta al genero"), r);
    const QList<Artist> artistas = library::list_artists(pop.id, false);
    ASSERT_EQ(artistas.size(), 2);
    EXPECT_EQ(artistas[1].name, QStringLiteral("Virus"));
    EXPECT_TRUE(library::list_artists(rock.id, false).isEmpty());
    EXPECT_EQ(ultima_linea(), QStringLiteral("Artista 'Virus' agregado. Falta escanear la carpeta."));
    EXPECT_FALSE(tab_->escaneo_en_curso());
    // The new folder does hold an MP3, so a count of zero proves that registering it did not read
    // its contents.
    EXPECT_EQ(db().scalar(QStringLiteral("SELECT COUNT(*) FROM songs")).toInt(), 0);
    EXPECT_NE(item(QStringLiteral("artista"), artistas[1].id), nullptr);
}

TEST_F(BibliotecaTest, AddOneFolderRefusedByTheCatalogueShowsItsMessage)
{
    const Genre rock = library::create_genre(QStringLiteral("Rock"));
    const QString carpeta = artista(QStringLiteral("Virus"), {});
    test::AccesoBiblioteca::cargar_arbol(*tab_);
    seleccionar(QStringLiteral("genero"), rock.id);
    Respuestas r;
    // Another program deletes the genre while the chooser is open.
    r.con([&](QWidget* w) {
         // Runs with the chooser already open, which means the tab has accepted the selected genre
         // by now. The refusal must therefore come from the catalogue when the folder is added,
         // not from the notice about selecting a genre first.
         db().execute(QStringLiteral("DELETE FROM genres WHERE id = ?"), {rock.id});
         Respuestas::escribir_carpeta(w, carpeta);
     }).boton();
    pulsar(QStringLiteral("Agregar UNA carpeta al genero"), r);
    ASSERT_EQ(r.vistos.size(), 2);
    EXPECT_EQ(r.vistos[1].clase, QStringLiteral("warning"));
    EXPECT_EQ(r.vistos[1].titulo, QStringLiteral("No se pudo agregar"));
    EXPECT_EQ(r.vistos[1].texto, QStringLiteral("El genero indicado no existe"));
}

TEST_F(BibliotecaTest, AddAllSubfoldersRegistersEachAndScansTheGenre)
{
    const Genre g = library::create_genre(QStringLiteral("Rock"));
    test::AccesoBiblioteca::cargar_arbol(*tab_);
    seleccionar(QStringLiteral("genero"), g.id);

    const QString vacia = musica_.filePath(QStringLiteral("vacia"));
    QDir().mkpath(vacia);
    Respuestas sin;
    // A parent folder without subfolders is not an error: the log reports 0 artists and no scan
    // starts, since there is nothing new to read.
    sin.carpeta(vacia);
    pulsar(QStringLiteral("Agregar TODAS las subcarpetas"), sin);
    EXPECT_EQ(sin.vistos.value(0).titulo, QStringLiteral("Carpeta que contiene una subcarpeta por artista"));
    EXPECT_EQ(ultima_linea(), QStringLiteral("0 artistas agregados desde %1").arg(vacia));
    EXPECT_FALSE(tab_->escaneo_en_curso());

    // The file names carry a track number, while the scan logs the title without it: 01 - Persiana
    // americana becomes Persiana americana, with 1000 as the first code.
    artista(QStringLiteral("discos/Soda"), {"01 - Persiana americana", "02 - Musica ligera"});
    artista(QStringLiteral("discos/Virus"), {"Luna de miel"});
    const QString padre = musica_.filePath(QStringLiteral("discos"));
    Respuestas r;
    r.carpeta(padre);
    // Created before the click, so that the signal sent when the folders are registered is counted
    // as well as the one after the scan.
    QSignalSpy cambiada(ventana_.get(), &VentanaAdmin::biblioteca_cambiada);
    pulsar(QStringLiteral("Agregar TODAS las subcarpetas"), r);
    EXPECT_TRUE(tab_->escaneo_en_curso());
    esperar_escaneo();
    // The scan's opening line comes before the count of added artists, so the tab starts the scan
    // first and logs the count afterwards. The rest follows once the worker reports back.
    EXPECT_EQ(log().value(0), QStringLiteral("Escaneando el repositorio local..."));
    EXPECT_EQ(log().value(1), QStringLiteral("2 artistas agregados desde %1").arg(padre));
    EXPECT_TRUE(log().contains(QStringLiteral("Escaneando Soda..."))) << log().join('\n').toStdString();
    EXPECT_TRUE(log().contains(QStringLiteral("[1000] Persiana americana")));
    EXPECT_EQ(ultima_linea(), QStringLiteral("--- 3 nuevas, 0 actualizadas, 0 recuperadas, 0 no encontradas ---"));
    QTreeWidgetItem* gi = item(QStringLiteral("genero"), g.id);
    ASSERT_NE(gi, nullptr);
    EXPECT_EQ(gi->text(2), QStringLiteral("3"));
    ASSERT_EQ(gi->childCount(), 2);
    // Soda sorts before Virus, so child 0 has the two songs; with the one of Virus they make the
    // genre's total of 3.
    EXPECT_EQ(gi->child(0)->text(2), QStringLiteral("2"));
    EXPECT_GE(cambiada.count(), 2);  // the folders, then the scan
    EXPECT_TRUE(boton(QStringLiteral("Escanear TODA la biblioteca"))->isEnabled());
}

TEST_F(BibliotecaTest, RenameArtistStartsFromItsNameAndIgnoresBlanks)
{
    const Genre g = library::create_genre(QStringLiteral("Rock"));
    const Artist a = library::add_artist_folder(g.id, artista(QStringLiteral("soda_stereo"), {}));
    test::AccesoBiblioteca::cargar_arbol(*tab_);
    seleccionar(QStringLiteral("artista"), a.id);
    Respuestas blanco;
    // Accepting an empty name counts as no change: the old name stays and no warning appears.
    blanco.texto(QString());
    pulsar(QStringLiteral("Renombrar artista"), blanco);
    EXPECT_EQ(blanco.vistos.value(0).titulo, QStringLiteral("Renombrar artista"));
    EXPECT_EQ(blanco.vistos.value(0).texto, QStringLiteral("Nuevo nombre:"));
    EXPECT_EQ(blanco.vistos.value(0).valor, QStringLiteral("soda_stereo"));
    EXPECT_EQ(library::get_artist(a.id)->name, QStringLiteral("soda_stereo"));
    Respuestas r;
    r.texto(QStringLiteral("Soda Stereo"));
    pulsar(QStringLiteral("Renombrar artista"), r);
    EXPECT_EQ(library::get_artist(a.id)->name, QStringLiteral("Soda Stereo"));
    EXPECT_EQ(item(QStringLiteral("artista"), a.id)->text(0), QStringLiteral("Soda Stereo"));
}

TEST_F(BibliotecaTest, MoveArtistOffersEveryGenreKeepsCodesAndExplainsAClash)
{
    const Genre rock = library::create_genre(QStringLiteral("Rock"));
    const Genre pop = library::create_genre(QStringLiteral("Pop"));
    const Genre tango = library::create_genre(QStringLiteral("Tango"));
    // An inactive genre must still be offered as a destination, so Tango appears third in the
    // list.
    db().execute(QStringLiteral("UPDATE genres SET active = 0 WHERE id = ?"), {tango.id});
    const QString carpeta = artista(QStringLiteral("Soda"), {"Uno"});
    const Artist a = library::add_artist_folder(rock.id, carpeta);
    library::scan_artist(a.id);
    // Remembered before the move to prove that changing genre does not give the songs new codes,
    // which customers may already have on printed lists.
    const QString codigo = library::list_songs_by_artist(a.id).value(0).code;
    test::AccesoBiblioteca::cargar_arbol(*tab_);
    seleccionar(QStringLiteral("artista"), a.id);

    Respuestas cancelado;
    cancelado.cancelar();
    pulsar(QStringLiteral("Mover a otro genero"), cancelado);
    const Visto v = cancelado.vistos.value(0);
    EXPECT_EQ(v.titulo, QStringLiteral("Mover artista"));
    EXPECT_EQ(v.texto, QStringLiteral("Genero destino:"));
    EXPECT_EQ(v.opciones, QStringList({"01 - Rock", "02 - Pop", "03 - Tango"}));
    EXPECT_EQ(v.valor, QStringLiteral("01 - Rock"));
    EXPECT_FALSE(v.editable);
    EXPECT_EQ(library::get_artist(a.id)->genre_id, rock.id);

    Respuestas r;
    // The answer is an index into the offered list, so 1 is Pop. In the clash further down, 0 is
    // Rock.
    r.elegir(1);
    pulsar(QStringLiteral("Mover a otro genero"), r);
    EXPECT_EQ(library::get_artist(a.id)->genre_id, pop.id);
    EXPECT_EQ(library::list_songs_by_artist(a.id).value(0).code, codigo);
    EXPECT_EQ(item(QStringLiteral("artista"), a.id)->parent(), item(QStringLiteral("genero"), pop.id));

    // Rock gets the same folder again: moving it back there would repeat it.
    library::add_artist_folder(rock.id, carpeta);
    // The library call just above accepts a folder that another genre already has, which is what
    // makes this clash possible to set up. The artist being moved stays selected by its own id, so
    // the twin row under Rock is not confused with it.
    test::AccesoBiblioteca::cargar_arbol(*tab_);
    seleccionar(QStringLiteral("artista"), a.id);
    Respuestas choque;
    choque.elegir(0).boton();
    pulsar(QStringLiteral("Mover a otro genero"), choque);
    ASSERT_EQ(choque.vistos.size(), 2);
    EXPECT_EQ(choque.vistos[1].clase, QStringLiteral("warning"));
    EXPECT_EQ(choque.vistos[1].titulo, QStringLiteral("No se pudo mover"));
    EXPECT_EQ(choque.vistos[1].texto, QStringLiteral("El genero 'Rock' ya tiene esa carpeta como artista."));
    EXPECT_EQ(library::get_artist(a.id)->genre_id, pop.id);
}

TEST_F(BibliotecaTest, RemoveArtistAsksFirstAndLeavesTheFiles)
{
    const Genre g = library::create_genre(QStringLiteral("Rock"));
    const Artist a = library::add_artist_folder(g.id, artista(QStringLiteral("Soda"), {"Uno"}));
    library::scan_artist(a.id);
    test::AccesoBiblioteca::cargar_arbol(*tab_);
    seleccionar(QStringLiteral("artista"), a.id);
    const Visto no = caja(QStringLiteral("Quitar artista"), QMessageBox::No);
    EXPECT_EQ(no.clase, QStringLiteral("question"));
    EXPECT_EQ(no.titulo, QStringLiteral("Quitar artista"));
    EXPECT_EQ(no.texto,
        QStringLiteral("Se quitara 'Soda' y sus canciones de la tocalia.\n"
                       "Los archivos del disco NO se borran. Continuar?"));
    EXPECT_TRUE(library::get_artist(a.id));
    caja(QStringLiteral("Quitar artista"), QMessageBox::Yes);
    EXPECT_FALSE(library::get_artist(a.id));
    // Removing the artist must take its scanned songs along; a leftover row would belong to
    // nobody.
    EXPECT_EQ(db().scalar(QStringLiteral("SELECT COUNT(*) FROM songs")).toInt(), 0);
    EXPECT_EQ(item(QStringLiteral("genero"), g.id)->childCount(), 0);
    EXPECT_TRUE(QFileInfo::exists(musica_.filePath(QStringLiteral("Soda/Uno.mp3"))));
}

TEST_F(BibliotecaTest, ScanSelectionScansTheArtistOrTheGenreAndFollowsTheVideoBox)
{
    const Genre g = library::create_genre(QStringLiteral("Rock"));
    const QString soda = artista(QStringLiteral("Soda"), {"Uno"});
    // Soda now has one song and one clip, so the two scans below can tell whether the video box
    // was obeyed.
    test::copiar(test::video(QStringLiteral("admin_clip.mp4"), 0.5), soda, QStringLiteral("Clip.mp4"));
    const Artist a = library::add_artist_folder(g.id, soda);
    const Artist b = library::add_artist_folder(g.id, artista(QStringLiteral("Virus"), {"Dos"}));
    test::AccesoBiblioteca::cargar_arbol(*tab_);

    // Before the first selection change the button is enabled and does nothing.
    EXPECT_TRUE(boton(QStringLiteral("Escanear seleccion"))->isEnabled());
    pulsar(QStringLiteral("Escanear seleccion"));
    EXPECT_FALSE(tab_->escaneo_en_curso());
    seleccionar(QStringLiteral("artista"), a.id);
    EXPECT_TRUE(boton(QStringLiteral("Escanear seleccion"))->isEnabled());
    // Once the selection has changed, the button follows it: enabled with a row selected, disabled
    // with none.
    arbol()->clearSelection();
    EXPECT_FALSE(boton(QStringLiteral("Escanear seleccion"))->isEnabled());

    QCheckBox* video = nullptr;
    for (QCheckBox* c : tab_->findChildren<QCheckBox*>())
        if (c->text() == QStringLiteral("Incluir video"))
            video = c;
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->toolTip(), QStringLiteral("Incluye MP4, AVI, MKV y demas videoclips al escanear (videotocalia)"));
    EXPECT_TRUE(video->isChecked());  // the setting's default
    // A check box reacts only over its indicator and label, not over its full width, so the click
    // goes near the left edge, at mid height, instead of the centre of the widget.
    QTest::mouseClick(video, Qt::LeftButton, {}, QPoint(px(6), video->height() / 2));
    EXPECT_EQ(db().get_setting(QStringLiteral("incluir_video_al_escanear")), QStringLiteral("0"));

    seleccionar(QStringLiteral("artista"), a.id);
    pulsar(QStringLiteral("Escanear seleccion"));
    esperar_escaneo();
    // With video off only Uno is found: the clip is skipped, and Virus is untouched because only
    // the artist was scanned.
    EXPECT_EQ(ultima_linea(), QStringLiteral("--- 1 nuevas, 0 actualizadas, 0 recuperadas, 0 no encontradas ---"));
    EXPECT_EQ(library::list_songs_by_artist(b.id).size(), 0);

    QTest::mouseClick(video, Qt::LeftButton, {}, QPoint(px(6), video->height() / 2));
    EXPECT_EQ(db().get_setting(QStringLiteral("incluir_video_al_escanear")), QStringLiteral("1"));
    seleccionar(QStringLiteral("genero"), g.id);
    pulsar(QStringLiteral("Escanear seleccion"));
    esperar_escaneo();
    // With video back on, the whole genre gives two new songs, Clip and Dos. Uno is already in the
    // catalogue and unchanged, so it is not counted as updated. The total becomes 1 + 2 = 3.
    EXPECT_EQ(ultima_linea(), QStringLiteral("--- 2 nuevas, 0 actualizadas, 0 recuperadas, 0 no encontradas ---"));
    EXPECT_EQ(library::list_songs_by_artist(a.id).size(), 2);
    EXPECT_EQ(library::list_songs_by_artist(b.id).size(), 1);
    EXPECT_EQ(item(QStringLiteral("genero"), g.id)->text(2), QStringLiteral("3"));
    EXPECT_EQ(
        test::AccesoBiblioteca::seleccion_actual(*tab_), PestanaBiblioteca::Seleccion(QStringLiteral("genero"), g.id));
}

TEST_F(BibliotecaTest, ScanEverythingTwiceQuicklyFindsTheButtonsDisabled)
{
    const Genre g = library::create_genre(QStringLiteral("Rock"));
    library::add_artist_folder(g.id, artista(QStringLiteral("Soda"), {"Uno", "Dos"}));
    test::AccesoBiblioteca::cargar_arbol(*tab_);
    // Taken before the click, so the worker stops at its first insert and the checks on the
    // running state do not depend on how fast the scan is.
    BloqueoEscritura bloqueo(db());
    // No answers are queued; the object is there only to record. The second click must hit a
    // disabled button and do nothing, so no dialog may have been seen by the end.
    Respuestas r;
    pulsar(QStringLiteral("Escanear TODA la biblioteca"));
    EXPECT_TRUE(tab_->escaneo_en_curso());
    EXPECT_FALSE(boton(QStringLiteral("Escanear TODA la biblioteca"))->isEnabled());
    EXPECT_FALSE(boton(QStringLiteral("Escanear seleccion"))->isEnabled());
    pulsar(QStringLiteral("Escanear TODA la biblioteca"));
    seleccionar(QStringLiteral("genero"), g.id);  // a selection change does not re-enable it
    EXPECT_FALSE(boton(QStringLiteral("Escanear seleccion"))->isEnabled());
    // Must come before the wait, as the scan cannot finish while this test holds the lock.
    bloqueo.soltar();
    esperar_escaneo();
    EXPECT_TRUE(r.vistos.isEmpty()) << test::describir(r.vistos).toStdString();
    EXPECT_EQ(log().value(0), QStringLiteral("Escaneando el repositorio local..."));
    EXPECT_EQ(log().value(1), QStringLiteral("--- Genero: Rock ---"));
    EXPECT_EQ(ultima_linea(), QStringLiteral("--- 2 nuevas, 0 actualizadas, 0 recuperadas, 0 no encontradas ---"));
    EXPECT_TRUE(boton(QStringLiteral("Escanear TODA la biblioteca"))->isEnabled());
    EXPECT_TRUE(boton(QStringLiteral("Escanear seleccion"))->isEnabled());
}

TEST_F(BibliotecaTest, WhileAScanRunsASecondScanAndEveryEditAreRefused)
{
    const Genre g = library::create_genre(QStringLiteral("Rock"));
    const Genre pop = library::create_genre(QStringLiteral("Pop"));
    const Artist a = library::add_artist_folder(g.id, artista(QStringLiteral("Soda"), {"Uno"}));
    // A first scan puts the song in the catalogue. Without the change below, a second scan would
    // find nothing to write and could finish before the refusals are tried.
    library::scan_artist(a.id);
    // The rescan's first write (restoring the song) waits for the lock.
    db().execute(QStringLiteral("UPDATE songs SET missing = 1"));
    test::AccesoBiblioteca::cargar_arbol(*tab_);
    BloqueoEscritura bloqueo(db());
    pulsar(QStringLiteral("Escanear TODA la biblioteca"));
    ASSERT_TRUE(tab_->escaneo_en_curso());

    {
        Respuestas r;
        r.boton();
        // Called directly because the scan buttons are disabled by now, so a click would never
        // reach this refusal.
        tab_->escanear(library::Alcance::genero, g.id);
        EXPECT_EQ(r.vistos.value(0).clase, QStringLiteral("information"));
        EXPECT_EQ(r.vistos.value(0).titulo, QStringLiteral("Escaneo"));
        EXPECT_EQ(r.vistos.value(0).texto, QStringLiteral("Ya hay un escaneo en curso."));
    }
    const QString rechazo =
        QStringLiteral("Ya hay un escaneo en curso.\nEspera a que termine para cambiar la biblioteca.");
    // An empty selection here means the button needs none, and the loop leaves the current one as
    // it is. This differs from the table of missing selections, where empty stands for clearing
    // it.
    const struct {
        const char* boton;
        const char* seleccion;
    } casos[] = {
        {"Crear genero", ""},
        {"Renombrar genero", "genero"},
        {"Subir en el orden", "genero"},
        {"Bajar en el orden", "genero"},
        {"Eliminar genero", "genero"},
        {"Agregar UNA carpeta al genero", "genero"},
        {"Agregar TODAS las subcarpetas", "genero"},
        {"Renombrar artista", "artista"},
        {"Mover a otro genero", "artista"},
        {"Quitar artista", "artista"},
        {"Borrar canciones no encontradas", ""},
        {"Renumerar todos los codigos", ""},
    };
    for (const auto& c : casos) {
        const QString sel = QString::fromLatin1(c.seleccion);
        if (!sel.isEmpty())
            seleccionar(sel, sel == QStringLiteral("genero") ? g.id : a.id);
        // caja accepts exactly one box, so the refusal has to come before the button's own prompt
        // or question. Crear genero, for instance, must not ask for a name first.
        const Visto v = caja(QString::fromLatin1(c.boton));
        EXPECT_EQ(v.clase, QStringLiteral("information")) << c.boton;
        EXPECT_EQ(v.titulo, QStringLiteral("Escaneo")) << c.boton;
        EXPECT_EQ(v.texto, rechazo) << c.boton;
    }
    bloqueo.soltar();
    esperar_escaneo();
    // One song restored and none new: the rescan found the file again and cleared the mark set by
    // hand above.
    EXPECT_EQ(ultima_linea(), QStringLiteral("--- 0 nuevas, 0 actualizadas, 1 recuperadas, 0 no encontradas ---"));
    // Nothing was changed meanwhile.
    EXPECT_EQ(generos_en_arbol(), QStringList({"Rock", "Pop"}));
    EXPECT_EQ(library::get_artist(a.id)->genre_id, g.id);
    EXPECT_EQ(library::list_artists(pop.id, false).size(), 0);
    EXPECT_EQ(db().scalar(QStringLiteral("SELECT COUNT(*) FROM songs")).toInt(), 1);
}

TEST_F(BibliotecaTest, AScanElsewhereRefusesChangesAndTheTabsOwnScan)
{
    const Genre g = library::create_genre(QStringLiteral("Rock"));
    const Artist a = library::add_artist_folder(g.id, artista(QStringLiteral("Soda"), {"Uno"}));
    library::scan_artist(a.id);
    // Another scanner (the console scan of another process) holds the lock.
    std::promise<void> tomado;
    // One promise tells the test that the lock is held, the other tells the thread to let it go.
    // The lock lives on that thread's stack and is freed when the lambda ends.
    std::promise<void> soltar;
    std::thread otro([&, fin = soltar.get_future()] {
        const library::BloqueoEscaneo cerrojo;
        tomado.set_value();
        fin.wait();
    });
    // Without this wait the first button could be pressed before the other thread holds the lock,
    // and the genre would be created.
    tomado.get_future().wait();

    Respuestas crear;
    // Here the tab is not scanning itself, so it does not refuse up front. The prompt opens as
    // usual and the refusal arrives as a warning when the change is attempted; hence two answers,
    // with the warning at index 1.
    crear.texto(QStringLiteral("Pop")).boton();
    pulsar(QStringLiteral("Crear genero"), crear);
    EXPECT_EQ(crear.vistos.value(1).clase, QStringLiteral("warning"));
    EXPECT_EQ(crear.vistos.value(1).titulo, QStringLiteral("No se pudo crear"));
    EXPECT_EQ(crear.vistos.value(1).texto, QStringLiteral("Ya hay un escaneo en curso."));
    Respuestas renumerar;
    renumerar.boton(QMessageBox::Yes).boton();
    pulsar(QStringLiteral("Renumerar todos los codigos"), renumerar);
    EXPECT_EQ(renumerar.vistos.value(1).titulo, QStringLiteral("No se pudo renumerar"));
    EXPECT_EQ(renumerar.vistos.value(1).texto, QStringLiteral("Ya hay un escaneo en curso."));

    pulsar(QStringLiteral("Escanear TODA la biblioteca"));
    esperar_escaneo();
    // Released only after the tab's own scan has ended; letting go sooner could allow that scan to
    // get the lock and succeed.
    soltar.set_value();
    otro.join();
    const QStringList l = log();
    ASSERT_GE(l.size(), 2);
    // The refused scan still ends in the normal way, with a summary of zeros followed by its
    // single error line, and no dialog.
    EXPECT_EQ(l[l.size() - 2], QStringLiteral("--- 0 nuevas, 0 actualizadas, 0 recuperadas, 0 no encontradas ---"));
    EXPECT_EQ(l.last(), QStringLiteral("  ! Ya hay un escaneo en curso."));
    EXPECT_EQ(library::list_genres(false).size(), 1);
    EXPECT_EQ(library::list_songs_by_artist(a.id).value(0).code, QStringLiteral("1000"));
}

TEST_F(BibliotecaTest, AScanWith55ErrorsLogsTheSummaryAndTheFirst40)
{
    const Genre g = library::create_genre(QStringLiteral("Rock"));
    QStringList carpetas;
    for (int i = 0; i < 55; ++i) {
        // Two padded digits, gone00 to gone54, make the order by name the same as the order of
        // creation, so the errors can be compared by index below.
        const QString c = artista(QStringLiteral("gone%1").arg(i, 2, 10, QLatin1Char('0')), {});
        library::add_artist_folder(g.id, c);
        // Resolved while the folder still exists: canonicalFilePath returns an empty string for a
        // path that is not there.
        carpetas << QFileInfo(c).canonicalFilePath();
        QDir(c).removeRecursively();
    }
    test::AccesoBiblioteca::cargar_arbol(*tab_);
    pulsar(QStringLiteral("Escanear TODA la biblioteca"));
    esperar_escaneo();
    const QStringList l = log();
    const qsizetype resumen =
        l.indexOf(QStringLiteral("--- 0 nuevas, 0 actualizadas, 0 recuperadas, 0 no encontradas ---"));
    ASSERT_GE(resumen, 0) << l.join('\n').toStdString();
    // Takes everything after the summary line. With 55 unavailable folders exactly 40 lines may
    // follow, so the last 15 errors leave no trace in the log, not even a line saying that there
    // are more.
    const QStringList errores = l.mid(resumen + 1);
    ASSERT_EQ(errores.size(), 40);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(errores[i], QStringLiteral("  ! Carpeta no disponible: %1").arg(carpetas[i]));
}

TEST_F(BibliotecaTest, ScanJobTurnsAFailureIntoItsOnlyError)
{
    const Genre g = library::create_genre(QStringLiteral("Rock"));
    const Artist a = library::add_artist_folder(g.id, artista(QStringLiteral("Soda"), {"Uno"}));
    // Makes each insert of a song fail inside SQLite, so the worker meets a database error in the
    // middle of its job. The text given to RAISE returns at the end of the logged message.
    db().execute(QStringLiteral(
        "CREATE TRIGGER prueba_lleno BEFORE INSERT ON songs BEGIN SELECT RAISE(ABORT, 'disco lleno'); END"));
    tab_->escanear(library::Alcance::artista, a.id);
    esperar_escaneo();
    const QStringList l = log();
    ASSERT_GE(l.size(), 2);
    EXPECT_EQ(l[l.size() - 2], QStringLiteral("--- 0 nuevas, 0 actualizadas, 0 recuperadas, 0 no encontradas ---"));
    EXPECT_EQ(l.last(), QStringLiteral("  ! La base de datos rechazo la operacion: disco lleno"));
}

TEST_F(BibliotecaTest, PurgeMissingAsksLogsAndTellsTheOtherTabs)
{
    const Genre g = library::create_genre(QStringLiteral("Rock"));
    const Artist a = library::add_artist_folder(g.id, artista(QStringLiteral("Soda"), {"Uno", "Dos", "Tres"}));
    library::scan_artist(a.id);
    // Marks Dos and Tres by hand although their files exist, leaving one of the three songs to
    // survive the purge.
    db().execute(QStringLiteral("UPDATE songs SET missing = 1 WHERE title <> 'Uno'"));
    const Visto no = caja(QStringLiteral("Borrar canciones no encontradas"), QMessageBox::No);
    EXPECT_EQ(no.clase, QStringLiteral("question"));
    EXPECT_EQ(no.titulo, QStringLiteral("Borrar no encontradas"));
    EXPECT_EQ(no.texto,
        QStringLiteral("Se borraran de la base las canciones marcadas como no encontradas.\n"
                       "Si el disco solo estaba desconectado, cancela y vuelve a escanear."));
    EXPECT_EQ(db().scalar(QStringLiteral("SELECT COUNT(*) FROM songs")).toInt(), 3);
    // Created after the refused attempt, so the expected count of 1 belongs to the confirmed purge
    // alone.
    QSignalSpy cambiada(ventana_.get(), &VentanaAdmin::biblioteca_cambiada);
    caja(QStringLiteral("Borrar canciones no encontradas"), QMessageBox::Yes);
    EXPECT_EQ(db().scalar(QStringLiteral("SELECT COUNT(*) FROM songs")).toInt(), 1);
    EXPECT_EQ(ultima_linea(), QStringLiteral("2 canciones no encontradas fueron borradas"));
    EXPECT_EQ(cambiada.count(), 1);
    EXPECT_EQ(item(QStringLiteral("artista"), a.id)->text(2), QStringLiteral("1"));
}

TEST_F(BibliotecaTest, RenumberAsksAndUsesTheConfiguredStartAndLength)
{
    const Genre g = library::create_genre(QStringLiteral("Rock"));
    // The files are given as B, then A, so that the new codes can be seen to follow the title and
    // not the order in which the files were made.
    const Artist a = library::add_artist_folder(g.id, artista(QStringLiteral("Soda"), {"B", "A"}));
    library::scan_artist(a.id);
    get_config().set(QStringLiteral("codigo_inicial"), 500);
    get_config().set(QStringLiteral("largo_codigo"), 5);
    const Visto no = caja(QStringLiteral("Renumerar todos los codigos"), QMessageBox::No);
    EXPECT_EQ(no.clase, QStringLiteral("question"));
    EXPECT_EQ(no.titulo, QStringLiteral("Renumerar codigos"));
    EXPECT_EQ(no.texto,
        QStringLiteral("Se reasignaran codigos correlativos a TODAS las canciones.\n\n"
                       "Los listados impresos que entregas a los clientes dejaran de servir.\n"
                       "Continuar?"));
    // Neither changing the settings nor answering No may touch existing codes; the first song
    // keeps the one from its scan.
    EXPECT_EQ(library::list_songs_by_artist(a.id).value(0).code, QStringLiteral("1000"));
    caja(QStringLiteral("Renumerar todos los codigos"), QMessageBox::Yes);
    const QList<Song> canciones = library::list_songs_by_artist(a.id);
    ASSERT_EQ(canciones.size(), 2);
    EXPECT_EQ(canciones[0].title, QStringLiteral("A"));
    // The start value 500 is padded to the five configured digits, giving 00500 for A; B takes the
    // next number, 00501.
    EXPECT_EQ(canciones[0].code, QStringLiteral("00500"));
    EXPECT_EQ(canciones[1].code, QStringLiteral("00501"));
    EXPECT_EQ(ultima_linea(), QStringLiteral("2 canciones renumeradas"));
}

TEST_F(BibliotecaTest, ClosingWaitsForTheScanAndAScanOutlivingTheWindowEndsHarmlessly)
{
    const Genre g = library::create_genre(QStringLiteral("Rock"));
    library::add_artist_folder(g.id, artista(QStringLiteral("Soda"), {"Uno", "Dos"}));
    {
        BloqueoEscritura bloqueo(db());
        pulsar(QStringLiteral("Escanear TODA la biblioteca"));
        ASSERT_TRUE(tab_->escaneo_en_curso());
        // The lock goes away within the close's wait: the scan ends inside it.
        std::thread liberar([&] {
            // The release comes from another thread because close() blocks this one while it waits
            // for the scan. The pause makes it likely that the close is already waiting when the
            // lock goes.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            bloqueo.soltar();
        });
        ventana_->close();
        // Joined before the lock object leaves its scope, so its destructor finds the helper
        // thread already finished and does nothing more.
        liberar.join();
        // Read straight after close() returns: both songs are stored already, so the close did
        // wait for the scan and did not cut it short.
        EXPECT_EQ(db().scalar(QStringLiteral("SELECT COUNT(*) FROM songs")).toInt(), 2);
        EXPECT_FALSE(ventana_->isVisible());
        esperar_escaneo();  // its end signal reaches the hidden window
        EXPECT_EQ(ultima_linea(), QStringLiteral("--- 2 nuevas, 0 actualizadas, 0 recuperadas, 0 no encontradas ---"));
    }
    // Now the window goes away while a scan is still blocked.
    library::add_artist_folder(g.id, artista(QStringLiteral("Virus"), {"Tres"}));
    BloqueoEscritura bloqueo(db());
    tab_->escanear(library::Alcance::todo);
    // Gives the scan 50 ms to end, which it cannot do against the held lock; the check that
    // follows confirms it is still running after the wait gives up.
    test::AccesoBiblioteca::esperar_escaneo(*tab_, 50);
    ASSERT_TRUE(tab_->escaneo_en_curso());
    // Taken while the tab still exists, as tab_ is no longer usable after the reset. A QPointer
    // turns null by itself when its object is deleted, which is how the end of the thread is
    // noticed without touching the window.
    const QPointer<QThread> hilo = tab_->hilo_escaneo();
    // The lock is still held here, so this returns only if destroying the window gives up on a
    // scan that cannot finish. Releasing the lock comes afterwards on purpose.
    ventana_.reset();
    bloqueo.soltar();
    // The thread ends and deletes itself; the songs are all there.
    EXPECT_TRUE(test::esperar_hasta([&] { return hilo.isNull(); }, ESCANEO_MS));
    EXPECT_EQ(db().scalar(QStringLiteral("SELECT COUNT(*) FROM songs")).toInt(), 3);
}

}  // namespace

namespace {

// Background music drawn from a genre that is deleted goes back to every
// genre, and the log says so; a deleted genre it did not use changes nothing.
TEST_F(BibliotecaTest, DeletingTheBackgroundGenreGoesBackToEveryGenre)
{
    const Genre cumbia = library::create_genre(QStringLiteral("Cumbia"));
    const Genre rock = library::create_genre(QStringLiteral("Rock"));
    // The setting holds genre ids as text; with only Cumbia in it, deleting Rock must leave the
    // value alone and add no extra log line.
    get_config().set(QStringLiteral("ambiental_generos"), QString::number(cumbia.id));
    test::AccesoBiblioteca::cargar_arbol(*tab_);
    seleccionar(QStringLiteral("genero"), rock.id);
    caja(QStringLiteral("Eliminar genero"), QMessageBox::Yes);
    EXPECT_EQ(get_config().get(QStringLiteral("ambiental_generos")), QString::number(cumbia.id));
    EXPECT_EQ(ultima_linea(), QStringLiteral("Genero 'Rock' eliminado"));

    seleccionar(QStringLiteral("genero"), cumbia.id);
    caja(QStringLiteral("Eliminar genero"), QMessageBox::Yes);
    EXPECT_EQ(get_config().get(QStringLiteral("ambiental_generos")), QString());
    // Both lines come from one deletion, in this order, which is why the last two lines are
    // compared instead of the last one.
    EXPECT_EQ(log().mid(log().size() - 2),
        QStringList({QStringLiteral("Genero 'Cumbia' eliminado"),
            QStringLiteral("La musica ambiental vuelve a sonar de todos los generos")}));
}

// A folder another genre already has is refused with that genre's name, one
// by one and among the subfolders; nothing is added.
TEST_F(BibliotecaTest, AFolderOfAnotherGenreIsRefusedWithItsName)
{
    const Genre rock = library::create_genre(QStringLiteral("Rock"));
    const Genre pop = library::create_genre(QStringLiteral("Pop"));
    const QString soda = artista(QStringLiteral("discos/Soda"), {"Persiana americana"});
    artista(QStringLiteral("discos/Virus"), {"Luna de miel"});
    library::add_artist_folder(rock.id, soda);
    test::AccesoBiblioteca::cargar_arbol(*tab_);
    seleccionar(QStringLiteral("genero"), pop.id);

    // Both ways of adding are run against the same clash and differ only in the folder chosen and
    // the start of the message. Choosing discos offers Soda, which Rock has, and Virus, which is
    // free; Virus must not be added either, so the check covers the whole batch before registering
    // anything.
    for (const auto& [texto, carpeta, mensaje] : {std::tuple{"Agregar UNA carpeta al genero", soda,
                                                      QStringLiteral("La carpeta ya es un artista de otro genero: ")},
             std::tuple{"Agregar TODAS las subcarpetas", musica_.filePath(QStringLiteral("discos")),
                 QStringLiteral("Estas carpetas ya son artistas de otro genero:\n")}}) {
        SCOPED_TRACE(texto);
        Respuestas r;
        // The chooser is answered first, then the warning, so a refused folder gives exactly two
        // dialogs.
        r.carpeta(carpeta).boton();
        pulsar(QString::fromLatin1(texto), r);
        ASSERT_EQ(r.vistos.size(), 2);
        EXPECT_EQ(r.vistos[1].clase, QStringLiteral("warning"));
        EXPECT_EQ(r.vistos[1].titulo, QStringLiteral("No se pudo agregar"));
        EXPECT_EQ(r.vistos[1].texto, mensaje + QDir::toNativeSeparators(soda) + QStringLiteral(" (genero 'Rock')"));
        EXPECT_TRUE(library::list_artists(pop.id, false).isEmpty());
        EXPECT_FALSE(tab_->escaneo_en_curso());
    }
}

}  // namespace

namespace {

// The folder chooser opens first where most artist folders are, then at the
// last folder chosen (kept in a setting).
TEST_F(BibliotecaTest, TheFolderChooserStartsWhereTheMusicIsThenAtTheLastFolder)
{
    const Genre rock = library::create_genre(QStringLiteral("Rock"));
    library::add_artist_folder(rock.id, artista(QStringLiteral("discos/Soda"), {}));
    library::add_artist_folder(rock.id, artista(QStringLiteral("discos/Virus"), {}));
    // Two artist folders lie under discos and one under otra, so discos wins by 2 to 1 as the
    // starting place.
    library::add_artist_folder(rock.id, artista(QStringLiteral("otra/Sumo"), {}));
    const QString nueva = artista(QStringLiteral("sueltos/Charly"), {});
    test::AccesoBiblioteca::cargar_arbol(*tab_);
    seleccionar(QStringLiteral("genero"), rock.id);
    // Both sides are compared as canonical paths, because the temporary folder may be reached
    // through a symbolic link and the chooser may report it in another form.
    const auto inicio = [](QWidget* w) {
        return QFileInfo(qobject_cast<QFileDialog*>(w)->directory().absolutePath()).canonicalFilePath();
    };

    QString visto;
    {
        Respuestas r;
        r.con([&](QWidget* w) {
            // The starting folder must be read before the answer is typed, since entering a path
            // can change the folder the dialog shows.
            visto = inicio(w);
            Respuestas::escribir_carpeta(w, nueva);
        });
        pulsar(QStringLiteral("Agregar UNA carpeta al genero"), r);
    }
    EXPECT_EQ(visto, QFileInfo(musica_.filePath(QStringLiteral("discos"))).canonicalFilePath());
    EXPECT_EQ(library::list_artists(rock.id, false).size(), 4);

    Respuestas r;
    r.con([&](QWidget* w) {
        visto = inicio(w);
        // Cancelling is enough here: the place to start from was remembered when the first chooser
        // was accepted. It opens in the chosen folder itself, not in its parent, and cancelling
        // does not change the setting.
        qobject_cast<QDialog*>(w)->reject();
    });
    pulsar(QStringLiteral("Agregar UNA carpeta al genero"), r);
    EXPECT_EQ(visto, QFileInfo(nueva).canonicalFilePath());
    EXPECT_EQ(get_config().get(QStringLiteral("ultima_carpeta")), nueva);
}

}  // namespace

namespace {

// Selecting an artist or a genre lists its songs with code, title, duration
// and file; the search box lists what it finds instead; every column sorts,
// the duration by its seconds.
TEST_F(BibliotecaTest, TheSongsOfTheSelectionOrOfASearchAreListed)
{
    const Genre rock = library::create_genre(QStringLiteral("Rock"));
    const Artist soda = library::add_artist_folder(rock.id, artista(QStringLiteral("Soda"), {}));
    const Artist virus = library::add_artist_folder(rock.id, artista(QStringLiteral("Virus"), {}));
    // 725 seconds show as 12:05 and 95 as 1:35, a pair that text order and numeric order place
    // differently.
    const Song larga = test::sql_cancion(db(), soda.id, {.title = QStringLiteral("Zoom"), .duration = 725});
    const Song corta = test::sql_cancion(db(), soda.id, {.title = QStringLiteral("Ameba"), .duration = 95});
    test::sql_cancion(db(), virus.id, {.title = QStringLiteral("Luna de miel"), .duration = 200});
    test::AccesoBiblioteca::cargar_arbol(*tab_);
    QTreeWidget* lista = tocalia::test::AccesoBiblioteca::canciones(*tab_);
    const auto columna = [&](int c) {
        QStringList v;
        for (int i = 0; i < lista->topLevelItemCount(); ++i)
            v << lista->topLevelItem(i)->text(c);
        return v;
    };

    seleccionar(QStringLiteral("artista"), soda.id);
    ASSERT_EQ(lista->topLevelItemCount(), 2);
    // Before any sorting the songs come in the order they were added, so Zoom is ahead of Ameba.
    EXPECT_EQ(columna(0), QStringList({larga.code, corta.code}));
    EXPECT_EQ(columna(2), QStringList({larga.duration_str(), corta.duration_str()}));
    EXPECT_EQ(columna(3), QStringList({QDir::toNativeSeparators(larga.path), QDir::toNativeSeparators(corta.path)}));
    lista->sortByColumn(1, Qt::AscendingOrder);
    EXPECT_EQ(columna(1), QStringList({"Ameba", "Zoom"}));
    // As text, 1:35 would rank above 12:05, because a colon comes after the digit 2. Zoom can lead
    // in descending order only if the seconds are compared.
    lista->sortByColumn(2, Qt::DescendingOrder);
    EXPECT_EQ(columna(1), QStringList({"Zoom", "Ameba"})) << "12:05 is longer than 1:35";
    // The cells are rewritten to get codes of different lengths. As text, 10000 sorts before 1001,
    // since the fourth characters are 0 and 1; only a numeric comparison swaps the two rows.
    lista->topLevelItem(0)->setText(0, QStringLiteral("10000"));
    lista->topLevelItem(1)->setText(0, QStringLiteral("1001"));
    lista->sortByColumn(0, Qt::AscendingOrder);
    EXPECT_EQ(columna(0), QStringList({"1001", "10000"})) << "codes sort by number";

    seleccionar(QStringLiteral("genero"), rock.id);
    EXPECT_EQ(lista->topLevelItemCount(), 3);

    // The typed word is lower case and still matches Luna de miel. The list may refresh a little
    // after the last key, hence the retrying comparison, which keeps the event loop running.
    QTest::keyClicks(tab_->busqueda(), QStringLiteral("luna"));
    QTRY_COMPARE(lista->topLevelItemCount(), 1);
    EXPECT_EQ(lista->topLevelItem(0)->text(1), QStringLiteral("Luna de miel"));
    // Emptying the box brings back the songs of the genre that is still selected, so a search does
    // not lose the selection.
    tab_->busqueda()->clear();
    QTRY_COMPARE(lista->topLevelItemCount(), 3);
}

// A song whose file is missing is listed with its mark; the check box leaves
// only those, for the artist and for the genre alike.
TEST_F(BibliotecaTest, MissingSongsAreMarkedAndCanBeListedAlone)
{
    const Genre rock = library::create_genre(QStringLiteral("Rock"));
    const Artist soda = library::add_artist_folder(rock.id, artista(QStringLiteral("Soda"), {}));
    const Artist virus = library::add_artist_folder(rock.id, artista(QStringLiteral("Virus"), {}));
    test::sql_cancion(db(), soda.id, {.title = QStringLiteral("Ameba")});
    test::sql_cancion(db(), soda.id, {.title = QStringLiteral("Zoom"), .missing = true});
    test::sql_cancion(db(), virus.id, {.title = QStringLiteral("Luna de miel"), .missing = true});
    test::AccesoBiblioteca::cargar_arbol(*tab_);
    QTreeWidget* lista = tocalia::test::AccesoBiblioteca::canciones(*tab_);
    // Joins title and mark with a bar, so a song with no mark ends in the bare bar. The rows are
    // sorted, which makes the checks independent of the order shown.
    const auto filas = [&] {
        QStringList v;
        for (int i = 0; i < lista->topLevelItemCount(); ++i)
            v << lista->topLevelItem(i)->text(1) + QLatin1Char('|') + lista->topLevelItem(i)->text(4);
        v.sort();
        return v;
    };

    seleccionar(QStringLiteral("artista"), soda.id);
    EXPECT_EQ(filas(), QStringList({"Ameba|", "Zoom|no encontrada"}));
    tab_->solo_no_encontradas()->setChecked(true);
    EXPECT_EQ(filas(), QStringList({"Zoom|no encontrada"}));
    // The box stays ticked while the selection changes, and the filter must apply to the new list:
    // Soda's one missing song becomes the genre's two.
    seleccionar(QStringLiteral("genero"), rock.id);
    EXPECT_EQ(filas(), QStringList({"Luna de miel|no encontrada", "Zoom|no encontrada"}));
    tab_->solo_no_encontradas()->setChecked(false);
    EXPECT_EQ(filas(), QStringList({"Ameba|", "Luna de miel|no encontrada", "Zoom|no encontrada"}));

    // A search finds missing songs too, and the box still leaves only those.
    QTest::keyClicks(tab_->busqueda(), QStringLiteral("m"));
    QTRY_COMPARE(lista->topLevelItemCount(), 3);
    EXPECT_EQ(filas(), QStringList({"Ameba|", "Luna de miel|no encontrada", "Zoom|no encontrada"}));
    // All three titles contain an m, so the search alone keeps every song; ticking the box must
    // then drop Ameba, the only one whose file is present.
    tab_->solo_no_encontradas()->setChecked(true);
    EXPECT_EQ(filas(), QStringList({"Luna de miel|no encontrada", "Zoom|no encontrada"}));
}

}  // namespace
