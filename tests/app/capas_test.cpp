// scripts/revisar-capas.sh: the include rule between the folders of src/.
#include "support/media.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using tocalia::test::ejecutar;

namespace {
// The tests hold the source tree to its layering, first by running the include-rule script and
// then by looking at what the built files link to. The script is run over the real src/, where it
// must find nothing, and then over small made-up trees holding one file each, where its exit
// status and first output are compared with the case's expectation. The last test uses ldd on the
// executable and on the module beside it. The build supplies the paths through TOCALIA_SOURCE_DIR
// and TOCALIA_BIN.
const QString SCRIPT = QStringLiteral(TOCALIA_SOURCE_DIR "/scripts/revisar-capas.sh");

void escribir(const QString& root, const QString& rel, const QByteArray& text)
{
    const QString path = root + "/" + rel;
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    // A failed ASSERT returns from this helper alone, and the calling test goes on. It is also why
    // the helper must return void.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}
}  // namespace

TEST(Capas, TheTreeFollowsTheRule)
{
    const auto r = ejecutar("bash", {SCRIPT, TOCALIA_SOURCE_DIR "/src"});
    EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
}

TEST(Capas, EachKindOfOffenceIsNamedWithItsFileAndLine)
{
    QTemporaryDir tmp;
    const QString src = tmp.path();
    struct Case {
        const char* file;
        const char* text;
        bool ok;
    } cases[] = {
        {"tocalia/core/db.cpp", "#include \"tocalia/core/config.h\"\n#include <QString>\n", true},
        {"tocalia/playback/engine.h", "#include \"tocalia/updates/updater.h\"\n", true},
        {"tocalia/remote/api.cpp", "#include \"tocalia/playback/engine.h\"\n", true},
        {"tocalia/ui/screen/main_window.cpp", "#include \"tocalia/ui/screen/widgets.h\"\n#include <QLabel>\n", true},
        {"tocalia/ui/admin/admin.cpp", "#include \"tocalia/ui/screen/main_window.h\"\n", true},
        {"relay_server/servidor.cpp", "#include \"tocalia/remote/protocolo.h\"\n#include <QHttpServer>\n", true},
        // upward, sideways, into a wing from the shared ui/, the screen into
        // the administration, widgets in the core
        {"tocalia/core/paths.cpp", "int a;\n#include \"tocalia/playback/engine.h\"\n", false},
        {"tocalia/library/library.cpp", "#include \"tocalia/hardware/serie.h\"\n", false},
        {"tocalia/ui/theme.cpp", "#include \"tocalia/ui/screen/widgets.h\"\n", false},
        {"tocalia/ui/screen/main_window.cpp", "#include \"tocalia/ui/admin/admin.h\"\n#include <QLabel>\n", false},
        {"tocalia/playback/player.cpp", "#include <QVideoWidget>\n", false},
        {"tocalia/remote/relay.cpp", "#  include <QtWidgets/QLabel>\n", false},
        {"tocalia/core/models.h", "#include \"tocalia/nada/x.h\"\n", false},
        {"relay_server/main.cpp", "#include \"tocalia/core/db.h\"\n", false},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty tree, so an offence left by the previous case cannot
        // decide this one's status.
        QDir(src).removeRecursively();
        // The tocalia folder exists even for the relay_server cases, whose own file would not
        // create it.
        QDir().mkpath(src + "/tocalia/core");
        escribir(src, c.file, c.text);
        const auto r = ejecutar("bash", {SCRIPT, src});
        EXPECT_EQ(r.code, c.ok ? 0 : 1) << c.file << "\n" << r.out.toStdString() << r.err.toStdString();
        if (!c.ok) {
            // The path is relative to the root given to the script: the paths.cpp case must begin
            // with "tocalia/core/paths.cpp:".
            EXPECT_TRUE(r.out.startsWith(QByteArray(c.file) + ":")) << r.out.toStdString();
        }
    }
}

// The console scan's start-up is the loader's work: the program itself must
// not bring the interface's libraries, which its module beside it does.
TEST(Capas, TheProgramLoadsNoInterfaceLibraryItsModuleDoes)
{
    // ldd also lists what the linked libraries pull in, so an indirect dependency counts too.
    const auto programa = ejecutar("ldd", {QStringLiteral(TOCALIA_BIN)});
    ASSERT_EQ(programa.code, 0) << programa.err.toStdString();
    EXPECT_TRUE(programa.out.contains("libQt6Core.so")) << programa.out.toStdString();
    const QString modulo = QFileInfo(QStringLiteral(TOCALIA_BIN)).dir().filePath(QStringLiteral("tocalia-interfaz.so"));
    const auto interfaz = ejecutar("ldd", {modulo});
    ASSERT_EQ(interfaz.code, 0) << interfaz.err.toStdString();
    for (const char* lib : {"libQt6Gui.so", "libQt6Widgets.so", "libQt6Multimedia.so", "libQt6Network.so",
             "libQt6Charts.so", "libQt6SerialPort.so"}) {
        // The two checks belong together: finding the name in the module's list shows that its
        // absence from the program's is not just a misspelt name.
        EXPECT_FALSE(programa.out.contains(lib)) << lib << "\n" << programa.out.toStdString();
        EXPECT_TRUE(interfaz.out.contains(lib)) << lib << "\n" << interfaz.out.toStdString();
    }
}
