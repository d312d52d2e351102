#!/usr/bin/env bash
# Checks that #include lines between the folders of src/ point one way:
#
#   ui (ui/, ui/screen/, ui/admin/) -> remote -> playback
#     -> library, updates, hardware -> core
#
# A file may include its own folder and any folder below it, never one above
# it nor a sibling at its own level. ui/ holds what both wings share, so it
# includes neither ui/screen/ nor ui/admin/; the administration may include
# the customer screen, never the other way (the program, in src/app/, hands
# the screen the administration it opens).
# Nothing under src/tocalia outside ui/ includes a Qt Widgets header.
# src/relay_server/ is a program of its own: from the jukebox it includes the
# relay protocol's message shapes only.
#
# Usage: scripts/revisar-capas.sh [SRC_DIR]   (default: src/ beside scripts/)
# Prints one line per offending include and exits 1 when there is any.
set -euo pipefail

src=${1:-"$(cd "$(dirname "$0")/.." && pwd)/src"}
[ -d "$src/tocalia" ] || { echo "revisar-capas: no existe $src/tocalia" >&2; exit 2; }

# The class headers of Qt Widgets and Qt Multimedia Widgets (QLabel, QVideoWidget, ...).
qt_headers=""
for d in /usr/include/*/qt6 /usr/include/qt6; do
  [ -d "$d/QtWidgets" ] && { qt_headers=$d; break; }
done
[ -n "$qt_headers" ] || { echo "revisar-capas: no se encuentran las cabeceras de Qt Widgets" >&2; exit 2; }
declare -A widget_header=()
for f in "$qt_headers"/QtWidgets/* "$qt_headers"/QtMultimediaWidgets/*; do
  name=${f##*/}
  case $name in *.h) continue ;; esac
  widget_header[$name]=1
done

level() {
  case $1 in
    core) echo 0 ;;
    library | updates | hardware) echo 1 ;;
    playback) echo 2 ;;
    remote) echo 3 ;;
    ui) echo 4 ;;
    ui/screen | ui/admin) echo 5 ;;
    *) echo -1 ;;
  esac
}

allowed() { # allowed FROM TO
  local from=$1 to=$2
  [ "$from" = "$to" ] && return 0
  case "$from:$to" in ui/admin:ui/screen) return 0 ;; ui/screen:ui/admin) return 1 ;; esac
  local lf lt
  lf=$(level "$from")
  lt=$(level "$to")
  [ "$lt" -ge 0 ] && [ "$lt" -lt "$lf" ]
}

fail=0
report() {
  echo "$1"
  fail=1
}

while IFS= read -r -d '' file; do
  rel=${file#"$src"/}
  folder=${rel#tocalia/}; folder=${folder%/*}
  while IFS= read -r line; do
    lineno=${line%%:*}
    line=${line#*:}
    [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*([\"\<])([^\"\>]+)[\"\>] ]] || continue
    target=${BASH_REMATCH[2]}
    where="$rel:$lineno: #include ${BASH_REMATCH[1]}$target"
    case $rel in
      relay_server/*)
        case $target in
          tocalia/remote/protocolo.h) ;;
          tocalia/*) report "$where: el servidor de relevo solo usa tocalia/remote/protocolo.h" ;;
        esac
        continue
        ;;
      tocalia/*) ;;
      *) continue ;;
    esac
    if [[ $target == tocalia/* ]]; then
      to=${target#tocalia/}; to=${to%/*}
      if [ "$(level "$to")" -lt 0 ]; then
        report "$where: carpeta desconocida '$to'"
      elif ! allowed "$folder" "$to"; then
        report "$where: '$folder' no puede incluir de '$to'"
      fi
    elif [[ $folder != ui && $folder != ui/* ]]; then
      base=${target#QtWidgets/}
      base=${base#QtMultimediaWidgets/}
      if [[ $target == QtWidgets* || $target == QtMultimediaWidgets* || -n ${widget_header[$base]:-} ]]; then
        report "$where: cabecera de widgets fuera de ui/"
      fi
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include' "$file" || true)
done < <(find "$src" \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)

[ $fail -eq 0 ] && echo "revisar-capas: las inclusiones siguen las capas"
exit $fail
