// Placeholder conversions so the image model links; the conversion work replaces this file.
#include "image/convert.h"

#include "image/bitmap.h"
#include "image/global_settings.h"

namespace pixmora {

int32_t GrayOf(int32_t r, int32_t g, int32_t b) {
  const auto& s = PxGlobalSettings();
  return (r * s.RedToGrayCoef + g * s.GreenToGrayCoef + b * s.BlueToGrayCoef) / 100;
}

TRGB CMYKToRGBPlain(TCMYK c) {
  return TRGB{static_cast<uint8_t>(c.k * c.y / 255), static_cast<uint8_t>(c.k * c.m / 255),
              static_cast<uint8_t>(c.k * c.c / 255)};
}
TCMYK RGBToCMYKPlain(TRGB c) {
  const int k = std::max({c.r, c.g, c.b});
  if (k == 0) return TCMYK{255, 255, 255, 0};
  return TCMYK{static_cast<uint8_t>(c.r * 255 / k), static_cast<uint8_t>(c.g * 255 / k),
               static_cast<uint8_t>(c.b * 255 / k), static_cast<uint8_t>(k)};
}
TRGB CMYKToRGB(const TPxBitmap&, TCMYK c) { return CMYKToRGBPlain(c); }
TCMYK RGBToCMYK(const TPxBitmap&, TRGB c) { return RGBToCMYKPlain(c); }
TRGB CIELabToRGB(TCIELab) { return TRGB{0, 0, 0}; }
TCIELab RGBToCIELab(TRGB) { return TCIELab{0, 0, 0}; }

void TPxBitmap::SetPixelFormat(TPxPixelFormat Value) {
  if (Value == fPixelFormat) return;
  TPxBitmap temp;
  SwitchTo(temp);
  fWidth = temp.Width();
  fHeight = temp.Height();
  fPixelFormat = Value;
  if (fWidth > 0 && fHeight > 0) StorageStep();
  if (temp.PixelFormat() != pxNull) CopyAndConvertFormat(temp);
}

void TPxBitmap::CopyAndConvertFormat(TPxBitmap& Source) {
  if (Source.Width() != fWidth || Source.Height() != fHeight) return;
  if (Source.PixelFormat() == fPixelFormat)
    for (int32_t y = 0; y < fHeight; ++y)
      std::copy_n(Source.Scanline(y), std::min(fRowLen, Source.RowLen()), Scanline(y));
  if (Source.AlphaChannelOpt() != nullptr) AlphaChannel()->AssignEx(Source.AlphaChannelOpt(), false);
}

void TPxBitmap::RemoveAlphaChannel(bool, TColor) {
  if (fIsAlpha || !fAlphaChannel) return;
  fAlphaChannel.reset();
  Changed();
}

TPxAlphaLocation TPxBitmap::AlphaLocation() {
  if (fPixelFormat != px32RGB) fAlphaLocation = iaAlphaChannel;
  return fAlphaLocation;
}
void TPxBitmap::SetAlphaLocation(TPxAlphaLocation Value) { fAlphaLocation = Value; }
void TPxBitmap::SynchronizeRGBA(bool, bool) {}
void TPxBitmap::SyncAlphaChannel(bool, bool) {}

}  // namespace pixmora
