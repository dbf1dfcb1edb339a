// The subcommands of pixmora-cli and how they are found. Each subcommand lives in its own file
// (cli/cmd_NAME.cpp) and registers itself at start-up:
//
//   namespace { const bool registered = pixmora::cli::RegisterCommand({ ... }); }
//
// The frame (main.cpp) parses the command line against the command's option table, answers
// --help, applies every --set, then calls Run. Run reports usage errors with EUsage (exit 2) and
// failed inputs or operations with EFailure or any other exception (exit 1).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pixmora::cli {

// A usage error: exit code 2. The message names the option or argument at fault.
class EUsage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An input that cannot be read or an operation that failed: exit code 1. The message names the file.
class EFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TOption {
  std::string_view Name;       // "--size"
  std::string_view ValueName;  // "WxH"; empty for a flag
  std::string_view Help;
  bool Repeatable = false;
  std::string_view Short = {};  // "-s": a one-letter spelling of Name; empty for none
};

// The parsed command line of one command.
class TArgs {
 public:
  const std::vector<std::string>& Positionals() const { return fPositionals; }
  bool Has(std::string_view option) const;
  // The value of an option given once (the last one when given several times).
  std::optional<std::string> Value(std::string_view option) const;
  std::vector<std::string> Values(std::string_view option) const;
  // The value, or EUsage "OPTION is required".
  std::string Required(std::string_view option) const;

  void Add(std::string option, std::string value) { fValues[std::move(option)].push_back(std::move(value)); }
  void AddPositional(std::string arg) { fPositionals.push_back(std::move(arg)); }

 private:
  std::vector<std::string> fPositionals;
  std::map<std::string, std::vector<std::string>, std::less<>> fValues;
};

struct TCommand {
  std::string_view Name;
  std::string_view Arguments;  // "IN OUT", shown in the usage line
  std::string_view Summary;    // one line for pixmora-cli --help
  std::string_view Description;
  std::vector<TOption> Options;  // --help and --set are added by the frame
  int32_t MinPositionals = 0;
  int32_t MaxPositionals = 0;  // -1: no limit
  std::function<int(const TArgs&)> Run;
};

bool RegisterCommand(TCommand command);
// Every registered command, by name.
std::vector<const TCommand*> Commands();
const TCommand* FindCommand(std::string_view name);

// The options every command takes besides its own.
const std::vector<TOption>& FrameOptions();

// Parses a command's arguments (after the command name). Raises EUsage for unknown options,
// missing values and a wrong number of positionals; --help skips the positional count.
TArgs ParseArgs(const TCommand& command, const std::vector<std::string>& args);

std::string GeneralHelp();
std::string CommandHelp(const TCommand& command);

}  // namespace pixmora::cli
