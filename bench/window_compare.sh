#!/usr/bin/env bash
# The window against its command line: Open + Resample All + Tile on a 6000 x 4000 JPEG through the
# window (offscreen, every change painted) and through `pixmora-cli compare`, whole processes in one
# hyperfine run; the same commands in one process, controller against window; then the time to the
# first paint after opening a 300-frame GIF, how the window answers during long commands, and how
# long the comparison window takes to open on the photo's five results. Run from the project root
# after building build/.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
/usr/bin/python3 -c "import numpy, PIL" 2>/dev/null || need+=(python3-numpy python3-pil)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then apt-get install -y "${need[@]}"; else sudo apt-get install -y "${need[@]}"; fi
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen

tools/make_photo.py "$work/photo.jpg" 6000 4000
/usr/bin/python3 - "$work/photo.jpg" "$work/long.gif" <<'PY'
import sys
from PIL import Image
# 300 frames of 320 x 240: a window travelling across the photo.
src = Image.open(sys.argv[1]).resize((1600, 1067))
frames = [src.crop((4 * i, 300, 4 * i + 320, 540)).quantize(64) for i in range(300)]
frames[0].save(sys.argv[2], save_all=True, append_images=frames[1:], duration=40, loop=0)
PY

hyperfine -N -w 2 -r 15 --export-json "$work/runs.json" \
  -n "window: Open + Resample All + Tile" "$build/bench/window_bench run $work/photo.jpg" \
  -n "pixmora-cli compare" "$build/cli/pixmora-cli compare $work/photo.jpg $work/grid.png"
# Medians resist the other loads of a shared machine better than means.
/usr/bin/python3 - "$work/runs.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
w, c = r[0]["median"] * 1000, r[1]["median"] * 1000
print(f"medians: window {w:.1f} ms, pixmora-cli compare {c:.1f} ms, window/cli {w / c:.3f}")
PY
"$build/bench/window_bench" pair "$work/photo.jpg" 10
"$build/bench/window_bench" open "$work/long.gif"
tools/make_photo.py "$work/large.jpg" 16000 10667
"$build/bench/window_bench" responsive "$work/large.jpg"
"$build/bench/compare_window_bench" "$work/photo.jpg" 20
