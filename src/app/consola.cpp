#include "app/consola.h"

#include "tocalia/core/config.h"
#include "tocalia/core/tocalia.h"
#include "tocalia/library/library.h"

#include <QElapsedTimer>
#include <QStringList>
#include <chrono>
#include <future>
#include <optional>
#include <unistd.h>

namespace tocalia::app {

void imprimir(const QString& linea)
{
    std::fputs(linea.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    // Progress shows as it happens, also through a pipe; a pipe or file is
    // flushed at most every 100 ms, since a flush per song costs more than
    // the song's database write.
    static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    static QElapsedTimer desde_flush;
    if (terminal || !desde_flush.isValid() || desde_flush.elapsed() >= 100) {
        std::fflush(stdout);
        desde_flush.start();
    }
}

bool datos_utilizables(bool con_integridad)
{
    const QString problema = preparar_datos(con_integridad);
    if (problema.isEmpty())
        return true;
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", problema.toUtf8().constData());
    return false;
}

int escanear_consola()
{
    // The integrity check reads the whole file, which grows with the
    // library: it runs on a thread of its own while the scan lists the
    // folders and compares them with the known songs. The scan's first write
    // waits for it, and its lines are held until it has passed, so a file
    // that fails it is refused as before the scan: that line, no report.
    std::future<QString> chequeo = std::async(std::launch::async, [] {
        const QString problema = comprobar_integridad();
        get_db().close();
        return problema;
    });
    std::optional<QString> problema;
    QStringList retenidas;
    // Waits for the check; throws its refusal, or prints the lines held.
    const auto comprobar = [&] {
        if (!problema)
            problema = chequeo.get();
        if (!problema->isEmpty())
            throw Rechazo(*problema);
        for (const QString& l : std::as_const(retenidas))
            imprimir(l);
        retenidas.clear();
    };
    const auto linea = [&](const QString& texto) {
        retenidas << texto;
        if (problema || chequeo.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            comprobar();
    };
    try {
        const library::BloqueoEscaneo bloqueo;
        linea(QStringLiteral("%1 %2 - escaneo del repositorio local\n")
                  .arg(QLatin1String(APP_NAME), QLatin1String(VERSION)));
        // This process does nothing but the scan: its connection may trade the
        // last commits on power loss for speed, as the administration's worker does.
        get_db().relax_durability();
        const bool video = get_config().get_bool(QStringLiteral("incluir_video_al_escanear"));
        const library::ScanResult r = library::scan_all(
            video, [&](const QString& texto) { linea(QStringLiteral("  ") + texto); }, comprobar);
        comprobar();
        imprimir(QString());
        imprimir(r.resumen());
        for (const QString& e : r.errores)
            imprimir(QStringLiteral("  ! ") + e);
    } catch (...) {
        // A bad file is the first thing to tell, as when it was checked first.
        if (!problema)
            comprobar();
        throw;
    }
    const library::Tamanio t = library::library_size();
    imprimir(QString());
    imprimir(QStringLiteral("Biblioteca: %1 generos, %2 artistas, %3 canciones")
                 .arg(t.generos)
                 .arg(t.artistas)
                 .arg(t.canciones));
    std::fflush(stdout);
    return 0;
}

}  // namespace tocalia::app
