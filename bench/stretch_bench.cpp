// Timings of the unfiltered stretch: the Tile command's 103 x 103 cells, a 2x enlargement, and
// 1-bit pixels, which are copied bit by bit.
// Arguments of each case: source width, source height, target width, target height.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "image/bitmap.h"
#include "image/stretch.h"

namespace pixmora {
namespace {

template <TPxPixelFormat F>
void BM_UnfilteredStretch(benchmark::State& state) {
  const auto sw = static_cast<int32_t>(state.range(0)), sh = static_cast<int32_t>(state.range(1));
  TPxBitmap src(sw, sh, F);
  std::mt19937 rng(1);
  for (int32_t y = 0; y < sh; ++y) {
    uint8_t* row = src.Scanline(y);
    for (int64_t i = 0; i < src.RowLen(); ++i) row[i] = static_cast<uint8_t>(rng());
  }
  TPxBitmap dst(static_cast<int32_t>(state.range(2)), static_cast<int32_t>(state.range(3)), F);
  for (auto _ : state) {
    UnfilteredStretch(&src, &dst);
    benchmark::DoNotOptimize(dst.Scanline(0));
  }
  state.SetItemsProcessed(state.iterations() * state.range(2) * state.range(3));
}

BENCHMARK(BM_UnfilteredStretch<px24RGB>)->Args({640, 480, 103, 103})->Args({1920, 1080, 3840, 2160});
BENCHMARK(BM_UnfilteredStretch<px8g>)->Args({1920, 1080, 3840, 2160});
BENCHMARK(BM_UnfilteredStretch<px1g>)->Args({1920, 1080, 3840, 2160});

}  // namespace
}  // namespace pixmora

BENCHMARK_MAIN();
