// Switching the computer itself off from the keypad, with the system's own
// power-off commands, and the help shown when the system refuses.
//
// Every function returns a value and never throws. apagar_equipo blocks the
// calling thread while the commands run (at most the time limit each); the
// customer window calls it on the GUI thread right before it closes.
#pragma once

#include "tocalia/core/models.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>

namespace tocalia::sistema {

struct Orden {
    QString programa;
    QStringList argumentos;
};

// How long one command may run before it is abandoned.
inline constexpr std::chrono::milliseconds LIMITE_ORDEN{15000};

// The power-off commands of this system, in the order they are tried.
QList<Orden> ordenes_de_apagado();

// Tries each command whose program is on the search path (PATH, read at call
// time) until one exits with 0: then ok and the command line. Otherwise not
// ok and every attempt's complaint joined by " | ", or a text saying that no
// command is available.
Resultado apagar_equipo(std::chrono::milliseconds limite = LIMITE_ORDEN);

// Without running anything: ok and the first program found, or not ok and
// the programs looked for.
Resultado puede_apagar();

// What to do when the system refuses (Linux: the polkit rule); empty on
// other systems.
QString ayuda_permisos();

}  // namespace tocalia::sistema
