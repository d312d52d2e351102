// The scan's writer: what one scan holds across its artists (the songs the
// catalogue knows, the next code, the batch of writes), the plans an artist
// is scanned from, the lister thread that makes them ahead of the writer, and
// the log copier that keeps the writer's checkpoints short. The writer is
// the thread that builds the Escaneo; the lister and the copier are threads
// of their own.
#pragma once

#include "tocalia/core/db.h"
#include "tocalia/library/escaneo_carpetas.h"
#include "tocalia/library/escaneo_lectura.h"
#include "tocalia/library/library.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tocalia::library::escaneo {

// While a scan writes, the write-ahead log is copied into the database file
// on a thread of its own, so that the checkpoint the writer's commit runs
// every thousand pages finds little left to copy (it was a tenth of the
// writer's time) and can still restart the log, which keeps it small. A
// passive copy takes no write lock, so no writer waits for it.
class Trasvase {
public:
    explicit Trasvase(Database& db);
    ~Trasvase();
    Trasvase(const Trasvase&) = delete;
    Trasvase& operator=(const Trasvase&) = delete;

private:
    void trabajar();

    Database& db_;
    std::mutex m_;
    std::condition_variable cv_;
    bool parar_ = false;
    std::thread hilo_;
};

// A song of the artist as the catalogue has it.
struct Conocida {
    qint64 id = 0;
    qint64 size = 0;
    double mtime = 0.0;
    bool missing = false;
    bool seen = false;
};
// By path as stored: UTF-8 bytes (clave).
using Conocidas = QHash<QByteArray, Conocida>;
// The same as read, before they are put in a Conocidas.
using Leidas = std::vector<std::pair<QByteArray, Conocida>>;

Conocidas conocidas_de(Database& db, qint64 artist_id);
// Every artist's, in one pass.
QHash<qint64, Leidas> leidas_de_todos(Database& db);

// The listed file's path as the catalogue stores it (UTF-8): its bytes, or
// for a name that is not UTF-8, those of its decoded form.
QByteArray clave(const Archivo& f);

// The file is the song as stored: its tags are not read again.
bool sin_cambios(const Conocida& k, const Archivo& f);

// An artist as the scan found it before writing: its folder's listing (none
// when the folder cannot be opened) and its songs at that moment.
struct Plan {
    qint64 artist_id = 0;
    QString nombre;
    std::optional<Artist> artist;
    std::optional<std::vector<Archivo>> files;
    Conocidas known;
    // Its songs as read in one pass over every artist, put in `known` off the
    // writer's thread (Escaneo::preparar).
    Leidas leidas;
    // Set by preparar: for each listed file, whether it is the song as
    // stored (its tags are not read again); and whether it has run.
    std::vector<char> iguales;
    bool preparado = false;
};

// A write of one batch; the batch runs in one transaction.
struct Escritura {
    enum Tipo { Actualizar, Traspasar, Insertar } tipo;
    Params params;
    QString linea;  // progress text shown once it is committed
};

// What lasts across the artists of one scan.
struct Escaneo {
    Database& db = get_db();
    const Progreso& progreso;
    const std::function<void()>& antes_de_escribir;
    int largo;
    qint64 inicial;
    LecturaAnticipada lectura{lectores_escaneo()};
    // Started with the first write (empezar_a_escribir).
    std::optional<Trasvase> trasvase;
    // Both made at the first new file: the next code (only one scan runs,
    // and nothing else adds songs), and every song path, for takeovers.
    std::optional<qint64> next;
    std::optional<QSet<QString>> rutas;
    // A takeover moves a song between artists, so from then on each artist's
    // songs are read again instead of taken from its plan.
    bool hubo_traspaso = false;

    std::vector<Escritura> lote;
    QElapsedTimer edad_lote;

    Escaneo(const Progreso& p, const std::function<void()>& antes_de_escribir);

    // An artist (none: gone) and its songs.
    Plan leer_plan(qint64 artist_id, std::optional<Artist> artist);
    // The listing of an artist's folder; any thread.
    static std::optional<std::vector<Archivo>> listar_carpeta(const Artist& artist, bool incluir_video);
    // Puts the plan's songs in `known`, marks those its listing holds as
    // seen and its files that are the song as stored, and gives the files
    // whose tags the writer will need; any thread that holds the plan.
    std::vector<QByteArray> preparar(Plan& plan) const;
    // preparar, then asks the readers for those files.
    void pedir_lecturas(Plan& plan);

    // Brings the artist's songs in line with its plan.
    ScanResult escanear(Plan& plan);

private:
    // An unchanged library writes nothing: the search index's deferral (its
    // row commits, and the index's pass at the end has nothing to do) and the
    // log copier start with the first write. Call before every write.
    void empezar_a_escribir();
    void agregar(Escritura e);
    void escribir_lote();
    void escribir(const Escritura& e);
    // The id of another song stored at path, if any.
    std::optional<qint64> duenio_de(const QString& path);
};

// Lists the artists' folders on a few threads of their own (each takes the
// next folder not taken, without waiting for the writer) while the writer
// reads their songs and writes the earlier artists; the same threads prepare
// each plan once it is both given and listed (Escaneo::preparar, side by
// side) and ask the readers for its files in the artists' order, so the
// readers run ahead across folders and neither the listing nor the
// comparison of unchanged files costs the writer anything. A plan whose
// songs were read before an earlier artist's writes is still right: those
// touch only their own artist's songs, and a takeover makes the writer read
// the songs again (hubo_traspaso).
class Planes {
public:
    // `listadores`: the threads that list (at least one).
    Planes(Escaneo& escaneo, QList<Artist> artistas, bool incluir_video, int listadores);
    ~Planes();
    Planes(const Planes&) = delete;
    Planes& operator=(const Planes&) = delete;

    // The writer gives the i-th artist's songs, in order.
    void dar(std::size_t i, Plan plan);
    // The i-th plan once prepared; the lister's failure is thrown here.
    Plan tomar(std::size_t i);

private:
    void trabajar(Escaneo& escaneo, bool incluir_video);

    const QList<Artist> artistas_;
    std::vector<Plan> planes_;
    // The folders' listings until their plans are prepared.
    std::vector<std::optional<std::vector<Archivo>>> listas_;
    std::vector<char> listados_;  // the i-th folder's listing is in listas_
    // Prepared plans' files for the readers, until asked in order.
    std::vector<std::vector<QByteArray>> leer_;
    std::vector<char> preparados_;
    std::mutex m_;
    std::condition_variable cv_;
    std::size_t dados_ = 0;
    std::size_t tomados_ = 0;  // folders a lister has taken
    std::size_t preparando_ = 0;  // plans a lister has taken to prepare
    std::size_t listos_ = 0;  // plans prepared and asked of the readers, in order
    std::exception_ptr fallo_;
    bool parar_ = false;
    std::vector<std::thread> hilos_;
};

}  // namespace tocalia::library::escaneo
