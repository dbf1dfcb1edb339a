// TIFF writing for exchanging results: lossless (deflate), one page.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>

#include "image/bitmap.h"

namespace pixmora {

// px1g and px8g as 8-bit gray, px16g as 16-bit gray, every other format as 8-bit RGB; the alpha
// (companion, or px32RGB's fourth byte where the alpha lives) as an unassociated alpha sample. A
// non-empty IccProfile is embedded as it stands. Raises EPxException for an empty bitmap, a file
// beyond TIFF's 4 GiB or a write error.
void WriteTiff(TPxBitmap& Bitmap, std::ostream& Out, std::span<const uint8_t> IccProfile = {});

}  // namespace pixmora
