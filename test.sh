#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, and runs every test: a normal build
# (once with the vector paths and once with PIXMORA_NOVECTOR=1 on their plain twins), then one under
# AddressSanitizer + UndefinedBehaviorSanitizer, then the threaded resampler and scaler tests under
# ThreadSanitizer, then a short run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc 2>/dev/null || echo 2)

tools/setup.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXMORA_WERROR=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
# The same suite on the plain C++ twins of every vector path.
PIXMORA_NOVECTOR=1 ctest --test-dir build --output-on-failure -j "$jobs"

tools/setup.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DPIXMORA_WERROR=ON -DPIXMORA_SANITIZE=ON -DPIXMORA_BENCH=OFF -DPIXMORA_APP=OFF
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

tools/setup.sh build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXMORA_WERROR=ON -DPIXMORA_TSAN=ON -DPIXMORA_BENCH=OFF -DPIXMORA_APP=OFF
cmake --build build-tsan -j "$jobs" --target pixmora_resample_tests pixmora_platform_tests
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R 'Band|Thread'

# Fuzzing: every libFuzzer target for a bounded time (about two minutes in all).
tools/setup.sh build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DPIXMORA_FUZZ=ON -DPIXMORA_BENCH=OFF -DPIXMORA_APP=OFF
cmake --build build-fuzz -j "$jobs" --target \
  pixmora_jpeg_fuzzer pixmora_png_fuzzer pixmora_gif_fuzzer pixmora_bmp_fuzzer pixmora_tiff_fuzzer pixmora_webp_fuzzer \
  pixmora_pnm_fuzzer
tools/fuzz.sh build-fuzz 16
