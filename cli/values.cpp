/*
 * Turns the text of an option into a size, number, filter, pixel format or colour. The numeric
 * forms go through ParseWhole, which accepts a text only if all of it is consumed; filter and
 * format names are looked up by helpers of the image headers. Every rejection ends in Invalid,
 * which throws EUsage with the option, the text and the expected form.
 */
#include "cli/values.h"

#include <charconv>
#include <cmath>
#include <string>

#include "cli/command.h"

namespace pixmora::cli {

namespace {

// Being noreturn lets callers use the parsed value right after the check, and lets ParseColor end
// without a return.
[[noreturn]] void Invalid(std::string_view option, std::string_view text, std::string_view expected) {
  throw EUsage(std::string(option) + ": invalid value '" + std::string(text) + "' (expected " +
               std::string(expected) + ")");
}

// from_chars skips no spaces, takes no plus sign and reports overflow, so "+5", " 5", "3x" and,
// for int32_t, "2147483648" all fail.
template <typename T>
bool ParseWhole(std::string_view text, T& out, int base = 10) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return ec == std::errc() && end == text.data() + text.size();
}

// Chosen over the template for double, since from_chars takes no number base there. It accepts
// "inf" and "nan", which ParseDouble then filters out.
bool ParseWhole(std::string_view text, double& out) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::pair<int32_t, int32_t> ParseSize(std::string_view option, std::string_view text) {
  // The separator is the first 'x' after the width's first character.
  const std::size_t x = text.find_first_of("xX", 1);
  int32_t w = 0, h = 0;
  // "x50" has no separator from position 1 on and fails; "10x10x10" splits into "10" and "10x10",
  // and the second part fails.
  if (x == std::string_view::npos || !ParseWhole(text.substr(0, x), w) || !ParseWhole(text.substr(x + 1), h))
    Invalid(option, text, "WxH, e.g. 100x100 or -1x50");
  return {w, h};
}

int32_t ParseInt(std::string_view option, std::string_view text, int32_t min, int32_t max) {
  int32_t v = 0;
  if (!ParseWhole(text, v) || v < min || v > max)
    Invalid(option, text, "an integer from " + std::to_string(min) + " to " + std::to_string(max));
  return v;
}

double ParseDouble(std::string_view option, std::string_view text) {
  double v = 0;
  if (!ParseWhole(text, v) || !std::isfinite(v)) Invalid(option, text, "a number");
  return v;
}

TResampleFilter ParseFilter(std::string_view option, std::string_view text) {
  const auto f = ResampleFilterFromName(text);
  if (!f) Invalid(option, text, "a filter name rfNone ... rfWICCubicHQ or a number 0 ... 18");
  return *f;
}

TPxPixelFormat ParsePixelFormat(std::string_view option, std::string_view text) {
  const auto f = PixelFormatFromName(text);
  if (!f || *f == pxNull) Invalid(option, text, "a pixel format px1g ... px32RGB or a number 1 ... 10");
  return *f;
}

TColor ParseColor(std::string_view option, std::string_view text) {
  constexpr std::string_view kExpected = "#RRGGBB, a TColor number or a colour name such as clWhite";
  if (!text.empty() && text[0] == '#') {
    uint32_t rgb = 0;
    // The length test demands exactly six digits, so the short form "#FFF" is refused.
    if (text.size() != 7 || !ParseWhole(text.substr(1), rgb, 16)) Invalid(option, text, kExpected);
    // Each cast keeps the low eight bits: 0x102030 splits into 0x10, 0x20 and 0x30, giving the
    // TColor 0x302010.
    return RGBToColor(static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb));
  }
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    // Hexadecimal TColor values are written as 32-bit patterns: 0x8000000F is clBtnFace.
    uint32_t v = 0;
    if (!ParseWhole(text.substr(2), v, 16)) Invalid(option, text, kExpected);
    return static_cast<TColor>(v);
  }
  // 64 bits hold both spellings of a pattern until the range check: -2147483633 and 2147483663
  // both become 0x8000000F.
  int64_t v = 0;
  if (ParseWhole(text, v)) {
    if (v < INT32_MIN || v > UINT32_MAX) Invalid(option, text, kExpected);
    return static_cast<TColor>(static_cast<uint32_t>(v));
  }
  // Names come last, so text that reads as a number is never looked up as a name.
  if (const auto c = ColorFromName(text)) return *c;
  Invalid(option, text, kExpected);
}

}  // namespace pixmora::cli
