// The interface module: the kiosk with its administration, and the console
// paths that draw (the code catalogue and the takings report as PDF). It is a
// shared module beside the program, loaded only for those paths, so the
// console scan starts without the widget, multimedia, network and chart
// libraries.
#pragma once

#include "app/consola.h"

namespace tocalia::app {

// The module's file, beside the program's executable, and its entry point.
inline constexpr char MODULO_INTERFAZ[] = "tocalia-interfaz.so";
inline constexpr char ENTRADA_INTERFAZ[] = "tocalia_interfaz";

// `--listado`, `--informe` or the kiosk, as `op` asks; the process's exit
// status. The data folder is checked here, by the module's own catalogue.
using EntradaInterfaz = int (*)(int argc, char** argv, const Opciones* op);

}  // namespace tocalia::app

extern "C" Q_DECL_EXPORT int tocalia_interfaz(int argc, char** argv, const tocalia::app::Opciones* op);
