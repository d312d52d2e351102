// A real serial line for tests: a socat pty pair (`a` is the port under test,
// `b` the far end the test writes to), and a thread-safe mailbox for the
// bursts a reader delivers. A missing socat makes the test fail.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace tocalia::test {

class ParPty {
public:
    ParPty();  // throws std::runtime_error when socat does not give two ptys
    ~ParPty();
    ParPty(const ParPty&) = delete;
    ParPty& operator=(const ParPty&) = delete;

    const QString& a() const { return a_; }
    const QString& b() const { return b_; }

    // Writes to the far end at once (no buffering); throws on failure.
    void escribir(const QByteArray& bytes);
    // Pulls the cable: socat ends and both ptys hang up.
    void desenchufar();

private:
    QProcess socat_;
    QString a_;
    QString b_;
    int fd_b_ = -1;
};

// Collects (signature, bytes, time of arrival) from any thread.
class Buzon {
public:
    struct Entrega {
        QString firma;
        QByteArray bytes;
        std::chrono::steady_clock::time_point cuando;
    };

    std::function<void(const QString&, const QByteArray&)> oyente();
    // Waits until at least `n` deliveries arrived or the time is up.
    bool esperar(size_t n, std::chrono::milliseconds limite = std::chrono::milliseconds(3000));
    std::vector<Entrega> entregas() const;
    std::vector<QString> firmas() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable llegada_;
    std::vector<Entrega> entregas_;
};

}  // namespace tocalia::test
