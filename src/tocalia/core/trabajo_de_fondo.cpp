/*
 * Runs one job on a thread to which the job object itself is moved, and settles who frees the two.
 * While hilo_ is set, the destructor waits for the thread and deletes it; soltar() clears hilo_
 * and leaves both deletions to the thread's finished signal.
 */
#include "tocalia/core/trabajo_de_fondo.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace tocalia {

TrabajoDeFondo::~TrabajoDeFondo()
{
    if (hilo_) {
        hilo_->wait();
        delete hilo_;
    }
}

void TrabajoDeFondo::arrancar(const QString& nombre)
{
    if (hilo_)
        return;
    hilo_ = new QThread;
    hilo_->setObjectName(nombre);
    // The job is the context of the started handler, so it must live on the new thread for
    // ejecutar() to run there.
    moveToThread(hilo_);
    QThread* hilo = hilo_;
    // The handler keeps its own pointer to the thread because soltar() may clear hilo_ while
    // ejecutar() is still running.
    connect(hilo_, &QThread::started, this, [this, hilo] {
        ejecutar();
        hilo->quit();
    });
    hilo_->start();
}

bool TrabajoDeFondo::esperar(int ms)
{
    return !hilo_ || hilo_->wait(ms < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(ms));
}

void TrabajoDeFondo::soltar()
{
    if (!hilo_ || hilo_->isFinished()) {
        delete this;
        return;
    }
    QThread* hilo = hilo_;
    hilo_ = nullptr;  // the thread outlives the job now
    // The job goes at the thread's end, on that thread; the thread then.
    connect(hilo, &QThread::finished, this, &QObject::deleteLater);
    connect(hilo, &QThread::finished, hilo, &QObject::deleteLater);
    connect(qApp, &QCoreApplication::aboutToQuit, hilo, [hilo] { hilo->wait(); });
}

}  // namespace tocalia
