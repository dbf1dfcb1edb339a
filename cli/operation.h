// Running an engine operation for a command: --progress prints every report, --repeat N runs it
// N times on fresh copies of the input and prints how long the operation alone took.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "cli/command.h"
#include "image/bitmap.h"
#include "image/types.h"

namespace pixmora::cli {

struct TRunOptions {
  bool Progress = false;  // --progress
  int32_t Repeat = 0;     // --repeat; 0 when not given (one run, no timing line)
};

// The --progress and --repeat options, for a command's option table.
std::vector<TOption> RunOptionsTable(bool withRepeat);
// Reads --progress and --repeat from the parsed arguments.
TRunOptions ReadRunOptions(const TArgs& args);

// Prints "progress N" on stderr.
TPxProgressEvent ProgressPrinter();

// Runs Op max(1, Repeat) times and returns the last result: every run but the last on a fresh
// copy of Input, the last on Input itself, so a single run holds the image only once. Op gets
// the progress callback to hand to the engine (empty without --progress). With Repeat given,
// prints "time_ms MEDIAN MIN MAX" of Op alone on stderr; copying the input is not timed.
std::unique_ptr<TPxBitmap> RunOperation(std::unique_ptr<TPxBitmap> Input, const TRunOptions& Options,
                                        const std::function<void(TPxBitmap&, const TPxProgressEvent&)>& Op);

// The timing line for a set of durations in milliseconds.
std::string TimingLine(std::vector<double> Durations);

}  // namespace pixmora::cli
