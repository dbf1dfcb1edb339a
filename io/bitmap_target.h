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
  // A row the storage cannot give (a file-held bitmap whose working row finds no memory) fails
  // the decode as out of memory rather than hand the decoder no row. The rows handed out are the
  // bitmap's progress (OnProgress, when set), up to 100 once there were as many as it is high.
  uint8_t* Row(int32_t y) override {
    if (fBitmap.OnProgress) RowProgress();
    return Checked(fBitmap.Scanline(y));
  }
  uint8_t* AlphaRow(int32_t y) override { return Checked(fAlpha->Scanline(y)); }
  // Sets the Full flag of the companion from its content.
  void Finish();

 private:
  uint8_t* Checked(uint8_t* row) const;
  void RowProgress();

  TPxBitmap& fBitmap;
  const char* fFormat;
  TPxBitmap* fAlpha = nullptr;
  int64_t fRows = 0, fHeight = 0;
  int32_t fLastPercent = -1;
};

}  // namespace pixmora
