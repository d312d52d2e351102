#!/usr/bin/env bash
# Turns a Debian 12 computer into a jukebox cabinet: installs the packages the
# program needs, creates (or reuses) a dedicated user in the group dialout,
# unpacks the package into that user's home (a folder the user owns, so the
# self-update can replace it without administrator rights), installs the icon
# and a menu entry, and starts the program at log-in through XDG autostart.
# With --autologin the display manager (LightDM or GDM) logs that user in by
# itself into an X session of its own that runs the program and nothing else
# (no window manager, panel or desktop key bindings), starts it again when it
# ends abnormally and never blanks the screen; a normal end (099, Ctrl+Shift+Q
# with the code) ends the session at the login screen. Running it again with the
# same options changes nothing; --quitar undoes it and keeps the data folder.
#
# Run as root:  instalar-kiosco.sh [--paquete PlumaTono-X.Y.Z.zip|CARPETA]
#                   [--usuario tocalia] [--autologin] [--quitar]
# --raiz DIR writes every path under DIR and leaves the system's packages and
# accounts alone (for tests; the user must exist).
set -euo pipefail

aqui=$(cd "$(dirname "$0")" && pwd)
usuario=tocalia
paquete=
autologin=0
quitar=0
raiz=

uso() {
  sed -n '/^# Run as root:/,/^# accounts alone/p' "$0" | sed 's/^# \{0,1\}//'
}
falla() {
  echo "instalar-kiosco: $*" >&2
  exit 1
}

while [ $# -gt 0 ]; do
  case $1 in
    --usuario) usuario=${2:?--usuario necesita un nombre}; shift 2 ;;
    --paquete) paquete=${2:?--paquete necesita un archivo o carpeta}; shift 2 ;;
    --autologin) autologin=1; shift ;;
    --quitar) quitar=1; shift ;;
    --raiz) raiz=${2:?--raiz necesita una carpeta}; shift 2 ;;
    -h | --help) uso; exit 0 ;;
    *) uso >&2; falla "opcion desconocida: $1" ;;
  esac
done

[[ $usuario =~ ^[a-z_][a-z0-9_-]{0,31}$ ]] || falla "nombre de usuario no valido: $usuario"
if [ -n "$raiz" ]; then
  mkdir -p "$raiz"
  raiz=$(cd "$raiz" && pwd)
elif [ "$(id -u)" -ne 0 ]; then
  falla "hay que correrlo como root (por ejemplo: sudo $0)"
fi

# Files are written only when their content or mode differs, so a second run
# touches nothing.
cambios=0
# Without root (tests under --raiz) everything belongs to the caller.
duenio_de() { if [ "$(id -u)" -eq 0 ]; then echo "$1"; else id -un; fi; }
poner() { # poner ORIGEN DESTINO MODO DUENIO
  local origen=$1 destino=$2 modo=$3 duenio
  duenio=$(duenio_de "$4")
  if [ -f "$destino" ] && cmp -s "$origen" "$destino" &&
    [ "$(stat -c '%a %U' "$destino")" = "${modo#0} $duenio" ]; then
    return 0
  fi
  install -D -m "$modo" -o "$duenio" -g "$(id -gn "$duenio")" "$origen" "$destino"
  echo "  escrito $destino"
  cambios=1
}
carpeta() { # carpeta RUTA MODO DUENIO
  local duenio
  duenio=$(duenio_de "$3")
  if [ ! -d "$1" ]; then
    install -d -m "$2" -o "$duenio" -g "$(id -gn "$duenio")" "$1"
    echo "  creada $1/"
    cambios=1
  fi
}
texto() { # texto DESTINO MODO DUENIO < contenido
  local tmp
  tmp=$(mktemp)
  cat >"$tmp"
  poner "$tmp" "$1" "$2" "$3"
  rm -f "$tmp"
}
enlace() { # enlace DESTINO_DEL_ENLACE RUTA DUENIO
  local duenio
  duenio=$(duenio_de "$3")
  if [ -L "$2" ] && [ "$(readlink "$2")" = "$1" ]; then
    return 0
  fi
  rm -f -- "$2"
  ln -s -- "$1" "$2"
  chown -h "$duenio:$(id -gn "$duenio")" "$2"
  echo "  enlace $2 -> $1"
  cambios=1
}
borrar() {
  local f
  for f in "$@"; do
    if [ -e "$f" ] || [ -L "$f" ]; then
      rm -rf -- "$f"
      echo "  borrado $f"
    fi
  done
}

# --- the account -----------------------------------------------------------
if [ -z "$raiz" ] && [ $quitar -eq 0 ]; then
  if ! id "$usuario" >/dev/null 2>&1; then
    useradd --create-home --shell /bin/bash --groups dialout "$usuario"
    echo "  usuario $usuario creado (sin clave: pongale una con 'passwd $usuario' si la quiere)"
    cambios=1
  elif ! id -nG "$usuario" | tr ' ' '\n' | grep -qx dialout; then
    usermod -aG dialout "$usuario"
    echo "  usuario $usuario agregado al grupo dialout"
    cambios=1
  fi
fi
entrada=$(getent passwd "$usuario") || falla "no existe el usuario $usuario"
casa_real=$(echo "$entrada" | cut -d: -f6)
casa="$raiz$casa_real"
instalado="$casa/PlumaTono"

lightdm="$raiz/etc/lightdm/lightdm.conf.d/50-plumatono.conf"
gdm="$raiz/etc/gdm3/daemon.conf"
gdm_antes="$gdm.antes-plumatono"
menu="$raiz/usr/share/applications/plumatono.desktop"
icono="$raiz/usr/share/icons/hicolor/256x256/apps/plumatono.png"
autostart="$casa/.config/autostart/plumatono.desktop"
pantalla_auto="$casa/.config/autostart/plumatono-pantalla.desktop"
pantalla="$casa/.local/bin/plumatono-pantalla"
en_path="$casa/.local/bin/PlumaTono"
sesion="$raiz/usr/share/xsessions/plumatono.desktop"
sesion_programa="$raiz/usr/local/bin/plumatono-sesion"
cuentas="$raiz/var/lib/AccountsService/users/$usuario"
cuentas_antes="$cuentas.antes-plumatono"

# --- undo ------------------------------------------------------------------
if [ $quitar -eq 1 ]; then
  echo "Quitando Pluma Tono del usuario $usuario (la carpeta de datos se conserva)"
  borrar "$instalado" "$en_path" "$autostart" "$pantalla_auto" "$pantalla" "$menu" "$icono" "$lightdm" \
    "$sesion" "$sesion_programa"
  for f in "$gdm" "$cuentas"; do
    if [ -f "$f.antes-plumatono" ]; then
      mv -f -- "$f.antes-plumatono" "$f"
      echo "  restaurado $f"
    elif [ "$f" = "$cuentas" ] && [ -f "$f" ] && grep -qx 'XSession=plumatono' "$f"; then
      borrar "$f"
    fi
  done
  exit 0
fi

# --- the runtime packages --------------------------------------------------
if [ -z "$raiz" ]; then
  deps="$aqui/deps.sh"
  [ -x "$deps" ] || falla "falta $deps junto a este script"
  "$deps" --ejecucion
fi

# --- the package -----------------------------------------------------------
trabajo=$(mktemp -d)
trap 'rm -rf "$trabajo"' EXIT
chmod 0755 "$trabajo"  # the user reads the new program's version from here
if [ -z "$paquete" ]; then
  # Shipped inside an unpacked package: install the folder it sits in.
  [ -x "$aqui/PlumaTono" ] || falla "indica el paquete con --paquete PlumaTono-<version>.zip"
  paquete=$aqui
fi
if [ -d "$paquete" ]; then
  origen=$(cd "$paquete" && pwd)
else
  [ -f "$paquete" ] || falla "no existe el paquete $paquete"
  unzip -q "$paquete" -d "$trabajo/zip" || falla "no se pudo abrir el paquete $paquete"
  origen=$(find "$trabajo/zip" -mindepth 1 -maxdepth 2 -type f -name PlumaTono -printf '%h\n' | head -n 1)
fi
[ -n "$origen" ] && [ -f "$origen/PlumaTono" ] || falla "el paquete $paquete no contiene PlumaTono"

version_de() { # the "Pluma Tono X.Y.Z" line of --help, run as the user, never as root
  local programa=$1
  [ -x "$programa" ] || return 0
  local correr=("$programa" --help)
  if [ "$(id -u)" -eq 0 ] && [ "$usuario" != root ]; then
    correr=(runuser -u "$usuario" -- "$programa" --help)
  fi
  { QT_QPA_PLATFORM=offscreen "${correr[@]}" 2>/dev/null || true; } | sed -n 's/^Pluma Tono \([0-9][0-9.]*\)$/\1/p' | head -n 1
}
nueva=$(version_de "$origen/PlumaTono")
actual=$(version_de "$instalado/PlumaTono")
echo "Instalando Pluma Tono ${nueva:-?} para el usuario $usuario en $instalado"

carpeta "$casa" 0755 "$usuario"
carpeta "$instalado" 0755 "$usuario"
if [ -n "$actual" ] && [ -n "$nueva" ] && [ "$actual" != "$nueva" ] &&
  [ "$(printf '%s\n%s\n' "$actual" "$nueva" | sort -V | tail -n 1)" = "$actual" ]; then
  # The self-update already brought a newer version: keep it.
  echo "  ya esta instalada la version $actual, mas nueva que $nueva: se conserva"
else
  while IFS= read -r -d '' f; do
    rel=${f#"$origen"/}
    case $rel in instalar-kiosco.sh | deps.sh) modo=0755 ;; *) modo=$( [ -x "$f" ] && echo 0755 || echo 0644) ;; esac
    d=$(dirname "$instalado/$rel")
    [ -d "$d" ] || carpeta "$d" 0755 "$usuario"
    poner "$f" "$instalado/$rel" "$modo" "$usuario"
  done < <(find "$origen" -type f -print0 | sort -z)
fi

# The user's own PATH (Debian's ~/.profile adds ~/.local/bin) reaches the
# program by its name; the link resolves, so the self-update still finds the
# folder the program lives in.
carpeta "$casa/.local" 0755 "$usuario"
carpeta "$casa/.local/bin" 0755 "$usuario"
enlace "$casa_real/PlumaTono/PlumaTono" "$en_path" "$usuario"

# --- icon and menu entry ---------------------------------------------------
if [ -f "$origen/favicon.ico" ]; then
  # The largest picture of the icon file, as the PNG desktops look for.
  ffmpeg -v error -y -i "$origen/favicon.ico" -frames:v 1 "$trabajo/plumatono.png" ||
    falla "no se pudo convertir el icono"
  poner "$trabajo/plumatono.png" "$icono" 0644 root
fi
texto "$menu" 0644 root <<EOF
[Desktop Entry]
Type=Application
Name=Pluma Tono
Comment=Tocalia digital para bares
Exec=$casa_real/PlumaTono/PlumaTono
Icon=plumatono
Terminal=false
Categories=AudioVideo;Audio;Player;
EOF

# --- start at log-in -------------------------------------------------------
carpeta "$casa/.config" 0700 "$usuario"
carpeta "$casa/.config/autostart" 0755 "$usuario"
texto "$autostart" 0644 "$usuario" <<EOF
[Desktop Entry]
Type=Application
Name=Pluma Tono
Comment=Arranca la tocalia al iniciar la sesion
Exec=$casa_real/PlumaTono/PlumaTono
Icon=plumatono
Terminal=false
X-GNOME-Autostart-enabled=true
EOF

# --- automatic log-in and a screen that never blanks -----------------------
sin_gestor=0
if [ $autologin -eq 1 ]; then
  # The session keeps the screen on itself: no desktop autostart for that.
  borrar "$pantalla_auto" "$pantalla"
  texto "$sesion_programa" 0755 root <<'EOF'
#!/bin/sh
# The cabinet's X session (written by instalar-kiosco.sh): the jukebox and
# nothing else, so no window manager, panel or desktop key binding can close
# it, switch away from it or open a menu over it.
# A normal end of the program (099 or Ctrl+Shift+Q with the operator code, a
# power-off) ends the session and the display manager shows its login
# screen; any other end (a crash, a signal) starts the program again. An
# update closes the program too: its script copies the new version in, and
# this session starts it.
PROGRAMA="$HOME/PlumaTono/PlumaTono"
# The data folder as the program finds it, and its update scripts' path as a
# pattern (its own special characters escaped).
DATOS=${TOCALIA_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/PlumaTono}
ACTUALIZADOR="$(printf '%s' "$DATOS" | sed 's/[][\\.*^$+?(){}|]/\\&/g')/actualizaciones/aplicar-[^/]*/actualizar\.sh"
export PLUMATONO_SESION=1
xset s off -dpms s noblank 2>/dev/null
huella() { stat -L -c '%s %Y' "$PROGRAMA" 2>/dev/null; }
while :; do
  antes=$(huella)
  "$PROGRAMA"
  estado=$?
  if [ "$estado" -eq 0 ]; then
    actualizando=0
    while pgrep -u "$(id -u)" -f "$ACTUALIZADOR" >/dev/null 2>&1; do
      actualizando=1
      sleep 1
    done
    if [ "$actualizando" -eq 0 ] && [ "$(huella)" = "$antes" ]; then
      exit 0
    fi
  else
    sleep 2
  fi
done
EOF
  texto "$sesion" 0644 root <<EOF
[Desktop Entry]
Type=Application
Name=Pluma Tono
Comment=Solo la tocalia, sin escritorio
Exec=/usr/local/bin/plumatono-sesion
TryExec=/usr/local/bin/plumatono-sesion
DesktopNames=PlumaTono
EOF
  if [ -d "$raiz/etc/lightdm" ]; then
    texto "$lightdm" 0644 root <<EOF
# Written by instalar-kiosco.sh: the cabinet logs its jukebox user in by itself.
[Seat:*]
autologin-user=$usuario
autologin-user-timeout=0
autologin-session=plumatono
xserver-command=X -s 0 -dpms
EOF
  elif [ -f "$gdm" ]; then
    # Keep the operator's file as it was, to put it back with --quitar.
    if [ ! -f "$gdm_antes" ]; then
      cp -p -- "$gdm" "$gdm_antes"
    fi
    awk -v u="$usuario" '
      function claves() { print "AutomaticLoginEnable=true"; print "AutomaticLogin=" u; print "WaylandEnable=false"; hecho = 1 }
      /^\[daemon\]/ { print; claves(); en = 1; next }
      /^\[/ { en = 0 }
      en && /^[ \t]*#?[ \t]*(AutomaticLoginEnable|AutomaticLogin|WaylandEnable)[ \t]*=/ { next }
      { print }
      END { if (!hecho) { print "[daemon]"; claves() } }
    ' "$gdm_antes" >"$trabajo/daemon.conf"
    poner "$trabajo/daemon.conf" "$gdm" 0644 root
    # GDM takes the session of an automatic log-in from AccountsService.
    if [ -f "$cuentas" ] && [ ! -f "$cuentas_antes" ] && ! grep -qx 'XSession=plumatono' "$cuentas"; then
      cp -p -- "$cuentas" "$cuentas_antes"
    fi
    base=/dev/null
    [ -f "$cuentas_antes" ] && base=$cuentas_antes
    awk '
      function claves() { print "Session=plumatono"; print "XSession=plumatono"; hecho = 1 }
      /^\[User\]/ { print; claves(); en = 1; next }
      /^\[/ { en = 0 }
      en && /^[ \t]*(Session|XSession)[ \t]*=/ { next }
      { print }
      END { if (!hecho) { print "[User]"; claves(); print "SystemAccount=false" } }
    ' "$base" >"$trabajo/cuenta"
    poner "$trabajo/cuenta" "$cuentas" 0644 root
  else
    sin_gestor=1
  fi
fi

[ $cambios -eq 0 ] && echo "  nada que cambiar: ya estaba instalado"
if [ $sin_gestor -eq 1 ]; then
  falla "no se encontro LightDM ni GDM para el inicio automatico: instale uno (apt-get install lightdm) y vuelva a correr este script con --autologin"
fi
if [ $autologin -eq 1 ]; then
  echo "Listo. Al arrancar, el equipo entra solo en la sesion Pluma Tono de $usuario: la tocalia y nada mas."
else
  echo "Listo. Al iniciar la sesion de $usuario arranca la tocalia."
fi
