// The graphic classes: each decodes a whole stream with the codec glue and renders itself onto a
// system bitmap when assigned to it. The system bitmap (TBitmap) reads Windows bitmaps itself.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/raster.h"
#include "platform/stream.h"
#include "platform/sysbitmap.h"

namespace pixmora {

// A picture decoded into plain rows, rendered onto a system bitmap by its kind: palette indices
// to 8 bits with the palette, gray to 8 bits with the gray ramp (1-bit gray to monochrome), colour
// to 24 bits, and any opacity to 32 bits carrying it in the fourth byte.
class TRasterGraphic : public TGraphic {
 public:
  void AssignTo(TBitmap& Dest) const override;
  const TPxRaster& Raster() const { return fRaster; }
  bool Empty() const { return fRaster.Info.Width == 0 || fRaster.Info.Height == 0; }

 protected:
  TPxRaster fRaster;
};

class TPngImage final : public TRasterGraphic {
 public:
  void LoadFromStream(TStream& Stream) override;
};

class TJPEGImage final : public TRasterGraphic {
 public:
  void LoadFromStream(TStream& Stream) override;
};

// Assigning gives the first frame. Its colours become an 8-bit palette when there are at most
// 256 of them (transparent pixels show black, the colour of a fresh bitmap), else 24 bits.
class TGIFImage final : public TRasterGraphic {
 public:
  void LoadFromStream(TStream& Stream) override;
  void AssignTo(TBitmap& Dest) const override;
};

// Writes a decoded raster onto Dest as TRasterGraphic describes.
void RasterToBitmap(const TPxRaster& Raster, TBitmap& Dest);

}  // namespace pixmora
