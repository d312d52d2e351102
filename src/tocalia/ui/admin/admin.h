// The administration window: a modal dialog over the customer window where
// the operator sets the jukebox up. Music keeps playing while it is open (the
// engine lives on the GUI thread's timers). Each tab is a widget class of its
// own (admin_<tab>.h), built once here with this window, through which it
// reaches the engine, the settings and the shared log. GUI thread only.
#pragma once

#include "tocalia/ui/aplicacion.h"

#include <QDialog>
#include <QRect>
#include <QString>
#include <exception>
#include <optional>

class QPlainTextEdit;
class QTabWidget;

namespace tocalia {
class Engine;
}

namespace tocalia::ui {

class PestanaBiblioteca;
class VentanaTocalia;

class VentanaAdmin : public QDialog {
    Q_OBJECT
public:
    // How long closing waits for a running scan before it leaves it to
    // finish in the background (it commits song by song).
    static constexpr int ESPERA_ESCANEO_MS = 3000;

    // parent is normally the customer window; it may be null (tests, --admin
    // before the window exists).
    explicit VentanaAdmin(Engine& engine, QWidget* parent = nullptr);
    ~VentanaAdmin() override;

    Engine& engine() const { return engine_; }
    // The customer window this dialog runs over, or null (tests, no parent).
    VentanaTocalia* ventana_cliente() const;

    // Appends a line to the shared log under the library tree.
    void registrar_linea(const QString& linea);
    // The shared log widget (the library tab places it under its tree).
    QPlainTextEdit* log_widget() const { return log_; }
    QTabWidget* pestanas() const { return pestanas_; }
    PestanaBiblioteca* biblioteca() const { return biblioteca_; }

    // Where the window goes on a screen whose available area is `area`
    // (none: no primary screen, only a size).
    static QRect geometria_para(const std::optional<QRect>& area);

signals:
    // Genres, artists or songs changed (an edit, a scan, a purge): tabs that
    // show library figures reload.
    void biblioteca_cambiada();
    // The window is closing, after the running scan was waited for: tabs
    // with background jobs of their own stop them or wait for them here.
    void cerrando();

protected:
    // Every way of closing (the footer button, Escape, the title bar) ends
    // here, so the background jobs are waited for in each.
    void done(int resultado) override;
    void closeEvent(QCloseEvent* evento) override;
    void showEvent(QShowEvent* evento) override;

private:
    void dimensionar();
    void esperar_trabajos();
    // Has the tab in front show its values afresh.
    void recargar_pestana();

    Engine& engine_;
    QTabWidget* pestanas_ = nullptr;
    QPlainTextEdit* log_ = nullptr;
    PestanaBiblioteca* biblioteca_ = nullptr;
    bool trabajos_esperados_ = false;
};

}  // namespace tocalia::ui
