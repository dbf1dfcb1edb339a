#!/usr/bin/env bash
# A whole collection into 128-pixel boxes: `pixmora-cli thumbnail` against vipsthumbnail (run by
# xargs with the same job count) and, on the JPEGs, against `djpeg -scale 1/8` (decoding only, no
# resample and no output file, so it is the floor for reduced-size JPEG decoding). The collection
# is made here: photo-like JPEGs of 2 ... 24 megapixels, a quarter of them with an EXIF
# orientation, and some PNGs; several files share each picture's content.
# Usage: bench/thumbnail_collection.sh [path/to/pixmora-cli] [files] [jobs...]
# Needs /usr/bin/python3 with PIL and numpy; vipsthumbnail (libvips-tools) is timed when present.
set -euo pipefail
cd "$(dirname "$0")/.."
cli=$(realpath "${1:-build/cli/pixmora-cli}")
files=${2:-200}
shift $(( $# > 2 ? 2 : $# ))
jobs=("$@")
[ ${#jobs[@]} -gt 0 ] || jobs=(1 4)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work/in" "$files" <<'PY'
import os, shutil, sys
import numpy as np
from PIL import Image
out, count = sys.argv[1], int(sys.argv[2])
os.makedirs(out)
rng = np.random.default_rng(20)
sizes = [(1728, 1152), (2448, 1632), (3000, 2000), (4032, 3024), (5184, 3456), (6000, 4000)]
bases = []
for i, (w, h) in enumerate(sizes * 2):
    small = rng.integers(0, 256, (h // 64, w // 64, 3), dtype=np.uint8)
    img = Image.fromarray(small).resize((w, h), Image.BICUBIC)
    exif = Image.Exif()
    if i % 4 == 1:
        exif[274] = 6
    jpeg = os.path.join(out, f"base{i}.jpg")
    img.save(jpeg, quality=88, exif=exif.tobytes())
    bases.append(jpeg)
    if i < 2:
        png = os.path.join(out, f"base{i}.png")
        img.resize((w // 2, h // 2)).save(png, compress_level=6)
        bases.append(png)
for n in range(count):
    src = bases[n % len(bases)]
    shutil.copyfile(src, os.path.join(out, f"img{n:04d}{os.path.splitext(src)[1]}"))
for b in bases:
    os.remove(b)
PY
cd "$work"
ls in/img* > list.txt
grep '\.jpg$' list.txt > jpegs.txt
echo "collection: $(wc -l < list.txt) files ($(wc -l < jpegs.txt) JPEGs), $(du -sh in | cut -f1)"

for j in "${jobs[@]}"; do
  cmds=("rm -rf in/tn; $cli thumbnail --files-from list.txt -s 128 -o 'tn/%s.jpg' --jobs $j")
  names=("pixmora-cli thumbnail, $j jobs")
  if command -v vipsthumbnail >/dev/null; then
    cmds+=("rm -rf in/vt; mkdir in/vt; xargs -P $j -n 16 vipsthumbnail -s 128 -o 'vt/%s.jpg' < list.txt")
    names+=("vipsthumbnail, $j jobs")
  fi
  cmds+=("xargs -P $j -I{} djpeg -scale 1/8 -outfile /dev/null {} < jpegs.txt")
  names+=("djpeg -scale 1/8 (JPEGs only), $j jobs")
  args=()
  for k in "${!cmds[@]}"; do args+=(-n "${names[$k]}" "${cmds[$k]}"); done
  hyperfine --warmup 1 --runs 3 "${args[@]}"
done

# The same run on the JPEGs alone, for the djpeg comparison, and the peak memory of one job.
for j in "${jobs[@]}"; do
  hyperfine --warmup 1 --runs 3 -n "pixmora-cli thumbnail, JPEGs only, $j jobs" \
    "rm -rf in/tn; $cli thumbnail --files-from jpegs.txt -s 128 -o 'tn/%s.jpg' --jobs $j"
done
/usr/bin/time -f "peak memory, 1 job: %M KiB" "$cli" thumbnail --files-from list.txt -s 128 -o 'tn/%s.jpg' --jobs 1 2>&1 | tail -1
