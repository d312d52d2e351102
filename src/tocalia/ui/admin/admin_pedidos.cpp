/*
 * Edits the relay settings, starts and stops the relay client, and shows its state and the QR code
 * of the public address. The stored settings are the meeting point: the fields are saved to them,
 * and connecting reads them back, as does the address when the client's own answer does not apply.
 * A timer polls the client to redraw the status line and to bring in a PIN changed elsewhere. The
 * certificate check is the one job on another thread; its result returns to the GUI thread through
 * the thread's finished signal.
 */
#include "tocalia/ui/admin/admin_pedidos.h"

#include "tocalia/core/certificados.h"
#include "tocalia/core/config.h"
#include "tocalia/remote/api.h"
#include "tocalia/remote/relay.h"
#include "tocalia/ui/admin/admin.h"
#include "tocalia/ui/admin/qr.h"
#include "tocalia/ui/admin/uihelpers.h"
#include "tocalia/ui/screen/dialogos.h"
#include "tocalia/ui/theme.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QThread>
#include <QTime>
#include <QUrl>
#include <QVBoxLayout>
#include <utility>

namespace tocalia::ui {

using theme::px;

namespace {

const QString AYUDA_TITULO = QStringLiteral("Conexion a la nube");
const QString TITULO_PESTANA = QStringLiteral("Pedidos por celular");

}  // namespace

QString PestanaPedidos::ayuda()
{
    return QStringLiteral("COMO FUNCIONA\n"
                          "  La tocalia abre por si misma una conexion de salida hacia tu servidor\n"
                          "  (el relay) y la mantiene viva. Los clientes hablan solo con tu dominio,\n"
                          "  nunca con este equipo.\n"
                          "\n"
                          "    celular del cliente (datos moviles)\n"
                          "        |\n"
                          "        v\n"
                          "    https://tudominio.com/r/IDENTIFICADOR\n"
                          "        |\n"
                          "    [ tu servidor ]\n"
                          "        ^\n"
                          "        |  conexion de salida\n"
                          "    [ esta tocalia ]\n"
                          "\n"
                          "VENTAJAS\n"
                          "  \u00B7 No hay que abrir puertos en el router ni contratar IP fija.\n"
                          "  \u00B7 El QR es fijo: apunta a tu dominio y no a una direccion que cambia,\n"
                          "    asi que se imprime una vez.\n"
                          "  \u00B7 Si se cae internet la musica no para: la tocalia sigue con su\n"
                          "    biblioteca local y se reconecta sola.\n"
                          "\n"
                          "LOS TRES DATOS\n"
                          "  Servidor, identificador y secreto los da el panel de tu servidor al\n"
                          "  dar de alta esta tocalia. El secreto es como una contrasena: no lo\n"
                          "  compartas.\n"
                          "\n"
                          "PIN DE SALA\n"
                          "  El QR se puede abrir desde cualquier lugar de internet. Con un PIN solo\n"
                          "  piden canciones los que estan en el local: muestralo solo adentro y\n"
                          "  cambialo cuando quieras. Los que ya estaban conectados tendran que\n"
                          "  escribir el nuevo.");
}

namespace {

QString sin_barras_finales(QString s)
{
    while (s.endsWith(QLatin1Char('/')))
        s.chop(1);
    return s;
}

const QString TEXTO_QR_INICIAL = QStringLiteral("Completa los datos del servidor\npara generar el codigo");

}  // namespace

QString PestanaPedidos::url_publica(const QString& servidor, const QString& identificador)
{
    QString base = sin_barras_finales(servidor.trimmed());
    const QString id = identificador.trimmed();
    // Either part missing means there is no address, and callers test for the empty string.
    if (base.isEmpty() || id.isEmpty())
        return {};
    if (base.startsWith(QLatin1String("wss://")))
        base = QStringLiteral("https://") + base.mid(6);
    else if (base.startsWith(QLatin1String("ws://")))
        base = QStringLiteral("http://") + base.mid(5);
    return base + QStringLiteral("/r/") + id;
}

std::pair<QString, int> PestanaPedidos::destino_certificado(const QString& servidor)
{
    const QString texto = servidor.trimmed();
    // A text without "//" gets it in front, so that QUrl reads a host. Otherwise
    // "relay.tudominio.com:8443" would be parsed as a scheme followed by a path, and the host
    // would come out empty.
    const QUrl url(texto.contains(QLatin1String("//")) ? texto : QStringLiteral("//") + texto);
    const QString esquema = url.scheme().toLower();
    const int defecto = (esquema == QLatin1String("ws") || esquema == QLatin1String("http")) ? 80 : 443;
    return {url.host(), url.port(defecto)};
}

// The lines are escaped after joining, so markup characters inside them show as plain text while
// the tags around them still work.
QString PestanaPedidos::texto_certificado(const QStringList& lineas)
{
    // Fixed-width, so the two attempts' details line up.
    return QStringLiteral("<pre style=\"white-space: pre-wrap\">") + lineas.join(QLatin1Char('\n')).toHtmlEscaped() +
        QStringLiteral("</pre>");
}

PestanaPedidos::PestanaPedidos(VentanaAdmin& ventana, QWidget* parent)
    : PestanaAdmin(parent)
    , ventana_(ventana)
{
    // From here on `remoto_` is valid whichever side it points to. `propio_` is set only when the
    // tab had to make its own engine, and then it owns it.
    remoto_ = RemotoEngine::de(ventana.engine());
    if (!remoto_) {
        propio_ = std::make_unique<RemotoEngine>(ventana.engine());
        remoto_ = propio_.get();
    }
    Config& cfg = get_config();

    QVBoxLayout* columna = uihelpers::pestana_con_scroll(this);

    auto* fila = new QHBoxLayout;
    fila->setSpacing(px(16));

    // Left: the connection.
    auto [izq, vizq] = uihelpers::grupo(QStringLiteral("Conexion con el servidor"), 10);
    vizq->addLayout(uihelpers::titulo_con_ayuda(this, QStringLiteral("COMO FUNCIONA"), AYUDA_TITULO, ayuda()));
    vizq->addWidget(uihelpers::nota(
        QStringLiteral("La tocalia se conecta sola a tu servidor; no hay que abrir puertos ni contratar IP fija. "
                       "Los tres datos los entrega el panel de tu servidor.")));
    QFormLayout* form = uihelpers::formulario();
    servidor_ = new QLineEdit(cfg.get(QStringLiteral("relay_url")));
    servidor_->setPlaceholderText(EJEMPLO_SERVIDOR);
    identificador_ = new QLineEdit(cfg.get(QStringLiteral("relay_id")));
    identificador_->setPlaceholderText(QStringLiteral("XIRO-4821"));
    identificador_->setMaximumWidth(px(240));
    secreto_ = new QLineEdit(cfg.get(QStringLiteral("relay_secreto")));
    secreto_->setEchoMode(QLineEdit::Password);
    secreto_->setPlaceholderText(QStringLiteral("el secreto que dio el panel"));
    // Remembered together with the field's first text, so the first refresh sees a change only if
    // the setting really moved.
    pin_mostrado_ = cfg.get(QStringLiteral("relay_pin"));
    pin_ = new QLineEdit(pin_mostrado_);
    pin_->setPlaceholderText(QStringLiteral("Vacio = sin PIN"));
    pin_->setMaximumWidth(px(180));
    auto* fila_pin = new QHBoxLayout;
    fila_pin->setSpacing(px(8));
    fila_pin->addWidget(pin_);
    fila_pin->addWidget(
        uihelpers::boton(QStringLiteral("Generar uno nuevo"), a_salvo(&PestanaPedidos::nuevo_pin_sala)));
    fila_pin->addStretch(1);
    form->addRow(QStringLiteral("Servidor:"), servidor_);
    form->addRow(QStringLiteral("Identificador:"), identificador_);
    form->addRow(QStringLiteral("Secreto:"), secreto_);
    form->addRow(QStringLiteral("PIN de sala:"), fila_pin);
    vizq->addLayout(form);
    // editingFinished comes on Enter and when the field loses focus, so an edit is stored without
    // a save button. Each field saves all four settings.
    for (QLineEdit* campo : {servidor_, identificador_, secreto_, pin_})
        connect(campo, &QLineEdit::editingFinished, this, a_salvo(&PestanaPedidos::guardar_relay));

    conectar_ = uihelpers::boton(QStringLiteral("Conectar"), a_salvo(&PestanaPedidos::alternar_relay), true);
    certificado_ = uihelpers::boton(QStringLiteral("Revisar el certificado"), [this] { revisar_certificado(); });
    vizq->addLayout(uihelpers::fila_botones(
        {conectar_, uihelpers::boton(QStringLiteral("Probar en el navegador"), a_salvo(&PestanaPedidos::abrir_relay)),
            certificado_}));
    estado_ = new QLabel;
    // The status texts are HTML built in refrescar_relay(), so whatever comes from the client has
    // to be escaped before it goes in.
    estado_->setTextFormat(Qt::RichText);
    estado_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    estado_->setWordWrap(true);
    vizq->addWidget(estado_);
    vizq->addStretch(1);
    fila->addWidget(izq, 1);

    // Right: the QR for the tables.
    auto [der, vder] = uihelpers::grupo(QStringLiteral("Codigo QR para las mesas"));
    der->setMaximumWidth(px(390));
    qr_ = new QLabel(TEXTO_QR_INICIAL);
    qr_->setObjectName(QStringLiteral("nota"));
    qr_->setAlignment(Qt::AlignCenter);
    qr_->setWordWrap(true);
    // The same side that qr_relay() asks for its picture, so the column does not jump when the
    // text gives way to the code.
    qr_->setMinimumSize(px(300), px(300));
    vder->addWidget(qr_);
    // One above the other: side by side they do not fit the column on a
    // 1024-pixel monitor.
    vder->addWidget(uihelpers::boton(QStringLiteral("Actualizar QR"), a_salvo([this] { qr_relay(); })));
    vder->addWidget(uihelpers::boton(QStringLiteral("Guardar QR como imagen"), a_salvo(&PestanaPedidos::guardar_qr)));
    vder->addWidget(uihelpers::nota(QStringLiteral("El QR es fijo: apunta a tu dominio con el identificador de esta "
                                                   "tocalia. Imprimelo una vez y sirve siempre.")));
    fila->addWidget(der);

    columna->addLayout(fila);
    columna->addWidget(uihelpers::nota(QStringLiteral("Si el local se queda sin internet, la tocalia sigue sonando "
                                                      "con su biblioteca local y reintenta la conexion sola.")));
    columna->addStretch(1);

    // A button keeps room for its whole text; a page too narrow scrolls.
    for (QPushButton* boton : findChildren<QPushButton*>())
        if (boton->objectName() != QLatin1String("ayudaBtn"))
            boton->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);

    // The status is polled, so a change in the client can take up to 1.5 s to show.
    refresco_.setInterval(REFRESCO_MS);
    connect(&refresco_, &QTimer::timeout, this, &PestanaPedidos::refrescar_relay);
    refresco_.start();
    refrescar_relay();
    // Silent, because empty fields are normal on a machine not set up yet and should not open a
    // box with the window.
    a_salvo([this] { qr_relay(true); })();
    // A check still running when the window closes ends unseen.
}

// Only builds the slot; the action runs when the returned function is called. The action is moved
// into the closure, which therefore owns it for as long as the connection or button keeps it.
std::function<void()> PestanaPedidos::a_salvo(std::function<void()> accion)
{
    return [this, accion = std::move(accion)] { uihelpers::a_salvo(this, TITULO_PESTANA, accion); };
}

std::function<void()> PestanaPedidos::a_salvo(void (PestanaPedidos::*operacion)())
{
    return a_salvo([this, operacion] { (this->*operacion)(); });
}

PestanaPedidos::~PestanaPedidos()
{
    // The check holds no pointer into the tab, but its thread must not
    // outlive the program.
    if (hilo_certificado_) {
        // Blocks the GUI thread until the check ends. The finished handler is delivered through
        // this thread's event loop, so it cannot run during the wait and delete the same object,
        // which is why the deletion is done here.
        hilo_certificado_->wait();
        delete hilo_certificado_;
    }
}

// The PIN is not among the fields reloaded here; refrescar_relay() brings it in under its own
// rule.
void PestanaPedidos::recargar()
{
    PestanaAdmin::recargar();
    const Config& cfg = get_config();
    for (const auto& [campo, clave] : {std::pair{servidor_, "relay_url"}, std::pair{identificador_, "relay_id"},
             std::pair{secreto_, "relay_secreto"}})
        if (!campo->hasFocus())
            campo->setText(cfg.get(QLatin1String(clave)));
    refrescar_relay();
}

// The flag is raised only while a check is running. Set with none running, it would stay up and
// swallow the answer of the next check.
void PestanaPedidos::detener_trabajos()
{
    descartar_certificado_ = hilo_certificado_ != nullptr;
}

// Stores the fields trimmed, with the identifier in capitals, while the text on screen stays as
// typed. Other code that compares a field with a stored value has to apply the same changes first.
void PestanaPedidos::guardar_relay()
{
    Config& cfg = get_config();
    cfg.set(QStringLiteral("relay_url"), servidor_->text().trimmed());
    cfg.set(QStringLiteral("relay_id"), identificador_->text().trimmed().toUpper());
    cfg.set(QStringLiteral("relay_secreto"), secreto_->text().trimmed());
    cfg.set(QStringLiteral("relay_pin"), pin_->text().trimmed());
    // Keeps the next refresh from taking the operator's own edit for a PIN that came from
    // elsewhere.
    pin_mostrado_ = pin_->text().trimmed();
}

void PestanaPedidos::alternar_relay()
{
    Config& cfg = get_config();
    // What counts is whether a client exists, not whether it is online, so the button also stops
    // one that is still trying to reconnect.
    if (remoto_->relay()) {
        remoto_->detener_relay();
        cfg.set(QStringLiteral("relay_activo"), false);
        refrescar_relay();
        return;
    }
    // Saved before the check below, which reads the settings: a field holding only spaces is
    // stored empty and counts as missing.
    guardar_relay();
    if (cfg.get(QStringLiteral("relay_url")).isEmpty() || cfg.get(QStringLiteral("relay_id")).isEmpty()) {
        QMessageBox::information(this, AYUDA_TITULO,
            QStringLiteral("Completa el servidor y el identificador.\n\n"
                           "Los obtienes en el panel del relay, al dar de alta esta tocalia."));
        return;
    }
    remoto_->iniciar_relay(cfg.get(QStringLiteral("relay_url")), cfg.get(QStringLiteral("relay_id")),
        cfg.get(QStringLiteral("relay_secreto")), cfg.get(QStringLiteral("relay_pin")));
    // Set after the start, so a start that throws leaves the stored flag as it was.
    cfg.set(QStringLiteral("relay_activo"), true);
    refrescar_relay();
}

void PestanaPedidos::nuevo_pin_sala()
{
    // bounded(10000) gives 0 to 9999, and the text is padded with zeros to four digits: 42 becomes
    // "0042".
    const QString pin = QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(10000), 4, 10, QLatin1Char('0'));
    pin_->setText(pin);
    get_config().set(QStringLiteral("relay_pin"), pin);
    pin_mostrado_ = pin;
    // alternar_relay() passes the PIN only when it connects, so one generated later has to be
    // handed to the engine separately.
    remoto_->anunciar_pin_relay(pin);
    QMessageBox::information(this, QStringLiteral("PIN de sala"),
        QStringLiteral("El nuevo PIN es:\n\n        %1\n\n"
                       "Ponlo a la vista solo dentro del local. Los que ya estaban conectados\n"
                       "tendran que escribirlo de nuevo.")
            .arg(pin));
}

// Safe to repeat at every tick: it rewrites the texts from the current state and subscribes to a
// given client only once.
void PestanaPedidos::refrescar_relay()
{
    const Paleta& c = theme::p();
    const ClienteRelay* cliente = remoto_->relay();
    // A PIN set by the relay's panel reaches the setting through the engine;
    // the field follows it, but never overwrites what the operator is typing.
    const QString pin_guardado = get_config().get(QStringLiteral("relay_pin"));
    if (pin_guardado != pin_mostrado_ && !pin_->hasFocus()) {
        pin_mostrado_ = pin_guardado;
        pin_->setText(pin_guardado);
    }
    // No client means the relay is switched off, which is different from a client that exists but
    // is not online.
    if (!cliente) {
        conectar_->setText(QStringLiteral("Conectar"));
        estado_->setText(QStringLiteral("<span style=\"color:%1\">Sin conectar a la nube</span>").arg(c.texto_tenue));
        return;
    }
    conectar_->setText(QStringLiteral("Desconectar"));
    // Without this test each tick would add one more connection to the same client. `escuchado_`
    // is a QPointer and turns null when its client is destroyed, so a later client is noticed even
    // if it lands at the same address. The notice about the other machine belongs to the old
    // client and is cleared.
    if (cliente != escuchado_) {
        escuchado_ = cliente;
        otra_tocalia_.clear();
        // `this` as context object makes the lambda run on the tab's thread, where the label may
        // be touched, even if the client emits from its own.
        connect(cliente, &ClienteRelay::otra_tocalia, this, [this](const QString&) {
            otra_tocalia_ = QTime::currentTime().toString(QStringLiteral("HH:mm"));
            a_salvo (&PestanaPedidos::refrescar_relay)();
        });
    }
    const QString aviso = otra_tocalia_.isEmpty()
        ? QString()
        : QStringLiteral(
              "<br><span style=\"color:%1\">Otra tocalia intento conectarse con este identificador (%2)</span>")
              .arg(c.acento, otra_tocalia_);
    // The pieces go in with a single arg() call, which replaces all the markers in one pass.
    const QString grande = QStringLiteral("<span style=\"color:%1; font-size:%2\">%3</span><br>");
    if (cliente->en_linea()) {
        estado_->setText(grande.arg(c.ok, theme::fuente(17), QStringLiteral("\u25CF Conectado")) +
            QStringLiteral("<span style=\"color:%1\">Los clientes entran a </span>%2")
                .arg(c.texto_tenue, cliente->url_publica().toHtmlEscaped()) +
            aviso);
    } else {
        // Read once, so the emptiness test and the text shown use the same value even if the
        // client changes it in between.
        const QString error = cliente->ultimo_error();
        estado_->setText(grande.arg(c.acento, theme::fuente(17), QStringLiteral("\u25CF Reconectando")) +
            QStringLiteral("<span style=\"color:%1\">%2</span>")
                .arg(c.texto_tenue, (error.isEmpty() ? QStringLiteral("reintentando...") : error).toHtmlEscaped()));
    }
}

// Not a plain getter: when the client's answer does not apply, it saves the fields and works out
// the address from the settings.
QString PestanaPedidos::url_publica_relay()
{
    // The relay's own answer counts only while the fields still name the
    // server and identifier the client was started with.
    const ClienteRelay* cliente = remoto_->relay();
    // The fields are trimmed and capitalised as guardar_relay() does, because the client was
    // started from the stored values. Typing "xiro-4821" still matches a client started as
    // "XIRO-4821".
    if (cliente && cliente->url() == servidor_->text().trimmed() &&
        cliente->tocalia_id() == identificador_->text().trimmed().toUpper()) {
        const QString u = cliente->url_publica();
        if (!u.isEmpty())
            return u;
    }
    guardar_relay();
    const Config& cfg = get_config();
    return url_publica(cfg.get(QStringLiteral("relay_url")), cfg.get(QStringLiteral("relay_id")));
}

// The label ends in one of three states: the hint when there is no address, the reason plus the
// address when no picture could be made, or the picture alone.
void PestanaPedidos::qr_relay(bool silencioso)
{
    const QString url = url_publica_relay();
    if (url.isEmpty()) {
        // No picture may stay up for an address that is gone.
        qr_->setPixmap(QPixmap());
        qr_->setText(TEXTO_QR_INICIAL);
        if (!silencioso)
            QMessageBox::information(
                this, QStringLiteral("Codigo QR"), QStringLiteral("Completa primero el servidor y el identificador."));
        return;
    }
    QString motivo;
    const QPixmap imagen = qr::disponible() ? qr::qr_pixmap(url, px(300), 2, &motivo) : QPixmap();
    if (!qr::disponible())
        motivo = QStringLiteral("Para ver el codigo hay que instalar el generador de codigos QR (libqrencode).");
    if (imagen.isNull()) {
        qr_->setPixmap(QPixmap());
        // The address is still useful without the code, since it can be copied by hand.
        qr_->setText(motivo + QStringLiteral("\n\nDireccion:\n") + url);
        return;
    }
    // The order matters: a QLabel holds either text or a picture, and setting the text after the
    // picture would remove it.
    qr_->setText(QString());
    qr_->setPixmap(imagen);
}

void PestanaPedidos::guardar_qr()
{
    // Drawn again from the fields as they stand, so the picture saved is
    // the address on the screen, never an earlier one.
    qr_relay(true);
    // Covers both an empty address and a picture that could not be drawn, since the silent call
    // above leaves no pixmap in either case.
    if (qr_->pixmap().isNull()) {
        QMessageBox::information(this, QStringLiteral("Codigo QR"),
            QStringLiteral("Primero completa los datos del servidor y pulsa 'Actualizar QR'."));
        return;
    }
    QString id = get_config().get(QStringLiteral("relay_id"));
    if (id.isEmpty())
        id = QStringLiteral("tocalia");
    QFileDialog dialogo(this, QStringLiteral("Guardar codigo QR"), QStringLiteral("QR-%1.png").arg(id),
        QStringLiteral("Imagen PNG (*.png)"));
    dialogo.setAcceptMode(QFileDialog::AcceptSave);
    // A name typed without an extension gets one, so "mesas" becomes "mesas.png". QImage::save()
    // picks the format from that extension.
    dialogo.setDefaultSuffix(QStringLiteral("png"));
    dialogo.setOption(QFileDialog::DontUseNativeDialog);
    if (dialogo.exec() != QDialog::Accepted || dialogo.selectedFiles().isEmpty())
        return;
    const QString destino = dialogo.selectedFiles().constFirst();
    QString motivo;
    // Drawn anew at the saved size rather than enlarged from the label, whose picture depends on
    // the screen scale.
    const QImage imagen = qr::qr_imagen(url_publica_relay(), LADO_QR_GUARDADO, 2, &motivo);
    if (imagen.isNull()) {
        QMessageBox::warning(this, QStringLiteral("Codigo QR"), motivo);
        return;
    }
    if (!imagen.save(destino)) {
        QMessageBox::warning(this, QStringLiteral("Codigo QR"),
            QStringLiteral("No se pudo guardar el QR en %1.\n\nRevisa que la carpeta exista, que se pueda escribir "
                           "en ella y que el nombre termine en .png.")
                .arg(destino));
        return;
    }
    ventana_.registrar_linea(QStringLiteral("QR guardado en %1").arg(destino));
}

// The failure box includes the address, so it can still be typed into a browser or a phone.
void PestanaPedidos::abrir_relay()
{
    const QString url = url_publica_relay();
    if (url.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("Probar en el navegador"),
            QStringLiteral("Completa primero el servidor y el identificador."));
        return;
    }
    if (!QDesktopServices::openUrl(QUrl(url)))
        QMessageBox::warning(this, QStringLiteral("Probar en el navegador"),
            QStringLiteral("No se pudo abrir el navegador.\n\nDireccion:\n%1").arg(url));
}

void PestanaPedidos::revisar_certificado()
{
    // The pointer doubles as the busy flag: it stays set from the start of a check until its
    // finished handler runs, so only one check runs at a time.
    if (hilo_certificado_)
        return;
    const QString texto = servidor_->text().trimmed();
    const QString titulo = QStringLiteral("Revisar el certificado");
    if (texto.isEmpty()) {
        QMessageBox::information(this, titulo, QStringLiteral("Escribe primero la direccion del servidor."));
        return;
    }
    const auto [host, puerto] = destino_certificado(texto);
    if (host.isEmpty()) {
        QMessageBox::warning(this, titulo,
            QStringLiteral("No entiendo la direccion '%1'.\n\nTiene que ser algo como  %2")
                .arg(texto, EJEMPLO_SERVIDOR));
        return;
    }
    // Up to two connections of 10 s each: the window stays alive meanwhile.
    auto lineas = std::make_shared<QStringList>();
    // Both lambdas share ownership of the list, so the worker never touches the tab. It is read
    // only after the thread has ended, which is why it needs no lock. `host = host` makes plain
    // copies, as structured bindings could not be captured directly before C++20.
    hilo_certificado_ =
        QThread::create([lineas, host = host, puerto = puerto] { *lineas = certificados::diagnostico(host, puerto); });
    hilo_certificado_->setObjectName(QStringLiteral("certificado"));
    // Connected before start(), so even a check that ends at once is not missed.
    connect(hilo_certificado_, &QThread::finished, this, [this, lineas, host = host] {
        // finished is emitted slightly before the thread is really over, and destroying a QThread
        // that is still running aborts the program.
        hilo_certificado_->wait();
        delete hilo_certificado_;
        // Cleared before the result is shown, so the tab no longer counts as busy while the dialog
        // is open and the destructor cannot delete the thread a second time.
        hilo_certificado_ = nullptr;
        certificado_listo(host, *lineas);
    });
    // The button, its text and the cursor are put back in certificado_listo().
    certificado_->setEnabled(false);
    certificado_->setText(QStringLiteral("Revisando..."));
    setCursor(Qt::BusyCursor);
    hilo_certificado_->start();
}

// The button and cursor are restored before the discard test, so a dropped answer still leaves the
// tab ready for another check.
void PestanaPedidos::certificado_listo(const QString& host, const QStringList& lineas)
{
    unsetCursor();
    certificado_->setText(QStringLiteral("Revisar el certificado"));
    certificado_->setEnabled(true);
    // Reads the flag and lowers it in one step, so it discards this answer only and not the next
    // one.
    if (std::exchange(descartar_certificado_, false))
        return;
    DialogoTexto::mostrar(this, QStringLiteral("CERTIFICADO DE ") + host.toUpper(), texto_certificado(lineas));
    emit certificado_revisado(lineas);
}

}  // namespace tocalia::ui
