// What every administration tab offers the window, so the window drives
// reloading and shutting down in one place: `recargar` each time the tab
// comes to the front (another tab, or the customer screen, may have changed
// what it shows), `detener_trabajos` once when the window closes. GUI thread.
#pragma once

#include <QWidget>

namespace tocalia::ui {

class PestanaAdmin : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    // Shows the stored values again, writing nothing: every control bound
    // to a setting (uihelpers::ligar_ajuste); tabs add what else they show.
    virtual void recargar();
    // Stops or waits for the tab's background jobs.
    virtual void detener_trabajos() { }
};

}  // namespace tocalia::ui
