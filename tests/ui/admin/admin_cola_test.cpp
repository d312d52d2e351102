/*
 * Checks the admin window's queue tab by pressing its buttons and comparing what follows with the
 * stored queue. Most tests fill the queue through playqueue, open the tab, click a row and a
 * button, then look at four places: the visible list, playqueue's own data, the engine's
 * queue_changed signal and the dialogs or notices raised. The window, engine, media and avisos
 * come from VentanaDePrueba. The queue is filled before the tab opens, and a signal spy is created
 * just before the press it measures, so earlier changes are not counted.
 */
#include "tocalia/ui/admin/admin_cola.h"

#include "support/esperar.h"
#include "support/respuestas.h"
#include "tocalia/playback/playqueue.h"
#include "ui/admin/ventana_de_prueba.h"

#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

namespace tocalia::test {
namespace {

// Holds the open tab and the songs by title. The list helpers and pulsar() go through pestana,
// which is null until abrir_cola() has run, so a test calls that first.
class PestanaColaTest : public VentanaDePrueba {
protected:
    void abrir_cola()
    {
        // ASSERT_NE works only in functions returning void, so the tab is left in a member instead
        // of being returned.
        pestana = abrir_en<ui::PestanaCola>();
        ASSERT_NE(pestana, nullptr);
    }

    // Normal A (seq 1), normal B (2), then VIP C (3) and VIP D (4): C, D, A, B.
    void cola_de_cuatro()
    {
        // Songs are created once per test and reused on later calls, so refilling the queue adds
        // no second "A" to the library and codes and ids stay the same.
        for (const char* t : {"A", "B", "C", "D"})
            if (!canciones.contains(QString::fromLatin1(t)))
                canciones[QString::fromLatin1(t)] = cancion(QString::fromLatin1(t));
        // Clearing first makes the helper repeatable: however often it runs, exactly these four
        // entries remain.
        playqueue::limpiar();
        playqueue::encolar(canciones["A"], false, false);
        playqueue::encolar(canciones["B"], false, false);
        playqueue::encolar(canciones["C"], true, false);
        playqueue::encolar(canciones["D"], true, false);
    }

    // Reads one column as displayed, top to bottom. Comparing the whole result with a list checks
    // the number of rows as well as their order.
    QStringList columna(int c) const
    {
        QStringList textos;
        for (int i = 0; i < pestana->lista()->topLevelItemCount(); ++i)
            textos << pestana->lista()->topLevelItem(i)->text(c);
        return textos;
    }
    QStringList titulos() const { return columna(2); }

    // A click on the row, as the operator does.
    void seleccionar(const QString& titulo)
    {
        QTreeWidget* lista = pestana->lista();
        // Column 2 holds the title. The match must be unique, so a test using this helper cannot
        // have the same title queued twice.
        const auto filas = lista->findItems(titulo, Qt::MatchExactly, 2);
        ASSERT_EQ(filas.size(), 1) << titulo.toStdString();
        // visualItemRect() answers in viewport coordinates, so a row scrolled out of view would
        // put the click outside the visible area. Scrolling comes first.
        lista->scrollToItem(filas.first());
        QTest::mouseClick(lista->viewport(), Qt::LeftButton, {}, lista->visualItemRect(filas.first()).center());
        // Confirms that the click really selected a row; otherwise a later "nothing changed" could
        // pass for the wrong reason.
        ASSERT_EQ(lista->selectedItems().size(), 1);
    }

    // This one-argument version hides the inherited one, hence the qualified call.
    void pulsar(const QString& texto) { VentanaDePrueba::pulsar(pestana, texto); }

    ui::PestanaCola* pestana = nullptr;
    QMap<QString, Song> canciones;
};

TEST_F(PestanaColaTest, ListShowsTheQueueInOrderWithItsColumns)
{
    cola_de_cuatro();
    abrir_cola();
    QTreeWidget* lista = pestana->lista();
    const QStringList cabeceras = {"#", "Codigo", "Cancion", "Artista", "Dur.", "Tipo"};
    ASSERT_EQ(lista->columnCount(), cabeceras.size());
    for (int c = 0; c < cabeceras.size(); ++c)
        EXPECT_EQ(lista->headerItem()->text(c), cabeceras[c]);
    EXPECT_EQ(columna(0), QStringList({"1", "2", "3", "4"}));
    EXPECT_EQ(titulos(), QStringList({"C", "D", "A", "B"}));
    EXPECT_EQ(columna(1).first(), canciones["C"].code);
    EXPECT_EQ(columna(3).first(), canciones["C"].artist_name);
    // No length is given to cancion(), so this relies on its default being 180 seconds, shown as
    // 3:00.
    EXPECT_EQ(columna(4).first(), QStringLiteral("3:00"));
    EXPECT_EQ(columna(5), QStringList({"VIP", "VIP", "Normal", "Normal"}));
    const std::vector<QueueItem> cola = playqueue::listar();
    // Each row keeps the id of its queue entry in the first column's user data, and rows must
    // follow the order of listar().
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(lista->topLevelItem(i)->data(0, Qt::UserRole).toLongLong(), cola[i].id);
}

// Runs every case from the same start, C, D, A, B. A move swaps neighbours of one band and does
// nothing at the band's edge. Marking A as VIP puts it ahead of C and D because it was queued
// earlier (1 against 3 and 4).
TEST_F(PestanaColaTest, MovesStayInsideTheirBandAndTellTheCustomerScreen)
{
    struct {
        const char* titulo;
        const char* boton;
        QStringList orden;  // empty: unchanged
        QStringList tipos;  // empty: unchanged
    } casos[] = {
        {"B", "Adelantar seleccionada", {"C", "D", "B", "A"}, {}},
        {"A", "Adelantar seleccionada", {}, {}},  // first normal, right after the VIP band
        {"C", "Adelantar seleccionada", {}, {}},  // the head
        {"C", "Atrasar seleccionada", {"D", "C", "A", "B"}, {}},
        {"D", "Atrasar seleccionada", {}, {}},  // last VIP, before the normal band
        {"B", "Atrasar seleccionada", {}, {}},  // the tail
        {"A", "Marcar como VIP", {"A", "C", "D", "B"}, {"VIP", "VIP", "VIP", "Normal"}},
        {"C", "Marcar como VIP", {}, {}},  // already VIP: succeeds, nothing to see
    };
    cola_de_cuatro();
    abrir_cola();
    const QStringList inicial = {"C", "D", "A", "B"};
    const QStringList tipos_iniciales = {"VIP", "VIP", "Normal", "Normal"};
    for (const auto& caso : casos) {
        SCOPED_TRACE(std::string(caso.titulo) + " " + caso.boton);
        cola_de_cuatro();
        // The queue was refilled behind the list, so it is reloaded and its start order confirmed
        // before the case begins.
        pulsar(QStringLiteral("Actualizar"));
        ASSERT_EQ(titulos(), inicial);
        seleccionar(QString::fromLatin1(caso.titulo));
        // Created after the refill and reload, so it counts only what the tested button causes.
        QSignalSpy cambios(engine.get(), &Engine::queue_changed);
        pulsar(QString::fromLatin1(caso.boton));
        // An empty order normally means a refused move and no signal, as with A forward. Marking C
        // as VIP also leaves the order alone but still succeeds, so it must signal once.
        const bool exito = !caso.orden.isEmpty() || QString::fromLatin1(caso.boton) == "Marcar como VIP";
        EXPECT_EQ(cambios.count(), exito ? 1 : 0);
        EXPECT_EQ(titulos(), caso.orden.isEmpty() ? inicial : caso.orden);
        EXPECT_EQ(columna(5), caso.tipos.isEmpty() ? tipos_iniciales : caso.tipos);
        EXPECT_EQ(columna(0), QStringList({"1", "2", "3", "4"}));
        // The database says the same as the list.
        QStringList guardado;
        for (const QueueItem& q : playqueue::listar())
            guardado << q.song.title;
        EXPECT_EQ(guardado, titulos());
        if (exito) {  // the list was rebuilt
            EXPECT_TRUE(pestana->lista()->selectedItems().isEmpty());
        }
    }
}

// All four buttons are pressed with no row selected. Signal, list, stored size and dialogs are
// checked together, so a button that complained or fell back to some default row would be caught.
TEST_F(PestanaColaTest, WithoutSelectionTheEntryButtonsDoNothing)
{
    cola_de_cuatro();
    abrir_cola();
    Respuestas ninguna;  // records any dialog that would come
    QSignalSpy cambios(engine.get(), &Engine::queue_changed);
    for (const char* b : {"Adelantar seleccionada", "Atrasar seleccionada", "Marcar como VIP", "Quitar seleccionada"})
        pulsar(QString::fromLatin1(b));
    EXPECT_EQ(cambios.count(), 0);
    EXPECT_EQ(titulos(), QStringList({"C", "D", "A", "B"}));
    EXPECT_EQ(playqueue::tamano(), 4);
    EXPECT_TRUE(ninguna.vistos.isEmpty()) << describir(ninguna.vistos).toStdString();
}

// The spy starts after the selection, so the single signal belongs to the removal. The other three
// entries keep their order.
TEST_F(PestanaColaTest, RemoveTakesTheEntryWithoutAsking)
{
    cola_de_cuatro();
    abrir_cola();
    seleccionar(QStringLiteral("A"));
    QSignalSpy cambios(engine.get(), &Engine::queue_changed);
    pulsar(QStringLiteral("Quitar seleccionada"));
    EXPECT_EQ(cambios.count(), 1);
    EXPECT_EQ(titulos(), QStringList({"C", "D", "B"}));
    EXPECT_EQ(playqueue::tamano(), 3);
}

TEST_F(PestanaColaTest, EmptyingAsksFirstAndReportsTheCount)
{
    cola_de_cuatro();
    abrir_cola();

    {
        Respuestas no;
        // The answer has to be ready before the press, because the question is answered while
        // pulsar() is still running.
        no.boton(QMessageBox::No);
        pulsar(QStringLiteral("Vaciar la cola"));
        ASSERT_EQ(no.vistos.size(), 1);
        EXPECT_EQ(no.vistos[0].clase, QStringLiteral("question"));
        EXPECT_EQ(no.vistos[0].titulo, QStringLiteral("Vaciar cola"));
        EXPECT_EQ(no.vistos[0].texto, QStringLiteral("Se quitaran todas las canciones en espera. Continuar?"));
    }
    EXPECT_EQ(playqueue::tamano(), 4);
    EXPECT_TRUE(avisos.empty());

    // The second round empties a queue that is already empty: it still asks, still signals once
    // and reports 0 songs.
    for (int n : {4, 0}) {
        Respuestas si;
        si.boton(QMessageBox::Yes);
        QSignalSpy cambios(engine.get(), &Engine::queue_changed);
        pulsar(QStringLiteral("Vaciar la cola"));
        ASSERT_EQ(si.vistos.size(), 1);
        EXPECT_EQ(si.vistos[0].titulo, QStringLiteral("Vaciar cola"));
        EXPECT_EQ(playqueue::tamano(), 0);
        EXPECT_EQ(pestana->lista()->topLevelItemCount(), 0);
        EXPECT_EQ(cambios.count(), 1);
        ASSERT_FALSE(avisos.empty());
        EXPECT_EQ(avisos.back(), (Aviso{QStringLiteral("Cola vaciada (%1 canciones)").arg(n), "info"}));
    }
}

TEST_F(PestanaColaTest, PlaybackButtonsDriveTheEngine)
{
    const Song primera = cancion(QStringLiteral("Primera"));
    const Song segunda = cancion(QStringLiteral("Segunda"));
    const Song tercera = cancion(QStringLiteral("Tercera"));
    for (const Song& s : {primera, segunda, tercera})
        playqueue::encolar(s, false, false);
    // Starting takes the first song out of the queue, so the list opened afterwards holds only the
    // other two.
    engine->start();
    ASSERT_EQ(engine->cancion_actual()->id, primera.id);
    abrir_cola();
    EXPECT_EQ(titulos(), QStringList({"Segunda", "Tercera"}));

    pulsar(QStringLiteral("Pausar / continuar"));
    EXPECT_EQ(media->playback_state(), QMediaPlayer::PausedState);
    pulsar(QStringLiteral("Pausar / continuar"));
    EXPECT_EQ(media->playback_state(), QMediaPlayer::PlayingState);

    // The next song starts after the cut; the list follows it.
    pulsar(QStringLiteral("Saltar cancion"));
    // The current song may be absent between two songs, so it is tested before its id is read. The
    // list is awaited separately.
    ASSERT_TRUE(esperar_hasta([&] { return engine->cancion_actual() && engine->cancion_actual()->id == segunda.id; }));
    ASSERT_TRUE(esperar_hasta([&] { return titulos() == QStringList({"Tercera"}); }));

    // Notices are compared with the volume found here, not a fixed number. With 50 they would read
    // 55, 50 and 45, so the start needs room for a step of 5 both ways.
    const int volumen = engine->player()->volume();
    avisos.clear();
    pulsar(QStringLiteral("Vol +"));
    pulsar(QStringLiteral("Vol -"));
    pulsar(QStringLiteral("Vol -"));
    pulsar(QStringLiteral("Silencio"));
    pulsar(QStringLiteral("Silencio"));
    const std::vector<Aviso> esperados = {
        {QStringLiteral("Volumen %1%").arg(volumen + 5), "info"},
        {QStringLiteral("Volumen %1%").arg(volumen), "info"},
        {QStringLiteral("Volumen %1%").arg(volumen - 5), "info"},
        {QStringLiteral("Silencio activado"), "info"},
        {QStringLiteral("Silencio desactivado"), "info"},
    };
    EXPECT_EQ(avisos, esperados);
    // Muting and unmuting leaves the stored volume where the last step put it.
    EXPECT_EQ(get_config().get_int("volumen"), volumen - 5);

    pulsar(QStringLiteral("Detener"));
    EXPECT_FALSE(engine->cancion_actual());
    EXPECT_EQ(media->playback_state(), QMediaPlayer::StoppedState);
    EXPECT_EQ(playqueue::tamano(), 1);  // stopping keeps the queue
}

TEST_F(PestanaColaTest, ADatabaseRefusalIsShownAndChangesNothing)
{
    cola_de_cuatro();
    abrir_cola();
    // Makes any UPDATE of a queue row fail with this message, which the dialog must repeat. It is
    // created after the filling, so only the move runs into it.
    db().execute(
        "CREATE TRIGGER cola_bloqueada BEFORE UPDATE ON queue BEGIN SELECT RAISE(ABORT, 'cola bloqueada'); END");
    seleccionar(QStringLiteral("B"));
    QSignalSpy cambios(engine.get(), &Engine::queue_changed);
    Respuestas r;
    r.boton();
    pulsar(QStringLiteral("Adelantar seleccionada"));
    ASSERT_EQ(r.vistos.size(), 1);
    EXPECT_EQ(r.vistos[0].clase, QStringLiteral("warning"));
    EXPECT_EQ(r.vistos[0].titulo, QStringLiteral("No se pudo cambiar la cola"));
    EXPECT_EQ(r.vistos[0].texto, QStringLiteral("La base de datos rechazo la operacion: cola bloqueada"));
    EXPECT_EQ(cambios.count(), 0);
    // Read from the database, not from the list, so a swap that was only half written would show
    // up here.
    QStringList guardado;
    for (const QueueItem& q : playqueue::listar())
        guardado << q.song.title;
    EXPECT_EQ(guardado, QStringList({"C", "D", "A", "B"}));
}

}  // namespace
}  // namespace tocalia::test
