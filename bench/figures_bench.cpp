// The figures of five results of a 24-megapixel image: the exact reference at each picture size
// (made afresh every run) and PSNR and SSIM of each result's picture against it. The results are
// made as the methods make them: plain reductions with three filters, one framed, one with a
// soft shadow and a frame (a smaller picture, so a second reference size). The whole job as the
// window runs it comes last: the source read again from a JPEG file, then the same figures.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "app/kept_results.h"
#include "app/result_figures.h"
#include "io/jpeg_writer.h"
#include "thumbnail/convert_to_thumb.h"

namespace pixmora {
namespace {

constexpr int32_t kW = 6000, kH = 4000;

// Smooth gradients with grain, so the figures are neither trivial nor noise against noise.
void Photo(TPxBitmap& b) {
  b.Allocate(kW, kH, px24RGB);
  std::mt19937 rng(5);
  for (int32_t y = 0; y < kH; ++y) {
    uint8_t* row = b.Scanline(y);
    for (int32_t x = 0; x < kW; ++x) {
      const double u = static_cast<double>(x) / kW, v = static_cast<double>(y) / kH;
      const int32_t grain = static_cast<int32_t>(rng() % 17) - 8;
      const double base[3] = {120 + 100 * std::sin(7 * u + 3 * v), 110 + 90 * std::cos(5 * v - 2 * u),
                              100 + 80 * std::sin(11 * u * v)};
      for (int32_t c = 0; c < 3; ++c)
        row[3 * x + c] = static_cast<uint8_t>(std::clamp(static_cast<int32_t>(base[c]) + grain, 0, 255));
    }
  }
}

struct TSetup {
  TPxBitmap Source;
  TKeptResults Results;
  TSetup() {
    Photo(Source);
    struct Made {
      TResampleFilter Filter;
      bool Border, Shadow;
    };
    int32_t method = 1;
    for (const Made m : {Made{rfFastLinear, false, false}, Made{rfBicubic, true, true}, Made{rfLanczos3, true, false},
                         Made{rfNone, false, false}, Made{rfMitchell, false, false}}) {
      TPxBitmap b;
      b.Assign(&Source);
      ConvertToThumb(b, 100, 100, false, m.Filter, m.Border, clBlack, m.Shadow, 4, 4, clBlack, clWhite);
      TKeptResult k;
      k.Method = method++;
      k.Settings.Filter = m.Filter;
      k.Picture = ThumbPicture(b.Width(), b.Height(), m.Border, m.Shadow, 4, 4);
      Results.Append(b, std::move(k));
    }
  }
};

void BM_FiguresOfFiveResults(benchmark::State& state) {
  static TSetup setup;
  for (auto _ : state) {
    TFigures figures(setup.Source);
    double sum = 0;
    for (int32_t r = 0; r < setup.Results.Count(); ++r) sum += figures.Of(setup.Results[r])->Ssim;
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_FiguresOfFiveResults)->Unit(benchmark::kMillisecond)->UseRealTime();

// One reference alone, the part that reads all 24 megapixels.
void BM_ExactReference(benchmark::State& state) {
  static TSetup setup;
  for (auto _ : state) {
    TPxBitmap r;
    ExactReference(setup.Source, 100, 67, r);
    benchmark::DoNotOptimize(r.Scanline(0));
  }
}
BENCHMARK(BM_ExactReference)->Unit(benchmark::kMillisecond)->UseRealTime();

// The results of TSetup as made from a JPEG file of the photo, which the job reads again.
struct TFileSetup {
  std::filesystem::path File =
      std::filesystem::temp_directory_path() / ("pixmora-figures-bench-" + std::to_string(::getpid()) + ".jpg");
  TKeptResults Results;
  TFileSetup() {
    static TSetup setup;
    {
      std::ofstream out(File, std::ios::binary);
      WriteJpeg(setup.Source, out, 90);
    }
    for (int32_t r = 0; r < setup.Results.Count(); ++r) {
      const TKeptResult& made = setup.Results[r];
      TKeptResult k;
      k.Method = made.Method;
      k.Settings = made.Settings;
      k.Picture = made.Picture;
      k.SourceFile = File.string();
      k.SourceStamp = FileStampOf(k.SourceFile);
      Results.Append(*made.Bitmap, std::move(k));
    }
  }
  ~TFileSetup() {
    std::error_code ec;
    std::filesystem::remove(File, ec);
  }
};

// The job's whole time for five results: reading the source, its references, the figures.
void BM_FiguresJobOfFiveResults(benchmark::State& state) {
  static TFileSetup setup;
  const TKeptSnapshot snapshot = setup.Results.Snapshot();
  for (auto _ : state) {
    int32_t measured = 0;
    TFiguresCallbacks callbacks;
    callbacks.Row = [&](const TFiguresRow& row) { measured += row.Figures ? 1 : 0; };
    const auto run = TFiguresRun::Start(snapshot, callbacks);
    run->Wait();
    if (measured != setup.Results.Count()) state.SkipWithError("a result has no figures");
  }
}
BENCHMARK(BM_FiguresJobOfFiveResults)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace pixmora

BENCHMARK_MAIN();
