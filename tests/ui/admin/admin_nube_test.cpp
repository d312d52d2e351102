#include "tocalia/ui/admin/admin_nube.h"

#include "support/data_folder.h"
#include "support/fake_media.h"
#include "support/modal.h"
#include "tocalia/playback/engine.h"
#include "tocalia/ui/admin/admin.h"
#include "tocalia/ui/theme.h"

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
using test::responder_modal;

class PestanaNubeTest : public test::DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        theme::set_tema(QStringLiteral("oscuro"));
        engine = std::make_unique<Engine>(std::make_unique<test::FakeMediaBackend>());
    }
    void TearDown() override
    {
        ventana.reset();
        engine.reset();
        ProveedorYouTube::fijar_navegador(std::nullopt);
        DataFolderTest::TearDown();
    }
    PestanaNube& abrir()
    {
        ventana = std::make_unique<VentanaAdmin>(*engine);
        tab = ventana->findChild<PestanaNube*>();
        EXPECT_NE(tab, nullptr);
        return *tab;
    }
    QTreeWidgetItem* fila(int i) const { return tab->lista()->topLevelItem(i); }
    // Answers the input dialog with `texto`, then the information box.
    void responder_dialogos(const QString& texto, bool* oculto, QString* informado)
    {
        responder_modal([=, this](QWidget* w) {
            auto* d = qobject_cast<QInputDialog*>(w);
            ASSERT_NE(d, nullptr) << "an input dialog first";
            if (oculto)
                *oculto = d->textEchoMode() == QLineEdit::Password;
            d->setTextValue(texto);
            responder_modal(test::aceptar, informado);
            d->accept();
        });
    }

    std::unique_ptr<Engine> engine;
    std::unique_ptr<VentanaAdmin> ventana;
    PestanaNube* tab = nullptr;
};

TEST_F(PestanaNubeTest, ListaConEstadosColoreadosYDetalle)
{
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

    tab->lista()->setCurrentItem(fila(1));
    EXPECT_TRUE(tab->detalle()->toPlainText().contains(QStringLiteral("USO EN UN LOCAL  (importante)")));
    EXPECT_TRUE(tab->boton_vincular()->isEnabled());

    ProveedorYouTube::fijar_navegador(true);
    get_db().set_setting(QStringLiteral("nube_youtube_api_key"), QStringLiteral("K"));
    get_db().set_setting(QStringLiteral("nube_youtube_sesion"), QStringLiteral("1"));
    tab->_cargar_nube();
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
    bool oculto = true;
    QString informado;
    responder_dialogos(QStringLiteral("  id-de-prueba "), &oculto, &informado);
    tab->boton_vincular()->click();
    EXPECT_FALSE(oculto) << "a Client ID is not a secret";
    EXPECT_TRUE(informado.contains(QStringLiteral("Spotify Premium")));
    EXPECT_TRUE(informado.contains(QStringLiteral("Client ID guardado.")));
    EXPECT_EQ(get_db().get_setting(QStringLiteral("nube_spotify_client_id")), QStringLiteral("id-de-prueba"));
    EXPECT_EQ(fila(1)->text(1), QStringLiteral("Sin autorizar"));
    EXPECT_EQ(tab->lista()->currentItem(), fila(0)) << "the reload selects the first row again";

    tab->lista()->setCurrentItem(fila(1));
    tab->boton_desvincular()->click();
    EXPECT_EQ(fila(1)->text(1), QStringLiteral("Falta configurar"));
    EXPECT_EQ(get_db().get_setting(QStringLiteral("nube_spotify_client_id"), QStringLiteral("-")), QStringLiteral("-"));

    // YouTube: a masked key field; blanks store no key.
    tab->lista()->setCurrentItem(fila(0));
    responder_dialogos(QStringLiteral("   "), &oculto, &informado);
    tab->boton_vincular()->click();
    EXPECT_TRUE(oculto);
    EXPECT_TRUE(informado.contains(QStringLiteral("Guardado sin clave: podras reproducir pero no buscar por nombre.")));
    EXPECT_EQ(fila(0)->text(1), QStringLiteral("Falta la clave de API"));

    // A cancelled dialog changes nothing and shows nothing else.
    tab->lista()->setCurrentItem(fila(1));
    informado.clear();
    responder_modal(test::cancelar);
    tab->boton_vincular()->click();
    EXPECT_EQ(fila(1)->text(1), QStringLiteral("Falta configurar"));
    EXPECT_EQ(get_db().get_setting(QStringLiteral("nube_spotify_client_id"), QStringLiteral("-")), QStringLiteral("-"));
}

}  // namespace
}  // namespace tocalia::ui
