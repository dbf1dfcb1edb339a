// pixmora-cli proc-resample: TPxProc::Resample, on the processor of a view as the window's
// preview runs it (AutoUndo on, so the undo snapshot is part of the work).
#include <exception>
#include <new>
#include <string>

#include "cli/command.h"
#include "cli/image_files.h"
#include "cli/output_image.h"
#include "cli/operation.h"
#include "cli/values.h"
#include "components/proc.h"
#include "components/view.h"
#include "image/bitmap.h"

namespace pixmora::cli {

namespace {

int RunProcResample(const TArgs& args) {
  const std::string& in = args.Positionals()[0];
  const std::string& out = args.Positionals()[1];

  // Every usage error before any file is touched.
  const TResampleFilter filter = ParseFilter("--filter", args.Required("--filter"));
  const auto [width, height] = ParseSize("--size", args.Required("--size"));
  const bool keepAspect = args.Has("--keep-aspect");
  const int32_t index = args.Has("--index") ? ParseInt("--index", *args.Value("--index"), 0, INT32_MAX) : 0;
  const TRunOptions run = ReadRunOptions(args);
  CheckOutputPath(out, {in});

  std::unique_ptr<TPxBitmap> input = LoadInputImage(in, index);
  std::unique_ptr<TPxBitmap> result;
  try {
    // The size as copies: clang 14 cannot capture structured bindings.
    result = RunOperation(std::move(input), run,
                          [&, w = width, h = height](TPxBitmap& bmp, const TPxProgressEvent& progress) {
      // The view takes the image over and gives it back; storage moves, pixels are not copied.
      TPxView view;
      bmp.SwitchTo(*view.Bitmap());
      view.Proc().OnProgress = progress;
      view.Proc().Resample(w, h, filter, keepAspect);
      view.Bitmap()->SwitchTo(bmp);
    });
  } catch (const EPxException& e) {
    throw EFailure(in + ": proc-resample failed: " + e.what());
  } catch (const std::bad_alloc&) {
    throw EFailure(in + ": proc-resample failed: out of memory");
  } catch (const std::exception& e) {
    // Whatever else the engine raises still names the input it was working on.
    throw EFailure(in + ": proc-resample failed: " + e.what());
  }
  WriteOutputImage(*result, out);
  return 0;
}

std::vector<TOption> ProcResampleOptions() {
  std::vector<TOption> options = {
      {"--size", "WxH", "target size; either side may be negative, -1 or 0 (e.g. -1x50) (required)"},
      {"--filter", "F", "resample filter, rfNone ... rfWICCubicHQ or 0 ... 18 (required)"},
      {"--keep-aspect", "", "fit into WxH keeping the aspect ratio"},
      {"--index", "N", "image N of the file (default 0)"},
  };
  for (TOption& o : RunOptionsTable(true)) options.push_back(o);
  return options;
}

[[maybe_unused]] const bool registered = RegisterCommand({
    "proc-resample",
    "IN OUT",
    "resample one image of IN through the processing component and write it to OUT",
    "Loads image N of IN at full size into a view and runs TPxProc.Resample(W, H, F, keep aspect)\n"
    "on the view's processor, as the window's preview does (with its undo snapshot), then writes\n"
    "OUT (.png, .jpg/.jpeg, .webp, .tif/.tiff or .pam). --progress shows the processor's reports, the two closing\n"
    "100 reports included.",
    ProcResampleOptions(),
    2,
    2,
    RunProcResample,
});

}  // namespace

}  // namespace pixmora::cli
