/*
 * Turns a raster kind into bits per pixel, then row bytes, then the stride and buffers of a
 * TPxRaster, and refuses bad picture sizes.
 */
#include "platform/raster.h"

namespace pixmora {

int32_t RasterBitsPerPixel(TPxRasterKind Kind) {
  switch (Kind) {
    case TPxRasterKind::Gray1: return 1;
    case TPxRasterKind::Index8: case TPxRasterKind::Gray8: return 8;
    case TPxRasterKind::Gray16: return 16;
    case TPxRasterKind::BGR24: return 24;
    case TPxRasterKind::CMYK32: return 32;
    case TPxRasterKind::RGB48: return 48;
  }
  return 0;
}

// Multiplies in 64 bits and rounds up to whole bytes: 10 pixels of Gray1 take (10 + 7) / 8 = 2.
int64_t RasterRowBytes(TPxRasterKind Kind, int32_t Width) {
  return (static_cast<int64_t>(Width) * RasterBitsPerPixel(Kind) + 7) / 8;
}

void TPxRaster::Begin(const TPxRasterInfo& info) {
  Info = info;
  Stride = RasterRowBytes(info.Kind, info.Width);
  // assign rather than resize, so a raster used again holds no bytes of its previous picture.
  Pixels.assign(static_cast<std::size_t>(Stride * info.Height), 0);
  if (info.HasAlpha)
    Alpha.assign(static_cast<std::size_t>(static_cast<int64_t>(info.Width) * info.Height), 255);
  else
    Alpha.clear();
}

void CheckRasterSize(const char* Format, int64_t Width, int64_t Height, int64_t MaxPixels) {
  const std::string f(Format);
  if (Width <= 0 || Height <= 0)
    throw EPxCodecError(f + ": invalid image size " + std::to_string(Width) + "x" + std::to_string(Height));
  // Sides below 2^24 keep Width * Height under 2^48, so the product in the next check cannot
  // overflow.
  if (Width >= (1 << 24) || Height >= (1 << 24)) throw EPxCodecError(f + ": image too large");
  if (MaxPixels > 0 && Width * Height > MaxPixels)
    throw EPxCodecError(f + ": image of " + std::to_string(Width) + "x" + std::to_string(Height) +
                        " pixels exceeds the pixel limit (" + std::to_string(MaxPixels) + ")");
}

}  // namespace pixmora
