// Option values as the command line spells them. Each parser raises EUsage naming the option.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "image/pixel_format.h"
#include "image/resample_filter.h"
#include "platform/colors.h"

namespace pixmora::cli {

// "WxH" with either side negative, -1 or 0 allowed ("-1x50").
std::pair<int32_t, int32_t> ParseSize(std::string_view option, std::string_view text);
int32_t ParseInt(std::string_view option, std::string_view text, int32_t min, int32_t max);
// A finite decimal number.
double ParseDouble(std::string_view option, std::string_view text);
// By enumeration name or number 0 ... 18.
TResampleFilter ParseFilter(std::string_view option, std::string_view text);
// By name (px1g ... px32RGB) or number 1 ... 10; pxNull is no format to convert to.
TPxPixelFormat ParsePixelFormat(std::string_view option, std::string_view text);
// "#RRGGBB", a decimal or 0x TColor value (negative values name system colours), or a name
// such as clWhite or clBtnFace.
TColor ParseColor(std::string_view option, std::string_view text);

}  // namespace pixmora::cli
