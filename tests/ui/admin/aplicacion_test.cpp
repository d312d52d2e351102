// The GUI thread's error boundary: with a settings table that refuses every
// write, working each control of each administration tab through real events
// shows the operator's warning box and never ends the program.
#include "tocalia/ui/aplicacion.h"

#include "tocalia/core/models.h"
#include "ventana_de_prueba.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QSpinBox>
#include <QTimer>
#include <QWheelEvent>

namespace tocalia::test {
namespace {

// The dialogs opened by a control block the test's own code, so a timer answers them from inside
// their event loops and keeps the tally that the tests read afterwards.
class FronteraTest : public VentanaDePrueba {
protected:
    void SetUp() override
    {
        // The base comes first because the triggers need its open database. From then on each row
        // inserted, updated or deleted in the settings table aborts with 'disco lleno'.
        VentanaDePrueba::SetUp();
        // The refusal a full disk or a read-only file gives.
        for (const char* cuando : {"INSERT", "UPDATE", "DELETE"})
            db().execute(QStringLiteral("CREATE TRIGGER settings_solo_lectura_%1 BEFORE %1 ON settings "
                                        "BEGIN SELECT RAISE(ABORT, 'disco lleno'); END")
                             .arg(QLatin1String(cuando)));
        // Answers every dialog a control opens; counts the boundary's boxes.
        QObject::connect(&contestador, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            // The administration window may itself be the active modal one; rejecting it would
            // close the very window under test.
            if (!modal || modal == admin.get())
                return;
            // Only boxes with the boundary's title are counted. Other dialogs, such as questions
            // or file choosers, are dismissed below without a trace in the tally.
            if (auto* caja = qobject_cast<QMessageBox*>(modal);
                caja && caja->windowTitle() == ui::Aplicacion::titulo_del_aviso()) {
                ++cajas;
                textos << caja->text();
            }
            if (auto* d = qobject_cast<QDialog*>(modal))
                d->reject();
            else
                modal->close();
        });
        // The 5 ms period lets several ticks fit into one 30 ms asentar(), enough for a box that
        // follows another to be answered as well.
        contestador.start(5);
    }

    void TearDown() override
    {
        // Stopped first, because the callback reads the administration window, which belongs to
        // the base fixture.
        contestador.stop();
        VentanaDePrueba::TearDown();
    }

    // Lets queued boxes come up and be answered.
    void asentar() { QTest::qWait(30); }

    QTimer contestador;
    int cajas = 0;
    QStringList textos;
};

// Controls that leave the window or the machine, not the settings.
bool fuera_de_prueba(const QAbstractButton* b)
{
    // The match is by visible text, so a button that is renamed leaves this list and starts being
    // clicked.
    static const QStringList fuera = {QStringLiteral("Cerrar y volver a la tocalia"),
        QStringLiteral("Probar en el navegador"), QStringLiteral("Vincular cuenta")};
    return fuera.contains(b->text());
}

TEST_F(FronteraTest, EveryControlOfEveryTabSurvivesARefusedWrite)
{
    abrir();
    admin->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(admin.get()));
    QTabWidget* pestanas = admin->pestanas();
    for (int t = 0; t < pestanas->count(); ++t) {
        // The tab has to be the current one: the loops below skip controls that are not visible.
        pestanas->setCurrentIndex(t);
        QWidget* pestana = pestanas->widget(t);
        asentar();
        for (QCheckBox* c : pestana->findChildren<QCheckBox*>()) {
            // The click lands near the left edge, on the box itself. A check box stretched by its
            // layout does not react over its whole width, so a click in the centre could miss.
            if (c->isVisible() && c->isEnabled())
                QTest::mouseClick(c, Qt::LeftButton, {}, QPoint(4, c->height() / 2));
            asentar();
        }
        for (QSpinBox* s : pestana->findChildren<QSpinBox*>()) {
            if (!s->isVisible() || !s->isEnabled())
                continue;
            s->setFocus();
            // Steps in the direction that still has room. At the maximum, Up would change nothing,
            // no write would be tried and the control would go untested.
            QTest::keyClick(s, s->value() < s->maximum() ? Qt::Key_Up : Qt::Key_Down);
            asentar();
        }
        for (QComboBox* c : pestana->findChildren<QComboBox*>()) {
            // With fewer than two entries the choice cannot change, so there would be no write to
            // refuse.
            if (!c->isVisible() || !c->isEnabled() || c->count() < 2)
                continue;
            c->setFocus();
            // On the last entry, say index 2 of 3, 2 + 1 < 3 is false and the key goes up instead.
            QTest::keyClick(c, c->currentIndex() + 1 < c->count() ? Qt::Key_Down : Qt::Key_Up);
            asentar();
        }
        for (QLineEdit* l : pestana->findChildren<QLineEdit*>()) {
            // Spin boxes and editable lists hold a line edit of their own; those were worked by
            // the loops above.
            if (!l->isVisible() || !l->isEnabled() || l->isReadOnly() || qobject_cast<QSpinBox*>(l->parent()) ||
                qobject_cast<QComboBox*>(l->parent()))
                continue;
            // The extra digit makes the text differ from what was loaded; Return and then losing
            // the focus cover both usual moments for a field to commit.
            QTest::keyClicks(l, QStringLiteral("9"));
            QTest::keyClick(l, Qt::Key_Return);
            l->clearFocus();
            asentar();
        }
        for (QAbstractButton* b : pestana->findChildren<QAbstractButton*>()) {
            // A check box is also a QAbstractButton, and a second click would only repeat the
            // first loop.
            if (qobject_cast<QCheckBox*>(b) || !b->isVisible() || !b->isEnabled() || fuera_de_prueba(b))
                continue;
            QTest::mouseClick(b, Qt::LeftButton);
            asentar();
        }
        EXPECT_TRUE(admin->isVisible()) << pestanas->tabText(t).toStdString();
    }
    asentar();
    // Without this the loop over the texts would pass on an empty list, proving nothing.
    EXPECT_GT(cajas, 0);
    for (const QString& t : textos)
        EXPECT_TRUE(t.contains(QStringLiteral("disco lleno"))) << t.toStdString();
    EXPECT_TRUE(admin->isVisible());
}

TEST_F(FronteraTest, OneRefusedCheckBoxIsOneBox)
{
    abrir();
    admin->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(admin.get()));
    QCheckBox* video = nullptr;
    // The visibility test keeps only a box on the tab that is showing, the one a mouse click can
    // reach.
    for (QCheckBox* c : admin->findChildren<QCheckBox*>())
        if (c->text() == QStringLiteral("Incluir video") && c->isVisible())
            video = c;
    ASSERT_NE(video, nullptr);
    QTest::mouseClick(video, Qt::LeftButton, {}, QPoint(4, video->height() / 2));
    // First waits for the box to appear, then lets the loop settle and counts again, so that a
    // second box arriving late is caught.
    QTRY_COMPARE(cajas, 1);
    asentar();
    EXPECT_EQ(cajas, 1);
    // The prefix comes from the wording for database errors and the rest from the trigger;
    // value(0) gives an empty string rather than failing on an empty list.
    EXPECT_EQ(textos.value(0), QStringLiteral("La base de datos rechazo la operacion: disco lleno"));
}

// Every number box and list of every tab: passing the wheel over it without
// the focus changes nothing.
TEST_F(VentanaDePrueba, NoSettingFollowsTheWheelWithoutTheFocus)
{
    abrir();
    admin->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(admin.get()));
    QTabWidget* pestanas = admin->pestanas();
    int vistos = 0;
    for (int t = 0; t < pestanas->count(); ++t) {
        pestanas->setCurrentIndex(t);
        QWidget* pestana = pestanas->widget(t);
        const auto girar = [](QWidget* w) {
            const QPointF c(w->width() / 2.0, w->height() / 2.0);
            // An angle of -360 is three notches of 120 towards the user, enough to move a value
            // that followed the wheel.
            QWheelEvent e(c, w->mapToGlobal(c), QPoint(), QPoint(0, -360), Qt::NoButton, Qt::NoModifier,
                Qt::NoScrollPhase, false);
            // Marks the event as coming from the window system, as a real turn of the wheel would,
            // and notify() then sends it through the application's normal delivery.
            QSpontaneKeyEvent::setSpontaneous(&e);
            QApplication::instance()->notify(w, &e);
        };
        for (QSpinBox* s : pestana->findChildren<QSpinBox*>()) {
            const int antes = s->value();
            girar(s);
            EXPECT_EQ(s->value(), antes) << pestanas->tabText(t).toStdString();
            ++vistos;
        }
        for (QComboBox* c : pestana->findChildren<QComboBox*>()) {
            const int antes = c->currentIndex();
            girar(c);
            EXPECT_EQ(c->currentIndex(), antes) << pestanas->tabText(t).toStdString();
            ++vistos;
        }
    }
    // Guards against a pass in which the searches found almost nothing to turn.
    EXPECT_GT(vistos, 5);
    EXPECT_EQ(get_config().get_int("volumen"), 80);
}

// Outside the administration a failure is the engine's error notice, which
// the customer window shows; the event loop goes on.
TEST_F(VentanaDePrueba, AFailureElsewhereIsTheEnginesErrorNotice)
{
    auto* app = qobject_cast<ui::Aplicacion*>(QApplication::instance());
    ASSERT_NE(app, nullptr);
    app->set_engine(engine.get());
    // Owns both timers below: one still pending when the test ends is dropped with it.
    QObject contexto;
    // Thrown from a timer so that it rises through the event loop, where the boundary is, and not
    // through the test's own stack.
    QTimer::singleShot(0, &contexto, [] { throw Rechazo(QStringLiteral("No hay sitio")); });
    bool siguio = false;
    // Due after the throwing timer; if it fires, the loop has outlived the exception.
    QTimer::singleShot(5, &contexto, [&] { siguio = true; });
    QTRY_VERIFY(siguio);
    // The application object outlives this test but the engine does not, so the pointer is
    // withdrawn.
    app->set_engine(nullptr);
    EXPECT_EQ(avisos, (std::vector<Aviso>{{QStringLiteral("No hay sitio"), QStringLiteral("error")}}));
}

// Qt's own texts come in Spanish: the standard buttons of a question box.
TEST(Aplicacion, QtSpeaksSpanish)
{
    auto* app = qobject_cast<ui::Aplicacion*>(QApplication::instance());
    ASSERT_NE(app, nullptr);
    ASSERT_TRUE(app->hablar_espanol()) << "qt6-translations-l10n (scripts/deps.sh)";
    // Built after the translations are loaded, because a standard button takes its text when it is
    // created.
    QMessageBox caja(QMessageBox::Question, QStringLiteral("t"), QStringLiteral("x"),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    // The ampersand only marks the shortcut letter, and its place may vary, so it is removed
    // before comparing.
    EXPECT_EQ(caja.button(QMessageBox::Yes)->text().remove(QLatin1Char('&')), QStringLiteral("S\u00ed"));
    EXPECT_EQ(caja.button(QMessageBox::Cancel)->text().remove(QLatin1Char('&')), QStringLiteral("Cancelar"));
}

}  // namespace
}  // namespace tocalia::test
