// Loading one image of a file as a finished thumbnail: read at a size suited to the box, then
// converted to fit it (border and shadow included).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "image/bitmap.h"
#include "image/io_params.h"
#include "image/resample_filter.h"
#include "platform/colors.h"

namespace pixmora {

// Loads the first image of FileName into Bitmap for the whole box MaxWidth x MaxHeight (the room a
// shadow needs is taken out later, by the conversion), and only when that succeeded converts it
// with ConvertToThumb and the remaining arguments. False when the load failed or anything raised;
// Bitmap is then as the loader or the conversion left it, and Reason, when given, says why.
// Record, when given, goes into the load (its per-format options; a fresh one changes nothing)
// and afterwards holds the load's record: the file type, the image's stored size
// (OriginalWidth, OriginalHeight) and its EXIF orientation. The thumbnail keeps the loaded
// image's colour profile.
bool LoadFromFileAsThumbnail(TPxBitmap& Bitmap, std::string_view FileName, int32_t MaxWidth, int32_t MaxHeight,
                             bool Stretch, bool EnableAdjustOrientation, TResampleFilter FilterType, bool Border,
                             TColor BorderColor, bool Shadow, int32_t BlurRadius, int32_t ShadowOffset,
                             TColor ShadowColor, TColor BackgroundColor, std::string* Reason = nullptr,
                             TIOParams* Record = nullptr);

}  // namespace pixmora
