// A long job of the administration (library scan, loudness analysis,
// catalogue print) on a thread of its own, so the window and the music's
// timers keep running meanwhile.
//
// Threads: a job is made, connected and started on the GUI thread;
// arrancar() moves it to a new thread that runs ejecutar() and ends when it
// returns. The job reports through its own signals, which reach receivers on
// the GUI thread queued; ejecutar() touches no widget and closes its thread's
// database connection before it returns. A job is deleted once it has ended
// (esperar), or handed to itself (soltar).
#pragma once

#include <QObject>
#include <QString>

class QThread;

namespace tocalia {

class TrabajoDeFondo : public QObject {
    Q_OBJECT
public:
    TrabajoDeFondo() = default;
    // Frees the thread of an ended job.
    ~TrabajoDeFondo() override;

    // Starts ejecutar() on a new thread named `nombre`. Once.
    void arrancar(const QString& nombre);
    // The job's thread while the job has it, or null.
    QThread* hilo() const { return hilo_; }
    // Waits up to `ms` (-1: for ever) for the end; true once it has ended
    // (or never started).
    bool esperar(int ms);
    // For a job still running that nobody waits for any more: it deletes
    // itself (and its thread) when it ends, and the program waits for it
    // before it quits rather than pull the database from under it. Ended
    // already: deleted now. The pointer is not to be used afterwards.
    void soltar();

    // The work itself, on the calling thread (arrancar: on the job's own).
    virtual void ejecutar() = 0;

private:
    QThread* hilo_ = nullptr;
};

}  // namespace tocalia
