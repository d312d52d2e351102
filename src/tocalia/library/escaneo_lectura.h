// The scan's readers: tags read ahead of the writer on a few threads, in the
// order the writer will want them. The writer takes each result as it comes
// to its file; a file no reader has started is read by the writer itself, so
// a slow reader never holds the scan up and the result is the same either way
// (a file's tags depend on nothing but the file). One writer thread calls
// `pedir` and `tomar`; the readers are the object's own threads.
#pragma once

#include "tocalia/library/library.h"

#include <QByteArray>
#include <QHash>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace tocalia::library::escaneo {

// Tells the threads that wait on `cv` under `m` to stop (`parar`), then waits
// for them to end.
void detener(std::mutex& m, bool& parar, std::condition_variable& cv, std::span<std::thread> hilos);

class LecturaAnticipada {
public:
    // No threads: every file is read by the taker. They start with the
    // first file asked for, so an unchanged library starts none.
    explicit LecturaAnticipada(int hilos);
    ~LecturaAnticipada();
    LecturaAnticipada(const LecturaAnticipada&) = delete;
    LecturaAnticipada& operator=(const LecturaAnticipada&) = delete;

    bool activa() const { return n_hilos_ > 0; }

    // Adds files to read, after those asked before. A path asked twice (two
    // artist folders that overlap) is read once; the second taker reads it.
    void pedir(const std::vector<QByteArray>& rutas);

    // The tags of the file: a reader's result, waiting for one that is being
    // read, or read here when no reader has started it.
    DatosArchivo tomar(const QByteArray& ruta);

private:
    enum class Fase { Pendiente, Leyendo, Listo };
    struct Estado {
        Fase fase = Fase::Pendiente;
        DatosArchivo datos;
    };
    // Results held at most, so a writer slowed by the disk does not make
    // the readers fill memory with a whole library's tags.
    static constexpr int MAX_ADELANTO = 512;
    static constexpr int TANDA = 64;

    void trabajar();
    bool leer_siguiente(std::unique_lock<std::mutex>& lock);

    std::mutex m_;
    std::condition_variable hay_trabajo_;
    std::condition_variable listo_;
    std::deque<QByteArray> cola_;
    QHash<QByteArray, Estado> estados_;
    int listos_ = 0;
    bool parar_ = false;
    const int n_hilos_;
    std::vector<std::thread> hilos_;
};

}  // namespace tocalia::library::escaneo
