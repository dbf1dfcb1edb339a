// pixmora-cli info: what the source strip's loader finds in each file, one JSON line per image.
// With --box each image is loaded as LoadFromFileToBitmap loads it for that display box.
#include <cstdio>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cli/command.h"
#include "cli/image_files.h"
#include "cli/json.h"
#include "cli/values.h"
#include "image/bitmap.h"
#include "io/colour_management.h"
#include "io/image_list.h"
#include "io/multi_io.h"

namespace pixmora::cli {

namespace {

// The embedded ICC profile, when the image has one: its size and description.
std::string ProfileOf(const TPxBitmap& bmp) {
  const std::vector<uint8_t>& icc = bmp.ColorProfile();
  if (icc.empty()) return {};
  return ", \"icc_profile\": {\"bytes\": " + std::to_string(icc.size()) +
         ", \"description\": " + JsonString(IccProfileDescription(icc)) + "}";
}

void PrintImage(const std::string& file, const TIOParams& p, TPxBitmap& bmp) {
  const std::string line = "{\"file\": " + JsonString(file) + ", \"index\": " + std::to_string(p.ImageIndex) +
                           ", \"image_count\": " + std::to_string(p.ImageCount) +
                           ", \"file_type\": " + std::to_string(p.FileType) + ", \"width\": " +
                           std::to_string(bmp.Width()) + ", \"height\": " + std::to_string(bmp.Height()) +
                           ", \"original_width\": " + std::to_string(p.OriginalWidth) +
                           ", \"original_height\": " + std::to_string(p.OriginalHeight) + ", \"pixel_format\": " +
                           JsonString(PixelFormatName(bmp.PixelFormat())) +
                           ", \"alpha\": " + (bmp.HasAlphaChannel() ? "true" : "false") + ProfileOf(bmp) + "}\n";
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

// The strip's loader fills this list: each image is printed as it arrives and then dropped, so a
// long file never holds more than one decoded image.
class TPrintingList : public TPxImageList {
 public:
  explicit TPrintingList(const std::string& File) : fFile(File) {}
  int32_t ImageCount() const override { return fCount; }
  int32_t SelectedImage() const override { return -1; }
  void InsertImage(int32_t, std::unique_ptr<TPxBitmap> Bitmap, const TIOParams& Params) override {
    fLast = Params;
    PrintImage(fFile, Params, *Bitmap);
    ++fCount;
  }
  TIOParams& ImageParams(int32_t) override { return fLast; }

 private:
  const std::string& fFile;
  TIOParams fLast;
  int32_t fCount = 0;
};

// Prints the images of one file; false (with the error line written) when it cannot be read. With
// a box every image is read as LoadFromFileToBitmap reads it for that box (its options, the
// content check), but in one pass over the file: image by image, an animation of N frames would
// compose N * (N + 1) / 2 frames.
bool InfoOfFile(const std::string& file, bool box, int32_t boxWidth, int32_t boxHeight) {
  TPrintingList list(file);
  TPxMIO mio(list);
  if (box) mio.Options().OptimizeLoadingParams(boxWidth, boxHeight, true);
  std::string error;
  try {
    if (ReadInput(
            file, [&] { return mio.LoadFromFile(file, true); },
            [&](TPxBytes data, TIOFileType guess) { return mio.LoadFromMemory(data, guess, true); }))
      return true;
    error = file + ": " + mio.LastError();
  } catch (const EFailure& e) {
    error = e.what();
  }
  std::fprintf(stderr, "pixmora-cli: %s\n", error.c_str());
  return false;
}

int RunInfo(const TArgs& args) {
  bool box = false;
  int32_t width = 0, height = 0;
  if (const auto b = args.Value("--box")) {
    std::tie(width, height) = ParseSize("--box", *b);
    if (width < 1 || height < 1) throw EUsage("--box: both sides must be at least 1, got '" + *b + "'");
    box = true;
  }
  // Every file is tried; one that cannot be read gets its error line and makes the exit code 1.
  bool ok = true;
  for (const std::string& file : args.Positionals()) ok = InfoOfFile(file, box, width, height) && ok;
  return ok ? 0 : 1;
}

[[maybe_unused]] const bool registered = RegisterCommand({
    "info",
    "FILE...",
    "print what each image of each file holds, one JSON line per image",
    "Reads every image of each FILE as the source strip's loader does (format by extension, then by\n"
    "content) and prints one JSON object per image: file, index, image_count, file_type, width,\n"
    "height, original_width, original_height, pixel_format, alpha, and icc_profile (bytes and\n"
    "description) when the image embeds a colour profile. With --box WxH each image is\n"
    "loaded as for a display box of that size (reduced-size JPEG decoding, embedded thumbnails);\n"
    "width and height then give the size as loaded. A file that cannot be read gets one error line\n"
    "on stderr after the lines of the images read before the failure; the others are still read.",
    {{"--box", "WxH", "load each image for a display box of WxH"}},
    1,
    -1,
    RunInfo,
});

}  // namespace

}  // namespace pixmora::cli
