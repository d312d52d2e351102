#!/usr/bin/env bash
# Installs what is missing, builds, and starts the jukebox. Arguments go to the
# program (for example ./run.sh --ventana, ./run.sh --escanear).
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
# The same compiler cache as test.sh: inside the checkout, so a read-only
# $HOME does not break the build.
export CCACHE_DIR="${CCACHE_DIR:-$PWD/.cache/ccache}"
# The build is quiet when it works; when it fails its output is shown.
salida=$(mktemp)
if ! { cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
       cmake --build build --target tocalia; } >"$salida" 2>&1; then
  cat "$salida" >&2
  rm -f "$salida"
  echo "run.sh: the build failed (its output is above)" >&2
  exit 1
fi
rm -f "$salida"
exec build/src/tocalia "$@"
