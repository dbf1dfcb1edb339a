// Fuzz target of one decoder (the file type is PIXMORA_FUZZ_FILE_TYPE, one program per format).
// Any input must end in images or a false result with a reason: no crash, hang, leak or
// exception. Every image that loads is checked for a consistent size and companion. Built as a
// libFuzzer program with PIXMORA_FUZZ, and into a replay program that runs the fixtures in every
// test run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "image/global_settings.h"
#include "io/decoder.h"
#include "io/file_formats.h"

namespace {

using namespace pixmora;

void Check(TPxBitmap& b, const TIOParams& p) {
  if (b.IsEmpty() || b.Width() != p.Width || b.Height() != p.Height) std::abort();
  if (TPxBitmap* a = b.AlphaChannelOpt(); a && (a->Width() != b.Width() || a->Height() != b.Height())) std::abort();
  // Every row is there to be read.
  for (int32_t y = 0; y < b.Height(); ++y)
    if (!b.Scanline(y)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Enough for any real test picture; larger declarations exercise the refusal.
  PxGlobalSettings().MaxImagePixels = 1 << 22;
  // Sixteen such images per load: the budget's refusals are reached, and no input runs long.
  PxGlobalSettings().MaxLoadPixels = int64_t{1} << 26;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
  static const bool init = LLVMFuzzerInitialize(nullptr, nullptr) == 0;
  (void)init;
  const TIOFileType type = PIXMORA_FUZZ_FILE_TYPE;
  const TPxBytes data(Data, Size);
  (void)FileTypeOfContent(data);
  std::string reason;
  (void)CountImages(type, data, reason);

  // Image 0 with reduced-size options, image 1 at full size, then every image (at most 8).
  TPxBitmap first;
  TIOParams p;
  p.OptimizeLoadingParams(100, 100, true);
  p.EnableAdjustOrientation = true;
  if (ReadImage(type, data, first, p, reason)) Check(first, p);
  else if (reason.empty()) std::abort();
  TPxBitmap second;
  TIOParams q;
  q.ImageIndex = 1;
  if (ReadImage(type, data, second, q, reason)) Check(second, q);
  int32_t seen = 0;
  TIOParams all;
  ReadImages(type, data, all, [&](std::unique_ptr<TPxBitmap> b, const TIOParams& f) {
    Check(*b, f);
    return ++seen < 8;
  }, reason);
  return 0;
}
