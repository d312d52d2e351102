/*
 * Polls a condition while serving the event loop.
 */
#include "support/esperar.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>

namespace tocalia::test {

bool esperar_hasta(const std::function<bool()>& condicion, int ms)
{
    QDeadlineTimer deadline(ms);
    // The condition is tested before the deadline, so one already true succeeds even with 0 ms.
    while (!condicion()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(5);
    }
    return true;
}

void esperar(int ms)
{
    QTest::qWait(ms);
}

}  // namespace tocalia::test
