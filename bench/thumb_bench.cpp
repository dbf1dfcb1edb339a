// The thumbnail methods in process, on one JPEG file: method 4 (loading as a thumbnail: the 1/8
// decode plus the Lanczos3 fit) against TurboJPEG's own 1/8 decode of the same file (read from
// disk in both), and one step of methods 1, 3 and 5 and Resample All + Tile through the window's
// controller. The file is given with --file (thumb_compare.py writes a photo-like 6000 x 4000
// one); without it a JPEG of a test card is made here.
//   thumb_bench [--file FILE.jpg] [benchmark options]
#include <turbojpeg.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/main_form.h"
#include "components/thumbnail_loading.h"
#include "io/decoder.h"
#include "io/jpeg_writer.h"
#include "resample/resample.h"

namespace {

using namespace pixmora;
namespace fs = std::filesystem;

std::string MadeJpeg() {
  const fs::path path = fs::temp_directory_path() / "pixmora-thumb-bench.jpg";
  TPxBitmap b(6000, 4000, px24RGB);
  for (int32_t y = 0; y < b.Height(); ++y) {
    auto* row = reinterpret_cast<TRGB*>(b.Scanline(y));
    for (int32_t x = 0; x < b.Width(); ++x)
      row[x] = TRGB{static_cast<uint8_t>(x * 7 + y), static_cast<uint8_t>((x ^ y) & 255), static_cast<uint8_t>(y / 16)};
  }
  std::ofstream out(path, std::ios::binary);
  WriteJpeg(b, out, 90);
  return path.string();
}

void Method4(benchmark::State& state, const std::string* file) {
  for (auto _ : state) {
    TPxBitmap b;
    if (!LoadFromFileAsThumbnail(b, *file, 100, 100, false, false, rfLanczos3, false, clBlack, false, 4, 4, clBlack,
                                 clWhite))
      state.SkipWithError("method 4 failed");
    benchmark::DoNotOptimize(b.Scanline(0));
  }
}

void TurboEighth(benchmark::State& state, const std::string* file) {
  tjhandle tj = tjInitDecompress();
  for (auto _ : state) {
    TPxFileData data;
    std::string reason;
    if (!data.Open(*file, reason)) state.SkipWithError(reason.c_str());
    int w = 0, h = 0, sub = 0, cs = 0;
    const auto size = static_cast<unsigned long>(data.Bytes().size());
    tjDecompressHeader3(tj, data.Bytes().data(), size, &w, &h, &sub, &cs);
    const int sw = (w + 7) / 8, sh = (h + 7) / 8;
    std::vector<uint8_t> out(static_cast<std::size_t>(sw) * 3 * static_cast<std::size_t>(sh));
    if (tjDecompress2(tj, data.Bytes().data(), size, out.data(), sw, 0, sh, TJPF_BGR, 0) != 0)
      state.SkipWithError(tjGetErrorStr2(tj));
    benchmark::DoNotOptimize(out.data());
  }
  tjDestroy(tj);
}

// One step of a method through the controller, the source strip holding the decoded file (loaded
// once, outside the timing, as the window's Open does); method 3 gets a fresh copy each time.
// Opens File in Form's source strip and keeps a copy of the decoded entry in Original.
void OpenInto(TForm1& Form, const std::string& File, TPxBitmap& Original) {
  Form.OpenDialog = [&File] { return std::optional<std::string>(File); };
  Form.Open1Click();
  const TPxBitmapLease source(Form.PxMView1, 0);
  Original.Assign(&source.Bitmap());
}

void Step(benchmark::State& state, const std::string* file, int32_t method) {
  TForm1 form;
  TPxBitmap original;
  OpenInto(form, *file, original);
  for (auto _ : state) {
    if (method == 3) {
      state.PauseTiming();
      form.PxMView1.SetPxBitmapEx(0, &original);
      state.ResumeTiming();
    }
    form.RunMethod(method, 0, false);
    state.PauseTiming();
    form.PxMView2.Clear();
    state.ResumeTiming();
  }
}

void ResampleAllAndTile(benchmark::State& state, const std::string* file) {
  TForm1 form;
  TPxBitmap original;
  OpenInto(form, *file, original);
  for (auto _ : state) {
    state.PauseTiming();
    form.PxMView1.SetPxBitmapEx(0, &original);
    state.ResumeTiming();
    form.ResampleAllModes1Click();
    form.MakeTile1Click();
  }
}

}  // namespace

int main(int argc, char** argv) {
  InstallResampleEngine();
  static std::string file;
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--file") == 0 && i + 1 < argc)
      file = argv[++i];
    else
      rest.push_back(argv[i]);
  }
  if (file.empty()) file = MadeJpeg();
  benchmark::RegisterBenchmark("Method4/LoadFromFileAsThumbnail", Method4, &file)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Method4/TurboJPEG_eighth", TurboEighth, &file)->Unit(benchmark::kMillisecond);
  for (const int32_t m : {1, 3, 5})
    benchmark::RegisterBenchmark(("Step/method" + std::to_string(m)).c_str(), Step, &file, m)
        ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ResampleAllAndTile", ResampleAllAndTile, &file)->Unit(benchmark::kMillisecond);
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
