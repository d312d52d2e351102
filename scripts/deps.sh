#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the program need.
# The single list of dependencies: run.sh, test.sh and CI all call it.
# Silent and quick when everything is present; one apt-get update otherwise.
# With --ejecucion it installs only what the packaged program needs to run
# (what scripts/instalar-kiosco.sh puts on a cabinet), not compilers or tests.
set -euo pipefail

# What the program needs at run time on a cabinet.
RUNTIME_PACKAGES=(
  # Qt libraries and the X11 platform plugin (libqt6gui6), SVG logos
  libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libqt6multimedia6 libqt6multimediawidgets6
  libqt6serialport6 libqt6svg6 libqt6opengl6 libqt6websockets6
  # playback back end and codecs; ALSA's output for a cabinet without a sound
  # server (the player keeps JACK, OpenAL and OSS away; the sound server's
  # output comes with plugins-good)
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  gstreamer1.0-alsa libgstreamer1.0-0
  # libraries
  libsqlite3-0 libtag1v5 libzip4 libqrencode4 libssl3 ca-certificates
  # Qt's own Spanish (standard buttons, file dialog, network errors); report charts
  qt6-translations-l10n libqt6charts6
  # loudness measurement; unpacking updates is done by the program itself
  ffmpeg
  # the installer and the kiosk session: unpack the package, keep the screen
  # on, tell an update's script from a normal end
  unzip x11-xserver-utils procps
)

PACKAGES=(
  # toolchain
  g++ cmake ninja-build ccache pkg-config
  # Qt: core, widgets, network, multimedia, serial port, SVG
  qt6-base-dev qt6-multimedia-dev qt6-serialport-dev qt6-svg-dev libssl3
  # the relay server: one port for the phone page, its API and the jukeboxes' WebSocket
  qt6-httpserver-dev qt6-websockets-dev
  # Qt's own Spanish texts; the statistics tab's and the report's charts
  qt6-translations-l10n qt6-charts-dev
  # the relay past one process: the broker, its C client
  nats-server libnats-dev
  # playback back end and codecs; ALSA's output for a cabinet without a sound
  # server (the player keeps JACK, OpenAL and OSS away; the sound server's
  # output comes with plugins-good)
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  gstreamer1.0-alsa
  # libraries (GStreamer's own headers: the player keeps tag events from Qt's sinks)
  libsqlite3-dev libtag1-dev libzip-dev nlohmann-json3-dev libqrencode-dev libgstreamer1.0-dev
  # the root bundle compiled into the program
  ca-certificates
  # loudness measurement and test media
  ffmpeg
  # tests: framework, real peers and tools
  googletest libgtest-dev libgmock-dev openssl socat zbar-tools sqlite3 xvfb xdotool
  # the phone page in a real browser; the printed catalogue read back
  chromium chromium-driver poppler-utils
  # benchmarks and fuzzing; node + ws run the relay bench's anchor (bench/relay_ancla.js)
  libbenchmark-dev clang-14 libclang-rt-14-dev nodejs node-ws
  # the kiosk installer's tests; a window manager for the close and focus tests; the code-format check
  unzip x11-xserver-utils openbox clang-format-14
)
if [ "${1:-}" = "--ejecucion" ]; then
  PACKAGES=("${RUNTIME_PACKAGES[@]}")
elif [ $# -gt 0 ]; then
  echo "uso: deps.sh [--ejecucion]" >&2
  exit 2
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "deps.sh: faltan paquetes (${missing[*]}) y no hay sudo" >&2; exit 1; }
  SUDO=(sudo)
fi
echo "deps.sh: instalando ${missing[*]}" >&2
"${SUDO[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
