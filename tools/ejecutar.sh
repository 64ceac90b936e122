#!/usr/bin/env bash
# Builds the program and runs it against the local stand-in of the service, on this desktop.
#
#   bash tools/ejecutar.sh [arguments for the program, e.g. --oculto]
#
# Installs the Debian packages it needs first (with sudo when not root), builds the linux preset,
# starts the stand-in in the background (it prints a link code and how to make an employee ask
# for a code and clock in), runs the program in the foreground and stops the stand-in when the
# program ends. CARPETA_CONSTRUCCION=<folder> builds elsewhere than build/linux; CONTROL=<port>
# moves the stand-in's control port (47444).
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
cd "$raiz"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "ejecutar.sh: no hay escritorio (DISPLAY o WAYLAND_DISPLAY); arráncalo desde una sesión gráfica." >&2
  exit 1
fi

bash tools/instalar_dependencias.sh

construccion=${CARPETA_CONSTRUCCION:-$raiz/build/linux}
cmake --preset linux -B "$construccion" >/dev/null
cmake --build "$construccion" --target orvane-didurodo -j 4

# The origin the build points at; the stand-in must listen on its port, with the build's certificate.
origen=$(sed -n 's/^ORIGEN_SERVICIO:[A-Z]*=//p' "$construccion/CMakeCache.txt")
local_activo=$(sed -n 's/^SERVICIO_LOCAL:[A-Z]*=//p' "$construccion/CMakeCache.txt")
case "$local_activo" in
  ON|on|1|TRUE|true|YES|yes) ;;
  *) echo "ejecutar.sh: esta construcción no usa el servicio local (SERVICIO_LOCAL=$local_activo)." >&2; exit 1 ;;
esac
puerto=$(printf '%s\n' "$origen" | sed -n 's|^https://[^/]*:\([0-9][0-9]*\)$|\1|p')
puerto=${puerto:-443}
certificados="$construccion/servicio"

servicio_pid=
parar_servicio() {
  if [ -n "$servicio_pid" ] && kill -0 "$servicio_pid" 2>/dev/null; then
    kill "$servicio_pid" 2>/dev/null || true
    wait "$servicio_pid" 2>/dev/null || true
  fi
}
trap parar_servicio EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

control=${CONTROL:-47444}
node tools/servicio/servicio.js --cert "$certificados/servidor.pem" --key "$certificados/servidor.key" \
  --puerto "$puerto" --control "$control" &
servicio_pid=$!

# Wait (at most 10 s) until its control port, the last it opens, listens, or report why it could not start.
for _ in $(seq 100); do
  if ! kill -0 "$servicio_pid" 2>/dev/null; then
    wait "$servicio_pid" || true
    servicio_pid=
    echo "ejecutar.sh: el servicio local no arrancó (¿están ocupados los puertos $puerto o $control?)." >&2
    exit 1
  fi
  if (exec 3<>"/dev/tcp/127.0.0.1/$control") 2>/dev/null; then break; fi
  sleep 0.1
done

sleep 0.2 # let its banner reach the terminal first
echo "Arrancando Orvane Verurav · Didurodo ($construccion/orvane-didurodo). Se cierra con «Salir» en su icono de la bandeja."
estado=0
"$construccion/orvane-didurodo" "$@" || estado=$?
exit "$estado"
