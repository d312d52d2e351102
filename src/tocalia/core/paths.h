// Where the program keeps its data: one folder holding the database, the
// copied resources and the downloaded updates. Paths are built on every call.
#pragma once

#include <QString>

namespace tocalia::paths {

// Name of the data folder under the system's per-user data location.
inline constexpr char CARPETA[] = "PlumaTono";
inline constexpr char NOMBRE_DB[] = "tocalia.db";

enum class Plataforma { Linux, Windows, MacOS };

// What the choice of data folder depends on; `actual()` reads the process.
struct Entorno {
    Plataforma plataforma = Plataforma::Linux;
    QString home;  // the user's home folder
    QString tocalia_home;  // TOCALIA_HOME
    QString appdata;  // APPDATA (Windows)
    QString xdg_data_home;  // XDG_DATA_HOME

    static Entorno actual();
};

// The data folder for an environment, without touching the disk.
QString carpeta_datos(const Entorno& entorno);

// The data folder of this process, created (0700, with missing parents) when
// absent. Throws std::runtime_error when it cannot be created.
QString app_home();

// app_home() + "tocalia.db"; the file itself is created by Database.
QString db_path();

}  // namespace tocalia::paths
