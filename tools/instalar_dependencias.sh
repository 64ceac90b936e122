#!/usr/bin/env bash
# Installs what the build, the program and its tests need on Debian 12 (as root, or through sudo),
# and the packages named as arguments.
set -euo pipefail
paquetes=(
  build-essential cmake ninja-build pkg-config git ca-certificates openssl clang-format
  libgtk-3-dev libwebkit2gtk-4.1-dev nlohmann-json3-dev libbrotli-dev libssl-dev libcurl4-openssl-dev
  googletest libgtest-dev
  xvfb xauth openbox trayer xdotool x11-utils x11-apps imagemagick librsvg2-bin tesseract-ocr
  mutter xwayland dbus-daemon xterm
  mingw-w64 g++-mingw-w64-x86-64-posix wine wine64
  "$@"
)
# Node.js 20 or later is needed for the page's tests; Debian's own is used only where none is there.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then paquetes+=(nodejs npm); fi
como_root=()
if [ "$(id -u)" -ne 0 ]; then como_root=(sudo); fi
faltan=()
for p in "${paquetes[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || faltan+=("$p")
done
if [ "${#faltan[@]}" -gt 0 ]; then
  "${como_root[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${como_root[@]}" apt-get install -y -qq --no-install-recommends "${faltan[@]}"
fi
