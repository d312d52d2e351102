// The command line read from the left: the help, or the first argument not
// understood, decides; nothing else happens for either.
#include "support/media.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using tocalia::test::ejecutar;
using tocalia::test::entorno_del_programa;

// Each case runs the program with a list of arguments and checks that the first deciding one
// settles the result: help gives status 0 and text on standard output, an error gives status 2 and
// text on standard error alone. An option's value is consumed with it, so in "--listado -h x" the
// "-h" is no request for help and "x" is the first bad argument. All the runs share a data folder
// that is never created, which the last check confirms.
TEST(CommandLineOrder, TheFirstOfHelpOrABadArgumentDecides)
{
    QTemporaryDir tmp;
    const QString home = tmp.filePath("nuevo");
    struct {
        QStringList args;
        int codigo;
        const char* error;  // the error line, for status 2
    } casos[] = {
        {{"-h", "--bogus"}, 0, ""},
        {{"--bogus", "-h"}, 2, "argumento no reconocido: --bogus"},
        {{"--listado", "-h", "x"}, 2, "argumento no reconocido: x"},  // "-h" names the file
        {{"--h"}, 2, "argumento no reconocido: --h"},
        {{"-hh"}, 2, "argumento no reconocido: -hh"},
        {{"--"}, 2, "argumento no reconocido: --"},
        {{"--ventana=1"}, 2, "argumento no reconocido: --ventana=1"},
        {{"--listado="}, 2, "--listado necesita el nombre del archivo PDF"},
        {{"--admin", "--listado"}, 2, "--listado necesita el nombre del archivo PDF"},
        {{"--desde", "2026-13-01", "-h"}, 2, "--desde necesita una fecha AAAA-MM-DD: 2026-13-01"},
        {{"--hasta", "2026-01-01"}, 2, "--desde y --hasta van con --informe"},
    };
    for (const auto& c : casos) {
        const auto s = ejecutar(TOCALIA_BIN, c.args, entorno_del_programa(home));
        const QString donde = c.args.join(' ');
        EXPECT_EQ(s.code, c.codigo) << donde.toStdString();
        if (c.codigo == 0) {
            EXPECT_TRUE(s.out.startsWith("uso: tocalia [-h]")) << donde.toStdString();
        } else {
            EXPECT_TRUE(s.out.isEmpty()) << donde.toStdString();
            // The whole of standard error is compared, so any extra line fails the case, and a
            // change to the usage text must be made here too.
            EXPECT_EQ(QString::fromUtf8(s.err),
                QStringLiteral("uso: tocalia [-h] [--ventana] [--admin] [--escanear] [--listado ARCHIVO]\n"
                               "              [--informe ARCHIVO [--desde AAAA-MM-DD] [--hasta AAAA-MM-DD]]\n"
                               "tocalia: error: ") +
                    QLatin1String(c.error) + QLatin1Char('\n'))
                << donde.toStdString();
        }
    }
    EXPECT_FALSE(QFileInfo::exists(home)) << "nothing else happens";
}
