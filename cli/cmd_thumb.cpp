// pixmora-cli thumb: one step of a thumbnail method, run by the window's own controller on one
// image of a file, exactly as the Resample command runs it.
#include <chrono>
#include <cstdio>
#include <string>

#include "app/main_form.h"
#include "cli/command.h"
#include "cli/image_files.h"
#include "cli/output_image.h"
#include "cli/operation.h"
#include "cli/thumb_form.h"
#include "cli/values.h"
#include "components/mview.h"
#include "components/proc.h"

namespace pixmora::cli {

namespace {

int RunThumb(const TArgs& args) {
  const std::string& in = args.Positionals()[0];
  const std::string& out = args.Positionals()[1];
  const int32_t method = ParseInt("--method", args.Required("--method"), 1, kMethodCount);
  const TThumbSettings settings = ReadThumbSettings(args);
  const int32_t index = ReadImageIndex(args);
  CheckOutputPath(out, {in});

  const TRunOptions run = ReadRunOptions(args);

  // Only method 3 works on the source entry's image; the others read the file by its name.
  TSourceEntry source = ReadSource(in, index, method == 3);
  std::string line;
  // Each run: a fresh window holding the (fresh copy of the) source entry; the result is copied out.
  std::unique_ptr<TPxBitmap> result =
      RunOperation(std::move(source.Bitmap), run, [&](TPxBitmap& work, const TPxProgressEvent& progress) {
        TForm1 form;
        form.Settings = settings;
        form.Mode = method - 1;
        PutSource(form, work, source.Params);
        form.PxView1.Proc().OnProgress = progress;
        const auto start = std::chrono::steady_clock::now();
        try {
          // Resample runs method 1 with rfFastLinear; a filter given asks for Resample All's method 1.
          form.RunMethod(method, 0, method == 1 && args.Has("--filter"));
        } catch (const std::exception& e) {
          throw EFailure(in + ": method " + std::to_string(method) + " failed: " + e.what());
        }
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // The window appends what a failed load left; here the file's own reason is the outcome.
        if (!form.LoadFailure().empty()) throw EFailure(in + ": " + form.LoadFailure());
        if (form.PxMView2.ImageCount() != 1)
          throw EFailure(in + ": method " + std::to_string(method) + " made no result");
        line = ResultJson(form, 0, method, ms);
        const TPxBitmapLease made(form.PxMView2, 0);
        // The methods append what they have: an empty thumbnail is a file they could not read.
        if (made->IsEmpty()) throw EFailure(in + ": method " + std::to_string(method) + " made an empty thumbnail");
        work.Assign(&made.Bitmap());
      });
  WriteOutputImage(*result, out);
  std::fputs(line.c_str(), stdout);
  return 0;
}

std::vector<TOption> ThumbOptions() {
  std::vector<TOption> options = {{"--method", "M", "thumbnail method 1 ... 5 (required)"}};
  for (TOption& o : ThumbSettingsOptions()) options.push_back(o);
  for (TOption& o : RunOptionsTable(true)) options.push_back(o);
  return options;
}

[[maybe_unused]] const bool registered = RegisterCommand({
    "thumb",
    "IN OUT",
    "make a thumbnail of one image of IN by method M, as the window's Resample command does",
    "Runs one step of thumbnail method M on image N of IN with the window's settings (defaults\n"
    "unless given) and writes the result to OUT (.png, .jpg/.jpeg, .webp, .tif/.tiff or .pam). Methods: 1 load into the\n"
    "preview and resample, 2 read through the graphic classes and convert, 3 convert the source\n"
    "entry's image, 4 load as a thumbnail (fixed settings), 5 load at reduced size and resample.\n"
    "Methods 4 and 5 always read the first image of the file. Prints one JSON line: method, size,\n"
    "info and bottom texts, pixel format and the method's own time in ms. --repeat N runs the step\n"
    "N times, each in a fresh window on a fresh copy of the source entry; --progress shows the\n"
    "preview processor's reports (method 1).",
    ThumbOptions(),
    2,
    2,
    RunThumb,
});

}  // namespace

}  // namespace pixmora::cli
