#include "tocalia/library/escaneo_lectura.h"

#include "tocalia/library/library_detalle.h"
#include "tocalia/library/mediainfo.h"

#include <QFile>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <audioproperties.h>
#include <fileref.h>
#include <optional>
#include <tfile.h>
#include <tpropertymap.h>

namespace tocalia::library {

// ---------------------------------------------------------------- one file

const QRegularExpression TRACK_PREFIX(QStringLiteral("^\\s*[0-9]{1,3}\\s*[-.)\\]]\\s*"));

QString titulo_desde_archivo(const QString& path)
{
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    // A leading point starts a hidden name, not a suffix.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    QString base = dot > 0 ? name.left(dot) : name;
    base = base.replace(QLatin1Char('_'), QLatin1Char(' ')).trimmed();
    // QRegularExpression is reentrant, not thread-safe, and tag readers call
    // this on several threads: each matches with an object of its own.
    thread_local const QRegularExpression prefijo(TRACK_PREFIX.pattern(), TRACK_PREFIX.patternOptions());
    const QRegularExpressionMatch m = prefijo.match(base);
    if (!m.hasMatch())
        return base;
    const QString rest = base.mid(m.capturedLength()).trimmed();
    return rest.isEmpty() ? base : rest;
}

namespace {

QString first_value(const TagLib::PropertyMap& props, const char* key)
{
    const auto it = props.find(key);
    if (it == props.end() || it->second.isEmpty())
        return {};
    return QString::fromUtf8(it->second.front().toCString(true)).trimmed();
}

}  // namespace

DatosArchivo leer_metadatos(const QString& path)
{
    DatosArchivo d;
    d.title = titulo_desde_archivo(path);
    if (es_ruta_de_video(path)) {
        d.duration = mediainfo::duracion_video(path);
        return d;
    }
    try {
        const QByteArray file = QFile::encodeName(path);
        TagLib::FileRef ref(file.constData(), true, TagLib::AudioProperties::Average);
        if (ref.isNull() || !ref.file()->isValid())
            return d;
        // The generic names are the same for every container.
        const TagLib::PropertyMap props = ref.file()->properties();
        if (const QString title = first_value(props, "TITLE"); !title.isEmpty())
            d.title = title;
        d.artist_name = first_value(props, "ARTIST");
        if (d.artist_name.isEmpty())
            d.artist_name = first_value(props, "ALBUMARTIST");
        d.album = first_value(props, "ALBUM");
        if (const TagLib::AudioProperties* audio = ref.audioProperties(); audio && audio->lengthInMilliseconds() > 0)
            d.duration = audio->lengthInMilliseconds() / 1000.0;
    } catch (...) {
        // A reader failure of any kind leaves the values from the name.
    }
    return d;
}

// ---------------------------------------------------------------- read-ahead

namespace escaneo {

void detener(std::mutex& m, bool& parar, std::condition_variable& cv, std::span<std::thread> hilos)
{
    {
        std::lock_guard lock(m);
        parar = true;
    }
    cv.notify_all();
    for (std::thread& t : hilos)
        t.join();
}

LecturaAnticipada::LecturaAnticipada(int hilos)
    : n_hilos_(std::max(hilos, 0))
{
}

LecturaAnticipada::~LecturaAnticipada()
{
    detener(m_, parar_, hay_trabajo_, hilos_);
}

void LecturaAnticipada::pedir(const std::vector<QByteArray>& rutas)
{
    if (!activa() || rutas.empty())
        return;
    {
        std::lock_guard lock(m_);
        for (const QByteArray& r : rutas)
            if (!estados_.contains(r)) {
                estados_.insert(r, Estado{});
                cola_.push_back(r);
            }
        while (hilos_.size() < static_cast<std::size_t>(n_hilos_))
            hilos_.emplace_back([this] { trabajar(); });
    }
    hay_trabajo_.notify_all();
}

DatosArchivo LecturaAnticipada::tomar(const QByteArray& ruta)
{
    {
        std::unique_lock lock(m_);
        const auto leyendo = [&] {
            const auto it = estados_.find(ruta);
            return it != estados_.end() && it->fase == Fase::Leyendo;
        };
        // While a reader finishes this file, read one nobody has started
        // rather than sleep: a writer that has caught up with its readers
        // would otherwise wait for each file in turn.
        while (leyendo())
            if (listos_ >= MAX_ADELANTO || !leer_siguiente(lock))
                listo_.wait(lock, [&] { return !leyendo(); });
        const auto it = estados_.find(ruta);
        if (it != estados_.end()) {
            const bool listo = it->fase == Fase::Listo;
            DatosArchivo d = std::move(it->datos);
            estados_.erase(it);
            if (listo) {
                // Readers held back by the limit are woken together once
                // it has room for a run of files, not one by one: a
                // wake-up per song cost the writer a system call each.
                const bool despertar = --listos_ == MAX_ADELANTO - TANDA;
                lock.unlock();
                if (despertar)
                    hay_trabajo_.notify_all();
                return d;
            }
            // Still waiting in the queue: the reader will skip it.
        }
    }
    return leer_metadatos(QFile::decodeName(ruta));
}

void LecturaAnticipada::trabajar()
{
    std::unique_lock lock(m_);
    for (;;) {
        hay_trabajo_.wait(lock, [&] { return parar_ || (!cola_.empty() && listos_ < MAX_ADELANTO); });
        if (parar_)
            return;
        leer_siguiente(lock);
    }
}

// Reads the first file of the queue that nobody has started, releasing the
// lock meanwhile; false when there is none. Caller holds the lock.
bool LecturaAnticipada::leer_siguiente(std::unique_lock<std::mutex>& lock)
{
    while (!cola_.empty()) {
        const QByteArray ruta = std::move(cola_.front());
        cola_.pop_front();
        auto it = estados_.find(ruta);
        if (it == estados_.end() || it->fase != Fase::Pendiente)
            continue;  // the writer took it already
        it->fase = Fase::Leyendo;
        lock.unlock();
        std::optional<DatosArchivo> d;
        try {
            d = leer_metadatos(QFile::decodeName(ruta));
        } catch (...) {
            // The writer reads it again and meets the failure itself.
        }
        lock.lock();
        it = estados_.find(ruta);  // a file being read is never taken away
        if (d) {
            it->fase = Fase::Listo;
            it->datos = std::move(*d);
            ++listos_;
        } else {
            estados_.erase(it);
        }
        listo_.notify_all();
        return true;
    }
    return false;
}

}  // namespace escaneo

namespace {

std::atomic<int> g_lectores{-1};

}  // namespace

void set_lectores_escaneo(int lectores)
{
    g_lectores = lectores;
}

int lectores_escaneo()
{
    const int n = g_lectores;
    return n >= 0 ? n : std::clamp(QThread::idealThreadCount(), 2, 4);
}

}  // namespace tocalia::library
