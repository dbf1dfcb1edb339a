// PNG writing for looking at results: 8 or 16 bits as the bitmap holds them, the alpha companion
// as an alpha channel.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "image/bitmap.h"

namespace pixmora {

// px1g: 1-bit gray (8-bit gray with alpha when there is a companion); px8g, px16g: gray;
// px8p: palette (RGBA with a companion); px24RGB: RGB; px48RGB: 16-bit RGB; px32RGB: RGB with
// its fourth byte as alpha when the alpha lives there; the other formats through 24-bit colour.
// Text holds key/value pairs written as uncompressed tEXt chunks before the pixels (Latin-1 text,
// keys of 1 ... 79 characters). A non-empty IccProfile is embedded as it stands (an iCCP chunk);
// one libpng finds fault with is left out. Compression chooses how the rows are deflated; its
// default leaves every choice to libpng, and no choice changes the pixels read back. Raises
// EPxException for an empty bitmap or a write error.
using TPngText = std::vector<std::pair<std::string, std::string>>;

struct TPngCompression {
  enum class TStrategy { Default, Filtered, Rle, HuffmanOnly };
  // Default: libpng picks a filter per row; the others use that filter on every row.
  enum class TFilter { Default, None, Sub, Up, Average, Paeth };
  int Level = -1;  // zlib's level, 0 ... 9; -1: libpng's default
  TStrategy Strategy = TStrategy::Default;
  TFilter Filter = TFilter::Default;
};

void WritePng(TPxBitmap& Bitmap, std::ostream& Out, const TPngText& Text = {},
              std::span<const uint8_t> IccProfile = {}, const TPngCompression& Compression = {});

}  // namespace pixmora
