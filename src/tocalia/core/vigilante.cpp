/*
 * Compares, four times a second on a separate thread, the current time with a timestamp that the
 * event loop refreshes each second. When the gap reaches the limit, the watcher prints a line
 * prepared beforehand and replaces the process image. Destruction raises fin_ under the mutex,
 * wakes the watcher and joins it.
 */
#include "tocalia/core/vigilante.h"

#include <unistd.h>

namespace tocalia {

namespace {
std::chrono::steady_clock::rep ahora()
{
    return std::chrono::steady_clock::now().time_since_epoch().count();
}
}  // namespace

Vigilante::Vigilante(const QStringList& programa, std::chrono::milliseconds limite, QObject* parent)
    : QObject(parent)
    , limite_(limite)
    , ultimo_(ahora())
{
    for (const QString& t : programa)
        textos_.push_back(t.toLocal8Bit());
    // Pointers are taken in a second pass, once textos_ has stopped growing; textos_ must not
    // change afterwards, as argv_ points into it.
    for (QByteArray& t : textos_)
        argv_.push_back(t.data());
    argv_.push_back(nullptr);
    aviso_ = QByteArray("tocalia: la ventana no responde desde hace ") + QByteArray::number(limite.count() / 1000) +
        " s; la tocalia vuelve a empezar\n";

    latido_.setInterval(1000);
    connect(&latido_, &QTimer::timeout, this, [this] { ultimo_ = ahora(); });
    latido_.start();
    // The first entry is the path and the second is argv[0], so a shorter list cannot be executed
    // and no watcher is started.
    if (textos_.size() >= 2)
        hilo_ = std::thread([this] { vigilar(); });
}

Vigilante::~Vigilante()
{
    {
        std::lock_guard lock(m_);
        fin_ = true;
    }
    cv_.notify_all();
    if (hilo_.joinable())
        hilo_.join();
}

void Vigilante::vigilar()
{
    std::unique_lock lock(m_);
    // False means that 250 ms passed without fin_, so the heartbeat is looked at again; true ends
    // the thread.
    while (!cv_.wait_for(lock, std::chrono::milliseconds(250), [this] { return fin_; })) {
        const auto quieto = std::chrono::steady_clock::duration(ahora() - ultimo_.load());
        if (quieto < limite_)
            continue;
        [[maybe_unused]] const ssize_t n =
            ::write(STDERR_FILENO, aviso_.constData(), static_cast<size_t>(aviso_.size()));
        ::execv(argv_[0], argv_.data() + 1);
        ::_exit(1);  // the program could not be started again: end, so the session can start it
    }
}

}  // namespace tocalia
