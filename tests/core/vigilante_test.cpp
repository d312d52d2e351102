// The watcher that starts the program again when the GUI thread freezes, in
// a child process of this test binary that really freezes its event loop.
#include "tocalia/core/vigilante.h"

#include "support/esperar.h"
#include "support/media.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <thread>

using namespace tocalia;

namespace {

const char HIJO[] = "TOCALIA_PRUEBA_VIGILANTE";

void escribir(const QString& ruta, const QByteArray& texto)
{
    QFile f(ruta);
    if (f.open(QIODevice::WriteOnly))
        f.write(texto);
}

}  // namespace

TEST(Vigilante, AFrozenEventLoopStartsTheProgramAgainAndALiveOneNever)
{
    if (qEnvironmentVariableIsSet(HIJO)) {
        // The child: a turning event loop for twice the limit, then a freeze.
        const QString carpeta = qEnvironmentVariable(HIJO);
        Vigilante v({QStringLiteral("/bin/sh"), QStringLiteral("sh"), QStringLiteral("-c"),
                        QStringLiteral("echo reiniciado > '%1/reinicio'").arg(carpeta)},
            std::chrono::milliseconds(1500));
        test::esperar(3000);
        escribir(carpeta + QStringLiteral("/vivo"), "vivo");
        std::this_thread::sleep_for(std::chrono::seconds(20));  // the watcher replaces this process first
        escribir(carpeta + QStringLiteral("/sin_reinicio"), "no");
        return;
    }
    QTemporaryDir carpeta;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(HIJO, carpeta.path());
    const test::Salida s = test::ejecutar(QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_filter=Vigilante.AFrozenEventLoopStartsTheProgramAgainAndALiveOneNever")}, env, 60000);
    EXPECT_EQ(s.code, 0) << s.err.toStdString();
    EXPECT_TRUE(QFile::exists(carpeta.filePath(QStringLiteral("vivo")))) << "restarted while the loop was turning";
    QFile reinicio(carpeta.filePath(QStringLiteral("reinicio")));
    ASSERT_TRUE(reinicio.open(QIODevice::ReadOnly)) << s.err.toStdString();
    EXPECT_EQ(reinicio.readAll(), "reiniciado\n");
    EXPECT_FALSE(QFile::exists(carpeta.filePath(QStringLiteral("sin_reinicio"))));
    EXPECT_TRUE(s.err.contains("tocalia: la ventana no responde desde hace 1 s; la tocalia vuelve a empezar"))
        << s.err.toStdString();
}
