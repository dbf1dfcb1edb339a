#!/usr/bin/env bash
# Installs what is missing, builds the program it starts, and starts Pixmora.
set -euo pipefail
cd "$(dirname "$0")"
# A first build leaves the tests out (test.sh turns them on in the same tree).
options=(); [ -f build/CMakeCache.txt ] || options=(-DBUILD_TESTING=OFF)
tools/setup.sh --window build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}"
jobs=$(nproc 2>/dev/null || echo 2)
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  cmake --build build -j "$jobs" --target pixmora-cli
  echo "No display to open the window on; here is the command line instead."
  exec build/cli/pixmora-cli --help
fi
cmake --build build -j "$jobs" --target pixmora
exec build/app/pixmora "$@"
