#!/usr/bin/env bash
# The Windows build (mingw-w64) and its tests under Wine, headless: a throw-away Wine prefix and
# an Xvfb display of its own, both gone at the end.
# Debian packages: mingw-w64 g++-mingw-w64-x86-64-posix wine wine64 xvfb xauth librsvg2-bin,
# plus cmake ninja-build g++ googletest nlohmann-json3-dev (tools/instalar_dependencias.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

trabajo=$(mktemp -d /tmp/orvane-windows.XXXXXX)
xvfb_pid=""
limpiar() {
  exec 4>&- 2>/dev/null || true
  wineserver -k >/dev/null 2>&1 || true
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$trabajo"
}
trap limpiar EXIT
trap 'exit 130' INT TERM HUP PIPE

export WINEPREFIX="$trabajo/prefijo" WINEARCH=win64 WINEDEBUG=-all LANG=C.UTF-8
unset WINESERVER

# A free display, chosen by Xvfb itself; windows and the notification area need one.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$trabajo/pantalla" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do
  [ -s "$trabajo/pantalla" ] && break
  sleep 0.1
done
[ -s "$trabajo/pantalla" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$trabajo/pantalla")"

# The prefix, the wineserver and its helpers before anything else, their output to /dev/null:
# otherwise every test pays for the start-up, and a helper that inherits a pipe can hang a run.
mkdir -p "$WINEPREFIX"
wineserver -p >/dev/null 2>&1
wine cmd /c exit >/dev/null 2>&1 || true
# Wine closes the session's desktop, and its explorer.exe, about a second after the last program
# on it ends, and starts it again for the next one; on a busy machine such a restart can fail,
# and from then on no window can be created. A console that waits on an open pipe keeps the desktop
# for the whole run (wineserver -k ends it).
mkfifo "$trabajo/escritorio"
wine cmd <"$trabajo/escritorio" >/dev/null 2>&1 &
exec 4>"$trabajo/escritorio"

cmake --preset windows
cmake --build --preset windows
ctest --preset windows
