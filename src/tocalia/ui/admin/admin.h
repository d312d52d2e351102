// The administration window: a modal dialog over the customer window where
// the operator sets the jukebox up. Music keeps playing while it is open (the
// engine lives on the GUI thread's timers). Each tab is a widget class of its
// own (admin_<tab>.h), built once here with this window, through which it
// reaches the engine, the settings and the shared log. GUI thread only.
#pragma once

#include <QDialog>
#include <QString>

class QPlainTextEdit;
class QTabWidget;

namespace tocalia {
class Engine;
}

namespace tocalia::ui {

class VentanaAdmin : public QDialog {
    Q_OBJECT
public:
    // parent is normally the customer window; it may be null (tests, --admin
    // before the window exists).
    explicit VentanaAdmin(Engine& engine, QWidget* parent = nullptr);

    Engine& engine() const { return engine_; }

    // Appends a line to the shared log under the library tree.
    void _log(const QString& linea);
    // The shared log widget (the library tab places it under its tree).
    QPlainTextEdit* log_widget() const { return log_; }
    QTabWidget* pestanas() const { return pestanas_; }

private:
    void _dimensionar();

    Engine& engine_;
    QTabWidget* pestanas_ = nullptr;
    QPlainTextEdit* log_ = nullptr;
};

}  // namespace tocalia::ui
