// Row access and allocation costs of the bitmap's storage kinds.
#include <benchmark/benchmark.h>

#include <cstring>

#include "image/bitmap.h"
#include "image/global_settings.h"
#include "platform/heap.h"

namespace pixmora {
namespace {

// Reads one byte of every row, as a resampler's pass does.
void WalkRows(benchmark::State& state, TPxBitmap& b) {
  for (auto _ : state) {
    unsigned sum = 0;
    for (int32_t y = 0; y < b.Height(); ++y) sum += b.Scanline(y)[0];
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * b.Height());
}

void BM_ScanlineMemory(benchmark::State& state) {
  TPxBitmap b(1000, 1000, px24RGB, clWhite);
  WalkRows(state, b);
}
BENCHMARK(BM_ScanlineMemory);

void BM_ScanlineFragments(benchmark::State& state) {
  TPxBitmap b;
  {
    // The single block is refused, so the rows land in fragments.
    const TScopedHeapFailure noBlock([](THeapKind, std::size_t size) { return size >= 3000000; });
    b.Allocate(1000, 1000, px24RGB, clWhite);
  }
  if (b.FragmentsCount() == 0) state.SkipWithError("no fragments");
  WalkRows(state, b);
}
BENCHMARK(BM_ScanlineFragments);

void BM_ScanlineFileReadOnly(benchmark::State& state) {
  PxGlobalSettings().DefMinFileSize = 0;
  TPxBitmap b(1000, 1000, px24RGB, clWhite);
  ResetGlobalSettings();
  const TPxAccessScope readOnly(b, pxdRead);
  WalkRows(state, b);
}
BENCHMARK(BM_ScanlineFileReadOnly);

void BM_ScanlineFileReadWrite(benchmark::State& state) {
  PxGlobalSettings().DefMinFileSize = 0;
  TPxBitmap b(1000, 1000, px24RGB, clWhite);
  ResetGlobalSettings();
  WalkRows(state, b);
}
BENCHMARK(BM_ScanlineFileReadWrite);

// Allocate with unchanged geometry, no fill and Alpha 255: callers do it before every use.
void BM_AllocateReuse(benchmark::State& state) {
  TPxBitmap b(1000, 1000, px24RGB);
  for (auto _ : state) benchmark::DoNotOptimize(b.Allocate(1000, 1000, px24RGB, -1, 255));
}
BENCHMARK(BM_AllocateReuse);

void BM_AllocateFresh(benchmark::State& state) {
  TPxBitmap b;
  for (auto _ : state) {
    b.SetFullReallocate(true);
    benchmark::DoNotOptimize(b.Allocate(1000, 1000, px24RGB, -1, 255));
  }
}
BENCHMARK(BM_AllocateFresh);

void BM_Fill24(benchmark::State& state) {
  TPxBitmap b(1000, 1000, px24RGB);
  for (auto _ : state) b.Fill(clBtnFace);
  state.SetBytesProcessed(state.iterations() * 3000000);
}
BENCHMARK(BM_Fill24);

}  // namespace
}  // namespace pixmora

BENCHMARK_MAIN();
