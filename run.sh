#!/usr/bin/env bash
# Installs what is missing, builds, and starts the jukebox. Arguments go to the
# program (for example ./run.sh --ventana, ./run.sh --escanear).
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target tocalia >/dev/null
exec build/src/tocalia "$@"
