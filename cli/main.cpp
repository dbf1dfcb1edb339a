// pixmora-cli: the engine from the command line. The frame: global options, the command table,
// --help, --set, and the mapping of errors to exit codes (0 success, 1 failure, 2 usage).
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "cli/command.h"
#include "image/file_buffer.h"
#include "image/global_settings.h"
#include "image/types.h"
#include "resample/resample.h"

namespace {

using namespace pixmora;
using namespace pixmora::cli;

void ApplySetting(const std::string& assignment) {
  const std::size_t eq = assignment.find('=');
  if (eq == std::string::npos || eq == 0) throw EUsage("--set: expected NAME=VALUE, got '" + assignment + "'");
  std::string error;
  if (!SetGlobalSettingByName(assignment.substr(0, eq), assignment.substr(eq + 1), error))
    throw EUsage("--set: " + error);
  // A folder that cannot take storage files is refused now, not reported later as a failed allocation.
  if (assignment.compare(0, eq, "TempPath") == 0 && eq == 8 && !PxGlobalSettings().TempPath.empty()) {
    const std::string problem = TempFolderProblem();
    if (!problem.empty()) throw EUsage("--set: TempPath: " + problem);
  }
}

int Run(const std::vector<std::string>& args) {
  // Options before the command: --help and --set.
  std::vector<std::string> settings;
  std::size_t i = 0;
  for (; i < args.size() && args[i].size() > 1 && args[i][0] == '-'; ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::fputs(GeneralHelp().c_str(), stdout);
      return 0;
    }
    if (a == "--set") {
      if (i + 1 >= args.size()) throw EUsage("--set needs a value (NAME=VALUE)");
      settings.push_back(args[++i]);
    } else if (a.rfind("--set=", 0) == 0) {
      settings.push_back(a.substr(6));
    } else {
      throw EUsage("unknown option " + a + " (see pixmora-cli --help)");
    }
  }
  if (i >= args.size()) throw EUsage("no command given (see pixmora-cli --help)");
  const TCommand* command = FindCommand(args[i]);
  if (command == nullptr) throw EUsage("unknown command '" + args[i] + "' (see pixmora-cli --help)");

  const TArgs parsed = ParseArgs(*command, std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end()));
  if (parsed.Has("--help")) {
    std::fputs(CommandHelp(*command).c_str(), stdout);
    return 0;
  }
  for (const std::string& s : parsed.Values("--set")) settings.push_back(s);
  for (const std::string& s : settings) ApplySetting(s);
  return command->Run(parsed);
}

int Report(const char* message, int code) {
  std::fflush(stdout);
  std::fprintf(stderr, "pixmora-cli: %s\n", message);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  // A closed stderr or stdout (--progress into a finished pipe) must not kill the run before the
  // output is written; the failed writes are simply lost.
  std::signal(SIGPIPE, SIG_IGN);
  InstallResampleEngine();
  try {
    return Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const EUsage& e) {
    return Report(e.what(), 2);
  } catch (const EFailure& e) {
    return Report(e.what(), 1);
  } catch (const std::bad_alloc&) {
    return Report("out of memory", 1);
  } catch (const std::exception& e) {
    return Report(e.what(), 1);
  } catch (...) {
    return Report("unexpected error", 1);
  }
}
