// scripts/instalar-kiosco.sh against a throw-away root (--raiz), with the real
// package of this build made by cpack.
#include "support/esperar.h"
#include "support/media.h"
#include "support/programa_x.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

using tocalia::test::ejecutar;
using tocalia::test::Salida;

namespace {

// The script is taken from the source tree, not from the package, although the package installs a
// copy of it too.
const QString SCRIPT = QStringLiteral(TOCALIA_SOURCE_DIR "/scripts/instalar-kiosco.sh");

QString nombre_usuario(uid_t uid)
{
    // getpwuid returns null for a uid without an account and otherwise points to storage that
    // later calls overwrite, hence the copy into a QString. An unknown owner becomes an empty
    // name.
    const passwd* pw = getpwuid(uid);
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString();
}

// As root the script gives the jukebox user its files; without root every
// file belongs to the caller.
QString usuario_de_prueba()
{
    return geteuid() == 0 ? QStringLiteral("nobody") : nombre_usuario(geteuid());
}
// Expected owner of the files outside the home folder. Without root this is the same name as
// usuario_de_prueba(), so only a run as root can tell a wrongly assigned owner from a right one.
QString duenio_sistema()
{
    return geteuid() == 0 ? QStringLiteral("root") : nombre_usuario(geteuid());
}

// The home folder as the account database gives it, without the throw-away root in front. Empty
// when the user does not exist.
QString casa_de(const QString& usuario)
{
    const passwd* pw = getpwnam(usuario.toLocal8Bit().constData());
    return pw ? QString::fromLocal8Bit(pw->pw_dir) : QString();
}

// A missing or unreadable file gives an empty array, so a contains() check on it fails instead of
// crashing.
QByteArray leer(const QString& ruta)
{
    QFile f(ruta);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the parent folders and replaces any earlier content. A failed ASSERT here leaves only
// this helper: the calling test is marked as failed but goes on.
void escribir(const QString& ruta, const QByteArray& texto)
{
    QDir().mkpath(QFileInfo(ruta).path());
    QFile f(ruta);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(texto);
}

// Every file below root (relative path), with its mode, owner, size and times:
// a second run that changes nothing leaves this identical.
QStringList inventario(const QString& raiz)
{
    QStringList filas;
    QDirIterator it(
        raiz, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString ruta = it.next();
        struct stat st { };
        // lstat describes a symbolic link itself; stat would follow it, and the installed link
        // points outside the throw-away root.
        if (lstat(ruta.toLocal8Bit().constData(), &st) != 0)
            continue;
        // The change time is recorded along with the modification time because a chmod, a chown or
        // a rewrite that restores the old mtime still moves it. Rewriting a file with the same
        // bytes therefore shows up as a difference.
        filas << QStringLiteral("%1 %2 %3 %4 %5.%6 %7.%8")
                     .arg(ruta.mid(raiz.size()))
                     .arg(st.st_mode & 07777, 0, 8)
                     .arg(nombre_usuario(st.st_uid))
                     .arg(st.st_size)
                     .arg(st.st_mtim.tv_sec)
                     .arg(st.st_mtim.tv_nsec)
                     .arg(st.st_ctim.tv_sec)
                     .arg(st.st_ctim.tv_nsec);
    }
    // QDirIterator promises no order, so two listings can be compared only after sorting.
    filas.sort();
    return filas;
}

QStringList archivos(const QString& raiz)
{
    QStringList lista;
    // System is needed for links whose target does not exist, such as the one in .local/bin, which
    // Files alone would leave out. Folders are not listed, so an empty one left behind goes
    // unnoticed by the tests that use this.
    QDirIterator it(raiz, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        lista << it.next().mid(raiz.size());
    lista.sort();
    return lista;
}

// Installs the package into a temporary root and inspects the result. The package is built once
// for the whole suite, while each test has its own root, which starts out missing. Tests first
// create whatever the script is meant to find there, such as /etc/lightdm or /etc/gdm3, then call
// instalar() and compare files, owners and contents through the helpers above. The session test
// goes further and runs what was installed.
class InstalarKiosco : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        paquetes_ = new QTemporaryDir;
        // cpack packs what the build directory already holds, so the program must have been built
        // before this suite runs.
        const Salida s = ejecutar(QStringLiteral(TOCALIA_CPACK),
            {QStringLiteral("-G"), QStringLiteral("ZIP"), QStringLiteral("--config"),
                QStringLiteral(TOCALIA_BUILD_DIR "/CPackConfig.cmake"), QStringLiteral("-B"), paquetes_->path()});
        ASSERT_EQ(s.code, 0) << s.out.toStdString() << s.err.toStdString();
    }
    static void TearDownTestSuite()
    {
        // Deleting the QTemporaryDir also removes the package from disk.
        delete paquetes_;
        paquetes_ = nullptr;
    }

    // The version is part of the file name. A change of version has to be made here and in the
    // --help check of the first test.
    static QString zip() { return paquetes_->filePath(QStringLiteral("PlumaTono-1.2.3.zip")); }

    // The root and the test user come first and the caller's options after them, so a second
    // --usuario in extra takes the place of the default. The refusal test depends on that.
    Salida instalar(QStringList extra)
    {
        QStringList args{SCRIPT, QStringLiteral("--raiz"), raiz(), QStringLiteral("--usuario"), usuario_};
        args += extra;
        return ejecutar(QStringLiteral("bash"), args);
    }

    QString raiz() const { return tmp_.filePath(QStringLiteral("raiz")); }
    // Where the user's home lies inside the throw-away root: a home of /home/ana becomes raiz() +
    // "/home/ana".
    QString casa() const { return raiz() + casa_real_; }

    static inline QTemporaryDir* paquetes_ = nullptr;
    QTemporaryDir tmp_;
    QString usuario_ = usuario_de_prueba();
    // Initialised from usuario_, so it must stay declared after it.
    QString casa_real_ = casa_de(usuario_);
};

TEST_F(InstalarKiosco, WritesEachFileWithItsOwnerAndModeOnceAndQuitarKeepsTheData)
{
    ASSERT_TRUE(QFileInfo::exists(zip()));
    ASSERT_FALSE(casa_real_.isEmpty());
    // The presence of this folder is what makes the script configure LightDM; with neither display
    // manager, --autologin is refused.
    QDir().mkpath(raiz() + QStringLiteral("/etc/lightdm"));
    const QString datos = casa() + QStringLiteral("/.local/share/PlumaTono/tocalia.db");
    // Data from an earlier use, in place before the installation. It has to survive the install,
    // the repeat and the removal.
    escribir(datos, "canciones y creditos");

    const Salida s = instalar({QStringLiteral("--paquete"), zip(), QStringLiteral("--autologin")});
    ASSERT_EQ(s.code, 0) << s.out.toStdString() << s.err.toStdString();

    const QString u = usuario_, r = duenio_sistema();
    const QString c = casa_real_;
    // A modo of -1 marks a path that only has to appear in the listing: the link, whose target is
    // outside the root, and the database, which the test wrote itself.
    struct Archivo {
        QString ruta;
        int modo;
        QString duenio;
    } esperados[] = {
        {c + "/PlumaTono/PlumaTono", 0755, u},
        {c + "/PlumaTono/tocalia-interfaz.so", 0644, u},
        {c + "/PlumaTono/favicon.ico", 0644, u},
        {c + "/PlumaTono/instalar-kiosco.sh", 0755, u},
        {c + "/PlumaTono/deps.sh", 0755, u},
        {c + "/.config/autostart/plumatono.desktop", 0644, u},
        {c + "/.local/bin/PlumaTono", -1, {}},
        {c + "/.local/share/PlumaTono/tocalia.db", -1, {}},
        {"/usr/share/applications/plumatono.desktop", 0644, r},
        {"/usr/share/icons/hicolor/256x256/apps/plumatono.png", 0644, r},
        {"/etc/lightdm/lightdm.conf.d/50-plumatono.conf", 0644, r},
        {"/usr/share/xsessions/plumatono.desktop", 0644, r},
        {"/usr/local/bin/plumatono-sesion", 0755, r},
    };
    QStringList rutas;
    for (const Archivo& a : esperados) {
        rutas << a.ruta;
        if (a.modo < 0)
            continue;
        const QString ruta = raiz() + a.ruta;
        struct stat st { };
        ASSERT_EQ(stat(ruta.toLocal8Bit().constData(), &st), 0) << a.ruta.toStdString();
        EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(a.modo)) << a.ruta.toStdString();
        EXPECT_EQ(nombre_usuario(st.st_uid), a.duenio) << a.ruta.toStdString();
    }
    rutas.sort();
    // Compares complete lists, so an unexpected extra file fails just as a missing one does. rutas
    // is sorted because archivos() returns its list sorted.
    EXPECT_EQ(archivos(raiz()), rutas) << "the script writes these files and no others";
    // When the script runs as root, folders it makes would belong to root unless it hands them
    // over, and the user could then not write in them.
    for (const QString& carpeta : {c + "/PlumaTono", c + "/.config", c + "/.config/autostart", c + "/.local/bin"})
        EXPECT_EQ(QFileInfo(raiz() + carpeta).owner(), u) << carpeta.toStdString();

    // The target carries no root prefix: the link and the Exec lines below must name the path that
    // is valid on the installed system, where the root is the real one.
    EXPECT_EQ(QFileInfo(casa() + "/.local/bin/PlumaTono").symLinkTarget(), c + "/PlumaTono/PlumaTono")
        << "the user's PATH reaches the program by its name";
    const QString exec = QStringLiteral("Exec=") + c + QStringLiteral("/PlumaTono/PlumaTono\n");
    EXPECT_TRUE(leer(raiz() + "/usr/share/applications/plumatono.desktop").contains(exec.toUtf8()));
    EXPECT_TRUE(leer(casa() + "/.config/autostart/plumatono.desktop").contains(exec.toUtf8()));
    const QByteArray lightdm = leer(raiz() + "/etc/lightdm/lightdm.conf.d/50-plumatono.conf");
    EXPECT_TRUE(lightdm.contains(("autologin-user=" + u + "\n").toUtf8()));
    EXPECT_TRUE(lightdm.contains("autologin-session=plumatono\n")) << "its own session, not a desktop";
    const QByteArray sesion = leer(raiz() + "/usr/share/xsessions/plumatono.desktop");
    EXPECT_TRUE(sesion.contains("Exec=/usr/local/bin/plumatono-sesion\n")) << sesion.toStdString();
    const QByteArray programa_sesion = leer(raiz() + "/usr/local/bin/plumatono-sesion");
    EXPECT_TRUE(programa_sesion.contains("xset s off -dpms s noblank"));
    EXPECT_TRUE(programa_sesion.contains("PROGRAMA=\"$HOME/PlumaTono/PlumaTono\""));
    // sh -n only parses, which catches a syntax error in the session program without starting it.
    EXPECT_EQ(
        ejecutar(QStringLiteral("sh"), {QStringLiteral("-n"), raiz() + "/usr/local/bin/plumatono-sesion"}).code, 0);
    EXPECT_EQ(QImage(raiz() + "/usr/share/icons/hicolor/256x256/apps/plumatono.png").size(), QSize(256, 256));
    const Salida ayuda = ejecutar(casa() + QStringLiteral("/PlumaTono/PlumaTono"), {QStringLiteral("--help")});
    EXPECT_EQ(ayuda.code, 0);
    EXPECT_TRUE(ayuda.out.contains("Pluma Tono 1.2.3")) << ayuda.out.toStdString();

    // Taken after the --help run, so that nothing the program itself might touch is blamed on the
    // second installation.
    const QStringList antes = inventario(raiz());
    const Salida otra = instalar({QStringLiteral("--paquete"), zip(), QStringLiteral("--autologin")});
    ASSERT_EQ(otra.code, 0) << otra.err.toStdString();
    EXPECT_TRUE(otra.out.contains("nada que cambiar")) << otra.out.toStdString();
    EXPECT_EQ(inventario(raiz()), antes);

    const Salida quitar = instalar({QStringLiteral("--quitar")});
    ASSERT_EQ(quitar.code, 0) << quitar.err.toStdString();
    // One surviving file proves that the link, the system files and the program are gone. Only
    // files and links are compared here, not folders.
    EXPECT_EQ(archivos(raiz()), QStringList{c + "/.local/share/PlumaTono/tocalia.db"});
    EXPECT_EQ(leer(datos), "canciones y creditos");
    EXPECT_EQ(instalar({QStringLiteral("--quitar")}).code, 0) << "undoing twice is harmless";
}

TEST_F(InstalarKiosco, GdmLogsTheUserInAndQuitarPutsTheOperatorsFileBack)
{
    // A sample configuration whose login keys exist only as comments, with several sections after
    // [daemon]. It lets the test see both where the new keys go and whether the rest is kept.
    const QByteArray original = "# GDM configuration storage\n\n[daemon]\n# Uncomment the line below to force the "
                                "login screen to use Xorg\n#WaylandEnable=false\n\n# Enabling automatic login\n"
                                "#  AutomaticLoginEnable = true\n#  AutomaticLogin = user1\n\n[security]\n\n"
                                "[xdmcp]\n\n[chooser]\n\n[debug]\n#Enable=true\n";
    const QString conf = raiz() + QStringLiteral("/etc/gdm3/daemon.conf");
    escribir(conf, original);
    // The operator's own AccountsService record of the user.
    const QString cuenta = raiz() + QStringLiteral("/var/lib/AccountsService/users/") + usuario_;
    // XSession already has a value that must be replaced, next to Language and Icon, which belong
    // to the operator.
    const QByteArray cuenta_original = "[User]\nLanguage=es_ES.UTF-8\nXSession=xfce\nIcon=/x.png\n";
    escribir(cuenta, cuenta_original);

    ASSERT_EQ(instalar({QStringLiteral("--paquete"), zip(), QStringLiteral("--autologin")}).code, 0);
    const QByteArray puesto = leer(conf);
    // Cuts out the text from [daemon] up to [security], so a key appended at the end of the file,
    // in the wrong section, does not pass.
    const QByteArray daemon =
        puesto.mid(puesto.indexOf("[daemon]"), puesto.indexOf("[security]") - puesto.indexOf("[daemon]"));
    EXPECT_TRUE(daemon.contains("AutomaticLoginEnable=true\n")) << puesto.toStdString();
    EXPECT_TRUE(daemon.contains(("AutomaticLogin=" + usuario_ + "\n").toUtf8()));
    EXPECT_TRUE(daemon.contains("WaylandEnable=false\n")) << "xset keeps the screen on under X11 only";
    // The commented sample has spaces around its equals sign and AutomaticLoginEnable= has other
    // letters before it, so neither is counted. A count of 2 would mean the key had been added
    // twice.
    EXPECT_EQ(puesto.count("AutomaticLogin="), 1);
    EXPECT_TRUE(puesto.contains("[debug]\n#Enable=true\n")) << "other sections stay as they were";
    // GDM starts the automatic log-in in the session AccountsService names.
    const QByteArray usuario = leer(cuenta);
    EXPECT_TRUE(usuario.contains("XSession=plumatono\n")) << usuario.toStdString();
    // The xfce line must have been rewritten; a second XSession line after it would leave two
    // competing values.
    EXPECT_EQ(usuario.count("XSession="), 1) << usuario.toStdString();
    EXPECT_TRUE(usuario.contains("Language=es_ES.UTF-8\n")) << usuario.toStdString();

    const QStringList antes = inventario(raiz());
    ASSERT_EQ(instalar({QStringLiteral("--paquete"), zip(), QStringLiteral("--autologin")}).code, 0);
    EXPECT_EQ(inventario(raiz()), antes);

    ASSERT_EQ(instalar({QStringLiteral("--quitar")}).code, 0);
    // Two installations have run by now. Had the second saved the already changed file as the
    // original, the text restored here would differ.
    EXPECT_EQ(leer(conf), original);
    EXPECT_EQ(leer(cuenta), cuenta_original);
    // Also shows that no saved copy stays behind after the removal.
    EXPECT_EQ(archivos(raiz()), (QStringList{QStringLiteral("/etc/gdm3/daemon.conf"), cuenta.mid(raiz().size())}));

    // A user without a record gets one, and --quitar takes it away.
    QFile::remove(cuenta);
    ASSERT_EQ(instalar({QStringLiteral("--paquete"), zip(), QStringLiteral("--autologin")}).code, 0);
    EXPECT_EQ(leer(cuenta), "[User]\nSession=plumatono\nXSession=plumatono\nSystemAccount=false\n");
    ASSERT_EQ(instalar({QStringLiteral("--quitar")}).code, 0);
    EXPECT_FALSE(QFileInfo::exists(cuenta));
}

// The session the display manager starts, run for real on a bare X server
// (no window manager, as the cabinet has): the window manager's keys do
// nothing, a crash starts the program again, and 099 with the code ends the
// session.
TEST_F(InstalarKiosco, TheSessionHoldsOnlyTheProgramRestartsItAndEndsWith099)
{
    QDir().mkpath(raiz() + QStringLiteral("/etc/lightdm"));
    ASSERT_EQ(instalar({QStringLiteral("--paquete"), zip(), QStringLiteral("--autologin")}).code, 0);

    tocalia::test::ProgramaEnX x;
    QTemporaryDir datos;
    QProcessEnvironment entorno = x.x().entorno();
    // The session program finds the application through $HOME/PlumaTono/PlumaTono, so HOME has to
    // be the home inside the throw-away root. The data goes to a separate folder through
    // TOCALIA_HOME.
    entorno.insert(QStringLiteral("HOME"), casa());
    entorno.insert(QStringLiteral("TOCALIA_HOME"), datos.path());
    QProcess& sesion = x.proceso();
    sesion.setProcessEnvironment(entorno);
    // Both streams arrive together, so salida() can show errors of the session and of the program
    // in a failure message.
    sesion.setProcessChannelMode(QProcess::MergedChannels);
    sesion.start(QStringLiteral("sh"), {raiz() + QStringLiteral("/usr/local/bin/plumatono-sesion")});
    ASSERT_TRUE(sesion.waitForStarted());

    auto texto = [&](const QStringList& args) { return QString::fromUtf8(x.x().xdotool(args).out).trimmed(); };
    // The pattern "." matches any window with a non-empty name. The ids are sorted so that a
    // change in the order xdotool reports does not count as a change of windows.
    auto visibles = [&] {
        QStringList v = texto(
            {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), QStringLiteral(".")})
                            .split('\n', Qt::SkipEmptyParts);
        v.sort();
        return v;
    };
    // Gives 0 when xdotool prints no number, for instance because the window has just gone.
    // Callers treat 0 as no process.
    auto pid_de = [&](const QString& ventana) { return texto({QStringLiteral("getwindowpid"), ventana}).toLongLong(); };
    // readAll empties the buffer, so each message shows only what was printed since the previous
    // call.
    auto salida = [&] { return sesion.readAll().toStdString(); };
    // Whatever the test leaves running goes with it.
    struct Fin {
        std::function<void()> f;
        ~Fin() { f(); }
    } fin{[&] {
        const QString v = x.x().esperar_ventana(QStringLiteral("TOCALIA"), 0);
        if (!v.isEmpty())
            ::kill(static_cast<pid_t>(pid_de(v)), SIGKILL);
    }};

    // Generous: a first run on a cold machine builds font and plugin caches.
    const QString ventana = x.x().esperar_ventana(QStringLiteral("TOCALIA"), 90000);
    ASSERT_FALSE(ventana.isEmpty()) << salida();
    const qint64 pid = pid_de(ventana);
    ASSERT_GT(pid, 0);
    tocalia::test::esperar(2000);  // settled: the start-up's own windows are up
    const QStringList antes = visibles();
    x.enfocar(ventana);
    ASSERT_TRUE(x.teclas({QStringLiteral("alt+F4"), QStringLiteral("alt+Tab"), QStringLiteral("alt+space")}));
    // Gives a reaction time to appear; comparing at once could pass before a window had closed or
    // a menu had opened.
    tocalia::test::esperar(1500);
    EXPECT_EQ(sesion.state(), QProcess::Running) << salida();
    EXPECT_EQ(visibles(), antes) << "no window closed, no menu or switcher opened";
    EXPECT_EQ(pid_de(ventana), pid);

    // The window of a program other than `pid_anterior`, and its pid. The pid
    // is read once: a window that closes between two reads gives 0 the second
    // time, and the closing window (or a dead one the server still lists)
    // would pass for a new one.
    struct Ventana {
        QString id;
        qint64 pid = 0;
    };
    auto otra_ventana = [&](qint64 pid_anterior) {
        Ventana v;
        const bool vino = tocalia::test::esperar_hasta(
            [&] {
                v.id = x.x().esperar_ventana(QStringLiteral("TOCALIA"), 0);
                v.pid = v.id.isEmpty() ? 0 : pid_de(v.id);
                return v.pid > 0 && v.pid != pid_anterior;
            },
            90000);
        // When the wait runs out, v may still hold the old window from the last poll, so an empty
        // Ventana is returned and the caller's check on id fails.
        return vino ? v : Ventana{};
    };

    // A crash: the session starts the program again.
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGSEGV), 0);
    const Ventana otra = otra_ventana(pid);
    ASSERT_FALSE(otra.id.isEmpty()) << salida();
    EXPECT_EQ(sesion.state(), QProcess::Running);

    // 099 and the code. Typed again until the prompt shows: a new window
    // takes keys only once its start-up is done.
    auto cerrar_con_099 = [&](const QString& ventana_actual) {
        ASSERT_TRUE(tocalia::test::esperar_hasta(
            [&] {
                x.enfocar(ventana_actual);
                x.teclas({QStringLiteral("Escape"), QStringLiteral("0"), QStringLiteral("9"), QStringLiteral("9"),
                    QStringLiteral("Return")});
                // Each failed try waits up to 3 s for the prompt, so the 60 s limit leaves room
                // for about 20 tries. The code is typed only once the prompt is there.
                return !x.x().esperar_ventana(QStringLiteral("CLAVE DEL OPERADOR"), 3000).isEmpty();
            },
            60000))
            << salida();
        ASSERT_TRUE(x.clave(QStringLiteral("7264")));
    };

    // The program closes while an update's script runs (as it does to be
    // replaced): the session waits for the script and starts it again.
    // Like an update's script, it waits for the program to end, then works.
    const qint64 pid_otra = otra.pid;
    const QString script = datos.filePath(QStringLiteral("actualizaciones/aplicar-1.2.4/actualizar.sh"));
    const QString marca_fin = datos.filePath(QStringLiteral("fin-del-script"));
    // kill -0 sends nothing and only tests whether the process exists. The script polls every 0.2
    // s until the program has gone, sleeps 2 s more and then creates the empty mark file. A
    // session that restarted the program at once would open its window well before the mark
    // exists.
    escribir(script,
        QStringLiteral("while kill -0 %1 2>/dev/null; do sleep 0.2; done\nsleep 2\n: > '%2'\n")
            .arg(pid_otra)
            .arg(marca_fin)
            .toUtf8());
    QProcess actualizador;
    actualizador.start(QStringLiteral("sh"), {script});
    // The script must be running before 099 is typed, or the session would see an ordinary exit
    // and end.
    ASSERT_TRUE(actualizador.waitForStarted());
    ASSERT_NO_FATAL_FAILURE(cerrar_con_099(otra.id));
    const Ventana tercera = otra_ventana(pid_otra);
    ASSERT_FALSE(tercera.id.isEmpty()) << salida();
    // Checked as soon as the new window is found, since the mark would appear a little later in
    // any case and prove nothing.
    EXPECT_TRUE(QFileInfo::exists(marca_fin)) << "started again before the update's script ended";
    EXPECT_EQ(sesion.state(), QProcess::Running);

    // Without an update, 099 ends the program normally and so the session.
    ASSERT_NO_FATAL_FAILURE(cerrar_con_099(tercera.id));
    ASSERT_TRUE(sesion.waitForFinished(30000)) << salida();
    EXPECT_EQ(sesion.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sesion.exitCode(), 0);
    // The session has ended, so nothing is left to start the program again and no window of it may
    // remain.
    EXPECT_TRUE(x.x().esperar_ventana(QStringLiteral("TOCALIA"), 0).isEmpty());
}

TEST_F(InstalarKiosco, RefusalsSayWhatIsWrong)
{
    QTemporaryDir vacio;
    // A folder is accepted as a package too, so this one has to be refused for its content and not
    // for being a folder.
    escribir(vacio.filePath(QStringLiteral("LEEME")), "no es un paquete");
    // The first case relies on the new root having no display manager folder. The last three give
    // no --paquete and still expect the message about the user or the option. QProcess uses no
    // shell, so "a;rm" reaches the script as one argument.
    struct {
        QStringList args;
        const char* mensaje;
    } casos[] = {
        {{QStringLiteral("--paquete"), zip(), QStringLiteral("--autologin")}, "no se encontro LightDM ni GDM"},
        {{QStringLiteral("--paquete"), vacio.path()}, "no contiene PlumaTono"},
        {{QStringLiteral("--paquete"), tmp_.filePath(QStringLiteral("no-existe.zip"))}, "no existe el paquete"},
        {{QStringLiteral("--usuario"), QStringLiteral("a;rm")}, "nombre de usuario no valido"},
        {{QStringLiteral("--usuario"), QStringLiteral("no-existe-este-usuario")}, "no existe el usuario"},
        {{QStringLiteral("--bogus")}, "opcion desconocida"},
    };
    for (const auto& c : casos) {
        const Salida s = instalar(c.args);
        EXPECT_EQ(s.code, 1) << c.mensaje;
        EXPECT_TRUE(s.err.contains(c.mensaje)) << c.mensaje << ": " << s.err.toStdString();
    }
}

}  // namespace
