// The resampling filters, numbered as the engine and its settings know them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pixmora {

enum TResampleFilter : int32_t {
  rfNone = 0, rfTriangle, rfHermite, rfBell, rfBSpline, rfLanczos3, rfMitchell, rfNearest, rfLinear,
  rfFastLinear, rfBilinear, rfBicubic, rfProjectBW, rfProjectWB, rfWICNearestNeighbor, rfWICLinear,
  rfWICCubic, rfWICFant, rfWICCubicHQ
};
inline constexpr int32_t ResampleFilterCount = 19;

std::string_view ResampleFilterName(TResampleFilter f);
// By name ("rfLanczos3") or by number 0..18.
std::optional<TResampleFilter> ResampleFilterFromName(std::string_view name);

}  // namespace pixmora
