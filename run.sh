#!/usr/bin/env bash
# Installs what is missing, builds, and starts Pixmora.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc 2>/dev/null || echo 2)"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display to open the window on; here is the command line instead."
  exec build/cli/pixmora-cli --help
fi
exec build/app/pixmora "$@"
