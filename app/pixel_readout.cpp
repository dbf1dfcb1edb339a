/*
 * Builds short plain text from a zoom factor, a bitmap's size and one pixel's stored values.
 * PreviewStatusText puts the line together: ZoomText gives its start and, when a pointer position
 * is given, PixelValuesText gives its end. An empty string from PixelValuesText means there is
 * nothing to show, and the coordinates are then dropped with it. Nothing is kept between calls.
 */
#include "app/pixel_readout.h"

#include <cmath>
#include <cstdio>

#include "image/mono_bits.h"

namespace pixmora {

namespace {

std::string Rgb(unsigned r, unsigned g, unsigned b) {
  return "R " + std::to_string(r) + " G " + std::to_string(g) + " B " + std::to_string(b);
}

}  // namespace

std::string PixelValuesText(TPxBitmap& Bitmap, int32_t X, int32_t Y) {
  if (Bitmap.IsEmpty() || X < 0 || Y < 0 || X >= Bitmap.Width() || Y >= Bitmap.Height()) return {};
  const uint8_t* row = Bitmap.Scanline(Y);
  // Not empty on purpose: PreviewStatusText then still shows the coordinates, with this word in
  // place of the values.
  if (row == nullptr) return "unreadable";
  const auto x = static_cast<std::size_t>(X);
  std::string text;
  bool ownAlpha = false;  // the fourth byte already said it
  switch (Bitmap.PixelFormat()) {
    case px1g:
      text = MonoBitAt(row, X) ? "bit 1" : "bit 0";
      break;
    case px8p: {
      const uint8_t i = row[x];
      const TRGB c = Bitmap.GetPalette(i);
      text = "index " + std::to_string(i) + " = " + Rgb(c.r, c.g, c.b);
      break;
    }
    case px8g:
      text = "gray " + std::to_string(row[x]);
      break;
    case px16g:
      text = "gray " + std::to_string(reinterpret_cast<const uint16_t*>(row)[x]);
      break;
    case px24RGB: {
      // The row is viewed as an array of whole pixels, so x counts pixels and the pixel type must
      // match the format of this case.
      const TRGB& c = reinterpret_cast<const TRGB*>(row)[x];
      text = Rgb(c.r, c.g, c.b);
      break;
    }
    case px32f: {
      char buf[32];
      // "%g" keeps six significant digits, so 0.25 gives "value 0.25"; the longest float text,
      // such as "-1.17549e-38", fits the buffer with room to spare.
      std::snprintf(buf, sizeof buf, "value %g", static_cast<double>(reinterpret_cast<const float*>(row)[x]));
      text = buf;
      break;
    }
    case pxCMYK: {
      // Stored inverted (255 = no ink); shown as the ink laid down.
      const TCMYK& c = reinterpret_cast<const TCMYK*>(row)[x];
      text = "C " + std::to_string(255 - c.c) + " M " + std::to_string(255 - c.m) + " Y " + std::to_string(255 - c.y) +
             " K " + std::to_string(255 - c.k);
      break;
    }
    case px48RGB: {
      const TRGB48& c = reinterpret_cast<const TRGB48*>(row)[x];
      text = Rgb(c.r, c.g, c.b);
      break;
    }
    case pxCIELab: {
      const TCIELab& c = reinterpret_cast<const TCIELab*>(row)[x];
      text = "L " + std::to_string(c.l) + " a " + std::to_string(c.a) + " b " + std::to_string(c.b);
      break;
    }
    case px32RGB: {
      const TRGBA& c = reinterpret_cast<const TRGBA*>(row)[x];
      text = Rgb(c.r, c.g, c.b);
      // The fourth byte counts as opacity only when the bitmap says so; otherwise it is left out
      // and the companion below may still supply the A part.
      if (Bitmap.AlphaLocation() == iaRGBA) {
        text += " A " + std::to_string(c.a);
        ownAlpha = true;
      }
      break;
    }
    default:
      return {};
  }
  // The companion is only read: asking the bitmap for a pixel's opacity would create one.
  TPxBitmap* alpha = Bitmap.AlphaChannelOpt();
  // A companion of another size cannot be indexed with this x and Y, and one that is Full adds no
  // A part.
  if (!ownAlpha && alpha != nullptr && !alpha->Full() && alpha->Width() == Bitmap.Width() &&
      alpha->Height() == Bitmap.Height()) {
    if (const uint8_t* a = alpha->Scanline(Y)) text += " A " + std::to_string(a[x]);
  }
  return text;
}

std::string ZoomText(double Zoom) {
  char buf[48];
  // Rounding comes before the choice of decimals: 99.999 becomes 100 and prints "100 %", not
  // "100.00 %". 437.123 becomes 437.12, and since 4371.2 is not whole it gets two decimals.
  const double rounded = std::round(Zoom * 100) / 100;
  if (rounded == std::floor(rounded))
    std::snprintf(buf, sizeof buf, "%.0f %%", rounded);
  else if (rounded * 10 == std::floor(rounded * 10))
    std::snprintf(buf, sizeof buf, "%.1f %%", rounded);
  else
    std::snprintf(buf, sizeof buf, "%.2f %%", rounded);
  return buf;
}

std::string PreviewStatusText(TPxBitmap* Bitmap, double Zoom, std::optional<TPixelPos> Pointer) {
  if (Bitmap == nullptr || Bitmap->IsEmpty()) return {};
  std::string text = ZoomText(Zoom) + "   " + std::to_string(Bitmap->Width()) + " x " + std::to_string(Bitmap->Height());
  if (Pointer) {
    const std::string values = PixelValuesText(*Bitmap, Pointer->X, Pointer->Y);
    if (!values.empty())
      text += "   x " + std::to_string(Pointer->X) + ", y " + std::to_string(Pointer->Y) + ": " + values;
  }
  return text;
}

}  // namespace pixmora
