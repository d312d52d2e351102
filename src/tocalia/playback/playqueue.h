// The persistent play queue: the `queue` table, VIP band first, and the
// admission rules with the messages patrons see.
//
// Queue order is priority descending, then seq ascending. Every function runs
// on the calling thread's database connection and returns at once. Writers
// (encolar, extraer, quitar, subir_a_vip, mover, limpiar) belong to the GUI
// thread; other threads may only read (listar, duracion_total). Database
// errors reach the caller.
#pragma once

#include "tocalia/core/models.h"

#include <QString>
#include <optional>
#include <vector>

namespace tocalia::playqueue {

// A refused admission; the text is the message of the rule that failed.
class QueueError : public Rechazo {
public:
    using Rechazo::Rechazo;
};

// Every entry in queue order, each with its full song and genre name.
std::vector<QueueItem> listar();
int tamano();
// Seconds of all queued songs together; 0 for an empty queue.
double duracion_total();
bool esta_en_cola(qint64 song_id);
// The songs queued now, and those the played-recently rule of validar_pedido
// refuses now: what the lists mark "en cola" and "sono hace poco".
std::vector<qint64> en_cola();
std::vector<qint64> sonadas_hace_poco();

// Applies the admission rules in order (queue full, duplicate, played
// recently, artist cap for normal requests, genre closed at this hour, song
// too long at this hour) and throws QueueError with the first one that
// fails. Writes nothing. Background plays count as played recently only with
// `ambiental_cuenta_para_repetir`.
void validar_pedido(const Song& song, bool vip);

// The genre closed to requests now (`genero_cerrado` between the hours
// `genero_cerrado_desde` and `genero_cerrado_hasta`, by the clock of
// reloj.h), or nothing. Background music leaves it out too.
std::optional<qint64> genero_cerrado();
// The song is longer than `largas_minutos` (0: no limit) and the hour lies
// within `largas_desde`-`largas_hasta` (equal: all day).
bool es_larga(const Song& song);

// Validates when asked, then appends the song (seq = highest + 1) and returns
// the new entry read back with its joins. The engine validates and charges
// first and then calls this with validar = false.
QueueItem encolar(const Song& song, bool vip = false, bool validar = true);

// The head of the queue, or nothing.
std::optional<QueueItem> siguiente();
// Removes and returns the head, or nothing when the queue is empty.
std::optional<QueueItem> extraer();

// Operations by queue id; false when the id is not (or no longer) queued.
bool quitar(qint64 queue_id);
bool subir_a_vip(qint64 queue_id);
// Swaps the entry with its neighbour (step -1 earlier, +1 later) within its
// own band and renumbers every seq 1..n in queue order in one batch. False
// at either end of the queue, across bands, or for an unknown id.
bool mover(qint64 queue_id, int step);

// Removes every entry; returns how many there were.
int limpiar();

}  // namespace tocalia::playqueue
