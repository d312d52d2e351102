/*
 * Runs zbarimg on a picture and returns its trimmed output. The EXPECT checks mark the test as
 * failed but don't stop it, so the caller still gets a text.
 */
#include "support/zbar.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace tocalia::test {

QString leer_qr(const QString& png)
{
    QProcess p;
    p.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), png});
    EXPECT_TRUE(p.waitForFinished(30000))
        << "zbarimg (zbar-tools) must be installed: " << p.errorString().toStdString();
    EXPECT_EQ(p.exitCode(), 0) << png.toStdString() << ": " << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

}  // namespace tocalia::test
