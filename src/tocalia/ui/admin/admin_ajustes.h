// The administration's "Ajustes" tab: appearance, playback, loudness
// levelling, video, queue rules, background timing, price slots, limits by
// hour, identity and the operator code, song-code
// format and self-update. Every control shows its stored setting and writes
// the setting's exact text the moment the operator changes it (there is no
// save step); a stored value outside a control's range is shown clamped, one
// that no entry of a list carries shows the first entry, and neither is
// written back until the operator picks something.
//
// The tab also runs the loudness analysis of the library on a worker thread
// (TrabajoSonoridad) and installs a downloaded update through the engine.
//
// GUI thread only. The tab lives inside a VentanaAdmin and reaches the engine
// through it; effects on the customer window go out as signals, which the
// tab connects to the customer window when the administration has one.
#pragma once

#include "tocalia/ui/admin/pestana_admin.h"

#include "tocalia/playback/sonoridad.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <utility>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QThread;
class QTimer;

namespace tocalia::ui {

class VentanaAdmin;
class TrabajoSonoridad;

// Controls bound to one setting each, for every administration tab. The
// stored value is put in before the binding, so building a control writes
// nothing.
namespace ajustes {

// A spin box over [minimo, maximo] showing the stored number clamped, or
// `si_ilegible` (clamped) when the stored text is no number; every change
// stores the new number.
QSpinBox* _spin(const QString& clave, int minimo, int maximo, int paso, int si_ilegible);
// The same with the setting's built-in default for unreadable text.
QSpinBox* _spin(const QString& clave, int minimo, int maximo, int paso = 1);
// A check box storing "1" or "0" at every toggle.
QCheckBox* _check(const QString& clave, const QString& texto);
// A list of (label, stored text) entries showing the entry whose text equals
// the stored one, else the first; the operator's choice stores its text.
QComboBox* _combo(const QString& clave, const QList<std::pair<QString, QString>>& entradas);

// The entries of the size list: automatic first, then the fixed factors at
// which both windows' minimum fits `disponible`, plus `guardado` when it is a
// factor that no longer fits (shown rather than silently replaced).
QList<std::pair<QString, QString>> entradas_escala(QSize disponible, const QString& guardado);

}  // namespace ajustes

class PestanaAjustes : public PestanaAdmin {
    Q_OBJECT
public:
    explicit PestanaAjustes(VentanaAdmin& admin, QWidget* parent = nullptr);
    // Stops a running analysis (cancel flag, then up to 5 s); a job still
    // busy after that ends by itself at its next track.
    ~PestanaAjustes() override;

    // Every setting as stored (the genre list read again); closing stops a
    // running analysis.
    void recargar() override;
    void detener_trabajos() override;

    // The control that edits a setting, by key (nullptr when none does).
    QWidget* control(const QString& clave) const { return controles_.value(clave); }
    template <typename T> T* control_de(const QString& clave) const { return qobject_cast<T*>(control(clave)); }

    QLabel* estado_clave() const { return estado_clave_; }
    QLabel* estado_sonoridad() const { return estado_sonoridad_; }
    QLabel* etiqueta_version() const { return version_; }
    QLabel* vista_logo() const { return vista_logo_; }
    QPushButton* boton_analizar() const { return analizar_; }
    QPushButton* boton_borrar_mediciones() const { return borrar_mediciones_; }
    QPushButton* boton_instalar() const { return instalar_; }
    QPushButton* boton_cambiar_clave() const { return cambiar_clave_; }
    QPushButton* boton_quitar_logo() const { return quitar_logo_; }
    QPushButton* boton_cargar_logo(const QString& variante) const;

    // --- loudness analysis -------------------------------------------------
    bool analizando() const { return trabajo_ != nullptr; }
    // "Analizar la biblioteca": stops a running analysis, else starts one.
    void _analizar();
    void _fin_analisis(const tocalia::sonoridad::Resumen& resumen);
    void _refrescar_estado_sonoridad();
    // Asks a running analysis to stop and waits for it up to `ms`; true when
    // no analysis is left running (the administration's closing uses it).
    bool detener_analisis(int ms = 5000);

    // --- the rest ------------------------------------------------------------
    void _refrescar_version();
    void _instalar_ahora();
    void _refrescar_clave();
    void _refrescar_logo();

    // How a logo file is chosen: (parent, title, filter) -> path, empty when
    // cancelled. Qt's file dialog unless replaced; tests replace it, since the
    // dialog reads its folder in the background and cannot be answered in time.
    using ElegirArchivo = std::function<QString(QWidget*, const QString& titulo, const QString& filtro)>;
    static void usar_elegir_archivo(ElegirArchivo elegir);

signals:
    // The appearance was applied again: the customer window re-applies its
    // theme, and tabs with colours of their own restyle.
    void tema_aplicado();
    // `modo_video` changed: the customer window reconfigures its video output.
    void video_cambiado();
    // A logo was loaded or removed, or `mostrar_logo` changed.
    void logo_cambiado();

private:
    QWidget* _grupo_apariencia();
    QWidget* _grupo_reproduccion();
    QWidget* _grupo_sonoridad();
    QWidget* _grupo_video();
    QWidget* _grupo_cola();
    QWidget* _grupo_identidad();
    QWidget* _grupo_codigos();
    QWidget* _grupo_actualizaciones();
    QWidget* _grupo_ambiental_tiempos();
    QWidget* _grupo_precios_por_horario();
    QWidget* _grupo_limites_por_hora();
    void _conectar_cliente();

    void _aplicar_apariencia(bool mantener_factor);
    void _cargar_logo(const QString& variante);
    void _quitar_logo();
    void _cambiar_clave();
    void _borrar_mediciones();
    template <typename T> T* _registrar(const QString& clave, T* control);

    VentanaAdmin& admin_;
    QMap<QString, QWidget*> controles_;
    QLabel* estado_clave_ = nullptr;
    QLabel* estado_sonoridad_ = nullptr;
    QLabel* version_ = nullptr;
    QLabel* vista_logo_ = nullptr;
    QPushButton* analizar_ = nullptr;
    QPushButton* borrar_mediciones_ = nullptr;
    QPushButton* instalar_ = nullptr;
    QPushButton* cambiar_clave_ = nullptr;
    QPushButton* quitar_logo_ = nullptr;
    QMap<QString, QPushButton*> cargar_logo_;
    QTimer* reloj_version_ = nullptr;

    // The analysis: running exactly while trabajo_ is set. The flag is shared
    // with the job, which may outlive the tab by one track.
    TrabajoSonoridad* trabajo_ = nullptr;
    std::shared_ptr<std::atomic<bool>> cancelar_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace tocalia::ui
