// A private X server for end-to-end tests: Xvfb on a free display it picks
// itself (-displayfd), real key and pointer events sent through it with
// xdotool, and window grabs. A missing Xvfb or xdotool makes the test fail.
#pragma once

#include "support/media.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace tocalia::test {

class ServidorX {
public:
    // Starts Xvfb with one screen of that geometry ("1366x768x24"); throws
    // std::runtime_error when it does not report its display in 15 s.
    explicit ServidorX(const QString& pantalla = QStringLiteral("1366x768x24"));
    ~ServidorX();  // ends the server
    ServidorX(const ServidorX&) = delete;
    ServidorX& operator=(const ServidorX&) = delete;

    // ":<n>".
    const QString& display() const { return display_; }
    // `base` with DISPLAY pointing here and Qt on its X11 platform.
    QProcessEnvironment entorno(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;
    // Runs xdotool against this server.
    Salida xdotool(const QStringList& args, int timeout_ms = 30000) const;
    // The id of the first mapped window whose name is exactly `nombre`, or
    // empty text when none appears within `ms`.
    QString esperar_ventana(const QString& nombre, int ms = 20000) const;

private:
    QProcess xvfb_;
    QString display_;
};

}  // namespace tocalia::test
