#!/usr/bin/env bash
# Builds the program and runs every test: the Linux build (native, page, stand-in and end-to-end
# tests) and the Windows build under Wine.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
cd "$raiz"
bash tools/instalar_dependencias.sh
npm ci --no-audit --no-fund --loglevel=error
# Our C++ follows the project's clang-format settings.
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
cmake --preset linux -DADVERTENCIAS_COMO_ERRORES=ON
cmake --build --preset linux -j "$(nproc)"
# Some native tests need a display; the end-to-end ones start their own.
xvfb-run -a -s "-screen 0 1280x800x24" ctest --preset linux
if [ -f .ci/windows.sh ]; then
  bash .ci/windows.sh
fi
