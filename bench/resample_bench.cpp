// Timings of the kernel resampler and the fast linear resampler on the comparison cases.
// Arguments of each case: target width, target height, bands (1 or 4).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>

#include "image/bitmap.h"
#include "image/global_settings.h"
#include "platform/vector_paths.h"
#include "resample/contributors.h"
#include "resample/fast_linear.h"
#include "resample/kernel.h"

namespace pixmora {
namespace {

// A photograph-like source: smooth gradients with noise, made once per size.
TPxBitmap& Source(int32_t w, int32_t h, TPxPixelFormat f) {
  // A slot holds one size at a time. Asking for another size replaces the bitmap, which ends the
  // references handed out earlier for that slot.
  static std::unique_ptr<TPxBitmap> cache[2];
  auto& slot = cache[f == px24RGB ? 0 : 1];
  if (!slot || slot->Width() != w || slot->Height() != h) {
    slot = std::make_unique<TPxBitmap>(w, h, f);
    // The fixed seed gives the same noise in each process, so timings of separate runs compare on
    // equal pixels.
    std::mt19937 rng(1);
    const int32_t c = f == px24RGB ? 3 : 1;
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* row = slot->Scanline(y);
      // x counts bytes, so x / c is the pixel and x % c the channel. For RGB, x = 4 and y = 39
      // give (1 + 39) / 40 + 60 = 61 plus noise of 0 to 23. Sums above 255 wrap: 392 is stored as
      // 136.
      for (int32_t x = 0; x < w * c; ++x) row[static_cast<std::size_t>(x)] = static_cast<uint8_t>(static_cast<uint32_t>((x / c + y) / 40 + (x % c) * 60) + rng() % 24);
    }
  }
  return *slot;
}

// The setting is process-wide and stays in force after the calling benchmark ends.
void UseBands(int64_t bands) {
  auto& s = PxGlobalSettings();
  s.ImageProcMaxThreads = static_cast<int32_t>(bands);
}

// Vector: false runs the plain C++ twins of the inner loops, for comparison.
template <TResampleFilter F, bool Vector = true>
void BM_KernelRGB(benchmark::State& state) {
  // A named local, so that the choice of paths lasts through the timed loop; an unnamed temporary
  // would end at once.
  const TPxVectorPathsScope paths(Vector);
  UseBands(state.range(2));
  // Fetched before the loop, so that making the 6000 x 4000 pixels is not timed.
  TPxBitmap& src = Source(6000, 4000, px24RGB);
  TPxBitmap dst(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)), px24RGB);
  for (auto _ : state) {
    KernelResample(src, dst, F);
    benchmark::DoNotOptimize(dst.Scanline(0));
  }
  // Items are source pixels, 24 million per iteration whatever the target size.
  state.SetItemsProcessed(state.iterations() * 6000 * 4000);
}

void BM_FastLinearRGB(benchmark::State& state) {
  TPxBitmap& src = Source(6000, 4000, px24RGB);
  TPxBitmap dst(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)), px24RGB);
  for (auto _ : state) {
    ResampleFastLinearRGB(src, dst);
    benchmark::DoNotOptimize(dst.Scanline(0));
  }
  state.SetItemsProcessed(state.iterations() * 6000 * 4000);
}

template <TResampleFilter F>
void BM_KernelGray8(benchmark::State& state) {
  TPxBitmap& src = Source(1000, 1000, px8g);
  TPxBitmap dst(250, 250, px8g);
  for (auto _ : state) {
    KernelResampleGray8(src, dst, F);
    benchmark::DoNotOptimize(dst.Scanline(0));
  }
  state.SetItemsProcessed(state.iterations() * 1000 * 1000);
}

// The contributor lists alone: kernel evaluations dominate them.
void BM_ContributorLists(benchmark::State& state) {
  for (auto _ : state) {
    // The lists are built and released inside the loop, so their memory handling counts too.
    auto lists = BuildContributorLists(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)),
                                       ResampleFilterKernels(rfLanczos3));
    benchmark::DoNotOptimize(lists.data());
  }
}

void RgbCases(benchmark::internal::Benchmark* b) {
  for (int64_t t : {1, 4}) {
    b->Args({1500, 1000, t});
    b->Args({100, 67, t});
  }
  // Real time, because with 4 bands the CPU time of the calling thread would miss the work of
  // other threads.
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_KernelRGB<rfLanczos3>)->Apply(RgbCases);
BENCHMARK(BM_KernelRGB<rfTriangle>)->Apply(RgbCases);
BENCHMARK(BM_KernelRGB<rfMitchell>)->Apply(RgbCases);
// The counterpart of the vectorized Lanczos3 case at 1500 x 1000 with one band.
BENCHMARK(BM_KernelRGB<rfLanczos3, false>)->Args({1500, 1000, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FastLinearRGB)->Args({1500, 1000})->Args({100, 67})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContributorLists)->Args({1000, 250})->Args({6000, 1500})->Args({6000, 100})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KernelGray8<rfLanczos3>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KernelGray8<rfTriangle>)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pixmora

BENCHMARK_MAIN();
