// Start-up diagnosis of the data: the data folder and the database file made
// ready for use, or one Spanish line for the operator saying what is wrong,
// with which file or folder, and what to do.
//
// Threads: preparar_datos on the GUI thread before anything else uses the
// database; comprobar_integridad on any thread (the kiosk runs it on a
// worker). Errors: none thrown; every failure becomes the returned line.
#pragma once

#include <QString>

namespace tocalia {

class DatabaseError;

// One Spanish line for the operator about a failure of the database file
// `archivo`: what is wrong, with which file and what to do, then SQLite's own
// text as a short detail (never the statement).
QString describir_error(const DatabaseError& e, const QString& archivo);

// Start-up: the data folder (created as paths::app_home does), the database
// in it opened, created or migrated, checked (comprobar_integridad unless the
// caller runs it later, and a write) and installed as the process-wide one,
// and the settings loaded. Empty when all of it can be used; otherwise one
// line as describir_error gives, or the folder's own problem. Call it once,
// before anything uses get_db().
QString preparar_datos(bool con_integridad = true);

// The process-wide database's quick_check, which reads the whole file, on the
// calling thread's connection. Empty when the file is sound; otherwise the
// line preparar_datos would have refused it with.
QString comprobar_integridad();

}  // namespace tocalia
