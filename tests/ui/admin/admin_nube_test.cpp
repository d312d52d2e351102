/*
 * Checks the cloud accounts tab of the admin window: the provider rows with their coloured states,
 * the detail text, and linking and unlinking through dialogs. A state follows from the stored
 * settings and, for YouTube, from whether an embedded browser is present, which the tests dictate
 * with fijar_navegador. The usual path is to set those conditions, open the window, act on the
 * selected row and read back both the row and the database.
 */
#include "tocalia/ui/admin/admin_nube.h"

#include "support/data_folder.h"
#include "support/fake_media.h"
#include "support/respuestas.h"
#include "tocalia/playback/engine.h"
#include "tocalia/ui/admin/admin.h"
#include "tocalia/ui/theme.h"
#include "ui/admin/acceso_nube.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <memory>

namespace tocalia::ui {
namespace {

using cloud::ProveedorYouTube;
using test::Respuestas;

class PestanaNubeTest : public test::DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        // Set before a window exists; expected colours are then read from the same palette through
        // theme::p().
        theme::set_tema(QStringLiteral("oscuro"));
        engine = std::make_unique<Engine>(std::make_unique<test::FakeMediaBackend>());
    }
    void TearDown() override
    {
        // The window goes before the engine it was given by reference. The browser override is
        // static, so it is lifted here to keep it out of the next test.
        ventana.reset();
        engine.reset();
        ProveedorYouTube::fijar_navegador(std::nullopt);
        DataFolderTest::TearDown();
    }
    PestanaNube& abrir()
    {
        // Not part of SetUp, because each test first decides whether there is a browser and the
        // rows are filled on opening.
        ventana = std::make_unique<VentanaAdmin>(*engine);
        tab = ventana->findChild<PestanaNube*>();
        EXPECT_NE(tab, nullptr);
        return *tab;
    }
    // Looked up anew on each call, so no test holds an item pointer across a reload of the list.
    QTreeWidgetItem* fila(int i) const { return tab->lista()->topLevelItem(i); }
    // Clicks "Vincular cuenta", types `texto` into the input dialog and
    // presses OK on the information box; the boxes seen, and in *oculto
    // whether the field was masked.
    QList<test::Visto> vincular(const QString& texto, bool* oculto)
    {
        // Must exist before the click, which does not return until both dialogs have been
        // answered. That is also why the lambda may capture the arguments by reference.
        Respuestas r;
        r.con([&](QWidget* w) {
             auto* campo = w->findChild<QLineEdit*>();
             *oculto = campo && campo->echoMode() == QLineEdit::Password;
             if (auto* d = qobject_cast<QInputDialog*>(w)) {
                 d->setTextValue(texto);
                 d->accept();
             }
         }).boton();
        tab->boton_vincular()->click();
        // Fails if either of the two expected dialogs never came.
        EXPECT_TRUE(r.terminadas()) << test::describir(r.vistos).toStdString();
        return r.vistos;
    }

    std::unique_ptr<Engine> engine;
    std::unique_ptr<VentanaAdmin> ventana;
    PestanaNube* tab = nullptr;
};

TEST_F(PestanaNubeTest, ListaConEstadosColoreadosYDetalle)
{
    // Without a browser the YouTube row is unavailable whatever the settings say, so it takes the
    // error colour. Spotify does not depend on it and just lacks its configuration.
    ProveedorYouTube::fijar_navegador(false);
    abrir();
    ASSERT_EQ(tab->lista()->topLevelItemCount(), 2);
    EXPECT_EQ(tab->lista()->headerItem()->text(2), QStringLiteral("Como funciona"));
    EXPECT_EQ(fila(0)->text(0), QStringLiteral("YouTube / YouTube Premium"));
    EXPECT_EQ(fila(0)->text(1), QStringLiteral("No disponible"));
    EXPECT_EQ(fila(0)->foreground(1).color(), QColor(theme::p().error));
    EXPECT_EQ(fila(1)->text(0), QStringLiteral("Spotify Premium"));
    EXPECT_EQ(fila(1)->text(1), QStringLiteral("Falta configurar"));
    EXPECT_EQ(fila(1)->foreground(1).color(), QColor(theme::p().acento));
    EXPECT_EQ(tab->lista()->currentItem(), fila(0));
    EXPECT_TRUE(tab->detalle()->toPlainText().startsWith(QStringLiteral("COMO FUNCIONA")));
    EXPECT_FALSE(tab->boton_vincular()->isEnabled()) << "no embedded browser, whatever is stored";

    // Changing the current row has to refresh both the detail text and the link button.
    tab->lista()->setCurrentItem(fila(1));
    EXPECT_TRUE(tab->detalle()->toPlainText().contains(QStringLiteral("USO EN UN LOCAL  (importante)")));
    EXPECT_TRUE(tab->boton_vincular()->isEnabled());

    ProveedorYouTube::fijar_navegador(true);
    // Key and session together make the account linked; the next test shows the state with no key.
    // These writes go past the tab, so it needs the explicit reload below.
    get_db().set_setting(QStringLiteral("nube_youtube_api_key"), QStringLiteral("K"));
    get_db().set_setting(QStringLiteral("nube_youtube_sesion"), QStringLiteral("1"));
    test::AccesoNube::cargar_nube(*tab);
    EXPECT_EQ(fila(0)->text(1), QStringLiteral("Vinculado"));
    EXPECT_EQ(fila(0)->foreground(1).color(), QColor(theme::p().ok));
    EXPECT_TRUE(tab->boton_vincular()->isEnabled());
}

TEST_F(PestanaNubeTest, VincularYDesvincularPorLosDialogos)
{
    ProveedorYouTube::fijar_navegador(true);
    abrir();
    // Spotify, the second row: its Client ID through the input dialog.
    tab->lista()->setCurrentItem(fila(1));
    // Starts with the opposite of the expected value, so the check passes only if the dialog
    // handler has written to it. The YouTube step below gets the same effect from the false left
    // here.
    bool oculto = true;
    // The blanks around the text must be gone from the stored value.
    QList<test::Visto> vistos = vincular(QStringLiteral("  id-de-prueba "), &oculto);
    EXPECT_FALSE(oculto) << "a Client ID is not a secret";
    ASSERT_EQ(vistos.size(), 2);
    EXPECT_EQ(vistos[0].clase, QStringLiteral("input"));
    EXPECT_EQ(vistos[0].titulo, QStringLiteral("Spotify"));
    EXPECT_EQ(vistos[1].clase, QStringLiteral("information"));
    EXPECT_EQ(vistos[1].titulo, QStringLiteral("Spotify Premium"));
    EXPECT_TRUE(vistos[1].texto.startsWith(QStringLiteral("Client ID guardado.")));
    EXPECT_EQ(get_db().get_setting(QStringLiteral("nube_spotify_client_id")), QStringLiteral("id-de-prueba"));
    // A Client ID alone moves the row one step on, to waiting for authorization, not to linked.
    EXPECT_EQ(fila(1)->text(1), QStringLiteral("Sin autorizar"));
    EXPECT_EQ(tab->lista()->currentItem(), fila(0)) << "the reload selects the first row again";

    // Needed again because the reload moved the selection to YouTube; unlinking acts on the
    // current row.
    tab->lista()->setCurrentItem(fila(1));
    tab->boton_desvincular()->click();
    EXPECT_EQ(fila(1)->text(1), QStringLiteral("Falta configurar"));
    // Getting the fallback "-" back shows that no Client ID is stored any more.
    EXPECT_EQ(get_db().get_setting(QStringLiteral("nube_spotify_client_id"), QStringLiteral("-")), QStringLiteral("-"));

    // YouTube: a masked key field; blanks store no key.
    tab->lista()->setCurrentItem(fila(0));
    vistos = vincular(QStringLiteral("   "), &oculto);
    EXPECT_TRUE(oculto);
    ASSERT_EQ(vistos.size(), 2);
    EXPECT_EQ(vistos[0].titulo, QStringLiteral("YouTube Data API"));
    EXPECT_EQ(vistos[1].titulo, QStringLiteral("YouTube / YouTube Premium"));
    EXPECT_EQ(vistos[1].texto, QStringLiteral("Guardado sin clave: podras reproducir pero no buscar por nombre."));
    EXPECT_EQ(fila(0)->text(1), QStringLiteral("Falta la clave de API"));

    // A cancelled dialog changes nothing and shows nothing else.
    tab->lista()->setCurrentItem(fila(1));
    Respuestas r;
    r.cancelar();
    tab->boton_vincular()->click();
    // Just the input dialog: a cancel must not lead to the information box that follows an
    // accepted one.
    EXPECT_EQ(r.vistos.size(), 1) << test::describir(r.vistos).toStdString();
    EXPECT_EQ(fila(1)->text(1), QStringLiteral("Falta configurar"));
    EXPECT_EQ(get_db().get_setting(QStringLiteral("nube_spotify_client_id"), QStringLiteral("-")), QStringLiteral("-"));
}

}  // namespace
}  // namespace tocalia::ui
