/*
 * Tells the time through one replaceable source, shared by all threads behind a mutex, and falls
 * back to the system clock when none is installed.
 */
#include "tocalia/playback/reloj.h"

#include "tocalia/updates/updater.h"

#include <mutex>

namespace tocalia::reloj {

namespace {

std::mutex mutex_fuente;
std::function<QDateTime()> fuente_actual;  // guarded by mutex_fuente

}  // namespace

QDateTime ahora()
{
    // Copied under the lock but called after its release, so a source that itself calls ahora or
    // fijar cannot deadlock.
    std::function<QDateTime()> f;
    {
        std::lock_guard lock(mutex_fuente);
        f = fuente_actual;
    }
    return f ? f() : QDateTime::currentDateTime();
}

void fijar(std::function<QDateTime()> fuente)
{
    std::lock_guard lock(mutex_fuente);
    fuente_actual = std::move(fuente);
}

bool en_horas(int desde, int hasta, const QDateTime& momento)
{
    return desde == hasta || updater::en_franja(desde, hasta, momento);
}

QString hora_texto(int hora)
{
    return QStringLiteral("%1:00").arg(hora, 2, 10, QLatin1Char('0'));
}

}  // namespace tocalia::reloj
