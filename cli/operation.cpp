/*
 * Runs an engine operation once or repeatedly and measures it. RunOptionsTable declares the
 * options, ReadRunOptions turns the parsed arguments into TRunOptions, and RunOperation acts on
 * them: it passes the progress callback to the operation, collects one duration per run and
 * returns the bitmap of the last. Progress and timing go to stderr, which leaves stdout to the
 * command's own report.
 */
#include "cli/operation.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "cli/values.h"

namespace pixmora::cli {

std::vector<TOption> RunOptionsTable(bool withRepeat) {
  std::vector<TOption> options = {{"--progress", "", "print every progress report as 'progress N' on stderr"}};
  if (withRepeat)
    options.push_back({"--repeat", "N",
                       "run N times on fresh copies of the input, write the last result and\n"
                       "                          print 'time_ms MEDIAN MIN MAX' of the operation alone on stderr"});
  return options;
}

TRunOptions ReadRunOptions(const TArgs& args) {
  TRunOptions o;
  o.Progress = args.Has("--progress");
  // The range starts at 1, so a stored 0 can only mean that the option was absent; --repeat 1
  // still prints a timing line.
  if (const auto r = args.Value("--repeat")) o.Repeat = ParseInt("--repeat", *r, 1, 1000000);
  return o;
}

TPxProgressEvent ProgressPrinter() {
  return [](TObject*, int32_t per) {
    std::fprintf(stderr, "progress %d\n", static_cast<int>(per));
    std::fflush(stderr);
  };
}

// Taken by value because sorting reorders it. An even count averages the middle two: 4, 1, 3, 2
// gives (2 + 3) / 2 and the line "time_ms 2.500 1.000 4.000".
std::string TimingLine(std::vector<double> Durations) {
  if (Durations.empty()) return "time_ms 0.000 0.000 0.000";
  std::sort(Durations.begin(), Durations.end());
  const std::size_t n = Durations.size();
  const double median = n % 2 == 1 ? Durations[n / 2] : (Durations[n / 2 - 1] + Durations[n / 2]) / 2;
  char line[96];
  std::snprintf(line, sizeof line, "time_ms %.3f %.3f %.3f", median, Durations.front(), Durations.back());
  return line;
}

std::unique_ptr<TPxBitmap> RunOperation(std::unique_ptr<TPxBitmap> Input, const TRunOptions& Options,
                                        const std::function<void(TPxBitmap&, const TPxProgressEvent&)>& Op) {
  const TPxProgressEvent progress = Options.Progress ? ProgressPrinter() : TPxProgressEvent{};
  const int32_t runs = std::max<int32_t>(1, Options.Repeat);
  std::vector<double> durations;
  std::unique_ptr<TPxBitmap> result;
  for (int32_t i = 0; i < runs; ++i) {
    // Frees the previous result before the next copy is made, so at most the input and one working
    // bitmap exist at a time.
    result.reset();
    // Input is null once moved from, so the move has to wait for the last run.
    auto work = i + 1 < runs ? std::make_unique<TPxBitmap>(*Input) : std::move(Input);
    const auto start = std::chrono::steady_clock::now();
    Op(*work, progress);
    const auto stop = std::chrono::steady_clock::now();
    durations.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
    result = std::move(work);
  }
  if (Options.Repeat > 0) {
    std::fprintf(stderr, "%s\n", TimingLine(durations).c_str());
    std::fflush(stderr);
  }
  return result;
}

}  // namespace pixmora::cli
