/*
 * Reruns the current test in a child process on another Qt platform, pins a thread to one core and
 * measures what was painted. A test that relaunches itself must first ask en_otra_plataforma: the
 * parent relaunches, while the child, marked by the environment variable, goes on to the real
 * checks. Without that question the child would relaunch itself again.
 */
#include "support/plataformas.h"

#include <QCoreApplication>
#include <QFile>
#include <QMap>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdexcept>

namespace tocalia::test {

bool en_otra_plataforma()
{
    return !qEnvironmentVariableIsEmpty(EN_OTRA_PLATAFORMA);
}

Salida relanzar_prueba(const QString& plataforma, QProcessEnvironment env)
{
    // Call this from a running test case, since googletest gives a null pointer outside one.
    const ::testing::TestInfo* prueba = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString nombre =
        QString::fromLatin1(prueba->test_suite_name()) + QLatin1Char('.') + QString::fromLatin1(prueba->name());
    env.insert(QString::fromLatin1(EN_OTRA_PLATAFORMA), QStringLiteral("1"));
    // -platform wins over the QT_QPA_PLATFORM the test main sets.
    Salida s = ejecutar(QCoreApplication::applicationFilePath(),
        {QStringLiteral("-platform"), plataforma, QStringLiteral("--gtest_filter=") + nombre}, env, 240000);
    EXPECT_EQ(s.code, 0) << s.out.toStdString() << s.err.toStdString();
    // Exit status 0 is not enough: a skipped test also ends with 0, but is not counted as passed.
    EXPECT_TRUE(s.out.contains("[  PASSED  ] 1 test")) << s.out.toStdString();
    return s;
}

Salida relanzar_en_dos_pantallas()
{
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("pantallas.json"));
    QFile f(config);
    if (!dir.isValid() || !f.open(QIODevice::WriteOnly))
        throw std::runtime_error("no se pudo escribir la configuracion de pantallas");
    f.write(R"({"screens": [
        {"name": "CABINA", "x": 0, "y": 0, "width": 1366, "height": 768, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
        {"name": "HDMI-1", "x": 1366, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}
    ]})");
    // Closing flushes the JSON before the child reads it; `dir` lives until the child has ended,
    // because relanzar_prueba waits for it.
    f.close();
    return relanzar_prueba(QStringLiteral("offscreen:configfile=") + config);
}

void un_solo_nucleo()
{
    const int nucleo = sched_getcpu();
    cpu_set_t uno;
    CPU_ZERO(&uno);
    // Core 0 stands in when sched_getcpu fails with -1.
    CPU_SET(nucleo < 0 ? 0 : nucleo, &uno);
    if (sched_setaffinity(0, sizeof uno, &uno) != 0)
        throw std::runtime_error("no se pudo fijar el hilo a un solo nucleo");
}

QImage captura_x(const QWidget& w)
{
    const QWidget* ventana = w.window();
    const QPoint origen = w.mapTo(ventana, QPoint(0, 0));
    // The top-level window is grabbed and cropped to the widget's place in it, because a child
    // widget need not have an X window of its own.
    return ventana->screen()->grabWindow(ventana->winId(), origen.x(), origen.y(), w.width(), w.height()).toImage();
}

Tinta tinta(const QImage& imagen, QRect zona)
{
    if (zona.isNull())
        zona = imagen.rect();
    // Clipping keeps pixel() inside the image, and the empty check below avoids a division by
    // zero.
    zona &= imagen.rect();
    Tinta t;
    if (zona.isEmpty())
        return t;
    QMap<int, int> cuenta;
    int pintados = 0;
    for (int y = zona.top(); y <= zona.bottom(); ++y)
        for (int x = zona.left(); x <= zona.right(); ++x) {
            const QRgb c = imagen.pixel(x, y);
            // A pixel of 16,16,16 sums to 48 and still counts as black; 17,16,16 does not.
            if (qRed(c) + qGreen(c) + qBlue(c) > 48)
                ++pintados;
            // The top two bits of each channel form a key from 0 to 63: 255,128,0 gives 3, 2 and
            // 0, so 48 + 8 + 0 = 56.
            ++cuenta[(qRed(c) >> 6) << 4 | (qGreen(c) >> 6) << 2 | (qBlue(c) >> 6)];
        }
    const int total = zona.width() * zona.height();
    t.no_negro = double(pintados) / total;
    for (const int n : cuenta)
        if (n * 100 >= total)
            ++t.colores;
    return t;
}

}  // namespace tocalia::test
