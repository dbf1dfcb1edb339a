#!/usr/bin/env bash
# Installs the packages a build needs (when missing) and configures a build tree.
# Usage: tools/setup.sh [--window] BUILD_DIR [cmake options...]
#   --window: only what building and running the window needs (run.sh); without it, also the
#   compilers, sanitizer runtimes, test and benchmark libraries and the checkers that test.sh runs.
set -euo pipefail

# Building the engine, the window and pixmora-cli.
PACKAGES=(
  g++ cmake ninja-build pkg-config
  libpng-dev zlib1g-dev liblcms2-dev nettle-dev
  libjpeg62-turbo-dev libgif-dev libtiff-dev libwebp-dev libopenjp2-7-dev libexif-dev
  libraw-dev libheif-dev librsvg2-dev libpoppler-glib-dev libcairo2-dev
  qt6-base-dev fonts-dejavu-extra
)
# Testing: GoogleTest, digests (libssl), the CMYK ICC profile (libgs-common), the fixture makers,
# Google Benchmark and TurboJPEG for the benchmarks, the tools and peers the collection benchmarks run
# (bench/thumbnail_collection.sh), clang with its sanitizer and fuzzer runtimes, and the checkers of
# the installed files.
TEST_PACKAGES=(
  libgtest-dev libgmock-dev libssl-dev libgs-common
  libheif-examples libavif-bin librsvg2-bin
  libbenchmark-dev libturbojpeg0-dev
  python3-pil python3-numpy hyperfine time libvips-tools libjpeg-turbo-progs libgdk-pixbuf2.0-bin
  clang libclang-rt-14-dev
  desktop-file-utils appstream help2man
)

if [ "${1:-}" = "--window" ]; then
  shift
else
  PACKAGES+=("${TEST_PACKAGES[@]}")
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build_dir="$1"; shift
cmake -S "$(dirname "$0")/.." -B "$build_dir" -G Ninja "$@" >/dev/null
