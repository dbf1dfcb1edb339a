// Timings of the system-scaler filters: ResampleWithSystemScaler from a 6000 x 4000 px24RGB
// source into an allocated target, the copy-back included. Arguments of each case: filter,
// target width, target height, threads. bench/scaler_compare.py sets them beside Pillow and
// OpenCV.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>

#include "image/bitmap.h"
#include "image/global_settings.h"
#include "resample/system_scaler.h"

namespace pixmora {
namespace {

// Gradients with noise, made once.
TPxBitmap& Source() {
  static std::unique_ptr<TPxBitmap> source;
  if (!source) {
    source = std::make_unique<TPxBitmap>(6000, 4000, px24RGB);
    std::mt19937 rng(1);
    for (int32_t y = 0; y < 4000; ++y) {
      uint8_t* row = source->Scanline(y);
      for (int32_t x = 0; x < 18000; ++x)
        row[x] = static_cast<uint8_t>(static_cast<uint32_t>((x / 3 + y) / 40 + (x % 3) * 60) + rng() % 24);
    }
  }
  return *source;
}

void BM_SystemScaler(benchmark::State& state) {
  PxGlobalSettings().ImageProcMaxThreads = static_cast<int32_t>(state.range(3));
  const auto filter = static_cast<TResampleFilter>(state.range(0));
  TPxBitmap& src = Source();
  TPxBitmap dst(static_cast<int32_t>(state.range(1)), static_cast<int32_t>(state.range(2)), px24RGB);
  for (auto _ : state) {
    ResampleWithSystemScaler(src, dst, nullptr, filter);
    benchmark::DoNotOptimize(dst.Scanline(0));
  }
  state.SetItemsProcessed(state.iterations() * 6000 * 4000);
}

void Cases(benchmark::internal::Benchmark* b) {
  for (int64_t f = rfWICNearestNeighbor; f <= rfWICCubicHQ; ++f)
    for (const auto& [w, h] : {std::pair<int64_t, int64_t>{1500, 1000}, {100, 67}})
      for (int64_t t : {1, 4}) b->Args({f, w, h, t});
}
BENCHMARK(BM_SystemScaler)->Apply(Cases)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace pixmora

BENCHMARK_MAIN();
