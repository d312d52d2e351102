/*
 * Lists and diagnoses serial ports, and reads a receiver on a worker thread that turns bursts of
 * bytes into text signatures. The reader and its worker share two blocks through shared_ptr: the
 * listener list, kept across restarts, and the state of one run, made anew at each start. A run
 * opens the port, announces the outcome through a condition variable, then gathers bytes until a
 * pause closes the burst and calls the listeners on the worker's own thread. Stopping sets a flag
 * that the worker checks between reads.
 */
#include "tocalia/hardware/serie.h"

#include <QFileInfo>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QThread>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#ifndef Q_OS_WIN
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#endif

namespace tocalia {

using std::chrono::milliseconds;
using Reloj = std::chrono::steady_clock;

// Builds, for example, "/dev/ttyUSB0  ·  USB Serial   [reason]". The description is dropped when
// it only repeats the device, and the reason appears only for a port that cannot be opened.
QString Puerto::etiqueta() const
{
    QString texto = dispositivo;
    if (!descripcion.isEmpty() && descripcion != dispositivo)
        texto += QStringLiteral("  \u00b7  ") + descripcion;
    if (!accesible)
        texto += QStringLiteral("   [") + motivo + QLatin1Char(']');
    return texto;
}

namespace serie {

namespace {

// Used only inside the commands shown to the user, so a generic word is good enough when USER is
// unset.
QString usuario_del_entorno()
{
    const QString usuario = qEnvironmentVariable("USER");
    return usuario.isEmpty() ? QStringLiteral("usuario") : usuario;
}

#ifndef Q_OS_WIN
// The password database, asked by real user id, comes before the environment, whose variables may
// be unset or stale. Empty when neither knows a name.
QString nombre_de_login()
{
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name && *pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
    for (const char* variable : {"LOGNAME", "USER", "LNAME", "USERNAME"})
        if (const QString valor = qEnvironmentVariable(variable); !valor.isEmpty())
            return valor;
    return {};
}

// Looks through the member lists of the group database, so a primary group recorded only in the
// user's password entry does not appear. It shows what is configured, which may be newer than the
// groups this process holds. The database cursor is shared by the whole process, so two scans must
// not overlap.
QStringList grupos_con_miembro(const QByteArray& login)
{
    QStringList grupos;
    ::setgrent();
    while (const group* g = ::getgrent()) {
        for (char** miembro = g->gr_mem; miembro && *miembro; ++miembro) {
            if (login == *miembro) {
                grupos << QString::fromLocal8Bit(g->gr_name);
                break;
            }
        }
    }
    ::endgrent();
    return grupos;
}

QStringList grupos_suplementarios()
{
    // With size 0, getgroups only returns the count, which sizes the buffer for the second call.
    // Unlike the member scan, this reports the groups the process really holds.
    const int n = ::getgroups(0, nullptr);
    if (n < 0)
        return {};
    std::vector<gid_t> ids(static_cast<size_t>(n));
    if (n > 0 && ::getgroups(n, ids.data()) < 0)
        return {};
    QStringList grupos;
    for (gid_t id : ids) {
        const group* g = ::getgrgid(id);
        // A group without an entry in the database is listed by its number rather than dropped.
        grupos << (g && g->gr_name ? QString::fromLocal8Bit(g->gr_name) : QString::number(id));
    }
    return grupos;
}
#endif

}  // namespace

QList<Puerto> revisar_puertos(QList<Puerto> puertos)
{
    // Plain text order, so ttyUSB10 comes before ttyUSB2.
    std::stable_sort(
        puertos.begin(), puertos.end(), [](const Puerto& a, const Puerto& b) { return a.dispositivo < b.dispositivo; });
#ifndef Q_OS_WIN
    for (Puerto& p : puertos) {
        // A device that is not there is not a permission problem, so its entry stays as it came.
        if (!QFileInfo::exists(p.dispositivo))
            continue;
        // Both rights are needed because the worker opens the port for reading and writing.
        if (::access(QFile::encodeName(p.dispositivo).constData(), R_OK | W_OK) != 0) {
            p.accesible = false;
            p.motivo = QString::fromUtf8(SIN_PERMISO);
        }
    }
#endif
    return puertos;
}

QList<Puerto> listar_puertos()
{
    QList<Puerto> puertos;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        Puerto p;
#ifdef Q_OS_WIN
        p.dispositivo = info.portName();
#else
        // The full path, such as /dev/ttyUSB0, is needed here because revisar_puertos() checks it
        // as a file.
        p.dispositivo = info.systemLocation();
#endif
        p.descripcion = info.description().trimmed();
        p.fabricante = info.manufacturer().trimmed();
        puertos << p;
    }
    return revisar_puertos(puertos);
}

QStringList grupos_del_usuario()
{
#ifdef Q_OS_WIN
    return {};
#else
    const QString login = nombre_de_login();
    // The process's own groups are the fallback for when no login name can be found to search for.
    QStringList grupos = login.isEmpty() ? grupos_suplementarios() : grupos_con_miembro(login.toLocal8Bit());
    grupos.sort();
    grupos.removeDuplicates();
    return grupos;
#endif
}

QStringList diagnostico()
{
    return diagnostico(listar_puertos(), grupos_del_usuario());
}

// Returns display lines and works only from its arguments, apart from the user name put in the
// suggested command. With no ports it stops early, since permissions do not matter yet.
QStringList diagnostico(const QList<Puerto>& puertos, const QStringList& grupos)
{
    QStringList l;
    if (puertos.isEmpty()) {
        l << QStringLiteral("El sistema no reporta NINGUN puerto serie.") << QString()
          << QStringLiteral("Eso quiere decir que el receptor no esta llegando al")
          << QStringLiteral("sistema operativo, no que la tocalia no lo encuentre.");
#ifdef Q_OS_LINUX
        l << QString() << QStringLiteral("Comprueba en una terminal, con el receptor enchufado:")
          << QStringLiteral("    lsusb              -> debe aparecer el adaptador")
          << QStringLiteral("    dmesg | tail -20   -> dice a que ttyUSB lo asigno");
#endif
        return l;
    }
    l << QStringLiteral("Puertos serie detectados: %1").arg(puertos.size()) << QString();
    for (const Puerto& p : puertos) {
        l << QStringLiteral("  ") + p.dispositivo;
        if (!p.descripcion.isEmpty())
            l << QStringLiteral("      ") + p.descripcion;
        if (!p.fabricante.isEmpty())
            l << QStringLiteral("      fabricante: ") + p.fabricante;
        l << QStringLiteral("      ") + (p.accesible ? QStringLiteral("se puede abrir") : p.motivo);
    }
#ifdef Q_OS_LINUX
    l << QString()
      << QStringLiteral("Grupos del usuario: ") +
            (grupos.isEmpty() ? QStringLiteral("(no se pudieron leer)") : grupos.join(QStringLiteral(", ")));
    // An empty list means the groups could not be read, which proves nothing about dialout, so the
    // advice is withheld.
    if (!grupos.isEmpty() && !grupos.contains(QStringLiteral("dialout"))) {
        l << QString() << QStringLiteral("FALTA EL GRUPO dialout. El puerto se ve pero no se abre.")
          << QStringLiteral("Corrige con estos dos comandos y vuelve a entrar a la sesion:")
          << QStringLiteral("    sudo usermod -aG dialout ") + usuario_del_entorno()
          << QStringLiteral("    sudo reboot");
    }
#else
    Q_UNUSED(grupos);
#endif
    return l;
}

// Recognises the cause by English fragments in the lower-cased text; wording it does not know is
// passed on unchanged behind a general sentence.
QString explicar_fallo(const QString& texto, const QString& puerto)
{
    const QString t = texto.toLower();
    if (t.contains(QLatin1String("permission")) || t.contains(QLatin1String("denied"))) {
#ifdef Q_OS_WIN
        return puerto +
            QStringLiteral(" esta ocupado por otro programa. Cierra el software del receptor o el monitor serie "
                           "y vuelve a intentar.");
#else
        return QStringLiteral("Sin permiso para abrir %1. Ejecuta:\n    sudo usermod -aG dialout %2\n"
                              "y reinicia el equipo.")
            .arg(puerto, usuario_del_entorno());
#endif
    }
    if (t.contains(QLatin1String("could not open")) || t.contains(QLatin1String("no such")))
        return puerto +
            QStringLiteral(" ya no existe. Si desconectaste y volviste a conectar el receptor, el sistema pudo "
                           "asignarle otro numero: vuelve a buscar puertos.");
    return QStringLiteral("No se pudo abrir %1: %2").arg(puerto, texto);
}

// Known codes are replaced by fixed phrases that the text version recognises, so the explanation
// does not depend on how the system words or translates the error.
QString explicar_fallo(QSerialPort::SerialPortError error, const QString& texto, const QString& puerto)
{
    if (error == QSerialPort::PermissionError)
        return explicar_fallo(QStringLiteral("permission denied"), puerto);
    if (error == QSerialPort::DeviceNotFoundError)
        return explicar_fallo(QStringLiteral("no such device"), puerto);
    return explicar_fallo(texto, puerto);
}

// Two hexadecimal digits a byte, in lower case: the bytes A1 0F give the prefix followed by
// "a10f". Signatures saved in the action map depend on this form.
QString firma_serie(const QByteArray& bytes)
{
    return QString::fromLatin1(PREFIJO_FIRMA) + QString::fromLatin1(bytes.toHex());
}

bool es_firma_serie(const QString& texto)
{
    return texto.startsWith(QLatin1String(PREFIJO_FIRMA));
}

namespace detail {

// Belongs to the reader rather than to one run, so listeners stay registered when the port is
// started again. The owner pointer is only compared, never followed.
struct Oyentes {
    std::mutex mutex;
    std::vector<std::pair<const void*, LectorSerie::Oyente>> lista;
};

// One run of the worker. The owner sets `parar`; the worker sets the rest.
struct Corrida {
    std::mutex mutex;
    std::condition_variable cambio;
    bool parar = false;
    bool conectado = false;
    // Set once the port is closed and any error is stored, so whoever sees it can read the final
    // result.
    bool terminado = false;
    QString error;

    bool debe_parar()
    {
        std::lock_guard lock(mutex);
        return parar;
    }
    void fallar(const QString& explicacion)
    {
        std::lock_guard lock(mutex);
        error = explicacion;
    }
};

namespace {

// The body of the worker thread. It holds copies and shared references but no pointer to the
// LectorSerie, which lets it finish even after the reader is gone.
class Trabajo {
public:
    Trabajo(QString puerto, int velocidad, std::shared_ptr<Oyentes> oyentes, std::shared_ptr<Corrida> corrida)
        : puerto_(std::move(puerto))
        , velocidad_(velocidad)
        , oyentes_(std::move(oyentes))
        , corrida_(std::move(corrida))
    {
    }

    void operator()()
    {
        {
            // The port is created on the thread that uses it, and the inner block destroys it
            // before the end is announced, so a waiter that sees terminado finds the device
            // released.
            QSerialPort port;
            if (abrir(port))
                leer(port);
            port.close();
        }
        std::lock_guard lock(corrida_->mutex);
        corrida_->conectado = false;
        corrida_->terminado = true;
        corrida_->cambio.notify_all();
    }

private:
    // A time-out is the normal result of waiting on a quiet line and does not count as a failure.
    static bool fallo_de_lectura(const QSerialPort& port)
    {
        const auto e = port.error();
        return e != QSerialPort::NoError && e != QSerialPort::TimeoutError;
    }

    bool abrir(QSerialPort& port)
    {
        port.setPortName(puerto_);
        port.setBaudRate(velocidad_);
        port.setDataBits(QSerialPort::Data8);
        port.setParity(QSerialPort::NoParity);
        port.setStopBits(QSerialPort::OneStop);
        port.setFlowControl(QSerialPort::NoFlowControl);
        if (!port.open(QIODevice::ReadWrite)) {
            corrida_->fallar(explicar_fallo(port.error(), port.errorString(), puerto_));
            return false;
        }
        std::lock_guard lock(corrida_->mutex);
        // Checked under the same lock that sets conectado: a stop requested while the port was
        // opening must not be followed by a report of being connected.
        if (corrida_->parar)
            return false;
        corrida_->conectado = true;
        corrida_->cambio.notify_all();
        return true;
    }

    // The receiver's bytes carry no frame marks here, so silence is the separator: chunks A1 and
    // 0F arriving less than PAUSA_TRAMA apart make one burst, and further apart two. A burst still
    // open when the stop comes is discarded.
    void leer(QSerialPort& port)
    {
        constexpr int LECTURA_MS = 50;
        constexpr qint64 MAX_LECTURA = 64;
        QByteArray rafaga;
        Reloj::time_point ultimo_byte{};
        while (!corrida_->debe_parar()) {
            // While a burst is open, wake exactly when its silence would close
            // it rather than up to one whole read time-out later.
            qint64 espera = LECTURA_MS;
            if (!rafaga.isEmpty()) {
                const auto falta = PAUSA_TRAMA - std::chrono::duration_cast<milliseconds>(Reloj::now() - ultimo_byte);
                // With 20 ms of silence left the wait is 20 rather than 50; once the pause has
                // already passed, the negative rest becomes 0 and the wait is skipped.
                espera = std::clamp<qint64>(falta.count(), 0, LECTURA_MS);
            }
            // Waiting is for new data, so bytes already buffered, such as the rest of a chunk over
            // 64 bytes, are read at once instead.
            if (port.bytesAvailable() == 0 && espera > 0 && !port.waitForReadyRead(static_cast<int>(espera))) {
                if (fallo_de_lectura(port))
                    break;
                port.clearError();
            }
            const QByteArray datos = port.read(MAX_LECTURA);
            if (fallo_de_lectura(port))
                break;
            const auto ahora = Reloj::now();
            if (!datos.isEmpty()) {
                rafaga += datos;
                // Each chunk restarts the silence, so a long burst is not cut while bytes keep
                // coming.
                ultimo_byte = ahora;
            } else if (!rafaga.isEmpty() && ahora - ultimo_byte >= PAUSA_TRAMA) {
                entregar(rafaga, ahora);
                rafaga.clear();
            }
        }
        // A requested stop arrives here without a port error and stores nothing; only a broken
        // read leaves an explanation.
        if (fallo_de_lectura(port))
            corrida_->fallar(explicar_fallo(port.error(), port.errorString(), puerto_));
    }

    void entregar(const QByteArray& rafaga, Reloj::time_point ahora)
    {
        const QString firma = firma_serie(rafaga);
        // Only a repeat of the last delivered signature is held back, so A, B, A in quick
        // succession all pass. Dropped repeats do not renew the time, so a button held down is
        // delivered again after each ANTIRREBOTE_MS.
        if (firma == ultima_firma_ && ahora - ultima_entrega_ < milliseconds(ANTIRREBOTE_MS))
            return;
        ultima_firma_ = firma;
        ultima_entrega_ = ahora;
        // Listeners are called from a copy, with the lock released, so one may add or remove
        // listeners without a deadlock. In return, a listener removed during a delivery can still
        // be called once from that copy.
        decltype(oyentes_->lista) copia;
        {
            std::lock_guard lock(oyentes_->mutex);
            copia = oyentes_->lista;
        }
        for (const auto& [dueno, oyente] : copia) {
            try {
                oyente(firma, rafaga);
            } catch (...) {  // one broken listener must not silence the rest
            }
        }
    }

    const QString puerto_;
    const int velocidad_;
    const std::shared_ptr<Oyentes> oyentes_;
    const std::shared_ptr<Corrida> corrida_;
    QString ultima_firma_;
    Reloj::time_point ultima_entrega_{};
};

}  // namespace

}  // namespace detail

}  // namespace serie

// Starts with a blank run, so error() and conectado() have something to read before the first
// arrancar().
LectorSerie::LectorSerie(QString puerto, int velocidad)
    : puerto_(std::move(puerto))
    , velocidad_(velocidad)
    , oyentes_(std::make_shared<serie::detail::Oyentes>())
    , corrida_(std::make_shared<serie::detail::Corrida>())
{
}

LectorSerie::~LectorSerie()
{
    parar();
}

void LectorSerie::escuchar(const void* dueno, Oyente oyente)
{
    std::lock_guard lock(oyentes_->mutex);
    // The first listener of an owner stays; a second registration is ignored, so replacing one
    // means removing it first.
    for (const auto& o : oyentes_->lista)
        if (o.first == dueno)
            return;
    oyentes_->lista.emplace_back(dueno, std::move(oyente));
}

void LectorSerie::dejar_de_escuchar(const void* dueno)
{
    std::lock_guard lock(oyentes_->mutex);
    std::erase_if(oyentes_->lista, [dueno](const auto& o) { return o.first == dueno; });
}

// The lock covers only the pointer. The returned copy keeps that run alive even if arrancar() puts
// another in its place.
std::shared_ptr<serie::detail::Corrida> LectorSerie::corrida() const
{
    std::lock_guard lock(mutex_);
    return corrida_;
}

bool LectorSerie::arrancar()
{
    if (hilo_) {
        if (hilo_->isRunning()) {
            const auto c = corrida();
            std::lock_guard lock(c->mutex);
            // The thread can still count as running for a moment after its worker has finished, so
            // the run's own flag decides whether there is anything left to keep.
            if (!c->terminado)
                return true;
        }
        // The last worker ended by itself (open or read failure).
        hilo_->wait();
        delete hilo_;
        hilo_ = nullptr;
    }
    // A new block for each run: a worker left behind by parar() keeps writing to its old one and
    // cannot disturb this run.
    const auto c = std::make_shared<serie::detail::Corrida>();
    {
        std::lock_guard lock(mutex_);
        corrida_ = c;
    }
    hilo_ = QThread::create(serie::detail::Trabajo(puerto_, velocidad_, oyentes_, c));
    hilo_->setObjectName(QStringLiteral("serie-") + puerto_);
    hilo_->start();
    std::unique_lock lock(c->mutex);
    // Once the port is open or the worker has ended, the answer is known.
    c->cambio.wait_for(lock, milliseconds(350), [&c] { return c->conectado || c->terminado; });
    // Three outcomes: connected gives true, a stored error gives false, and an opening still
    // undecided after 350 ms gives true, with a later failure visible only through error() and
    // conectado().
    return c->conectado || c->error.isEmpty();
}

// May be called again, or before any start; without a thread it only clears conectado. An idle
// worker notices the flag within about one 50 ms read.
void LectorSerie::parar()
{
    const auto c = corrida();
    if (hilo_) {
        {
            std::lock_guard lock(c->mutex);
            c->parar = true;
        }
        if (hilo_->wait(QDeadlineTimer(2000))) {
            delete hilo_;
        } else {
            // A stuck read: let the thread free itself when it ends; it holds
            // its own references to the shared state.
            QObject::connect(hilo_, &QThread::finished, hilo_, &QObject::deleteLater);
        }
        hilo_ = nullptr;
    }
    // Needed for a worker that outlived the wait, which has not yet cleared the flag itself.
    std::lock_guard lock(c->mutex);
    c->conectado = false;
}

// The explanation stays readable after the worker ends, until the next arrancar() installs a new
// run.
QString LectorSerie::error() const
{
    const auto c = corrida();
    std::lock_guard lock(c->mutex);
    return c->error;
}

bool LectorSerie::conectado() const
{
    const auto c = corrida();
    std::lock_guard lock(c->mutex);
    return c->conectado;
}

}  // namespace tocalia
