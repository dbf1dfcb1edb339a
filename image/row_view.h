// TPxRowView: read-only access to a bitmap's rows, for code that only reads pixels. It takes
// the bitmap as const and never changes it: rows in memory (one block or fragments) are
// addressed without state, so one view may be shared by threads reading distinct rows; a
// file-stored bitmap's rows are copied into the view's own buffer, valid until the view's next
// Row call (one thread at a time, as for the bitmap itself). Changes pending in the bitmap's
// handed-out rows are seen. A view is valid while the bitmap keeps its storage and geometry.
#pragma once

#include <cstdint>
#include <vector>

#include "image/bitmap.h"

namespace pixmora {

class TPxRowView {
 public:
  explicit TPxRowView(const TPxBitmap& Bitmap);

  const TPxBitmap& Bitmap() const { return fBitmap; }
  int32_t Width() const { return fBitmap.Width(); }
  int32_t Height() const { return fBitmap.Height(); }
  TPxPixelFormat PixelFormat() const { return fBitmap.PixelFormat(); }
  int32_t BitCount() const { return fBitmap.BitCount(); }
  int64_t RowLen() const { return fBitmap.RowLen(); }
  // Rows are plain addresses (memory storage): Row needs no buffer and may be called from threads.
  bool InMemory() const { return fInMemory; }

  // Row y (0 = top), RowLen bytes; nullptr outside the image or when a file row cannot be read.
  const uint8_t* Row(int32_t y) const {
    if (y < 0 || y >= fBitmap.fHeight) return nullptr;
    if (fInMemory) return fBitmap.fStore.MemoryRow(y, fBitmap.fHeight, fBitmap.fRowLen, fBitmap.fOrigin);
    return FileRow(y);
  }
  // Pixel (x, y) of any format as a TRGB, as TPxBitmap::Pixels reads it.
  TRGB Pixels(int32_t x, int32_t y) const;

 private:
  const uint8_t* FileRow(int32_t y) const;

  const TPxBitmap& fBitmap;
  bool fInMemory;
  mutable std::vector<uint8_t> fFileRow;
};

// Pixel x of a row of Bitmap's format as a TRGB: px1g 0 or 255, px8p the palette entry, px16g
// and px48RGB the high bytes, px32f Trunc(sample x 255), CMYK and CIE L*a*b* converted.
TRGB RowPixel(const TPxBitmap& Bitmap, const uint8_t* Row, int32_t x);

}  // namespace pixmora
