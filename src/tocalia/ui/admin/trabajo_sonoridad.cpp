/*
 * Runs the loudness analysis on a worker thread and reports its end through `terminado`, whether
 * it succeeded or threw.
 */
#include "tocalia/ui/admin/trabajo_sonoridad.h"

#include "tocalia/core/db.h"

#include "tocalia/ui/admin/uihelpers.h"
#include <exception>

namespace tocalia::ui {

TrabajoSonoridad::TrabajoSonoridad(Cancelar cancelar)
    : cancelar_(std::move(cancelar))
{
    // Lets the summary travel as the argument of a queued signal between threads.
    qRegisterMetaType<tocalia::sonoridad::Resumen>();
}

void TrabajoSonoridad::ejecutar()
{
    sonoridad::Resumen resumen;
    try {
        get_db().relax_durability();
        resumen = sonoridad::analizar_biblioteca([this](int hechas, int total, const QString& titulo) {
            emit progreso(hechas, total, titulo);
            // An empty `cancelar_` means that the job cannot be stopped.
            return !(cancelar_ && cancelar_());
        });
    } catch (const std::exception& e) {
        // Drops any partial counts, so the error arrives with a blank summary.
        resumen = sonoridad::Resumen{};
        resumen.error = QString::fromUtf8(e.what());
    }
    try {
        get_db().close();
    } catch (const std::exception&) {
        // Nothing more to do with a connection that will not close.
    }
    emit terminado(resumen);
}

QString _tiempo_estimado(int pistas)
{
    // 100 tracks make 200 s, "unos 3 minutos"; 1800 make 3600 s, 60 minutes, and pass to hours.
    const long long s = 2LL * pistas;
    if (s < 90)
        return QStringLiteral("menos de dos minutos");
    const long long m = s / 60;
    if (m < 60)
        return m == 1 ? QStringLiteral("un minuto") : QStringLiteral("unos %1 minutos").arg(m);
    return QStringLiteral("mas de ") + uihelpers::cantidad(m / 60, QStringLiteral("hora"), QStringLiteral("horas"));
}

}  // namespace tocalia::ui
