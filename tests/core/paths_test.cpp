/*
 * Checks where the program keeps its data. carpeta_datos chooses a folder from an environment
 * passed in as a value, so each platform's rule can be tested on one machine, while app_home and
 * db_path use the real environment and create the folder. The last two tests change TOCALIA_HOME
 * for the whole process and put the old value back; if it was unset they leave it empty, which
 * means the same to app_home.
 */
#include "tocalia/core/paths.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tocalia::paths;

TEST(Paths, DataFolderFollowsPlatformAndEnvironment)
{
    // The texts in each environment are the home folder, the override, the Windows APPDATA folder
    // and the XDG data folder. An override wins and is used as it stands, without PlumaTono added.
    struct Case {
        const char* name;
        Entorno env;
        QString expected;
    } cases[] = {
        {"linux default", {Plataforma::Linux, "/home/ana", "", "", ""}, "/home/ana/.local/share/PlumaTono"},
        {"linux xdg", {Plataforma::Linux, "/home/ana", "", "", "/data/xdg"}, "/data/xdg/PlumaTono"},
        {"override wins", {Plataforma::Linux, "/home/ana", "/media/usb/tocalia", "", "/data/xdg"},
            "/media/usb/tocalia"},
        {"windows appdata", {Plataforma::Windows, "C:/Users/ana", "", "C:/Users/ana/AppData/Roaming", ""},
            "C:/Users/ana/AppData/Roaming/PlumaTono"},
        {"windows without appdata", {Plataforma::Windows, "C:/Users/ana", "", "", ""}, "C:/Users/ana/PlumaTono"},
        {"windows override", {Plataforma::Windows, "C:/Users/ana", "E:/tocalia", "C:/x", ""}, "E:/tocalia"},
        {"macos", {Plataforma::MacOS, "/Users/ana", "", "", "/ignored"},
            "/Users/ana/Library/Application Support/PlumaTono"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(carpeta_datos(c.env), c.expected) << c.name;
}

TEST(Paths, AppHomeCreatesOverrideFolderPrivately)
{
    QTemporaryDir tmp;
    // None of the three levels exists yet, so the parents have to be created as well.
    const QString target = tmp.filePath("a/b/datos");
    const QByteArray old = qgetenv("TOCALIA_HOME");
    qputenv("TOCALIA_HOME", target.toUtf8());
    EXPECT_EQ(db_path(), target + "/tocalia.db");
    EXPECT_TRUE(QFileInfo(target).isDir());
    EXPECT_EQ(QFileInfo(target).permissions() & 0x70FF, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(app_home(), target);  // existing folder is no failure
    EXPECT_FALSE(QFileInfo::exists(target + "/PlumaTono"));

    // An empty override means the system location.
    qputenv("TOCALIA_HOME", "");
    qputenv("XDG_DATA_HOME", tmp.filePath("xdg").toUtf8());
    EXPECT_EQ(app_home(), tmp.filePath("xdg/PlumaTono"));
    qunsetenv("XDG_DATA_HOME");
    qputenv("TOCALIA_HOME", old);
}

TEST(Paths, AppHomeFailsWhenFolderCannotBeCreated)
{
    QTemporaryDir tmp;
    // A plain file stands where a parent folder is needed, so creation fails even for a user whom
    // permissions would not stop.
    QFile blocker(tmp.filePath("archivo"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QByteArray old = qgetenv("TOCALIA_HOME");
    qputenv("TOCALIA_HOME", tmp.filePath("archivo/datos").toUtf8());
    EXPECT_THROW(app_home(), std::runtime_error);
    qputenv("TOCALIA_HOME", old);
}
