/*
 * Converts between local paths and file URIs byte by byte, without regard to the text encoding. An
 * absolute path without NUL bytes comes back unchanged from FileUriOfPath followed by
 * PathOfFileArgument, because '%' itself is escaped too.
 */
#include "cli/file_uri.h"

namespace pixmora::cli {

namespace {

bool KeptInPath(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-_.!~*'()/:@&=+$,").find(static_cast<char>(c)) != std::string_view::npos;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string FileUriOfPath(std::string_view Path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  uri.reserve(uri.size() + Path.size());
  for (const char ch : Path) {
    // Where char is signed, a byte such as 0xE9 would be negative and the shift below would index
    // outside kHex; as unsigned it gives "%E9".
    const auto c = static_cast<unsigned char>(ch);
    if (KeptInPath(c)) {
      uri += ch;
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

std::optional<std::string> PathOfFileArgument(std::string_view Text) {
  constexpr std::string_view kScheme = "file:";
  if (Text.substr(0, kScheme.size()) != kScheme) return std::string(Text);
  std::string_view rest = Text.substr(kScheme.size());
  if (rest.substr(0, 2) != "//") return std::nullopt;
  rest.remove_prefix(2);
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = rest.substr(0, slash);
  if (!host.empty() && host != "localhost") return std::nullopt;
  // The slash stays, so the result is an absolute path.
  rest.remove_prefix(slash);
  std::string path;
  path.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    if (i + 2 >= rest.size()) return std::nullopt;
    const int hi = HexValue(rest[i + 1]), lo = HexValue(rest[i + 2]);
    // "%41" gives 4 * 16 + 1 = 65, 'A'. "%00" is refused because a NUL would end the path early in
    // C calls.
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
    path += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return path;
}

}  // namespace pixmora::cli
