// Timings of pixel-format conversion (CopyAndConvertFormat into a bitmap of the target format)
// and of the alpha merge, on a 1920 x 1080 image of random samples.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "image/bitmap.h"

namespace pixmora {
namespace {

constexpr int32_t kW = 1920, kH = 1080;

// Fills whole rows by RowLen() bytes, whatever the pixel format. The fixed seed gives the same
// samples in every run.
void Randomize(TPxBitmap& b, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int32_t y = 0; y < b.Height(); ++y) {
    uint8_t* row = b.Scanline(y);
    for (int64_t i = 0; i < b.RowLen(); ++i) row[i] = static_cast<uint8_t>(rng());
  }
}

template <TPxPixelFormat From, TPxPixelFormat To, TPxDitherMethod Dither = pxThreshold>
void BM_Convert(benchmark::State& state) {
  TPxBitmap src(kW, kH, From);
  Randomize(src, 1);
  // Both bitmaps are made before the loop, so only the conversion is timed, into a target that
  // already has its size and format.
  TPxBitmap dst(kW, kH, To);
  dst.SetDefaultDitherMethod(Dither);
  for (auto _ : state) {
    dst.CopyAndConvertFormat(src);
    benchmark::DoNotOptimize(dst.Scanline(0));
  }
  // Items are pixels, 2,073,600 per pass, so rates compare across formats with different bytes per
  // pixel.
  state.SetItemsProcessed(state.iterations() * kW * kH);
}

BENCHMARK(BM_Convert<px24RGB, px8g>);
BENCHMARK(BM_Convert<px8g, px24RGB>);
BENCHMARK(BM_Convert<px24RGB, px32RGB>);
BENCHMARK(BM_Convert<px32RGB, px24RGB>);
// This line and the next differ only in the dither method, which shows what ordered dithering
// costs against a threshold.
BENCHMARK(BM_Convert<px24RGB, px1g, pxThreshold>);
BENCHMARK(BM_Convert<px24RGB, px1g, pxOrdered>);
BENCHMARK(BM_Convert<px24RGB, px8p>);
BENCHMARK(BM_Convert<px24RGB, px16g>);
BENCHMARK(BM_Convert<px24RGB, px32f>);
BENCHMARK(BM_Convert<px48RGB, px24RGB>);
BENCHMARK(BM_Convert<px24RGB, pxCMYK>);
BENCHMARK(BM_Convert<pxCMYK, px24RGB>);
BENCHMARK(BM_Convert<px24RGB, pxCIELab>);
BENCHMARK(BM_Convert<pxCIELab, px24RGB>);

void BM_MergeAlpha(benchmark::State& state) {
  TPxBitmap base(kW, kH, px24RGB);
  Randomize(base, 2);
  Randomize(*base.AlphaChannel(), 3);
  TPxBitmap b;
  for (auto _ : state) {
    state.PauseTiming();
    // The merge uses up the alpha channel, so each pass needs a fresh copy of the base, taken with
    // the clock stopped.
    b.Assign(&base);
    state.ResumeTiming();
    b.RemoveAlphaChannel(true, 0xFFFFFF);
    benchmark::DoNotOptimize(b.Scanline(0));
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BM_MergeAlpha);

}  // namespace
}  // namespace pixmora

BENCHMARK_MAIN();
