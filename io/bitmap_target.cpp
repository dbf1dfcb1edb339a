/*
 * Feeds decoded rows into a TPxBitmap: Begin allocates the image for the raster kind and resets
 * the progress state, then the decoder writes through row pointers it is handed. Begin must come
 * first, because it sets the height and the companion pointer the later steps rely on. Finish
 * belongs after the last alpha row, since it works from the companion's content.
 */
#include "io/bitmap_target.h"

#include <algorithm>

#include "io/format_decoder.h"

namespace pixmora {

TPxPixelFormat PixelFormatOfRaster(TPxRasterKind Kind) {
  switch (Kind) {
    case TPxRasterKind::Gray1: return px1g;
    case TPxRasterKind::Index8: return px8p;
    case TPxRasterKind::Gray8: return px8g;
    case TPxRasterKind::Gray16: return px16g;
    case TPxRasterKind::BGR24: return px24RGB;
    case TPxRasterKind::CMYK32: return pxCMYK;
    case TPxRasterKind::RGB48: return px48RGB;
  }
  return pxNull;
}

void TPxBitmapTarget::Begin(const TPxRasterInfo& Info) {
  if (Info.HasAlpha) {
    // The companion's bytes count with the image's.
    CheckImageSize(fFormat, Info.Width, Info.Height);
    CheckLoadMemory(fFormat, ImageBytes(Info.Width, Info.Height, PixelFormatOfRaster(Info.Kind)) +
                                 static_cast<int64_t>(Info.Width) * Info.Height);
  }
  AllocateImage(fFormat, fBitmap, Info.Width, Info.Height, PixelFormatOfRaster(Info.Kind));
  if (Info.Kind == TPxRasterKind::Index8) {
    for (int32_t i = 0; i < 256; ++i) {
      // A short palette is padded with default entries, so 16 colours still set all 256 indices,
      // while the used count below stays 16.
      const TPxPaletteEntry e = static_cast<std::size_t>(i) < Info.Palette.size() ? Info.Palette[static_cast<std::size_t>(i)]
                                                                                  : TPxPaletteEntry{};
      fBitmap.SetPalette(i, TRGB{e.b, e.g, e.r});
    }
    fBitmap.SetPaletteUsed(static_cast<int32_t>(Info.Palette.size() < 256 ? Info.Palette.size() : 256));
  }
  fRows = 0;
  fHeight = Info.Height;
  fLastPercent = -1;
  fAlpha = nullptr;
  if (Info.HasAlpha) {
    fAlpha = fBitmap.AlphaChannel();
    if (!fAlpha || fAlpha->Width() != Info.Width || fAlpha->Height() != Info.Height)
      DecodeFail(fFormat, "out of memory");
  }
}

uint8_t* TPxBitmapTarget::Checked(uint8_t* row) const {
  if (row == nullptr) DecodeFail(fFormat, "out of memory");
  return row;
}

void TPxBitmapTarget::RowProgress() {
  if (fHeight <= 0) return;
  ++fRows;
  // Counts rows handed out, not y: the 50th of 200 gives 25, and rows requested again cannot pass
  // 100.
  ReportProgress(&fBitmap, static_cast<int32_t>(std::min<int64_t>(100, fRows * 100 / fHeight)), fLastPercent,
                 fBitmap.OnProgress);
}

void TPxBitmapTarget::Finish() {
  if (fAlpha) fAlpha->SyncFull();
}

}  // namespace pixmora
