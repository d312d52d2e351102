// The administration's "Estadisticas" tab: the size of the library and the
// 60 songs played most (every playback start counts, background music too),
// then the takings: totals of today, yesterday, this and last week, this and
// last month, the charts of the last 30 days and of the last night, and the
// report of a range exported as CSV ("Exportar CSV...") or printed as PDF
// ("Imprimir informe..."). It only reads. Filled when built, on its
// "Actualizar" button, and whenever the window says the library changed
// (scans, purges, edits). GUI thread only.
#pragma once

#include <QString>
#include <QVariantMap>
#include <QWidget>

class QChartView;
class QDateEdit;
class QLabel;
class QTreeWidget;

namespace tocalia::ui {

class VentanaAdmin;

class PestanaEstadisticas : public QWidget {
    Q_OBJECT
public:
    static constexpr int MAS_PEDIDAS = 60;

    explicit PestanaEstadisticas(VentanaAdmin& admin, QWidget* parent = nullptr);

    // The buttons' handlers: a file chooser ("Exportar informe" for a CSV,
    // "Guardar informe" for a PDF; the extension added when missing), then
    // the report of the chosen range; the outcome goes to the window's log,
    // a failure to the warning "No se pudo exportar" / "No se pudo imprimir".
    void exportar_csv();
    void imprimir_informe();

    // The summary's rich text for library_stats' map.
    static QString resumen(const QVariantMap& stats);

    QLabel* resumen_label() const { return resumen_; }
    QTreeWidget* lista() const { return lista_; }

public slots:
    // cargar_estadisticas behind a warning box for failures.
    void recargar();

private:
    // Reads the statistics, the most played songs and the takings again.
    void cargar_estadisticas();

    void cargar_recaudacion();
    // Asks for the file and writes the report of the chosen range into it.
    void guardar_informe(bool pdf);

    VentanaAdmin& admin_;
    QLabel* resumen_ = nullptr;
    QTreeWidget* lista_ = nullptr;
    QTreeWidget* totales_ = nullptr;
    QChartView* grafico_dias_ = nullptr;
    QChartView* grafico_noche_ = nullptr;
    QDateEdit* desde_ = nullptr;
    QDateEdit* hasta_ = nullptr;
    bool rango_puesto_ = false;  // the range was given its defaults once
};

}  // namespace tocalia::ui
