// Waiting in tests: runs the event loop until a condition holds or the time
// is up, so timers, queued signals and the media backend get to run.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>
#include <functional>
#include <future>

namespace tocalia::test {

// True as soon as `condicion` holds; false when `ms` pass first.
bool esperar_hasta(const std::function<bool()>& condicion, int ms = 5000);

// Runs the event loop for `ms`.
void esperar(int ms);

// Runs the blocking `f` on its own thread while this thread serves Qt's
// peers (and calls `mientras` between slices); gives f's result or rethrows
// its exception.
template <typename F> auto en_hilo(F f, const std::function<void()>& mientras = {})
{
    auto futuro = std::async(std::launch::async, std::move(f));
    while (futuro.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (mientras)
            mientras();
    }
    return futuro.get();
}

}  // namespace tocalia::test
