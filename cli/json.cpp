#include "cli/json.h"

#include <cstdint>
#include <cstdio>

namespace pixmora::cli {

namespace {

// The length of the well-formed UTF-8 sequence at the start of s (shortest form, no surrogates,
// at most U+10FFFF), or 0.
std::size_t Utf8Length(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t c = b(0);
  std::size_t n = 0;
  uint8_t lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) n = 3, lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
  else if (c >= 0xF0 && c <= 0xF4) n = 4, lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
  else return 0;
  if (s.size() < n || b(1) < lo || b(1) > hi) return 0;
  for (std::size_t i = 2; i < n; ++i)
    if ((b(i) & 0xC0) != 0x80) return 0;
  return n;
}

}  // namespace

std::string JsonString(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    char esc[8];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += s[i++];
    } else if (c < 0x20) {
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
      ++i;
    } else if (c < 0x80) {
      out += s[i++];
    } else if (const std::size_t n = Utf8Length(s.substr(i))) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      // A byte that is not UTF-8 (a file name in another encoding) becomes the lone surrogate
      // U+DC80 ... U+DCFF, as the systems' own file-name decoders carry such bytes: the line
      // stays valid JSON and the exact bytes can be had back.
      std::snprintf(esc, sizeof esc, "\\udc%02x", c);
      out += esc;
      ++i;
    }
  }
  return out + "\"";
}

}  // namespace pixmora::cli
