#include "thumbnail/convert_to_thumb.h"

#include <algorithm>
#include <array>
#include <limits>

#include "platform/sysbitmap.h"
#include "resample/resample.h"

namespace pixmora {

namespace {

// The subtraction runs in 64 bits and stops at the lowest int32_t. The result may be zero or
// negative when the margin exceeds the side.
int32_t Shrunk(int32_t side, int32_t margin) {
  return static_cast<int32_t>(std::max<int64_t>(int64_t{side} - margin, std::numeric_limits<int32_t>::min()));
}

// The frame: one polyline of the surface's solid one-pixel pen through the four corners and back,
// which colours the outermost rows and columns.
void DrawFrame(TPxBitmap& Bitmap, TColor Color) {
  TCanvas* canvas = Bitmap.Canvas();
  if (canvas == nullptr) return;
  const int32_t w = Bitmap.Width(), h = Bitmap.Height();
  const std::array<TPoint, 5> corners = {{{0, 0}, {w - 1, 0}, {w - 1, h - 1}, {0, h - 1}, {0, 0}}};
  canvas->Pen.Color = Color;
  canvas->Polyline(corners);
}

// left, top, right, bottom with right and bottom excluded.
void FillBand(TPxBitmap& Bitmap, int32_t left, int32_t top, int32_t right, int32_t bottom, TColor Color) {
  // FillRect takes inclusive corners, hence the - 1 on the excluded edges.
  Bitmap.FillRect(left, top, right - 1, bottom - 1, static_cast<double>(Color));
}

}  // namespace

void AddSoftShadowToBitmap(TPxBitmap& Bitmap, int32_t Radius, int32_t Offset, TColor BackgroundColor,
                           TPxShadowPosition Position, TColor ShadowColor) {
  // The work happens on a copy, so a step that raises leaves Bitmap as it was.
  TPxBitmap work;
  work.AssignEx(&Bitmap, false);
  if (Position == pxspInner) throw EPxException("Inner shadows are not supported");
  const TPoint d = ShadowOffset(Offset, Position);
  // The canvas grows to hold the shadow, at full intensity; opacities below 128 count as
  // background.
  AddSoftShadow(work, static_cast<double>(Radius), d.X, d.Y, true, ShadowColor, 100, 128);
  work.RemoveAlphaChannel(true, BackgroundColor);
  Bitmap.AssignEx(&work, false);
}

TThumbPicture ThumbPicture(int32_t Width, int32_t Height, bool Border, bool Shadow, int32_t BlurRadius,
                           int32_t ShadowOffset) {
  TThumbPicture p{0, 0, std::max(Width, 0), std::max(Height, 0), Border};
  if (Shadow) {
    const bool soft = BlurRadius > 0;
    const int32_t e = soft ? ShadowExtent(ShadowOffset, ShadowOffset, BlurRadius) : std::max(ShadowOffset, 0);
    p.Width = std::max(p.Width - e, 0);
    p.Height = std::max(p.Height - e, 0);
    if (soft) {
      // The canvas grew by e around the picture, centred as the canvas resize centres.
      p.Left = (std::max(Width, 0) - p.Width) / 2;
      p.Top = (std::max(Height, 0) - p.Height) / 2;
    }
  }
  return p;
}

void ConvertToThumb(TPxBitmap& Bitmap, int32_t MaxWidth, int32_t MaxHeight, bool Stretch, TResampleFilter FilterType,
                    bool Border, TColor BorderColor, bool Shadow, int32_t BlurRadius, int32_t ShadowOffset,
                    TColor ShadowColor, TColor BackgroundColor) {
  const bool soft = BlurRadius > 0;
  if (Shadow) {
    const int32_t margin = soft ? ShadowExtent(ShadowOffset, ShadowOffset, BlurRadius) : ShadowOffset;
    MaxWidth = Shrunk(MaxWidth, margin);
    MaxHeight = Shrunk(MaxHeight, margin);
  }
  if (Shadow || Border) Bitmap.SetPixelFormat(px24RGB);

  const auto [fw, fh] = FitSizeWithinBox(Bitmap.Width(), Bitmap.Height(), MaxWidth, MaxHeight, true, false);
  if (Stretch || Bitmap.Width() > fw) Bitmap.Resample(fw, fh, FilterType, false, false);

  if (Border) DrawFrame(Bitmap, BorderColor);

  if (Shadow) {
    if (soft) {
      AddSoftShadowToBitmap(Bitmap, BlurRadius, ShadowOffset, BackgroundColor, pxspBottomRight, ShadowColor);
    } else {
      const int32_t d = ShadowOffset;
      Bitmap.SetWidth(static_cast<int32_t>(std::min<int64_t>(int64_t{Bitmap.Width()} + d, std::numeric_limits<int32_t>::max())));
      Bitmap.SetHeight(static_cast<int32_t>(std::min<int64_t>(int64_t{Bitmap.Height()} + d, std::numeric_limits<int32_t>::max())));
      const int32_t W = Bitmap.Width(), H = Bitmap.Height();
      FillBand(Bitmap, W - d, 0, W, H, ShadowColor);
      FillBand(Bitmap, 0, H - d, W, H, ShadowColor);
      FillBand(Bitmap, W - d, 0, W, d, BackgroundColor);
      FillBand(Bitmap, 0, H - d, d, H, BackgroundColor);
      // The size setters leave the companion's new columns and rows as memory held them: the
      // bands painted above are opaque.
      if (TPxBitmap* alpha = Bitmap.AlphaChannelOpt()) {
        alpha->FillRect(W - d, 0, W - 1, H - 1, 255.0);
        alpha->FillRect(0, H - d, W - 1, H - 1, 255.0);
      }
    }
  }
  Bitmap.Changed();
  Bitmap.UpdateOwner(pxurImageEdited);
}

}  // namespace pixmora
