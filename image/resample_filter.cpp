/*
 * Translates resampling filters to their names, and names or decimal numbers back to filters,
 * through one table indexed by the enum value.
 */
#include "image/resample_filter.h"

#include <array>
#include <charconv>

namespace pixmora {
namespace {
// The position is the filter's number, so the order must follow TResampleFilter; both directions
// cast the index.
constexpr std::array<std::string_view, ResampleFilterCount> kNames = {
    "rfNone", "rfTriangle", "rfHermite", "rfBell", "rfBSpline", "rfLanczos3", "rfMitchell",
    "rfNearest", "rfLinear", "rfFastLinear", "rfBilinear", "rfBicubic", "rfProjectBW", "rfProjectWB",
    "rfWICNearestNeighbor", "rfWICLinear", "rfWICCubic", "rfWICFant", "rfWICCubicHQ"};
}

std::string_view ResampleFilterName(TResampleFilter f) {
  if (f < 0 || f >= ResampleFilterCount) return "rfNone";
  return kNames[static_cast<std::size_t>(f)];
}

std::optional<TResampleFilter> ResampleFilterFromName(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == name) return static_cast<TResampleFilter>(i);
  int v = -1;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), v);
  // The whole text must be a number in range: "5" gives rfLanczos3, while "5x", "19" and an empty
  // string give nullopt.
  if (ec == std::errc() && end == name.data() + name.size() && v >= 0 && v < ResampleFilterCount)
    return static_cast<TResampleFilter>(v);
  return std::nullopt;
}

}  // namespace pixmora
