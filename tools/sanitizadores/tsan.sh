#!/usr/bin/env bash
# The HTTP facility, the task pool, the bridge, the application and the single-instance tests
# under ThreadSanitizer, with an Xvfb display of their own for the web views. Run by hand: it
# takes a few minutes on top of the test command.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset tsan
cmake --build --preset tsan
xvfb-run -a -s "-screen 0 1280x800x24" ctest --preset tsan "$@"
