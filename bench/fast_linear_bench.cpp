// Timings of the fast linear resamplers: a photo reduced to a thumbnail (the averaging branches),
// an enlargement (the interpolating branches), a mixed case that grows one axis and shrinks
// the other, and colour reductions by runs of 4, 2 and 3 samples and by ratios whose runs vary.
// Arguments of each case: source width, source height, target width, target height.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "image/bitmap.h"
#include "resample/fast_linear.h"

namespace pixmora {
namespace {

template <TPxPixelFormat F>
void BM_FastLinear(benchmark::State& state) {
  const auto sw = static_cast<int32_t>(state.range(0)), sh = static_cast<int32_t>(state.range(1));
  TPxBitmap src(sw, sh, F);
  std::mt19937 rng(1);
  for (int32_t y = 0; y < sh; ++y) {
    uint8_t* row = src.Scanline(y);
    for (int64_t i = 0; i < src.RowLen(); ++i) row[i] = static_cast<uint8_t>(rng());
  }
  constexpr TPxPixelFormat TargetFormat = F == px1g ? px24RGB : F;
  TPxBitmap dst(static_cast<int32_t>(state.range(2)), static_cast<int32_t>(state.range(3)), TargetFormat);
  for (auto _ : state) {
    if constexpr (F == px24RGB)
      ResampleFastLinearRGB(src, dst);
    else if constexpr (F == px1g)
      ResampleFastLinearMono(src, dst);
    else
      ResampleFastLinearGray(src, dst);
    benchmark::DoNotOptimize(dst.Scanline(0));
  }
  state.SetItemsProcessed(state.iterations() * (int64_t{sw} * sh + state.range(2) * state.range(3)));
}

BENCHMARK(BM_FastLinear<px24RGB>)
    ->Args({6000, 4000, 1500, 1000})
    ->Args({6000, 4000, 3000, 2000})
    ->Args({6000, 4000, 2000, 1333})
    ->Args({6000, 4000, 1600, 1067})
    ->Args({6001, 4000, 1500, 1000})
    ->Args({6000, 4000, 450, 300})
    ->Args({6000, 4000, 100, 67})
    ->Args({4000, 3000, 100, 75})
    ->Args({1920, 1080, 1280, 720})
    ->Args({640, 480, 1920, 1440})
    ->Args({1000, 1000, 700, 1300});
BENCHMARK(BM_FastLinear<px8g>)
    ->Args({1000, 1000, 250, 250})
    ->Args({4000, 3000, 100, 75})->Args({640, 480, 1920, 1440});
BENCHMARK(BM_FastLinear<px16g>)
    ->Args({1000, 1000, 250, 250})
    ->Args({4000, 3000, 100, 75})->Args({640, 480, 1920, 1440});
BENCHMARK(BM_FastLinear<px1g>)->Args({4000, 3000, 100, 75})->Args({640, 480, 1920, 1440});

}  // namespace
}  // namespace pixmora

BENCHMARK_MAIN();
