// The real NATS server for the tests: `nats-server -js` on a free loopback
// port with its JetStream files in a folder of its own. A missing program
// fails the test that asks for it.
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace tocalia::test {

class NatsReal {
public:
    NatsReal();
    ~NatsReal();

    // Starts it (again on the same port after `detener`); false with the
    // reason in `error()` when it did not come up.
    bool arrancar();
    void detener();
    QString url() const;
    const QString& error() const { return error_; }

private:
    QTemporaryDir datos_;
    std::unique_ptr<QProcess> proceso_;
    quint16 puerto_ = 0;
    QString error_;
};

}  // namespace tocalia::test
