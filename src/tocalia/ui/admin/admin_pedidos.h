// The administration's "Pedidos por celular" tab: the relay connection the
// phones reach the jukebox through (server, identifier, secret, room PIN),
// connecting and disconnecting through the engine's relay hooks, the status
// line, the certificate check and the QR code of the public address.
//
// GUI thread. The relay client runs on its own thread; this tab only reads
// its online flag, last error and public address (every 1.5 s and after each
// action). The certificate check runs on a thread of its own, with its button
// disabled until the lines come back; the tab waits for it when destroyed.
// The secret lives in a masked field and the `relay_secreto` setting only:
// it never reaches the log, a notice, the status line or the QR code.
#pragma once

#include "tocalia/ui/admin/pestana_admin.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QThread;

namespace tocalia::test {
struct AccesoPedidos;
}

namespace tocalia {
class ClienteRelay;
class RemotoEngine;
}  // namespace tocalia

namespace tocalia::ui {

class VentanaAdmin;

class PestanaPedidos : public PestanaAdmin {
    Q_OBJECT
public:
    static constexpr int REFRESCO_MS = 1500;
    // Side of the saved picture, unscaled.
    static constexpr int LADO_QR_GUARDADO = 900;
    static inline const QString EJEMPLO_SERVIDOR = QStringLiteral("wss://relay.tudominio.com");

    // Uses the engine's remote side (RemotoEngine::de); when none exists the
    // tab makes one of its own, which lives as long as the tab.
    explicit PestanaPedidos(VentanaAdmin& ventana, QWidget* parent = nullptr);
    ~PestanaPedidos() override;

    // The stored fields (one being edited is left alone) and the status;
    // closing drops the answer of a certificate check still running.
    void recargar() override;
    void detener_trabajos() override;

    // Where "Revisar el certificado" would connect for a server text: the
    // host ("" when there is none) and the port (explicit, else 80 for ws and
    // http, else 443).
    static std::pair<QString, int> destino_certificado(const QString& servidor);
    // The public address for a server address and identifier (trimmed, no
    // trailing "/", ws → http, wss → https, then "/r/" and the identifier).
    static QString url_publica(const QString& servidor, const QString& identificador);
    // The help page "Conexion a la nube".
    static QString ayuda();
    // The diagnosis lines as the text dialog's body.
    static QString texto_certificado(const QStringList& lineas);

    QPushButton* boton_conectar() const { return conectar_; }
    QPushButton* boton_certificado() const { return certificado_; }
    QLabel* etiqueta_estado() const { return estado_; }
    QLabel* etiqueta_qr() const { return qr_; }
    bool revisando_certificado() const { return hilo_certificado_ != nullptr; }
    RemotoEngine& remoto() const { return *remoto_; }

signals:
    // The certificate check came back (after its dialog closed).
    void certificado_revisado(const QStringList& lineas);

private:
    friend struct test::AccesoPedidos;

    void guardar_relay();
    void alternar_relay();
    void nuevo_pin_sala();
    // Button text and status line from the engine's relay client.
    void refrescar_relay();
    // Draws the QR of the public address; silent: no box when it is empty.
    void qr_relay(bool silencioso = false);
    QString url_publica_relay();
    void guardar_qr();
    void abrir_relay();
    // Starts the check off the GUI thread; the lines come back in a text
    // dialog "CERTIFICADO DE <HOST>".
    void revisar_certificado();

    void certificado_listo(const QString& host, const QStringList& lineas);
    // The action as a slot whose failure becomes a warning box.
    std::function<void()> a_salvo(std::function<void()> accion);
    std::function<void()> a_salvo(void (PestanaPedidos::*operacion)());

    VentanaAdmin& ventana_;
    std::unique_ptr<RemotoEngine> propio_;
    RemotoEngine* remoto_ = nullptr;
    QLineEdit* servidor_ = nullptr;
    QLineEdit* identificador_ = nullptr;
    QLineEdit* secreto_ = nullptr;
    QLineEdit* pin_ = nullptr;
    QPushButton* conectar_ = nullptr;
    QPushButton* certificado_ = nullptr;
    QLabel* estado_ = nullptr;
    // When another cabinet last tried this machine's identifier at the relay.
    QPointer<const ClienteRelay> escuchado_;
    QString otra_tocalia_;
    QLabel* qr_ = nullptr;
    QTimer refresco_;
    QThread* hilo_certificado_ = nullptr;
    bool descartar_certificado_ = false;
    QString pin_mostrado_;  // the stored PIN the field last took
};

}  // namespace tocalia::ui
