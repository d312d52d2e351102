// The real executable, run as a separate process.
#include "support/media.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using tocalia::test::ejecutar;

namespace {
// Copies this process's environment so the child still finds its libraries and tools, then moves
// its data folder to `home` and lets Qt work without a display.
QProcessEnvironment env_with_home(const QString& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TOCALIA_HOME", home);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}
}  // namespace

TEST(CommandLine, HelpListsTheThreeSwitchesInOrder)
{
    QTemporaryDir tmp;
    // Only the parent folder exists at this point. The path is left uncreated so that the check
    // after the loop can show whether the program made it.
    const QString home = tmp.filePath("nuevo");
    for (const char* flag : {"-h", "--help"}) {
        const auto s = ejecutar(TOCALIA_BIN, {flag}, env_with_home(home));
        ASSERT_EQ(s.code, 0) << flag;
        const QString out = QString::fromUtf8(s.out);
        EXPECT_TRUE(out.startsWith("uso: tocalia [-h] [--ventana] [--admin] [--escanear]\n")) << out.toStdString();
        EXPECT_TRUE(out.contains("\nPluma Tono 1.2.3\n"));
        const auto v = out.indexOf("--ventana   no iniciar en pantalla completa");
        const auto a = out.indexOf("--admin     abrir la administracion al arrancar");
        const auto e = out.indexOf("--escanear  escanear la biblioteca por consola y salir");
        // indexOf() gives -1 for a missing line, and the chain catches that too: without
        // "--admin", `a` is -1 and v < a fails.
        EXPECT_TRUE(v > 0 && v < a && a < e) << out.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(home)) << "help must not create the data folder";
}

TEST(CommandLine, UnknownArgumentExitsTwoBeforeAnythingElse)
{
    QTemporaryDir tmp;
    const QString home = tmp.filePath("nuevo");
    // An unknown long switch, a stray word after a valid switch, and an unknown short switch. The
    // second shows that a valid switch doesn't start its work before the whole line is checked.
    for (const QStringList& args : {QStringList{"--bogus"}, QStringList{"--escanear", "extra"}, QStringList{"-x"}}) {
        const auto s = ejecutar(TOCALIA_BIN, args, env_with_home(home));
        EXPECT_EQ(s.code, 2) << args.join(' ').toStdString();
        const QString err = QString::fromUtf8(s.err);
        EXPECT_TRUE(err.startsWith("uso: tocalia [-h] [--ventana] [--admin] [--escanear]\n"));
        EXPECT_TRUE(err.contains("error")) << err.toStdString();
        EXPECT_TRUE(s.out.isEmpty());
    }
    EXPECT_FALSE(QFileInfo::exists(home));
}
