#include "tocalia/playback/player.h"

#include "tocalia/core/models.h"

#include <QAudioOutput>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <cmath>

#undef signals  // a GLib name
#include <gst/gst.h>
#define signals Q_SIGNALS

namespace tocalia {

namespace {

constexpr double NIVEL_MINIMO = 0.05;
constexpr double NIVEL_MAXIMO = 1.0;

// Qt 6.4's player takes a reference to the tag list of every tag message on
// its bus and never drops it: about ten lists a song (codec, bit rate,
// title...), kept for the program's life, and the resident memory grew some
// 10 KB a song with them. Sinks are what turn tag events into those
// messages, so every sink's pads drop tag events: nothing here reads Qt's
// metadata, and the elements upstream of the sinks still see the tags.
GstPadProbeReturn sin_etiqueta(GstPad*, GstPadProbeInfo* info, gpointer)
{
    GstEvent* evento = GST_PAD_PROBE_INFO_EVENT(info);
    return evento && GST_EVENT_TYPE(evento) == GST_EVENT_TAG ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

gboolean vigilar_pad(GstElement*, GstPad* pad, gpointer)
{
    static const GQuark vigilado = g_quark_from_static_string("tocalia-sin-etiquetas");
    if (!g_object_get_qdata(G_OBJECT(pad), vigilado)) {
        g_object_set_qdata(G_OBJECT(pad), vigilado, GINT_TO_POINTER(1));
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, sin_etiqueta, nullptr, nullptr);
    }
    return TRUE;
}

// Qt 6.4 gives a video widget's sink a new element once the widget has its GL
// surface, at its first paint after it shows: in the kiosk, as its first
// video starts. When that comes while the pipeline prerolls, the old element
// is stopped with the first frame in hand and the video branch upstream stops
// on it for good: the video plays on with its sound and a black screen. A
// flushing seek to where the pipeline is starts that branch again, as Qt
// itself does when the change comes in a settled state.
void reanudar_rama_de_video(GstElement* sumidero)
{
    auto* tope = GST_OBJECT(gst_object_ref(sumidero));
    while (GstObject* padre = gst_object_get_parent(tope)) {
        gst_object_unref(tope);
        tope = padre;
    }
    if (GST_IS_PIPELINE(tope) &&
        gst_element_get_state(GST_ELEMENT(tope), nullptr, nullptr, 0) == GST_STATE_CHANGE_ASYNC) {
        gint64 posicion = 0;
        if (!gst_element_query_position(GST_ELEMENT(tope), GST_FORMAT_TIME, &posicion) || posicion < 0)
            posicion = 0;
        gst_element_seek_simple(GST_ELEMENT(tope), GST_FORMAT_TIME,
            static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), posicion);
    }
    gst_object_unref(tope);
}

bool tiene_padre(GstObject* bin)
{
    GstObject* padre = gst_object_get_parent(bin);
    if (padre)
        gst_object_unref(padre);
    return padre != nullptr;
}

// Every element added to any bin, in whatever thread adds it: a sink of its
// own (not a bin holding one; its sinks come here themselves) gets the probe.
gboolean al_entrar_elemento(GSignalInvocationHint*, guint n, const GValue* valores, gpointer)
{
    if (n >= 2 && G_VALUE_HOLDS_OBJECT(&valores[1])) {
        auto* elemento = GST_ELEMENT(g_value_get_object(&valores[1]));
        if (elemento && !GST_IS_BIN(elemento) && GST_OBJECT_FLAG_IS_SET(elemento, GST_ELEMENT_FLAG_SINK))
            gst_element_foreach_sink_pad(elemento, vigilar_pad, nullptr);
        // A video sink that replaces another in a bin already built into a
        // pipeline: checked once the replacement is over, on Qt's thread.
        auto* bin = G_VALUE_HOLDS_OBJECT(&valores[0]) ? GST_OBJECT(g_value_get_object(&valores[0])) : nullptr;
        if (elemento && bin && QCoreApplication::instance() &&
            g_str_equal(G_OBJECT_TYPE_NAME(elemento), "QGstVideoRendererSink") && tiene_padre(bin)) {
            gst_object_ref(elemento);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [elemento] {
                    reanudar_rama_de_video(elemento);
                    gst_object_unref(elemento);
                },
                Qt::QueuedConnection);
        }
    }
    return TRUE;  // stays for every later emission
}

double clamp_nivel(double factor)
{
    if (!std::isfinite(factor))
        return NIVEL_MAXIMO;
    return std::clamp(factor, NIVEL_MINIMO, NIVEL_MAXIMO);
}

}  // namespace

// --- QtMediaBackend ---------------------------------------------------------

void QtMediaBackend::preparar_gstreamer()
{
    // GStreamer reads this once, when Qt Multimedia first starts it. Headless
    // or without a sound server, autoaudiosink goes on to these sinks, and
    // opening one can block forever (jackaudiosink inside libjack), which
    // freezes playback and, through GStreamer's locks, the GUI thread. What is
    // left: the sound server, ALSA, or a silent sink that still keeps time.
    static const bool hecho = [] {
        QByteArray rangos = qgetenv("GST_PLUGIN_FEATURE_RANK");
        for (const char* sink : {"jackaudiosink", "openalsink", "oss4sink", "osssink"}) {
            if (rangos.contains(sink))
                continue;  // the user's own choice stands
            if (!rangos.isEmpty())
                rangos += ',';
            rangos += QByteArray(sink) + ":NONE";
        }
        qputenv("GST_PLUGIN_FEATURE_RANK", rangos);
        gst_init(nullptr, nullptr);
        // Before Qt builds any pipeline, so no sink is missed.
        g_type_class_unref(g_type_class_ref(GST_TYPE_BIN));
        g_signal_add_emission_hook(
            g_signal_lookup("element-added", GST_TYPE_BIN), 0, al_entrar_elemento, nullptr, nullptr);
        return true;
    }();
    (void)hecho;
}

QtMediaBackend::QtMediaBackend(QObject* parent)
    : MediaBackend(parent)
{
    preparar_gstreamer();
    crear(audio_canal_);
    // The video player costs as much as the first: it comes once the event
    // loop turns (the kiosk's first song has started by then), or at once
    // for a video that comes earlier.
    QTimer::singleShot(0, this, [this] { canal_de_video(); });
}

QtMediaBackend::Canal& QtMediaBackend::canal_de_video()
{
    if (!video_canal_.media)
        crear(video_canal_);
    return video_canal_;
}

void QtMediaBackend::crear(Canal& canal)
{
    QMediaPlayer* media = new QMediaPlayer(this);
    canal.media = media;
    canal.audio = new QAudioOutput(this);
    canal.audio->setVolume(volumen_);
    media->setAudioOutput(canal.audio);
    if (&canal == &video_canal_ && video_)
        media->setVideoOutput(video_.data());
    // Only the current player speaks; the other one's stop is no news.
    auto actual = [this, media] { return media == activo_->media; };
    connect(media, &QMediaPlayer::playbackStateChanged, this, [this, actual](QMediaPlayer::PlaybackState state) {
        if (actual())
            emit playback_state_changed(state);
    });
    connect(media, &QMediaPlayer::positionChanged, this, [this, actual](qint64 ms) {
        if (actual())
            emit position_changed(ms);
    });
    connect(media, &QMediaPlayer::durationChanged, this, [this, actual](qint64 ms) {
        if (actual())
            emit duration_changed(ms);
    });
    // Handlers of these may set the next source: never inside the framework's
    // signal, where GStreamer holds its own locks.
    connect(media, &QMediaPlayer::mediaStatusChanged, this, [this, actual](QMediaPlayer::MediaStatus status) {
        if (actual())
            diferir([this, status] { emit media_status_changed(status); });
    });
    connect(media, &QMediaPlayer::errorOccurred, this, [this, actual](QMediaPlayer::Error, const QString& text) {
        if (actual())
            diferir([this, text] { emit error_occurred(text); });
    });
}

void QtMediaBackend::diferir(std::function<void()> aviso)
{
    const quint64 generacion = generacion_;
    QMetaObject::invokeMethod(
        this,
        [this, generacion, aviso = std::move(aviso)] {
            if (generacion == generacion_)
                aviso();
        },
        Qt::QueuedConnection);
}

void QtMediaBackend::reset()
{
    ++generacion_;
    // The old player may be stuck inside the framework: cut it off and let
    // the event loop delete it.
    QMediaPlayer* viejo = activo_->media;
    disconnect(viejo, nullptr, this, nullptr);
    // Its output and its file go with it, after the player is done with them.
    activo_->audio->setParent(viejo);
    if (archivo_ && activo_ == &audio_canal_) {
        archivo_->setParent(viejo);
        archivo_ = nullptr;
    }
    viejo->deleteLater();
    crear(*activo_);
}

void QtMediaBackend::activar(Canal& canal)
{
    if (&canal == activo_)
        return;
    Canal& anterior = *activo_;
    activo_ = &canal;
    anterior.media->stop();
    // The audio player lets go of its file; the video player keeps its last
    // source, so its video branch stays built for the next video.
    if (&anterior == &audio_canal_)
        anterior.media->setSource(QUrl());
}

void QtMediaBackend::set_source(const QUrl& url)
{
    ++generacion_;
    const bool video =
        url.isEmpty() ? activo_ == &video_canal_ : !url.isLocalFile() || es_ruta_de_video(url.toLocalFile());
    std::unique_ptr<QFile> anterior(archivo_);
    archivo_ = nullptr;
    activar(video ? canal_de_video() : audio_canal_);
    QMediaPlayer* media = activo_->media;
    if (video && url.isEmpty()) {
        // Stopped, not emptied: emptying it tears the video branch down.
        media->stop();
        return;
    }
    // A local audio file is handed over open, not by its URL. From a URL,
    // GStreamer reads on threads of its own and can reach the new decoder's
    // pads while setSource is still seeking the new pipeline on this thread:
    // the two wait on each other's locks, and the GUI freezes (one song
    // change in a few hundred). From an open file the framework reads through
    // this thread's event loop, 4 KB per turn, so no data flows until
    // setSource has returned. That pace is ample for audio but not for a
    // video's bit rate while this thread also paints it: videos keep the URL
    // (and the stall recovery and the kiosk's watchdog).
    if (!video && url.isLocalFile()) {
        auto archivo = std::make_unique<QFile>(url.toLocalFile());
        if (archivo->open(QIODevice::ReadOnly)) {
            archivo_ = archivo.release();
            archivo_->setParent(this);
        }
    }
    // The same source again is no new source to Qt: a video that failed
    // would then report nothing at all.
    if (video && media->source() == url && media->mediaStatus() == QMediaPlayer::InvalidMedia)
        media->setSource(QUrl());
    if (archivo_)
        media->setSourceDevice(archivo_, url);
    else
        media->setSource(url);
    // `anterior` closes here: only now has the player let go of it.
}

void QtMediaBackend::play()
{
    activo_->media->play();
}

void QtMediaBackend::pause()
{
    activo_->media->pause();
}

void QtMediaBackend::stop()
{
    activo_->media->stop();
}

void QtMediaBackend::set_position(qint64 ms)
{
    activo_->media->setPosition(ms);
}

void QtMediaBackend::set_output_volume(float volume)
{
    volumen_ = volume;
    audio_canal_.audio->setVolume(volume);
    if (video_canal_.audio)
        video_canal_.audio->setVolume(volume);
}

void QtMediaBackend::set_video_output(QObject* output)
{
    video_ = output;
    if (video_canal_.media)
        video_canal_.media->setVideoOutput(output);
}

QMediaPlayer::PlaybackState QtMediaBackend::playback_state() const
{
    return activo_->media->playbackState();
}

qint64 QtMediaBackend::position_ms() const
{
    return activo_->media->position();
}

qint64 QtMediaBackend::duration_ms() const
{
    return activo_->media->duration();
}

// --- Player -----------------------------------------------------------------

Player::Player(QObject* parent)
    : Player(std::make_unique<QtMediaBackend>(), parent)
{
}

Player::Player(std::unique_ptr<MediaBackend> backend, QObject* parent)
    : QObject(parent)
    , backend_(backend.release())
{
    backend_->setParent(this);
    fundido_.setParent(this);
    connect(&fundido_, &QTimer::timeout, this, &Player::paso_de_fundido);
    arranque_.setParent(this);
    arranque_.setSingleShot(true);
    connect(&arranque_, &QTimer::timeout, this, &Player::arranque_vencido);
    connect(backend_, &MediaBackend::media_status_changed, this, &Player::al_estado_del_medio);
    connect(backend_, &MediaBackend::playback_state_changed, this,
        [this](QMediaPlayer::PlaybackState state) { emit state_changed(nombre_de_estado(state)); });
    connect(backend_, &MediaBackend::position_changed, this, [this](qint64 ms) {
        if (ms > 0)
            arranque_.stop();
        emit position_changed(static_cast<double>(ms) / 1000.0);
    });
    connect(backend_, &MediaBackend::duration_changed, this,
        [this](qint64 ms) { emit duration_changed(static_cast<double>(ms) / 1000.0); });
    connect(backend_, &MediaBackend::error_occurred, this,
        [this](const QString& text) { emit error(text.isEmpty() ? QStringLiteral("Error de reproduccion") : text); });
    aplicar_nivel_salida();
}

void Player::set_video_output(QObject* output)
{
    backend_->set_video_output(output);
}

bool Player::play_file(const QString& path, double nivel)
{
    const QFileInfo info(path);
    if (!info.isFile()) {
        emit error(QStringLiteral("Archivo no encontrado: %1").arg(info.fileName()));
        return false;
    }
    cancelar_fundido();
    current_file_ = path;
    nivel_ = clamp_nivel(nivel);
    aplicar_nivel_salida();
    reintentado_ = false;
    arrancar();
    return true;
}

void Player::arrancar()
{
    backend_->set_source(QUrl::fromLocalFile(QFileInfo(current_file_).absoluteFilePath()));
    backend_->play();
    const int limite = backend_->limite_arranque_ms(es_ruta_de_video(current_file_));
    if (limite > 0)
        arranque_.start(limite);
}

void Player::arranque_vencido()
{
    if (current_file_.isEmpty())
        return;
    backend_->reset();
    aplicar_nivel_salida();
    if (!reintentado_) {
        reintentado_ = true;
        arrancar();
        return;
    }
    const QString nombre = QFileInfo(current_file_).fileName();
    current_file_.clear();
    emit error(QStringLiteral("No se pudo reproducir: %1").arg(nombre));
    emit finished();
}

void Player::pause()
{
    arranque_.stop();
    if (is_playing())
        backend_->pause();
}

void Player::resume()
{
    if (is_paused())
        backend_->play();
}

void Player::toggle_pause()
{
    if (is_playing())
        pause();
    else
        resume();
}

void Player::stop(int fade_ms)
{
    if (fade_ms <= 0 || !is_playing()) {
        detener_ya();
        return;
    }
    al_terminar_fundido_ = [this] { detener_ya(); };
    pasos_restantes_ = FADE_PASOS;
    fundido_.setInterval(std::max(fade_ms / FADE_PASOS, PASO_MINIMO_MS));
    fundido_.start();
}

void Player::seek(double seconds)
{
    const double s = std::isfinite(seconds) ? std::max(0.0, seconds) : 0.0;
    backend_->set_position(static_cast<qint64>(s * 1000.0));
}

int Player::volume() const
{
    return static_cast<int>(std::lround(volume_ * 100.0));
}

int Player::set_volume(int percent)
{
    const int v = std::clamp(percent, 0, 100);
    volume_ = v / 100.0;
    if (!fading())
        aplicar_nivel_salida();
    return v;
}

int Player::cambiar_volumen(int paso)
{
    return set_volume(volume() + paso);
}

void Player::set_nivel(double factor)
{
    nivel_ = clamp_nivel(factor);
    if (!fading())
        aplicar_nivel_salida();
}

bool Player::toggle_mute()
{
    muted_ = !muted_;
    // During a fade, at the fade's current step: unmuting must not jump back
    // to full level, and muting must silence at once.
    if (fading())
        aplicar_paso_fundido();
    else
        aplicar_nivel_salida();
    return muted_;
}

double Player::output_level() const
{
    return muted_ ? 0.0 : volume_ * nivel_;
}

bool Player::is_playing() const
{
    return backend_->playback_state() == QMediaPlayer::PlayingState;
}

bool Player::is_paused() const
{
    return backend_->playback_state() == QMediaPlayer::PausedState;
}

bool Player::is_idle() const
{
    return backend_->playback_state() == QMediaPlayer::StoppedState;
}

double Player::position() const
{
    return static_cast<double>(backend_->position_ms()) / 1000.0;
}

double Player::duration() const
{
    return static_cast<double>(backend_->duration_ms()) / 1000.0;
}

QString Player::nombre_de_estado(QMediaPlayer::PlaybackState state)
{
    switch (state) {
    case QMediaPlayer::PlayingState:
        return QStringLiteral("reproduciendo");
    case QMediaPlayer::PausedState:
        return QStringLiteral("pausado");
    default:
        return QStringLiteral("detenido");
    }
}

void Player::aplicar_nivel_salida()
{
    backend_->set_output_volume(static_cast<float>(output_level()));
}

void Player::aplicar_paso_fundido()
{
    backend_->set_output_volume(static_cast<float>(output_level() * pasos_restantes_ / FADE_PASOS));
}

void Player::detener_ya()
{
    arranque_.stop();
    cancelar_fundido();
    backend_->stop();
    backend_->set_source(QUrl());
    current_file_.clear();
    nivel_ = 1.0;
    aplicar_nivel_salida();
}

void Player::cancelar_fundido()
{
    if (!fundido_.isActive() && !al_terminar_fundido_)
        return;
    fundido_.stop();
    al_terminar_fundido_ = nullptr;
    pasos_restantes_ = 0;
    aplicar_nivel_salida();
}

void Player::paso_de_fundido()
{
    --pasos_restantes_;
    if (pasos_restantes_ > 0) {
        aplicar_paso_fundido();
        return;
    }
    fundido_.stop();
    auto action = std::move(al_terminar_fundido_);
    al_terminar_fundido_ = nullptr;
    if (action)
        action();
}

void Player::al_estado_del_medio(QMediaPlayer::MediaStatus status)
{
    if (status == QMediaPlayer::EndOfMedia || status == QMediaPlayer::InvalidMedia)
        arranque_.stop();
    if (status == QMediaPlayer::EndOfMedia) {
        current_file_.clear();
        emit finished();
    } else if (status == QMediaPlayer::InvalidMedia) {
        emit error(QStringLiteral("Formato no soportado o archivo danado"));
        current_file_.clear();
        // The backend stays "playing" on a medium it could not open; stop it
        // so the player reads as idle when the engine moves on.
        backend_->stop();
        backend_->set_source(QUrl());
        emit finished();
    }
}

}  // namespace tocalia
