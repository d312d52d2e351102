// A small scanned library of real files for the customer-screen tests, the
// end-to-end runs and the gallery: genre Rock (artists Ana with "Alba" and
// "Brisa", Beto with "Cielo") and genre Jazz (Carla with "Duna"), one-second
// tones made by ffmpeg, registered and scanned through the catalogue.
#pragma once

#include "tocalia/core/models.h"

#include <QString>

namespace tocalia::test {

// Copies the files under `carpeta` (one folder per genre and artist) and
// scans them into the current database.
void biblioteca_pequena(const QString& carpeta);

// Opens the database of the data folder `home` (made if missing), registers
// the genre `genero` with every artist folder under `musica`, and closes it
// again, for tests that run the program on that folder.
void registrar_genero(const QString& home, const QString& genero, const QString& musica);

// The playable song with exactly that title; throws when there is none.
Song cancion_titulada(const QString& titulo);

}  // namespace tocalia::test
