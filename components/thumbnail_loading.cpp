/*
 * Chains the loader and the thumbnail conversion on one bitmap, and turns a standard exception
 * from either into a false result with its message.
 */
#include "components/thumbnail_loading.h"

#include <exception>

#include "io/load_to_bitmap.h"
#include "thumbnail/convert_to_thumb.h"

namespace pixmora {

bool LoadFromFileAsThumbnail(TPxBitmap& Bitmap, std::string_view FileName, int32_t MaxWidth, int32_t MaxHeight,
                             bool Stretch, bool EnableAdjustOrientation, TResampleFilter FilterType, bool Border,
                             TColor BorderColor, bool Shadow, int32_t BlurRadius, int32_t ShadowOffset,
                             TColor ShadowColor, TColor BackgroundColor, std::string* Reason,
                             std::vector<uint8_t>* Profile) {
  try {
    if (!LoadFromFileToBitmap(Bitmap, FileName, MaxWidth, MaxHeight, EnableAdjustOrientation, nullptr, 0, Reason))
      return false;
    // Copied between the two steps, while the bitmap still has the loaded image's profile. If the
    // conversion then raises, Profile is already filled although the result is false.
    if (Profile != nullptr) *Profile = Bitmap.ColorProfile();
    ConvertToThumb(Bitmap, MaxWidth, MaxHeight, Stretch, FilterType, Border, BorderColor, Shadow, BlurRadius,
                   ShadowOffset, ShadowColor, BackgroundColor);
    return true;
  } catch (const std::exception& e) {
    if (Reason != nullptr) *Reason = e.what();
    return false;
  }
}

}  // namespace pixmora
