/*
 * Translates pixel formats to names and back through one table indexed by the enum value, so the
 * table must keep the order of TPxPixelFormat.
 */
#include "image/pixel_format.h"

#include <array>
#include <charconv>

namespace pixmora {
namespace {
constexpr std::array<std::string_view, PixelFormatCount> kNames = {
    "pxNull", "px1g", "px8p", "px8g", "px16g", "px24RGB", "px32f", "pxCMYK", "px48RGB", "pxCIELab", "px32RGB"};
}

std::string_view PixelFormatName(TPxPixelFormat f) {
  // The enum can hold any int32_t, so the index is checked first.
  if (f < 0 || f >= PixelFormatCount) return kNames[0];
  return kNames[static_cast<std::size_t>(f)];
}

std::optional<TPxPixelFormat> PixelFormatFromName(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == name) return static_cast<TPxPixelFormat>(i);
  // Not a name, so the whole text must be a number: "5" gives px24RGB, "11" and "5x" nothing.
  int v = -1;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), v);
  if (ec == std::errc() && end == name.data() + name.size() && v >= 0 && v < PixelFormatCount)
    return static_cast<TPxPixelFormat>(v);
  return std::nullopt;
}

}  // namespace pixmora
