#!/usr/bin/env bash
# Whole-process loading for a thumbnail box: `pixmora-cli info --box 100x100` on a 6000 x 4000
# JPEG (decoded at 1/8) against `djpeg -scale 1/8` of the same file, in one hyperfine run.
# Usage: bench/info_box.sh [path/to/pixmora-cli] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
cli=${1:-build/cli/pixmora-cli}
runs=${2:-40}

need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
command -v djpeg >/dev/null || need+=(libjpeg-turbo-progs)
command -v vips >/dev/null || need+=(libvips-tools)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
  $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A photo-like test image: smoothed noise in each band, saved at quality 90.
for b in r g b; do
  vips gaussnoise "$work/$b.v" 6000 4000 --mean 128 --sigma 60
  vips gaussblur "$work/$b.v" "$work/${b}s.v" 2
done
vips bandjoin "$work/rs.v $work/gs.v $work/bs.v" "$work/rgb.v"
vips cast "$work/rgb.v" "$work/rgb8.v" uchar
vips jpegsave "$work/rgb8.v" "$work/photo.jpg" --Q 90
rm -f "$work"/*.v

"$cli" info --box 100x100 "$work/photo.jpg"
hyperfine -N --warmup 5 --runs "$runs" \
  -n "pixmora-cli info --box 100x100" "$cli info --box 100x100 $work/photo.jpg" \
  -n "djpeg -scale 1/8" "djpeg -scale 1/8 -outfile /dev/null $work/photo.jpg"
