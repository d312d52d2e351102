#!/bin/bash
# The console rescan of an unchanged library timed as a whole process
# (start-up, checks, the scan, the summary) against `find -printf` listing the
# same tree's sizes and times, run in turn A B A B with a warm cache; prints
# each one's median and the median of the pairwise ratios (goal <= 1.5).
#   bench/escaneo_proceso.sh [build/src/tocalia]
#   TOCALIA_BENCH_ARCHIVOS  files in the tree (5500)
#   TOCALIA_BENCH_RONDAS    timed pairs (9)
set -euo pipefail

programa=$(realpath "${1:-build/src/tocalia}")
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
printf '%s archivos, %s pares\n' "$archivos" "$rondas"
printf '  tocalia --escanear sin cambios: %.1f ms (mediana)\n' "$(printf '%s\n' "${a[@]}" | mediana | awk '{print $1 / 1000}')"
printf '  find -printf:                   %.1f ms (mediana)\n' "$(printf '%s\n' "${b[@]}" | mediana | awk '{print $1 / 1000}')"
printf '  cociente por pares:             %.2f (mediana; objetivo <= 1.5)\n' "$(printf '%s\n' "${r[@]}" | mediana)"
