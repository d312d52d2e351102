// The cabinet's input hardware: the coin acceptor (mouse buttons or a key)
// and the remote control (a keyboard-like receiver or a serial one), with the
// one learned map from button signatures to actions that serves both.
//
// Threads: `Hardware` is GUI-thread only, like the event filter and the
// windows that ask it. The serial reader it owns runs its own thread, which
// never calls back into `Hardware`: its listeners hand signatures to the GUI
// thread, where `accion_de_firma` is asked.
//
// Failures are values: serial opening reports a `Resultado`; a corrupt map
// in the settings reads as an empty one; unknown actions are ignored.
#pragma once

#include "tocalia/core/models.h"

#include <QList>
#include <QMap>
#include <QString>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QKeyEvent;

namespace tocalia {

class LectorSerie;

// A fixed name and the label the administration shows for it.
struct NombreEtiqueta {
    const char* nombre;
    const char* etiqueta;
};

namespace hardware {

// The 23 actions a learned button can stand for, in table order.
inline constexpr std::array<NombreEtiqueta, 23> ACCIONES = {{
    {"digito_0", "Digito 0"},
    {"digito_1", "Digito 1"},
    {"digito_2", "Digito 2"},
    {"digito_3", "Digito 3"},
    {"digito_4", "Digito 4"},
    {"digito_5", "Digito 5"},
    {"digito_6", "Digito 6"},
    {"digito_7", "Digito 7"},
    {"digito_8", "Digito 8"},
    {"digito_9", "Digito 9"},
    {"confirmar", "Confirmar (ENTER)"},
    {"borrar", "Borrar / Atras"},
    {"pagina_siguiente", "Pagina siguiente"},
    {"pagina_anterior", "Pagina anterior"},
    {"volumen_mas", "Subir volumen"},
    {"volumen_menos", "Bajar volumen"},
    {"silencio", "Silencio"},
    {"pausa", "Pausar / continuar"},
    {"saltar", "Saltar cancion"},
    {"credito", "Credito gratis"},
    {"inicio", "Volver al inicio"},
    {"cola", "Ver la cola"},
    {"apagar", "Apagar la tocalia"},
}};

// The order in which the administration lists and learns the actions, as on
// a keypad: 0 after 9, previous page and volume down first.
inline constexpr std::array<const char*, 23> ORDEN_APRENDIZAJE = {
    "digito_1",
    "digito_2",
    "digito_3",
    "digito_4",
    "digito_5",
    "digito_6",
    "digito_7",
    "digito_8",
    "digito_9",
    "digito_0",
    "confirmar",
    "borrar",
    "pagina_anterior",
    "pagina_siguiente",
    "volumen_menos",
    "volumen_mas",
    "silencio",
    "pausa",
    "saltar",
    "credito",
    "inicio",
    "cola",
    "apagar",
};

// Mouse buttons a coin slot can be wired to. A click of any other button is
// named "otro" and never matches.
inline constexpr std::array<NombreEtiqueta, 3> BOTONES_MOUSE = {{
    {"izquierdo", "Boton izquierdo"},
    {"derecho", "Boton derecho"},
    {"medio", "Boton central"},
}};

inline constexpr std::array<NombreEtiqueta, 3> MODOS_MONEDERO = {{
    {"desactivado", "Sin monedero"},
    {"mouse", "Monedero por mouse PS/2 o USB (lo habitual)"},
    {"teclado", "Monedero que emula una tecla"},
}};

inline constexpr std::array<NombreEtiqueta, 2> MODOS_CONTROL = {{
    {"teclado", "El receptor se comporta como un teclado (lo habitual)"},
    {"serie", "El receptor va por puerto serie (COM / ttyUSB)"},
}};

// True for one of the 23 action names.
bool es_accion(const QString& accion);

// "<Qt key code>:<native virtual key>" (0 when the event carries none). The
// second number tells apart keys that Qt reports as Key_unknown.
QString firma_tecla(const QKeyEvent& evento);

}  // namespace hardware

// The coin-acceptor settings, as `recargar` last read them.
struct ConfigMonedero {
    QString modo = QStringLiteral("desactivado");
    QString boton_a = QStringLiteral("izquierdo");
    QString boton_b = QStringLiteral("derecho");
    int creditos_a = 1;  // also the value of the coin key
    int creditos_b = 5;
    QString tecla;  // key signature of a key-emulating acceptor
    int antirrebote_ms = 120;
    bool usar_b = false;
};

// One learned button.
struct Asignacion {
    QString firma;
    QString accion;
    bool operator==(const Asignacion&) const = default;
};

class Hardware {
public:
    // A monotonic clock for the coin debounce; tests inject their own.
    using Reloj = std::function<std::chrono::milliseconds()>;

    // Reads the settings at once (recargar). Settings come from get_config().
    explicit Hardware(Reloj reloj = {});
    ~Hardware();  // closes the serial reader
    Hardware(const Hardware&) = delete;
    Hardware& operator=(const Hardware&) = delete;

    // Re-reads the coin configuration and the action map from the settings.
    void recargar();

    // --- action map -------------------------------------------------------
    // The remote control is on and at least one button is learned.
    bool control_activo() const;
    // The learned action of a key or of a signature; nothing while the remote
    // control is not active.
    std::optional<QString> accion_de(const QKeyEvent& evento) const;
    std::optional<QString> accion_de_firma(const QString& firma) const;
    // Binds `firma` to `accion` (ignored when it is no action): the button
    // loses any other action and the action its previous button; the pair
    // goes last. Saves the map.
    void asignar(const QString& firma, const QString& accion);
    void quitar_accion(const QString& accion);  // saves the map
    void limpiar_mapa();  // saves the map
    // Action -> signature, for display.
    QMap<QString, QString> asignaciones() const;
    // The signature of an action, or empty text.
    QString firma_asignada(const QString& accion) const;
    // The map in assignment order (newest last).
    const QList<Asignacion>& mapa() const { return mapa_; }

    // --- remote-control settings, read live ---------------------------------
    QString modo_control() const;
    QString puerto_control() const;
    int velocidad_control() const;  // 9600 when unset, 0 or not a number

    // --- serial receiver ----------------------------------------------------
    // The current reader, or nullptr. Owned here; valid until the next
    // abrir_serie / cerrar_serie / arrancar_control.
    LectorSerie* lector() const { return lector_.get(); }
    // Opens the receiver on `puerto` at `velocidad` (empty / 0: the configured
    // ones). Keeps a reader already connected with the same port and speed;
    // otherwise replaces it. A new reader has no listeners.
    Resultado abrir_serie(const QString& puerto = {}, int velocidad = 0);
    void cerrar_serie();
    bool serie_en_marcha() const;
    // What the customer window calls at start and after the administration:
    // closes the reader unless the remote control is on in serial mode, and
    // opens the configured port when it is.
    Resultado arrancar_control();

    // --- coin acceptor --------------------------------------------------------
    const ConfigMonedero& monedero() const { return monedero_; }
    bool monedero_activo() const;
    // Credits for a click of the named button ("izquierdo", "derecho",
    // "medio", "otro"); 0 when it is no coin. In mouse mode every click goes
    // through the debounce, coin button or not.
    int creditos_por_boton(const QString& boton);
    // Credits for a key; 0 when it is not the coin key. Only the coin key
    // goes through the debounce.
    int creditos_por_tecla(const QKeyEvent& evento);

private:
    bool pulso_aceptado();
    void guardar_mapa();

    Reloj reloj_;
    ConfigMonedero monedero_;
    QList<Asignacion> mapa_;
    std::optional<std::chrono::milliseconds> ultimo_pulso_;
    std::unique_ptr<LectorSerie> lector_;
};

// The process-wide instance, created (and loaded) on first use. GUI thread.
Hardware& get_hardware();
// Closes the serial reader of the current instance, if any, and drops it
// (tests, and before the settings are reset).
void reset_hardware();

}  // namespace tocalia
