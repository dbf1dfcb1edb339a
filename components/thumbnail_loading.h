// Loading one image of a file as a finished thumbnail: read at a size suited to the box, then
// converted to fit it (border and shadow included).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "image/bitmap.h"
#include "image/resample_filter.h"
#include "platform/colors.h"

namespace pixmora {

// Loads the first image of FileName into Bitmap for the whole box MaxWidth x MaxHeight (the room a
// shadow needs is taken out later, by the conversion), and only when that succeeded converts it
// with ConvertToThumb and the remaining arguments. False when the load failed or anything raised;
// Bitmap is then as the loader or the conversion left it, and Reason, when given, says why.
// Profile, when given, receives the loaded image's embedded ICC profile (empty when it has none),
// which the conversion's new pixels do not carry.
bool LoadFromFileAsThumbnail(TPxBitmap& Bitmap, std::string_view FileName, int32_t MaxWidth, int32_t MaxHeight,
                             bool Stretch, bool EnableAdjustOrientation, TResampleFilter FilterType, bool Border,
                             TColor BorderColor, bool Shadow, int32_t BlurRadius, int32_t ShadowOffset,
                             TColor ShadowColor, TColor BackgroundColor, std::string* Reason = nullptr,
                             std::vector<uint8_t>* Profile = nullptr);

}  // namespace pixmora
