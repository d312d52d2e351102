#include "tocalia/library/escaneo_lectura.h"

#include "support/media.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tocalia;
using library::escaneo::LecturaAnticipada;

// Whatever the readers were asked, and in whatever order the writer takes
// the files, each taker gets the file's own tags: a path asked twice, asked
// again later, taken before the earlier ones, or never asked at all.
TEST(LecturaAnticipada, EveryTakerGetsTheFilesOwnTagsWhateverWasAsked)
{
    QTemporaryDir dir;
    QByteArray ruta[3];
    const char* titulos[] = {"Uno", "Dos", "Tres"};
    for (int i = 0; i < 3; ++i)
        ruta[i] =
            QFile::encodeName(test::copiar(test::tono(QStringLiteral("lectura%1.mp3").arg(i), 0.5,
                                               {QString::fromLatin1(titulos[i]), QStringLiteral("Banda"), {}, {}}),
                dir.path(), QStringLiteral("%1.mp3").arg(i)));
    for (const int hilos : {0, 1, 3}) {
        LecturaAnticipada lectura(hilos);
        EXPECT_EQ(lectura.activa(), hilos > 0);
        lectura.pedir({ruta[0], ruta[1], ruta[0]});
        lectura.pedir({ruta[0]});
        const int orden[] = {1, 0, 0, 2, 1};
        for (const int i : orden) {
            const library::DatosArchivo d = lectura.tomar(ruta[i]);
            EXPECT_EQ(d.title, QString::fromLatin1(titulos[i])) << hilos << " threads, file " << i;
            EXPECT_EQ(d.artist_name, QStringLiteral("Banda"));
            EXPECT_GT(d.duration, 0.3);
        }
    }
}
