#!/usr/bin/env bash
# Installs the packages the build needs (when missing) and configures a build tree.
# Usage: tools/setup.sh BUILD_DIR [cmake options...]
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libpng-dev zlib1g-dev liblcms2-dev
  libjpeg62-turbo-dev libgif-dev libtiff-dev libwebp-dev libopenjp2-7-dev libexif-dev libssl-dev libturbojpeg0-dev
  libgs-common
  libraw-dev libheif-dev libheif-examples libavif-bin librsvg2-dev librsvg2-bin libpoppler-glib-dev libcairo2-dev
  clang libclang-rt-14-dev
  qt6-base-dev fonts-dejavu-extra
)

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
