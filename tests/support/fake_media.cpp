/*
 * Simulates playback in memory: the player's calls change the state, source and counters, while
 * the test triggers the ends, errors and reports a device would send. State changes go through one
 * setter that signals only real changes. A separate clock object fixes the time that the reloj
 * functions give.
 */
#include "support/fake_media.h"

#include "tocalia/playback/reloj.h"

#include <QTimer>

namespace tocalia::test {

void FakeMediaBackend::set_source(const QUrl& url)
{
    // Stops first, so a directly connected listener still sees the old source and position.
    set_state(QMediaPlayer::StoppedState);
    source_ = url;
    position_ = 0;
    duration_ = 0;
}

void FakeMediaBackend::reset()
{
    ++resets_;
    set_state(QMediaPlayer::StoppedState);
    source_.clear();
    position_ = 0;
    duration_ = 0;
}

void FakeMediaBackend::play()
{
    if (source_.isEmpty())
        return;
    ++plays_;
    set_state(QMediaPlayer::PlayingState);
    if (auto_end_) {
        // Only the media that was playing when the timer was set may end.
        const QUrl playing = source_;
        // Tells replays of one URL apart: if play() runs again before the timer fires, the first
        // timer holds 1, finds 2 and does nothing.
        const int play = plays_;
        QTimer::singleShot(0, this, [this, playing, play] {
            if (plays_ == play && source_ == playing && state_ == QMediaPlayer::PlayingState)
                end_of_media();
        });
    }
}

void FakeMediaBackend::pause()
{
    if (state_ == QMediaPlayer::PlayingState)
        set_state(QMediaPlayer::PausedState);
}

void FakeMediaBackend::stop()
{
    set_state(QMediaPlayer::StoppedState);
    position_ = 0;
}

void FakeMediaBackend::end_of_media()
{
    // Stopped before the status goes out, so a handler that calls play() at once gets a real state
    // change.
    set_state(QMediaPlayer::StoppedState);
    emit media_status_changed(QMediaPlayer::EndOfMedia);
}

void FakeMediaBackend::invalid_media()
{
    // Like GStreamer: the error first, then the status; the state stays.
    emit error_occurred(QStringLiteral("Could not determine type of stream."));
    emit media_status_changed(QMediaPlayer::InvalidMedia);
}

void FakeMediaBackend::fail(const QString& text)
{
    emit error_occurred(text);
}

void FakeMediaBackend::report_duration(qint64 ms)
{
    duration_ = ms;
    emit duration_changed(ms);
}

void FakeMediaBackend::report_position(qint64 ms)
{
    position_ = ms;
    emit position_changed(ms);
}

void FakeMediaBackend::set_state(QMediaPlayer::PlaybackState state)
{
    if (state_ == state)
        return;
    state_ = state;
    emit playback_state_changed(state);
}

RelojDePrueba::RelojDePrueba(const QDateTime& inicio)
    : momento_(std::make_shared<QDateTime>(inicio))
{
    // The lambda shares the moment itself, so the next reading sees what poner() or avanzar_s()
    // wrote.
    reloj::fijar([m = momento_] { return *m; });
}

RelojDePrueba::~RelojDePrueba()
{
    reloj::fijar({});
}

}  // namespace tocalia::test
