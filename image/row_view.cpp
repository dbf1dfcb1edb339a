/*
 * Fetches rows of a const bitmap and converts single pixels of its format to TRGB. Pixels asks Row
 * for an address, which is either the bitmap's own memory or, through FileRow, a copy in the
 * view's one reused buffer, and passes it to RowPixel. A row that cannot be had arrives there as
 * null and reads as black.
 */
#include "image/row_view.h"

#include <cstring>
#include <exception>

#include "image/convert.h"
#include "image/mono_bits.h"

namespace pixmora {

namespace {

template <typename T>
T SampleAt(const uint8_t* Row, int32_t x) {
  T v;
  // Copying the bytes avoids dereferencing a T pointer, for which the address might not be
  // aligned. The 64-bit offset keeps x * sizeof(T) from overflowing.
  std::memcpy(&v, Row + static_cast<int64_t>(x) * static_cast<int64_t>(sizeof(T)), sizeof(T));
  return v;
}

TRGB Gray(uint8_t v) { return TRGB{v, v, v}; }

}  // namespace

TRGB RowPixel(const TPxBitmap& Bitmap, const uint8_t* Row, int32_t x) {
  if (Row == nullptr) return TRGB{0, 0, 0};
  switch (Bitmap.PixelFormat()) {
    case px1g: return Gray(MonoBitAt(Row, x) ? 255 : 0);
    case px8p: return Bitmap.GetPalette(Row[x]);
    case px8g: return Gray(Row[x]);
    case px16g: return Gray(static_cast<uint8_t>(SampleAt<uint16_t>(Row, x) >> 8));
    case px24RGB: return SampleAt<TRGB>(Row, x);
    case px32RGB: {
      const TRGBA p = SampleAt<TRGBA>(Row, x);
      return TRGB{p.b, p.g, p.r};
    }
    // Truncated, not rounded: a sample of 0.5 gives 127.5 and so 127.
    case px32f: return Gray(static_cast<uint8_t>(Trunc(static_cast<double>(SampleAt<float>(Row, x)) * 255.0)));
    case px48RGB: {
      const TRGB48 p = SampleAt<TRGB48>(Row, x);
      return TRGB{static_cast<uint8_t>(p.b >> 8), static_cast<uint8_t>(p.g >> 8), static_cast<uint8_t>(p.r >> 8)};
    }
    case pxCMYK: return CMYKToRGB(Bitmap, SampleAt<TCMYK>(Row, x));
    case pxCIELab: return CIELabToRGB(SampleAt<TCIELab>(Row, x));
    default: return TRGB{0, 0, 0};
  }
}

TPxRowView::TPxRowView(const TPxBitmap& Bitmap) : fBitmap(Bitmap), fInMemory(Bitmap.fStore.InMemory()) {}

const uint8_t* TPxRowView::FileRow(int32_t y) const {
  const TPxBitmap& b = fBitmap;
  if (!b.fStore.IsFileStored() || b.fRowLen <= 0) return nullptr;
  // The buffer is sized on the first file row and then kept, so views of bitmaps in memory do not
  // allocate one.
  if (fFileRow.size() != static_cast<std::size_t>(b.fRowLen)) {
    // A row that finds no buffer is a row that cannot be read, as for the bitmap's own rows.
    try {
      fFileRow.resize(static_cast<std::size_t>(b.fRowLen));
    } catch (const std::exception&) {
      return nullptr;
    }
  }
  if (!b.fStore.ReadFileRow(y, b.FileRowPos(y), b.fRowLen, fFileRow.data())) return nullptr;
  return fFileRow.data();
}

TRGB TPxRowView::Pixels(int32_t x, int32_t y) const { return RowPixel(fBitmap, Row(y), x); }

}  // namespace pixmora
