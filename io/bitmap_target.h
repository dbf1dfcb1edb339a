// The row target that puts decoded rows straight into a TPxBitmap and its alpha companion.
#pragma once

#include "image/bitmap.h"
#include "platform/raster.h"

namespace pixmora {

// The pixel format a raster kind is held in.
TPxPixelFormat PixelFormatOfRaster(TPxRasterKind Kind);

class TPxBitmapTarget : public TPxRasterTarget {
 public:
  // Format names the decoder in the reasons of failures ("PNG: out of memory").
  TPxBitmapTarget(TPxBitmap& Bitmap, const char* Format) : fBitmap(Bitmap), fFormat(Format) {}
  // Allocates the bitmap (size checked against MaxImagePixels), sets the palette, and creates
  // the companion when the raster has opacity.
  void Begin(const TPxRasterInfo& Info) override;
  uint8_t* Row(int32_t y) override { return fBitmap.Scanline(y); }
  uint8_t* AlphaRow(int32_t y) override { return fAlpha->Scanline(y); }
  // Sets the Full flag of the companion from its content.
  void Finish();

 private:
  TPxBitmap& fBitmap;
  const char* fFormat;
  TPxBitmap* fAlpha = nullptr;
};

}  // namespace pixmora
