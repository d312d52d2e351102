#!/bin/bash
# The console scan timed as a whole process (start-up, checks, the scan, the
# summary), each pair run in turn A B A B with a warm cache; prints each one's
# median and the median of the pairwise ratios:
#  - the rescan of an unchanged library against `find -printf` listing the
#    same tree's sizes and times (goal: tocalia / find <= 1.5);
#  - the first scan of the tree into a database that knows its folders
#    against escaneo_pelado, the bare single-threaded TagLib + SQLite loop
#    (goal: bare / tocalia >= 1.5, on a machine with 4 or more cores).
#   bench/escaneo_proceso.sh [build/src/tocalia [build/bench/escaneo_pelado]]
#   TOCALIA_BENCH_ARCHIVOS  files in the tree (5500)
#   TOCALIA_BENCH_RONDAS    timed pairs of each kind (9)
set -euo pipefail

programa=$(realpath "${1:-build/src/tocalia}")
pelado=$(realpath "${2:-build/bench/escaneo_pelado}")
archivos=${TOCALIA_BENCH_ARCHIVOS:-5500}
rondas=${TOCALIA_BENCH_RONDAS:-9}
trabajo=$(mktemp -d)
trap 'rm -rf "$trabajo"' EXIT
arbol="$trabajo/musica"
export TOCALIA_HOME="$trabajo/datos"

# 50 artist folders with two albums each; copies of one short tagged MP3.
ffmpeg -loglevel error -f lavfi -i "sine=frequency=440:duration=1" -q:a 9 \
  -metadata title=Tono -metadata artist=Banda "$trabajo/tono.mp3"
for ((a = 0; a < 50; a++)); do
  mkdir -p "$arbol/artista$a/disco0" "$arbol/artista$a/disco1"
done
for ((i = 0; i < archivos; i++)); do
  cp "$trabajo/tono.mp3" "$arbol/artista$((i % 50))/disco$((i / 50 % 2))/tema$i.mp3"
done

# The database, one genre with the 50 artists, and the first scan.
"$programa" --escanear >/dev/null
{
  echo "INSERT INTO genres(name, code) VALUES ('Rock', '01');"
  for ((a = 0; a < 50; a++)); do
    echo "INSERT INTO artists(genre_id, name, folder) VALUES (1, 'Artista $a', '$arbol/artista$a');"
  done
} | sqlite3 "$TOCALIA_HOME/tocalia.db"
cp "$TOCALIA_HOME/tocalia.db" "$trabajo/plantilla.db" # knows the folders, no song yet
"$programa" --escanear | tail -n 3

ms() { # runs the command, prints its wall time in milliseconds
  local t0 t1
  t0=$(date +%s%N)
  "$@" >/dev/null
  t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000))
}
mediana() { sort -n | awk '{v[NR] = $1} END {print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2)}'; }

ms "$programa" --escanear >/dev/null # warm-up
ms find "$arbol" -type f -printf '%s %T@\n' >/dev/null
a=() b=() r=()
for ((n = 0; n < rondas; n++)); do
  x=$(ms "$programa" --escanear)
  y=$(ms find "$arbol" -type f -printf '%s %T@\n')
  a+=("$x") b+=("$y") r+=("$(awk -v x="$x" -v y="$y" 'BEGIN {printf "%.3f", x / y}')")
done

# First scans: a copy of the database that knows the folders, and a fresh one
# for the bare loop, made before each timed run.
primera() {
  rm -rf "$trabajo/primera" && mkdir "$trabajo/primera" && cp "$trabajo/plantilla.db" "$trabajo/primera/tocalia.db"
}
pelada() { rm -f "$trabajo/pelado.db" "$trabajo/pelado.db-wal" "$trabajo/pelado.db-shm"; }
c=() d=() q=()
for ((n = 0; n < rondas; n++)); do
  primera
  x=$(TOCALIA_HOME="$trabajo/primera" ms "$programa" --escanear)
  pelada
  y=$(ms "$pelado" "$arbol" "$trabajo/pelado.db")
  c+=("$x") d+=("$y") q+=("$(awk -v x="$x" -v y="$y" 'BEGIN {printf "%.3f", y / x}')")
done
[ "$(sqlite3 "$trabajo/primera/tocalia.db" 'SELECT COUNT(*) FROM songs')" = "$archivos" ] || {
  echo "la primera pasada no guardo $archivos canciones" >&2
  exit 1
}

printf '%s archivos, %s pares de cada clase, %s nucleos\n' "$archivos" "$rondas" "$(nproc)"
printf '  tocalia --escanear sin cambios: %.1f ms (mediana)\n' "$(printf '%s\n' "${a[@]}" | mediana | awk '{print $1 / 1000}')"
printf '  find -printf:                   %.1f ms (mediana)\n' "$(printf '%s\n' "${b[@]}" | mediana | awk '{print $1 / 1000}')"
printf '  cociente por pares:             %.2f (mediana; objetivo <= 1.5)\n' "$(printf '%s\n' "${r[@]}" | mediana)"
printf '  tocalia --escanear, primera vez: %.1f ms (mediana)\n' "$(printf '%s\n' "${c[@]}" | mediana | awk '{print $1 / 1000}')"
printf '  bucle pelado TagLib + SQLite:    %.1f ms (mediana)\n' "$(printf '%s\n' "${d[@]}" | mediana | awk '{print $1 / 1000}')"
printf '  pelado / tocalia por pares:      %.2f (mediana; objetivo >= 1.5)\n' "$(printf '%s\n' "${q[@]}" | mediana)"
