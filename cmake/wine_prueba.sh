#!/usr/bin/env bash
# Runs a Windows test program under Wine for CTest. On a machine with every core busy, Wine has
# been seen, once in several hundred starts, to end at once with nothing run and nothing written.
# Such a start says so and is tried once more; any other ending is the program's own.
set -uo pipefail
salida=$(mktemp)
trap 'rm -f "$salida"' EXIT
for intento in 1 2; do
  wine "$@" 2>&1 | tee "$salida"
  codigo=${PIPESTATUS[0]}
  if [ "$codigo" -eq 0 ] || [ -s "$salida" ] || [ "$intento" -eq 2 ]; then
    exit "$codigo"
  fi
  echo "wine ended with status $codigo and no output before the program ran; starting it again" >&2
done
