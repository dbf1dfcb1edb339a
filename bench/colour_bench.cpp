// Timings of the conversion of an image's embedded ICC profile to sRGB: a wide-gamut RGB profile
// (the profile opened, checked against sRGB and its transform built, then the pixels), and the
// common case of a profile that is already sRGB (the check alone); fresh per call and with a
// converter kept over the run. Random px24RGB at two sizes: a full HD frame and a reduced-size
// decode as a thumbnail run makes it.
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <cstdint>
#include <random>
#include <vector>

#include "image/bitmap.h"
#include "io/colour_management.h"
#include "io/test_fixtures.h"

namespace pixmora {
namespace {

template <bool Kept>
void Run(benchmark::State& state, const std::vector<uint8_t>& icc) {
  const auto w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
  TPxBitmap b(w, h, px24RGB);
  std::mt19937 rng(1);
  for (int32_t y = 0; y < h; ++y)
    for (int64_t i = 0; i < b.RowLen(); ++i) b.Scanline(y)[i] = static_cast<uint8_t>(rng());
  TPxColourConverter converter;
  for (auto _ : state) {
    // A conversion clears the profile; converting the converted pixels again costs the same.
    b.SetColorProfile(icc);
    benchmark::DoNotOptimize(Kept ? converter.ToSRGB(b).Result : ConvertToSRGB(b).Result);
  }
  state.SetItemsProcessed(state.iterations() * w * h);
}

// Fresh: ConvertToSRGB, everything made per call. Kept: one TPxColourConverter over the run.
template <bool Kept>
void BM_WideToSRGB(benchmark::State& state) { Run<Kept>(state, fixtures::WideRgbProfile()); }
template <bool Kept>
void BM_AlreadySRGB(benchmark::State& state) { Run<Kept>(state, fixtures::SavedProfile(cmsCreate_sRGBProfile())); }

BENCHMARK(BM_WideToSRGB<false>)->Args({1920, 1080})->Args({160, 120})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WideToSRGB<true>)->Args({1920, 1080})->Args({160, 120})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AlreadySRGB<false>)->Args({1920, 1080})->Args({160, 120})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AlreadySRGB<true>)->Args({1920, 1080})->Args({160, 120})->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pixmora

BENCHMARK_MAIN();
