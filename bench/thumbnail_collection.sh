#!/usr/bin/env bash
# A whole collection into 128-pixel boxes, with the same job count on each side: `pixmora-cli
# thumbnail --jobs J` against vipsthumbnail run by `xargs -P J -n 16` (each process on one thread,
# VIPS_CONCURRENCY=1) and, on the JPEGs, against `djpeg -scale 1/8` (decoding alone: no resample and
# no output file, the floor for reduced-size JPEG decoding; one process per file, as djpeg takes
# one). Then the peak memory (largest resident set) of a run at each job count, and the latency of
# pixmora-thumbnailer against gdk-pixbuf-thumbnailer on a sample of the collection
# (thumbnailer_latency.sh). Ends with one table of the figures and the load before and after.
# The collection is made by make_collection.py when the folder does not hold it yet, and kept.
# Usage: bench/thumbnail_collection.sh [BUILD_DIR] [COLLECTION_DIR] [JOBS...]
#   BUILD_DIR: where pixmora-cli and pixmora-thumbnailer were built (build); COLLECTION_DIR:
#   ${TMPDIR:-/tmp}/pixmora-collection; JOBS: 1 and the number of cores. COUNT (1000) and RUNS (3,
#   the hyperfine runs of each cell) from the environment.
# Needs /usr/bin/python3 with PIL and numpy, heif-enc, hyperfine, vipsthumbnail (libvips-tools),
# djpeg (libjpeg-turbo-progs), GNU time and gdk-pixbuf-thumbnailer (libgdk-pixbuf2.0-bin).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
collection=${2:-${TMPDIR:-/tmp}/pixmora-collection}
shift $(( $# > 2 ? 2 : $# ))
jobs=("$@")
[ ${#jobs[@]} -gt 0 ] || jobs=(1 "$(nproc)")
count=${COUNT:-1000}
runs=${RUNS:-3}
cli="$build/cli/pixmora-cli"
thumbnailer="$build/cli/pixmora-thumbnailer"
for tool in "$cli" "$thumbnailer"; do [ -x "$tool" ] || { echo "not built: $tool"; exit 1; }; done
for tool in hyperfine vipsthumbnail djpeg gdk-pixbuf-thumbnailer /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "not installed: $tool"; exit 1; }
done

load_before=$(uptime)
/usr/bin/python3 bench/make_collection.py "$collection" --count "$count"
collection=$(realpath "$collection")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
awk -F'\t' -v d="$collection" 'NR > 2 { print d "/" $1 }' "$collection/manifest.tsv" > "$work/all.txt"
awk -F'\t' -v d="$collection" 'NR > 2 && $2 == "jpg" { print d "/" $1 }' "$collection/manifest.tsv" > "$work/jpegs.txt"
export VIPS_CONCURRENCY=1
mkdir -p "$work/vt"

# One hyperfine cell: NAME, the command; its mean is read from cell-N.json at the end.
cells=0
cell() {
  cells=$((cells + 1))
  hyperfine --style basic --warmup 1 --runs "$runs" --prepare "rm -rf $work/tn $work/vt; mkdir $work/vt" \
    --export-json "$work/cell-$cells.json" -n "$1" "$2" 2>&1 | grep -E "Time|±" || true
}
# The largest resident set of a run, in MB: NAME, the command.
peak() {
  rm -rf "$work/tn" "$work/vt"; mkdir "$work/vt"
  /usr/bin/time -f "%M" -o "$work/rss" bash -c "$2" >/dev/null 2>&1
  printf '%s\t%s\n' "$1" "$(( $(tail -1 "$work/rss") / 1024 ))" >> "$work/peaks.tsv"
}

for j in "${jobs[@]}"; do
  echo "== $j jobs"
  ours="$cli thumbnail --files-from $work/all.txt -s 128 -o '$work/tn/%s.jpg' --jobs $j"
  vips="xargs -P $j -n 16 vipsthumbnail -s 128 -o '$work/vt/%s.jpg' < $work/all.txt"
  cell "pixmora all $j" "$ours"
  cell "vips all $j" "$vips"
  cell "pixmora jpeg $j" "$cli thumbnail --files-from $work/jpegs.txt -s 128 -o '$work/tn/%s.jpg' --jobs $j"
  cell "djpeg jpeg $j" "xargs -P $j -n 1 djpeg -scale 1/8 -outfile /dev/null < $work/jpegs.txt"
  peak "pixmora rss $j" "$ours"
  peak "vips rss $j" "$vips"
done

# A sample for the latency: JPEGs of the smallest and largest size, one turned, a PNG (HEIC is
# left out: Debian's gdk-pixbuf has no reader for it).
sample=$(awk -F'\t' -v d="$collection" '
  NR > 2 && $2 == "jpg" && $3 * $4 < 2.5e6 && !s { s = 1; print d "/" $1 }
  NR > 2 && $2 == "jpg" && $3 * $4 > 2.3e7 && $6 == 1 && !l { l = 1; print d "/" $1 }
  NR > 2 && $2 == "jpg" && $6 != 1 && !t { t = 1; print d "/" $1 }
  NR > 2 && $2 == "png" && !p { p = 1; print d "/" $1 }' "$collection/manifest.tsv")
# shellcheck disable=SC2086
bench/thumbnailer_latency.sh "$thumbnailer" 256 $sample > "$work/latency.txt"

/usr/bin/python3 - "$work" "$collection/manifest.tsv" "$load_before" "$(uptime)" "${jobs[@]}" <<'PY'
import collections, glob, json, os, sys
work, manifest, before, after, jobs = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:]
r = {}
for cell in glob.glob(os.path.join(work, "cell-*.json")):
    for x in json.load(open(cell))["results"]:
        r[x["command"]] = x["mean"]
        r[x["command"] + " cpu"] = x["user"] + x["system"]
for line in open(os.path.join(work, "peaks.tsv")):
    name, mb = line.rstrip("\n").split("\t")
    r[name] = float(mb)
files = [l.rstrip("\n").split("\t") for l in open(manifest)][2:]
kinds = collections.Counter(f[1] for f in files)
jpegs = [f for f in files if f[1] == "jpg"]
print(f"\ncollection: {len(files)} files: {kinds['jpg']} JPEG ({sum(f[4] == '1' for f in jpegs)} with an EXIF "
      f"thumbnail, {sum(f[5] != '1' for f in jpegs)} turned), {kinds['png']} PNG, {kinds['heic']} HEIC; "
      f"{sum(f[6] == '1' for f in files)} with a wide-gamut profile")
print(f"load before: {before.strip()}\nload after:  {after.strip()}\n")
print("| run | " + " | ".join(f"{j} job{'s' if j != '1' else ''}" for j in jobs) + " |")
print("|---" * (len(jobs) + 1) + "|")
def row(label, cell):
    print(f"| {label} | " + " | ".join(cell(j) for j in jobs) + " |")
# Wall time, and the CPU time (user + system) that a loaded machine disturbs less.
def time(name):
    return lambda j: f"{r[f'{name} {j}']:.2f} s (CPU {r[f'{name} {j} cpu']:.1f} s)"
def ratio(a, b):
    return lambda j: f"{r[f'{a} {j}'] / r[f'{b} {j}']:.2f}x (CPU {r[f'{a} {j} cpu'] / r[f'{b} {j} cpu']:.2f}x)"
row(f"pixmora-cli thumbnail, all {len(files)} files", time("pixmora all"))
row(f"vipsthumbnail, all {len(files)} files", time("vips all"))
row("ratio pixmora / vipsthumbnail (goal < 1)", ratio("pixmora all", "vips all"))
row(f"pixmora-cli thumbnail, the {len(jpegs)} JPEGs", time("pixmora jpeg"))
row(f"djpeg -scale 1/8 (decoding only), the {len(jpegs)} JPEGs", time("djpeg jpeg"))
row("ratio pixmora / djpeg (goal <= 1.15)", ratio("pixmora jpeg", "djpeg jpeg"))
row("peak memory, pixmora-cli (the one process)", lambda j: f"{r[f'pixmora rss {j}']:.0f} MB")
row("peak memory, vipsthumbnail (its largest process)", lambda j: f"{r[f'vips rss {j}']:.0f} MB")

# The latency table with each sample described.
kind = {"jpg": "JPEG", "png": "PNG", "heic": "HEIC"}
facts = {f[0]: f"{kind[f[1]]} {int(f[2]) * int(f[3]) / 1e6:.0f} MP" + (f", orientation {f[5]}" if f[5] != "1" else "")
         for f in files}
print("\nlatency of one thumbnail of 256 pixels, mean of 10+ runs (ratio: gdk-pixbuf's time / ours, goal >= 3):\n")
table = False
for line in open(os.path.join(work, "latency.txt")):
    table = table or line.startswith("| input")
    if table:
        cells = line.rstrip("\n").split(" | ")
        if cells[0][2:] in facts:
            cells[0] = f"| {cells[0][2:]} ({facts[cells[0][2:]]})"
        print(" | ".join(cells))
PY
