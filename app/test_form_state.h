// For tests: everything a TForm1 shows, as bytes. Two forms that went through the same commands
// compare equal only when every entry of both strips (pixels, pixel format, palette, alpha
// companion, record, texts), the selection, the preview's image, record and zoom and the caption
// are the same.
#pragma once

#include <cstring>
#include <string>

#include "app/main_form.h"

namespace pixmora::fixtures {

inline void AppendBitmap(std::string& out, TPxBitmap& b) {
  out += "bitmap " + std::to_string(b.Width()) + "x" + std::to_string(b.Height()) + " format " +
         std::to_string(static_cast<int>(b.PixelFormat())) + " palette " + std::to_string(b.GetPaletteUsed()) + "\n";
  for (int32_t i = 0; i < b.GetPaletteUsed(); ++i) {
    const TRGB c = b.GetPalette(i);
    out += {static_cast<char>(c.r), static_cast<char>(c.g), static_cast<char>(c.b)};
  }
  const auto bytes = static_cast<std::size_t>((int64_t{b.Width()} * b.BitCount() + 7) / 8);
  for (int32_t y = 0; y < b.Height(); ++y) out.append(reinterpret_cast<const char*>(b.Scanline(y)), bytes);
  if (TPxBitmap* alpha = b.AlphaChannelOpt()) {
    out += "alpha ";
    AppendBitmap(out, *alpha);
  }
}

inline void AppendParams(std::string& out, const TIOParams& p) {
  for (const int64_t v : {int64_t{p.FileType}, int64_t{p.Width}, int64_t{p.Height}, int64_t{p.OriginalWidth},
                          int64_t{p.OriginalHeight}, int64_t{p.ImageIndex}, int64_t{p.ImageCount},
                          int64_t{p.BitsPerSample}, int64_t{p.SamplesPerPixel}})
    out += std::to_string(v) + " ";
  out += p.FileName + "\n";
}

inline std::string FormState(TForm1& form) {
  std::string out = "caption " + form.Caption() + "\n";
  for (TPxMView* strip : {&form.PxMView1, &form.PxMView2}) {
    out += "strip of " + std::to_string(strip->ImageCount()) + ", selected " + std::to_string(strip->SelectedImage()) +
           "\n";
    for (int32_t i = 0; i < strip->ImageCount(); ++i) {
      const TPxBitmapLease lease(*strip, i, false);
      AppendBitmap(out, lease.Bitmap());
      AppendParams(out, strip->ImageParams(i));
      out += strip->DisplayedInfoText(i) + "|" + strip->DisplayedBottomText(i) + "\n";
    }
  }
  out += "preview zoom " + std::to_string(form.PxView1.Zoom()) + "\n";
  AppendBitmap(out, *form.PxView1.Bitmap());
  AppendParams(out, form.PxView1.Params());
  return out;
}

}  // namespace pixmora::fixtures
