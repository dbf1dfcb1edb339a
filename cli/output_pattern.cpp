/*
 * Turns an output argument into a checked pattern, then builds an output path from it for a given
 * input. Parsing strips a trailing bracket group first, so that the path ends in the extension
 * that picks the file type. The type is settled before the quality, because it decides whether a
 * quality is accepted at all. Building the path is pure text work and touches no file.
 */
#include "cli/output_pattern.h"

#include <filesystem>

#include "cli/command.h"
#include "cli/values.h"

namespace pixmora::cli {

TOutputPattern ParseOutputPattern(std::string_view Option, std::string_view Text) {
  const std::string option(Option);
  TOutputPattern result;
  std::string_view path = Text;
  std::string_view options;
  if (!path.empty() && path.back() == ']') {
    // The last '[' counts, so earlier brackets stay in the path. In "%s.jpg[Q=80]" it is at index
    // 6 of 12 characters, and 12 - 6 - 2 = 4 characters remain: "Q=80".
    const std::size_t open = path.rfind('[');
    if (open == std::string_view::npos) throw EUsage(option + ": '" + std::string(Text) + "' has ']' without '['");
    options = path.substr(open + 1, path.size() - open - 2);
    path = path.substr(0, open);
  }
  if (path.empty()) throw EUsage(option + ": the output pattern is empty");
  result.Pattern = std::string(path);
  const auto type = ImageFileTypeOfPath(result.Pattern);
  if (!type)
    throw EUsage(option + ": " + result.Pattern + ": unknown output type (use " + std::string(OutputExtensionsText()) +
                 ")");
  result.Type = *type;
  if (!options.empty()) {
    if (options.substr(0, 2) != "Q=") throw EUsage(option + ": unknown output option [" + std::string(options) + "]");
    if (result.Type != TImageFileType::Jpeg && result.Type != TImageFileType::WebP)
      throw EUsage(option + ": [Q=...] applies to JPEG and WebP output only");
    result.Quality = ParseInt(Option, options.substr(2), 1, 100);
  }
  return result;
}

std::string OutputPathFor(const TOutputPattern& Pattern, const std::string& Input) {
  namespace fs = std::filesystem;
  const fs::path in(Input);
  const std::string stem = in.stem().string();
  std::string name;
  const std::string& p = Pattern.Pattern;
  // The inserted stem is not scanned again, so an input name that itself contains "%s" keeps it.
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '%' && i + 1 < p.size() && p[i + 1] == 's') {
      name += stem;
      ++i;
    } else {
      name += p[i];
    }
  }
  const fs::path out(name);
  if (out.is_absolute() || !in.has_parent_path()) return name;
  return (in.parent_path() / out).string();
}

}  // namespace pixmora::cli
