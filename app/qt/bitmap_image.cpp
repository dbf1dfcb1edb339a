#include "app/qt/bitmap_image.h"

#include <cstring>
#include <memory>

namespace pixmora {

QImage ToQImage(TPxBitmap& Bitmap) {
  if (Bitmap.IsEmpty()) return {};
  TPxBitmap* rgb = &Bitmap;
  std::unique_ptr<TPxBitmap> converted;
  if (Bitmap.PixelFormat() != px24RGB) {
    converted = std::make_unique<TPxBitmap>(Bitmap);
    converted->SetPixelFormat(px24RGB);
    if (converted->IsEmpty()) return {};
    rgb = converted.get();
  }
  const int w = rgb->Width(), h = rgb->Height();
  TPxBitmap* alpha = Bitmap.AlphaChannelOpt();
  const bool hasAlpha = alpha != nullptr && !alpha->Full() && alpha->Width() == w && alpha->Height() == h;
  QImage image(w, h, hasAlpha ? QImage::Format_ARGB32 : QImage::Format_BGR888);
  if (image.isNull()) return {};
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = rgb->Scanline(y);
    uchar* dst = image.scanLine(y);
    if (src == nullptr) continue;
    if (!hasAlpha) {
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

QColor ToQColor(TColor Color) {
  const TColor rgb = ColorToRGB(Color);
  return QColor(RedOf(rgb), GreenOf(rgb), BlueOf(rgb));
}

TColor FromQColor(const QColor& Color) {
  return RGBToColor(static_cast<uint8_t>(Color.red()), static_cast<uint8_t>(Color.green()),
                    static_cast<uint8_t>(Color.blue()));
}

}  // namespace pixmora
