/*
 * Gives a test two linked pseudo-terminals in place of a serial cable, and a locked mailbox for
 * what is received. socat creates the pair and names both ends on its error stream; the second end
 * is held open here, so bytes written to it come out of the first. The mailbox's listener may run
 * in another thread while the test waits for a number of deliveries.
 */
#include "support/pty.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace tocalia::test {

ParPty::ParPty()
{
    socat_.setProcessChannelMode(QProcess::SeparateChannels);
    socat_.setReadChannel(QProcess::StandardError);  // where -d -d names the ptys
    socat_.start(QStringLiteral("socat"),
        {QStringLiteral("-d"), QStringLiteral("-d"), QStringLiteral("pty,raw,echo=0"),
            QStringLiteral("pty,raw,echo=0")});
    if (!socat_.waitForStarted(5000))
        throw std::runtime_error("no se pudo ejecutar socat: " + socat_.errorString().toStdString());
    static const QRegularExpression pty(QStringLiteral("PTY is (\\S+)"));
    QString registro;
    QStringList nombres;
    while (nombres.size() < 2 && socat_.waitForReadyRead(5000)) {
        registro += QString::fromLocal8Bit(socat_.readAllStandardError());
        // The names may come in one read or in two, so the whole log is parsed again and the list
        // rebuilt, which avoids counting a name twice.
        nombres.clear();
        for (auto it = pty.globalMatch(registro); it.hasNext();)
            nombres << it.next().captured(1);
    }
    if (nombres.size() < 2) {
        // The destructor does not run when the constructor throws, so socat is stopped here.
        desenchufar();
        throw std::runtime_error("socat no dio dos pty: " + registro.toStdString());
    }
    a_ = nombres[0];
    b_ = nombres[1];
    // O_NOCTTY keeps the pty from becoming the test process's controlling terminal.
    fd_b_ = ::open(QFile::encodeName(b_).constData(), O_RDWR | O_NOCTTY);
    if (fd_b_ < 0) {
        desenchufar();
        throw std::runtime_error("no se pudo abrir " + b_.toStdString());
    }
}

ParPty::~ParPty()
{
    desenchufar();
}

void ParPty::escribir(const QByteArray& bytes)
{
    // A partial write counts as a failure too.
    if (fd_b_ < 0 || ::write(fd_b_, bytes.constData(), static_cast<size_t>(bytes.size())) != bytes.size())
        throw std::runtime_error("no se pudo escribir en " + b_.toStdString());
}

// Can be called repeatedly: the descriptor is reset to -1 and a finished socat is left alone.
void ParPty::desenchufar()
{
    if (fd_b_ >= 0)
        ::close(fd_b_);
    fd_b_ = -1;
    if (socat_.state() != QProcess::NotRunning) {
        socat_.terminate();
        if (!socat_.waitForFinished(3000)) {
            socat_.kill();
            socat_.waitForFinished(3000);
        }
    }
}

std::function<void(const QString&, const QByteArray&)> Buzon::oyente()
{
    // The callback keeps a bare `this`, so the mailbox must outlive whoever holds it.
    return [this](const QString& firma, const QByteArray& bytes) {
        std::lock_guard lock(mutex_);
        entregas_.push_back({firma, bytes, std::chrono::steady_clock::now()});
        llegada_.notify_all();
    };
}

bool Buzon::esperar(size_t n, std::chrono::milliseconds limite)
{
    std::unique_lock lock(mutex_);
    // `n` is the total stored, not the number of new ones: with two already in, waiting for one
    // more takes n = 3.
    return llegada_.wait_for(lock, limite, [&] { return entregas_.size() >= n; });
}

std::vector<Buzon::Entrega> Buzon::entregas() const
{
    std::lock_guard lock(mutex_);
    return entregas_;
}

std::vector<QString> Buzon::firmas() const
{
    std::lock_guard lock(mutex_);
    std::vector<QString> f;
    for (const Entrega& e : entregas_)
        f.push_back(e.firma);
    return f;
}

}  // namespace tocalia::test
