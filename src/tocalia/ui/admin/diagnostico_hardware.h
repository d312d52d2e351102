// The live monitor of the coin acceptor and the remote control: every click
// and key press the event filter sees, with what arrived and what the jukebox
// did or would do, while nothing is credited or executed. It sets the
// filter's `activo` to false for as long as it is open and gives back the
// earlier value however it closes.
//
// GUI thread only; shown modally.
#pragma once

#include <QDialog>
#include <QString>

class QKeyEvent;
class QLabel;
class QTreeWidget;

namespace tocalia::ui {

class FiltroHardware;

class DialogoDiagnostico : public QDialog {
    Q_OBJECT
public:
    static constexpr int MAX_FILAS = 200;

    // `filtro` must outlive the dialog.
    DialogoDiagnostico(QWidget* parent, FiltroHardware& filtro);
    ~DialogoDiagnostico() override;

    // The filter's observer: one row on top, the oldest beyond 200 dropped.
    // The filter sees one press on each stop of its way (the window, the
    // widget, its parents); only its first report makes a row.
    void anotar(const QString& clase, const QString& detalle, const QString& resultado);
    // Empties the table and the count.
    void limpiar();

    QTreeWidget* tabla() const { return tabla_; }
    QLabel* resumen() const { return resumen_; }
    int recibidos() const { return recibidos_; }

    void done(int resultado) override;

protected:
    void keyPressEvent(QKeyEvent* evento) override;
    // Notes the time stamp of the press being delivered, ahead of the
    // hardware filter (installed before this dialog, so asked after it).
    bool eventFilter(QObject* objeto, QEvent* evento) override;

private:
    void restaurar();

    FiltroHardware* filtro_;
    bool activo_antes_ = true;
    bool restaurado_ = false;
    int recibidos_ = 0;
    quint64 en_curso_ = 0;  // time stamp of the press being delivered; 0: unknown
    quint64 anotado_ = 0;  // that of the last row
    QString clase_anotada_;
    QTreeWidget* tabla_ = nullptr;
    QLabel* resumen_ = nullptr;
};

}  // namespace tocalia::ui
