// EXIF orientation: reading the tag and turning a bitmap upright.
#include <cstring>
#include <vector>

#include "image/mono_bits.h"
#include "io/format_decoder.h"

namespace pixmora {

namespace {

// Source column and row of display pixel (x, y) for a stored image of w x h.
inline void SourceOf(int32_t o, int32_t x, int32_t y, int32_t w, int32_t h, int32_t& sx, int32_t& sy) {
  // For 5 to 8 the display is h wide and w high, so x runs below h and y below w. With o = 6 and a
  // stored 3 x 2 image, display pixel (0, 0) comes from (0, 1), the bottom left, and (1, 2) from
  // (2, 0), the top right.
  switch (o) {
    case 2: sx = w - 1 - x; sy = y; break;
    case 3: sx = w - 1 - x; sy = h - 1 - y; break;
    case 4: sx = x; sy = h - 1 - y; break;
    case 5: sx = y; sy = x; break;
    case 6: sx = y; sy = h - 1 - x; break;
    case 7: sx = w - 1 - y; sy = h - 1 - x; break;
    case 8: sx = w - 1 - y; sy = x; break;
    default: sx = x; sy = y; break;
  }
}

void OrientPixels(TPxBitmap& Bitmap, int32_t o) {
  const int32_t w = Bitmap.Width();
  const int32_t h = Bitmap.Height();
  const bool swap = o >= 5;
  const int32_t dw = swap ? h : w;
  const int32_t dh = swap ? w : h;
  const int32_t bits = Bitmap.BitCount();
  // Rounded up to whole bytes: 10 pixels of 1 bit need 2 bytes. The product is formed in 64 bits
  // so that a wide row cannot overflow it.
  const auto rowBytes = static_cast<std::size_t>((static_cast<int64_t>(w) * bits + 7) / 8);

  // The source rows side by side, so a column can be read without touching storage per pixel.
  std::vector<uint8_t> src(rowBytes * static_cast<std::size_t>(h));
  {
    const TPxAccessScope readOnly(Bitmap, pxdRead);
    for (int32_t y = 0; y < h; ++y)
      std::memcpy(src.data() + rowBytes * static_cast<std::size_t>(y), Bitmap.Scanline(y), rowBytes);
  }
  std::unique_ptr<TPxBitmap> out = Bitmap.Create();
  if (!out->Allocate(dw, dh, Bitmap.PixelFormat()) || out->Width() != dw) throw std::bad_alloc();
  Bitmap.CopyPaletteTo(*out);
  out->SetPaletteUsed(Bitmap.GetPaletteUsed());
  // Zero for 1-bit images, which take the bit branch below and never use it.
  const std::size_t bpp = static_cast<std::size_t>(bits / 8);
  for (int32_t y = 0; y < dh; ++y) {
    uint8_t* d = out->Scanline(y);
    // Only set bits are written afterwards, so the row has to start out cleared.
    if (bits == 1) std::memset(d, 0, static_cast<std::size_t>((dw + 7) / 8));
    for (int32_t x = 0; x < dw; ++x) {
      int32_t sx = 0, sy = 0;
      SourceOf(o, x, y, w, h, sx, sy);
      const uint8_t* s = src.data() + rowBytes * static_cast<std::size_t>(sy);
      if (bits == 1) {
        if (MonoBitAt(s, static_cast<int64_t>(sx))) d[x >> 3] = static_cast<uint8_t>(d[x >> 3] | MonoBitMask(static_cast<int64_t>(x)));
      } else {
        std::memcpy(d + bpp * static_cast<std::size_t>(x), s + bpp * static_cast<std::size_t>(sx), bpp);
      }
    }
  }
  out->SetFull(Bitmap.Full());
  // The source Bitmap is only read up to here; the finished result goes into it in this one step.
  out->SwitchTo(Bitmap);
}

// Reads n bytes, at most 4, in either byte order: 01 02 gives 0x0201 when le is true and 0x0102
// otherwise. Callers check the bounds.
uint32_t Get(const uint8_t* p, int n, bool le) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v |= static_cast<uint32_t>(p[le ? i : n - 1 - i]) << (8 * i);
  return v;
}

}  // namespace

void ApplyOrientation(TPxBitmap& Bitmap, int32_t Orientation) {
  if (Orientation < 2 || Orientation > 8 || Bitmap.IsEmpty()) return;
  // The alpha channel is turned separately by the same orientation and put back afterwards, so its
  // size matches again when width and height are swapped.
  std::unique_ptr<TPxBitmap> alpha = Bitmap.DetachAlphaChannel(false);
  OrientPixels(Bitmap, Orientation);
  if (alpha) {
    OrientPixels(*alpha, Orientation);
    Bitmap.ReplaceAlphaChannel(std::move(alpha));
  }
}

// Expects the data to begin at the TIFF byte-order mark. The result is 1 to 8, or 0 when the tag
// is absent, malformed or out of range, which ApplyOrientation treats as nothing to do.
int32_t ExifOrientation(TPxBytes Tiff) {
  const uint8_t* p = Tiff.data();
  const std::size_t n = Tiff.size();
  if (n < 8) return 0;
  bool le;
  if (p[0] == 'I' && p[1] == 'I' && p[2] == 42 && p[3] == 0) le = true;
  else if (p[0] == 'M' && p[1] == 'M' && p[2] == 0 && p[3] == 42) le = false;
  else return 0;
  const uint32_t ifd = Get(p + 4, 4, le);
  // The first test keeps n - ifd from wrapping around in the second.
  if (ifd > n || n - ifd < 2) return 0;
  const uint32_t count = Get(p + ifd, 2, le);
  for (uint32_t i = 0; i < count; ++i) {
    const std::size_t e = ifd + 2 + 12 * static_cast<std::size_t>(i);
    if (e + 12 > n) return 0;
    if (Get(p + e, 2, le) != 0x0112) continue;
    const uint32_t type = Get(p + e + 2, 2, le);
    // A 16-bit value fills the first two bytes of its four-byte field. Big-endian 00 06 00 00 is
    // therefore 6 when read as two bytes, but 0x00060000 when read as four.
    const uint32_t v = type == 3 ? Get(p + e + 8, 2, le) : type == 4 ? Get(p + e + 8, 4, le) : 0;
    return v >= 1 && v <= 8 ? static_cast<int32_t>(v) : 0;
  }
  return 0;
}

}  // namespace pixmora
