// Timings of the bilinear and bicubic resamplers (6000 x 4000 px24RGB reductions), the fast
// reduction loops against the plain sweep, and one enlargement. Arguments: target width, height.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "image/bitmap.h"
#include "resample/interpolated.h"

namespace pixmora {
namespace {

// A photograph-like source: smooth gradients with noise, made once per size.
TPxBitmap& Source(int32_t w, int32_t h) {
  // Only the last size is kept. Asking for another one frees the old bitmap, so a returned
  // reference holds only until then.
  static std::unique_ptr<TPxBitmap> slot;
  if (!slot || slot->Width() != w || slot->Height() != h) {
    slot = std::make_unique<TPxBitmap>(w, h, px24RGB);
    std::mt19937 rng(1);
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* row = slot->Scanline(y);
      // x / 3 is the pixel and x % 3 the channel, each channel 60 above the one before. The cast
      // wraps: the far corner can reach 249 + 120 + 23 = 392, stored as 136.
      for (int32_t x = 0; x < w * 3; ++x) row[x] = static_cast<uint8_t>((x / 3 + y) / 40 + (x % 3) * 60 + static_cast<int32_t>(rng() % 24));
    }
  }
  return *slot;
}

template <bool Bicubic, TInterpolatedPath Path>
void BM_Interpolated(benchmark::State& state) {
  TPxBitmap& src = Source(6000, 4000);
  TPxBitmap dst(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)), px24RGB);
  for (auto _ : state) {
    ResampleInterpolated8Ex(src, dst, nullptr, Bicubic, {}, nullptr, Path);
    benchmark::DoNotOptimize(dst.Scanline(0));
  }
  // Reductions count source pixels, while the enlargement below counts target pixels, so their
  // item rates are not directly comparable.
  state.SetItemsProcessed(state.iterations() * 6000 * 4000);
}

template <bool Bicubic>
void BM_InterpolatedEnlarge(benchmark::State& state) {
  TPxBitmap& src = Source(600, 400);
  TPxBitmap dst(1500, 1000, px24RGB);
  for (auto _ : state) {
    ResampleInterpolated8(src, dst, nullptr, Bicubic);
    benchmark::DoNotOptimize(dst.Scanline(0));
  }
  state.SetItemsProcessed(state.iterations() * 1500 * 1000);
}

void Reductions(benchmark::internal::Benchmark* b) {
  // Real time is used so that work done on other threads would count as elapsed time, not just the
  // calling thread's share.
  b->Args({1500, 1000})->Args({100, 67})->Args({1600, 1067})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_Interpolated<false, TInterpolatedPath::Auto>)->Apply(Reductions);
BENCHMARK(BM_Interpolated<true, TInterpolatedPath::Auto>)->Apply(Reductions);
// Runs the plain sweep at one size shared with the Auto cases. Its rate is based on CPU time, so
// compare the wall times.
BENCHMARK(BM_Interpolated<false, TInterpolatedPath::Plain>)->Args({1500, 1000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InterpolatedEnlarge<false>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InterpolatedEnlarge<true>)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pixmora

BENCHMARK_MAIN();
