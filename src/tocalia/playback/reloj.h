// The local wall clock of the timed rules: price slots, genre hours, the
// hours and waits of background music. One seam, so tests can set the day
// and hour the rules see.
//
// Any thread may read it; replacing it is for tests, before the code under
// test runs.
#pragma once

#include <QDateTime>
#include <functional>

namespace tocalia::reloj {

// Local time now, as the installed clock says (the system's by default).
QDateTime ahora();

// Installs `fuente` as the clock; an empty function brings back the system's.
void fijar(std::function<QDateTime()> fuente);

// Whether the hour of `momento` lies in [desde, hasta), wrapping past
// midnight when desde > hasta; equal hours mean the whole day.
bool en_horas(int desde, int hasta, const QDateTime& momento);

// "20:00" for 20.
QString hora_texto(int hora);

}  // namespace tocalia::reloj
