#!/bin/sh
# Small front for the stand-in's control port (CONTROL, 47444 by default); `uso` below lists
# the verbs.
set -eu

base="http://127.0.0.1:${CONTROL:-47444}/control"

# JSON text for a shell string: backslashes and double quotes escaped.
json_texto() {
  printf '"%s"' "$(printf '%s' "$1" | sed 's/\\/\\\\/g; s/"/\\"/g')"
}

# A count or a status goes into JSON unquoted: digits only. Checked before any JSON is built
# (an exit inside $(...) would not stop the script).
numeros() {
  for n in "$@"; do
    case "$n" in
      ''|*[!0-9]*) echo "control.sh: '$n' no es un número" >&2; exit 2 ;;
    esac
  done
}

uso() {
  cat >&2 <<'EOF2'
uso: control.sh <orden> ...   (puerto de control: CONTROL, 47444 si no se da)
  enlace                          nuevo código de enlace
  pedir <nombre> [#color]         una empleada pide un código; escribe su id
  quitar <id>                     la solicitud desaparece
  fichar <id>                     la empleada ha fichado
  pc on|off                       «Código del ordenador» encendido o apagado
  forzar <endpoint> <estado> [veces]
  retrasar <endpoint> <ms> [veces]
  cortar <endpoint> [veces]
  estado | registro | reiniciar
EOF2
  exit 2
}

post() { curl -sS -X POST "$base/$1" -d "${2:-}"; echo; }

verbo=${1:-}
[ "$#" -gt 0 ] && shift
case "$verbo" in
  enlace) post codigo-enlace ;;
  pedir)
    [ "$#" -ge 1 ] || uso
    if [ "$#" -ge 2 ]; then
      post solicitud "{\"name\":$(json_texto "$1"),\"color_hex\":$(json_texto "$2")}"
    else
      post solicitud "{\"name\":$(json_texto "$1")}"
    fi ;;
  quitar) [ "$#" -ge 1 ] || uso; curl -sS -X DELETE "$base/solicitud/$1"; echo ;;
  fichar) [ "$#" -ge 1 ] || uso; post "fichar/$1" ;;
  pc)
    case "${1:-}" in
      on) post codigo-pc '{"activo":true}' ;;
      off) post codigo-pc '{"activo":false}' ;;
      *) uso ;;
    esac ;;
  forzar)
    [ "$#" -ge 2 ] || uso
    numeros "$2" "${3:-1}"
    post forzar "{\"endpoint\":$(json_texto "$1"),\"estado\":$2,\"veces\":${3:-1}}" ;;
  retrasar)
    [ "$#" -ge 2 ] || uso
    numeros "$2" "${3:-1}"
    post retrasar "{\"endpoint\":$(json_texto "$1"),\"ms\":$2,\"veces\":${3:-1}}" ;;
  cortar)
    [ "$#" -ge 1 ] || uso
    numeros "${2:-1}"
    post cortar "{\"endpoint\":$(json_texto "$1"),\"veces\":${2:-1}}" ;;
  estado) curl -sS "$base/estado"; echo ;;
  registro) curl -sS "$base/registro"; echo ;;
  reiniciar) post reiniciar ;;
  *) uso ;;
esac
