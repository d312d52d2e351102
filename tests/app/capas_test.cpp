// scripts/revisar-capas.sh: the include rule between the folders of src/.
#include "support/media.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using tocalia::test::ejecutar;

namespace {
const QString SCRIPT = QStringLiteral(TOCALIA_SOURCE_DIR "/scripts/revisar-capas.sh");

void escribir(const QString& root, const QString& rel, const QByteArray& text)
{
    const QString path = root + "/" + rel;
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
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
        {"tocalia/ui/screen/main_window.cpp", "#include \"tocalia/ui/admin/admin.h\"\n#include <QLabel>\n", true},
        {"tocalia/ui/admin/admin.cpp", "#include \"tocalia/ui/screen/main_window.h\"\n", true},
        {"relay_server/servidor.cpp", "#include \"tocalia/remote/protocolo.h\"\n#include <QHttpServer>\n", true},
        // upward, sideways, into a wing from the shared ui/, widgets in the core
        {"tocalia/core/paths.cpp", "int a;\n#include \"tocalia/playback/engine.h\"\n", false},
        {"tocalia/library/library.cpp", "#include \"tocalia/hardware/serie.h\"\n", false},
        {"tocalia/ui/theme.cpp", "#include \"tocalia/ui/screen/widgets.h\"\n", false},
        {"tocalia/playback/player.cpp", "#include <QVideoWidget>\n", false},
        {"tocalia/remote/relay.cpp", "#  include <QtWidgets/QLabel>\n", false},
        {"tocalia/core/models.h", "#include \"tocalia/nada/x.h\"\n", false},
        {"relay_server/main.cpp", "#include \"tocalia/core/db.h\"\n", false},
    };
    for (const auto& c : cases) {
        QDir(src).removeRecursively();
        QDir().mkpath(src + "/tocalia/core");
        escribir(src, c.file, c.text);
        const auto r = ejecutar("bash", {SCRIPT, src});
        EXPECT_EQ(r.code, c.ok ? 0 : 1) << c.file << "\n" << r.out.toStdString() << r.err.toStdString();
        if (!c.ok) {
            EXPECT_TRUE(r.out.startsWith(QByteArray(c.file) + ":")) << r.out.toStdString();
        }
    }
}
