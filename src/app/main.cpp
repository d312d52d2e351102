// Process entry: command line first (nothing else happens for a bad one),
// then the console scan or the kiosk.
#include "tocalia/core/config.h"
#include "tocalia/core/db.h"
#include "tocalia/library/library.h"
#include "tocalia/core/models.h"
#include "tocalia/core/tocalia.h"

#include <QElapsedTimer>
#include <QString>
#include <cstdio>
#include <unistd.h>
#include <cstring>
#include <exception>

namespace {

struct Opciones {
    bool ventana = false;
    bool admin = false;
    bool escanear = false;
};

constexpr char USO[] = "uso: tocalia [-h] [--ventana] [--admin] [--escanear]\n";

void imprimir_ayuda()
{
    std::fputs(USO, stdout);
    std::printf("\n%s %s\n\n", tocalia::APP_NAME, tocalia::VERSION);
    std::fputs("opciones:\n"
               "  -h, --help  mostrar esta ayuda y salir\n"
               "  --ventana   no iniciar en pantalla completa\n"
               "  --admin     abrir la administracion al arrancar\n"
               "  --escanear  escanear la biblioteca por consola y salir\n",
        stdout);
}

// Returns the exit status to end with, or -1 to go on.
int leer_opciones(int argc, char** argv, Opciones& op)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!std::strcmp(a, "-h") || !std::strcmp(a, "--help")) {
            imprimir_ayuda();
            return 0;
        }
        if (!std::strcmp(a, "--ventana"))
            op.ventana = true;
        else if (!std::strcmp(a, "--admin"))
            op.admin = true;
        else if (!std::strcmp(a, "--escanear"))
            op.escanear = true;
        else {
            std::fputs(USO, stderr);
            std::fprintf(stderr, "tocalia: error: argumento no reconocido: %s\n", a);
            return 2;
        }
    }
    return -1;
}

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

// Opens and checks the data folder and the database before anything else
// uses them (console scan and kiosk alike). Prints the operator's line and
// returns false when they cannot be used.
bool datos_utilizables()
{
    const QString problema = tocalia::preparar_datos();
    if (problema.isEmpty())
        return true;
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", problema.toUtf8().constData());
    return false;
}

// Scans every genre and prints its progress, summary, errors and the library
// figures. Per-file problems are printed, not fatal: it returns 0. Another
// scan running (any process) throws before the first line.
int _escanear_consola()
{
    using namespace tocalia;
    const library::BloqueoEscaneo bloqueo;
    imprimir(
        QStringLiteral("%1 %2 - escaneo del repositorio local\n").arg(QLatin1String(APP_NAME), QLatin1String(VERSION)));
    // This process does nothing but the scan: its connection may trade the
    // last commits on power loss for speed, as the administration's worker does.
    get_db().relax_durability();
    const bool video = get_config().get_bool(QStringLiteral("incluir_video_al_escanear"));
    const library::ScanResult r =
        library::scan_all(video, [](const QString& texto) { imprimir(QStringLiteral("  ") + texto); });
    imprimir(QString());
    imprimir(r.resumen());
    for (const QString& e : r.errores)
        imprimir(QStringLiteral("  ! ") + e);
    const QVariantMap st = library::library_stats();
    imprimir(QString());
    imprimir(QStringLiteral("Biblioteca: %1 generos, %2 artistas, %3 canciones")
                 .arg(st.value(QStringLiteral("generos")).toLongLong())
                 .arg(st.value(QStringLiteral("artistas")).toLongLong())
                 .arg(st.value(QStringLiteral("canciones")).toLongLong()));
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Opciones op;
    if (const int fin = leer_opciones(argc, argv, op); fin >= 0)
        return fin;

    // The console scan wins over --ventana and --admin; no GUI is created.
    if (op.escanear) {
        if (!datos_utilizables())
            return 1;
        QString problema;
        try {
            return _escanear_consola();
        } catch (const tocalia::Rechazo& e) {
            problema = e.mensaje();
        } catch (const tocalia::DatabaseError& e) {
            // A full disk, a file that went bad: the operator's line, no crash.
            problema = tocalia::describir_error(e, tocalia::get_db().path());
        } catch (const std::exception& e) {
            problema = QStringLiteral("tocalia: error: ") + QString::fromLocal8Bit(e.what());
        }
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", problema.toUtf8().constData());
        return 1;
    }

    if (!datos_utilizables())
        return 1;
    std::fputs("tocalia: la ventana de la tocalia aun no forma parte de esta version; "
               "la base de datos y los ajustes estan listos\n",
        stderr);
    return 1;
}
