/*
 * Runs Xvfb as a child process for as long as the object lives and points other programs at it
 * through their environment. The constructor blocks until the server has written its display
 * number. entorno() puts that display into DISPLAY, and xdotool() and esperar_ventana() build on
 * it.
 */
#include "support/xvfb.h"

#include "support/esperar.h"

#include <QRegularExpression>
#include <stdexcept>

namespace tocalia::test {

ServidorX::ServidorX(const QString& pantalla)
{
    // The server writes the display it chose to fd 1, our pipe.
    xvfb_.setProcessChannelMode(QProcess::SeparateChannels);
    xvfb_.start(QStringLiteral("Xvfb"),
        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"), pantalla,
            QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
    if (!xvfb_.waitForStarted(10000))
        throw std::runtime_error("Xvfb did not start (is it installed? scripts/deps.sh)");
    QByteArray salida;
    // Up to 150 waits of 100 ms make the 15 s limit. The newline shows that the number is
    // complete: a first read of "1" could still become "12". A server that has ended stops the
    // wait early.
    for (int i = 0; i < 150 && !salida.contains('\n'); ++i) {
        xvfb_.waitForReadyRead(100);
        salida += xvfb_.readAllStandardOutput();
        if (xvfb_.state() != QProcess::Running)
            break;
    }
    const QString numero = QString::fromLatin1(salida).trimmed();
    if (numero.isEmpty() || !QRegularExpression(QStringLiteral("^\\d+$")).match(numero).hasMatch()) {
        xvfb_.kill();
        xvfb_.waitForFinished(5000);
        throw std::runtime_error("Xvfb reported no display: " + xvfb_.readAllStandardError().toStdString());
    }
    display_ = QLatin1Char(':') + numero;
}

ServidorX::~ServidorX()
{
    xvfb_.terminate();
    if (!xvfb_.waitForFinished(5000)) {
        xvfb_.kill();
        xvfb_.waitForFinished(5000);
    }
}

QProcessEnvironment ServidorX::entorno(QProcessEnvironment base) const
{
    base.insert(QStringLiteral("DISPLAY"), display_);
    base.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Programs that prefer Wayland when this variable is set would otherwise open their windows on
    // the desktop's own session.
    base.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return base;
}

Salida ServidorX::xdotool(const QStringList& args, int timeout_ms) const
{
    const Salida s = ejecutar(QStringLiteral("xdotool"), args, entorno(), timeout_ms);
    // Only -1 counts as not having run. Other codes go back to the caller, because a search that
    // finds no window also ends with a non-zero code.
    if (s.code == -1)
        throw std::runtime_error("xdotool did not run (is it installed? scripts/deps.sh)");
    return s;
}

QString ServidorX::esperar_ventana(const QString& nombre, int ms) const
{
    QString id;
    esperar_hasta(
        [&] {
            // xdotool takes the name as a regular expression, so it is escaped and anchored: "a.b"
            // must not match "axb" or "a.b 2".
            const Salida s = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                QStringLiteral("--name"), QLatin1Char('^') + QRegularExpression::escape(nombre) + QLatin1Char('$')});
            id = QString::fromLatin1(s.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts).value(0).trimmed();
            return !id.isEmpty();
        },
        ms);
    return id;
}

}  // namespace tocalia::test
