/*
 * Checks the player at two levels: first its decisions over a fake backend that records volumes,
 * sources, plays and resets, then real files through Qt Multimedia. A test of the first kind calls
 * the player, has the fake report a position, an error or the end of the media, and compares the
 * player's signals and getters with what the fake was told. Fades and the watch over a stalled
 * start run on timers, so those tests poll a condition with a time limit. The second kind casts
 * the player's backend to its Qt class to see which framework player, sink and audio output are in
 * use.
 */
#include "tocalia/playback/player.h"

#include "support/esperar.h"
#include "support/fake_media.h"
#include "support/media.h"

#include <QAudioOutput>
#include <QFile>
#include <QMediaMetaData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVideoFrame>
#include <QVideoSink>
#include <gtest/gtest.h>

namespace tocalia {
namespace {

using test::esperar;
using test::esperar_hasta;
using test::FakeMediaBackend;

// The decisions of the player, over a backend without a device.
class PlayerLogicTest : public ::testing::Test {
protected:
    PlayerLogicTest()
    {
        // The raw pointer is taken before the move, because the player owns the fake from then on.
        // It stays valid as long as the player lives, which here is the whole test.
        auto fake = std::make_unique<FakeMediaBackend>();
        backend = fake.get();
        player = std::make_unique<Player>(std::move(fake));
    }

    // An existing file; the fake backend never reads it.
    QString archivo(const QString& name)
    {
        // Opening with WriteOnly truncates, so a test may ask for the same name again and again.
        // The local QFile closes on return, before the player gets the path.
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
        return path;
    }

    // Declared before the player and so destroyed after it: the folder and its files are still
    // there while the player is torn down.
    QTemporaryDir dir;
    FakeMediaBackend* backend = nullptr;
    std::unique_ptr<Player> player;
};

// The backend gets volume / 100 * level. With volume 80 and level 0.5 that is 0.4, and after
// set_nivel(0.25) it is 0.2. Muting sends 0 and leaves both factors alone, which is why unmuting
// finds 0.4 again.
TEST_F(PlayerLogicTest, OutputIsVolumeTimesLevelAndZeroWhenMuted)
{
    EXPECT_EQ(player->volume(), 80);
    EXPECT_FLOAT_EQ(backend->last_volume(), 0.8f);  // idle at the operator's volume

    ASSERT_TRUE(player->play_file(archivo("a.mp3"), 0.5));
    EXPECT_FLOAT_EQ(backend->last_volume(), 0.4f);
    // toggle_mute returns the new state: true once muted, false once the sound is back.
    EXPECT_TRUE(player->toggle_mute());
    EXPECT_FLOAT_EQ(backend->last_volume(), 0.0f);
    EXPECT_FALSE(player->toggle_mute());
    EXPECT_FLOAT_EQ(backend->last_volume(), 0.4f);

    // The level changes with the track, never the operator's volume.
    player->set_nivel(0.25);
    EXPECT_FLOAT_EQ(backend->last_volume(), 0.2f);
    EXPECT_EQ(player->volume(), 80);
}

TEST_F(PlayerLogicTest, VolumeAndLevelAreClamped)
{
    struct {
        int pedido;
        int esperado;
    } volumenes[] = {{150, 100}, {-4, 0}, {37, 37}, {100, 100}, {0, 0}};
    for (const auto& c : volumenes) {
        EXPECT_EQ(player->set_volume(c.pedido), c.esperado) << c.pedido;
        EXPECT_EQ(player->volume(), c.esperado);
    }
    // cambiar_volumen adds to the stored, already clamped volume: 98 + 5 stops at 100, and 100 - 7
    // gives 93. Had the excess been kept, 103 - 7 would give 96.
    player->set_volume(98);
    EXPECT_EQ(player->cambiar_volumen(5), 100);
    EXPECT_EQ(player->cambiar_volumen(-7), 93);

    // A level is held between 0.05 and 1.0, so a very low request still leaves the track audible.
    // NaN needs a case of its own because its comparisons are false, and it ends as full level.
    struct {
        double pedido;
        double esperado;
    } niveles[] = {{3.0, 1.0}, {0.01, 0.05}, {0.5, 0.5}, {std::nan(""), 1.0}};
    // At volume 100 the output equals the level, so the backend's value can be compared with the
    // clamped level directly.
    player->set_volume(100);
    for (const auto& c : niveles) {
        ASSERT_TRUE(player->play_file(archivo("a.mp3"), c.pedido));
        EXPECT_DOUBLE_EQ(player->nivel(), c.esperado) << c.pedido;
        EXPECT_FLOAT_EQ(backend->last_volume(), static_cast<float>(c.esperado));
    }
}

TEST_F(PlayerLogicTest, MissingFileIsRefusedAndPlaybackGoesOn)
{
    const QString a = archivo("a.mp3");
    ASSERT_TRUE(player->play_file(a, 0.5));
    // The spy is made after the first play, so the single error counted below belongs to the
    // refused file.
    QSignalSpy errors(player.get(), &Player::error);

    // The refusal has to come before any state changes: the file, the source and the level of the
    // running track all stay as they were. The message carries the bare file name, without its
    // folder.
    EXPECT_FALSE(player->play_file(dir.filePath("no hay/perdida.flac"), 1.0));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0][0].toString(), QStringLiteral("Archivo no encontrado: perdida.flac"));
    EXPECT_EQ(player->current_file(), a);
    EXPECT_TRUE(player->is_playing());
    EXPECT_EQ(backend->source(), QUrl::fromLocalFile(a));
    EXPECT_DOUBLE_EQ(player->nivel(), 0.5);

    // A folder is no file to play either.
    EXPECT_FALSE(player->play_file(dir.path(), 1.0));
    EXPECT_EQ(player->current_file(), a);
}

// A fade has 20 ticks. Ticks 1 to 19 set level * (20 - tick) / 20, so from 0.4 the first gives
// 0.38 and the nineteenth 0.02. The twentieth stops the player, and that stop writes the last of
// the 20 volumes.
TEST_F(PlayerLogicTest, FadeGoesDownInNineteenEqualStepsThenStops)
{
    ASSERT_TRUE(player->play_file(archivo("a.mp3"), 0.5));
    QSignalSpy finished(player.get(), &Player::finished);
    // Drops what construction and play_file wrote, so that v[0] below is the first fade step.
    backend->clear_volumes();

    player->stop(1200);
    // 1200 ms / 20 ticks = 60 ms per tick.
    EXPECT_EQ(player->fade_interval_ms(), 60);
    EXPECT_TRUE(player->is_playing());
    EXPECT_TRUE(backend->volumes().empty());  // the first step comes with the first tick
    ASSERT_TRUE(esperar_hasta([&] { return player->is_idle(); }, 5000));

    const auto& v = backend->volumes();
    ASSERT_EQ(v.size(), 20u);
    for (int i = 0; i < 19; ++i)
        EXPECT_NEAR(v[i], 0.4 * (19 - i) / 20.0, 1e-6) << "paso " << i + 1;
    // Stopped: level back to 1.0, the idle player sits at the operator's volume.
    EXPECT_FLOAT_EQ(v[19], 0.8f);
    EXPECT_DOUBLE_EQ(player->nivel(), 1.0);
    EXPECT_TRUE(player->current_file().isEmpty());
    EXPECT_TRUE(backend->source().isEmpty());
    // finished stands for a track that ended by itself; a requested stop, faded or not, does not
    // emit it.
    EXPECT_EQ(finished.size(), 0);
    EXPECT_FALSE(player->fading());
}

TEST_F(PlayerLogicTest, FadeStepLengthHasAFloor)
{
    // The step is the fade length divided by 20 in whole milliseconds, with 10 as the least: 1219
    // / 20 gives 60, 250 / 20 gives 12, while 199 / 20 = 9 and 1 / 20 = 0 are both raised to 10. A
    // very short fade therefore lasts longer than asked, about 200 ms.
    struct {
        int fade_ms;
        int paso_ms;
    } casos[] = {{1200, 60}, {1219, 60}, {250, 12}, {199, 10}, {1, 10}};
    for (const auto& c : casos) {
        // Each case begins while the previous fade is still running; play_file cancels it, so the
        // interval read below belongs to the new stop.
        ASSERT_TRUE(player->play_file(archivo("a.mp3")));
        player->stop(c.fade_ms);
        EXPECT_EQ(player->fade_interval_ms(), c.paso_ms) << c.fade_ms;
        EXPECT_TRUE(player->fading());
    }
}

// During a fade set_volume only stores the volume, and the next tick works it in, so the descent
// goes on from the same step at a new scale. Mute differs: it writes its own zero at once, between
// two ticks.
TEST_F(PlayerLogicTest, VolumeAndMuteDuringAFadeCountFromTheNextStep)
{
    ASSERT_TRUE(player->play_file(archivo("a.mp3"), 0.5));
    backend->clear_volumes();
    player->stop(400);  // 20 ms steps
    ASSERT_TRUE(esperar_hasta([&] { return backend->volumes().size() >= 5; }));

    EXPECT_EQ(player->set_volume(40), 40);
    // The count is taken after set_volume. If that call had written a volume, the entry would sit
    // below this index at the new scale and fail the 0.4 check further down.
    const std::size_t cambio = backend->volumes().size();  // nothing applied at once
    ASSERT_TRUE(esperar_hasta([&] { return backend->volumes().size() >= cambio + 3; }));
    EXPECT_TRUE(player->toggle_mute());
    const std::size_t silencio = backend->volumes().size();
    EXPECT_FLOAT_EQ(backend->last_volume(), 0.0f);  // mute is heard at once
    ASSERT_TRUE(esperar_hasta([&] { return player->is_idle(); }));

    // The list falls into three parts. Up to cambio the scale is 0.8 * 0.5 = 0.4; from there it is
    // 0.4 * 0.5 = 0.2, so entry 5 at the new scale would be 0.2 * 14 / 20 = 0.14. Entry silencio -
    // 1 is the write of toggle_mute itself and no fade step, so the formula ends before it and
    // zeros begin.
    const auto& v = backend->volumes();
    for (std::size_t i = 0; i < cambio; ++i)
        EXPECT_NEAR(v[i], 0.4 * (19.0 - i) / 20.0, 1e-6) << i;
    for (std::size_t i = cambio; i < silencio - 1; ++i)
        EXPECT_NEAR(v[i], 0.2 * (19.0 - i) / 20.0, 1e-6) << i;
    for (std::size_t i = silencio - 1; i < v.size(); ++i)
        EXPECT_FLOAT_EQ(v[i], 0.0f) << i;  // still muted after the stop
    EXPECT_EQ(player->volume(), 40);
}

TEST_F(PlayerLogicTest, StopIsImmediateWhenPausedOrWithoutFade)
{
    // A paused track makes no sound to fade, so even 1200 ms stops at once; zero and negative
    // lengths mean no fade.
    struct {
        bool pausar;
        int fade_ms;
    } casos[] = {{true, 1200}, {false, 0}, {false, -5}};
    for (const auto& c : casos) {
        ASSERT_TRUE(player->play_file(archivo("a.mp3"), 0.5));
        if (c.pausar)
            player->pause();
        QSignalSpy finished(player.get(), &Player::finished);
        player->stop(c.fade_ms);
        EXPECT_TRUE(player->is_idle()) << c.fade_ms;
        EXPECT_FALSE(player->fading());
        EXPECT_TRUE(player->current_file().isEmpty());
        // The stop puts the level back to 1.0, so the output is the volume alone, 0.8, and no
        // longer 0.4.
        EXPECT_FLOAT_EQ(backend->last_volume(), 0.8f);
        EXPECT_EQ(finished.size(), 0);
    }
}

TEST_F(PlayerLogicTest, PlayDuringAFadeCancelsTheOldStop)
{
    ASSERT_TRUE(player->play_file(archivo("a.mp3"), 0.5));
    player->stop(200);
    ASSERT_TRUE(esperar_hasta([&] { return backend->volumes().size() >= 4; }));
    const QString b = archivo("b.mp3");
    ASSERT_TRUE(player->play_file(b, 1.0));
    EXPECT_FALSE(player->fading());
    EXPECT_FLOAT_EQ(backend->last_volume(), 0.8f);  // full level at once, no fade-in

    // The cancelled fade had 20 ticks of 10 ms, 200 ms in all. A tick still alive would have
    // lowered the volume or stopped track b by now.
    esperar(400);  // well past the end of the cancelled fade
    EXPECT_TRUE(player->is_playing());
    EXPECT_EQ(player->current_file(), b);
    EXPECT_FLOAT_EQ(backend->last_volume(), 0.8f);

    // A new fade restarts the count at 20.
    player->stop(200);
    ASSERT_TRUE(esperar_hasta([&] { return backend->volumes().size() >= 3; }));
    backend->clear_volumes();
    // No events are processed between the clear and this call, so the count covers the restarted
    // fade alone: 19 lowered levels plus the write of the stop.
    player->stop(200);
    ASSERT_TRUE(esperar_hasta([&] { return player->is_idle(); }));
    EXPECT_EQ(backend->volumes().size(), 20u);
}

TEST_F(PlayerLogicTest, StatesAndTheirNames)
{
    QSignalSpy states(player.get(), &Player::state_changed);
    // resume and pause without a track must not reach the listeners as state changes, hence the
    // spy made before them.
    player->resume();  // idle: nothing
    player->pause();
    EXPECT_EQ(states.size(), 0);

    ASSERT_TRUE(player->play_file(archivo("a.mp3")));
    EXPECT_TRUE(player->is_playing());
    // toggle_pause goes by the current state: here it pauses, and after the pause() further down
    // it resumes. The six calls from play_file to stop give one state change each, in the order
    // listed at the end.
    player->toggle_pause();
    EXPECT_TRUE(player->is_paused());
    player->resume();
    player->pause();
    player->toggle_pause();
    player->stop();
    EXPECT_TRUE(player->is_idle());

    QStringList nombres;
    for (const auto& s : states)
        nombres << s[0].toString();
    EXPECT_EQ(
        nombres, (QStringList{"reproduciendo", "pausado", "reproduciendo", "pausado", "reproduciendo", "detenido"}));
    EXPECT_EQ(Player::nombre_de_estado(QMediaPlayer::StoppedState), QStringLiteral("detenido"));
}

// The natural end differs from a stop in two ways: finished is emitted, and the level stays at
// 0.5, so the output remains 0.8 * 0.5 = 0.4 instead of going back to 0.8.
TEST_F(PlayerLogicTest, EndOfMediaKeepsTheLevelUntilTheNextTrack)
{
    ASSERT_TRUE(player->play_file(archivo("a.mp3"), 0.5));
    QSignalSpy finished(player.get(), &Player::finished);
    backend->end_of_media();
    EXPECT_EQ(finished.size(), 1);
    EXPECT_TRUE(player->current_file().isEmpty());
    EXPECT_TRUE(player->is_idle());
    EXPECT_DOUBLE_EQ(player->nivel(), 0.5);
    EXPECT_FLOAT_EQ(backend->last_volume(), 0.4f);
}

TEST_F(PlayerLogicTest, InvalidMediaAndBackendErrors)
{
    ASSERT_TRUE(player->play_file(archivo("roto.mp3")));
    QSignalSpy finished(player.get(), &Player::finished);
    QSignalSpy errors(player.get(), &Player::error);
    bool idle_at_finished = false;
    // Records the state at the moment of the signal, not after it. A listener that starts the next
    // track from finished needs the player to be idle already.
    QObject::connect(player.get(), &Player::finished, [&] { idle_at_finished = player->is_idle(); });

    backend->invalid_media();
    // One bad file gives two errors, the framework's own text first and then the player's, but a
    // single finished.
    ASSERT_EQ(errors.size(), 2);
    EXPECT_EQ(errors[0][0].toString(), QStringLiteral("Could not determine type of stream."));
    EXPECT_EQ(errors[1][0].toString(), QStringLiteral("Formato no soportado o archivo danado"));
    EXPECT_EQ(finished.size(), 1);
    EXPECT_TRUE(idle_at_finished);
    EXPECT_TRUE(player->current_file().isEmpty());

    // An error without text gets a general message, while one with text is passed on as it is.
    // Neither emits finished again, since the track is already over.
    backend->fail(QString());
    backend->fail(QStringLiteral("Resource not found"));
    ASSERT_EQ(errors.size(), 4);
    EXPECT_EQ(errors[2][0].toString(), QStringLiteral("Error de reproduccion"));
    EXPECT_EQ(errors[3][0].toString(), QStringLiteral("Resource not found"));
    EXPECT_EQ(finished.size(), 1);
}

TEST_F(PlayerLogicTest, PositionDurationSeekAndVideoOutput)
{
    QSignalSpy positions(player.get(), &Player::position_changed);
    QSignalSpy durations(player.get(), &Player::duration_changed);
    // The backend counts in milliseconds and the player in seconds: 1500 becomes 1.5 and 183250
    // becomes 183.25.
    backend->report_position(1500);
    backend->report_duration(183250);
    ASSERT_EQ(positions.size(), 1);
    EXPECT_DOUBLE_EQ(positions[0][0].toDouble(), 1.5);
    ASSERT_EQ(durations.size(), 1);
    EXPECT_DOUBLE_EQ(durations[0][0].toDouble(), 183.25);
    EXPECT_DOUBLE_EQ(player->duration(), 183.25);

    // Seeking before the start lands on 0. The target is cut to whole milliseconds: 1.2345 s is
    // 1234.5 ms and becomes 1234, read back as 1.234.
    struct {
        double segundos;
        double esperado;
    } saltos[] = {{-3.0, 0.0}, {1.2345, 1.234}, {61.0, 61.0}};
    for (const auto& c : saltos) {
        player->seek(c.segundos);
        EXPECT_DOUBLE_EQ(player->position(), c.esperado) << c.segundos;
    }

    QVideoSink sink;
    player->set_video_output(&sink);
    EXPECT_EQ(backend->video_output(), &sink);
    player->set_video_output(nullptr);
    EXPECT_EQ(backend->video_output(), nullptr);
}

TEST_F(PlayerLogicTest, StalledStartGetsANewPlayerOnceThenEnds)
{
    // The player gives up on a start that reports no position within this limit; 100 ms keeps the
    // waits below short.
    backend->set_limite_arranque(100);
    QSignalSpy finished(player.get(), &Player::finished);
    QSignalSpy errors(player.get(), &Player::error);

    // A start that reports its position is left alone.
    ASSERT_TRUE(player->play_file(archivo("sana.mp3")));
    // Any position report proves that playback has begun and ends the watch. The 300 ms that
    // follow are three times the limit.
    backend->report_position(40);
    esperar(300);
    EXPECT_EQ(backend->resets(), 0);
    EXPECT_EQ(backend->plays(), 1);

    // A stall: a new framework player, the same file once more at the same
    // level, then the notice and the end of the track.
    const QString atascada = archivo("atascada.mp3");
    ASSERT_TRUE(player->play_file(atascada, 0.5));
    ASSERT_TRUE(esperar_hasta([&] { return backend->resets() == 1; }, 5000));
    // One play for the healthy file, one for the first try of the stalled file and one for its
    // second try, which begins together with the reset.
    EXPECT_EQ(backend->plays(), 3);
    EXPECT_EQ(backend->source(), QUrl::fromLocalFile(atascada));
    EXPECT_FLOAT_EQ(backend->last_volume(), 0.4f);
    EXPECT_TRUE(finished.isEmpty());
    ASSERT_TRUE(finished.wait(5000));
    // The second stall resets the framework player again, leaving a clean one for the next file,
    // but plays stays at 3: a file gets one repeat, not more.
    EXPECT_EQ(backend->resets(), 2);
    EXPECT_EQ(backend->plays(), 3);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0][0].toString(), QStringLiteral("No se pudo reproducir: atascada.mp3"));
    EXPECT_TRUE(player->current_file().isEmpty());
    EXPECT_TRUE(player->is_idle());

    // The second try that starts plays on; a stop or a pause ends the watch.
    ASSERT_TRUE(player->play_file(atascada));
    // This is the first stall of a new play_file, so the repeat is allowed again. The position
    // reported next lets that second try count as started.
    ASSERT_TRUE(esperar_hasta([&] { return backend->resets() == 3; }, 5000));
    backend->report_position(10);
    ASSERT_TRUE(player->play_file(atascada));
    player->pause();
    ASSERT_TRUE(player->play_file(atascada));
    player->stop();
    esperar(400);
    // None of the three plays above was given up after its last call: the first reported a
    // position, the second was paused and the third stopped, each within the limit. finished
    // likewise stays at the one from the earlier stall.
    EXPECT_EQ(backend->resets(), 3);
    EXPECT_EQ(finished.size(), 1);
}

// Real playback: GStreamer through Qt Multimedia, headless, to no device.
class PlayerRealTest : public ::testing::Test {
protected:
    // Built without an argument, the player makes its own backend, which the tests below cast to
    // QtMediaBackend.
    Player player;
};

TEST_F(PlayerRealTest, PlaysTwoRealFilesToTheirEnd)
{
    const QString files[] = {test::tono("corta.mp3", 0.6), test::tono("corta.ogg", 0.6)};
    for (const QString& file : files) {
        // The spies are made anew for each file, so the counts and the first and last states
        // belong to that file alone.
        QSignalSpy states(&player, &Player::state_changed);
        QSignalSpy durations(&player, &Player::duration_changed);
        QSignalSpy positions(&player, &Player::position_changed);
        QSignalSpy finished(&player, &Player::finished);
        QSignalSpy errors(&player, &Player::error);

        ASSERT_TRUE(player.play_file(file, 0.5));
        EXPECT_EQ(player.current_file(), file);
        ASSERT_TRUE(finished.wait(10000)) << file.toStdString();
        EXPECT_EQ(finished.size(), 1);
        EXPECT_EQ(errors.size(), 0);
        ASSERT_FALSE(states.isEmpty());
        EXPECT_EQ(states.first()[0].toString(), QStringLiteral("reproduciendo"));
        // Idle is polled, not checked at once, so the test does not depend on the stopped state
        // arriving before finished.
        EXPECT_TRUE(esperar_hasta([&] { return player.is_idle(); }));
        EXPECT_EQ(states.last()[0].toString(), QStringLiteral("detenido"));
        ASSERT_FALSE(durations.isEmpty());
        EXPECT_NEAR(durations.last()[0].toDouble(), 0.6, 0.15);
        EXPECT_FALSE(positions.isEmpty());
        EXPECT_TRUE(player.current_file().isEmpty());
        EXPECT_DOUBLE_EQ(player.nivel(), 0.5);
    }
}

// The recovery's fresh framework player, mid-song: the old one is dropped,
// the volume and the video output carry over, and the next file plays.
TEST_F(PlayerRealTest, AFreshFrameworkPlayerPlaysOn)
{
    auto* qt = qobject_cast<QtMediaBackend*>(player.backend());
    ASSERT_NE(qt, nullptr);
    QVideoSink sink;
    player.set_video_output(&sink);
    player.set_volume(40);
    // A video: its player is the one that holds the video output.
    ASSERT_TRUE(player.play_file(test::video("larga.mp4", 3.0), 0.5));
    // A position past 0.1 s shows that the video is really running, so the reset hits a player in
    // the middle of its work.
    ASSERT_TRUE(esperar_hasta([&] { return player.position() > 0.1; }, 10000));
    // Kept for comparison only. After the reset this player is dropped, so the pointer must not be
    // dereferenced.
    QMediaPlayer* viejo = qt->media_player();
    EXPECT_EQ(viejo, qt->reproductor_de_video());
    QSignalSpy finished(&player, &Player::finished);
    // Called on the backend directly, so the player's own stall watch and second try play no part.
    qt->reset();
    EXPECT_NE(qt->media_player(), viejo);
    // The fresh output has to receive the current volume, 0.4 * 0.5 = 0.2, since a new
    // QAudioOutput starts at 1.0.
    EXPECT_FLOAT_EQ(qt->audio_output()->volume(), 0.2f);
    EXPECT_EQ(qt->media_player()->videoSink(), &sink);
    esperar(300);
    EXPECT_TRUE(finished.isEmpty());  // the dropped player reports nothing
    ASSERT_TRUE(player.play_file(test::tono("corta.mp3", 0.6)));
    ASSERT_TRUE(finished.wait(10000));
    // The spy has been listening since before the reset, so a late end of the dropped video would
    // make this 2.
    EXPECT_EQ(finished.size(), 1);
}

// Audio and video in turn, each to its end: a video always plays on the same
// framework player, which keeps the video output throughout, and the audio
// player lets go of its file while a video plays.
TEST_F(PlayerRealTest, AudioAndVideoInTurnKeepOneVideoPlayer)
{
    auto* qt = qobject_cast<QtMediaBackend*>(player.backend());
    ASSERT_NE(qt, nullptr);
    QVideoSink sink;
    player.set_video_output(&sink);
    QMediaPlayer* de_video = qt->reproductor_de_video();
    QMediaPlayer* de_audio = nullptr;
    const QString audio = test::tono("corta.mp3", 0.6);
    const QString video = test::video("clip.mp4", 1.0);
    // Even rounds play audio and odd ones video, so each kind follows the other and comes up
    // twice.
    for (int i = 0; i < 4; ++i) {
        const bool es_video = i % 2 == 1;
        SCOPED_TRACE(i);
        QSignalSpy finished(&player, &Player::finished);
        QSignalSpy frames(&sink, &QVideoSink::videoFrameChanged);
        ASSERT_TRUE(player.play_file(es_video ? video : audio));
        ASSERT_TRUE(esperar_hasta([&] { return player.is_playing(); }, 10000));
        EXPECT_EQ(qt->media_player() == de_video, es_video);
        // The audio player can only be learned once an audio file plays. Round 0 is audio, so the
        // pointer is set before the first video round needs it.
        if (!es_video && !de_audio)
            de_audio = qt->media_player();
        if (es_video) {
            ASSERT_NE(de_audio, nullptr);
            // QMediaPlayer can be fed by URL or by device, so both must be empty for the file to
            // be let go.
            EXPECT_TRUE(de_audio->source().isEmpty());
            EXPECT_EQ(de_audio->sourceDevice(), nullptr);
        }
        ASSERT_TRUE(esperar_hasta([&] { return !finished.isEmpty(); }, 10000));
        // Leaves time for a second, late finished to show up before the count is checked.
        esperar(200);
        EXPECT_EQ(finished.size(), 1);
        if (es_video) {
            EXPECT_FALSE(frames.isEmpty());
        }
        EXPECT_TRUE(player.is_idle());
        EXPECT_EQ(qt->reproductor_de_video(), de_video);
        EXPECT_EQ(de_video->videoSink(), &sink);
    }
    // The sink is a local and goes away before the fixture's player, so it is detached first.
    player.set_video_output(nullptr);
}

// Qt 6.4 keeps every tag list its player reads off the bus, a few KB a song
// for the program's life: the tags stop at the sinks, so neither framework
// player ever reads one (no title in its metadata) and playback is whole.
TEST_F(PlayerRealTest, TagsNeverReachTheFrameworkPlayers)
{
    auto* qt = qobject_cast<QtMediaBackend*>(player.backend());
    ASSERT_NE(qt, nullptr);
    QVideoSink sink;
    player.set_video_output(&sink);
    test::Tags tags;
    tags.title = QStringLiteral("Titulo");
    tags.artist = QStringLiteral("Artista");
    const QString audio = test::tono("con-etiquetas.mp3", 0.6, tags);
    const QString video = test::video("clip-con-titulo.mp4", 1.0, {"-metadata", "title=Titulo"});
    // Audio plays on one framework player and video on the other, so reading media_player() after
    // each file looks at both in turn.
    for (const QString& file : {audio, video}) {
        SCOPED_TRACE(file.toStdString());
        QSignalSpy finished(&player, &Player::finished);
        QSignalSpy frames(&sink, &QVideoSink::videoFrameChanged);
        ASSERT_TRUE(player.play_file(file));
        ASSERT_TRUE(finished.wait(10000));
        // Frames must arrive for the video and must not for the audio; the comparison covers both
        // cases.
        EXPECT_EQ(frames.isEmpty(), file == audio);
        EXPECT_EQ(qt->media_player()->metaData().stringValue(QMediaMetaData::Title).toStdString(), "");
    }
    player.set_video_output(nullptr);
}

TEST_F(PlayerRealTest, OutputLevelReachesTheAudioOutput)
{
    auto* real = qobject_cast<QtMediaBackend*>(player.backend());
    ASSERT_NE(real, nullptr);
    // Six seconds are long enough for the track not to end by itself while the levels are
    // compared: 0.4 playing, 0 muted, 0.8 after the stop resets the level.
    ASSERT_TRUE(player.play_file(test::tono("larga.wav", 6.0), 0.5));
    EXPECT_FLOAT_EQ(real->audio_output()->volume(), 0.4f);
    player.toggle_mute();
    EXPECT_FLOAT_EQ(real->audio_output()->volume(), 0.0f);
    player.toggle_mute();
    player.stop();
    EXPECT_FLOAT_EQ(real->audio_output()->volume(), 0.8f);
}

TEST_F(PlayerRealTest, StopEndsRealPlaybackWithoutFinished)
{
    const QString larga = test::tono("larga.wav", 6.0);
    // Covers the immediate stop and one faded over 20 ticks of 15 ms.
    for (int fade_ms : {0, 300}) {
        QSignalSpy finished(&player, &Player::finished);
        ASSERT_TRUE(player.play_file(larga));
        ASSERT_TRUE(esperar_hasta([&] { return player.is_playing() && player.position() > 0.1; }));
        player.stop(fade_ms);
        ASSERT_TRUE(esperar_hasta([&] { return player.is_idle(); }, 3000)) << fade_ms;
        // A framework event that comes after the stop must not be taken for the end of the track,
        // so the test waits before counting.
        esperar(200);
        EXPECT_EQ(finished.size(), 0) << fade_ms;
        EXPECT_TRUE(player.current_file().isEmpty());
    }
}

TEST_F(PlayerRealTest, UndecodableFileEndsWithAnError)
{
    QTemporaryDir dir;
    const QString roto = dir.filePath("roto.mp3");
    QFile f(roto);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'z'));
    // Closing flushes the bytes to disk; the copy below would otherwise miss what is still
    // buffered.
    f.close();

    // A video too, twice: its player keeps its last source loaded.
    const QString roto_video = dir.filePath("roto.mp4");
    QFile::copy(roto, roto_video);
    for (const QString& ruta : {roto, roto_video, roto_video}) {
        SCOPED_TRACE(ruta.toStdString());
        QSignalSpy finished(&player, &Player::finished);
        QSignalSpy errors(&player, &Player::error);
        ASSERT_TRUE(player.play_file(ruta));
        // Well before the stall limit: the medium itself says it is bad.
        ASSERT_TRUE(finished.wait(QtMediaBackend::LIMITE_ARRANQUE_MS));
        // The framework may add texts of its own before or after, so the player's message is
        // looked for among all errors, not at a fixed place.
        QStringList textos;
        for (const auto& e : errors)
            textos << e[0].toString();
        EXPECT_TRUE(textos.contains(QStringLiteral("Formato no soportado o archivo danado")))
            << textos.join('|').toStdString();
        EXPECT_TRUE(player.is_idle());
    }
}

TEST_F(PlayerRealTest, VideoFramesReachAVideoSink)
{
    QVideoSink sink;
    player.set_video_output(&sink);
    QSignalSpy frames(&sink, &QVideoSink::videoFrameChanged);
    QSignalSpy finished(&player, &Player::finished);
    ASSERT_TRUE(player.play_file(test::video("clip.mp4", 1.0)));
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_FALSE(frames.isEmpty());
    player.set_video_output(nullptr);
}

}  // namespace
}  // namespace tocalia
