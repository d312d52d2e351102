// Serial remote-control receivers: port listing, the permission and group
// checks behind the diagnosis, and the reader that turns byte bursts into
// button signatures ("serie:" + lowercase hex). Nothing here interprets the
// bytes: one button always sends the same burst, and that is all we rely on.
//
// The listing and diagnosis functions run on the GUI thread and never throw.
// `LectorSerie` owns one worker thread per run; see the class comment.
#pragma once

#include <QByteArray>
#include <QList>
#include <QSerialPort>
#include <QString>
#include <QStringList>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

class QThread;

namespace tocalia {

// One serial port as the system reports it.
struct Puerto {
    QString dispositivo;  // what opens it: "/dev/ttyUSB0", "COM3"
    QString descripcion;
    QString fabricante;
    bool accesible = true;
    QString motivo;  // why not accessible; empty otherwise

    // The text of the port chooser: device, "  ·  " description (when it
    // says more than the device), "   [motivo]" when not accessible.
    QString etiqueta() const;
};

namespace serie {

// Speeds offered to the operator, in chooser order; the first is the default.
inline constexpr std::array<int, 7> VELOCIDADES = {9600, 19200, 38400, 57600, 115200, 4800, 2400};
// Silence after the last byte that closes a burst.
inline constexpr std::chrono::milliseconds PAUSA_TRAMA{60};
// A burst equal to the last delivered one is dropped within this window.
inline constexpr int ANTIRREBOTE_MS = 250;

inline constexpr char PREFIJO_FIRMA[] = "serie:";
inline constexpr char SIN_PERMISO[] = "sin permiso: falta el grupo dialout";

// Every port the system reports, sorted by device, with the permission test
// done (a device file the user cannot read and write is not accessible).
QList<Puerto> listar_puertos();
// Sorts the ports by device and runs the permission test on each (the part
// of listar_puertos after enumeration). Devices without a file are left alone.
QList<Puerto> revisar_puertos(QList<Puerto> puertos);

// Sorted names of the groups whose member list holds the user's login name;
// failing that, of the process's supplementary groups; failing that, empty.
QStringList grupos_del_usuario();

// Plain-text diagnosis lines (no line ends) for a text dialog, from the
// current ports and groups; the overload takes them, so the wording can be
// checked for any machine.
QStringList diagnostico();
QStringList diagnostico(const QList<Puerto>& puertos, const QStringList& grupos);

// The operator-readable text for a failure of the serial layer on `puerto`.
QString explicar_fallo(const QString& texto, const QString& puerto);
// The same for a port that did not open, from the kind of error, since Qt's
// own text for it may be in Spanish.
QString explicar_fallo(QSerialPort::SerialPortError error, const QString& texto, const QString& puerto);

QString firma_serie(const QByteArray& bytes);
bool es_firma_serie(const QString& texto);

namespace detail {
struct Oyentes;
struct Corrida;
}  // namespace detail

}  // namespace serie

// Reads one port on its own thread and delivers each burst to the listeners.
//
// Threads: construct, arrancar, parar, escuchar and dejar_de_escuchar from one
// owner thread (the GUI thread). The worker alone creates, reads and closes
// the port. `error()` and `conectado()` may be read from any thread at any
// time. Listeners run on the worker thread: they must not touch widgets and
// should hand the signature on through a queued signal. A listener that
// throws is skipped; the others still run.
class LectorSerie {
public:
    // Receives (signature, raw bytes of the burst).
    using Oyente = std::function<void(const QString& firma, const QByteArray& bytes)>;

    explicit LectorSerie(QString puerto, int velocidad = serie::VELOCIDADES[0]);
    ~LectorSerie();  // parar()
    LectorSerie(const LectorSerie&) = delete;
    LectorSerie& operator=(const LectorSerie&) = delete;

    const QString& puerto() const { return puerto_; }
    int velocidad() const { return velocidad_; }

    // Adds a listener identified by `dueno` (typically the object that owns
    // the callback), unless one with that key is present already.
    void escuchar(const void* dueno, Oyente oyente);
    // Removes the listener of `dueno`, if any.
    void dejar_de_escuchar(const void* dueno);

    // Starts the worker unless it is running. Waits at most 0.35 s for the
    // port to open; true when it opened or is still opening, false when the
    // open failed (then `error()` explains why).
    bool arrancar();
    // Asks the worker to stop, waits for it at most 2 s, releases it.
    // Afterwards `conectado()` is false.
    void parar();

    QString error() const;
    bool conectado() const;

private:
    const QString puerto_;
    const int velocidad_;
    // Shared with the worker, which may outlive this object by a moment when
    // parar() gives up waiting for it.
    std::shared_ptr<serie::detail::Oyentes> oyentes_;
    mutable std::mutex mutex_;  // guards the pointer corrida_ only
    std::shared_ptr<serie::detail::Corrida> corrida_;  // the state of the last run
    QThread* hilo_ = nullptr;  // owner thread only

    std::shared_ptr<serie::detail::Corrida> corrida() const;
};

}  // namespace tocalia
