// The application-wide event filter of the cabinet: it sees every mouse
// press and key press before any widget does, turns coin clicks and coin keys
// into credits and learned remote keys into the customer window's actions,
// and swallows what it used, so coins and the remote work wherever the
// pointer rests and whatever holds the focus. While the administration, the
// live monitor or another window is active it stands aside; the patron's own
// dialogs stop learned keys only, coins still count. Everything it sees, and what it
// did or would have done, is reported to its observers (the live monitor).
//
// GUI thread only. Nothing here throws: observers that fail are skipped; a
// database error while crediting becomes an error notice of the engine.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QKeyEvent;
class QMouseEvent;

namespace tocalia {
class Engine;
class Hardware;
}  // namespace tocalia

namespace tocalia::ui {

class VentanaTocalia;

namespace filtro_hardware {

// "izquierdo", "derecho", "medio" (the coin-button names), else "otro".
QString nombre_boton(Qt::MouseButton boton);
// The key's printable text between single quotes; else its Qt name without
// "Key_" (Return, F5); else "codigo " and the key code.
QString nombre_tecla(const QKeyEvent& evento);

}  // namespace filtro_hardware

class FiltroHardware : public QObject {
    Q_OBJECT
public:
    // kind ("Clic" or "Tecla"), detail, result.
    using Observador = std::function<void(const QString& clase, const QString& detalle, const QString& resultado)>;

    // A child of `ventana` (which may be null in tests: the filter then only
    // attends while no window is active, and runs no actions). `hw` and
    // `engine` must outlive the filter. Not installed until instalar().
    FiltroHardware(VentanaTocalia* ventana, Hardware& hw, Engine& engine);
    ~FiltroHardware() override;  // removes itself from the application

    // On / off the running application; nothing without one.
    void instalar();
    void quitar();

    // Adds `observador` under `dueno` unless `dueno` already has one; it is
    // dropped by itself when `dueno` is destroyed.
    void espiar(QObject* dueno, Observador observador);
    void dejar_de_espiar(QObject* dueno);

    // False: observe and report only, never credit or act.
    bool activo() const { return activo_; }
    void set_activo(bool activo) { activo_ = activo; }

    // Learned keys: activo, no modal dialog, and no window or the customer
    // window active.
    bool atiende() const;
    // Coins: as atiende(), and also while one of the patron's own dialogs
    // (help, text, operator code) is open over the customer window.
    bool atiende_monedas() const;

    // Whether a key press is the server repeating a held key: flagged by Qt,
    // or (X without detectable auto-repeat) at the instant of that key's
    // release, which this filter has seen go by.
    bool es_repeticion(const QKeyEvent& evento) const;

    bool eventFilter(QObject* objeto, QEvent* evento) override;

private:
    bool al_pulsar_boton(const QMouseEvent& evento);
    bool al_pulsar_tecla(const QKeyEvent& evento);
    void informar(const QString& clase, const QString& detalle, const QString& resultado);

    struct Espia {
        QPointer<QObject> dueno;
        Observador observador;
    };

    VentanaTocalia* ventana_;
    Hardware& hw_;
    Engine& engine_;
    bool activo_ = true;
    bool instalado_ = false;
    QList<Espia> espias_;
    // Buttons whose press was swallowed as a coin: their release and double
    // click are the same physical click and never reach a widget either.
    Qt::MouseButtons tragados_;
    // Key code -> time stamp of its last release, to know X's auto-repeat
    // (a release and a press at the same instant) when Qt did not flag it.
    QHash<int, quint64> soltadas_;
};

}  // namespace tocalia::ui
