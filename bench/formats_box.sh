#!/usr/bin/env bash
# Whole-process loading for a thumbnail box of the camera raw and HEIC readers: `pixmora-cli info
# --box 100x100` against `vipsthumbnail -s 100x100` on the same files, in one hyperfine run. The
# inputs are made here: a 24-megapixel DNG (6000 x 4000 mosaic) with a full-size preview JPEG and a
# 160 x 120 thumbnail, and a 12-megapixel HEIC (4032 x 3024) with a 320-pixel thumbnail, both from
# photo-like smoothed noise. The 200 x 200 box passes over the raw thumbnail (too small for it) to
# the preview, decoded at 1/8.
# Usage: bench/formats_box.sh [path/to/pixmora-cli] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
cli=${1:-build/cli/pixmora-cli}
runs=${2:-20}

need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
command -v vipsthumbnail >/dev/null || need+=(libvips-tools)
command -v heif-enc >/dev/null || need+=(libheif-examples)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
  $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work" <<'PY'
import io, os, subprocess, sys
import numpy as np
from PIL import Image, ImageFilter
sys.path.insert(0, "tools")
import make_format_fixtures as fx
work = sys.argv[1]
rng = np.random.default_rng(7)
def photo(w, h):
    small = rng.integers(0, 256, (h // 8, w // 8, 3), dtype=np.uint8)
    return Image.fromarray(small).resize((w, h), Image.BILINEAR).filter(ImageFilter.GaussianBlur(2))
big = photo(6000, 4000)
rgb = np.asarray(big).astype(np.uint16) * 64
cfa = np.empty((4000, 6000), np.uint16)
cfa[0::2, 0::2] = rgb[0::2, 0::2, 0]
cfa[0::2, 1::2] = rgb[0::2, 1::2, 1]
cfa[1::2, 0::2] = rgb[1::2, 0::2, 1]
cfa[1::2, 1::2] = rgb[1::2, 1::2, 2]
def jpeg(im):
    b = io.BytesIO(); im.save(b, format="JPEG", quality=90); return b.getvalue()
with open(os.path.join(work, "photo.dng"), "wb") as f:
    f.write(fx.dng(cfa.astype("<u2").tobytes(), 6000, 4000, jpeg(big), jpeg(big.resize((160, 120)))))
photo(4032, 3024).save(os.path.join(work, "photo.png"))
subprocess.run(["heif-enc", "-q", "85", "-t", "320", os.path.join(work, "photo.png"), "-o",
                os.path.join(work, "photo.heic")], check=True, capture_output=True)
PY
ls -l "$work"/photo.dng "$work"/photo.heic
for f in photo.dng photo.heic; do "$cli" info --box 100x100 "$work/$f"; done
"$cli" info --box 200x200 "$work/photo.dng"
hyperfine -N --warmup 3 --runs "$runs" \
  -n "pixmora raw 100x100" "$cli info --box 100x100 $work/photo.dng" \
  -n "vipsthumbnail raw 100x100" "vipsthumbnail $work/photo.dng -s 100x100 -o $work/v1.jpg" \
  -n "pixmora raw 200x200" "$cli info --box 200x200 $work/photo.dng" \
  -n "vipsthumbnail raw 200x200" "vipsthumbnail $work/photo.dng -s 200x200 -o $work/v2.jpg" \
  -n "pixmora heic 100x100" "$cli info --box 100x100 $work/photo.heic" \
  -n "vipsthumbnail heic 100x100" "vipsthumbnail $work/photo.heic -s 100x100 -o $work/v3.jpg"
