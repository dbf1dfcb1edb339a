#!/usr/bin/env bash
# Installs what is missing, builds, and starts Pixmora.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc 2>/dev/null || echo 2)"
if [ -x build/app/pixmora ]; then
  exec build/app/pixmora "$@"
fi
# Until the window lands, the engine is reached through its command line.
exec build/cli/pixmora-cli --help
