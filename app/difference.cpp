/*
 * Measures how far two pictures differ, channel by channel, and paints that for viewing.
 * AbsoluteDifference checks both areas, brings both inputs to px24RGB, writes the distances into
 * Target and gathers the figures on the way. ShowDifference takes that picture and either
 * multiplies each channel or sends the largest through HeatColour. A bad area, an unreadable row
 * or lack of memory raises EPxException, and Target may be partly written by then.
 */
#include "app/difference.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

namespace pixmora {

namespace {

// Bitmap itself when it is px24RGB already, else a converted copy held in Copy.
TPxBitmap& AsRgb(TPxBitmap& Bitmap, std::unique_ptr<TPxBitmap>& Copy) {
  if (Bitmap.PixelFormat() == px24RGB) return Bitmap;
  Copy = std::make_unique<TPxBitmap>(Bitmap);
  // Only the copy changes format, so the caller's bitmap stays as it was; the returned reference
  // is valid only while Copy lives.
  Copy->SetPixelFormat(px24RGB);
  return *Copy;
}

void CheckArea(TPxBitmap& Bitmap, const TThumbPicture& Area) {
  // Summed in 64 bits, as Left + Width could overflow 32. Left 1 with Width 4 needs five columns,
  // so a bitmap of four raises.
  if (Area.Width < 1 || Area.Height < 1 || Area.Left < 0 || Area.Top < 0 ||
      int64_t{Area.Left} + Area.Width > Bitmap.Width() || int64_t{Area.Top} + Area.Height > Bitmap.Height())
    throw EPxException("Difference: the area leaves its bitmap");
}

const TRGB* RgbRow(TPxBitmap& Bitmap, int32_t Row) {
  const uint8_t* row = Bitmap.Scanline(Row);
  if (row == nullptr) throw EPxException("Difference: a row cannot be read");
  return reinterpret_cast<const TRGB*>(row);
}

TRGB* TargetRow(TPxBitmap& Bitmap, int32_t Row) {
  uint8_t* row = Bitmap.Scanline(Row);
  if (row == nullptr) throw EPxException("Difference: a row cannot be written");
  return reinterpret_cast<TRGB*>(row);
}

void Allocate(TPxBitmap& Target, int32_t Width, int32_t Height) {
  if (!Target.Allocate(Width, Height, px24RGB)) throw EPxException("Difference: no memory for the picture");
}

uint8_t AbsDiff(uint8_t a, uint8_t b) { return static_cast<uint8_t>(a > b ? a - b : b - a); }

}  // namespace

TDifferenceStats AbsoluteDifference(TPxBitmap& A, const TThumbPicture& AreaA, TPxBitmap& B,
                                    const TThumbPicture& AreaB, TPxBitmap& Target) {
  CheckArea(A, AreaA);
  CheckArea(B, AreaB);
  std::unique_ptr<TPxBitmap> copyA, copyB;
  TPxBitmap& a = AsRgb(A, copyA);
  TPxBitmap& b = AsRgb(B, copyB);
  const int32_t w = AreaA.Width, h = AreaA.Height;
  Allocate(Target, w, h);
  // Where each column of A meets B: the same normalised place, in 64 bits so that no size overflows.
  std::vector<int32_t> columns(static_cast<std::size_t>(w));
  // With w = 4 and AreaB.Width = 2 the columns are 2/8, 6/8, 10/8 and 14/8, cut to 0, 0, 1, 1. As
  // 2x + 1 stays below 2w, the index never leaves the area.
  for (int32_t x = 0; x < w; ++x)
    columns[static_cast<std::size_t>(x)] =
        AreaB.Left + static_cast<int32_t>((int64_t{2} * x + 1) * AreaB.Width / (int64_t{2} * w));
  TDifferenceStats stats;
  stats.Pixels = int64_t{w} * h;
  for (int32_t y = 0; y < h; ++y) {
    const int32_t yb = AreaB.Top + static_cast<int32_t>((int64_t{2} * y + 1) * AreaB.Height / (int64_t{2} * h));
    const TRGB* ra = RgbRow(a, AreaA.Top + y) + AreaA.Left;
    // AreaB.Left is not added here, because columns already holds it.
    const TRGB* rb = RgbRow(b, yb);
    TRGB* out = TargetRow(Target, y);
    for (int32_t x = 0; x < w; ++x) {
      const TRGB& pb = rb[columns[static_cast<std::size_t>(x)]];
      const TRGB d{AbsDiff(ra[x].b, pb.b), AbsDiff(ra[x].g, pb.g), AbsDiff(ra[x].r, pb.r)};
      out[x] = d;
      // A pixel counts once however many channels differ: distances 5, 0, 3 give m = 5.
      const int32_t m = std::max({d.b, d.g, d.r});
      stats.Max = std::max(stats.Max, m);
      if (m != 0) ++stats.Differing;
    }
  }
  return stats;
}

TRGB HeatColour(uint8_t Value) {
  struct TStop {
    int32_t At;
    int32_t R, G, B;
  };
  static constexpr std::array<TStop, 5> kRamp = {
      {{0, 0, 0, 0}, {64, 0, 0, 255}, {128, 255, 0, 0}, {192, 255, 255, 0}, {255, 255, 255, 255}}};
  // A value equal to a stop ends the lower segment, so 64 is still mixed between black and blue.
  std::size_t i = 1;
  while (i + 1 < kRamp.size() && Value > kRamp[i].At) ++i;
  const TStop& lo = kRamp[i - 1];
  const TStop& hi = kRamp[i];
  const int32_t t = Value - lo.At, span = hi.At - lo.At;
  // Rounded to the nearest step, so that both ends of each segment are its stops exactly.
  const auto mix = [&](int32_t from, int32_t to) {
    // Half a span is added with the sign of the change, because division truncates towards zero.
    // Value 32 gives blue (255 * 32 * 2 + 64) / 128 = 128.
    return static_cast<uint8_t>(from + ((to - from) * t * 2 + (to >= from ? span : -span)) / (2 * span));
  };
  return TRGB{mix(lo.B, hi.B), mix(lo.G, hi.G), mix(lo.R, hi.R)};
}

void ShowDifference(TPxBitmap& Difference, TDifferenceView View, int32_t Gain, TPxBitmap& Target) {
  const int32_t g = std::clamp(Gain, kMinDifferenceGain, kMaxDifferenceGain);
  const int32_t w = Difference.Width(), h = Difference.Height();
  Allocate(Target, w, h);
  // Clamped before narrowing: 5 * 64 = 320 would otherwise wrap to 64.
  const auto amplify = [g](uint8_t v) { return static_cast<uint8_t>(std::min(255, v * g)); };
  for (int32_t y = 0; y < h; ++y) {
    const TRGB* in = RgbRow(Difference, y);
    TRGB* out = TargetRow(Target, y);
    for (int32_t x = 0; x < w; ++x) {
      const TRGB& d = in[x];
      out[x] = View == TDifferenceView::Gain ? TRGB{amplify(d.b), amplify(d.g), amplify(d.r)}
                                             : HeatColour(amplify(std::max({d.b, d.g, d.r})));
    }
  }
}

}  // namespace pixmora
