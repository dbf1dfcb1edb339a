// Loading speed of the decoders: a 6000 x 4000 JPEG loaded for a 100 x 100 box (automatic scale
// 1/8) against TurboJPEG's own 1/8 decode of the same bytes, and full-size loads of large JPEG,
// PNG, TIFF and WebP files. The files come from the folder given with --files DIR (decode_compare.py
// writes them, photo-like, and times Pillow and libvips on the same files); without it a JPEG
// of a smooth test card is made here.
//   decode_bench [--files DIR] [benchmark options]
//   decode_bench --peak FILE    one 1/8 load of FILE; prints the peak resident memory it added
#include <unistd.h>
#include <turbojpeg.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "io/decoder.h"
#include "io/jpeg_writer.h"

namespace {

using namespace pixmora;
namespace fs = std::filesystem;

std::vector<uint8_t> ReadFile(const fs::path& p) {
  TPxFileData d;
  std::string reason;
  if (!d.Open(p.string(), reason)) return {};
  return std::vector<uint8_t>(d.Bytes().begin(), d.Bytes().end());
}

std::vector<uint8_t> MadeJpeg() {
  TPxBitmap b(6000, 4000, px24RGB);
  for (int32_t y = 0; y < b.Height(); ++y) {
    auto* row = reinterpret_cast<TRGB*>(b.Scanline(y));
    for (int32_t x = 0; x < b.Width(); ++x)
      row[x] = TRGB{static_cast<uint8_t>(x * 7 + y), static_cast<uint8_t>((x ^ y) & 255), static_cast<uint8_t>(y / 16)};
  }
  std::ostringstream out;
  WriteJpeg(b, out, 90);
  const std::string s = out.str();
  return std::vector<uint8_t>(s.begin(), s.end());
}

void LoadEighth(benchmark::State& state, const std::vector<uint8_t>* data) {
  for (auto _ : state) {
    TPxBitmap b;
    TIOParams p;
    p.OptimizeLoadingParams(100, 100, false);  // no EXIF thumbnail: the main image at 1/8
    std::string reason;
    if (!ReadImage(ioJPEG, TPxBytes(data->data(), data->size()), b, p, reason)) state.SkipWithError(reason.c_str());
    benchmark::DoNotOptimize(b.Scanline(0));
  }
}

void TurboEighth(benchmark::State& state, const std::vector<uint8_t>* data) {
  tjhandle tj = tjInitDecompress();
  int w = 0, h = 0, sub = 0, cs = 0;
  tjDecompressHeader3(tj, data->data(), static_cast<unsigned long>(data->size()), &w, &h, &sub, &cs);
  const int sw = (w + 7) / 8, sh = (h + 7) / 8;
  std::vector<uint8_t> out(static_cast<std::size_t>(sw) * 3 * static_cast<std::size_t>(sh));
  for (auto _ : state) {
    if (tjDecompress2(tj, data->data(), static_cast<unsigned long>(data->size()), out.data(), sw, 0, sh, TJPF_BGR, 0) != 0)
      state.SkipWithError(tjGetErrorStr2(tj));
    benchmark::DoNotOptimize(out.data());
  }
  tjDestroy(tj);
}

void LoadFull(benchmark::State& state, const std::vector<uint8_t>* data, TIOFileType type) {
  for (auto _ : state) {
    TPxBitmap b;
    TIOParams p;
    std::string reason;
    if (!ReadImage(type, TPxBytes(data->data(), data->size()), b, p, reason)) state.SkipWithError(reason.c_str());
    benchmark::DoNotOptimize(b.Scanline(0));
  }
}

long ResidentKiB() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The high-water mark of this process' own memory (VmHWM; getrusage's maximum would carry over
// the parent's from before exec).
long PeakKiB() {
  long kib = 0;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
    std::fclose(f);
  }
  return kib;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir;
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--files") == 0 && i + 1 < argc) {
      dir = argv[++i];
    } else if (std::strcmp(argv[i], "--peak") == 0 && i + 1 < argc) {
      // The file stays mapped: its pages count once touched, so they are reported apart.
      TPxFileData file;
      std::string reason;
      if (!file.Open(argv[++i], reason)) {
        std::fprintf(stderr, "%s\n", reason.c_str());
        return 1;
      }
      const long before = ResidentKiB();
      TPxBitmap b;
      TIOParams p;
      p.OptimizeLoadingParams(100, 100, false);
      if (!ReadImage(ioJPEG, file.Bytes(), b, p, reason)) {
        std::fprintf(stderr, "%s\n", reason.c_str());
        return 1;
      }
      const double added = static_cast<double>(PeakKiB() - before) / 1024.0;
      const double fileMiB = static_cast<double>(file.Bytes().size()) / 1048576.0;
      std::printf("loaded %dx%d (%.1f MiB of pixels); peak resident memory added %.1f MiB, of which the file's "
                  "pages %.1f MiB: working memory %.1f MiB\n",
                  b.Width(), b.Height(), static_cast<double>(b.RowLen()) * b.Height() / 1048576.0, added, fileMiB,
                  added - fileMiB);
      return 0;
    } else {
      rest.push_back(argv[i]);
    }
  }
  static std::vector<uint8_t> jpeg, png, tiff, webp;
  if (!dir.empty()) {
    jpeg = ReadFile(dir / "large.jpg");
    png = ReadFile(dir / "large.png");
    tiff = ReadFile(dir / "large.tif");
    webp = ReadFile(dir / "large.webp");
  }
  if (jpeg.empty()) jpeg = MadeJpeg();
  benchmark::RegisterBenchmark("JpegEighth/pixmora", LoadEighth, &jpeg)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("JpegEighth/turbojpeg", TurboEighth, &jpeg)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Full/jpeg", LoadFull, &jpeg, ioJPEG)->Unit(benchmark::kMillisecond);
  if (!png.empty()) benchmark::RegisterBenchmark("Full/png", LoadFull, &png, ioPNG)->Unit(benchmark::kMillisecond);
  if (!tiff.empty()) benchmark::RegisterBenchmark("Full/tiff", LoadFull, &tiff, ioTIFF)->Unit(benchmark::kMillisecond);
  if (!webp.empty()) benchmark::RegisterBenchmark("Full/webp", LoadFull, &webp, ioWEBP)->Unit(benchmark::kMillisecond);
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
