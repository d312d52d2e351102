// The kiosk window patrons use: the catalogue in three levels, the queue and
// the most-requested list, what is playing, the credits and the clock, the
// integrated video, and the keypad, remote and serial input that drives it
// (main_window.cpp: construction, views, panels, video, closing;
// main_window_teclado.cpp: keys, entries, commands, VIP, volume unlock,
// learned actions).
//
// GUI thread only. The window holds the one Engine by reference (the caller
// keeps it alive longer than the window) and owns the event filter, the
// serial bridge and the video surfaces. Nothing a patron does throws out of
// a handler: refusals and database errors become error notices.
#pragma once

#include "tocalia/core/aviso.h"
#include "tocalia/core/models.h"
#include "tocalia/ui/screen/vista.h"

#include <QList>
#include <QMainWindow>
#include <QObject>
#include <QString>
#include <QTime>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

class QDialog;
class QFrame;
class QHBoxLayout;
class QLabel;
class QStackedWidget;

namespace tocalia::test {
struct AccesoVentana;
}

namespace tocalia {
class Engine;
class Hardware;
}  // namespace tocalia

namespace tocalia::ui {

class FiltroHardware;  // ui/screen/filtro_hardware.h
class LienzoVideo;  // ui/screen/video.h
class VentanaVideo;  // ui/screen/video.h
class ListaPaginada;
class PanelSonando;
class PanelCola;
class Aviso;

// The kiosk's start: reads on a worker, while the player loads, the genre
// list the first view shows (its song counts walk the whole catalogue); the
// first genre view takes it instead of reading it again. GUI thread.
void adelantar_generos();

// Makes the administration dialog the window runs modally for "009". The
// program sets the real one (src/app); a window without one opens nothing.
using FabricaAdmin = std::function<std::unique_ptr<QDialog>(Engine&, QWidget* padre)>;

// Brings serial-remote buttons to the GUI thread: the serial listener emits
// `boton` on the reader's thread; the queued connection delivers it here.
class PuenteSerie : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void boton(const QString& firma);
};

class VentanaTocalia : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int VIP_SEGUNDOS = 25;
    static constexpr int MAX_DIGITOS = 6;
    static constexpr int RELOJ_MS = 10000;
    static constexpr int CUENTA_VOLUMEN_MS = 20000;
    static constexpr int AVISO_SERIE_MS = 1500;

    explicit VentanaTocalia(Engine& engine, QWidget* parent = nullptr);
    ~VentanaTocalia() override;

    Engine& engine() { return engine_; }

    // The application event filter; the hardware tab finds it by walking up
    // its parents to this window.
    FiltroHardware* filtro_hw() const { return filtro_hw_; }

    // --- views (each starts at page 1) -------------------------------------

    // --- what the settings tab and the administration call ------------------
    void configurar_video();
    void aplicar_tema();
    void refrescar_logo();
    // Runs the administration modally, then re-reads settings, hardware,
    // serial remote, theme, credits, title, video and shows the genre list.
    void abrir_admin();
    void set_fabrica_admin(FabricaAdmin fabrica);
    // `--ventana`: a normal window for this run, whatever `pantalla_completa`
    // says, also after the administration.
    void set_ventana_forzada(bool forzada) { ventana_forzada_ = forzada; }

    // --- input (main_window_teclado.cpp) --------------------------------
    // A learned remote action (event filter, serial bridge).
    void ejecutar_accion_control(const QString& accion);

    // 12-hour clock text: 21:05 -> "9:05 PM".
    static QString texto_reloj(const QTime& hora);

    // --- read-only state, for the tests and the gallery ---------------------

signals:
    // Emitted while closing, right before the engine shuts down (the relay
    // beside the engine stops here).
    void cerrando();

protected:
    void keyPressEvent(QKeyEvent* evento) override;
    void resizeEvent(QResizeEvent* evento) override;
    void closeEvent(QCloseEvent* evento) override;

private:
    friend struct test::AccesoVentana;

    void mostrar_generos();
    void mostrar_artistas(const Genre& genero);
    void mostrar_canciones(const Artist& artista);
    void mostrar_cola();
    void mostrar_top();
    // The help dialog, modal; counts as activity when it closes.
    void mostrar_ayuda();
    void volver();
    // "LIBRE" in free mode, else the balance.
    void refrescar_creditos();
    void digitar(const QString& digito);
    void borrar();
    void confirmar();
    void seleccionar_indice(const QString& entrada);
    void ejecutar_comando(const QString& codigo);
    // Shows the notice, asks the system to power off; closes on success,
    // explains the refusal in a text dialog otherwise.
    void apagar_equipo();
    void alternar_vip();
    void set_vip(bool activo);
    int cifras_esperadas() const;
    void refrescar_visor();
    void actualizar_pista();
    void desbloquear_volumen();
    void prorrogar_volumen();
    void bloquear_volumen();
    void refrescar_estado_volumen();
    void arrancar_control_serie();
    void al_boton_serie(const QString& firma);
    // The key legend: two lines of "[key] text" items.
    static QString texto_ayuda();
    Vista vista() const { return vista_; }
    const QString& buffer() const { return buffer_; }
    bool vip_siguiente() const { return vip_siguiente_; }
    bool volumen_desbloqueado() const { return temporizador_volumen_.isActive(); }
    const std::optional<Artist>& artista_actual() const { return artista_actual_; }
    const QString& aviso_serie() const { return aviso_serie_; }
    VentanaVideo* ventana_video() const { return ventana_video_; }
    const QTimer& temporizador_vip() const { return temporizador_vip_; }
    // How long VIP mode waits for a code (VIP_SEGUNDOS); tests shorten it.
    int duracion_vip_ms() const { return duracion_vip_ms_; }
    void fijar_duracion_vip_ms(int ms) { duracion_vip_ms_ = ms; }
    const QTimer& temporizador_inactividad() const { return temporizador_inactividad_; }

    void construir();
    QFrame* construir_cabecera(QWidget* central);
    QHBoxLayout* construir_centro(QWidget* central);
    QFrame* construir_pie(QWidget* central);
    void conectar_engine();
    void crear_temporizadores();
    void refrescar_sonando(const std::optional<Song>& cancion);
    // The now-playing panel, with "EN PAUSA" while the player is paused.
    void poner_sonando(const std::optional<Song>& cancion);
    void refrescar_cola();
    void refrescar_reloj();
    void aplicar_vista_video();
    void marcar_actividad();
    void volver_al_video();
    void cerrar_ventana_video();
    void ajustar_aviso();
    void ajustar_leyenda();
    void poner_vista(Vista vista, const QString& seccion, const QString& ruta);
    // Shows a notice and refits it to its text.
    void avisar(const QString& texto, NivelAviso nivel);
    // After an accepted request: the notice on screen gains where it stands.
    void avisar_lugar();
    // Runs `f`; a refusal or a database error becomes an error notice, so
    // nothing leaves a Qt handler.
    void protegido(const std::function<void()>& f);
    bool volumen_tecla(bool subir);
    void cerrar_todo();
    // Raises and activates this window, above the second screen's.
    void traer_al_frente();
    // Unhooks the serial listener; afterwards no burst reaches the bridge.
    void soltar_serie();

    Engine& engine_;
    Hardware& hw_;
    FiltroHardware* filtro_hw_ = nullptr;
    FabricaAdmin fabrica_admin_;

    QString buffer_;
    Vista vista_ = Vista::generos;
    std::optional<Genre> genero_actual_;
    std::optional<Artist> artista_actual_;
    QList<Genre> indice_visible_generos_;  // in the genre list
    QList<Artist> indice_visible_;  // in an artist list
    bool vip_siguiente_ = false;
    VentanaVideo* ventana_video_ = nullptr;
    QString aviso_serie_;
    bool cerrada_ = false;
    bool ventana_forzada_ = false;

    PuenteSerie* puente_ = nullptr;
    // What the serial listener reaches the bridge through, from the reader's
    // thread; cleared under its lock before the bridge goes.
    struct EnlaceSerie;
    std::shared_ptr<EnlaceSerie> enlace_serie_;
    QFrame* cabecera_ = nullptr;
    QFrame* pie_ = nullptr;
    QLabel* logo_ = nullptr;
    QLabel* titulo_ = nullptr;
    QLabel* ruta_ = nullptr;
    QLabel* volumen_ = nullptr;
    QLabel* reloj_ = nullptr;
    QStackedWidget* area_ = nullptr;
    QLabel* seccion_ = nullptr;
    ListaPaginada* lista_ = nullptr;
    LienzoVideo* lienzo_ = nullptr;
    PanelSonando* sonando_ = nullptr;
    PanelCola* panel_cola_ = nullptr;
    QLabel* visor_ = nullptr;
    QLabel* pista_ = nullptr;
    QLabel* ayuda_ = nullptr;
    QLabel* creditos_ = nullptr;
    QLabel* precio_ = nullptr;  // the price line under the balance
    Aviso* aviso_ = nullptr;

    QTimer temporizador_reloj_;
    QTimer temporizador_vip_;
    int duracion_vip_ms_ = VIP_SEGUNDOS * 1000;
    QTimer temporizador_volumen_;
    QTimer temporizador_cuenta_volumen_;
    QTimer temporizador_inactividad_;
};

}  // namespace tocalia::ui
