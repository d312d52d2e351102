// Test entry: the program's offscreen application so signals, timers and widgets work,
// and a throw-away data folder so no test can touch a real installation.
#include "tocalia/playback/player.h"
#include "tocalia/ui/aplicacion.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("TOCALIA_HOME", home.path().toUtf8());
    // GStreamer's automatic audio sink tries JACK first, and libjack takes a
    // machine-wide lock under /dev/shm; a test process killed inside it (a
    // time-out, an end-to-end program ended by force) leaves every later
    // player on the machine waiting for good. No test needs JACK, OpenAL or
    // OSS; the player keeps them away, but only if that happens before the
    // first multimedia object (a video widget may come before any player).
    // The programs the tests start inherit it.
    tocalia::QtMediaBackend::preparar_gstreamer();
    // The program's own application: the same error boundary. Qt's texts
    // stay in English, as tests of other parts read them.
    tocalia::ui::Aplicacion app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
