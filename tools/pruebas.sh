#!/usr/bin/env bash
# Builds the program and runs every test: the Linux build (native, page, stand-in and end-to-end
# tests), the native tests again under the address and undefined-behaviour sanitizers, and the
# Windows build under Wine.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
cd "$raiz"
bash tools/instalar_dependencias.sh
npm ci --no-audit --no-fund --loglevel=error
# Our C++ follows the project's clang-format settings.
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
# Every include runs one way: shell -> framework <- backends.
node tools/capas.js
cmake --preset linux -DADVERTENCIAS_COMO_ERRORES=ON
cmake --build --preset linux -j "$(nproc)"
# Some native tests need a display; the end-to-end ones start their own.
xvfb-run -a -s "-screen 0 1280x800x24" ctest --preset linux
# The native unit and bridge tests once more, built with AddressSanitizer and
# UndefinedBehaviorSanitizer: only their test program is built.
cmake --preset asan
cmake --build --preset asan -j "$(nproc)"
xvfb-run -a -s "-screen 0 1280x800x24" ctest --preset asan
if [ -f .ci/windows.sh ]; then
  bash .ci/windows.sh
fi
