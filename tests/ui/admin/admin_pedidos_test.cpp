/*
 * Tests the tab that links the program to a relay so that customers can send requests by phone.
 * Finishing an edit stores the field; server and identifier together give the public address,
 * which feeds the QR code, the browser button and the status line. The fixture stacks engine,
 * remote side and window, and takes them down in reverse. The outer ends are exercised for real: a
 * local relay, local TLS servers and a reader that decodes the QR pictures. AccesoPedidos gives
 * the tests the tab's fields and actions.
 */
#include "tocalia/ui/admin/admin_pedidos.h"

#include "support/data_folder.h"
#include "support/esperar.h"
#include "support/fake_media.h"
#include "support/pki.h"
#include "support/relay_de_prueba.h"
#include "support/respuestas.h"
#include "support/zbar.h"
#include "tocalia/core/certificados.h"
#include "tocalia/core/config.h"
#include "tocalia/playback/engine.h"
#include "tocalia/remote/api.h"
#include "tocalia/remote/relay.h"
#include "tocalia/ui/admin/admin.h"
#include "tocalia/ui/screen/dialogos.h"
#include "tocalia/ui/theme.h"
#include "ui/admin/acceso_pedidos.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QUrl>
#include <gtest/gtest.h>
#include <memory>

namespace tocalia::ui {
namespace {

using nlohmann::ordered_json;
using test::esperar_hasta;
using test::Respuestas;

// The title and text of the latest dialog seen.
QString ultimo(const Respuestas& r)
{
    // Joined by a line break so that one comparison covers both title and text. With no dialog
    // seen the result is empty, which makes such a comparison fail instead of reading past the
    // list.
    return r.vistos.isEmpty() ? QString() : r.vistos.back().titulo + QLatin1Char('\n') + r.vistos.back().texto;
}

// Takes the addresses QDesktopServices would hand to the browser.
class Receptor : public QObject {
    Q_OBJECT
public:
    QList<QUrl> abiertas;
public slots:
    // Has to be a slot of a Q_OBJECT class, since QDesktopServices finds the handler by its name,
    // given as a string.
    void abrir(const QUrl& u) { abiertas << u; }
};

class PestanaPedidosTest : public test::DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        theme::set_tema(QStringLiteral("oscuro"));
        engine = std::make_unique<Engine>(std::make_unique<test::FakeMediaBackend>());
        // Made before the window, so the tab finds this remote side through the engine and does
        // not bring its own.
        remoto = std::make_unique<RemotoEngine>(*engine);
        abrir();
    }
    void TearDown() override
    {
        // Reverse order of creation: the window uses the remote side, and both refer to the
        // engine.
        ventana.reset();
        remoto.reset();
        engine.reset();
        certificados::usar_paquete(QString());
        DataFolderTest::TearDown();
    }
    void abrir()
    {
        // Assigning alone would build the new window while the old one still lived. The new tab
        // could then find the remote side of a tab about to go, in the case where the tab owns it.
        ventana.reset();
        ventana = std::make_unique<VentanaAdmin>(*engine);
        tab = ventana->findChild<PestanaPedidos*>();
        ASSERT_NE(tab, nullptr);
    }
    // Types into a field and finishes the edit, as the operator does.
    static void escribir(QLineEdit* campo, const QString& texto)
    {
        // Real key presses are needed because setText does not emit editingFinished, and the tab
        // saves on that signal. Select all plus Backspace clears the old content first, and Return
        // ends the edit.
        campo->setFocus();
        campo->selectAll();
        QTest::keyClick(campo, Qt::Key_Backspace);
        QTest::keyClicks(campo, texto);
        QTest::keyClick(campo, Qt::Key_Return);
    }
    // The label holds rich text, so the string includes the colour codes. That lets the tests look
    // for a theme colour as well as for words.
    QString estado() const { return tab->etiqueta_estado()->text(); }
    // Asks the configuration on each call, so it gives what is stored now and not what the field
    // shows.
    QString cfg(const char* k) const { return get_config().get(QString::fromLatin1(k)); }

    std::unique_ptr<Engine> engine;
    std::unique_ptr<RemotoEngine> remoto;
    std::unique_ptr<VentanaAdmin> ventana;
    PestanaPedidos* tab = nullptr;
};

TEST_F(PestanaPedidosTest, DireccionPublicaYPuertoDelCertificado)
{
    struct {
        const char* servidor;
        const char* id;
        const char* publica;
    } publicas[] = {
        {"wss://relay.bar.com/", "XIRO-4821", "https://relay.bar.com/r/XIRO-4821"},
        {"  ws://10.0.0.5:8080//  ", " X1 ", "http://10.0.0.5:8080/r/X1"},
        {"wss://relay.bar.com", "", ""},
        {"", "X1", ""},
    };
    for (const auto& c : publicas)
        EXPECT_EQ(PestanaPedidos::url_publica(QString::fromLatin1(c.servidor), QString::fromLatin1(c.id)),
            QString::fromLatin1(c.publica))
            << c.servidor;

    struct {
        const char* servidor;
        const char* host;
        int puerto;
    } destinos[] = {
        {"relay.bar.com:8443", "relay.bar.com", 8443},
        {"ws://relay.bar.com", "relay.bar.com", 80},
        {"http://relay.bar.com/x", "relay.bar.com", 80},
        {"relay.bar.com", "relay.bar.com", 443},
        {"wss://relay.bar.com/", "relay.bar.com", 443},
        {"wss://relay.bar.com:9000", "relay.bar.com", 9000},
        {"wss://", "", 443},
    };
    for (const auto& c : destinos) {
        const auto [host, puerto] = PestanaPedidos::destino_certificado(QString::fromLatin1(c.servidor));
        EXPECT_EQ(host, QString::fromLatin1(c.host)) << c.servidor;
        EXPECT_EQ(puerto, c.puerto) << c.servidor;
    }
}

TEST_F(PestanaPedidosTest, GuardaAlTerminarCadaCampoYElQrSigueAlIdentificador)
{
    // With no address to encode, the label shows an instruction in place of the picture.
    EXPECT_EQ(tab->etiqueta_qr()->text(), QStringLiteral("Completa los datos del servidor\npara generar el codigo"));
    EXPECT_EQ(tocalia::test::AccesoPedidos::campo_secreto(*tab)->echoMode(), QLineEdit::Password);
    // The server is stored as typed, final slash included; the slash is dropped when the public
    // address is built, as the check on url_publica_relay shows.
    escribir(tocalia::test::AccesoPedidos::campo_servidor(*tab), QStringLiteral("wss://relay.bar.com/"));
    escribir(tocalia::test::AccesoPedidos::campo_identificador(*tab), QStringLiteral("xiro-4821"));
    escribir(tocalia::test::AccesoPedidos::campo_secreto(*tab), QStringLiteral("  s3creto  "));
    // The PIN is handled as text, so its leading zeros survive.
    escribir(tocalia::test::AccesoPedidos::campo_pin(*tab), QStringLiteral("0042"));
    EXPECT_EQ(cfg("relay_url"), QStringLiteral("wss://relay.bar.com/"));
    EXPECT_EQ(cfg("relay_id"), QStringLiteral("XIRO-4821"));
    EXPECT_EQ(tocalia::test::AccesoPedidos::campo_identificador(*tab)->text(), QStringLiteral("xiro-4821"))
        << "the field keeps what was typed";
    // The blanks around the secret are cut before it is stored.
    EXPECT_EQ(cfg("relay_secreto"), QStringLiteral("s3creto"));
    EXPECT_EQ(cfg("relay_pin"), QStringLiteral("0042"));
    EXPECT_EQ(test::AccesoPedidos::url_publica_relay(*tab), QStringLiteral("https://relay.bar.com/r/XIRO-4821"));

    // A new window starts from the stored fields and draws the QR silently.
    abrir();
    // The new field is filled from the configuration, hence the upper case form that the old field
    // did not show.
    EXPECT_EQ(tocalia::test::AccesoPedidos::campo_identificador(*tab)->text(), QStringLiteral("XIRO-4821"));
    // A QLabel holds either a picture or a text, so a drawn QR also means that the instruction is
    // gone.
    EXPECT_FALSE(tab->etiqueta_qr()->pixmap().isNull());
    EXPECT_TRUE(tab->etiqueta_qr()->text().isEmpty());
}

TEST_F(PestanaPedidosTest, SinIdentificadorNoConectaYLoDice)
{
    escribir(tocalia::test::AccesoPedidos::campo_servidor(*tab), QStringLiteral("wss://relay.bar.com"));
    Respuestas r;
    // Each step below queues one answer just before its action. The same Respuestas serves all
    // four boxes, and ultimo reads the newest.
    r.boton();
    tab->boton_conectar()->click();
    const QString visto = ultimo(r);
    EXPECT_TRUE(visto.startsWith(QStringLiteral("Conexion a la nube\n")));
    EXPECT_TRUE(visto.contains(QStringLiteral("Completa el servidor y el identificador.\n\nLos obtienes en el panel "
                                              "del relay, al dar de alta esta tocalia.")))
        << visto.toStdString();
    EXPECT_EQ(remoto->relay(), nullptr);
    // The refusal must not leave the relay marked as active.
    EXPECT_EQ(cfg("relay_activo"), QStringLiteral("0"));
    EXPECT_EQ(cfg("relay_url"), QStringLiteral("wss://relay.bar.com")) << "the fields were saved";

    // Without an address, the QR and the browser say what is missing and
    // "Guardar QR" opens no file dialog.
    r.boton();
    test::AccesoPedidos::guardar_qr(*tab);
    EXPECT_EQ(ultimo(r), QStringLiteral("Codigo QR\nPrimero completa los datos del servidor y pulsa 'Actualizar QR'."));
    r.boton();
    test::AccesoPedidos::abrir_relay(*tab);
    EXPECT_EQ(ultimo(r), QStringLiteral("Probar en el navegador\nCompleta primero el servidor y el identificador."));
    r.boton();
    // With false the missing data is reported in a box, unlike the silent drawing when a window
    // opens.
    test::AccesoPedidos::qr_relay(*tab, false);
    EXPECT_EQ(ultimo(r), QStringLiteral("Codigo QR\nCompleta primero el servidor y el identificador."));
    EXPECT_TRUE(r.terminadas());
    EXPECT_TRUE(r.inesperados.isEmpty()) << test::describir(r.vistos).toStdString();
    for (const test::Visto& v : r.vistos)
        EXPECT_NE(v.clase, QStringLiteral("file")) << "no file dialog without a QR";
}

TEST_F(PestanaPedidosTest, ConectaContraUnRelayRealSigueElEstadoYLosPines)
{
    test::RelayDePrueba relay;
    ASSERT_TRUE(relay.escuchar());
    // A distinctive text, so that finding it in the status or the log could not be a coincidence.
    const QString secreto = QStringLiteral("no-lo-muestres-9f2c");
    escribir(tocalia::test::AccesoPedidos::campo_servidor(*tab), relay.url());
    escribir(tocalia::test::AccesoPedidos::campo_identificador(*tab), QStringLiteral("xiro-4821"));
    escribir(tocalia::test::AccesoPedidos::campo_secreto(*tab), secreto);
    EXPECT_TRUE(estado().contains(QStringLiteral("Sin conectar a la nube")));
    EXPECT_TRUE(estado().contains(theme::p().texto_tenue));

    tab->boton_conectar()->click();
    // The wish to be connected is stored by the click itself, before the relay has answered
    // anything.
    EXPECT_EQ(cfg("relay_activo"), QStringLiteral("1"));
    EXPECT_EQ(tab->boton_conectar()->text(), QStringLiteral("Desconectar"));
    // The relay gets one "hola" for each connection; waiting for it proves that the link is open
    // before its contents are read.
    ASSERT_TRUE(esperar_hasta([&] { return relay.cuantos("hola") == 1; }, 15000));
    const ordered_json hola = relay.de_tipo("hola").front();
    EXPECT_EQ(hola["tocalia_id"], "XIRO-4821");
    EXPECT_EQ(hola["secreto"], secreto.toStdString());
    // The status line follows the connection on its own timer.
    ASSERT_TRUE(esperar_hasta([&] { return estado().contains(QStringLiteral("\u25CF Conectado")); }, 10000));
    const QString publica = relay.url().chopped(1).replace(QStringLiteral("ws://"), QStringLiteral("http://")) +
        QStringLiteral("/r/XIRO-4821");
    EXPECT_TRUE(estado().contains(QStringLiteral("Los clientes entran a </span>") + publica)) << estado().toStdString();
    EXPECT_TRUE(estado().contains(theme::p().ok));
    EXPECT_EQ(test::AccesoPedidos::url_publica_relay(*tab), publica);

    // A new room PIN reaches the open connection without reconnecting.
    Respuestas r;
    // Queued before the loop, because the click on the button opens the box with the new PIN.
    r.boton();
    // The button is found by its caption among the tab's children.
    for (QPushButton* b : tab->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Generar uno nuevo"))
            b->click();
    const QString pin = tocalia::test::AccesoPedidos::campo_pin(*tab)->text();
    ASSERT_EQ(pin.size(), 4);
    EXPECT_EQ(ultimo(r),
        QStringLiteral("PIN de sala\nEl nuevo PIN es:\n\n        ") + pin +
            QStringLiteral("\n\nPonlo a la vista solo dentro del local. Los que ya estaban conectados\n"
                           "tendran que escribirlo de nuevo."));
    EXPECT_EQ(cfg("relay_pin"), pin);
    // The PIN travels as a message of its own, and the connection count staying at 1 shows that
    // the link was not reopened for it.
    ASSERT_TRUE(esperar_hasta([&] { return relay.cuantos("pin") == 1; }, 10000));
    EXPECT_EQ(relay.de_tipo("pin").front()["pin"], pin.toStdString());
    EXPECT_EQ(relay.conexiones, 1);

    // What the operator is still typing survives the refresh; a PIN set by
    // the relay's panel then shows in the tab.
    tocalia::test::AccesoPedidos::campo_pin(*tab)->setText(QStringLiteral("55"));
    test::AccesoPedidos::refrescar_relay(*tab);
    EXPECT_EQ(tocalia::test::AccesoPedidos::campo_pin(*tab)->text(), QStringLiteral("55"));
    relay.enviar({{"tipo", "ajuste"}, {"pin", "7731"}});
    ASSERT_TRUE(esperar_hasta(
        [&] { return tocalia::test::AccesoPedidos::campo_pin(*tab)->text() == QStringLiteral("7731"); }, 10000));
    EXPECT_EQ(cfg("relay_pin"), QStringLiteral("7731"));

    // A dropped connection shows as reconnecting, then on line again.
    relay.cortar();
    // This state passes once the link is back, so it is waited for right after the cut. The longer
    // limit on the next wait leaves room for the retry.
    ASSERT_TRUE(esperar_hasta([&] { return estado().contains(QStringLiteral("\u25CF Reconectando")); }, 10000));
    EXPECT_TRUE(estado().contains(theme::p().acento));
    ASSERT_TRUE(esperar_hasta([&] { return estado().contains(QStringLiteral("\u25CF Conectado")); }, 20000));

    // The secret shows nowhere.
    EXPECT_FALSE(estado().contains(secreto));
    EXPECT_FALSE(ventana->log_widget()->toPlainText().contains(secreto));

    // The same button disconnects while a link is active. The relay object then goes away, and the
    // stored flag keeps the program from counting as connected.
    tab->boton_conectar()->click();
    EXPECT_EQ(remoto->relay(), nullptr);
    EXPECT_EQ(cfg("relay_activo"), QStringLiteral("0"));
    EXPECT_TRUE(estado().contains(QStringLiteral("Sin conectar a la nube")));
    EXPECT_EQ(tab->boton_conectar()->text(), QStringLiteral("Conectar"));
}

TEST_F(PestanaPedidosTest, ElQrMostradoYElGuardadoLlevanLaDireccionPublicaYNuncaElSecreto)
{
    QTemporaryDir dir;
    // Makes a long but well formed host: 60 + 1 + 55 + 4 = 120 characters, with both labels under
    // the 63 that DNS allows. With the identifier of 5 + 115 = 120, the public address reaches 8 +
    // 120 + 3 + 120 = 251 characters.
    const QString host =
        QString(60, QLatin1Char('a')) + QLatin1Char('.') + QString(55, QLatin1Char('b')) + QStringLiteral(".com");
    const QString largo = QStringLiteral("XIRO-") + QString(115, QLatin1Char('7'));
    const QString secreto = QStringLiteral("secreto-que-no-va");
    struct {
        QString servidor, id, publica;
    } casos[] = {
        {QStringLiteral("wss://bar.com"), QStringLiteral("x1"), QStringLiteral("https://bar.com/r/X1")},
        {QStringLiteral("wss://") + host + QLatin1Char('/'), largo, QStringLiteral("https://") + host + "/r/" + largo},
    };
    // The short case encodes 20 characters and the long one 251, so both a sparse and a dense code
    // have to stay readable.
    for (const auto& c : casos) {
        escribir(tocalia::test::AccesoPedidos::campo_servidor(*tab), c.servidor);
        escribir(tocalia::test::AccesoPedidos::campo_identificador(*tab), c.id);
        escribir(tocalia::test::AccesoPedidos::campo_secreto(*tab), secreto);
        test::AccesoPedidos::qr_relay(*tab);
        const QPixmap mostrado = tab->etiqueta_qr()->pixmap();
        ASSERT_FALSE(mostrado.isNull());
        // The picture on screen is bounded by a size that follows the theme's scale; the saved one
        // further down has fixed bounds in pixels.
        EXPECT_LE(mostrado.width(), theme::px(300));
        const QString png_mostrado = dir.filePath(QStringLiteral("mostrado.png"));
        // Written to disk because the QR reader takes a file.
        ASSERT_TRUE(mostrado.save(png_mostrado));

        // The length of the identifier makes the name unique, mesas-2.png and mesas-120.png, so
        // the second case cannot pass by reading the file of the first.
        const QString destino = dir.filePath(QStringLiteral("mesas-%1.png").arg(c.id.size()));
        QString propuesto;
        Respuestas r;
        r.con([&](QWidget* w) {
            // Taken before the test types its own path, as this is the moment when the dialog
            // still holds the proposed name.
            if (auto* d = qobject_cast<QFileDialog*>(w))
                propuesto = d->selectedFiles().value(0);
            Respuestas::escribir_carpeta(w, destino);
        });
        test::AccesoPedidos::guardar_qr(*tab);
        ASSERT_EQ(r.vistos.size(), 1);
        EXPECT_EQ(r.vistos[0].clase, QStringLiteral("file"));
        EXPECT_EQ(r.vistos[0].titulo, QStringLiteral("Guardar codigo QR"));
        // The proposed name carries the identifier in upper case, QR-X1.png for "x1".
        EXPECT_TRUE(propuesto.endsWith(QStringLiteral("QR-%1.png").arg(c.id.toUpper()))) << propuesto.toStdString();
        const QImage guardado(destino);
        ASSERT_FALSE(guardado.isNull());
        EXPECT_LE(guardado.width(), 900);
        EXPECT_GT(guardado.width(), 800);
        EXPECT_TRUE(ventana->log_widget()->toPlainText().contains(QStringLiteral("QR guardado en ") + destino));

        // Both pictures are decoded and must hold exactly the public address, which rules out the
        // secret for the screen as well as for the file.
        for (const QString& png : {png_mostrado, destino}) {
            const QString leido = test::leer_qr(png);
            EXPECT_EQ(leido, c.publica) << png.toStdString();
            EXPECT_FALSE(leido.contains(secreto));
        }
    }
    // A cancelled dialog writes nothing and logs nothing.
    const int lineas = ventana->log_widget()->blockCount();
    Respuestas r;
    r.cancelar();
    test::AccesoPedidos::guardar_qr(*tab);
    EXPECT_TRUE(r.terminadas());
    EXPECT_EQ(ventana->log_widget()->blockCount(), lineas);
}

TEST_F(PestanaPedidosTest, UnQrQueNoSePuedeHacerDiceElPorqueYDejaLaDireccion)
{
    escribir(tocalia::test::AccesoPedidos::campo_servidor(*tab), QStringLiteral("wss://relay.bar.com"));
    escribir(tocalia::test::AccesoPedidos::campo_identificador(*tab), QStringLiteral("x1"));
    test::AccesoPedidos::qr_relay(*tab);
    // Makes sure there is a picture first; otherwise its absence later would prove nothing.
    ASSERT_FALSE(tab->etiqueta_qr()->pixmap().isNull());
    // Beyond what the largest code holds even in its compact modes.
    const QString enorme = QString(4000, QLatin1Char('Y'));
    escribir(tocalia::test::AccesoPedidos::campo_identificador(*tab), enorme);
    test::AccesoPedidos::qr_relay(*tab);
    EXPECT_TRUE(tab->etiqueta_qr()->pixmap().isNull()) << "the old picture must not stay for the new address";
    EXPECT_EQ(tab->etiqueta_qr()->text(),
        QStringLiteral("La direccion es demasiado larga para un codigo QR (4024 caracteres).\n\nDireccion:\n"
                       "https://relay.bar.com/r/") +
            enorme);
    Respuestas r;
    r.cancelar();  // closes a file dialog too, should one come
    test::AccesoPedidos::guardar_qr(*tab);
    // A code that cannot be made counts as no code, so saving stops at this message.
    EXPECT_EQ(ultimo(r), QStringLiteral("Codigo QR\nPrimero completa los datos del servidor y pulsa 'Actualizar QR'."));
}

TEST_F(PestanaPedidosTest, ProbarEnElNavegadorAbreLaDireccionPublica)
{
    Receptor receptor;
    // From here https addresses go to the receptor and no browser opens. The handler is removed
    // before the checks, since the registration is global and the receptor ends with the test.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &receptor, "abrir");
    escribir(tocalia::test::AccesoPedidos::campo_servidor(*tab), QStringLiteral("wss://relay.bar.com"));
    escribir(tocalia::test::AccesoPedidos::campo_identificador(*tab), QStringLiteral("x1"));
    test::AccesoPedidos::abrir_relay(*tab);
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    // Has to be an ASSERT: front() on an empty list is undefined.
    ASSERT_EQ(receptor.abiertas.size(), 1);
    EXPECT_EQ(receptor.abiertas.front(), QUrl(QStringLiteral("https://relay.bar.com/r/X1")));
}

// One certificate check through the button: the button is disabled while it
// runs off the GUI thread, and the lines come back in the text dialog.
QString revisar(PestanaPedidos& tab, const QString& servidor, QString* titulo = nullptr)
{
    // The edit is not finished here, so the check must work with the text in the field and not
    // with the stored server.
    tocalia::test::AccesoPedidos::campo_servidor(tab)->setText(servidor);
    QString visto;
    int vueltas = 0;
    QTimer latido;
    // A heartbeat every 5 ms. It can beat only while the event loop runs, so a check that held the
    // GUI thread throughout would leave the count at zero.
    QObject::connect(&latido, &QTimer::timeout, [&] { ++vueltas; });
    latido.start(5);
    Respuestas r;
    r.con([&](QWidget* w) {
        if (titulo)
            *titulo = w->windowTitle();
        auto* d = qobject_cast<DialogoTexto*>(w);
        // Some other dialog still ends the wait, and its title lands in the returned text, where
        // the caller's failed check will print it.
        visto = d ? d->navegador()->toPlainText() : QStringLiteral("(otro dialogo) ") + w->windowTitle();
        static_cast<QDialog*>(w)->accept();
    });
    tab.boton_certificado()->click();
    // The click returns with the work still going on; these two states are what prevents a second
    // check from starting meanwhile.
    EXPECT_TRUE(tab.revisando_certificado());
    EXPECT_FALSE(tab.boton_certificado()->isEnabled());
    EXPECT_TRUE(esperar_hasta([&] { return !visto.isEmpty(); }, 60000));
    // A wait of its own, because the text is taken while the dialog is still open, possibly before
    // the tab is back to normal.
    EXPECT_TRUE(esperar_hasta([&] { return tab.boton_certificado()->isEnabled(); }, 5000));
    EXPECT_FALSE(tab.revisando_certificado());
    EXPECT_GT(vueltas, 0) << "the GUI thread kept running";
    return visto;
}

TEST_F(PestanaPedidosTest, RevisarElCertificadoFueraDelHiloDeLaVentana)
{
    // Declared before the server, so the certificate files are removed after the server has
    // stopped.
    QTemporaryDir dir;
    const test::Pki pki = test::crear_pki(dir.path());
    // The test authority becomes the application's own bundle but is unknown to Windows. The first
    // of the two checks therefore fails and the second passes, which leads to the advice about the
    // missing root.
    certificados::usar_paquete(pki.ca);
    test::ServidorOpenssl con_ca(pki);
    QString titulo;
    QString lineas = revisar(*tab, QStringLiteral("wss://localhost:%1").arg(con_ca.puerto()), &titulo);
    // The title names the host in upper case, without scheme or port.
    EXPECT_EQ(titulo, QStringLiteral("CERTIFICADO DE LOCALHOST"));
    EXPECT_TRUE(lineas.contains(QStringLiteral("Con las raices de Windows: no valida: "))) << lineas.toStdString();
    EXPECT_TRUE(lineas.contains(QStringLiteral("valida correctamente")));
    EXPECT_TRUE(lineas.contains(QStringLiteral("A este Windows le falta la raiz en su almacen, pero la\n"
                                               "aplicacion la lleva dentro, asi que la conexion funciona.")))
        << lineas.toStdString();

    QTemporaryDir dir2;
    const test::Pki propio = test::autofirmado(dir2.path());
    test::ServidorOpenssl autofirmado(propio);
    lineas = revisar(*tab, QStringLiteral("localhost:%1").arg(autofirmado.puerto()));
    // A self-signed certificate hangs from neither set of roots, so both checks report a failure.
    EXPECT_EQ(lineas.count(QStringLiteral("no valida: ")), 2) << lineas.toStdString();
    EXPECT_TRUE(lineas.contains(QStringLiteral("No valida ni con las raices propias. Las causas tipicas:")));
    EXPECT_TRUE(lineas.contains(QStringLiteral("  - el certificado del servidor es autofirmado o esta vencido")));

    const int cerrado = test::puerto_cerrado();
    lineas = revisar(*tab, QStringLiteral("wss://localhost:%1/").arg(cerrado));
    // Nothing listens on this port. The report has to blame the connection and not pass judgement
    // on a certificate it never received.
    EXPECT_TRUE(lineas.contains(QStringLiteral("No hay conexion con localhost:%1, asi que no se llego a").arg(cerrado)))
        << lineas.toStdString();
    EXPECT_TRUE(lineas.contains(QStringLiteral("no se pudo conectar: ")));
    EXPECT_FALSE(lineas.contains(QStringLiteral("valida correctamente")));

    // Empty and unreadable addresses are refused before any connection.
    Respuestas r;
    for (auto [servidor, texto] : {std::pair{"   ", "Escribe primero la direccion del servidor."},
             std::pair{"wss://", "No entiendo la direccion 'wss://'.\n\nTiene que ser algo como  wss://"}}) {
        tocalia::test::AccesoPedidos::campo_servidor(*tab)->setText(QString::fromLatin1(servidor));
        r.boton();
        tab->boton_certificado()->click();
        EXPECT_TRUE(ultimo(r).contains(QString::fromLatin1(texto))) << ultimo(r).toStdString();
        EXPECT_FALSE(tab->revisando_certificado());
    }
}

TEST_F(PestanaPedidosTest, UnChequeoQueVuelveConLaVentanaCerradaNoAbreNada)
{
    // A closed port lets the check end by itself, in failure, with no server needed.
    tocalia::test::AccesoPedidos::campo_servidor(*tab)->setText(
        QStringLiteral("localhost:%1").arg(test::puerto_cerrado()));
    Respuestas r;
    tab->boton_certificado()->click();
    // The window has to close while the check is running, or the case under test would not arise.
    ASSERT_TRUE(tab->revisando_certificado());
    ventana->reject();  // closing, as "Cerrar y volver" does
    // The tab outlives reject(), as the fixture still owns the window, so the button can be
    // watched to learn that the result has come back.
    ASSERT_TRUE(esperar_hasta([&] { return tab->boton_certificado()->isEnabled(); }, 60000));
    // A short extra time in which a late dialog would still be seen.
    test::esperar(100);
    EXPECT_TRUE(r.vistos.isEmpty()) << test::describir(r.vistos).toStdString();
}

TEST_F(PestanaPedidosTest, UnaEscrituraRechazadaSeAvisaSinCerrarNada)
{
    // Stored before the trigger exists; this is the value that must come through the failed write
    // unharmed.
    escribir(tocalia::test::AccesoPedidos::campo_servidor(*tab), QStringLiteral("wss://relay.bar.com"));
    // RAISE(ABORT) makes SQLite reject each update of the table with this message, which should
    // then reach the operator inside the warning.
    db().execute(QStringLiteral("CREATE TRIGGER solo_lectura BEFORE UPDATE ON settings "
                                "BEGIN SELECT RAISE(ABORT, 'disco lleno'); END"));
    Respuestas r;
    r.boton();
    escribir(tocalia::test::AccesoPedidos::campo_identificador(*tab), QStringLiteral("x1"));
    // One failed write gives one warning, not a series of them.
    ASSERT_EQ(r.vistos.size(), 1);
    EXPECT_EQ(r.vistos[0].clase, QStringLiteral("warning"));
    EXPECT_EQ(r.vistos[0].titulo, QStringLiteral("Pedidos por celular"));
    EXPECT_TRUE(r.vistos[0].texto.contains(QStringLiteral("disco lleno"))) << r.vistos[0].texto.toStdString();
    EXPECT_EQ(cfg("relay_url"), QStringLiteral("wss://relay.bar.com"));
}

TEST_F(PestanaPedidosTest, SinLadoRemotoDelMotorLaPestanaTraeElSuyo)
{
    // The window goes first because its tab is using the remote side. After that the engine knows
    // of none, which is the starting point of this test.
    ventana.reset();
    remoto.reset();
    EXPECT_EQ(RemotoEngine::de(*engine), nullptr);
    abrir();
    EXPECT_EQ(RemotoEngine::de(*engine), &tab->remoto());
    // The remote side that the tab brought leaves with the window, and the engine must not keep
    // pointing at it.
    ventana.reset();
    EXPECT_EQ(RemotoEngine::de(*engine), nullptr);
    remoto = std::make_unique<RemotoEngine>(*engine);
    abrir();
    EXPECT_EQ(&tab->remoto(), remoto.get()) << "the engine's own remote side when there is one";
}

}  // namespace
}  // namespace tocalia::ui

#include "admin_pedidos_test.moc"

namespace tocalia::ui {
namespace {

// "Guardar QR" takes the address from the fields as they stand: a changed
// identifier saves the new address at full size, emptied fields refuse.
TEST_F(PestanaPedidosTest, ElQrGuardadoEsElDeLosCamposComoEstan)
{
    // Covers the gap between the picture on screen and the fields: the first is drawn for "viejo",
    // while the second have already moved on.
    QTemporaryDir dir;
    escribir(tocalia::test::AccesoPedidos::campo_servidor(*tab), QStringLiteral("wss://bar.com"));
    escribir(tocalia::test::AccesoPedidos::campo_identificador(*tab), QStringLiteral("viejo"));
    test::AccesoPedidos::qr_relay(*tab);
    ASSERT_FALSE(tab->etiqueta_qr()->pixmap().isNull());
    // Typed without finishing the edit: what the screen shows is what counts.
    tocalia::test::AccesoPedidos::campo_identificador(*tab)->setText(QStringLiteral("nuevo"));
    const QString destino = dir.filePath(QStringLiteral("mesas.png"));
    {
        // The inner block ends this Respuestas before the next one is created, so the later box is
        // answered and recorded by that one alone.
        test::Respuestas r;
        r.con([&](QWidget* w) { test::Respuestas::escribir_carpeta(w, destino); });
        test::AccesoPedidos::guardar_qr(*tab);
    }
    const QImage guardado(destino);
    ASSERT_FALSE(guardado.isNull());
    EXPECT_GT(guardado.width(), 800);
    // The decoded text proves that saving encoded the current field, in upper case, and did not
    // reuse the picture on screen.
    EXPECT_EQ(test::leer_qr(destino), QStringLiteral("https://bar.com/r/NUEVO"));

    // clear() does not finish the edit either, so the stored identifier cannot stand in for the
    // emptied field.
    tocalia::test::AccesoPedidos::campo_identificador(*tab)->clear();
    test::Respuestas r;
    r.boton();
    test::AccesoPedidos::guardar_qr(*tab);
    ASSERT_EQ(r.vistos.size(), 1);
    EXPECT_EQ(r.vistos[0].clase, QStringLiteral("information"));
    EXPECT_TRUE(tab->etiqueta_qr()->pixmap().isNull()) << "the old picture is gone";
}

}  // namespace
}  // namespace tocalia::ui
