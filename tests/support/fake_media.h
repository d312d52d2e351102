// A media backend without a device, for tests and benchmarks that need to
// decide when media ends (the real backend's timing cannot be controlled).
// It behaves like Qt's: play/pause/stop change the playback state and report
// it; a new source stops what was playing.
#pragma once

#include "tocalia/playback/player.h"

#include <QDateTime>
#include <QUrl>
#include <memory>
#include <vector>

namespace tocalia::test {

class FakeMediaBackend : public MediaBackend {
    Q_OBJECT
public:
    using MediaBackend::MediaBackend;

    int limite_arranque_ms(bool /*video*/) const override { return limite_arranque_; }
    void reset() override;
    void set_source(const QUrl& url) override;
    void play() override;
    void pause() override;
    void stop() override;
    void set_position(qint64 ms) override { position_ = ms; }
    void set_output_volume(float volume) override { volumes_.push_back(volume); }
    void set_video_output(QObject* output) override { video_output_ = output; }
    QMediaPlayer::PlaybackState playback_state() const override { return state_; }
    qint64 position_ms() const override { return position_; }
    qint64 duration_ms() const override { return duration_; }

    // What the player did.
    const QUrl& source() const { return source_; }
    const std::vector<float>& volumes() const { return volumes_; }
    float last_volume() const { return volumes_.empty() ? -1.0f : volumes_.back(); }
    void clear_volumes() { volumes_.clear(); }
    QObject* video_output() const { return video_output_; }
    int plays() const { return plays_; }
    int resets() const { return resets_; }

    // What the media does: ends, turns out invalid, fails, reports.
    void end_of_media();
    void invalid_media();
    void fail(const QString& text);
    void report_duration(qint64 ms);
    void report_position(qint64 ms);

    // When set, every play() ends its media from the event loop right after
    // (a stand-in for very short files).
    void set_auto_end(bool on) { auto_end_ = on; }
    // A start limit like the real backend's (0, the default: never watched);
    // a medium that never reports a position or its end then stalls.
    void set_limite_arranque(int ms) { limite_arranque_ = ms; }

private:
    void set_state(QMediaPlayer::PlaybackState state);

    QUrl source_;
    QMediaPlayer::PlaybackState state_ = QMediaPlayer::StoppedState;
    std::vector<float> volumes_;
    QObject* video_output_ = nullptr;
    qint64 position_ = 0;
    qint64 duration_ = 0;
    int plays_ = 0;
    bool auto_end_ = false;
    int limite_arranque_ = 0;
    int resets_ = 0;
};

// The wall clock the timed rules read (reloj.h), set by the test: installed
// for the object's life, at `inicio`, moving only when the test says.
class RelojDePrueba {
public:
    explicit RelojDePrueba(const QDateTime& inicio);
    ~RelojDePrueba();
    RelojDePrueba(const RelojDePrueba&) = delete;
    RelojDePrueba& operator=(const RelojDePrueba&) = delete;

    void poner(const QDateTime& momento) { *momento_ = momento; }
    void avanzar_s(qint64 segundos) { *momento_ = momento_->addSecs(segundos); }
    QDateTime ahora() const { return *momento_; }

private:
    std::shared_ptr<QDateTime> momento_;
};

}  // namespace tocalia::test
