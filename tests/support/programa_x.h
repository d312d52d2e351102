// The real program on a private X server, for end-to-end tests: started as
// a process with its own Xvfb, driven with real key events through xdotool,
// ended by force if the test leaves it running.
#pragma once

#include "support/xvfb.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <string>

namespace tocalia::test {

class ProgramaEnX {
public:
    explicit ProgramaEnX(const QString& pantalla = QStringLiteral("1366x768x24"));
    ~ProgramaEnX();
    ProgramaEnX(const ProgramaEnX&) = delete;
    ProgramaEnX& operator=(const ProgramaEnX&) = delete;

    ServidorX& x() { return x_; }
    QProcess& proceso() { return programa_; }

    // Starts the program with `args` and waits for the customer window
    // ("TOCALIA") to be mapped; returns its id, empty when it did not come.
    QString arrancar(const QStringList& args = {QStringLiteral("--ventana")}, int ms = 60000);
    void enfocar(const QString& id);
    // xdotool key, 60 ms apart, to the focused window.
    bool teclas(const QStringList& nombres);
    // xdotool type.
    bool escribir(const QString& texto);
    // Each character as a key name.
    static QStringList digitos(const QString& texto);
    // Waits for the operator-code dialog, focuses it and types the code and
    // ENTER.
    bool clave(const QString& codigo);
    // Kills the program if it is still running (the destructor does too).
    void terminar();
    // What the program printed so far.
    std::string salida();

private:
    ServidorX x_;
    QProcess programa_;
};

}  // namespace tocalia::test
