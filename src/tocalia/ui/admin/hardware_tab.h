// The administration's "Monedero y control" tab: the coin acceptor (mode,
// buttons, credits, debounce, coin key) and the remote control (on or off,
// keyboard or serial receiver, port and speed, and the learning of every
// button). Every change is stored at once and the process-wide Hardware is
// reloaded, so the customer screen uses it as soon as the administration
// closes. DialogoAprender captures one button, from a key or a serial burst.
//
// GUI thread only. Serial bursts arrive on the reader's thread and reach the
// learning dialog through a queued signal.
#pragma once

#include "tocalia/ui/admin/pestana_admin.h"

#include <QDialog>
#include <QMap>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <memory>

class QCheckBox;
class QComboBox;
class QKeyEvent;
class QLabel;
class QPushButton;
class QSpinBox;
class QTreeWidget;

namespace tocalia::test {
struct AccesoHardware;
}

namespace tocalia {
class Engine;
class Hardware;
class LectorSerie;
}  // namespace tocalia

namespace tocalia::ui {

class FiltroHardware;
class PuenteSerie;

// Captures one button for `accion`: the first key press (without a reader)
// or the first serial signature (with one; keys other than Escape are then
// ignored). Escape rejects; auto-repeats are ignored. Whatever ends it, its
// listener leaves the reader.
class DialogoAprender : public QDialog {
    Q_OBJECT
public:
    DialogoAprender(QWidget* parent, const QString& accion, LectorSerie* lector = nullptr);
    ~DialogoAprender() override;

    const QString& accion() const { return accion_; }
    // The captured signature; empty until one arrives.
    const QString& firma() const { return firma_; }
    QLabel* pista() const { return pista_; }

    void done(int resultado) override;

protected:
    void keyPressEvent(QKeyEvent* evento) override;

private:
    void recibir(const QString& firma);
    void soltar_lector();

    QString accion_;
    QString firma_;
    LectorSerie* lector_ = nullptr;
    std::shared_ptr<PuenteSerie> puente_;
    QLabel* pista_ = nullptr;
};

// A learned button as people read it: the key's name and, in brackets, its
// signature ("F9  [16777272:0]"); a serial signature as it is.
QString texto_de_firma(const QString& firma);

class PestanaHardware : public PestanaAdmin {
    Q_OBJECT
public:
    // `ventana` is the administration window (the tab's first parent).
    PestanaHardware(Engine& engine, QWidget* ventana);

    // Settings, learned buttons and balance as stored.
    void recargar() override;

    // The first parent widget that carries the event filter, or nullptr.
    FiltroHardware* filtro() const;

    QWidget* control(const QString& clave) const;
    template <typename T> T* control_de(const QString& clave) const { return qobject_cast<T*>(control(clave)); }
    QLabel* estado_serie() const { return estado_serie_; }
    QLabel* tecla_moneda() const { return tecla_moneda_; }
    QPushButton* boton(const QString& texto) const;

private:
    friend struct test::AccesoHardware;

    // Learns one action; true when a button was stored for it.
    bool aprender(const QString& accion);
    void aprender_seleccionado();
    void aprender_todos();
    void quitar_seleccionado();
    void borrar_mapa();
    void aprender_tecla_moneda();
    void buscar_puertos(bool con_mensaje);
    void probar_puerto();
    void actualizar_serie();
    void actualizar_monedero();
    void recargar_tabla();
    void abrir_monitor();

    QWidget* grupo_monedero();
    QWidget* grupo_control();
    void guardar(const QString& clave, const QVariant& valor);
    // Stores and reloads Hardware after the control's own binding.
    template <typename T> T* ligar(const QString& clave, T* control);
    void refrescar_saldo();

    Engine& engine_;
    Hardware& hw_;
    QWidget* ventana_;
    QMap<QString, QWidget*> controles_;
    QLabel* tecla_moneda_ = nullptr;
    QLabel* saldo_ = nullptr;
    QLabel* estado_serie_ = nullptr;
    QTreeWidget* tabla_ = nullptr;
};

}  // namespace tocalia::ui
