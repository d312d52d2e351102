// What the program and its interface module share: the parsed command line,
// the progress printer, the data check, the console scan and the boundary
// that turns a failure into the operator's line. Built into both, so the
// console scan needs nothing of the interface (each side keeps its own copy
// of the catalogue's state; the program hands over before it opens any).
#pragma once

#include "tocalia/core/db.h"
#include "tocalia/core/db_diagnostico.h"
#include "tocalia/core/models.h"

#include <QDate>
#include <QString>
#include <cstdio>
#include <exception>
#include <optional>

namespace tocalia::app {

struct Opciones {
    bool ventana = false;
    bool admin = false;
    bool escanear = false;
    QString listado;  // the PDF to write, empty when not asked
    QString informe;  // the takings report (.pdf or .csv), empty when not asked
    std::optional<QDate> desde, hasta;  // its range
};

// One line to stdout; see consola.cpp for when it is flushed.
void imprimir(const QString& linea);

// Opens and checks the data folder and the database before anything else
// uses them (console scan and kiosk alike). Prints the operator's line and
// returns false when they cannot be used.
bool datos_utilizables(bool con_integridad = true);

// Scans every genre and prints its progress, summary, errors and the library
// figures. Per-file problems are printed, not fatal: it returns 0. Another
// scan running (any process) throws before the first line.
int escanear_consola();

// Runs one way of starting (the console scan, the kiosk) and hands back its
// exit status. A refusal, a database that fails (a full disk, a file that went
// bad) or any other failure ends as the operator's line on stderr and status
// 1, no crash. `vaciar_salida`: flush stdout first, so a console report stays
// ahead of that line.
template <typename Camino> int sin_caerse(Camino camino, bool vaciar_salida)
{
    QString problema;
    try {
        return camino();
    } catch (const Rechazo& e) {
        problema = e.mensaje();
    } catch (const DatabaseError& e) {
        problema = describir_error(e, get_db().path());
    } catch (const std::exception& e) {
        problema = QStringLiteral("tocalia: error: ") + QString::fromLocal8Bit(e.what());
    }
    if (vaciar_salida)
        std::fflush(stdout);
    std::fprintf(stderr, "%s\n", problema.toUtf8().constData());
    return 1;
}

}  // namespace tocalia::app
