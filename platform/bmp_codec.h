// BMP and DIB decoding, from memory: every header version (OS/2 1.x and 2.x, Windows 3 to 5),
// 1, 2, 4, 8, 16, 24 and 32 bits, RLE4, RLE8 and RLE24, bit fields with alpha, bottom-up and
// top-down rows, and a DIB without the file header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/raster.h"

namespace pixmora {

struct TPxBmpHeader {
  int32_t Width = 0;
  int32_t Height = 0;        // positive: the file stores its rows top-down when TopDown
  bool TopDown = false;
  int32_t BitCount = 0;
  int32_t Compression = 0;   // 0 none, 1 RLE8, 2 RLE4, 3 bit fields, 4 RLE24 (OS/2 2.x), 6 bit fields with alpha
  int32_t HeaderSize = 0;
  bool HasAlpha = false;     // an alpha mask that is not empty
  bool Embedded = false;     // the pixels are a JPEG (compression 4) or PNG (5) stream
};

// Reads the header only. Raises EPxCodecError for anything malformed.
TPxBmpHeader ReadBmpHeader(const uint8_t* Data, std::size_t Size);

// Palette images (1 to 8 bits) come out as Index8 with their palette; the others as BGR24, with
// the opacity plane when an alpha mask is given; RLE images have the opacity plane, transparent
// where the data leaves pixels out; embedded JPEG and PNG streams as those decoders give them. Raises
// for data that is truncated, corrupt or unsupported, or a size beyond MaxPixels (0 = no limit).
void DecodeBmp(const uint8_t* Data, std::size_t Size, TPxRasterTarget& Target, int64_t MaxPixels);
TPxRaster DecodeBmp(const uint8_t* Data, std::size_t Size, int64_t MaxPixels = 0);

// True when Data starts with "BM" and a known header size.
bool LooksLikeBmp(const uint8_t* Data, std::size_t Size);

}  // namespace pixmora
