// What a resample costs around the kernel itself: the whole TPxBitmap::Resample (result built
// aside, switched in, the 72 MB source freed) against KernelResample into a target that already
// exists; and large allocate / first-touch / free cycles on both heaps.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>

#include "image/bitmap.h"
#include "image/global_settings.h"
#include "platform/heap.h"
#include "resample/kernel.h"

namespace pixmora {
namespace {

constexpr int32_t kSrcW = 6000, kSrcH = 4000;

const TPxBitmap& Source() {
  static const std::unique_ptr<TPxBitmap> src = [] {
    auto b = std::make_unique<TPxBitmap>(kSrcW, kSrcH, px24RGB);
    std::mt19937 rng(1);
    for (int32_t y = 0; y < kSrcH; ++y) {
      uint8_t* row = b->Scanline(y);
      for (int32_t x = 0; x < kSrcW * 3; ++x) row[static_cast<std::size_t>(x)] = static_cast<uint8_t>(static_cast<uint32_t>((x / 3 + y) / 40 + (x % 3) * 60) + rng() % 24);
    }
    return b;
  }();
  return *src;
}

// Arguments: target width, target height, bands.
void BM_BitmapResample(benchmark::State& state) {
  PxGlobalSettings().ImageProcMaxThreads = static_cast<int32_t>(state.range(2));
  const TPxBitmap& src = Source();
  for (auto _ : state) {
    state.PauseTiming();
    auto b = std::make_unique<TPxBitmap>();
    b->Assign(&src);
    state.ResumeTiming();
    b->Resample(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)), rfMitchell);
    benchmark::DoNotOptimize(b->Scanline(0));
    state.PauseTiming();
    b.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BitmapResample)->Args({1500, 1000, 4})->Args({1500, 1000, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KernelResamplePreallocated(benchmark::State& state) {
  PxGlobalSettings().ImageProcMaxThreads = static_cast<int32_t>(state.range(2));
  const TPxBitmap& src = Source();
  TPxBitmap dst(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)), px24RGB);
  for (auto _ : state) {
    KernelResample(src, dst, rfMitchell);
    benchmark::DoNotOptimize(dst.Scanline(0));
  }
}
BENCHMARK(BM_KernelResamplePreallocated)->Args({1500, 1000, 4})->Args({1500, 1000, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

// One block of range(0) MiB: allocate, write one byte per 4 KiB page, free.
template <void* (*Alloc)(std::size_t), void (*Free)(void*)>
void BM_AllocTouchFree(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0)) << 20;
  for (auto _ : state) {
    auto* p = static_cast<uint8_t*>(Alloc(size));
    if (p == nullptr) {
      state.SkipWithError("allocation failed");
      break;
    }
    for (std::size_t i = 0; i < size; i += 4096) p[i] = 1;
    benchmark::DoNotOptimize(p);
    Free(p);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}
BENCHMARK(BM_AllocTouchFree<GlobalHeapAlloc, GlobalHeapFree>)->Arg(2)->Arg(18)->Arg(72)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllocTouchFree<GeneralHeapAlloc, GeneralHeapFree>)->Arg(2)->Arg(18)->Arg(72)->Unit(benchmark::kMillisecond);

// Free of an already touched block alone (the cost SwitchTo pays for the old pixels).
template <void* (*Alloc)(std::size_t), void (*Free)(void*)>
void BM_FreeTouched(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0)) << 20;
  for (auto _ : state) {
    state.PauseTiming();
    auto* p = static_cast<uint8_t*>(Alloc(size));
    if (p == nullptr) {
      state.SkipWithError("allocation failed");
      break;
    }
    std::memset(p, 1, size);
    state.ResumeTiming();
    Free(p);
  }
}
BENCHMARK(BM_FreeTouched<GlobalHeapAlloc, GlobalHeapFree>)->Arg(18)->Arg(72)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace pixmora

BENCHMARK_MAIN();
