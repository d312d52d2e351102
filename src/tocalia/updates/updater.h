// Self-update: announced packages, their download and verification on a
// worker thread, and their installation by a generated shell script that
// replaces the program once it has ended.
//
// Outcomes are values: verification and the install refusals are texts that
// are empty on success. Only the preparation helpers (`preparar_aplicacion`,
// `aplicar`) throw std::runtime_error, whose text the caller shows after
// "No se pudo preparar la instalacion: ".
#pragma once

#include "tocalia/core/aviso.h"
#include "tocalia/core/paths.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtGlobal>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QNetworkReply;
class QThread;
struct zip;  // libzip's archive

namespace tocalia {

// Closes a libzip archive opened for reading.
struct CerrarZip {
    void operator()(zip* za) const;
};

// An update announced by the relay server.
struct Actualizacion {
    QString version;  // letters, digits and . - _ + only (it names files)
    QString url;  // http:// or https://
    QString sha256;  // hexadecimal, either case
    qint64 tamano = 0;  // announced size in bytes, 0 when unknown
    QString notas;
    bool obligatoria = false;

    // The record, or nothing when the object is empty or a required member
    // is missing or breaks its rule.
    static std::optional<Actualizacion> desde_dict(const QVariantMap& datos);
    static std::optional<Actualizacion> desde_dict(const QJsonObject& datos);
};

namespace updater {
inline constexpr qint64 MB = 1024 * 1024;
// Default of the setting `actualizacion_max_mb`.
inline constexpr qint64 LIMITE_PAQUETE_MB = 512;
// Free space a download leaves for the database and the rest of the disk.
inline constexpr qint64 MARGEN_LIBRE_MB = 256;
}  // namespace updater

// The download of one announced package. The GUI thread creates it, calls
// `arrancar`/`cancelar` and reads the published state; the worker thread
// writes that state. `error` is set before `terminada`, and both before the
// completion callback runs. Destroying it cancels and waits for the worker,
// so never destroy it from its own completion callback.
class Descarga {
public:
    using AlTerminar = std::function<void(Descarga&)>;

    explicit Descarga(Actualizacion actualizacion);
    ~Descarga();
    Descarga(const Descarga&) = delete;
    Descarga& operator=(const Descarga&) = delete;

    const Actualizacion& actualizacion() const { return actualizacion_; }
    // The package file: updates folder + "PlumaTono-<version>.zip".
    const QString& destino() const { return destino_; }

    int porcentaje() const { return porcentaje_.load(); }
    bool terminada() const { return terminada_.load(); }
    QString error() const;
    // The failure was the package itself (its size over the limit, its
    // digest, its archive, its executable), not the network or the disk:
    // fetching it again would give the same. Read once `terminada`.
    bool rechazada() const { return rechazada_.load(); }

    // Starts the worker thread "descarga-actualizacion" unless it is already
    // running or has run. `al_terminar` is called on the worker thread.
    void arrancar(AlTerminar al_terminar = nullptr);
    // Asks the worker to stop at the next block.
    void cancelar() { parar_.store(true); }
    // Blocks until the worker has ended (tests and shut-down).
    bool esperar(int ms = -1);

    // Set before `arrancar`: the silence after which the server counts as
    // gone (connecting or between reads).
    void usar_tiempo_espera(int ms) { tiempo_espera_ms_ = ms; }
    // Set before `arrancar`: the largest package accepted, and the free
    // space the package must leave on the data folder's disk.
    void usar_limite(qint64 bytes) { limite_bytes_ = bytes; }
    void usar_margen_libre(qint64 bytes) { margen_libre_bytes_ = bytes; }

private:
    struct Transferencia;

    void trabajar();
    QString descargar();  // empty on success, else the failure's text
    // Runs the reply to its end (or the time-out, or a stop), writing as it
    // arrives.
    void recibir(QNetworkReply& respuesta, Transferencia& t);
    // Writes what has arrived, refusing a size over the limit or the disk.
    void leer(QNetworkReply& respuesta, Transferencia& t);
    // The ended transfer's failure, or empty text.
    QString fallo_de(const Transferencia& t) const;
    void fallar(const QString& texto);
    // The refusal of a package of `bytes` (announced, declared or written so
    // far) against the limit and the free space, or empty text.
    QString rechazo_por_tamano(qint64 bytes, qint64 libres);

    const Actualizacion actualizacion_;
    const QString destino_;
    std::atomic<int> porcentaje_{0};
    std::atomic<bool> terminada_{false};
    std::atomic<bool> parar_{false};
    std::atomic<bool> rechazada_{false};
    mutable std::mutex mutex_;
    QString error_;  // under mutex_
    AlTerminar al_terminar_;
    std::unique_ptr<QThread> hilo_;
    int tiempo_espera_ms_ = 30000;
    qint64 limite_bytes_ = updater::LIMITE_PAQUETE_MB * updater::MB;
    qint64 margen_libre_bytes_ = updater::MARGEN_LIBRE_MB * updater::MB;
};

namespace updater {

// Block size for download and digest.
inline constexpr qint64 BLOQUE = 262144;
// Name of the program's executable in the package and the install folder.
inline constexpr char EJECUTABLE[] = "PlumaTono";

// The character rule of announced versions: non-empty, only ASCII letters,
// digits and . - _ + (a version names files and goes into the scripts).
bool version_valida(const QString& version);

// Whether `candidata` is later than `actual` (the program's own by default).
bool version_es_posterior(const QString& candidata, const QString& actual = {});

// The data folder's "actualizaciones", created when missing.
QString carpeta_actualizaciones();
// updates folder + "PlumaTono-" + version + ".zip".
QString ruta_paquete(const QString& version);

// True for the installed package's program: the running executable is named
// "PlumaTono" (".exe" on Windows). A build tree's program is "tocalia".
bool es_ejecutable_congelado();
bool es_ejecutable_del_paquete(const QString& ruta_ejecutable, paths::Plataforma plataforma);
// The folder of the running executable when it is the packaged one; else the
// source tree, which is never updated.
QString carpeta_instalacion();
// Whether a file can be created (and removed) in `carpeta`, the install
// folder by default.
bool hay_permiso_de_escritura(const QString& carpeta = {});

// Opens a ZIP archive for reading; empty with the reader's reason in
// `razon` when the file is not one.
std::unique_ptr<zip, CerrarZip> abrir_zip(const QString& ruta, QString& razon);

// Checks a package file: digest, ZIP structure, every member's CRC, the
// executable. Empty text when it passes, else the failure's exact text.
QString verificar(
    const QString& paquete, const QString& sha256, paths::Plataforma plataforma = paths::Entorno::actual().plataforma);

// Announcements whose package was refused (see Descarga::rechazada), by
// version and digest, kept in the updates folder's "rechazadas" so that a
// restart does not fetch them again either. A fixed package (a new digest)
// is a new announcement.
bool anuncio_rechazado(const Actualizacion& a);
void recordar_rechazo(const Actualizacion& a);

// Deletes every folder and every ".zip"/".parcial" file in the updates
// folder, except names containing a non-empty `conservar`. Failures ignored.
void limpiar_antiguas(const QString& conservar = {});

// Whether the hour of `momento` (local time) lies in [desde, hasta), the
// window wrapping past midnight when desde > hasta; never when equal.
bool en_franja(int desde, int hasta, const QDateTime& momento = QDateTime::currentDateTime());

// What an installation needs to know about the running program; `actual()`
// reads this process. Tests point it at a sandbox.
struct Instalacion {
    qint64 pid = 0;  // the process the script waits for
    QString destino;  // the install folder
    QString ejecutable;  // destino + the running executable's file name
    bool congelado = false;
    int intentos = 60;  // seconds the script waits for `pid` to end
    paths::Plataforma plataforma = paths::Plataforma::Linux;

    static Instalacion actual();
};

// Unpacks `paquete` into updates folder + "aplicar-" + version (confined to
// it whatever the member names) and writes the install script there.
// Returns the script's path; throws std::runtime_error, also for a version
// that breaks the character rule.
QString preparar_aplicacion(
    const QString& paquete, const QString& version, const Instalacion& inst = Instalacion::actual());
// The script's text for `inst.plataforma` with the six values quoted for its
// shell. Throws std::runtime_error for a value the shell cannot carry.
QString texto_script(const Instalacion& inst, const QString& version, const QString& origen, const QString& trabajo);
// What follows "cmd" to run the Windows script at `script`, whose path may
// hold blanks, "&" or parentheses: cmd /c strips one outer pair of quotes,
// so a doubled pair leaves the path quoted.
QString argumentos_cmd(const QString& script);
// Prepares and starts the script detached (own session and process group,
// nothing inherited but the standard streams) without waiting. The caller
// ends the program right afterwards. Throws std::runtime_error.
void aplicar(const QString& paquete, const QString& version, const Instalacion& inst = Instalacion::actual());

// No song current and an empty queue.
inline bool momento_seguro(bool hay_cancion_actual, int en_cola)
{
    return !hay_cancion_actual && en_cola == 0;
}

}  // namespace updater

// What the update life cycle asks of the program it would replace: is now a
// safe moment to install? The engine answers it; the life cycle learns
// nothing else of playback.
class MomentoDeActualizar {
public:
    // Nothing playing (not even background music) and an empty queue.
    virtual bool momento_seguro_para_actualizar() const = 0;

protected:
    ~MomentoDeActualizar() = default;
};

// The update life cycle: accepts announcements, runs one download at a time,
// reports its outcome and installs at a safe moment, which it asks of
// `momento` (which must outlive it). GUI thread only, except
// `al_terminar_descarga`, which the worker calls and which only posts to the
// GUI thread. Its automatic check runs when it is called, on the engine's
// quiet heartbeats.
class Actualizador : public QObject {
    Q_OBJECT
public:
    explicit Actualizador(const MomentoDeActualizar& momento, QObject* parent = nullptr);
    ~Actualizador() override;

    // The life cycle made for `momento` (the latest alive), or null: how the
    // administration and the relay's announcements reach it. GUI thread.
    static Actualizador* de(const MomentoDeActualizar& momento);

    void al_anunciar_actualizacion(const QVariantMap& datos);
    void al_terminar_descarga(Descarga& descarga);
    void descarga_lista(Descarga* descarga);

    const std::optional<Actualizacion>& actualizacion() const { return actualizacion_; }
    Descarga* descarga() const { return descarga_.get(); }
    bool actualizacion_descargada() const;

    // Empty text when the script has started, else the refusal; `forzar`
    // installs also when the moment is not safe.
    QString aplicar_actualizacion(bool forzar = false);
    // The automatic install in the quiet window; starts at most once. The
    // moment is asked last, only when everything else holds.
    void revisar_franja_actualizacion(const QDateTime& ahora = QDateTime::currentDateTime());

    // Seams for tests: the running program and the download's time-out.
    void usar_instalacion(const updater::Instalacion& inst) { instalacion_ = inst; }
    void usar_tiempo_espera(int ms) { tiempo_espera_ms_ = ms; }
    void usar_margen_libre(qint64 bytes) { margen_libre_bytes_ = bytes; }

signals:
    void actualizacion_encontrada(const tocalia::Actualizacion& actualizacion);
    void actualizacion_lista(bool ok);
    void actualizacion_aplicandose();
    void message(const QString& texto, tocalia::NivelAviso nivel);

private:
    QString aplicar(bool forzar, bool momento_seguro);

    const MomentoDeActualizar& momento_;
    std::optional<Actualizacion> actualizacion_;
    std::unique_ptr<Descarga> descarga_;
    std::optional<updater::Instalacion> instalacion_;
    int tiempo_espera_ms_ = 30000;
    qint64 margen_libre_bytes_ = updater::MARGEN_LIBRE_MB * updater::MB;
    bool aplicada_ = false;
};

}  // namespace tocalia

Q_DECLARE_METATYPE(tocalia::Actualizacion)
