#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, and runs every test: a normal build
# with gcc (once with the vector paths and once with PIXMORA_NOVECTOR=1 on their plain twins) with
# its install into a scratch DESTDIR checked, then one with clang under AddressSanitizer +
# UndefinedBehaviorSanitizer (so every target but the window also builds clean with clang), then
# the threaded resampler, scaler and figures tests under ThreadSanitizer, then a short run of every fuzz
# target.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc 2>/dev/null || echo 2)

tools/setup.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXMORA_WERROR=ON -DBUILD_TESTING=ON -DPIXMORA_BENCH=ON
cmake --build build -j "$jobs"
# The decoder suites live beside the project; without them their tests skip, which ctest lists
# only as "Skipped": say why.
[ -f ../shared/corpus/reference.tsv ] ||
  echo "test.sh: no decoder corpus at ../shared/corpus: the conformance and corpus tests skip, the fuzzers start from the fixtures only"
ctest --test-dir build --output-on-failure -j "$jobs"
# The same suite on the plain C++ twins of every vector path.
PIXMORA_NOVECTOR=1 ctest --test-dir build --output-on-failure -j "$jobs"
tools/check_install.sh build

# The readers that are modules elsewhere are linked in here, so both ways of building them are tested
# (and because clang 14's leak checker misreads the thread-local storage of libraries opened later:
# LibRaw's OpenMP threads crash its scan at exit).
tools/setup.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DPIXMORA_WERROR=ON -DPIXMORA_SANITIZE=ON -DPIXMORA_BENCH=ON -DPIXMORA_APP=OFF -DPIXMORA_READER_MODULES=OFF
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS=suppressions=$PWD/tools/lsan-libraries.supp \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

tools/setup.sh build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXMORA_WERROR=ON -DPIXMORA_TSAN=ON -DPIXMORA_BENCH=OFF -DPIXMORA_APP=OFF
cmake --build build-tsan -j "$jobs" --target pixmora_resample_tests pixmora_platform_tests pixmora_app_tests
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R 'Band|Thread'

# Fuzzing: every libFuzzer target for a bounded time (about four minutes in all), the readers linked
# in so that the coverage of every reader is the fuzzer's from its start.
tools/setup.sh build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DPIXMORA_WERROR=ON -DPIXMORA_FUZZ=ON -DPIXMORA_APP=OFF -DBUILD_TESTING=OFF -DPIXMORA_READER_MODULES=OFF
cmake --build build-fuzz -j "$jobs" --target \
  pixmora_jpeg_fuzzer pixmora_png_fuzzer pixmora_gif_fuzzer pixmora_bmp_fuzzer pixmora_tiff_fuzzer pixmora_webp_fuzzer \
  pixmora_pnm_fuzzer pixmora_tga_fuzzer pixmora_pcx_fuzzer pixmora_dcx_fuzzer pixmora_wbmp_fuzzer pixmora_ico_fuzzer \
  pixmora_cur_fuzzer pixmora_psd_fuzzer pixmora_jp2_fuzzer pixmora_j2k_fuzzer pixmora_raw_fuzzer pixmora_heif_fuzzer \
  pixmora_svg_fuzzer pixmora_pdf_fuzzer
tools/fuzz.sh build-fuzz 16 jpeg png gif bmp tiff webp pnm
# The readers of the other formats: 8 s each.
tools/fuzz.sh build-fuzz 8 tga pcx dcx wbmp ico cur psd jp2 j2k raw heif svg pdf
