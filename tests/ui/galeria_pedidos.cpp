// Gallery pictures of the phone-requests tab and the cloud services tab.
#include "galeria.h"
#include "support/esperar.h"
#include "support/fake_media.h"
#include "support/pki.h"
#include "support/relay_de_prueba.h"
#include "tocalia/core/certificados.h"
#include "tocalia/core/config.h"
#include "tocalia/playback/engine.h"
#include "tocalia/remote/api.h"
#include "tocalia/remote/cloud.h"
#include "tocalia/ui/admin/admin.h"
#include "tocalia/ui/admin/admin_nube.h"
#include "tocalia/ui/admin/admin_pedidos.h"
#include "tocalia/ui/screen/dialogos.h"
#include "tocalia/ui/theme.h"
#include "ui/admin/acceso_pedidos.h"

#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTreeWidget>

using namespace tocalia;
using namespace tocalia::ui;
using tocalia::test::galeria::guardar;

namespace {
// Fills the form with sample values, saves it and then turns the QR code on, so the code is asked
// for with the settings already stored.
void rellenar(PestanaPedidos& tab, const QString& servidor)
{
    tocalia::test::AccesoPedidos::campo_servidor(tab)->setText(servidor);
    tocalia::test::AccesoPedidos::campo_identificador(tab)->setText(QStringLiteral("XIRO-4821"));
    tocalia::test::AccesoPedidos::campo_secreto(tab)->setText(QStringLiteral("secreto-de-muestra"));
    tocalia::test::AccesoPedidos::campo_pin(tab)->setText(QStringLiteral("0042"));
    test::AccesoPedidos::guardar_relay(tab);
    test::AccesoPedidos::qr_relay(tab, true);
}
}  // namespace

GALERIA_PIEZA(pedidos)
{
    Engine engine(std::make_unique<test::FakeMediaBackend>());
    // Declared outside the block below, so the window is destroyed while the engine and the remote
    // side still exist. The tab's own switch starts the relay on this object, as the wait on
    // relay_conectado() relies on.
    RemotoEngine remoto(engine);
    {
        VentanaAdmin ventana(engine);
        ventana.resize(theme::px(1060), theme::px(700));
        auto* tab = ventana.findChild<PestanaPedidos*>();
        ventana.pestanas()->setCurrentIndex(ventana.pestanas()->indexOf(tab));
        // Whatever the fields start with, the first picture shows an empty form.
        tocalia::test::AccesoPedidos::campo_servidor(*tab)->clear();
        tocalia::test::AccesoPedidos::campo_identificador(*tab)->clear();
        tocalia::test::AccesoPedidos::campo_secreto(*tab)->clear();
        tocalia::test::AccesoPedidos::campo_pin(*tab)->clear();
        guardar(ventana, carpeta, QStringLiteral("admin_pedidos_vacio_") + tema);

        test::RelayDePrueba relay;
        // The relay has to be listening before its address is typed into the form and the switch
        // is used.
        relay.escuchar();
        rellenar(*tab, relay.url());
        test::AccesoPedidos::alternar_relay(*tab);
        // The connection is made in the background, so the picture waits for it, up to 15 seconds.
        test::esperar_hasta([&] { return remoto.relay_conectado(); }, 15000);
        // Brings the tab up to date with the state just reached, so the picture doesn't depend on
        // when the tab would refresh by itself.
        test::AccesoPedidos::refrescar_relay(*tab);
        guardar(ventana, carpeta, QStringLiteral("admin_pedidos_conectado_") + tema);
        remoto.detener_relay();

        rellenar(*tab, QStringLiteral("wss://relay.tudominio.com"));
        // The form shows a presentable address while the connection really goes to port 1 of this
        // machine, where it fails at once or soon after. The picture thus has a genuine error
        // without reaching any outside server.
        remoto.iniciar_relay(QStringLiteral("ws://127.0.0.1:1"), QStringLiteral("XIRO-4821"), QString());
        // An error text is the sign that an attempt has failed; only then does the tab have
        // something to show.
        test::esperar_hasta([&] { return !remoto.relay()->ultimo_error().isEmpty(); }, 15000);
        test::AccesoPedidos::refrescar_relay(*tab);
        guardar(ventana, carpeta, QStringLiteral("admin_pedidos_reconectando_") + tema);
        remoto.detener_relay();
    }
    // The setting outlives the window, so it is switched off for whatever is built next on the
    // same configuration.
    get_config().set(QStringLiteral("relay_activo"), false);

    // The certificate check of a port nobody listens on.
    const QStringList lineas = certificados::diagnostico(QStringLiteral("localhost"), test::puerto_cerrado());
    DialogoTexto dialogo(
        nullptr, QStringLiteral("CERTIFICADO DE LOCALHOST"), PestanaPedidos::texto_certificado(lineas));
    guardar(dialogo, carpeta, QStringLiteral("admin_certificado_") + tema);
    DialogoTexto ayuda(nullptr, QStringLiteral("Conexion a la nube"), PestanaPedidos::ayuda());
    ayuda.resize(theme::px(640), theme::px(700));
    guardar(ayuda, carpeta, QStringLiteral("admin_pedidos_ayuda_") + tema);
}

GALERIA_PIEZA(nube)
{
    Engine engine(std::make_unique<test::FakeMediaBackend>());
    for (bool navegador : {false, true}) {
        // Set before the window is built, so the tab is created under the chosen mode. The value
        // is static and holds for later windows too.
        cloud::ProveedorYouTube::fijar_navegador(navegador);
        VentanaAdmin ventana(engine);
        ventana.resize(theme::px(1060), theme::px(700));
        auto* tab = ventana.findChild<PestanaNube*>();
        ventana.pestanas()->setCurrentIndex(ventana.pestanas()->indexOf(tab));
        // Rows count from 0, so this is the second provider; in the first round the tab keeps its
        // own initial selection.
        if (navegador)
            tab->lista()->setCurrentItem(tab->lista()->topLevelItem(1));
        guardar(ventana, carpeta,
            QStringLiteral("admin_nube_%1_").arg(navegador ? QStringLiteral("spotify") : QStringLiteral("youtube")) +
                tema);
    }
    // Removes the forced value, which would otherwise carry over to the pieces that run
    // afterwards.
    cloud::ProveedorYouTube::fijar_navegador(std::nullopt);
}
