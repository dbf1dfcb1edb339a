/*
 * Holds the table of subcommands and uses it both to parse a command line and to print help.
 * Commands enter through RegisterCommand; once FindCommand has picked one, its Options drive
 * ParseArgs and CommandHelp, so accepted options and documented options come from the same
 * entries. The frame's options are added at lookup and at printing, not stored in the command.
 * Mistakes in the arguments leave as EUsage, while an unknown command name is only a null pointer
 * for the caller to handle.
 */
#include "cli/command.h"

#include <algorithm>
#include <memory>

namespace pixmora::cli {

namespace {

// The function-local static is built on first use, so commands can register from static
// initialisers in other files whatever order those run in. Holding each command by unique_ptr
// keeps its address fixed when the vector grows, so pointers already handed out stay valid.
std::vector<std::unique_ptr<TCommand>>& Registry() {
  static std::vector<std::unique_ptr<TCommand>> commands;
  return commands;
}

const TOption* FindShortOption(const TCommand& command, std::string_view name) {
  for (const TOption& o : command.Options)
    if (!o.Short.empty() && o.Short == name) return &o;
  return nullptr;
}

// The command's own table is searched first, so an entry there takes precedence over a frame
// option of the same name.
const TOption* FindOption(const TCommand& command, std::string_view name) {
  for (const TOption& o : command.Options)
    if (o.Name == name) return &o;
  for (const TOption& o : FrameOptions())
    if (o.Name == name) return &o;
  return nullptr;
}

void AppendOptions(std::string& text, const std::vector<TOption>& options) {
  for (const TOption& o : options) {
    std::string left = "  ";
    if (!o.Short.empty()) left.append(o.Short).append(", ");
    left.append(o.Name);
    if (!o.ValueName.empty()) left.append(" ").append(o.ValueName);
    // Help text starts at column 26. "  --set NAME=VALUE" has 18 characters and gets 8 spaces; a
    // left part of 26 or more keeps its own line and the help goes below it.
    if (left.size() < 26)
      left.resize(26, ' ');
    else
      left += "\n" + std::string(26, ' ');
    text += left + std::string(o.Help) + "\n";
  }
}

}  // namespace

bool TArgs::Has(std::string_view option) const { return fValues.find(option) != fValues.end(); }

std::optional<std::string> TArgs::Value(std::string_view option) const {
  const auto it = fValues.find(option);
  // A flag is stored with an empty value, so it comes back as an empty string; nullopt means the
  // option was not given.
  if (it == fValues.end() || it->second.empty()) return std::nullopt;
  return it->second.back();
}

std::vector<std::string> TArgs::Values(std::string_view option) const {
  const auto it = fValues.find(option);
  return it == fValues.end() ? std::vector<std::string>{} : it->second;
}

std::string TArgs::Required(std::string_view option) const {
  auto v = Value(option);
  if (!v) throw EUsage(std::string(option) + " is required");
  return *v;
}

bool RegisterCommand(TCommand command) {
  Registry().push_back(std::make_unique<TCommand>(std::move(command)));
  return true;
}

std::vector<const TCommand*> Commands() {
  std::vector<const TCommand*> list;
  for (const auto& c : Registry()) list.push_back(c.get());
  // Registration order follows static initialisation across files, which the language leaves open,
  // so sorting keeps the help listing stable.
  std::sort(list.begin(), list.end(), [](const TCommand* a, const TCommand* b) { return a->Name < b->Name; });
  return list;
}

const TCommand* FindCommand(std::string_view name) {
  for (const auto& c : Registry())
    if (c->Name == name) return c.get();
  return nullptr;
}

const std::vector<TOption>& FrameOptions() {
  static const std::vector<TOption> options = {
      {"--set", "NAME=VALUE", "set an engine setting for this run (repeatable)", true},
      {"--help", "", "describe the command and exit", false},
  };
  return options;
}

TArgs ParseArgs(const TCommand& command, const std::vector<std::string>& args) {
  TArgs parsed;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    // A short spelling ("-s 128") stands for its option; anything else short ("-") is an argument.
    if (!optionsEnded && a.size() == 2 && a[0] == '-' && a[1] != '-') {
      // Rewriting to the long name here lets the rest of the loop, and later lookups in TArgs,
      // deal with one spelling. It also means "-s" and "--size" together count as the same option
      // given twice.
      if (const TOption* option = FindShortOption(command, a)) a = std::string(option->Name);
    }
    // "--" is shorter than three characters, so it lands in this branch as well, where it switches
    // option parsing off instead of being stored.
    if (optionsEnded || a.size() < 3 || a.compare(0, 2, "--") != 0) {
      if (a == "--") {
        optionsEnded = true;
        continue;
      }
      parsed.AddPositional(a);
      continue;
    }
    const std::size_t eq = a.find('=');
    // Without '=' eq is npos and the whole argument is the name. The split is at the first '=', so
    // "--set=A=B" gives the name "--set" and the value "A=B".
    const std::string name = a.substr(0, eq);
    const TOption* option = FindOption(command, name);
    if (option == nullptr) throw EUsage("unknown option " + name + " for " + std::string(command.Name));
    if (!option->Repeatable && parsed.Has(name)) throw EUsage(name + " given more than once");
    if (option->ValueName.empty()) {
      if (eq != std::string::npos) throw EUsage(name + " takes no value");
      parsed.Add(name, "");
    } else if (eq != std::string::npos) {
      parsed.Add(name, a.substr(eq + 1));
    } else {
      // The next argument is the value whatever it looks like, so that "--size -1x50" works.
      if (i + 1 >= args.size()) throw EUsage(name + " needs a value (" + std::string(option->ValueName) + ")");
      parsed.Add(name, args[++i]);
    }
  }
  // Tested after the loop, so an unknown option still raises EUsage when --help is present.
  if (parsed.Has("--help")) return parsed;
  const auto n = static_cast<int32_t>(parsed.Positionals().size());
  if (n < command.MinPositionals)
    throw EUsage(std::string(command.Name) + " needs " + std::string(command.Arguments) + " (see pixmora-cli " +
                 std::string(command.Name) + " --help)");
  // MaxPositionals doubles as the index of the first surplus argument: with a limit of 2 and three
  // given, the message quotes element 2.
  if (command.MaxPositionals >= 0 && n > command.MaxPositionals)
    throw EUsage("unexpected argument '" + parsed.Positionals()[static_cast<std::size_t>(command.MaxPositionals)] +
                 "' for " + std::string(command.Name));
  return parsed;
}

std::string GeneralHelp() {
  std::string text =
      "Usage: pixmora-cli [--set NAME=VALUE]... COMMAND [OPTIONS] ARGS\n"
      "\n"
      "Runs the Pixmora imaging engine without a window.\n"
      "\n"
      "Commands:\n";
  for (const TCommand* c : Commands()) {
    std::string left = "  " + std::string(c->Name);
    // Summaries line up at column 18, but at least two spaces always follow the name: a 20-letter
    // name makes 22 characters and is padded to 24.
    left.resize(std::max<std::size_t>(left.size() + 2, 18), ' ');
    text += left + std::string(c->Summary) + "\n";
  }
  text +=
      "\n"
      "Options:\n";
  AppendOptions(text, FrameOptions());
  text +=
      "\n"
      "Output files follow their extension: .png, .jpg/.jpeg (quality 90), .webp (lossy, quality 90;\n"
      "lossless at quality 100), .tif/.tiff (deflate), .pam (exact dump).\n"
      "Exit codes: 0 success, 1 an input cannot be read or an operation failed, 2 a usage error.\n"
      "Run 'pixmora-cli COMMAND --help' for the options of a command.\n";
  return text;
}

std::string CommandHelp(const TCommand& command) {
  std::string text = "Usage: pixmora-cli " + std::string(command.Name) + " " + std::string(command.Arguments) +
                     " [OPTIONS]\n\n" + std::string(command.Summary) + "\n";
  if (!command.Description.empty()) text.append("\n").append(command.Description).append("\n");
  text += "\nOptions:\n";
  AppendOptions(text, command.Options);
  AppendOptions(text, FrameOptions());
  return text;
}

}  // namespace pixmora::cli
