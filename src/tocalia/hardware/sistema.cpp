/*
 * Switches the computer off by running the platform's power-off commands in turn until one exits
 * with 0. apagar_equipo looks each program up on PATH and hands it to intentar, which answers with
 * a text: empty means success, anything else is the complaint kept for the final result.
 * puede_apagar goes through the same list but starts nothing, so a program it finds may still be
 * refused by the system.
 */
#include "tocalia/hardware/sistema.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace tocalia::sistema {

QList<Orden> ordenes_de_apagado()
{
#if defined(Q_OS_WIN)
    return {{QStringLiteral("shutdown"), {QStringLiteral("/s"), QStringLiteral("/t"), QStringLiteral("0")}}};
#elif defined(Q_OS_MACOS)
    // The script is one argument and no shell parses it, so the inner quotes reach AppleScript as
    // they are.
    return {{QStringLiteral("osascript"),
        {QStringLiteral("-e"), QStringLiteral("tell app \"System Events\" to shut down")}}};
#else
    // logind lets the user of the local graphical session power off without
    // root; the other two serve machines without systemd or where polkit
    // refuses the first.
    return {
        {QStringLiteral("systemctl"), {QStringLiteral("poweroff")}},
        {QStringLiteral("shutdown"), {QStringLiteral("-h"), QStringLiteral("now")}},
        {QStringLiteral("poweroff"), {}},
    };
#endif
}

namespace {

QString salida(const QByteArray& bytes)
{
    return QString::fromLocal8Bit(bytes).trimmed();
}

// Runs one command. Empty text on success; otherwise the note for the list.
QString intentar(const QString& ruta, const Orden& orden, std::chrono::milliseconds limite)
{
    QProcess proceso;
    // A command that reads standard input gets end of file at once instead of waiting for an
    // answer.
    proceso.setStandardInputFile(QProcess::nullDevice());
#ifdef Q_OS_WIN
    proceso.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* a) { a->flags |= CREATE_NO_WINDOW; });
#endif
    const QString nombre = orden.programa + QStringLiteral(": ");
    // One deadline covers starting and running: with 15000 ms, a start that takes 200 ms leaves
    // 14800 ms to finish.
    const QDeadlineTimer plazo(limite);
    proceso.start(ruta, orden.argumentos);
    if (!proceso.waitForStarted(static_cast<int>(plazo.remainingTime())))
        return nombre + proceso.errorString();
    // waitForFinished takes a negative time as no limit, hence the floor of 0.
    if (!proceso.waitForFinished(static_cast<int>(std::max<qint64>(plazo.remainingTime(), 0)))) {
        proceso.kill();
        proceso.waitForFinished(2000);
        return nombre + QStringLiteral("no respondio en %1 s").arg(static_cast<double>(limite.count()) / 1000.0);
    }
    const bool normal = proceso.exitStatus() == QProcess::NormalExit;
    if (normal && proceso.exitCode() == 0)
        return {};
    // Trimming makes blank output count as none, so standard output is tried next and then the
    // exit code: a silent exit with 1 gives "shutdown: codigo 1".
    QString detalle = salida(proceso.readAllStandardError());
    if (detalle.isEmpty())
        detalle = salida(proceso.readAllStandardOutput());
    if (detalle.isEmpty())  // a signal counts as a negative code
        detalle = QStringLiteral("codigo %1").arg(normal ? proceso.exitCode() : -proceso.exitCode());
    // The name in front keeps this text from being empty, which the caller would take for success.
    return nombre + detalle;
}

}  // namespace

Resultado apagar_equipo(std::chrono::milliseconds limite)
{
    QStringList notas;
    for (const Orden& orden : ordenes_de_apagado()) {
        const QString ruta = QStandardPaths::findExecutable(orden.programa);
        // A program that is not found leaves no note, so empty notas after the loop means that
        // none was.
        if (ruta.isEmpty())
            continue;
        const QString nota = intentar(ruta, orden, limite);
        if (nota.isEmpty())
            return {true, (QStringList{orden.programa} + orden.argumentos).join(QLatin1Char(' '))};
        notas << nota;
    }
    if (notas.isEmpty())
        return {false, QStringLiteral("no hay ninguna orden de apagado disponible en este equipo")};
    return {false, notas.join(QStringLiteral(" | "))};
}

Resultado puede_apagar()
{
    QStringList programas;
    for (const Orden& orden : ordenes_de_apagado()) {
        if (!QStandardPaths::findExecutable(orden.programa).isEmpty())
            return {true, orden.programa};
        programas << orden.programa;
    }
    return {false, QStringLiteral("no se encontro ninguno de: ") + programas.join(QStringLiteral(", "))};
}

QString ayuda_permisos()
{
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    return {};
#else
    // The closing FIN must stay alone on its line, or the shell would not end the input there.
    return QStringLiteral(
        "En Linux el apagado lo autoriza logind a quien tiene abierta la sesion grafica local activa.\n"
        "\n"
        "Si falla, casi siempre es porque la tocalia no se inicio desde un inicio de sesion grafico\n"
        "normal (por ejemplo, se arranco por SSH, como servicio o desde otra consola).\n"
        "\n"
        "La solucion es dar un permiso explicito. Ejecuta en una terminal este comando completo:\n"
        "\n"
        "sudo tee /etc/polkit-1/rules.d/49-tocalia-apagar.rules <<'FIN'\n"
        "polkit.addRule(function(action, subject) {\n"
        "    if (action.id == \"org.freedesktop.login1.power-off\" && subject.user == \"tocalia\") {\n"
        "        return polkit.Result.YES;\n"
        "    }\n"
        "});\n"
        "FIN\n"
        "\n"
        "Cambia 'tocalia' por el usuario que inicia la tocalia.");
#endif
}

}  // namespace tocalia::sistema
