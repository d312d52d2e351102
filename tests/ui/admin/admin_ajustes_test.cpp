/*
 * Drives the settings tab as an operator would and checks both sides of each control: what it
 * shows and the text left in the settings table. A case usually stores a value, builds the
 * administration window over it, sends key presses or clicks, and reads the setting back. Message
 * boxes block, so their answers are queued before the action that opens them. Background work
 * (loudness analysis, update downloads) is waited for by polling a condition with a time limit.
 * The theme, PATH and the file chooser hook are shared by the whole process, so cases put them
 * back; cases that need two monitors run again in a process of their own.
 */
#include "tocalia/ui/admin/admin_ajustes.h"

#include "support/catalogo_sql.h"
#include "support/data_folder.h"
#include "support/esperar.h"
#include "support/fake_media.h"
#include "support/media.h"
#include "support/piezas_ventana.h"
#include "support/plataformas.h"
#include "support/respuestas.h"
#include "tocalia/core/config.h"
#include "tocalia/library/library.h"
#include "tocalia/playback/engine.h"
#include "tocalia/playback/sonoridad.h"
#include "tocalia/playback/trabajo_sonoridad.h"
#include "tocalia/ui/admin/admin.h"
#include "tocalia/ui/admin/ajustes_grupos.h"
#include "tocalia/ui/admin/ajustes_horarios.h"
#include "tocalia/ui/admin/ajustes_sonoridad.h"
#include "tocalia/ui/recursos.h"
#include "tocalia/ui/screen/dialogos.h"
#include "tocalia/ui/screen/main_window.h"
#include "tocalia/ui/screen/video.h"
#include "tocalia/ui/theme.h"
#include "ui/admin/acceso_ajustes.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

// Readable QString values in failure messages.
static void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace tocalia::ui {
namespace {

using test::esperar_hasta;

// Base fixture: a data folder from DataFolderTest, an engine over a fake media backend, and the
// administration window on top. The window refers to the engine, so the engine is created first
// and goes last, both in TearDown and in member order. guardar and leido go straight to the
// configuration, past the tab, which lets a case tell what is stored from what a control shows.
class AjustesTest : public test::DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        engine_ = std::make_unique<Engine>(std::make_unique<test::FakeMediaBackend>());
    }
    void TearDown() override
    {
        // The window goes before the engine it was built on, and both go before the base class
        // takes the data folder away.
        admin_.reset();
        engine_.reset();
        // Theme and size are process-wide and several cases change them. Putting back the dark
        // theme at factor 1.0 keeps one case's choice from altering the colours and pixel sizes
        // the next one compares. The cast gives null when the application object is not a
        // QApplication, and then there is nothing to restyle.
        if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
            theme::aplicar(*app, QStringLiteral("oscuro"), QStringLiteral("1.0"));
        DataFolderTest::TearDown();
    }
    // The tab as the administration builds it, from the settings stored now.
    PestanaAjustes& tab()
    {
        // Each call replaces the window: the new one is built first, then the assignment destroys
        // the old one. A tab reference or control pointer from an earlier call is dead after this
        // line, so cases fetch their controls again after calling tab() anew.
        admin_ = std::make_unique<VentanaAdmin>(*engine_);
        auto* t = admin_->findChild<PestanaAjustes*>();
        EXPECT_NE(t, nullptr);
        return *t;
    }
    void guardar(const char* clave, const QString& valor) { get_config().set(QString::fromLatin1(clave), valor); }
    QString leido(const char* clave) { return get_config().get(QString::fromLatin1(clave)); }

    std::unique_ptr<Engine> engine_;
    std::unique_ptr<VentanaAdmin> admin_;
};

// Each group stands alone, without the window: every control it registers
// edits a setting the settings table knows, is bound to that same key (so a
// reload shows it), and building the group writes nothing.
TEST_F(AjustesTest, EachGroupAloneBindsItsControlsToKnownSettings)
{
    // Factories rather than finished groups, so that each group is built inside the loop, after
    // the write counter has been read. Built here, their writes would already be part of the
    // starting count.
    const std::function<GrupoAjustes*()> grupos[] = {
        [&] { return new GrupoReproduccion(*engine_); },
        [] { return new GrupoSonoridad; },
        [] { return new GrupoVideo; },
        [] { return new GrupoCola; },
        [] { return new GrupoAmbientalTiempos; },
        [] { return new GrupoPreciosPorHorario; },
        [] { return new GrupoLimitesPorHora; },
        [] { return new GrupoIdentidad; },
        [] { return new GrupoCodigos; },
    };
    // total_changes() is SQLite's running count of rows inserted, updated or deleted through this
    // connection. It rises even when a row is rewritten with the same value, so an equal count at
    // the end catches writes that comparing values would miss.
    const qint64 antes = db().scalar(QStringLiteral("SELECT total_changes()")).toLongLong();
    for (const auto& crear : grupos) {
        // The group has no parent widget, so the unique_ptr owns it and frees it, with its child
        // controls, at the end of each pass.
        std::unique_ptr<GrupoAjustes> g(crear());
        ASSERT_FALSE(g->controles().isEmpty()) << g->title().toStdString();
        for (auto it = g->controles().begin(); it != g->controles().end(); ++it) {
            EXPECT_NE(buscar_clave(it.key()), nullptr) << it.key().toStdString();
            const QVariant ligada = it.value()->property("clave_ajuste");
            // A registered control without the clave_ajuste property is accepted; when the
            // property is there it must name the same key the control is registered under.
            if (ligada.isValid()) {
                EXPECT_EQ(ligada.toString(), it.key());
            }
        }
        // Reloading runs before the final count, so the check that nothing was written covers the
        // reload as well as the construction.
        g->recargar();
    }
    EXPECT_EQ(db().scalar(QStringLiteral("SELECT total_changes()")).toLongLong(), antes);
}

// Every spin box row: range, step, what unreadable text shows, and that the
// stored text survives building the tab however far out of range it is.
TEST_F(AjustesTest, CadaNumeroMuestraLoGuardadoAcotadoYGuardaCadaCambio)
{
    // One row for each spin box: the setting's key, the range and step the control must have, and
    // the number it shows when the stored text is not a number. Take fade_ms: 0 to 5000 in steps
    // of 100, showing 1200 for unreadable text.
    const struct {
        const char* clave;
        int minimo, maximo, paso, si_ilegible;
    } filas[] = {
        {"volumen", 0, 100, 1, 80},
        {"fade_ms", 0, 5000, 100, 1200},
        {"volumen_desbloqueo_min", 1, 120, 1, 10},
        {"nivel_objetivo", -30, -6, 1, -16},
        {"segundos_menu", 3, 300, 1, 20},
        {"max_cola", 1, 200, 1, 30},
        {"no_repetir_minutos", 0, 600, 1, 45},
        {"max_por_artista_en_cola", 0, 50, 1, 3},
        {"largo_codigo", 3, 6, 1, 4},
        {"codigo_inicial", 100, 99999, 100, 1000},
        {"actualizar_desde", 0, 23, 1, 3},
        {"actualizar_hasta", 0, 23, 1, 6},
        {"ambiental_espera_s", 0, 600, 5, 0},
        {"ambiental_pausa_s", 0, 60, 1, 0},
        {"ambiental_desde", 0, 23, 1, 0},
        {"ambiental_hasta", 0, 23, 1, 0},
        {"franja1_desde", 0, 23, 1, 18},
        {"franja1_hasta", 0, 23, 1, 21},
        {"franja1_costo_cancion", 0, 20, 1, 1},
        {"franja4_costo_vip", 0, 50, 1, 3},
        {"largas_minutos", 0, 60, 1, 0},
        {"largas_desde", 0, 23, 1, 0},
        {"largas_hasta", 0, 23, 1, 0},
        {"genero_cerrado_desde", 0, 23, 1, 0},
        {"genero_cerrado_hasta", 0, 23, 1, 0},
        {"actualizacion_max_mb", 16, 8192, 16, 512},
    };
    for (const auto& f : filas) {
        SCOPED_TRACE(f.clave);
        // For volumen these four become "1100" shown as 100, "-1000" shown as 0, the unreadable
        // text shown as 80, and "0" shown as 0. The minimum has to stay last: the key presses
        // after the loop count on it being the stored value.
        const struct {
            QString guardado;
            int mostrado;
        } casos[] = {
            {QString::number(f.maximo + 1000), f.maximo},
            {QString::number(f.minimo - 1000), f.minimo},
            {QStringLiteral("no es numero"), f.si_ilegible},
            {QString::number(f.minimo), f.minimo},
        };
        for (const auto& c : casos) {
            guardar(f.clave, c.guardado);
            PestanaAjustes& t = tab();
            auto* spin = t.control_de<QSpinBox>(QString::fromLatin1(f.clave));
            ASSERT_NE(spin, nullptr);
            EXPECT_EQ(spin->minimum(), f.minimo);
            EXPECT_EQ(spin->maximum(), f.maximo);
            EXPECT_EQ(spin->singleStep(), f.paso);
            EXPECT_EQ(spin->value(), c.mostrado) << c.guardado.toStdString();
            // The shown number may differ from the stored text, as with 100 for "1100", yet the
            // text must stay as it was. A control that saved while being filled would replace it
            // with the limited number.
            EXPECT_EQ(leido(f.clave), c.guardado) << "building the tab wrote the setting";
        }
        // The operator's step stores the new number's text.
        auto* spin = tab().control_de<QSpinBox>(QString::fromLatin1(f.clave));
        // The loop left the minimum stored, so one step up must store minimum plus step and one
        // step down must return to the minimum. For codigo_inicial that is 100, then "200", then
        // "100".
        QTest::keyClick(spin, Qt::Key_Up);
        EXPECT_EQ(leido(f.clave), QString::number(f.minimo + f.paso));
        QTest::keyClick(spin, Qt::Key_Down);
        EXPECT_EQ(leido(f.clave), QString::number(f.minimo));
    }
}

// Starts each box from both stored values and presses the space bar twice. From "1" the first
// press must store "0" and the second "1" again, so both directions are checked whichever way the
// box began, and the text written is exactly one digit.
TEST_F(AjustesTest, CadaCasillaMuestraLoGuardadoYGuardaUnoOCero)
{
    const char* claves[] = {"mostrar_logo", "musica_ambiental", "nivelar_volumen", "incluir_video_al_escanear",
        "pantalla_completa", "actualizar_solo", "ambiental_pedido_corta", "ambiental_cuenta_para_repetir",
        "franja1_activa", "franja1_libre", "franja4_activa"};
    for (const char* clave : claves) {
        SCOPED_TRACE(clave);
        for (const char* guardado : {"0", "1"}) {
            guardar(clave, QString::fromLatin1(guardado));
            // The tab is rebuilt for each stored value, so the box state comes from a fresh read
            // of the settings and not from the presses of the previous pass.
            auto* c = tab().control_de<QCheckBox>(QString::fromLatin1(clave));
            ASSERT_NE(c, nullptr);
            EXPECT_EQ(c->isChecked(), guardado[0] == '1');
            QTest::keyClick(c, Qt::Key_Space);
            EXPECT_EQ(leido(clave), guardado[0] == '1' ? "0" : "1");
            QTest::keyClick(c, Qt::Key_Space);
            EXPECT_EQ(leido(clave), QString::fromLatin1(guardado));
        }
    }
}

// Lists: the stored entry, or the first one for a value no entry carries
// (which stays stored until the operator picks), and the entry's exact text.
TEST_F(AjustesTest, CadaListaMuestraSuEntradaOLaPrimeraYGuardaElTextoExacto)
{
    // The genres must exist before the tab is built, because the genre lists are filled from the
    // database. They then stand as entry 0 with empty data, Rock as 1 and Salsa as 2, which the
    // indices in the table below rely on.
    const qint64 rock = test::sql_genero(db(), QStringLiteral("Rock"));
    const qint64 salsa = test::sql_genero(db(), QStringLiteral("Salsa"));
    // Reads as: with guardado stored the list shows entry indice; the operator moves to entry
    // elegir; queda is then stored. With tema at "azul" no entry matches, so entry 0 shows while
    // "azul" stays stored, and one step down stores "claro". A pair of genre ids such as "1,2"
    // matches no single entry either. A stored size of "1.00" expects entry 0 while "1.3" expects
    // an entry of its own, since the size entries carry texts such as 1.0 and 1.3.
    const struct {
        const char* clave;
        QString guardado;
        int indice;
        int elegir;  // entry the operator picks with the arrow keys
        QString queda;
    } casos[] = {
        {"tema", "claro", 1, 2, "auto"},
        {"tema", "azul", 0, 1, "claro"},
        // The offscreen screen (800 x 800) fits only 0.85 of the fixed sizes;
        // a stored 1.3 that cannot fit is still shown after it.
        {"escala_ui", "auto", 0, 1, "0.85"},
        {"escala_ui", "1.00", 0, 1, "0.85"},
        {"escala_ui", "1.3", 2, 1, "0.85"},
        {"escala_ui", "0.85", 1, 0, "auto"},
        {"ambiental_generos", "", 0, 2, QString::number(salsa)},
        {"ambiental_generos", QString::number(rock), 1, 0, ""},
        {"ambiental_generos", QStringLiteral("%1,%2").arg(rock).arg(salsa), 0, 1, QString::number(rock)},
        {"largas_accion", "recargo", 1, 0, "rechazar"},
        {"largas_accion", "otra", 0, 1, "recargo"},
        {"genero_cerrado", "", 0, 2, QString::number(salsa)},
        {"genero_cerrado", QString::number(rock), 1, 0, ""},
    };
    QStringList cajas;
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.clave) + "=" + c.guardado.toStdString());
        guardar(c.clave, c.guardado);
        test::Respuestas modales;
        auto* combo = tab().control_de<QComboBox>(QString::fromLatin1(c.clave));
        ASSERT_NE(combo, nullptr);
        EXPECT_EQ(combo->currentIndex(), c.indice);
        // Checked before any key is pressed: showing the first entry in place of an unknown value
        // must not save that entry.
        EXPECT_EQ(leido(c.clave), c.guardado);
        const int paso = c.elegir > c.indice ? Qt::Key_Down : Qt::Key_Up;
        // Moves one entry at a time, as arrow keys do, and each step saves. Going from 0 to 2 in
        // ambiental_generos therefore stores Rock on the way, and the final check looks at the
        // text left by the last step.
        while (combo->currentIndex() != c.elegir) {
            const int antes = combo->currentIndex();
            // A size change opens a message box that blocks until it is answered, so one OK has to
            // be queued before each key press. The other lists open none, and an answer queued for
            // them would stay unused.
            if (QString::fromLatin1(c.clave) == "escala_ui")
                modales.boton(QMessageBox::Ok);
            QTest::keyClick(combo, paso);
            // Guards the loop: if a key press leaves the entry where it was, the condition would
            // never be met, so the case ends here instead of hanging.
            ASSERT_NE(combo->currentIndex(), antes);
        }
        EXPECT_EQ(leido(c.clave), c.queda);
        EXPECT_EQ(modales.inesperados.size(), 0);
    }
}

// Compares whole lists, labels and stored data together, so an added, missing or reordered entry
// fails as well as a changed text. The size list is checked twice: through entradas_escala with
// invented screen sizes, and in the tab on the real test screen.
TEST_F(AjustesTest, LasEntradasDeTemaYTamanoSonLasDeLaTabla)
{
    PestanaAjustes& t = tab();
    auto* tema = t.control_de<QComboBox>(QStringLiteral("tema"));
    QStringList temas;
    for (int i = 0; i < tema->count(); ++i)
        temas << tema->itemText(i) + "=" + tema->itemData(i).toString();
    EXPECT_EQ(
        temas, (QStringList{"Oscuro (recomendado para el local)=oscuro", "Claro=claro", "Seguir al sistema=auto"}));
    // Flattens each label and data pair into "label=data" so that a single list comparison covers
    // both, and a failure prints readable text.
    const auto textos = [](const QList<std::pair<QString, QString>>& entradas) {
        QStringList r;
        for (const auto& [etiqueta, dato] : entradas)
            r << etiqueta + "=" + dato;
        return r;
    };
    // The automatic entry's label carries the factor worked out for the current screen, with two
    // decimals, so the expected text is computed here and not written out.
    const QString automatico =
        QStringLiteral("Automatico segun la pantalla  (%1x)=auto").arg(theme::escala_automatica(), 0, 'f', 2);
    // A full HD screen fits every factor; smaller ones only those at which
    // both windows' minimum fits, plus a stored factor that no longer does.
    EXPECT_EQ(textos(ajustes::entradas_escala({1920, 1040}, "auto")),
        (QStringList{automatico, "0.85x=0.85", "1.00x=1.0", "1.15x=1.15", "1.30x=1.3", "1.50x=1.5"}));
    // At 1366 x 728 the factors 1.3 and 1.5 no longer fit and are left out; the stored "1.0" fits
    // and adds no second entry.
    EXPECT_EQ(textos(ajustes::entradas_escala({1366, 728}, "1.0")),
        (QStringList{automatico, "0.85x=0.85", "1.00x=1.0", "1.15x=1.15"}));
    // Same screen with "1.5" stored: that factor comes back at the end of the list, while 1.3,
    // which is neither stored nor small enough, stays out.
    EXPECT_EQ(textos(ajustes::entradas_escala({1366, 728}, "1.5")),
        (QStringList{automatico, "0.85x=0.85", "1.00x=1.0", "1.15x=1.15", "1.50x=1.5"}));

    // The tab offers what fits the screen it is on (offscreen: 800 x 800).
    auto* escala = t.control_de<QComboBox>(QStringLiteral("escala_ui"));
    // The short list expected below holds for this screen size. Asserting it first makes a run on
    // another platform stop at the cause and not at a puzzling list difference.
    ASSERT_EQ(admin_->screen()->availableGeometry().size(), QSize(800, 800));
    QStringList escalas;
    for (int i = 0; i < escala->count(); ++i)
        escalas << escala->itemText(i) + "=" + escala->itemData(i).toString();
    EXPECT_EQ(escalas, (QStringList{automatico, "0.85x=0.85"}));
}

// A stored factor too large for the screen stays shown, and goes from the
// list once the operator chooses another.
TEST_F(AjustesTest, UnTamanoQueYaNoCabeSeMuestraHastaElegirOtro)
{
    guardar("escala_ui", "1.5");
    test::Respuestas modales;
    auto* escala = tab().control_de<QComboBox>(QStringLiteral("escala_ui"));
    EXPECT_EQ(escala->currentText(), "1.50x");
    // The three entries are automatic, 0.85x and the stored 1.50x, which is listed because it is
    // stored although it does not fit.
    EXPECT_EQ(escala->count(), 3);
    EXPECT_EQ(leido("escala_ui"), "1.5");
    modales.boton(QMessageBox::Ok);
    // One step up from the last entry selects 0.85. That saves the new factor and takes 1.5 off
    // the list, which the count of 2 and the failed findData confirm.
    QTest::keyClick(escala, Qt::Key_Up);
    EXPECT_EQ(leido("escala_ui"), "0.85");
    EXPECT_EQ(escala->count(), 2);
    EXPECT_EQ(escala->findData(QStringLiteral("1.5")), -1);
}

// Contrasts two settings that look alike. A theme change takes effect at once, in the palette and
// in the window's style sheet; a size change is stored at once but leaves the factor in force
// alone. This window has no customer window behind it; the case with one, further down, expects
// the size to change immediately.
TEST_F(AjustesTest, TemaYTamanoSeAplicanAlMomento)
{
    PestanaAjustes& t = tab();
    QSignalSpy aplicado(&t, &PestanaAjustes::tema_aplicado);
    auto* tema = t.control_de<QComboBox>(QStringLiteral("tema"));
    QTest::keyClick(tema, Qt::Key_Down);
    EXPECT_EQ(leido("tema"), "claro");
    EXPECT_EQ(theme::p().nombre, "claro");
    EXPECT_EQ(aplicado.count(), 1);
    EXPECT_EQ(admin_->styleSheet(), theme::qss());

    // A size change stores at once but keeps the factor in force until the
    // administration closes.
    const double antes = theme::escala();
    test::Respuestas modales;
    auto* escala = t.control_de<QComboBox>(QStringLiteral("escala_ui"));
    // The count is read again on each pass because choosing a size can shorten the list. On the
    // 800 x 800 screen the list is automatic and 0.85x, so the loop makes one step and uses one
    // queued OK.
    while (escala->currentIndex() < escala->count() - 1) {
        modales.boton(QMessageBox::Ok);
        QTest::keyClick(escala, Qt::Key_Down);
    }
    // The last size the 800 x 800 offscreen screen fits.
    EXPECT_EQ(leido("escala_ui"), "0.85");
    // The stored factor is already 0.85, yet the one in use must equal the one read before the
    // change.
    EXPECT_DOUBLE_EQ(theme::escala(), antes);
    EXPECT_EQ(theme::p().nombre, "claro");
    ASSERT_GE(modales.cajas().size(), 1);
    EXPECT_EQ(modales.cajas()[0].titulo, "Tamano de la interfaz");
    EXPECT_EQ(modales.cajas()[0].texto, "El nuevo tamano se aplica al cerrar la administracion.");
    // One signal from the theme change plus one for each size step. With two entries that is 1 + 2
    // - 1 = 2, so tema_aplicado is also emitted for a size change, even though the factor itself
    // waits.
    EXPECT_EQ(aplicado.count(), 1 + escala->count() - 1);
}

// The volume has two destinations, the settings table and the player, and both are checked after
// each change. Arrow keys and typed digits are tried separately since they reach the spin box by
// different routes.
TEST_F(AjustesTest, ElVolumenLlegaAlReproductorAlMomento)
{
    guardar("volumen", "40");
    PestanaAjustes& t = tab();
    auto* volumen = t.control_de<QSpinBox>(QStringLiteral("volumen"));
    EXPECT_EQ(volumen->value(), 40);
    QTest::keyClick(volumen, Qt::Key_Up);
    EXPECT_EQ(leido("volumen"), "41");
    EXPECT_EQ(engine_->player()->volume(), 41);
    // With the old number selected, the typed digit replaces it, giving 7 and not 417 or 741. No
    // Return follows: the spin box saves while typing, unlike the title field, which waits for the
    // end of editing.
    volumen->selectAll();
    QTest::keyClicks(volumen, QStringLiteral("7"));
    EXPECT_EQ(leido("volumen"), "7");
    EXPECT_EQ(engine_->player()->volume(), 7);
}

// The title is saved when editing finishes, not letter by letter. The text is trimmed first, and
// if nothing is left the default name is stored and also put back in the field, so what is shown
// and what is stored agree.
TEST_F(AjustesTest, ElTituloGuardaLoRecortadoOTocaliaSiQuedaVacio)
{
    guardar("titulo", "Bar Pepe");
    PestanaAjustes& t = tab();
    auto* titulo = t.control_de<QLineEdit>(QStringLiteral("titulo"));
    EXPECT_EQ(titulo->text(), "Bar Pepe");
    EXPECT_EQ(titulo->placeholderText(), "Se usa si no hay logotipo cargado");
    titulo->selectAll();
    QTest::keyClicks(titulo, QStringLiteral("  La Esquina  "));
    EXPECT_EQ(leido("titulo"), "Bar Pepe") << "stored only when editing finishes";
    // Return ends the editing and triggers the save: "  La Esquina  " is stored without the spaces
    // at either end.
    QTest::keyClick(titulo, Qt::Key_Return);
    EXPECT_EQ(leido("titulo"), "La Esquina");
    titulo->selectAll();
    // The text is still selected, so one Backspace empties the field, and the Return after it
    // exercises the fallback for an empty title.
    QTest::keyClick(titulo, Qt::Key_Backspace);
    QTest::keyClick(titulo, Qt::Key_Return);
    EXPECT_EQ(leido("titulo"), "TOCALIA");
    EXPECT_EQ(titulo->text(), "TOCALIA");
}

// The days of a price period are stored as one string of digits from 1 to 7, one for each active
// day, while the tab shows seven separate boxes. The case checks both conversions, that changing
// one period leaves another alone, and the trimming and default of the period's name.
TEST_F(AjustesTest, LosDiasYElNombreDeCadaFranja)
{
    guardar("franja2_dias", "67");
    PestanaAjustes& t = tab();
    // The day boxes are looked up by object name, for example franja2_dia5, because seven of them
    // share one setting and control_de finds a control by its setting's key.
    const auto dia = [&](int n, int d) {
        return t.findChild<QCheckBox*>(QStringLiteral("franja%1_dia%2").arg(n).arg(d));
    };
    for (int d = 1; d <= 7; ++d) {
        ASSERT_NE(dia(2, d), nullptr);
        // "67" ticks boxes 6 and 7 of period 2. Period 1 was not stored by this case and shows its
        // default, with the seven days ticked.
        EXPECT_EQ(dia(2, d)->isChecked(), d >= 6) << d;
        EXPECT_TRUE(dia(1, d)->isChecked()) << d;
    }
    // Ticking 5 on top of "67" must give "567": the digits are stored in day order, not in the
    // order of the clicks. Clearing 7 then leaves "56".
    QTest::keyClick(dia(2, 5), Qt::Key_Space);
    EXPECT_EQ(leido("franja2_dias"), "567");
    QTest::keyClick(dia(2, 7), Qt::Key_Space);
    EXPECT_EQ(leido("franja2_dias"), "56");
    EXPECT_EQ(leido("franja1_dias"), "1234567");

    auto* nombre = t.control_de<QLineEdit>(QStringLiteral("franja3_nombre"));
    ASSERT_NE(nombre, nullptr);
    EXPECT_EQ(nombre->text(), "Franja 3");
    nombre->selectAll();
    QTest::keyClicks(nombre, QStringLiteral("  Happy hour "));
    QTest::keyClick(nombre, Qt::Key_Return);
    EXPECT_EQ(leido("franja3_nombre"), "Happy hour");
    nombre->selectAll();
    QTest::keyClick(nombre, Qt::Key_Backspace);
    // An emptied name falls back to a default built from the period's number, here "Franja 3", so
    // a period is not left without a name.
    QTest::keyClick(nombre, Qt::Key_Return);
    EXPECT_EQ(leido("franja3_nombre"), "Franja 3");
}

// Follows the logo through loading, a cancelled chooser, a missing file, a refused and an accepted
// removal, and the checkbox that shows it. The signal count is the thread through it all: it rises
// to 1 on the load, 2 on the removal and 3 on the checkbox, and stays put on each step that
// changes nothing.
TEST_F(AjustesTest, LogoCargadoQuitadoYSuCasillaAvisanALaVentana)
{
    PestanaAjustes& t = tab();
    QSignalSpy logo(&t, &PestanaAjustes::logo_cambiado);
    EXPECT_EQ(test::AccesoAjustes::vista_logo(t)->text(), "Sin logotipo cargado");
    EXPECT_EQ(test::AccesoAjustes::vista_logo(t)->objectName(), "nota");

    const QString png = file(QStringLiteral("logo.png"));
    QImage img(200, 80, QImage::Format_ARGB32);
    img.fill(Qt::red);
    ASSERT_TRUE(img.save(png));
    test::Respuestas modales;
    QString titulo, filtro, respuesta = png;
    // Replaces the file dialog with a function that records the title and filter it was asked for
    // and returns respuesta. It captures by reference, so later steps change the answer by
    // assigning the variable. The hook is static and would outlive these locals, which is why it
    // is cleared further down once the choosers are done with.
    PestanaAjustes::usar_elegir_archivo([&](QWidget*, const QString& t, const QString& f) {
        titulo = t;
        filtro = f;
        return respuesta;
    });
    test::AccesoAjustes::boton_cargar_logo(t, QStringLiteral("claro"))->click();
    EXPECT_EQ(titulo, "Logotipo para fondo claro");
    EXPECT_EQ(filtro, "Imagenes (*.png *.svg *.jpg *.jpeg *.webp)");
    EXPECT_TRUE(recursos::ruta_logo(QStringLiteral("claro")));
    EXPECT_EQ(logo.count(), 1);
    ASSERT_FALSE(test::AccesoAjustes::vista_logo(t)->pixmap().isNull());
    // The source image is 80 pixels high; the preview is scaled to a height of 44 units in the
    // current interface size.
    EXPECT_EQ(test::AccesoAjustes::vista_logo(t)->pixmap().height(), theme::px(44));

    // A cancelled chooser changes nothing.
    respuesta.clear();
    test::AccesoAjustes::boton_cargar_logo(t, QStringLiteral("oscuro"))->click();
    // An empty path stands for a cancelled dialog: the dark version stays absent and no signal is
    // sent.
    EXPECT_FALSE(recursos::ruta_logo(QStringLiteral("oscuro")));
    EXPECT_EQ(logo.count(), 1);

    // A file that is gone: the warning with the logo module's text.
    respuesta = file(QStringLiteral("no-esta.png"));
    modales.boton(QMessageBox::Ok);
    test::AccesoAjustes::boton_cargar_logo(t, QStringLiteral("oscuro"))->click();
    // This is the first box of the case, which also shows that neither the successful load nor the
    // cancelled one opened any.
    ASSERT_EQ(modales.cajas().size(), 1);
    EXPECT_EQ(modales.cajas()[0].titulo, "No se pudo cargar");
    EXPECT_EQ(modales.cajas()[0].texto, "No se encuentra el archivo: " + respuesta);
    EXPECT_EQ(logo.count(), 1);
    // An empty function removes the hook before the locals it refers to go out of scope.
    PestanaAjustes::usar_elegir_archivo({});

    modales.boton(QMessageBox::No);
    test::AccesoAjustes::boton_quitar_logo(t)->click();
    // Answering No must leave the logo in place; the same button is then pressed again with Yes.
    EXPECT_TRUE(recursos::hay_logo());
    modales.boton(QMessageBox::Yes);
    test::AccesoAjustes::boton_quitar_logo(t)->click();
    EXPECT_EQ(modales.cajas().last().titulo, "Quitar logotipo");
    EXPECT_EQ(modales.cajas().last().texto, "Se borran las dos versiones y vuelve a mostrarse el titulo en texto.");
    EXPECT_FALSE(recursos::hay_logo());
    EXPECT_EQ(test::AccesoAjustes::vista_logo(t)->text(), "Sin logotipo cargado");
    EXPECT_EQ(logo.count(), 2);

    // The checkbox changes no logo file, but the customer window has to redraw its header, so it
    // must send the same signal as a load or a removal.
    QTest::keyClick(t.control_de<QCheckBox>(QStringLiteral("mostrar_logo")), Qt::Key_Space);
    EXPECT_EQ(logo.count(), 3);
    EXPECT_EQ(modales.inesperados.size(), 0);
}

// Checks how the tab describes the operator's code without revealing it: a dot for each digit,
// then either a warning in the error colour that it is still the factory one, or the number of
// digits in the faint text colour. It also walks through the change dialog, once to the end and
// once cancelled.
TEST_F(AjustesTest, EstadoDeLaClaveDeFabricaYCambiada)
{
    {
        PestanaAjustes& t = tab();
        EXPECT_EQ(test::AccesoAjustes::estado_clave(t)->text(),
            "\u25CF\u25CF\u25CF\u25CF  \u00B7  sigue siendo la de fabrica");
        EXPECT_TRUE(test::AccesoAjustes::estado_clave(t)->styleSheet().contains(theme::p().error));
        // Showing the state must only read the setting. Were it converted to its protected form
        // merely by opening the tab, this comparison would fail.
        EXPECT_EQ(leido("clave_admin"), "7264") << "opening the tab rewrote the code";
        EXPECT_EQ(
            test::AccesoAjustes::boton_cambiar_clave(t)->toolTip(), "Pide la clave actual y te hace repetir la nueva");
    }
    // The factory code in its protected form still counts as the factory's.
    dialogos::guardar_clave(QStringLiteral("7264"));
    // A fresh tab is built to read the protected form. Its stored text differs from the plain one,
    // so the tab cannot recognise the factory code by comparing texts and has to verify it.
    EXPECT_TRUE(test::AccesoAjustes::estado_clave(tab())->text().endsWith("sigue siendo la de fabrica"));

    PestanaAjustes& t = tab();
    test::Respuestas modales;
    // Handles the code dialog that the click below opens. The same widget asks three times: the
    // current code, the new one, and the new one repeated, each confirmed with Return. The OK
    // queued next answers the message that follows, so the order of the two matters.
    modales.con([](QWidget* w) {
        for (const char* codigo : {"7264", "123456", "123456"}) {
            QTest::keyClicks(w, QString::fromLatin1(codigo));
            QTest::keyClick(w, Qt::Key_Return);
        }
    });
    modales.boton(QMessageBox::Ok);
    test::AccesoAjustes::boton_cambiar_clave(t)->click();
    EXPECT_EQ(test::AccesoAjustes::estado_clave(t)->text(), "\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF  \u00B7  6 digitos");
    EXPECT_TRUE(test::AccesoAjustes::estado_clave(t)->styleSheet().contains(theme::p().texto_tenue));
    // The label may give the length, but the digits must not appear in it.
    EXPECT_FALSE(test::AccesoAjustes::estado_clave(t)->text().contains("123456"));
    ASSERT_EQ(modales.cajas().size(), 1);
    EXPECT_EQ(modales.cajas()[0].titulo, "Clave cambiada");
    EXPECT_EQ(modales.cajas()[0].texto,
        "La clave del operador quedo actualizada.\n\nAnotala en un lugar seguro: sin ella no se entra a este panel.");
    EXPECT_TRUE(dialogos::clave_correcta(QStringLiteral("123456")));

    // Cancelled: no message, nothing changes.
    modales.con([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
    test::AccesoAjustes::boton_cambiar_clave(t)->click();
    // The count is still the 1 from the successful change, so Escape ended the dialog without a
    // further message.
    EXPECT_EQ(modales.cajas().size(), 1);
    EXPECT_EQ(modales.inesperados.size(), 0);
}

// The note with the database path must be selectable with the mouse, so that an operator can copy
// it.
TEST_F(AjustesTest, NotaDeLaBaseDeDatos)
{
    PestanaAjustes& t = tab();
    bool vista = false;
    // The label has no accessor, so it is found by its full text among the tab's labels. The flag
    // is needed because the checks inside the loop would pass unnoticed if no label matched.
    for (QLabel* l : t.findChildren<QLabel*>())
        if (l->text() == QStringLiteral("Base de datos: ") + db().path()) {
            vista = true;
            EXPECT_EQ(l->objectName(), "nota");
            EXPECT_TRUE(l->textInteractionFlags() & Qt::TextSelectableByMouse);
        }
    EXPECT_TRUE(vista);
}

// --- loudness ----------------------------------------------------------------

TEST(TiempoEstimado, PorTramos)
{
    // The counts sit on both sides of each change of wording. They fit thirty tracks a minute,
    // rounded down: 45 gives 1 minute, 90 gives 3, 1799 gives 59, and 1800 reaches the 60 that
    // switches to hours. 44 still gets the short wording, although 44 / 30 also rounds down to 1.
    const struct {
        int pistas;
        const char* texto;
    } casos[] = {{0, "menos de dos minutos"}, {44, "menos de dos minutos"}, {45, "un minuto"}, {90, "unos 3 minutos"},
        {1799, "unos 59 minutos"}, {1800, "mas de 1 hora"}, {5400, "mas de 3 horas"}};
    for (const auto& c : casos)
        EXPECT_EQ(tiempo_estimado(c.pistas), QString::fromUtf8(c.texto)) << c.pistas;
}

// Puts PATH to `valor` until destroyed.
class Path {
public:
    // The old value is saved in the initialiser, which runs before the body replaces the variable.
    // Restoring in the destructor means PATH also comes back when a failed assertion leaves the
    // test early. The environment belongs to the whole process, so an instance should live no
    // longer than the case that needs it.
    explicit Path(const QByteArray& valor)
        : antes_(qgetenv("PATH"))
    {
        qputenv("PATH", valor);
    }
    ~Path() { qputenv("PATH", antes_); }

private:
    QByteArray antes_;
};

// Adds songs with real audio files to the settings fixture. cancion makes the file and its
// database row, with or without a ReplayGain tag, and origen tells from the row whether the gain
// was read from the tag or measured.
class SonoridadTabTest : public AjustesTest {
protected:
    void SetUp() override
    {
        AjustesTest::SetUp();
        artista_ = test::sql_artista(db(), test::sql_genero(db(), QStringLiteral("Rock")), QStringLiteral("Banda"));
    }
    // A song on its own copy of a tone; with a ReplayGain track gain when given.
    Song cancion(const QString& titulo, const QString& ganancia = {}, double segundos = 1.0)
    {
        // Without a gain the source is a plain tone named after its length. With one, for example
        // "-6.00", ffmpeg makes a one-second tone whose metadata says "-6.00 dB", so the analysis
        // can take the gain from the tag without measuring.
        const QString fuente = ganancia.isEmpty()
            ? test::tono(QStringLiteral("sonoridad_%1.mp3").arg(segundos), segundos)
            : test::ffmpeg_media(QStringLiteral("rg_%1.flac").arg(ganancia),
                  {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1", "-metadata",
                      "REPLAYGAIN_TRACK_GAIN=" + ganancia + " dB"});
        // The title becomes the file name in the shared music folder, so titles within one case
        // have to differ for each song to have its own file.
        const QString path =
            test::copiar(fuente, file(QStringLiteral("musica")), titulo + "." + QFileInfo(fuente).suffix());
        return test::sql_cancion(db(), artista_, test::CancionSql{.title = titulo, .path = path});
    }
    QString origen(const Song& s)
    {
        // Reads the column directly, so the result does not depend on the code that is being
        // tested.
        return db().scalar(QStringLiteral("SELECT gain_origen FROM songs WHERE id = ?"), {s.id}).toString();
    }
    qint64 artista_ = 0;
};

// Runs the whole life of an analysis: idle text, running, finished, nothing left to do, and
// forgetting the results. One song carries a tag and the other does not, so both ways of obtaining
// a gain are used in a single run.
TEST_F(SonoridadTabTest, AnalizaConYSinEtiquetaEnSegundoPlanoYInforma)
{
    const Song con = cancion(QStringLiteral("Con etiqueta"), QStringLiteral("-6.00"));
    const Song sin = cancion(QStringLiteral("Sin etiqueta"));
    PestanaAjustes& t = tab();
    EXPECT_EQ(test::AccesoAjustes::estado_sonoridad(t)->text(),
        "0 canciones medidas, 2 sin medir.  Analizar lo que falta puede tardar menos de dos minutos.");
    EXPECT_EQ(test::AccesoAjustes::estado_sonoridad(t)->objectName(), "ayuda");

    test::Respuestas modales;
    QStringList lineas;
    test::AccesoAjustes::boton_analizar(t)->click();
    // The click returns while the job is still running in the background, and the same button now
    // offers to stop it.
    EXPECT_TRUE(t.analizando());
    EXPECT_EQ(test::AccesoAjustes::boton_analizar(t)->text(), "Detener el analisis");
    // Each poll looks at the status line and keeps every new progress text, until the tab reports
    // the end or a minute has passed.
    ASSERT_TRUE(esperar_hasta(
        [&] {
            const QString l = test::AccesoAjustes::estado_sonoridad(t)->text();
            if (l.startsWith("Analizando") && !lineas.contains(l))
                lineas << l;
            return !t.analizando();
        },
        60000));
    EXPECT_EQ(test::AccesoAjustes::boton_analizar(t)->text(), "Analizar la biblioteca");
    // A track may finish between two polls, so a progress line can be missed. The check therefore
    // accepts either text and does not demand both; what it rejects is any other wording.
    for (const QString& l : lineas)
        EXPECT_TRUE(l == "Analizando 1 de 2:  Con etiqueta" || l == "Analizando 2 de 2:  Sin etiqueta")
            << l.toStdString();
    EXPECT_EQ(origen(con), "tag");
    EXPECT_EQ(origen(sin), "medido");
    EXPECT_EQ(test::AccesoAjustes::estado_sonoridad(t)->text(), "2 canciones medidas, 0 sin medir.");
    EXPECT_TRUE(modales.cajas().isEmpty());

    // Nothing left to measure.
    modales.boton(QMessageBox::Ok);
    test::AccesoAjustes::boton_analizar(t)->click();
    // With nothing left to measure the click must show the message and start no job.
    EXPECT_FALSE(t.analizando());
    ASSERT_EQ(modales.cajas().size(), 1);
    EXPECT_EQ(modales.cajas()[0].texto, "Todas las canciones ya estan medidas.");

    // Forgetting asks first.
    modales.boton(QMessageBox::No);
    test::AccesoAjustes::boton_borrar_mediciones(t)->click();
    // After No the two measurements are still there; the next click, answered Yes, removes them
    // and the status line returns to "0 canciones medidas, 2 sin medir.".
    EXPECT_EQ(sonoridad::analizadas(), 2);
    modales.boton(QMessageBox::Yes);
    test::AccesoAjustes::boton_borrar_mediciones(t)->click();
    EXPECT_EQ(modales.cajas().last().texto,
        "Se borraran todas las mediciones de volumen y habra que rehacerlas.\nLa musica no se toca. Continuar?");
    EXPECT_EQ(sonoridad::analizadas(), 0);
    EXPECT_TRUE(test::AccesoAjustes::estado_sonoridad(t)->text().startsWith("0 canciones medidas, 2 sin medir."));
    EXPECT_EQ(modales.inesperados.size(), 0);
}

// The stop button asks the job to end; it does not cut a track short. The case checks the moment
// right after the click, when the job is still running, and then the end, when the tracks already
// measured must be kept and counted.
TEST_F(SonoridadTabTest, ElSegundoClicDetieneAntesDeLaSiguientePistaYConservaLoMedido)
{
    QList<Song> canciones;
    // Eight tracks of a minute each give the job enough work for the second click to arrive before
    // it has finished.
    for (int i = 1; i <= 8; ++i)
        canciones << cancion(QStringLiteral("Pista %1").arg(i), {}, 60.0);
    PestanaAjustes& t = tab();
    EXPECT_TRUE(test::AccesoAjustes::estado_sonoridad(t)->text().endsWith(
        "Analizar lo que falta puede tardar menos de dos minutos."));
    test::Respuestas modales;
    test::AccesoAjustes::boton_analizar(t)->click();
    // Waiting for the first progress line makes sure that the next click reaches a job that is
    // under way.
    ASSERT_TRUE(esperar_hasta(
        [&] { return test::AccesoAjustes::estado_sonoridad(t)->text().startsWith("Analizando"); }, 30000));
    test::AccesoAjustes::boton_analizar(t)->click();
    // The job ends at its next track; the button follows the job, not the click.
    EXPECT_TRUE(t.analizando());
    EXPECT_EQ(test::AccesoAjustes::boton_analizar(t)->text(), "Detener el analisis");
    ASSERT_TRUE(esperar_hasta([&] { return !t.analizando(); }, 60000));
    EXPECT_EQ(test::AccesoAjustes::boton_analizar(t)->text(), "Analizar la biblioteca");
    const int medidas = sonoridad::analizadas();
    // At least one, because the track in progress is completed, and fewer than eight, because the
    // stop took effect. The exact number depends on the speed of the machine, so the text below is
    // built from it: 1 gives "1 cancion medida, 7 sin medir.", 3 gives "3 canciones medidas, 5 sin
    // medir.".
    EXPECT_GE(medidas, 1);
    EXPECT_LT(medidas, 8);
    EXPECT_EQ(test::AccesoAjustes::estado_sonoridad(t)->text(),
        QStringLiteral("%1 %2, %3 sin medir.  Analizar lo que falta puede tardar menos de dos minutos.")
            .arg(medidas)
            .arg(medidas == 1 ? "cancion medida" : "canciones medidas")
            .arg(8 - medidas));
    // Tracks left over because the operator stopped are not failures, so no message about
    // unmeasured songs may appear.
    EXPECT_TRUE(modales.cajas().isEmpty());
}

// Without ffmpeg the analysis still has a use: it reads the tags that are already in the files.
// One tagged song must succeed and two untagged ones must be reported, both in a message and in
// the status line.
TEST_F(SonoridadTabTest, SinFfmpegSoloEtiquetasYAvisaLoQueNoSePudoMedir)
{
    const Song con = cancion(QStringLiteral("Con etiqueta"), QStringLiteral("-3.00"));
    cancion(QStringLiteral("Sin etiqueta 1"));
    cancion(QStringLiteral("Sin etiqueta 2"));
    // An empty PATH hides ffmpeg from the tab and from the job. It is set after the songs are
    // made, since producing the tagged file runs ffmpeg itself, and before the tab is built, since
    // the status line already mentions the lack of it.
    Path vacio("");
    PestanaAjustes& t = tab();
    const QString sin_ffmpeg = QStringLiteral(
        "ffmpeg NO esta instalado: solo se pueden leer las etiquetas que ya traiga el archivo. Para medir el resto, "
        "instalalo (en Debian: sudo apt install ffmpeg).");
    EXPECT_EQ(test::AccesoAjustes::estado_sonoridad(t)->text(), "0 canciones medidas, 3 sin medir.  " + sin_ffmpeg);

    test::Respuestas modales;
    modales.boton(QMessageBox::Ok);
    test::AccesoAjustes::boton_analizar(t)->click();
    // Waits for both the end of the job and the message, as the checks below need the two of them.
    ASSERT_TRUE(esperar_hasta([&] { return !t.analizando() && modales.cajas().size() == 1; }, 30000));
    EXPECT_EQ(origen(con), "tag");
    EXPECT_EQ(modales.cajas()[0].titulo, "Volumen parejo");
    EXPECT_EQ(modales.cajas()[0].texto,
        "2 canciones no se pudieron medir.\nSuele ser porque falta ffmpeg o el archivo esta danado.");
    EXPECT_EQ(test::AccesoAjustes::estado_sonoridad(t)->text(), "1 cancion medida, 2 sin medir.  " + sin_ffmpeg);
}

TEST_F(SonoridadTabTest, UnAnalisisQueFallaTerminaEnCeroSinAvisoDeNoMedidas)
{
    // The job on its own: a database that cannot be read fails the whole run.
    cancion(QStringLiteral("Una"));
    // With the table renamed, the job's queries on songs fail, which provokes an error of the
    // whole run rather than of one track.
    db().execute(QStringLiteral("ALTER TABLE songs RENAME TO canciones_viejas"));
    sonoridad::TrabajoSonoridad trabajo({});
    QSignalSpy fin(&trabajo, &sonoridad::TrabajoSonoridad::terminado);
    // Called directly, without a thread, so the finished signal has already been recorded when
    // this returns and no waiting is needed.
    trabajo.ejecutar();
    ASSERT_EQ(fin.count(), 1);
    // The summary travels inside the signal. After a failed run its four counts are zero and the
    // error text is set, which is how the tab can tell it from a run in which some songs could not
    // be measured.
    const auto r = fin[0][0].value<sonoridad::Resumen>();
    EXPECT_EQ(r.total, 0);
    EXPECT_EQ(r.por_etiqueta, 0);
    EXPECT_EQ(r.medidas, 0);
    EXPECT_EQ(r.sin_medir, 0);
    EXPECT_FALSE(r.error.isEmpty());
    // The table has to be back before the tab is built, because the tab counts the measured and
    // unmeasured songs.
    db().execute(QStringLiteral("ALTER TABLE canciones_viejas RENAME TO songs"));

    // The tab shows no "no se pudieron medir" message for it.
    PestanaAjustes& t = tab();
    test::Respuestas modales;
    // Hands the failed summary to the tab's own end-of-analysis step. The error must show up in
    // the status line and the button must return to its idle text, with no message box.
    test::AccesoAjustes::fin_analisis(t, r);
    EXPECT_TRUE(modales.cajas().isEmpty());
    EXPECT_EQ(test::AccesoAjustes::boton_analizar(t)->text(), "Analizar la biblioteca");
    EXPECT_TRUE(test::AccesoAjustes::estado_sonoridad(t)->text().contains(r.error));
}

TEST_F(SonoridadTabTest, CerrarLaVentanaDetieneElAnalisis)
{
    // Six minute-long tracks keep the job busy, so the window is closed while there are still
    // tracks to go.
    for (int i = 1; i <= 6; ++i)
        cancion(QStringLiteral("Pista %1").arg(i), {}, 60.0);
    PestanaAjustes& t = tab();
    test::AccesoAjustes::boton_analizar(t)->click();
    ASSERT_TRUE(esperar_hasta(
        [&] { return test::AccesoAjustes::estado_sonoridad(t)->text().startsWith("Analizando"); }, 30000));
    admin_.reset();  // the tab waits for the job, which stops at its next track
    // If closing waited for the full run, the six songs would be measured. Fewer shows that the
    // job was stopped.
    EXPECT_LT(sonoridad::analizadas(), 6);
}

}  // namespace
}  // namespace tocalia::ui

namespace tocalia::ui {
namespace {

// Checks that an unknown video mode or a monitor number beyond the last shows a usable entry
// without being overwritten, and that choosing a mode stores it and sends a single signal.
TEST_F(AjustesTest, ModoYMonitorDelVideo)
{
    const struct {
        QString guardado;
        int indice;
    } modos[] = {{"integrado", 0}, {"segunda_pantalla", 1}, {"desactivado", 2}, {"otro", 0}};
    for (const auto& m : modos) {
        guardar("modo_video", m.guardado);
        auto* combo = tab().control_de<QComboBox>(QStringLiteral("modo_video"));
        EXPECT_EQ(combo->currentIndex(), m.indice) << m.guardado.toStdString();
        EXPECT_EQ(combo->itemText(1), "En un segundo monitor / televisor");
        EXPECT_EQ(leido("modo_video"), m.guardado);
    }
    PestanaAjustes& t = tab();
    QSignalSpy video(&t, &PestanaAjustes::video_cambiado);
    auto* modo = t.control_de<QComboBox>(QStringLiteral("modo_video"));
    // The loop above ended with "otro" stored, which shows as entry 0, so one step down selects
    // the second screen.
    QTest::keyClick(modo, Qt::Key_Down);
    EXPECT_EQ(leido("modo_video"), "segunda_pantalla");
    EXPECT_EQ(video.count(), 1);

    // One monitor here: a larger stored number shows the last entry and
    // stays stored until the operator picks one.
    const QStringList monitores = video::pantallas_disponibles();
    for (const char* guardado : {"3", "0", "1"}) {
        guardar("pantalla_video", QString::fromLatin1(guardado));
        auto* combo = tab().control_de<QComboBox>(QStringLiteral("pantalla_video"));
        EXPECT_EQ(combo->count(), monitores.size());
        // Stored numbers count from 1. "0" falls back to the first monitor and "3" to the last
        // one; with a single monitor the two are the same entry, and the two-monitor case at the
        // end tells them apart.
        EXPECT_EQ(combo->currentText(), QString::fromLatin1(guardado) == "0" ? monitores.first() : monitores.last());
        EXPECT_EQ(leido("pantalla_video"), QString::fromLatin1(guardado));
    }
    guardar("pantalla_video", "3");
    auto* combo = tab().control_de<QComboBox>(QStringLiteral("pantalla_video"));
    // With one entry no arrow key can change the selection, so the signal for an operator's pick
    // is sent by hand. Picking the entry already shown must still replace the stored "3" with the
    // real number.
    emit combo->activated(combo->count() - 1);
    EXPECT_EQ(leido("pantalla_video"), QString::number(monitores.size()));
}

// With the customer window as the administration's parent, theme, size and
// logo changes reach it at once.
TEST_F(AjustesTest, LosCambiosLleganALaVentanaDelCliente)
{
    // A second screen needs a second monitor.
    if (!test::en_otra_plataforma()) {
        // The first run starts this same case again in a process with two screens and returns. The
        // code below is for that second process, where the condition is false.
        test::relanzar_en_dos_pantallas();
        return;
    }
    VentanaTocalia cliente(*engine_);
    // The customer window is the Qt parent and admin_ owns the same object. admin_ must therefore
    // be reset before cliente goes out of scope, or the window would be deleted twice; the reset
    // at the end of the case does this.
    admin_ = std::make_unique<VentanaAdmin>(*engine_, &cliente);
    PestanaAjustes& t = *admin_->findChild<PestanaAjustes*>();

    // The customer window applies the stored size when it re-applies its theme.
    test::Respuestas modales;
    modales.boton(QMessageBox::Ok);
    auto* escala = t.control_de<QComboBox>(QStringLiteral("escala_ui"));
    // setCurrentIndex does not send activated, the signal Qt keeps for a user's choice, so it is
    // emitted by hand afterwards.
    escala->setCurrentIndex(escala->findData(QStringLiteral("1.3")));
    emit escala->activated(escala->currentIndex());
    EXPECT_DOUBLE_EQ(theme::escala(), 1.3);

    // Written straight to the settings, so the customer window does not learn of it here. It picks
    // up the new title when the checkbox below makes it redraw its header.
    guardar("titulo", "Bar Pepe");
    QTest::keyClick(t.control_de<QCheckBox>(QStringLiteral("mostrar_logo")), Qt::Key_Space);
    EXPECT_EQ(leido("mostrar_logo"), "0");
    EXPECT_FALSE(test::pieza::etiqueta_titulo(cliente)->isHidden());
    // With the logo switched off the title takes its place, and it shows the text stored a moment
    // ago.
    EXPECT_EQ(test::pieza::etiqueta_titulo(cliente)->text(), "Bar Pepe");

    QImage img(200, 80, QImage::Format_ARGB32);
    img.fill(Qt::blue);
    ASSERT_TRUE(img.save(file(QStringLiteral("logo.png"))));
    // Switched back on before loading, because otherwise the new logo would be stored but not
    // shown.
    QTest::keyClick(t.control_de<QCheckBox>(QStringLiteral("mostrar_logo")), Qt::Key_Space);
    PestanaAjustes::usar_elegir_archivo(
        [&](QWidget*, const QString&, const QString&) { return file(QStringLiteral("logo.png")); });
    test::AccesoAjustes::boton_cargar_logo(t, QStringLiteral("oscuro"))->click();
    PestanaAjustes::usar_elegir_archivo({});
    // Logo and title exclude each other in the header: once there is a logo to show, the title
    // label must be hidden.
    EXPECT_TRUE(test::pieza::etiqueta_titulo(cliente)->isHidden());
    EXPECT_FALSE(test::pieza::etiqueta_logo(cliente)->pixmap().isNull());

    // The video mode reconfigures the output at once: a second-screen
    // window appears, and goes again with sound only.
    auto* modo = t.control_de<QComboBox>(QStringLiteral("modo_video"));
    // The second monitor is chosen before the mode changes, so it is already stored when the
    // output is set up.
    guardar("pantalla_video", "2");
    ASSERT_EQ(test::AccesoVentana::ventana_video(cliente), nullptr);
    QTest::keyClick(modo, Qt::Key_Down);
    EXPECT_EQ(leido("modo_video"), "segunda_pantalla");
    EXPECT_NE(test::AccesoVentana::ventana_video(cliente), nullptr);
    QTest::keyClick(modo, Qt::Key_Down);
    EXPECT_EQ(leido("modo_video"), "desactivado");
    EXPECT_EQ(test::AccesoVentana::ventana_video(cliente), nullptr);
    EXPECT_EQ(modales.inesperados.size(), 0);
    // Destroys the administration while its parent window still exists, as their shared ownership
    // requires.
    admin_.reset();
}

}  // namespace
}  // namespace tocalia::ui

// --- updates --------------------------------------------------------------------

#include "support/servidor_http.h"
#include "tocalia/core/tocalia.h"
#include "tocalia/playback/playqueue.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QTemporaryDir>

namespace tocalia::ui {
namespace {

class ActualizacionTabTest : public AjustesTest {
protected:
    void SetUp() override
    {
        AjustesTest::SetUp();
        actualizador_ = std::make_unique<Actualizador>(*engine_);
        // Joins the updater to the engine before any tab is built. The engine comes from the base
        // SetUp, which therefore has to run first.
        conectar_actualizador(*engine_, *actualizador_);
        ASSERT_TRUE(QDir().mkpath(tmp_.filePath(QStringLiteral("programa"))));
        paquete_ = tmp_.filePath(QStringLiteral("p.zip"));
        std::vector<test::Miembro> miembros = {{QStringLiteral("PlumaTono-9.0.0/PlumaTono"), "#!/bin/sh\n", 0755}};
        // Enough data for the download to take several slow pieces.
        miembros.push_back({QStringLiteral("PlumaTono-9.0.0/datos.bin"), QByteArray(1 << 20, 'x')});
        test::hacer_zip(paquete_, miembros);
        QFile f(paquete_);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // The package bytes are kept because they serve twice: as the body the server sends and as
        // the input for the checksum in the announcement.
        cuerpo_ = f.readAll();
        // Two paths give the same package. The second pauses 150 ms along the way, which leaves
        // time to see the download in progress.
        srv_.rutas["/p.zip"] = test::Ruta{.cuerpo = cuerpo_};
        srv_.rutas["/lento.zip"] = test::Ruta{.cuerpo = cuerpo_, .pausa_ms = 150};
    }
    void TearDown() override
    {
        if (en_marcha_.state() != QProcess::NotRunning) {
            en_marcha_.kill();
            en_marcha_.waitForFinished();
        }
        // Taken down in the reverse order of construction: the window, then the updater, then in
        // the base class the engine that both were built on.
        admin_.reset();
        actualizador_.reset();
        AjustesTest::TearDown();
    }
    QVariantMap anuncio(const QString& camino, const QVariantMap& extra = {}) const
    {
        QVariantMap a = {{"version", extra.value("version", "9.0.0")}, {"url", srv_.url(camino)},
            {"sha256", QString::fromLatin1(QCryptographicHash::hash(cuerpo_, QCryptographicHash::Sha256).toHex())}};
        // Inserted after the defaults, so an extra field replaces the one of the same name. That
        // is how a case changes the version or adds obligatoria and notas.
        for (auto it = extra.begin(); it != extra.end(); ++it)
            a.insert(it.key(), it.value());
        return a;
    }
    void anunciar_y_esperar(PestanaAjustes& t, const QVariantMap& a)
    {
        // The spy must exist before the announcement, or a quick download could finish unseen. The
        // signal also marks the end of a failed download, which is why this helper works for the
        // path that does not exist too.
        QSignalSpy lista(actualizador_.get(), &Actualizador::actualizacion_lista);
        actualizador_->al_anunciar_actualizacion(a);
        ASSERT_TRUE(esperar_hasta([&] { return lista.count() == 1; }, 30000));
        // Refreshes the label directly instead of waiting for the tab's timer to come round.
        test::AccesoAjustes::refrescar_version(t);
    }
    // A stand-in program the install script waits for, in a folder of its own.
    void instalacion_de_prueba()
    {
        // A process that merely sleeps plays the part of the program being replaced. It only has
        // to have a valid process id for the length of the case.
        en_marcha_.start(QStringLiteral("sleep"), {QStringLiteral("300")});
        ASSERT_TRUE(en_marcha_.waitForStarted());
        updater::Instalacion i;
        i.pid = en_marcha_.processId();
        i.destino = tmp_.filePath(QStringLiteral("programa"));
        i.ejecutable = i.destino + QStringLiteral("/PlumaTono");
        // Marks the installation as a packaged program. Without these invented details the updater
        // sees the test program in its build tree and refuses, as the rejection case below shows.
        i.congelado = true;
        i.intentos = 1;
        i.plataforma = paths::Plataforma::Linux;
        actualizador_->usar_instalacion(i);
    }
    QString linea_de_estado(PestanaAjustes& t)
    {
        // Returns what follows the first line break, with the installed version cut off. Further
        // breaks are kept, so notes on a line of their own are still part of the result:
        // "A<br>B<br>C" gives "B<br>C".
        return test::AccesoAjustes::etiqueta_version(t)->text().section(QStringLiteral("<br>"), 1);
    }

    QTemporaryDir tmp_;
    QString paquete_;
    QByteArray cuerpo_;
    test::ServidorHttp srv_;
    QProcess en_marcha_;
    std::unique_ptr<Actualizador> actualizador_;
};

// Takes one tab through the states in order: up to date, downloading, ready, compulsory with
// notes, and failed. Text and colour are checked together, and the install button must be visible
// just when there is a finished download to install.
TEST_F(ActualizacionTabTest, LaEtiquetaSigueCadaEstadoDeLaDescarga)
{
    PestanaAjustes& t = tab();
    const Paleta& pal = theme::p();
    const QString cabeza = QStringLiteral("Version instalada: <b>%1</b><br>").arg(QLatin1String(VERSION));
    EXPECT_TRUE(test::AccesoAjustes::etiqueta_version(t)->text().startsWith(cabeza));
    EXPECT_EQ(linea_de_estado(t),
        QStringLiteral("<span style=\"color:%1\">Al dia. Si publicas una version nueva en el servidor, aparecera "
                       "aqui.</span>")
            .arg(pal.texto_tenue));
    EXPECT_TRUE(test::AccesoAjustes::boton_instalar(t)->isHidden());

    // Running: the brand colour and the percentage, refreshed by the tab's timer.
    QSignalSpy lista(actualizador_.get(), &Actualizador::actualizacion_lista);
    actualizador_->al_anunciar_actualizacion(anuncio(QStringLiteral("/lento.zip")));
    // Collects each different status line seen while polling, because the percentages that turn up
    // depend on timing.
    QStringList vistas;
    ASSERT_TRUE(esperar_hasta(
        [&] {
            const QString l = linea_de_estado(t);
            if (!vistas.contains(l))
                vistas << l;
            return lista.count() == 1;
        },
        60000));
    // At least one line with progress must have been seen. The flag makes the case fail if the
    // download ended before any could be caught.
    bool descargando = false;
    for (const QString& l : vistas)
        if (l.contains(QStringLiteral("Descargando 9.0.0... ")) && l.contains(pal.marca)) {
            descargando = true;
            EXPECT_TRUE(l.contains(QRegularExpression(QStringLiteral("Descargando 9\\.0\\.0\\.\\.\\. \\d+%"))))
                << l.toStdString();
        }
    EXPECT_TRUE(descargando) << vistas.join('\n').toStdString();
    test::AccesoAjustes::refrescar_version(t);
    EXPECT_EQ(linea_de_estado(t),
        QStringLiteral("<span style=\"color:%1\">Version 9.0.0 lista para instalar</span>").arg(pal.ok));
    EXPECT_FALSE(test::AccesoAjustes::boton_instalar(t)->isHidden());

    // Compulsory, with notes on a line of their own.
    anunciar_y_esperar(
        t, anuncio(QStringLiteral("/p.zip"), {{"obligatoria", true}, {"notas", "Arregla <el> volumen"}}));
    // The label shows rich text, so the notes must be escaped: "<el>" has to arrive as
    // "&lt;el&gt;" or it would be taken for a tag and vanish from the screen.
    EXPECT_EQ(linea_de_estado(t),
        QStringLiteral("<span style=\"color:%1\">Version 9.0.0 obligatoria</span><br><span style=\"color:%2\">Arregla "
                       "&lt;el&gt; volumen</span>")
            .arg(pal.ok, pal.texto_tenue));

    // Failed: the error, and no install button.
    anunciar_y_esperar(t, anuncio(QStringLiteral("/no-esta.zip"), {{"version", "9.0.1"}}));
    EXPECT_TRUE(linea_de_estado(t).startsWith(QStringLiteral("<span style=\"color:%1\">Fallo: ").arg(pal.error)))
        << linea_de_estado(t).toStdString();
    // The reason for the failure is not fixed text, so the check is that something follows "Fallo:
    // ": the line must be longer than the same line without a reason.
    EXPECT_GT(
        linea_de_estado(t).size(), QStringLiteral("<span style=\"color:%1\">Fallo: </span>").arg(pal.error).size());
    EXPECT_TRUE(test::AccesoAjustes::boton_instalar(t)->isHidden());
}

// The install button asks first. No must leave the windows open and start nothing; Yes must start
// the installation once and close the administration as accepted, together with the window behind
// it. No music plays here, so the question carries no warning.
TEST_F(ActualizacionTabTest, InstalarAhoraEnMomentoSeguroCierraAdministracionYVentana)
{
    QWidget cliente;
    cliente.show();
    admin_ = std::make_unique<VentanaAdmin>(*engine_, &cliente);
    PestanaAjustes& t = *admin_->findChild<PestanaAjustes*>();
    admin_->show();
    anunciar_y_esperar(t, anuncio(QStringLiteral("/p.zip")));
    // Set before the button is pressed, so that an accepted installation works on the temporary
    // folder and the sleeping process.
    instalacion_de_prueba();
    QSignalSpy aplicandose(actualizador_.get(), &Actualizador::actualizacion_aplicandose);
    test::Respuestas modales;
    modales.boton(QMessageBox::No);
    test::AccesoAjustes::boton_instalar(t)->click();
    EXPECT_EQ(aplicandose.count(), 0);
    EXPECT_TRUE(admin_->isVisible());
    ASSERT_EQ(modales.cajas().size(), 1);
    EXPECT_EQ(modales.cajas()[0].titulo, "Instalar la actualizacion");
    EXPECT_EQ(modales.cajas()[0].texto,
        "Se instalara la version 9.0.0.\n\nLa tocalia se cerrara y volvera a abrirse sola en unos segundos.\n\n"
        "Continuar?");

    modales.boton(QMessageBox::Yes);
    test::AccesoAjustes::boton_instalar(t)->click();
    EXPECT_EQ(aplicandose.count(), 1);
    EXPECT_FALSE(admin_->isVisible());
    EXPECT_EQ(admin_->result(), QDialog::Accepted);
    EXPECT_FALSE(cliente.isVisible());
    EXPECT_EQ(modales.inesperados.size(), 0);
    // The window is a child of the local cliente, so it is destroyed here, before its parent goes
    // out of scope and deletes it too.
    admin_.reset();
}

TEST_F(ActualizacionTabTest, InstalarAhoraConMusicaAdvierteYFuerza)
{
    const qint64 artista = test::sql_artista(db(), test::sql_genero(db(), QStringLiteral("Rock")), QStringLiteral("B"));
    const QString path = test::copiar(
        test::tono(QStringLiteral("base.mp3"), 0.5), file(QStringLiteral("musica")), QStringLiteral("s.mp3"));
    const Song s = test::sql_cancion(db(), artista, test::CancionSql{.title = QStringLiteral("Sonando"), .path = path});
    // The request costs credits, so they are added before the song is asked for.
    engine_->acreditar(10);
    ASSERT_TRUE(engine_->pedir(s));
    // Confirms the precondition of the case: with a song requested the engine no longer counts
    // this as a good moment, so the warning and the forced path come into play.
    ASSERT_FALSE(engine_->momento_seguro_para_actualizar());

    PestanaAjustes& t = tab();
    admin_->show();
    anunciar_y_esperar(t, anuncio(QStringLiteral("/p.zip")));
    instalacion_de_prueba();
    test::Respuestas modales;
    modales.boton(QMessageBox::Yes);
    test::AccesoAjustes::boton_instalar(t)->click();
    ASSERT_EQ(modales.cajas().size(), 1);
    EXPECT_EQ(modales.cajas()[0].texto,
        "Se instalara la version 9.0.0.\n\nLa tocalia se cerrara y volvera a abrirse sola en unos segundos.\n\n"
        "ATENCION: hay musica sonando o gente esperando en la cola. La tocalia se cerrara y se cortara el servicio "
        "unos segundos.\n\nContinuar?");
    // A single Yes answers the one box, which already contains the warning. The window closing
    // shows that the installation went ahead although the moment was not a safe one.
    EXPECT_FALSE(admin_->isVisible()) << "the forced install did not start";
    EXPECT_EQ(modales.inesperados.size(), 0);
}

// Two refusals must be explained and leave the administration open: nothing downloaded yet, and a
// program that does not run from an installed package. Each takes two boxes, the question and then
// the reason, and the recorded list keeps growing, so the reasons are at positions 1 and 3.
TEST_F(ActualizacionTabTest, UnRechazoSeMuestraYLaVentanaQuedaAbierta)
{
    PestanaAjustes& t = tab();
    admin_->show();
    test::Respuestas modales;
    // Called directly because the button is hidden while there is nothing to install. With no
    // announcement there must not even be a question.
    test::AccesoAjustes::instalar_ahora(t);  // nothing announced: nothing at all
    EXPECT_TRUE(modales.cajas().isEmpty());

    // Announced but not downloaded: the engine's reason.
    anunciar_y_esperar(t, anuncio(QStringLiteral("/no-esta.zip")));
    modales.boton(QMessageBox::Yes);
    modales.boton(QMessageBox::Ok);
    test::AccesoAjustes::instalar_ahora(t);
    ASSERT_EQ(modales.cajas().size(), 2);
    EXPECT_EQ(modales.cajas()[1].titulo, "No se pudo instalar");
    EXPECT_EQ(modales.cajas()[1].texto, "Todavia no hay ninguna actualizacion descargada");
    EXPECT_TRUE(admin_->isVisible());

    // Downloaded, but this program runs from a build tree.
    anunciar_y_esperar(t, anuncio(QStringLiteral("/p.zip")));
    // instalacion_de_prueba is deliberately not called in this case, so the updater looks at the
    // real program, which runs from its build tree.
    modales.boton(QMessageBox::Yes);
    modales.boton(QMessageBox::Ok);
    test::AccesoAjustes::boton_instalar(t)->click();
    ASSERT_EQ(modales.cajas().size(), 4);
    EXPECT_EQ(modales.cajas()[3].texto,
        "Esta tocalia corre desde el codigo fuente: actualizala con git o instalando el paquete nuevo");
    EXPECT_TRUE(admin_->isVisible());
    EXPECT_EQ(modales.inesperados.size(), 0);

    // And the tab says so under the form.
    bool nota = false;
    // The permanent note has no accessor, so the labels are searched by how their text begins, and
    // the flag fails the case if none matches.
    for (QLabel* l : t.findChildren<QLabel*>())
        nota = nota || l->text().startsWith("Esta tocalia corre desde el codigo fuente, asi que no se auto-actualiza.");
    EXPECT_TRUE(nota);
}

}  // namespace
}  // namespace tocalia::ui

// --- two monitors -------------------------------------------------------------------

#include "support/plataformas.h"

namespace tocalia::ui {
namespace {

// Two monitors need a platform of their own: the case runs again on the
// offscreen platform with two screens.
TEST_F(AjustesTest, ConDosMonitoresUnNumeroMayorMuestraElSegundo)
{
    // False in the relaunched process, which then runs the checks below. The first process does no
    // more than start it and return.
    if (!test::en_otra_plataforma()) {
        test::relanzar_en_dos_pantallas();
        return;
    }
    guardar("pantalla_video", "3");
    auto* combo = tab().control_de<QComboBox>(QStringLiteral("pantalla_video"));
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(1), "2. HDMI-1  (1920x1080)");
    // "3" is beyond the two monitors and shows the second, the last one, while the stored number
    // stays. Entry positions count from 0 and stored numbers from 1, so moving to entry 0 stores
    // "1" and back to entry 1 stores "2".
    EXPECT_EQ(combo->currentIndex(), 1);
    EXPECT_EQ(leido("pantalla_video"), "3");
    QTest::keyClick(combo, Qt::Key_Up);
    EXPECT_EQ(leido("pantalla_video"), "1");
    QTest::keyClick(combo, Qt::Key_Down);
    EXPECT_EQ(leido("pantalla_video"), "2");
}

}  // namespace
}  // namespace tocalia::ui

namespace tocalia::ui {
namespace {

// Coming to the front, the tab shows what is stored now (another tab or the
// customer screen may have changed it), writes nothing back, and lists the
// genres as they are.
TEST_F(AjustesTest, AlVolverAlFrenteMuestraLoGuardadoSinEscribir)
{
    PestanaAjustes& t = tab();
    admin_->show();
    // The window must really be on screen first, because the reload depends on the tab coming into
    // view.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(admin_.get()));
    admin_->pestanas()->setCurrentWidget(&t);
    // Created after the tab was built, so its list does not have this genre yet. The list has to
    // be filled again before the stored id can be selected.
    const Genre salsa = library::create_genre(QStringLiteral("Salsa"));
    guardar("volumen", QStringLiteral("85"));
    guardar("musica_ambiental", QStringLiteral("1"));
    guardar("ambiental_generos", QString::number(salsa.id));
    // The number in the control changes to 85, yet valueChanged must not be heard: a reload that
    // let the signal through would run the same code as an operator's edit and save again.
    int escrituras = 0;
    QObject::connect(t.control_de<QSpinBox>(QStringLiteral("volumen")), &QSpinBox::valueChanged, [&] { ++escrituras; });
    // Moves to another tab and back, which is what makes the settings tab reload.
    admin_->pestanas()->setCurrentIndex(0);
    admin_->pestanas()->setCurrentWidget(&t);
    EXPECT_EQ(t.control_de<QSpinBox>(QStringLiteral("volumen"))->value(), 85);
    EXPECT_TRUE(t.control_de<QCheckBox>(QStringLiteral("musica_ambiental"))->isChecked());
    EXPECT_EQ(t.control_de<QComboBox>(QStringLiteral("ambiental_generos"))->currentText(), QStringLiteral("Salsa"));
    EXPECT_EQ(escrituras, 0);
    EXPECT_EQ(leido("volumen"), QStringLiteral("85"));
}

}  // namespace
}  // namespace tocalia::ui
