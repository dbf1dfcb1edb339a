/*
 * Escapes text byte by byte into a quoted JSON literal; bytes from 0x80 up pass unchanged, so
 * UTF-8 stays intact.
 */
#include "cli/json.h"

#include <cstdio>

namespace pixmora::cli {

std::string JsonString(std::string_view s) {
  std::string out = "\"";
  for (const char ch : s) {
    // Without the cast, a signed char would make those bytes negative and so below 0x20.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

}  // namespace pixmora::cli
