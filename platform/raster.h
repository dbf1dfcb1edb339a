// A decoded picture as plain rows, and the row target the codec glue writes into. The glue of
// jpeg_codec, png_codec, gif_codec and bmp_codec decodes into any TPxRasterTarget: a TPxRaster in
// memory, or a caller's own storage (the io decoders write straight into bitmap rows).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace pixmora {

// Raised by the codec glue for corrupt, truncated, unsupported or too large data.
class EPxCodecError : public std::runtime_error {
 public:
  explicit EPxCodecError(const std::string& message) : std::runtime_error(message) {}
};

// Sample layout of a row.
enum class TPxRasterKind : int32_t {
  Gray1,    // 1 bit per pixel, most significant bit first, 1 = white
  Index8,   // palette indices, one byte each
  Gray8,
  Gray16,   // native 16-bit words
  BGR24,    // bytes b, g, r
  CMYK32,   // bytes c, m, y, k, inverted (255 = no ink)
  RGB48,    // native 16-bit words r, g, b
};

int32_t RasterBitsPerPixel(TPxRasterKind Kind);
// Bytes of one row of Width pixels, padding excluded.
int64_t RasterRowBytes(TPxRasterKind Kind, int32_t Width);

struct TPxPaletteEntry {
  uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const TPxPaletteEntry&, const TPxPaletteEntry&) = default;
};

struct TPxRasterInfo {
  int32_t Width = 0;
  int32_t Height = 0;
  TPxRasterKind Kind = TPxRasterKind::BGR24;
  std::vector<TPxPaletteEntry> Palette;  // Index8 only
  bool HasAlpha = false;                  // an 8-bit opacity plane beside the pixels (255 = opaque)
};

class TPxRasterTarget {
 public:
  virtual ~TPxRasterTarget() = default;
  // Called once before any row, with the checked size. May raise to refuse the image.
  virtual void Begin(const TPxRasterInfo& Info) = 0;
  // Row y of the pixels (RasterRowBytes bytes), and of the opacity plane (Width bytes). The glue
  // works on one row at a time and may read back what it wrote to it. Rows start undefined,
  // except where a codec says otherwise.
  virtual uint8_t* Row(int32_t y) = 0;
  virtual uint8_t* AlphaRow(int32_t y) = 0;
};

// The rows in one block of memory.
class TPxRaster : public TPxRasterTarget {
 public:
  TPxRasterInfo Info;
  int64_t Stride = 0;
  std::vector<uint8_t> Pixels;
  std::vector<uint8_t> Alpha;  // Width * Height when Info.HasAlpha

  void Begin(const TPxRasterInfo& info) override;
  uint8_t* Row(int32_t y) override { return Pixels.data() + Stride * y; }
  uint8_t* AlphaRow(int32_t y) override { return Alpha.data() + static_cast<int64_t>(Info.Width) * y; }
};

// Largest picture the glue decodes: both sides at most 2^24 - 1 and at most MaxPixels pixels (0 =
// no limit besides the sides). Raises EPxCodecError naming the format otherwise.
void CheckRasterSize(const char* Format, int64_t Width, int64_t Height, int64_t MaxPixels);

}  // namespace pixmora
