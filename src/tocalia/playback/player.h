// The media player of the jukebox: one audio or video file at a time, at the
// operator's volume times the track's loudness level, with a timer-driven
// fade-out. Nothing else in the program talks to Qt Multimedia.
//
// Player holds the decisions (levels, fades, missing files, end of media,
// state names); MediaBackend is the thin part that touches the framework.
// The real backend is QtMediaBackend (QMediaPlayer + QAudioOutput, whatever
// backend Qt picks: GStreamer on Debian's Qt 6.4); tests give Player a fake.
//
// GUI thread only: every call, signal and timer of Player and its backend
// runs there. Errors never throw; they are signalled.
//
// A new source that does not start playing within the backend's start limit
// is given a fresh framework player and tried once more; a second stall
// reports "No se pudo reproducir: {nombre}" and ends the track (`finished`),
// so the machine never stays silent on a stuck medium.
#pragma once

#include <QMediaPlayer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>

class QAudioOutput;
class QFile;

namespace tocalia {

// What Player needs from a media framework. Implementations report the
// framework's notifications through the signals, on the GUI thread, and
// media status and errors from the event loop, never from inside one of the
// framework's own signals: a handler may then change the source (doing that
// inside a QMediaPlayer signal can deadlock GStreamer). Reports about a
// source that has since been replaced are dropped.
class MediaBackend : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // How long a new source (a video or not) may take to start playing (a
    // position report or its end) before the player recovers; 0: never
    // watched.
    virtual int limite_arranque_ms(bool /*video*/) const { return 0; }
    // Drops the framework's player for a new one, keeping the output volume
    // and the video output; the source is gone.
    virtual void reset() { }

    // An empty URL drops the current media and releases its file (the real
    // backend keeps a video loaded but stopped; see QtMediaBackend).
    virtual void set_source(const QUrl& url) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual void set_position(qint64 ms) = 0;
    // Linear 0.0-1.0.
    virtual void set_output_volume(float volume) = 0;
    // A QVideoSink, or an object with a `videoSink` property (a video widget);
    // nullptr detaches the video.
    virtual void set_video_output(QObject* output) = 0;
    virtual QMediaPlayer::PlaybackState playback_state() const = 0;
    virtual qint64 position_ms() const = 0;
    virtual qint64 duration_ms() const = 0;

signals:
    void playback_state_changed(QMediaPlayer::PlaybackState state);
    void media_status_changed(QMediaPlayer::MediaStatus status);
    void position_changed(qint64 ms);
    void duration_changed(qint64 ms);
    // The framework's own text, possibly empty.
    void error_occurred(const QString& text);
};

// The real backend: two QMediaPlayers, each feeding a QAudioOutput of its
// own, all its children: one for audio files, and one for videos that holds
// the video output for the program's life. Qt 6.4's GStreamer player builds
// its video branch (GL context, decoder pools, a dozen threads) each time a
// video follows an audio file and never gives all of it back; a player that
// only ever plays videos keeps that branch from one video to the next. So
// the video player is only ever stopped between videos, never emptied: it
// holds the last video open until the next one replaces it. It is made once
// the event loop first turns, after the first song has started (at once for
// a video that comes earlier).
class QtMediaBackend : public MediaBackend {
    Q_OBJECT
public:
    // A short file starts in ~50 ms; the retry and the skip both come within
    // 10 s even on a loaded machine. A video builds a longer pipeline and
    // needs its first frames decoded: on a busy machine that took over 3 s.
    static constexpr int LIMITE_ARRANQUE_MS = 3000;
    static constexpr int LIMITE_ARRANQUE_VIDEO_MS = 10000;

    explicit QtMediaBackend(QObject* parent = nullptr);

    // Keeps GStreamer's automatic audio output away from sinks that can hang
    // while opening a device (JACK without a server, OpenAL, OSS), makes
    // every sink drop tag events (Qt 6.4 leaks each tag message it reads),
    // and restarts a video branch Qt 6.4 stalls when it replaces a video
    // widget's sink while the pipeline prerolls.
    // Takes effect only before Qt Multimedia first starts GStreamer: the
    // backend calls it; a window that makes a multimedia object first calls
    // it before.
    static void preparar_gstreamer();

    int limite_arranque_ms(bool video) const override { return video ? LIMITE_ARRANQUE_VIDEO_MS : LIMITE_ARRANQUE_MS; }
    void reset() override;
    void set_source(const QUrl& url) override;
    void play() override;
    void pause() override;
    void stop() override;
    void set_position(qint64 ms) override;
    void set_output_volume(float volume) override;
    void set_video_output(QObject* output) override;
    QMediaPlayer::PlaybackState playback_state() const override;
    qint64 position_ms() const override;
    qint64 duration_ms() const override;

    // The framework player of the current (or last) source and its output.
    QMediaPlayer* media_player() const { return activo_->media; }
    QAudioOutput* audio_output() const { return activo_->audio; }
    // The one that plays videos, with the video output.
    QMediaPlayer* reproductor_de_video() { return canal_de_video().media; }

private:
    struct Canal {
        QMediaPlayer* media = nullptr;
        QAudioOutput* audio = nullptr;
    };
    void crear(Canal& canal);
    // The video channel, made on first use.
    Canal& canal_de_video();
    // Makes `canal` the current one; the other stops (and, for audio, lets
    // go of its file).
    void activar(Canal& canal);
    // Posts a report to the event loop unless the source changes first.
    void diferir(std::function<void()> aviso);

    Canal audio_canal_;
    Canal video_canal_;
    Canal* activo_ = &audio_canal_;
    QPointer<QObject> video_;
    QFile* archivo_ = nullptr;  // the open source file, a child
    float volumen_ = 1.0f;
    quint64 generacion_ = 0;  // one per source
};

class Player : public QObject {
    Q_OBJECT
public:
    // Steps of every fade-out.
    static constexpr int FADE_PASOS = 20;
    // Shortest fade step, so any fade lasts at least 20 × 10 ms.
    static constexpr int PASO_MINIMO_MS = 10;

    // Plays through the real backend.
    explicit Player(QObject* parent = nullptr);
    // Plays through `backend`, which becomes a child of the player.
    explicit Player(std::unique_ptr<MediaBackend> backend, QObject* parent = nullptr);

    // The video output the customer window provides (see MediaBackend);
    // nullptr detaches it.
    void set_video_output(QObject* output);

    // Starts `path` at once at the loudness `nivel` (clamped to 0.05-1.0),
    // cancelling any fade. A file that does not exist emits `error` and
    // returns false; whatever was playing goes on untouched.
    bool play_file(const QString& path, double nivel = 1.0);
    void pause();  // only when playing
    void resume();  // only when paused
    void toggle_pause();
    // With fade_ms > 0 while playing: fades out over fade_ms (at least 200 ms),
    // then stops. Otherwise stops at once. Stopping never emits `finished`.
    void stop(int fade_ms = 0);
    // Negative seconds count as 0.
    void seek(double seconds);

    int volume() const;  // 0-100
    // Clamped to 0-100; returns the stored value. A running fade picks the
    // new volume up at its next step.
    int set_volume(int percent);
    int cambiar_volumen(int paso);
    // The current track's level, clamped to 0.05-1.0.
    void set_nivel(double factor);
    double nivel() const { return nivel_; }
    bool muted() const { return muted_; }
    // Takes effect at once, also during a fade (at the fade's current step).
    bool toggle_mute();

    // 0 when muted, otherwise volume × level: what the output is set to when
    // no fade is running.
    double output_level() const;
    bool fading() const { return fundido_.isActive(); }
    int fade_interval_ms() const { return fundido_.interval(); }

    bool is_playing() const;
    bool is_paused() const;
    bool is_idle() const;
    double position() const;  // seconds
    double duration() const;  // seconds
    // The file being played, empty when none.
    QString current_file() const { return current_file_; }

    MediaBackend* backend() const { return backend_; }

    // "reproduciendo", "pausado" or "detenido" (stopped and any other state).
    static QString nombre_de_estado(QMediaPlayer::PlaybackState state);

signals:
    // The media reached its end, or turned out to be invalid.
    void finished();
    void position_changed(double seconds);
    void duration_changed(double seconds);
    void state_changed(const QString& estado);
    void error(const QString& texto);

private:
    void aplicar_nivel_salida();
    void aplicar_paso_fundido();
    void detener_ya();
    void cancelar_fundido();
    void paso_de_fundido();
    void al_estado_del_medio(QMediaPlayer::MediaStatus status);
    void arrancar();
    void arranque_vencido();

    MediaBackend* backend_;
    double volume_ = 0.8;
    bool muted_ = false;
    double nivel_ = 1.0;
    QString current_file_;
    QTimer fundido_;
    std::function<void()> al_terminar_fundido_;  // what the fade does when it ends
    int pasos_restantes_ = 0;
    QTimer arranque_;  // runs from a new source until it plays
    bool reintentado_ = false;  // the current file had its second try
};

}  // namespace tocalia
