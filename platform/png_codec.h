// PNG decoding over libpng, from memory: every colour type and depth. Each call into libpng goes
// through the libpng glue, which catches the library's error jump; the reader then raises
// EPxCodecError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/raster.h"

namespace pixmora {

struct TPxPngHeader {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t BitDepth = 0;
  int32_t ColorType = 0;  // PNG's own numbers: 0 gray, 2 RGB, 3 palette, 4 gray + alpha, 6 RGBA
  bool Interlaced = false;
  bool Transparency = false;  // a tRNS chunk
};

// Rows come out as: gray 1-bit Gray1; gray 2/4/8-bit Gray8; 16-bit Gray16 or RGB48 (native
// words); RGB BGR24; palette Index8 with the palette. Alpha channels and tRNS go to the opacity
// plane (16-bit alpha keeps its high byte).
class TPxPngReader {
 public:
  // Data must outlive the reader.
  TPxPngReader(const uint8_t* Data, std::size_t Size);
  ~TPxPngReader();
  TPxPngReader(const TPxPngReader&) = delete;
  TPxPngReader& operator=(const TPxPngReader&) = delete;

  const TPxPngHeader& ReadHeader();
  // Decodes every row into Target (one Begin). Raises for a size beyond MaxPixels (0 = no limit).
  void Decode(TPxRasterTarget& Target, int64_t MaxPixels);

  struct TImpl;

 private:
  std::unique_ptr<TImpl> fImpl;
  TPxPngHeader fHeader;
  bool fHaveHeader = false;
};

TPxRaster DecodePng(const uint8_t* Data, std::size_t Size, int64_t MaxPixels = 0);

// True when Data starts with the PNG signature.
bool LooksLikePng(const uint8_t* Data, std::size_t Size);

}  // namespace pixmora
