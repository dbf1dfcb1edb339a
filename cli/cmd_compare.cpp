// pixmora-cli compare: Resample All on one image of a file, then Tile, run by the window's own
// controller: the grid image, every result when asked, one JSON line per result, and with
// --metrics each result's figures against the exact reference of the image.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/kept_results.h"
#include "app/main_form.h"
#include "app/result_figures.h"
#include "cli/command.h"
#include "cli/image_files.h"
#include "cli/output_image.h"
#include "cli/json.h"
#include "cli/thumb_form.h"
#include "components/mview.h"
#include "image/resample_filter.h"

namespace pixmora::cli {

namespace {

// Result r of the five, named so that a plain sort keeps the method order.
std::string ResultName(int32_t r, const char* Kind = "result") {
  // r counts from 0 and the file names from 1, so r = 0 with Kind "area" gives area-1.pam. The
  // number is not zero-padded, so a plain sort keeps the order only up to nine results.
  return std::string(Kind) + "-" + std::to_string(r + 1) + ".pam";
}

// A folder that already exists is no error for create_directories, and missing parents are made
// too. RunCompare can therefore call this once per measured result and again before writing the
// results.
void MakeFolder(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw EFailure(dir + ": cannot create the folder: " + ec.message());
}

// A negative colour goes into the line without quotes, so its text must be a JSON value by itself;
// any other colour becomes a JSON string.
std::string ColorJson(TColor c) { return c < 0 ? ColorText(c) : "\"" + ColorText(c) + "\""; }

// The figures' line of a kept result. PSNR of a picture equal to the reference is "inf"; both
// figures are null when the result has no picture to compare (its method could not read the file).
std::string MetricsJson(const TKeptResult& k, const std::optional<TFidelity>& f) {
  const TThumbSettings& s = k.Settings;
  const TArea a = ResultArea(k);
  const auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
  // Both stay the bare word null unless f holds figures.
  std::string psnr = "null", ssim = "null";
  if (f) {
    // JSON has no number for infinity, so that one case is written as a string and every other
    // PSNR as a plain number.
    psnr = std::isinf(f->Psnr) ? "\"" + PsnrText(f->Psnr) + "\"" : PsnrText(f->Psnr);
    ssim = SsimText(f->Ssim);
  }
  std::string line = "{\"method\": " + std::to_string(k.Method);
  // Puts value in as it stands, so a caller passes finished JSON: text goes through JsonString
  // first. Each call begins with a comma, which is why "method" is already in the line;
  // add("width", "120") appends , "width": 120.
  const auto add = [&line](const char* key, const std::string& value) {
    line += std::string(", \"") + key + "\": " + value;
  };
  add("name", JsonString(k.Name));
  add("filter", JsonString(ResampleFilterName(s.Filter)));
  add("stretch", flag(s.Stretch));
  add("border", flag(s.Border));
  add("border_color", ColorJson(s.BorderColor));
  add("shadow", flag(s.Shadow));
  add("blur_radius", std::to_string(s.BlurRadius));
  add("shadow_offset", std::to_string(s.ShadowOffset));
  add("shadow_color", ColorJson(s.ShadowColor));
  add("background", ColorJson(s.BackgroundColor));
  add("time_ms", TimeText(k.TimeMs));
  // The bitmap is read even when f is empty, so a kept result needs one in either case.
  add("width", std::to_string(k.Bitmap->Width()));
  add("height", std::to_string(k.Bitmap->Height()));
  add("area", "[" + std::to_string(a.X) + ", " + std::to_string(a.Y) + ", " + std::to_string(a.Width) + ", " +
                  std::to_string(a.Height) + "]");
  add("psnr", psnr);
  add("ssim", ssim);
  return line + "}\n";
}

int RunCompare(const TArgs& args) {
  const std::string& in = args.Positionals()[0];
  const std::string& out = args.Positionals()[1];
  const TThumbSettings settings = ReadThumbSettings(args);
  const int32_t index = ReadImageIndex(args);
  CheckOutputPath(out, {in});
  const std::optional<std::string> dir = args.Value("--results");
  if (dir && dir->empty()) throw EUsage("--results: the folder name is empty");

  TForm1 form;
  form.Settings = settings;
  const bool metrics = args.Has("--metrics");
  TSourceEntry source = ReadSource(in, index, true);  // method 3 converts the source entry's own image
  // The figures are measured against the image as loaded, before method 3 converts it.
  TPxBitmap asLoaded;
  if (metrics) asLoaded.AssignEx(source.Bitmap.get(), false);
  PutSource(form, *source.Bitmap, source.Params);

  std::vector<double> times;
  std::chrono::steady_clock::time_point start;
  // Each start and end pair adds one time in milliseconds, in the order the steps finish. The step
  // number is ignored, so times[r] belongs to result r only while steps run one after another in
  // result order. One shared start also means that steps must not overlap.
  form.OnStep = [&](int32_t, bool started) {
    const auto now = std::chrono::steady_clock::now();
    if (started)
      start = now;
    else
      times.push_back(std::chrono::duration<double, std::milli>(now - start).count());
  };
  std::string failure;
  // A failure inside the form arrives here as a message, so failure has to be checked after each
  // click below.
  form.OnException = [&](const std::string& message) { failure = message; };

  form.ResampleAllModes1Click();
  if (!failure.empty()) throw EFailure(in + ": Resample All failed: " + failure);
  const int32_t count = form.PxMView2.ImageCount();
  std::vector<std::string> lines;
  if (metrics) {
    TFigures figures(asLoaded);
    for (int32_t r = 0; r < form.KeptResults.Count(); ++r) {
      const TKeptResult& k = form.KeptResults[r];
      const std::optional<TFidelity> f = figures.Of(k);
      lines.push_back(MetricsJson(k, f));
      // A result without figures writes no pair, and the numbers keep their gap: if only the third
      // has none, DIR gets area-2.pam and area-4.pam but no area-3.pam.
      if (dir && f) {
        TPxBitmap a, b;
        // The reference is requested at this picture's own size, so that a and b can be compared
        // sample by sample.
        ComparedAreas(*k.Bitmap, k.Picture, figures.Reference(k.Picture.Width, k.Picture.Height), a, b);
        MakeFolder(*dir);
        WriteOutputImage(a, (std::filesystem::path(*dir) / ResultName(r, "area")).string());
        WriteOutputImage(b, (std::filesystem::path(*dir) / ResultName(r, "reference")).string());
      }
    }
  } else {
    // at() throws if fewer steps were timed than there are results, instead of reading past the
    // end.
    for (int32_t r = 0; r < count; ++r)
      lines.push_back(ResultJson(form, r, r + 1, times.at(static_cast<std::size_t>(r))));
  }

  // The results as made: Tile stretches every entry it draws.
  if (dir) {
    MakeFolder(*dir);
    for (int32_t r = 0; r < count; ++r) {
      // The lease lives for one pass of the loop, so it ends before the next result is taken.
      const TPxBitmapLease result(form.PxMView2, r);
      WriteOutputImage(result.Bitmap(), (std::filesystem::path(*dir) / ResultName(r)).string());
    }
  }

  form.MakeTile1Click();
  // The check after Resample All has already thrown on any earlier message, so one found here came
  // later, from Tile.
  if (!failure.empty()) throw EFailure(in + ": Tile failed: " + failure);
  WriteOutputImage(*form.PxView1.Bitmap(), out);
  // Printed last, so a failed Tile or a failed write leaves stdout without result lines, although
  // files may already be in DIR.
  for (const std::string& line : lines) std::fputs(line.c_str(), stdout);
  return 0;
}

// Starts from the shared thumbnail options because RunCompare reads them through
// ReadThumbSettings. --metrics names no value and is only tested for presence.
std::vector<TOption> CompareOptions() {
  std::vector<TOption> options = ThumbSettingsOptions();
  options.push_back({"--results", "DIR", "also write every result to DIR as result-1.pam ... result-5.pam"});
  options.push_back({"--metrics", "", "print each result's figures against the exact reference instead"});
  return options;
}

// The variable exists for its initialiser, which registers the command during static
// initialisation, before any command line is handled. RunCompare reads positionals 0 and 1
// unchecked and relies on the two counts of 2 given here.
[[maybe_unused]] const bool registered = RegisterCommand({
    "compare",
    "IN OUT",
    "make thumbnails of one image of IN by all five methods and lay them out as one grid",
    "Runs Resample All on image N of IN with the window's settings (defaults unless given), then\n"
    "Tile, and writes the grid image to OUT (.png, .jpg/.jpeg, .webp, .tif/.tiff or .pam). With --results DIR every\n"
    "result, as made and before Tile stretches it, is written to DIR as an exact dump, in method\n"
    "order. Prints one JSON line per result, as thumb does. Tile draws only into a 24-bit preview:\n"
    "when the last result is gray it stops with \"Dest bitmap must be px24RGB\".\n"
    "With --metrics each line gives the result's figures instead: method, name, filter, the frame\n"
    "and shadow settings as the method applied them, time_ms (the method's engine work), width and\n"
    "height, area (x, y, width, height of the picture inside frame and shadow), and psnr (dB over\n"
    "R, G and B) and ssim (11 x 11 Gaussian window, sigma 1.5, the mean of R, G and B) of that area\n"
    "against the exact reference: the image as loaded reduced to the picture's size by Lanczos-3\n"
    "with pixel-centre mapping on the sRGB-encoded samples. psnr is \"inf\" when the area equals the\n"
    "reference; both are null when the method could not read the file. With --results as well,\n"
    "DIR also receives area-N.pam and reference-N.pam, the very samples compared.",
    CompareOptions(),
    2,
    2,
    RunCompare,
});

}  // namespace

}  // namespace pixmora::cli
