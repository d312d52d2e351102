#include "tocalia/core/trabajo_de_fondo.h"

#include "support/esperar.h"

#include <QPointer>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>

namespace tocalia {
namespace {

// Runs until told to end, noting the thread it ran on.
class Trabajo : public TrabajoDeFondo {
public:
    void ejecutar() override
    {
        en = QThread::currentThread();
        nombre = QThread::currentThread()->objectName();
        while (!fin)
            QThread::msleep(5);
    }
    std::atomic<bool> fin = false;
    std::atomic<QThread*> en = nullptr;
    QString nombre;
};

TEST(TrabajoDeFondo, CorreEnSuHiloYSeEsperaOSeSuelta)
{
    auto* t = new Trabajo;
    t->arrancar(QStringLiteral("prueba"));
    EXPECT_FALSE(t->esperar(50)) << "still running";
    t->fin = true;
    ASSERT_TRUE(t->esperar(-1));
    EXPECT_NE(t->en.load(), QThread::currentThread());
    EXPECT_EQ(t->nombre, QStringLiteral("prueba"));
    delete t;

    // Handed to itself while running: the job and its thread go at its end.
    auto* suelto = new Trabajo;
    suelto->arrancar(QStringLiteral("suelto"));
    const QPointer<QThread> hilo = suelto->hilo();
    ASSERT_TRUE(test::esperar_hasta([&] { return suelto->en.load() != nullptr; }));
    std::atomic<bool>& fin = suelto->fin;
    suelto->soltar();
    fin = true;
    EXPECT_TRUE(test::esperar_hasta([&] { return hilo.isNull(); }));
}

}  // namespace
}  // namespace tocalia
