// pixmora-cli compare: Resample All on one image of a file, then Tile, run by the window's own
// controller: the grid image, every result when asked, one JSON line per result.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "cli/command.h"
#include "cli/image_files.h"
#include "cli/thumb_form.h"
#include "components/mview.h"

namespace pixmora::cli {

namespace {

// Result r of the five, named so that a plain sort keeps the method order.
std::string ResultName(int32_t r) { return "result-" + std::to_string(r + 1) + ".pam"; }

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
  TSourceEntry source = ReadSource(in, index, true);  // method 3 converts the source entry's own image
  PutSource(form, *source.Bitmap, source.Params);

  std::vector<double> times;
  std::chrono::steady_clock::time_point start;
  form.OnStep = [&](int32_t, bool started) {
    const auto now = std::chrono::steady_clock::now();
    if (started)
      start = now;
    else
      times.push_back(std::chrono::duration<double, std::milli>(now - start).count());
  };
  std::string failure;
  form.OnException = [&](const std::string& message) { failure = message; };

  form.ResampleAllModes1Click();
  if (!failure.empty()) throw EFailure(in + ": Resample All failed: " + failure);
  const int32_t count = form.PxMView2.ImageCount();
  std::vector<std::string> lines;
  for (int32_t r = 0; r < count; ++r) lines.push_back(ResultJson(form, r, r + 1, times.at(static_cast<std::size_t>(r))));

  // The results as made: Tile stretches every entry it draws.
  if (dir) {
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (ec) throw EFailure(*dir + ": cannot create the folder: " + ec.message());
    for (int32_t r = 0; r < count; ++r) {
      const TPxBitmapLease result(form.PxMView2, r);
      WriteOutputImage(result.Bitmap(), (std::filesystem::path(*dir) / ResultName(r)).string());
    }
  }

  form.MakeTile1Click();
  if (!failure.empty()) throw EFailure(in + ": Tile failed: " + failure);
  WriteOutputImage(*form.PxView1.Bitmap(), out);
  for (const std::string& line : lines) std::fputs(line.c_str(), stdout);
  return 0;
}

std::vector<TOption> CompareOptions() {
  std::vector<TOption> options = ThumbSettingsOptions();
  options.push_back({"--results", "DIR", "also write every result to DIR as result-1.pam ... result-5.pam"});
  return options;
}

[[maybe_unused]] const bool registered = RegisterCommand({
    "compare",
    "IN OUT",
    "make thumbnails of one image of IN by all five methods and lay them out as one grid",
    "Runs Resample All on image N of IN with the window's settings (defaults unless given), then\n"
    "Tile, and writes the grid image to OUT (.png, .jpg/.jpeg or .pam). With --results DIR every\n"
    "result, as made and before Tile stretches it, is written to DIR as an exact dump, in method\n"
    "order. Prints one JSON line per result, as thumb does. Tile draws only into a 24-bit preview:\n"
    "when the last result is gray it stops with \"Dest bitmap must be px24RGB\".",
    CompareOptions(),
    2,
    2,
    RunCompare,
});

}  // namespace

}  // namespace pixmora::cli
