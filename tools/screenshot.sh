#!/usr/bin/env bash
# Makes docs/screenshot.png, docs/preview-800.png, docs/compare.png, docs/compare-difference.png and
# docs/screenshot-progress.png again: a rendered photo opened in the maximised window on a virtual
# 1600 x 900 display, after Resample All and Tile with the mouse resting on a result, after Resample All
# with a result in the preview at 800 %, the comparison window after Resample All (side by side with the
# loupe, and the heat map of method 1 against the reference), and during Resample All of a
# 96-megapixel photo (a larger one is beyond what the graphic classes may take).
set -euo pipefail
cd "$(dirname "$0")/.."
need=()
command -v xvfb-run >/dev/null || need+=(xvfb xauth)
/usr/bin/python3 -c "import numpy, PIL" 2>/dev/null || need+=(python3-numpy python3-pil)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then apt-get install -y "${need[@]}"; else sudo apt-get install -y "${need[@]}"; fi
fi
[ -x build/app/pixmora-screenshot ] || { tools/setup.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo && cmake --build build; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tools/make_photo.py "$work/photo.jpg" 1600 1067
shoot() {  # SCENE PHOTO OUTPUT
  xvfb-run -a -s "-screen 0 1600x900x24" build/app/pixmora-screenshot --scene "$1" "$2" "$work/shot.png"
  /usr/bin/python3 -c "import sys; from PIL import Image; Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2], optimize=True)" \
    "$work/shot.png" "$3"
  echo "$3"
}
shoot tile "$work/photo.jpg" docs/screenshot.png
shoot preview-800 "$work/photo.jpg" docs/preview-800.png
shoot compare "$work/photo.jpg" docs/compare.png
shoot compare-difference "$work/photo.jpg" docs/compare-difference.png
tools/make_photo.py "$work/large.jpg" 12000 8000
shoot busy "$work/large.jpg" docs/screenshot-progress.png
