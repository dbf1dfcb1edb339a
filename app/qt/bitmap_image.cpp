/*
 * Converts between TPxBitmap and QImage, and between TColor and QColor. Both directions meet at
 * px24RGB, whose bytes run blue, green, red, with opacity carried separately in the alpha
 * companion. ToQImageSampled reads only some of the pixels for a reduced picture and hands over to
 * ToQImage when that shortcut does not apply. The images returned hold their own pixels, so they
 * do not depend on the bitmap afterwards.
 */
#include "app/qt/bitmap_image.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace pixmora {

QImage ToQImage(TPxBitmap& Bitmap) {
  if (Bitmap.IsEmpty()) return {};
  TPxBitmap* rgb = &Bitmap;
  std::unique_ptr<TPxBitmap> converted;
  if (Bitmap.PixelFormat() != px24RGB) {
    // The conversion works on a copy, so the caller's bitmap keeps its pixel format.
    converted = std::make_unique<TPxBitmap>(Bitmap);
    converted->SetPixelFormat(px24RGB);
    if (converted->IsEmpty()) return {};
    rgb = converted.get();
  }
  const int w = rgb->Width(), h = rgb->Height();
  // Opacity is taken from the original bitmap, not from the converted copy; the size test below
  // makes sure its rows match the colour rows.
  TPxBitmap* alpha = Bitmap.AlphaChannelOpt();
  const bool hasAlpha = alpha != nullptr && !alpha->Full() && alpha->Width() == w && alpha->Height() == h;
  QImage image(w, h, hasAlpha ? QImage::Format_ARGB32 : QImage::Format_BGR888);
  if (image.isNull()) return {};
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = rgb->Scanline(y);
    uchar* dst = image.scanLine(y);
    if (src == nullptr) {  // a row that cannot be read shows black
      std::memset(dst, 0, static_cast<std::size_t>(image.bytesPerLine()));
      continue;
    }
    if (!hasAlpha) {
      // Copies the pixels only, w * 3 bytes, because QImage pads its rows to a multiple of four: a
      // row of 3 pixels has 9 bytes of colour in 12.
      std::memcpy(dst, src, static_cast<std::size_t>(w) * 3);  // b, g, r in both
      continue;
    }
    const uint8_t* a = alpha->Scanline(y);
    auto* out = reinterpret_cast<QRgb*>(dst);
    for (int x = 0; x < w; ++x)
      out[x] = qRgba(src[3 * x + 2], src[3 * x + 1], src[3 * x], a != nullptr ? a[x] : 255);
  }
  return image;
}

std::unique_ptr<TPxBitmap> FromQImage(const QImage& Image) {
  // The result is never a null pointer: a null image or a failed allocation gives an empty bitmap
  // instead.
  auto bitmap = std::make_unique<TPxBitmap>();
  if (Image.isNull()) return bitmap;
  const bool hasAlpha = Image.hasAlphaChannel();
  // Straight (not premultiplied) alpha, as the companion holds it.
  const QImage argb = Image.convertToFormat(hasAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  const int w = argb.width(), h = argb.height();
  if (argb.isNull() || !bitmap->Allocate(w, h, px24RGB, -1, 255) || bitmap->IsEmpty()) return std::make_unique<TPxBitmap>();
  // If no companion is to be had, the colours are still copied and the opacity is dropped.
  TPxBitmap* alpha = hasAlpha ? bitmap->AlphaChannel() : nullptr;
  for (int y = 0; y < h; ++y) {
    const auto* src = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    TRGB* dst = bitmap->PPixels_px24RGB(0, y);
    for (int x = 0; x < w; ++x) dst[x] = TRGB{static_cast<uint8_t>(qBlue(src[x])), static_cast<uint8_t>(qGreen(src[x])),
                                              static_cast<uint8_t>(qRed(src[x]))};
    if (alpha != nullptr) {
      uint8_t* a = alpha->Scanline(y);
      for (int x = 0; x < w; ++x) a[x] = static_cast<uint8_t>(qAlpha(src[x]));
    }
  }
  // The opacity bytes were written straight into the rows, so this has to follow the last of them.
  if (alpha != nullptr) alpha->SyncFull();
  return bitmap;
}

QImage ToQImageSampled(TPxBitmap& Bitmap, QSize Limit) {
  const int w = Bitmap.Width(), h = Bitmap.Height();
  if (Bitmap.IsEmpty() || Limit.isEmpty()) return {};
  // Division rounded up, so the result never exceeds the limit: 1050 x 600 into 100 x 100 gives kx
  // 11 and ky 6. The larger step serves both directions and keeps the proportions, here 95 x 54.
  const int kx = (w + Limit.width() - 1) / Limit.width(), ky = (h + Limit.height() - 1) / Limit.height();
  const int k = std::max(kx, ky);
  // Other pixel formats go through the full conversion; they are rare in a strip.
  if (k <= 1 || Bitmap.PixelFormat() != px24RGB) return ToQImage(Bitmap);
  // At least one pixel each way: a 2000 x 3 strip with k = 20 would otherwise have no rows.
  const int sw = std::max(1, w / k), sh = std::max(1, h / k);
  TPxBitmap* alpha = Bitmap.AlphaChannelOpt();
  const bool hasAlpha = alpha != nullptr && !alpha->Full() && alpha->Width() == w && alpha->Height() == h;
  QImage image(sw, sh, hasAlpha ? QImage::Format_ARGB32 : QImage::Format_BGR888);
  if (image.isNull()) return {};
  for (int y = 0; y < sh; ++y) {
    // The middle pixel of each k x k block.
    const int sy = std::min(h - 1, y * k + k / 2);
    const uint8_t* src = Bitmap.Scanline(sy);
    uchar* dst = image.scanLine(y);
    if (src == nullptr) {
      std::memset(dst, 0, static_cast<std::size_t>(image.bytesPerLine()));
      continue;
    }
    const uint8_t* a = hasAlpha ? alpha->Scanline(sy) : nullptr;
    for (int x = 0; x < sw; ++x) {
      // The clamp matters for bitmaps narrower than half a block: with w = 3 and k = 20 the middle
      // would be column 10, and column 2 is read instead.
      const std::size_t sx = static_cast<std::size_t>(std::min(w - 1, x * k + k / 2));
      const uint8_t* p = src + 3 * sx;
      if (hasAlpha)
        reinterpret_cast<QRgb*>(dst)[x] = qRgba(p[2], p[1], p[0], a != nullptr ? a[sx] : 255);
      else
        std::memcpy(dst + 3 * x, p, 3);
    }
  }
  return image;
}

QColor ToQColor(TColor Color) {
  const TColor rgb = ColorToRGB(Color);
  return QColor(RedOf(rgb), GreenOf(rgb), BlueOf(rgb));
}

TColor FromQColor(const QColor& Color) {
  return RGBToColor(static_cast<uint8_t>(Color.red()), static_cast<uint8_t>(Color.green()),
                    static_cast<uint8_t>(Color.blue()));
}

}  // namespace pixmora
