#!/usr/bin/env bash
# The latency of one desktop thumbnail, as a file manager asks for it: `pixmora-thumbnailer -s 256`
# against gdk-pixbuf-thumbnailer (libgdk-pixbuf2.0-bin) on the same files, one process per file,
# timed by hyperfine. The inputs are the FILEs given, or else made here: photo-like JPEGs of 2, 8 and
# 24 megapixels (one with an EXIF orientation) and PNGs of 2 and 12 megapixels. Ends with a table.
# Usage: bench/thumbnailer_latency.sh [path/to/pixmora-thumbnailer] [size] [FILE...]
# Needs /usr/bin/python3 with PIL and numpy, hyperfine and gdk-pixbuf-thumbnailer.
set -euo pipefail
cd "$(dirname "$0")/.."
ours=$(realpath "${1:-build/cli/pixmora-thumbnailer}")
size=${2:-256}
shift $(( $# > 2 ? 2 : $# ))
theirs=$(command -v gdk-pixbuf-thumbnailer) || { echo "gdk-pixbuf-thumbnailer is not installed"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
inputs=()
for f in "$@"; do inputs+=("$(realpath "$f")"); done
if [ ${#inputs[@]} -eq 0 ]; then
  /usr/bin/python3 - "$work" <<'PY'
import os, sys
import numpy as np
from PIL import Image
out = sys.argv[1]
rng = np.random.default_rng(20)
def picture(w, h):
    small = rng.integers(0, 256, (h // 64, w // 64, 3), dtype=np.uint8)
    return Image.fromarray(small).resize((w, h), Image.BICUBIC)
for name, (w, h), turned in [("jpeg-2mp", (1728, 1152), False), ("jpeg-8mp", (3264, 2448), True),
                             ("jpeg-24mp", (6000, 4000), False)]:
    exif = Image.Exif()
    if turned:
        exif[274] = 6
    picture(w, h).save(os.path.join(out, name + ".jpg"), quality=88, exif=exif.tobytes())
for name, (w, h) in [("png-2mp", (1728, 1152)), ("png-12mp", (4240, 2832))]:
    picture(w, h).save(os.path.join(out, name + ".png"), compress_level=6)
PY
  inputs=("$work"/*.jpg "$work"/*.png)
fi

for f in "${inputs[@]}"; do
  name=$(basename "$f")
  echo "== $name"
  hyperfine -N --warmup 2 --min-runs 10 --style basic --export-json "$work/$name.json" \
    -n pixmora "$ours -s $size $f $work/ours.png" \
    -n gdk-pixbuf "$theirs -s $size $f $work/theirs.png" | grep -E "Time|±" || true
done

/usr/bin/python3 - "$work" "${inputs[@]}" <<'PY'
import json, os, sys
work, files = sys.argv[1], sys.argv[2:]
print("\n| input | pixmora-thumbnailer | gdk-pixbuf-thumbnailer | ratio |\n|---|---|---|---|")
for f in files:
    name = os.path.basename(f)
    r = {x["command"]: x["mean"] for x in json.load(open(os.path.join(work, name + ".json")))["results"]}
    print(f"| {name} | {r['pixmora'] * 1000:.1f} ms | {r['gdk-pixbuf'] * 1000:.1f} ms | "
          f"{r['gdk-pixbuf'] / r['pixmora']:.1f}x |")
PY
