#!/usr/bin/env bash
# Runs the fuzz targets of a PIXMORA_FUZZ tree (the decoders and the PAM/PNM reader) for a bounded
# time each, seeded with the project's fixtures and the corpus files of each format
# (../shared/corpus, when present).
# Usage: tools/fuzz.sh BUILD_DIR SECONDS_PER_TARGET [FORMAT...]
# An input that crashes is left as BUILD_DIR/fuzz/crash-FORMAT-*; the script then fails. Such an
# input belongs in the format's fixtures (io/fuzz/FORMAT/, io/fuzz/fixtures/ for pnm) once the
# fault is fixed, where every test run replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
build="$1"; seconds="$2"; shift 2
formats=("$@")
[ ${#formats[@]} -gt 0 ] || formats=(jpeg png gif bmp tiff webp pnm tga pcx dcx wbmp ico cur psd jp2 j2k raw heif svg pdf)
declare -A patterns=(
  [jpeg]='*.jpg *.jpeg *.mpo' [png]='*.png *.apng' [gif]='*.gif' [bmp]='*.bmp *.dib'
  [tiff]='*.tif *.tiff' [webp]='*.webp' [pnm]='*.pbm *.pgm *.ppm *.pnm *.pam'
  [tga]='*.tga' [pcx]='*.pcx' [dcx]='*.dcx' [wbmp]='*.wbmp' [ico]='*.ico' [cur]='*.cur' [psd]='*.psd *.psb'
  [jp2]='*.jp2 *.jpf *.jph' [j2k]='*.j2k *.j2c *.jpc *.jhc' [raw]='*.dng' [heif]='*.heic *.avif' [svg]='*.svg' [pdf]='*.pdf'
)
# Formats whose libraries are slow on large inputs start from small seeds only.
declare -A maxlen=([raw]=65536 [heif]=65536 [svg]=16384 [pdf]=16384 [jp2]=65536 [j2k]=65536)
status=0
[ -d ../shared/corpus ] || echo "fuzz.sh: no corpus at ../shared/corpus: seeds are the fixtures only"
export LSAN_OPTIONS="suppressions=$PWD/tools/lsan-libraries.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
for f in "${formats[@]}"; do
  seeds="$build/fuzz/seeds-$f"; work="$build/fuzz/corpus-$f"
  rm -rf "$seeds"; mkdir -p "$seeds" "$work"
  fixtures=io/fuzz/"$f"; [ "$f" != pnm ] || fixtures=io/fuzz/fixtures
  cp "$fixtures"/* "$seeds"/
  if [ -d ../shared/corpus ]; then
    n=0
    for p in ${patterns[$f]}; do
      while IFS= read -r file; do
        n=$((n + 1)); ln -sf "$(realpath "$file")" "$seeds/corpus-$n-$(basename "$file")"
      done < <(find ../shared/corpus -iname "$p" -size -2M)
    done
  fi
  echo "fuzzing $f for ${seconds}s ($(ls "$seeds" | wc -l) seeds)"
  extra=(); [ -z "${maxlen[$f]:-}" ] || extra=(-max_len="${maxlen[$f]}")
  if ! "$build/io/pixmora_${f}_fuzzer" "${extra[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 \
      -print_final_stats=1 -artifact_prefix="$build/fuzz/crash-$f-" "$work" "$seeds" \
      >"$build/fuzz/log-$f.txt" 2>&1; then
    echo "fuzzing $f found a fault: see $build/fuzz/log-$f.txt"; status=1
  fi
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$build/fuzz/log-$f.txt" | tr '\n' ' '; echo
done
exit $status
