#include "support/xvfb.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMap>
#include <QScreen>
#include <QWidget>
#include <gtest/gtest.h>
#include <stdexcept>

namespace tocalia::test {

ServidorX::ServidorX(const QString& pantalla)
    : proceso_(std::make_unique<QProcess>())
{
    // Xvfb writes the display it took to the descriptor: its standard output.
    proceso_->setStandardErrorFile(QProcess::nullDevice());
    proceso_->start(QStringLiteral("Xvfb"),
        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"), pantalla,
            QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
    if (!proceso_->waitForStarted(10000))
        throw std::runtime_error("Xvfb no arranco: " + proceso_->errorString().toStdString());
    QByteArray salida;
    QDeadlineTimer plazo(30000);
    while (!salida.contains('\n')) {
        if (plazo.hasExpired() || proceso_->state() != QProcess::Running)
            throw std::runtime_error("Xvfb no dio su pantalla");
        proceso_->waitForReadyRead(200);
        salida += proceso_->readAllStandardOutput();
    }
    display_ = QLatin1Char(':') + QString::fromLatin1(salida).trimmed();
}

ServidorX::~ServidorX()
{
    proceso_->terminate();
    if (!proceso_->waitForFinished(5000)) {
        proceso_->kill();
        proceso_->waitForFinished(2000);
    }
}

QProcessEnvironment ServidorX::entorno() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display_);
    return env;
}

bool en_otra_plataforma()
{
    return !qEnvironmentVariableIsEmpty(EN_OTRA_PLATAFORMA);
}

Salida relanzar_prueba(const QString& plataforma, QProcessEnvironment env)
{
    const ::testing::TestInfo* prueba = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString nombre = QString::fromLatin1(prueba->test_suite_name()) + QLatin1Char('.') +
        QString::fromLatin1(prueba->name());
    env.insert(QString::fromLatin1(EN_OTRA_PLATAFORMA), QStringLiteral("1"));
    // -platform wins over the QT_QPA_PLATFORM the test main sets.
    Salida s = ejecutar(QCoreApplication::applicationFilePath(),
        {QStringLiteral("-platform"), plataforma, QStringLiteral("--gtest_filter=") + nombre}, env, 240000);
    EXPECT_EQ(s.code, 0) << s.out.toStdString() << s.err.toStdString();
    EXPECT_TRUE(s.out.contains("[  PASSED  ] 1 test")) << s.out.toStdString();
    return s;
}

QImage captura_x(const QWidget& w)
{
    const QWidget* ventana = w.window();
    const QPoint origen = w.mapTo(ventana, QPoint(0, 0));
    return ventana->screen()->grabWindow(ventana->winId(), origen.x(), origen.y(), w.width(), w.height()).toImage();
}

Tinta tinta(const QImage& imagen, QRect zona)
{
    if (zona.isNull())
        zona = imagen.rect();
    zona &= imagen.rect();
    Tinta t;
    if (zona.isEmpty())
        return t;
    QMap<int, int> cuenta;
    int pintados = 0;
    for (int y = zona.top(); y <= zona.bottom(); ++y)
        for (int x = zona.left(); x <= zona.right(); ++x) {
            const QRgb c = imagen.pixel(x, y);
            if (qRed(c) + qGreen(c) + qBlue(c) > 48)
                ++pintados;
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
