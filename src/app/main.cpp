// Process entry: command line first (nothing else happens for a bad one),
// then the console scan or the kiosk.
#include "tocalia/config.h"
#include "tocalia/tocalia.h"

#include <QString>
#include <cstdio>
#include <cstring>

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

}  // namespace

int main(int argc, char** argv)
{
    Opciones op;
    if (const int fin = leer_opciones(argc, argv, op); fin >= 0)
        return fin;

    if (op.escanear) {
        std::fputs("tocalia: el escaneo por consola aun no forma parte de esta version\n", stderr);
        return 1;
    }

    // The first settings read creates or migrates the database.
    tocalia::get_config();
    std::fputs("tocalia: la ventana de la tocalia aun no forma parte de esta version; "
               "la base de datos y los ajustes estan listos\n",
        stderr);
    return 1;
}
