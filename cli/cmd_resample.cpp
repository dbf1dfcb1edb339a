// pixmora-cli resample: TPxBitmap::Resample on one image of a file.
#include <optional>
#include <exception>
#include <new>
#include <string>

#include "cli/command.h"
#include "cli/image_files.h"
#include "cli/output_image.h"
#include "cli/operation.h"
#include "cli/values.h"
#include "image/bitmap.h"

namespace pixmora::cli {

namespace {

// Resamples one image and writes the result, either to a pixel size or by a factor. The command
// line is first turned into a request, with conflicting options refused; then the image is loaded,
// converted if asked, and handed to RunOperation, whose callback reads the request to choose the
// Resample overload. The command reaches the program through a registration made during static
// initialization.
struct TResampleRequest {
  bool ByScale = false;
  double Scale = 0;
  int32_t Width = 0, Height = 0;
  TResampleFilter Filter = rfNone;
  bool KeepAspect = false, ShrinkOnly = false;
};

// Returns 0 only after the output is written; failures leave as exceptions. Loading and writing
// stand outside the try block, so their errors don't get the "resample failed" prefix.
int RunResample(const TArgs& args) {
  const std::string& in = args.Positionals()[0];
  const std::string& out = args.Positionals()[1];

  // Every usage error before any file is touched.
  TResampleRequest r;
  r.Filter = ParseFilter("--filter", args.Required("--filter"));
  r.KeepAspect = args.Has("--keep-aspect");
  r.ShrinkOnly = args.Has("--shrink-only");
  // The two forms exclude each other: "--scale 0.5" sets ByScale and leaves Width and Height at 0,
  // while "--scale 0.5 --shrink-only" is a usage error.
  if (const auto scale = args.Value("--scale")) {
    if (args.Has("--size")) throw EUsage("--scale: give either --size or --scale");
    if (r.KeepAspect || r.ShrinkOnly) throw EUsage("--scale: --keep-aspect and --shrink-only apply to --size only");
    r.ByScale = true;
    r.Scale = ParseDouble("--scale", *scale);
  } else {
    // Without --scale, --size becomes mandatory. Sides get no range check here: -1x50 goes on as
    // Width -1, Height 50.
    const auto [w, h] = ParseSize("--size", args.Required("--size"));
    r.Width = w;
    r.Height = h;
  }
  // Empty means the loaded pixel format is kept.
  std::optional<TPxPixelFormat> format;
  if (const auto p = args.Value("--pixel-format")) format = ParsePixelFormat("--pixel-format", *p);
  const int32_t index = args.Has("--index") ? ParseInt("--index", *args.Value("--index"), 0, INT32_MAX) : 0;
  const TRunOptions run = ReadRunOptions(args);
  CheckOutputPath(out, {in});

  std::unique_ptr<TPxBitmap> input = LoadInputImage(in, index);
  std::unique_ptr<TPxBitmap> result;
  try {
    // The conversion belongs to the preparation: it runs once, outside the timed runs.
    if (format) input->SetPixelFormat(*format);
    // Ownership of the input moves away here, so the conversion has to come before this call.
    result = RunOperation(std::move(input), run, [&r](TPxBitmap& bmp, const TPxProgressEvent& progress) {
      bmp.OnProgress = progress;
      if (r.ByScale)
        bmp.Resample(r.Scale, r.Filter);
      else
        bmp.Resample(r.Width, r.Height, r.Filter, r.KeepAspect, r.ShrinkOnly);
    });
  } catch (const EPxException& e) {
    // The bad_alloc handler must stay ahead of the std::exception one, its base class, or it would
    // never be reached.
    throw EFailure(in + ": resample failed: " + e.what());
  } catch (const std::bad_alloc&) {
    throw EFailure(in + ": resample failed: out of memory");
  } catch (const std::exception& e) {
    // Whatever else the engine raises still names the input it was working on.
    throw EFailure(in + ": resample failed: " + e.what());
  }
  WriteOutputImage(*result, out);
  return 0;
}

std::vector<TOption> ResampleOptions() {
  std::vector<TOption> options = {
      {"--size", "WxH", "target size; either side may be negative, -1 or 0 (e.g. -1x50)"},
      {"--filter", "F", "resample filter, rfNone ... rfWICCubicHQ or 0 ... 18 (required)"},
      {"--keep-aspect", "", "fit into WxH keeping the aspect ratio"},
      {"--shrink-only", "", "resample only when both sizes get smaller"},
      {"--scale", "S", "scale both sides by S instead of --size"},
      {"--pixel-format", "P", "convert to P (px1g ... px32RGB) before resampling"},
      {"--index", "N", "image N of the file (default 0)"},
  };
  for (TOption& o : RunOptionsTable(true)) options.push_back(o);
  return options;
}

// The initializer is run for its side effect; nothing reads the variable. The two 2s match IN and
// OUT, which RunResample indexes without checking the count itself.
[[maybe_unused]] const bool registered = RegisterCommand({
    "resample",
    "IN OUT",
    "resample one image of IN in place and write it to OUT",
    "Loads image N of IN at full size, converts it to P when --pixel-format is given, then runs\n"
    "TPxBitmap.Resample(W, H, F, keep aspect, shrink only), or the ScaleBy form with --scale, and\n"
    "writes OUT (.png, .jpg/.jpeg, .webp, .tif/.tiff or .pam). With --repeat the conversion runs once; each timed run\n"
    "resamples a fresh copy of the converted input.",
    ResampleOptions(),
    2,
    2,
    RunResample,
});

}  // namespace

}  // namespace pixmora::cli
