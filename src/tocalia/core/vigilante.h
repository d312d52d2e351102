// Starts the program again when the GUI thread's event loop stops turning.
// A deadlock inside a library (Qt 6.4's GStreamer player can block the GUI
// thread inside QMediaPlayer::setSource) cannot be undone from that thread,
// and a kiosk that freezes stops the music for the rest of the night. A
// thread of its own watches a heartbeat that a timer on the GUI thread beats
// every second; after `limite` without a beat it writes one line on standard
// error and replaces the process with `programa` (execv). Every commit is
// durable, so the program that starts again finds the credits, the queue and
// the settings as they were.
// Create and destroy it on the GUI thread, with an event loop running.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace tocalia {

class Vigilante : public QObject {
public:
    // programa: the path to execute, then its arguments (argv[0] included).
    Vigilante(const QStringList& programa, std::chrono::milliseconds limite, QObject* parent = nullptr);
    ~Vigilante() override;
    Vigilante(const Vigilante&) = delete;
    Vigilante& operator=(const Vigilante&) = delete;

private:
    void vigilar();

    std::chrono::milliseconds limite_;
    QTimer latido_;
    std::atomic<std::chrono::steady_clock::rep> ultimo_;
    // Made up front: when the GUI thread is stuck, the watcher allocates nothing.
    std::vector<QByteArray> textos_;
    std::vector<char*> argv_;
    QByteArray aviso_;
    std::mutex m_;
    std::condition_variable cv_;
    bool fin_ = false;
    std::thread hilo_;
};

}  // namespace tocalia
