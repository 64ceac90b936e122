#!/usr/bin/env bash
# Builds the program and its floor (bench/suelo.cpp) and holds one against the other: start-up,
# memory, CPU and wake-ups at rest, the CPU of a shown code, an employee's wait for her PIN and
# the web process's growth per 100 codes, interleaved over several rounds, printed as one table
# with the ratios. Not a test: it takes about 18 minutes a round and needs the stand-in's port
# (47443) to itself.
#
#   bash tools/banco.sh [--rondas 5] [--inactivo 60] [--codigo 20] [--codigos 60] [--json FILE]
#                       [--solo programa|suelo]
#
# CARPETA_CONSTRUCCION=<folder> builds elsewhere than build/banco.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
cd "$raiz"
bash tools/instalar_dependencias.sh libbenchmark-dev libx11-dev libxdamage-dev
npm ci --no-audit --no-fund --loglevel=error
construccion=${CARPETA_CONSTRUCCION:-$raiz/build/banco}
cmake --preset linux -B "$construccion" -DBENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$construccion" --target orvane-didurodo suelo vigia -j 4
exec node bench/banco.js --programa "$construccion/orvane-didurodo" --suelo "$construccion/bench/suelo" \
  --vigia "$construccion/bench/vigia" --servicio "$construccion/servicio" "$@"
