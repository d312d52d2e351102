// Power-off runs with PATH holding only fake commands written by the test,
// so the machine's own systemctl, shutdown and poweroff are never reachable.
#include "tocalia/hardware/sistema.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tocalia;
using namespace std::chrono_literals;

namespace {

// Each test gets its own empty directory as the whole PATH, so the commands that exist are exactly
// the scripts that test writes.
class SistemaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bin_.isValid());
        path_ = qgetenv("PATH");
        qputenv("PATH", bin_.path().toLocal8Bit());
        // Checks the isolation before any test can power off: a program that is still found fails
        // SetUp, and then the test body does not run.
        for (const sistema::Orden& o : sistema::ordenes_de_apagado())
            ASSERT_EQ(QStandardPaths::findExecutable(o.programa), "") << "real command reachable";
    }
    void TearDown() override { qputenv("PATH", path_); }

    // A fake command: a shell script that may use only shell built-ins and
    // absolute paths (PATH holds nothing else). It records its arguments.
    void falso(const QString& programa, const QString& cuerpo)
    {
        // Writing the same name again replaces the script. The file is closed before it is made
        // executable, since Linux refuses to run a file that is still open for writing.
        QFile f(bin_.filePath(programa));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The arguments are recorded before the body runs, so a script that fails, hangs or is
        // killed still leaves its trace.
        f.write(("#!/bin/sh\necho \"$@\" > '" + bin_.filePath(programa + ".args") + "'\n" + cuerpo + "\n").toUtf8());
        f.close();
        ASSERT_TRUE(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    bool corrio(const QString& programa) const { return QFile::exists(bin_.filePath(programa + ".args")); }
    QString argumentos(const QString& programa) const
    {
        QFile f(bin_.filePath(programa + ".args"));
        // The marker tells a command that never ran from one that ran without arguments, which
        // gives an empty string.
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : "<no corrio>";
    }

    QTemporaryDir bin_;
    QByteArray path_;
};

}  // namespace

// The commands are tried in order until one exits with 0. The message then names that command with
// its arguments, the earlier refusal is not mentioned, and the later poweroff is never started.
TEST_F(SistemaTest, FirstRefusingSecondSucceeding)
{
    falso("systemctl", "echo 'Interactive authentication required.' >&2\nexit 1");
    falso("shutdown", "exit 0");
    falso("poweroff", "exit 0");
    const Resultado r = sistema::apagar_equipo();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.mensaje, "shutdown -h now");
    EXPECT_EQ(argumentos("systemctl"), "poweroff");
    EXPECT_EQ(argumentos("shutdown"), "-h now");
    EXPECT_FALSE(corrio("poweroff"));
}

// The note for each failed command is its trimmed stderr, else its trimmed stdout, else its exit
// code. In the first case these give "sin permiso", "solo salida" and "codigo 3". A command killed
// by a signal shows the signal number as negative: 9 becomes -9.
TEST_F(SistemaTest, EveryFailureIsNotedInOrder)
{
    struct {
        const char* nombre;
        const char* systemctl;
        const char* shutdown;
        const char* poweroff;
        const char* detalle;
    } casos[] = {
        {"stderr wins over stdout, surrounding blanks go", "echo salida\necho '  sin permiso  ' >&2\nexit 1",
            "echo '  solo salida '\nexit 2", "exit 3",
            "systemctl: sin permiso | shutdown: solo salida | poweroff: codigo 3"},
        {"blank output counts as none", "echo '   '\nexit 4", nullptr, nullptr, "systemctl: codigo 4"},
        {"missing programs are skipped", nullptr, nullptr, "echo no >&2\nexit 1", "poweroff: no"},
        {"a signal", "kill -9 $$", nullptr, nullptr, "systemctl: codigo -9"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        // The cases share one directory, so scripts left by the previous case must go; a null
        // entry then means the program is absent.
        for (const char* p : {"systemctl", "shutdown", "poweroff"})
            QFile::remove(bin_.filePath(p));
        if (c.systemctl)
            falso("systemctl", c.systemctl);
        if (c.shutdown)
            falso("shutdown", c.shutdown);
        if (c.poweroff)
            falso("poweroff", c.poweroff);
        const Resultado r = sistema::apagar_equipo();
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.mensaje, c.detalle);
    }
}

TEST_F(SistemaTest, NothingToRun)
{
    const Resultado r = sistema::apagar_equipo();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.mensaje, "no hay ninguna orden de apagado disponible en este equipo");
    const Resultado p = sistema::puede_apagar();
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.mensaje, "no se encontro ninguno de: systemctl, shutdown, poweroff");

    // A file that is not executable is not a command.
    QFile f(bin_.filePath("systemctl"));
    // Created without execute permission, so the search passes over it and the result is the same
    // as with no file.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_EQ(sistema::apagar_equipo().mensaje, "no hay ninguna orden de apagado disponible en este equipo");
}

// The answer follows the order of the commands, not the order in which they were installed: adding
// shutdown displaces poweroff.
TEST_F(SistemaTest, PuedeApagarNamesTheFirstProgramFound)
{
    falso("poweroff", "exit 0");
    EXPECT_EQ(sistema::puede_apagar().mensaje, "poweroff");
    falso("shutdown", "exit 0");
    const Resultado p = sistema::puede_apagar();
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.mensaje, "shutdown");
    EXPECT_FALSE(corrio("shutdown"));  // only looked for, never run
}

TEST_F(SistemaTest, HangingCommandIsAbandoned)
{
    // With exec the sleep takes the place of the shell, so the process being abandoned is the
    // sleep itself and not the parent of one. The path is absolute because PATH holds only the
    // fakes.
    falso("systemctl", "exec /bin/sleep 30");
    falso("shutdown", "exec /bin/sleep 30");
    falso("poweroff", "exit 0");
    // The limit applies to each command separately: two are given up after 300 ms each, and the
    // third still gets its turn.
    const Resultado r = sistema::apagar_equipo(300ms);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.mensaje, "poweroff");

    QFile::remove(bin_.filePath("poweroff"));
    const Resultado todos = sistema::apagar_equipo(300ms);
    EXPECT_FALSE(todos.ok);
    EXPECT_EQ(todos.mensaje, "systemctl: no respondio en 0.3 s | shutdown: no respondio en 0.3 s");
}

TEST(Sistema, LinuxPermissionHelp)
{
    const QStringList l = sistema::ayuda_permisos().split('\n');
    const qsizetype tee = l.indexOf("sudo tee /etc/polkit-1/rules.d/49-tocalia-apagar.rules <<'FIN'");
    ASSERT_GE(tee, 0);
    const qsizetype fin = l.indexOf("FIN");
    ASSERT_GT(fin, tee);
    const QString regla = l.mid(tee + 1, fin - tee - 1).join('\n');
    EXPECT_TRUE(regla.contains("action.id == \"org.freedesktop.login1.power-off\"")) << qPrintable(regla);
    EXPECT_TRUE(regla.contains("subject.user == \"tocalia\"")) << qPrintable(regla);
    EXPECT_TRUE(regla.contains("return polkit.Result.YES;")) << qPrintable(regla);
    EXPECT_TRUE(l.first().contains("logind"));
    EXPECT_TRUE(l.last().contains("'tocalia'"));
}
