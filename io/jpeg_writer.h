// JPEG writing for looking at results (quality 90). JPEG has no alpha: the companion is ignored.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>

#include "image/bitmap.h"

namespace pixmora {

inline constexpr int JpegQuality = 90;

// px1g, px8g and px16g as gray, every other format through 24-bit colour. A non-empty
// IccProfile is embedded as it stands (APP2 ICC_PROFILE segments, as many as it needs). Raises
// EPxException for an empty bitmap or a write error.
void WriteJpeg(TPxBitmap& Bitmap, std::ostream& Out, int Quality = JpegQuality,
               std::span<const uint8_t> IccProfile = {});

}  // namespace pixmora
