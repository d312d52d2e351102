// Installation of a verified package: unpacking into a work folder, the
// install script for the system's shell, and its detached start.
#include "tocalia/updates/updater.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <stdexcept>
#include <zip.h>

#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace tocalia::updater {

namespace {

// Turns a package archive into a running install script. aplicar calls preparar_aplicacion, which
// clears the work folder for that version, unpacks the archive into it, picks the folder to copy
// from and writes a script for the platform named in Instalacion. The script then waits for the
// program to end, copies the files over the install folder, starts the new program and deletes the
// work folder. Failures here travel as std::runtime_error, and a failed preparation or start
// removes the work folder. The caller must end the program soon after aplicar returns, or the
// script gives up waiting and installs nothing.
[[noreturn]] void fallar(const QString& texto)
{
    throw std::runtime_error(texto.toStdString());
}

// The member's path inside the work folder: separators of either kind,
// with empty, "." and ".." parts and a drive prefix dropped, so no name can
// reach outside. Empty when nothing is left.
QString ruta_confinada(const QString& nombre)
{
    // Parts are dropped rather than resolved: "../a/../b.txt" becomes "a/b.txt", not "b.txt". Both
    // separators are split on, so "..\x" is treated the same on every system.
    QStringList partes;
    const QStringList piezas = QString(nombre).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
    for (const QString& p : piezas) {
        if (p.isEmpty() || p == QLatin1String(".") || p == QLatin1String(".."))
            continue;
        // A drive counts as a prefix only while nothing has been kept yet: "C:\app\x" gives
        // "app/x", but "app/C:/x" keeps its middle part.
        if (partes.isEmpty() && p.size() == 2 && p[1] == QLatin1Char(':') && p[0].isLetter())
            continue;
        partes << p;
    }
    return partes.join(QLatin1Char('/'));
}

// Unix permission bits kept from the archive (no set-id, no write for others).
QFileDevice::Permissions permisos_de(zip_t* za, zip_uint64_t i)
{
    zip_uint8_t sistema = 0;
    zip_uint32_t atributos = 0;
    QFileDevice::Permissions p =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    // Without Unix attributes the member gets 0644, so a program packed on another system arrives
    // without its execute bit; the POSIX script's chmod makes up for that on the main executable.
    if (zip_file_get_external_attributes(za, i, 0, &sistema, &atributos) != 0 || sistema != ZIP_OPSYS_UNIX)
        return p;
    // The Unix mode sits in the upper 16 bits of the attributes. The mask drops the file type,
    // set-id and sticky bits, so a stored 0100755 leaves 0755.
    const zip_uint32_t modo = (atributos >> 16) & 0777;
    if (modo == 0)
        return p;
    // The owner can read and write whatever the archive says, and group write is not carried over:
    // 0444 comes out as 0644 and 0777 as 0755.
    p = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (modo & 0100)
        p |= QFileDevice::ExeOwner;
    if (modo & 0040)
        p |= QFileDevice::ReadGroup;
    if (modo & 0010)
        p |= QFileDevice::ExeGroup;
    if (modo & 0004)
        p |= QFileDevice::ReadOther;
    if (modo & 0001)
        p |= QFileDevice::ExeOther;
    return p;
}

// Writes the archive's members below `trabajo`, one by one in archive order, and throws at the
// first failure. What was already written stays; preparar_aplicacion removes it.
void desempaquetar(const QString& paquete, const QString& trabajo)
{
    QString razon_apertura;
    const auto archivo = abrir_zip(paquete, razon_apertura);
    if (!archivo)
        fallar(QStringLiteral("el paquete no se puede abrir: ") + razon_apertura);
    zip_t* za = archivo.get();
    const QDir base(trabajo);
    std::vector<char> buffer(BLOQUE);
    const zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t k = 0; k < n; ++k) {
        const auto i = static_cast<zip_uint64_t>(k);
        const char* crudo = zip_get_name(za, i, ZIP_FL_ENC_GUESS);
        const QString nombre = crudo ? QString::fromUtf8(crudo) : QString();
        const QString relativa = ruta_confinada(nombre);
        // Names such as "/" or "../" leave nothing to create and are skipped without an error.
        if (relativa.isEmpty())
            continue;
        const QString ruta = base.filePath(relativa);
        // The folder test needs the original name, because ruta_confinada has already dropped the
        // closing separator.
        if (nombre.endsWith(QLatin1Char('/')) || nombre.endsWith(QLatin1Char('\\'))) {
            if (!QDir().mkpath(ruta))
                fallar(QStringLiteral("no se pudo crear la carpeta ") + ruta);
            continue;
        }
        // An archive may hold "lib/a.so" with no entry for "lib/", so the parent is made here too;
        // mkpath also succeeds when the folder exists.
        if (!QDir().mkpath(QFileInfo(ruta).path()))
            fallar(QStringLiteral("no se pudo crear la carpeta ") + QFileInfo(ruta).path());
        QFile salida(ruta);
        // Two members that reduce to the same path do not fail: the later one replaces the
        // earlier.
        if (!salida.open(QIODevice::WriteOnly | QIODevice::Truncate))
            fallar(QStringLiteral("no se pudo escribir ") + ruta + QStringLiteral(": ") + salida.errorString());
        zip_file_t* miembro = zip_fopen_index(za, i, 0);
        if (!miembro)
            fallar(QStringLiteral("no se pudo leer ") + nombre + QStringLiteral(": ") +
                QString::fromUtf8(zip_strerror(za)));
        zip_int64_t leidos = 0;
        bool escrito = true;
        // After a failed write the loop goes on reading but writes no more, so a damaged member is
        // still noticed and reported ahead of the write error.
        while ((leidos = zip_fread(miembro, buffer.data(), buffer.size())) > 0)
            escrito = escrito && salida.write(buffer.data(), leidos) == leidos;
        // The reason must be copied before zip_fclose, which frees the member and its error text.
        const QString razon = QString::fromUtf8(zip_file_strerror(miembro));
        const bool cerrado = zip_fclose(miembro) == 0;
        if (leidos < 0 || !cerrado)
            fallar(QStringLiteral("no se pudo leer ") + nombre + QStringLiteral(": ") + razon);
        // QFile buffers its writes and close() returns nothing, so a full disk may first show at
        // this flush.
        if (!escrito || !salida.flush())
            fallar(QStringLiteral("no se pudo escribir ") + ruta + QStringLiteral(": ") + salida.errorString());
        salida.close();
        salida.setPermissions(permisos_de(za, i));
    }
}

// A value as one single-quoted word of sh: nothing inside is special.
QString palabra_sh(const QString& valor)
{
    // A shell script cannot hold a NUL inside a word, so such a value is refused instead of being
    // cut short.
    if (valor.contains(QChar(u'\0')))
        fallar(QStringLiteral("valor no valido para el script: ") + valor);
    // A single quote closes the word, adds an escaped quote and opens it again: it's becomes
    // 'it'\''s'.
    return QLatin1Char('\'') + QString(valor).replace(QLatin1String("'"), QLatin1String("'\\''")) + QLatin1Char('\'');
}

// A value inside double quotes of cmd: & | < > ^ are literal there and
// delayed expansion is off, so only % needs doubling. A double quote or a
// line break cannot be carried (Windows names never hold them).
QString palabra_cmd(const QString& valor)
{
    for (const QChar c : valor)
        if (c == QLatin1Char('"') || c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(u'\0'))
            fallar(QStringLiteral("valor no valido para el script: ") + valor);
    // Batch files expand % even inside quotes, so "C:\100%" is written as "C:\100%%" and read back
    // with one sign.
    QString v = QString(valor).replace(QLatin1String("%"), QLatin1String("%%"));
    // A closing backslash would escape the quote for robocopy.
    if (v.endsWith(QLatin1Char('\\')))
        v += QLatin1Char('.');
    return QLatin1Char('"') + v + QLatin1Char('"');
}

// Values are assigned once as quoted words and then used as "$NAME", so blanks in a path do not
// split it. The wait counts before it sleeps: with `intentos` 60 it cancels at the 60th check that
// still finds the process, after 59 sleeps. "$ORIGEN/." copies the folder's contents, hidden files
// included; installed files that the package lacks remain.
QString script_posix(const Instalacion& inst, const QString& version, const QString& origen, const QString& trabajo)
{
    const QStringList l = {
        QStringLiteral("#!/bin/sh"),
        QStringLiteral("# Actualizador de Pluma Tono. Lo genera la propia aplicacion y se borra solo."),
        QStringLiteral("PID=") + QString::number(inst.pid),
        QStringLiteral("VERSION=") + palabra_sh(version),
        QStringLiteral("ORIGEN=") + palabra_sh(origen),
        QStringLiteral("DESTINO=") + palabra_sh(inst.destino),
        QStringLiteral("EJECUTABLE=") + palabra_sh(inst.ejecutable),
        QStringLiteral("TRABAJO=") + palabra_sh(trabajo),
        QStringLiteral("echo 'Esperando a que la tocalia termine de cerrarse...'"),
        QStringLiteral("INTENTOS=0"),
        QStringLiteral("while kill -0 \"$PID\" 2>/dev/null; do"),
        QStringLiteral("    INTENTOS=$((INTENTOS + 1))"),
        QStringLiteral("    if [ \"$INTENTOS\" -ge %1 ]; then").arg(inst.intentos),
        QStringLiteral("        echo 'La tocalia no se cerro. Se cancela la actualizacion.'"),
        QStringLiteral("        rm -rf \"$TRABAJO\""),
        QStringLiteral("        exit 1"),
        QStringLiteral("    fi"),
        QStringLiteral("    sleep 1"),
        QStringLiteral("done"),
        QStringLiteral("printf 'Instalando la version %s...\\n' \"$VERSION\""),
        QStringLiteral("if ! cp -a \"$ORIGEN/.\" \"$DESTINO/\"; then"),
        QStringLiteral("    printf 'No se pudieron copiar los archivos. Revisa los permisos de %s.\\n' \"$DESTINO\""),
        // The package stays for the next try; its unpacked copy need not.
        QStringLiteral("    rm -rf \"$TRABAJO\""),
        QStringLiteral("    exit 1"),
        QStringLiteral("fi"),
        QStringLiteral("chmod +x \"$EJECUTABLE\" 2>/dev/null"),
        QStringLiteral("echo 'Listo. Abriendo la tocalia...'"),
        // The cabinet's own X session starts the program again by itself:
        // a second copy would fight the first for the screen.
        QStringLiteral("if [ -z \"${PLUMATONO_SESION:-}\" ]; then"),
        // Started from the install folder: the work folder is about to go.
        QStringLiteral("    (cd \"$DESTINO\" && exec \"$EJECUTABLE\") >/dev/null 2>&1 </dev/null &"),
        QStringLiteral("fi"),
        QStringLiteral("rm -rf \"$TRABAJO\""),
        QStringLiteral("rm -f \"$0\""),
    };
    return l.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// Windows separators whatever system writes the script.
QString nativa(const QString& ruta)
{
    return QString(ruta).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

// chcp 65001 must precede the paths, since the file is written as UTF-8. find sets errorlevel 1
// once the PID is no longer listed, which ends the wait. "if errorlevel 8" means 8 or more:
// robocopy uses lower codes for success, such as 1 for files copied. The echoed version is
// unquoted and relies on the character rule checked in preparar_aplicacion. The empty quotes after
// start are the window title; without them the quoted program path would be taken as the title.
QString script_windows(const Instalacion& inst, const QString& version, const QString& origen, const QString& trabajo)
{
    const QString pid = QString::number(inst.pid);
    const QStringList l = {
        QStringLiteral("@echo off"),
        QStringLiteral("rem Actualizador de Pluma Tono. Lo genera la propia aplicacion y se borra solo."),
        QStringLiteral("chcp 65001 >nul"),
        QStringLiteral("setlocal DisableDelayedExpansion"),
        QStringLiteral("echo Esperando a que la tocalia termine de cerrarse..."),
        QStringLiteral("set INTENTOS=0"),
        QStringLiteral(":esperar"),
        QStringLiteral("tasklist /FI \"PID eq %1\" | find \"%1\" >nul").arg(pid),
        QStringLiteral("if errorlevel 1 goto instalar"),
        QStringLiteral("set /a INTENTOS+=1"),
        QStringLiteral("if %INTENTOS% GEQ %1 goto no_cerro").arg(inst.intentos),
        QStringLiteral("timeout /t 1 /nobreak >nul"),
        QStringLiteral("goto esperar"),
        QStringLiteral(":instalar"),
        QStringLiteral("echo Instalando la version ") +
            QString(version).replace(QLatin1String("%"), QLatin1String("%%")) + QStringLiteral("..."),
        QStringLiteral("robocopy ") + palabra_cmd(nativa(origen)) + QLatin1Char(' ') +
            palabra_cmd(nativa(inst.destino)) + QStringLiteral(" /E /IS /IT /R:3 /W:2 /NFL /NDL /NJH /NJS >nul 2>&1"),
        QStringLiteral("if errorlevel 8 goto fallo_copia"),
        QStringLiteral("echo Listo. Abriendo la tocalia..."),
        QStringLiteral("start \"\" ") + palabra_cmd(nativa(inst.ejecutable)),
        QStringLiteral("goto limpiar"),
        QStringLiteral(":no_cerro"),
        QStringLiteral("echo La tocalia no se cerro. Se cancela la actualizacion."),
        QStringLiteral("goto limpiar"),
        QStringLiteral(":fallo_copia"),
        QStringLiteral("echo No se pudieron copiar los archivos. Puede hacer falta ejecutar como administrador."),
        QStringLiteral("pause"),
        QStringLiteral(":limpiar"),
        QStringLiteral("rmdir /S /Q ") + palabra_cmd(nativa(trabajo)) + QStringLiteral(" >nul 2>&1"),
        QStringLiteral("del \"%~f0\" >nul 2>&1"),
    };
    // Batch files need CRLF line ends; with bare line feeds cmd can miss the labels that goto
    // looks for.
    return l.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

#if !defined(Q_OS_WIN)
// Marks every descriptor above the standard three close-on-exec, so the
// detached script inherits nothing else of the program (which is ending).
void no_heredar_descriptores()
{
#if defined(Q_OS_LINUX)
    // With this flag the descriptors are marked, not closed, so the program can go on using its
    // files until it ends. A kernel without support returns an error and the loop below does the
    // work.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
#endif
    rlimit lim{};
    // The limit can be infinite or huge, so the loop stops at 65536 and would not reach
    // descriptors above that.
    const long tope = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY
        ? static_cast<long>(std::min<rlim_t>(lim.rlim_cur, 65536))
        : 65536;
    for (int fd = 3; fd < tope; ++fd) {
        // fcntl returns a negative value for numbers that are not open, and those are passed over.
        const int banderas = ::fcntl(fd, F_GETFD);
        if (banderas >= 0 && !(banderas & FD_CLOEXEC))
            ::fcntl(fd, F_SETFD, banderas | FD_CLOEXEC);
    }
}
#endif

}  // namespace

// Needs a living QCoreApplication for the program's path. `intentos` keeps its default of 60, and
// `ejecutable` keeps the running file's name, so the script reopens the program under that same
// name.
Instalacion Instalacion::actual()
{
    Instalacion i;
    i.pid = QCoreApplication::applicationPid();
    i.destino = carpeta_instalacion();
    i.ejecutable = i.destino + QLatin1Char('/') + QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    i.congelado = es_ejecutable_congelado();
    i.plataforma = paths::Entorno::actual().plataforma;
    return i;
}

// The platform is a run-time value, not the build's, so either script can be produced on either
// system.
QString texto_script(const Instalacion& inst, const QString& version, const QString& origen, const QString& trabajo)
{
    if (inst.plataforma == paths::Plataforma::Windows)
        return script_windows(inst, version, origen, trabajo);
    return script_posix(inst, version, origen, trabajo);
}

// For C:/a b/actualizar.bat the result is /c ""C:\a b\actualizar.bat"", and cmd runs the path with
// one pair of quotes left.
QString argumentos_cmd(const QString& script)
{
    return QStringLiteral("/c \"\"") + nativa(script) + QStringLiteral("\"\"");
}

namespace {

// Unpacks into the fresh work folder `trabajo` and writes the script there.
QString escribir_aplicacion(
    const QString& paquete, const QString& version, const Instalacion& inst, const QString& trabajo)
{
    if (!QDir().mkpath(trabajo))
        fallar(QStringLiteral("no se pudo crear la carpeta ") + trabajo);
    desempaquetar(paquete, trabajo);

    QString origen = trabajo;
    const auto entradas =
        QDir(trabajo).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    // A package whose members all lie in one top folder is copied from inside it, so that its
    // contents and not the folder land in the install folder. This must be decided before the
    // script is written here, which would add a second entry. Hidden entries count as well.
    if (entradas.size() == 1 && entradas.first().isDir() && !entradas.first().isSymLink())
        origen = entradas.first().filePath();

    const bool windows = inst.plataforma == paths::Plataforma::Windows;
    const QString script = trabajo + (windows ? QStringLiteral("/actualizar.bat") : QStringLiteral("/actualizar.sh"));
    const QByteArray texto = texto_script(inst, version, origen, trabajo).toUtf8();
    QFile f(script);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(texto) != texto.size() || !f.flush())
        fallar(QStringLiteral("no se pudo escribir ") + script + QStringLiteral(": ") + f.errorString());
    f.close();
    if (!windows) {
        // 0755
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
            QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther);
    }
    return script;
}

}  // namespace

QString preparar_aplicacion(const QString& paquete, const QString& version, const Instalacion& inst)
{
    // Checked before the path is built, because the version becomes part of a folder name that is
    // deleted recursively.
    if (!version_valida(version))
        fallar(QStringLiteral("version no valida: ") + version);
    const QString trabajo = carpeta_actualizaciones() + QStringLiteral("/aplicar-") + version;
    // Leftovers of an earlier try would be installed along with the new files and could hide the
    // single top folder.
    QDir(trabajo).removeRecursively();
    try {
        return escribir_aplicacion(paquete, version, inst, trabajo);
    } catch (...) {
        // A half-unpacked folder is no use to anyone.
        QDir(trabajo).removeRecursively();
        throw;
    }
}

// Returns once the script has started, so a later failure in the script, such as a copy refused
// for lack of permission, is not reported here.
void aplicar(const QString& paquete, const QString& version, const Instalacion& inst)
{
    const QString script = preparar_aplicacion(paquete, version, inst);
    QProcess proceso;
    proceso.setWorkingDirectory(QFileInfo(script).path());
#if defined(Q_OS_WIN)
    proceso.setProgram(QStringLiteral("cmd"));
    // Qt quotes an argument only for blanks, and cmd would then drop those
    // quotes again for a path with "&" or parentheses.
    proceso.setNativeArguments(argumentos_cmd(script));
    proceso.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* a) {
        // The script gets a console of its own for its messages and its pause, and its own process
        // group keeps it apart from the program that is ending.
        a->flags |= CREATE_NEW_CONSOLE | CREATE_NEW_PROCESS_GROUP;
        a->inheritHandles = false;
    });
#else
    // startDetached puts the child in a session (and process group) of its own.
    proceso.setProgram(QStringLiteral("/bin/sh"));
    proceso.setArguments({script});
    // Must come before startDetached, because the child takes over the descriptors as they are
    // marked at that moment.
    no_heredar_descriptores();
#endif
    if (!proceso.startDetached()) {
        // No script is running to clean up, so the work folder goes here; the package itself stays
        // for another try.
        QDir(QFileInfo(script).path()).removeRecursively();
        fallar(
            QStringLiteral("no se pudo iniciar ") + proceso.program() + QStringLiteral(": ") + proceso.errorString());
    }
}

}  // namespace tocalia::updater
