/*
 * Runs a real nats-server as a child process. Starting finds the program, picks a port the first
 * time, launches it and polls its output until it reports ready. Stopping ends the process but
 * keeps the port and the data folder, so a later start comes back at the same URL over the same
 * files.
 */
#include "nats_real.h"

#include "support/esperar.h"

#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

namespace tocalia::test {

NatsReal::NatsReal() = default;

NatsReal::~NatsReal()
{
    detener();
}

bool NatsReal::arrancar()
{
    const QString programa = QStandardPaths::findExecutable(QStringLiteral("nats-server"));
    if (programa.isEmpty()) {
        error_ = QStringLiteral("nats-server no esta instalado (scripts/deps.sh)");
        return false;
    }
    if (puerto_ == 0) {
        QTcpServer libre;
        if (!libre.listen(QHostAddress::LocalHost, 0)) {
            error_ = libre.errorString();
            return false;
        }
        // Chosen once and kept for later starts. `libre` closes at the end of this block, before
        // the server needs the port.
        puerto_ = libre.serverPort();
    }
    proceso_ = std::make_unique<QProcess>();
    proceso_->setProcessChannelMode(QProcess::MergedChannels);
    proceso_->start(programa,
        {QStringLiteral("-js"), QStringLiteral("-a"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
            QString::number(puerto_), QStringLiteral("-sd"), datos_.path()});
    QByteArray salida;
    const bool listo = esperar_hasta(
        [&] {
            salida += proceso_->readAll();
            // A process that dies early ends the wait at once, not after 20 s; the state check
            // below turns that into a failure.
            return salida.contains("Server is ready") || proceso_->state() == QProcess::NotRunning;
        },
        20000);
    if (!listo || proceso_->state() != QProcess::Running) {
        error_ = QString::fromUtf8(salida.right(2000));
        return false;
    }
    return true;
}

void NatsReal::detener()
{
    if (!proceso_)
        return;
    if (proceso_->state() != QProcess::NotRunning) {
        proceso_->terminate();
        if (!proceso_->waitForFinished(10000)) {
            proceso_->kill();
            proceso_->waitForFinished(5000);
        }
    }
    proceso_.reset();
}

QString NatsReal::url() const
{
    return QStringLiteral("nats://127.0.0.1:%1").arg(puerto_);
}

}  // namespace tocalia::test
