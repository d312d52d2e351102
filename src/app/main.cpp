// Process entry: command line first (nothing else happens for a bad one),
// then the console scan here, or the interface module for the kiosk and the
// PDF paths. The program itself links no widget, multimedia or network
// library, so the console scan starts as fast as a QtCore program.
#include "app/interfaz.h"
#include "tocalia/core/tocalia.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDate>
#include <QFileInfo>
#include <QLibrary>
#include <QString>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>

namespace {

using tocalia::app::Opciones;
namespace app = tocalia::app;

constexpr char USO[] = "uso: tocalia [-h] [--ventana] [--admin] [--escanear] [--listado ARCHIVO]\n"
                       "              [--informe ARCHIVO [--desde AAAA-MM-DD] [--hasta AAAA-MM-DD]]\n";

void imprimir_ayuda()
{
    std::fputs(USO, stdout);
    std::printf("\n%s %s\n\n", tocalia::APP_NAME, tocalia::VERSION);
    std::fputs("opciones:\n"
               "  -h, --help  mostrar esta ayuda y salir\n"
               "  --ventana   no iniciar en pantalla completa\n"
               "  --admin     abrir la administracion al arrancar\n"
               "  --escanear  escanear la biblioteca por consola y salir\n"
               "  --listado ARCHIVO\n"
               "              escribir el listado de codigos para imprimir (PDF) y salir\n"
               "  --informe ARCHIVO [--desde AAAA-MM-DD] [--hasta AAAA-MM-DD]\n"
               "              escribir el informe de recaudacion (.pdf o .csv) y salir\n",
        stdout);
}

// Takes the value of --informe, --desde or --hasta; the error's text, empty when it is good.
QString leer_informe(const char* nombre, const QString& valor, Opciones& op)
{
    if (!std::strcmp(nombre, "--informe")) {
        const QString ext = QFileInfo(valor).suffix().toLower();
        if (valor.isEmpty() || (ext != QLatin1String("pdf") && ext != QLatin1String("csv")))
            return QStringLiteral("--informe necesita el nombre de un archivo .pdf o .csv");
        op.informe = valor;
        return {};
    }
    const QDate fecha = QDate::fromString(valor, QStringLiteral("yyyy-MM-dd"));
    if (!fecha.isValid())
        return QStringLiteral("%1 necesita una fecha AAAA-MM-DD: %2").arg(QLatin1String(nombre), valor);
    (!std::strcmp(nombre, "--desde") ? op.desde : op.hasta) = fecha;
    return {};
}

int error_de_uso(const QString& texto)
{
    std::fputs(USO, stderr);
    std::fprintf(stderr, "tocalia: error: %s\n", texto.toLocal8Bit().constData());
    return 2;
}

// The options as the parser knows them, and what each does to Opciones.
struct Linea {
    QCommandLineOption opcion;
    bool Opciones::*interruptor = nullptr;  // a switch
    // or an option with a value: takes it and gives the error's text, empty
    // when the value is good
    std::function<QString(const QString& valor, Opciones& op)> tomar = {};
};

QList<Linea> lineas()
{
    return {
        {QCommandLineOption(QStringList{QStringLiteral("h"), QStringLiteral("help")})},
        {QCommandLineOption(QStringLiteral("ventana")), &Opciones::ventana},
        {QCommandLineOption(QStringLiteral("admin")), &Opciones::admin},
        {QCommandLineOption(QStringLiteral("escanear")), &Opciones::escanear},
        {QCommandLineOption(QStringLiteral("listado"), {}, QStringLiteral("ARCHIVO")), nullptr,
            [](const QString& valor, Opciones& op) {
                op.listado = valor;
                return valor.isEmpty() ? QStringLiteral("--listado necesita el nombre del archivo PDF") : QString();
            }},
        {QCommandLineOption(QStringLiteral("informe"), {}, QStringLiteral("ARCHIVO")), nullptr,
            [](const QString& valor, Opciones& op) { return leer_informe("--informe", valor, op); }},
        {QCommandLineOption(QStringLiteral("desde"), {}, QStringLiteral("AAAA-MM-DD")), nullptr,
            [](const QString& valor, Opciones& op) { return leer_informe("--desde", valor, op); }},
        {QCommandLineOption(QStringLiteral("hasta"), {}, QStringLiteral("AAAA-MM-DD")), nullptr,
            [](const QString& valor, Opciones& op) { return leer_informe("--hasta", valor, op); }},
    };
}

// Returns the exit status to end with, or -1 to go on. The parser reads the
// options; it tells what it did not understand but not where, and arguments
// count from the left (the help wins only when it comes before the first one
// not understood), so one pass finds the first of either.
int leer_opciones(int argc, char** argv, Opciones& op)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    const QList<Linea> todas = lineas();
    for (const Linea& l : todas)
        parser.addOption(l.opcion);
    const bool entendido = parser.parse(args);

    // The line a "--name" or "--name=value" argument names, if any (long
    // names only: "--h" is no way to ask for help).
    const auto linea = [&](const QString& a) -> const Linea* {
        const QString nombre = a.mid(2).section(QLatin1Char('='), 0, 0);
        for (const Linea& l : todas)
            if (a.startsWith(QLatin1String("--")) && nombre.size() > 1 && l.opcion.names().contains(nombre))
                return &l;
        return nullptr;
    };
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        const Linea* l = linea(a);
        const bool junto = a.contains(QLatin1Char('='));
        if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            imprimir_ayuda();
            return 0;
        }
        if (l && l->tomar) {
            Opciones prueba;
            const QString valor = junto ? a.section(QLatin1Char('='), 1) : args.value(++i);
            if (const QString error = l->tomar(valor, prueba); !error.isEmpty())
                return error_de_uso(error);
        } else if (!l || junto) {
            return error_de_uso(QStringLiteral("argumento no reconocido: ") + a);
        }
    }
    if (!entendido)
        return error_de_uso(parser.errorText());

    for (const Linea& l : todas) {
        if (l.interruptor)
            op.*l.interruptor = parser.isSet(l.opcion);
        else if (l.tomar && parser.isSet(l.opcion))
            l.tomar(parser.value(l.opcion), op);
    }
    if (op.informe.isEmpty() && (op.desde || op.hasta))
        return error_de_uso(QStringLiteral("--desde y --hasta van con --informe"));
    if (op.desde && op.hasta && *op.desde > *op.hasta)
        return error_de_uso(QStringLiteral("--desde es posterior a --hasta"));
    return -1;
}

// The kiosk and the drawing console paths live in the interface module
// beside the executable (the link the user's PATH holds resolves to it).
int por_la_interfaz(int argc, char** argv, const Opciones& op)
{
    const QString carpeta = QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).path();
    QLibrary modulo(carpeta + QLatin1Char('/') + QLatin1String(app::MODULO_INTERFAZ));
    const auto entrada = reinterpret_cast<app::EntradaInterfaz>(modulo.resolve(app::ENTRADA_INTERFAZ));
    if (!entrada) {
        std::fprintf(
            stderr, "tocalia: error: no se pudo cargar la interfaz: %s\n", modulo.errorString().toUtf8().constData());
        return 1;
    }
    return entrada(argc, argv, &op);
}

}  // namespace

int main(int argc, char** argv)
{
    Opciones op;
    if (const int fin = leer_opciones(argc, argv, op); fin >= 0)
        return fin;

    if (!op.listado.isEmpty() || !op.informe.isEmpty())
        return por_la_interfaz(argc, argv, op);

    // The console scan wins over --ventana and --admin; no GUI is created.
    if (op.escanear) {
        // The integrity check runs beside the scan (escanear_consola).
        if (!app::datos_utilizables(false))
            return 1;
        return app::sin_caerse([] { return app::escanear_consola(); }, true);
    }
    return por_la_interfaz(argc, argv, op);
}
