// Timings of rendering into a 24-bit bitmap: the Tile command's 103 x 103 cell into 100 x 100,
// a straight 1:1 copy, a nearest-pixel reduction, and blending by an alpha companion.
// Arguments of each case: source width, source height, target width, target height.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "image/bitmap.h"
#include "image/render.h"

namespace pixmora {
namespace {

void Noise(TPxBitmap& b) {
  std::mt19937 rng(1);
  for (int32_t y = 0; y < b.Height(); ++y) {
    uint8_t* row = b.Scanline(y);
    for (int64_t i = 0; i < b.RowLen(); ++i) row[i] = static_cast<uint8_t>(rng());
  }
}

template <bool Alpha>
void BM_Render(benchmark::State& state) {
  const auto sw = static_cast<int32_t>(state.range(0)), sh = static_cast<int32_t>(state.range(1));
  const auto dw = static_cast<int32_t>(state.range(2)), dh = static_cast<int32_t>(state.range(3));
  TPxBitmap src(sw, sh, px24RGB);
  Noise(src);
  if (Alpha) {
    Noise(*src.AlphaChannel());
    src.AlphaChannel()->SetFull(false);
  }
  TPxBitmap dst(dw, dh, px24RGB);
  for (auto _ : state) {
    RenderToTPxBitmapEx(src, dst, 0, 0, dw, dh, 0, 0, sw, sh, Alpha, 255, rfNone, pxlNormal, 255.0);
    benchmark::DoNotOptimize(dst.Scanline(0));
  }
  state.SetItemsProcessed(state.iterations() * dw * dh);
}

BENCHMARK(BM_Render<false>)->Args({103, 103, 100, 100})->Args({1920, 1080, 1920, 1080})->Args({3840, 2160, 1280, 720});
BENCHMARK(BM_Render<true>)->Args({1920, 1080, 1920, 1080});

}  // namespace
}  // namespace pixmora

BENCHMARK_MAIN();
