// The administration's "Estadisticas" tab: the size of the library and the
// 60 songs played most (every playback start counts, background music too).
// It only reads. Filled when built, on its "Actualizar" button, and whenever
// the window says the library changed (scans, purges, edits). GUI thread only.
#pragma once

#include <QString>
#include <QVariantMap>
#include <QWidget>

class QLabel;
class QTreeWidget;

namespace tocalia::ui {

class VentanaAdmin;

class PestanaEstadisticas : public QWidget {
    Q_OBJECT
public:
    static constexpr int MAS_PEDIDAS = 60;

    explicit PestanaEstadisticas(VentanaAdmin& admin, QWidget* parent = nullptr);

    // Reads the statistics and the most played songs again.
    void _cargar_estadisticas();

    // The summary's rich text for library_stats' map.
    static QString resumen(const QVariantMap& stats);

    QLabel* resumen_label() const { return resumen_; }
    QTreeWidget* lista() const { return lista_; }

public slots:
    // _cargar_estadisticas behind a warning box for failures.
    void recargar();

private:
    QLabel* resumen_ = nullptr;
    QTreeWidget* lista_ = nullptr;
};

}  // namespace tocalia::ui
