/*
 * Stores pixels in packed rows and draws on them. A drawing call turns its colour into a stored
 * value once, through ColorValue, then sends points through Plot, which clips and flips them, to
 * PutValue, which writes the bits. Pixel access goes through ScanLine, the one place that knows
 * the rows are stored upside down. Changes of size or depth build new storage and carry the old
 * pixels over, either as raw rows or by reading colours and encoding them again. Such changes also
 * raise the generation counter, while plain pixel writes do not.
 */
#include "platform/sysbitmap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace pixmora {
namespace {

// The sixteen standard colours, in the order a 4-bit system palette lists them.
constexpr TRGBQuad kStandard16[16] = {
    RGBQuad(0, 0, 0),       RGBQuad(128, 0, 0),   RGBQuad(0, 128, 0),   RGBQuad(128, 128, 0),
    RGBQuad(0, 0, 128),     RGBQuad(128, 0, 128), RGBQuad(0, 128, 128), RGBQuad(192, 192, 192),
    RGBQuad(128, 128, 128), RGBQuad(255, 0, 0),   RGBQuad(0, 255, 0),   RGBQuad(255, 255, 0),
    RGBQuad(0, 0, 255),     RGBQuad(255, 0, 255), RGBQuad(0, 255, 255), RGBQuad(255, 255, 255)};

bool Paletted(TPixelFormat f) { return f == pf1bit || f == pf4bit || f == pf8bit; }

std::vector<TRGBQuad> DefaultPalette(TPixelFormat f) {
  switch (f) {
    case pf1bit: return {RGBQuad(0, 0, 0), RGBQuad(255, 255, 255)};
    case pf4bit: return {std::begin(kStandard16), std::end(kStandard16)};
    case pf8bit: {
      std::vector<TRGBQuad> p(256);
      for (int i = 0; i < 256; ++i) p[static_cast<std::size_t>(i)] = RGBQuad(uint8_t(i), uint8_t(i), uint8_t(i));
      return p;
    }
    default: return {};
  }
}

// Compares squared distances over red, green and blue, ignoring the reserved byte. On a tie the
// lower index wins, and an empty palette yields 0. The largest distance, 3 * 255 * 255 = 195075,
// fits easily in 32 bits.
uint32_t NearestEntry(const std::vector<TRGBQuad>& palette, TRGBQuad c) {
  uint32_t best = 0;
  int32_t bestDist = std::numeric_limits<int32_t>::max();
  for (std::size_t i = 0; i < palette.size(); ++i) {
    const int32_t dr = palette[i].r - c.r, dg = palette[i].g - c.g, db = palette[i].b - c.b;
    const int32_t d = dr * dr + dg * dg + db * db;
    if (d < bestDist) {
      bestDist = d;
      best = static_cast<uint32_t>(i);
      if (d == 0) break;
    }
  }
  return best;
}

TRGBQuad QuadOf(TColor c) {
  const TColor rgb = ColorToRGB(c);
  return RGBQuad(RedOf(rgb), GreenOf(rgb), BlueOf(rgb));
}

}  // namespace

int32_t SysBitsPerPixel(TPixelFormat f) {
  switch (f) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    case pf15bit: case pf16bit: return 16;
    case pf24bit: return 24;
    case pfDevice: case pf32bit: case pfCustom: return 32;
  }
  return 32;
}

// ---------------------------------------------------------------- canvas

void TCanvas::Plot(int32_t x, int32_t y, uint32_t value) {
  if (x < 0 || y < 0 || x >= fOwner.Width() || y >= fOwner.Height()) return;
  // The clip test comes first, so the flipped row is in range as well: with height 10, row 0
  // becomes 9.
  fOwner.PutValue(x, fFlip ? fOwner.Height() - 1 - y : y, value);
}

void TCanvas::Line(TPoint a, TPoint b, uint32_t value) {
  // Widened first, because two 32-bit coordinates can lie further apart than 32 bits can express.
  const int64_t dx = int64_t{b.X} - a.X, dy = int64_t{b.Y} - a.Y;
  const int64_t steps = std::max(std::llabs(dx), std::llabs(dy));
  if (steps == 0) {
    Plot(a.X, a.Y, value);
    return;
  }
  // Points along the major axis, the minor coordinate rounded half away from the start; the
  // end point itself is left for the next segment.
  for (int64_t i = 0; i < steps; ++i) {
    const int64_t nx = dx * i, ny = dy * i;
    // Division truncates toward zero, so half a step is added or subtracted according to sign,
    // which makes opposite directions mirror each other. From (0,0) to (4,2) the points are (0,0),
    // (1,1), (2,1) and (3,2).
    const int64_t ox = (nx >= 0 ? nx + steps / 2 : nx - steps / 2) / steps;
    const int64_t oy = (ny >= 0 ? ny + steps / 2 : ny - steps / 2) / steps;
    const int64_t x = a.X + ox, y = a.Y + oy;
    // Skips the point but goes on, since a segment that starts outside may still enter the bitmap.
    if (x < 0 || y < 0 || x >= fOwner.Width() || y >= fOwner.Height()) continue;
    Plot(static_cast<int32_t>(x), static_cast<int32_t>(y), value);
  }
}

void TCanvas::Polyline(std::span<const TPoint> Points) {
  if (Points.empty() || fOwner.Empty()) return;
  const uint32_t value = fOwner.ColorValue(QuadOf(Pen.Color));
  if (Points.size() == 1) {
    Plot(Points[0].X, Points[0].Y, value);
    return;
  }
  // Joints are drawn once, by the segment that starts there. For (0,0), (4,0), (4,3) that makes 4
  // + 3 = 7 points, and (4,3) itself stays untouched.
  for (std::size_t i = 0; i + 1 < Points.size(); ++i) Line(Points[i], Points[i + 1], value);
}

void TCanvas::FillRect(const TRect& Rect) {
  const int32_t x1 = std::max(Rect.Left, 0), x2 = std::min(Rect.Right, fOwner.Width());
  const int32_t y1 = std::max(Rect.Top, 0), y2 = std::min(Rect.Bottom, fOwner.Height());
  // An empty, reversed or fully outside rectangle ends here, before a colour is looked up.
  if (x1 >= x2 || y1 >= y2) return;
  const uint32_t value = fOwner.ColorValue(QuadOf(Brush.Color));
  for (int32_t y = y1; y < y2; ++y)
    for (int32_t x = x1; x < x2; ++x) Plot(x, y, value);
}

// ---------------------------------------------------------------- bitmap

TBitmap::TBitmap() : fCanvas(std::make_unique<TCanvas>(*this)) {}
TBitmap::~TBitmap() = default;

// The order of the entries counts: a palette of white, black is not monochrome in this sense.
bool TBitmap::Monochrome() const {
  return fPixelFormat == pf1bit && fPalette.size() == 2 && fPalette[0] == RGBQuad(0, 0, 0) &&
         fPalette[1] == RGBQuad(255, 255, 255);
}

uint8_t* TBitmap::ScanLine(int32_t Row) {
  if (Row < 0 || Row >= fHeight) throw EInvalidGraphic("Scan line index out of range");
  // With three rows, row 0 starts at 2 * fRowBytes. The pointer goes stale once the storage is
  // replaced, as by a change of size or depth.
  return fBits.data() + static_cast<int64_t>(fHeight - 1 - Row) * fRowBytes;
}

const uint8_t* TBitmap::ScanLine(int32_t Row) const { return const_cast<TBitmap*>(this)->ScanLine(Row); }

void TBitmap::SetPalette(std::span<const TRGBQuad> Palette) {
  if (!Paletted(fPixelFormat)) return;
  ++fGeneration;
  // The palette is always filled to its full size, 16 entries for 4 bits. Stored indices are left
  // alone, so existing pixels change colour with it.
  const std::size_t n = std::size_t{1} << BitsPerPixel();
  fPalette.assign(n, TRGBQuad{});
  std::copy_n(Palette.begin(), std::min(n, Palette.size()), fPalette.begin());
}

// A row out of range throws through ScanLine, but x is not checked, so the caller must keep it
// below the width.
TRGBQuad TBitmap::PixelColor(int32_t x, int32_t y) const {
  const uint8_t* row = ScanLine(y);
  const auto ux = static_cast<std::size_t>(x);
  // An index past the palette reads as black.
  auto entry = [&](uint32_t i) { return i < fPalette.size() ? fPalette[i] : TRGBQuad{}; };
  switch (fPixelFormat) {
    case pf1bit: return entry((row[ux / 8] >> (7 - ux % 8)) & 1u);
    case pf4bit: return entry(ux % 2 == 0 ? row[ux / 2] >> 4 : row[ux / 2] & 15u);
    case pf8bit: return entry(row[ux]);
    case pf15bit: {
      const uint32_t p = row[2 * ux] | (uint32_t{row[2 * ux + 1]} << 8);
      return RGBQuad(uint8_t(((p >> 10) & 31) << 3), uint8_t(((p >> 5) & 31) << 3), uint8_t((p & 31) << 3));
    }
    case pf16bit: {
      const uint32_t p = row[2 * ux] | (uint32_t{row[2 * ux + 1]} << 8);
      // The shifts leave the low bits zero, so full white in 16 bits reads back as 248, 252, 248.
      return RGBQuad(uint8_t((p >> 11) << 3), uint8_t(((p >> 5) & 63) << 2), uint8_t((p & 31) << 3));
    }
    case pf24bit: return TRGBQuad{row[3 * ux], row[3 * ux + 1], row[3 * ux + 2], 0};
    case pfDevice: case pf32bit: case pfCustom:
      return TRGBQuad{row[4 * ux], row[4 * ux + 1], row[4 * ux + 2], row[4 * ux + 3]};
  }
  return {};
}

// Inverse of PixelColor, apart from the precision lost in narrow formats. Red 255, green 128, blue
// 0 becomes 0x7E00 with 15 bits and 0xFC00 with 16.
uint32_t TBitmap::ColorValue(TRGBQuad c) const {
  switch (fPixelFormat) {
    case pf1bit: case pf4bit: case pf8bit: return NearestEntry(fPalette, c);
    case pf15bit: return (uint32_t{c.r} >> 3 << 10) | (uint32_t{c.g} >> 3 << 5) | (uint32_t{c.b} >> 3);
    case pf16bit: return (uint32_t{c.r} >> 3 << 11) | (uint32_t{c.g} >> 2 << 5) | (uint32_t{c.b} >> 3);
    default: return c.b | (uint32_t{c.g} << 8) | (uint32_t{c.r} << 16) | (uint32_t{c.reserved} << 24);
  }
}

void TBitmap::PutValue(int32_t x, int32_t y, uint32_t value) {
  uint8_t* row = ScanLine(y);
  const auto ux = static_cast<std::size_t>(x);
  switch (fPixelFormat) {
    case pf1bit: {
      // The leftmost pixel is the highest bit: x = 10 lands in byte 1 with mask 0x20. The other
      // seven pixels of the byte are preserved.
      const auto mask = static_cast<uint8_t>(0x80u >> (ux % 8));
      row[ux / 8] = static_cast<uint8_t>((value & 1u) ? row[ux / 8] | mask : row[ux / 8] & ~mask);
      break;
    }
    case pf4bit: {
      uint8_t& b = row[ux / 2];
      b = static_cast<uint8_t>(ux % 2 == 0 ? (b & 0x0F) | ((value & 15u) << 4) : (b & 0xF0) | (value & 15u));
      break;
    }
    case pf8bit: row[ux] = static_cast<uint8_t>(value); break;
    case pf15bit: case pf16bit:
      row[2 * ux] = static_cast<uint8_t>(value);
      row[2 * ux + 1] = static_cast<uint8_t>(value >> 8);
      break;
    case pf24bit:
      // Writes the lowest byte first, which matches the blue, green, red order that ColorValue
      // packs.
      for (std::size_t i = 0; i < 3; ++i) row[3 * ux + i] = static_cast<uint8_t>(value >> (8 * i));
      break;
    case pfDevice: case pf32bit: case pfCustom:
      for (std::size_t i = 0; i < 4; ++i) row[4 * ux + i] = static_cast<uint8_t>(value >> (8 * i));
      break;
  }
}

// Gives the bitmap new dimensions and format and copies the overlapping top-left area. The
// EInvalidGraphic checks and the allocation of the new rows come before any member changes, so a
// refused size leaves the bitmap as it was.
void TBitmap::Rebuild(int32_t NewWidth, int32_t NewHeight, TPixelFormat NewFormat) {
  if (NewWidth < 0 || NewHeight < 0) throw EInvalidGraphic("Invalid bitmap size");
  // One zero side makes both zero.
  if (NewWidth == 0 || NewHeight == 0) NewWidth = NewHeight = 0;
  // Rounds up to whole 32-bit units: 10 pixels of 24 bits need 30 bytes and get 32.
  const int64_t rowBytes = (int64_t{NewWidth} * SysBitsPerPixel(NewFormat) + 31) / 32 * 4;
  // Tests by division, because the product itself could overflow.
  if (NewHeight != 0 && rowBytes > std::numeric_limits<int64_t>::max() / NewHeight)
    throw EInvalidGraphic("Invalid bitmap size");
  const int64_t size = rowBytes * NewHeight;
  if (static_cast<uint64_t>(size) > std::numeric_limits<std::size_t>::max() / 2)
    throw EInvalidGraphic("Out of system resources");
  std::vector<uint8_t> bits;
  try {
    bits.assign(static_cast<std::size_t>(size), 0);
  } catch (const std::bad_alloc&) {
    throw EInvalidGraphic("Out of system resources");
  }
  ++fGeneration;

  TBitmap old;
  old.fWidth = fWidth;
  old.fHeight = fHeight;
  old.fPixelFormat = fPixelFormat;
  old.fRowBytes = fRowBytes;
  // The old rows move over without a copy; the palette is copied, since a paletted bitmap goes on
  // using its own.
  old.fBits.swap(fBits);
  old.fPalette = fPalette;

  fWidth = NewWidth;
  fHeight = NewHeight;
  fRowBytes = rowBytes;
  fBits.swap(bits);
  // Has to be taken before the next line overwrites the old format.
  const bool sameFormat = NewFormat == fPixelFormat;
  fPixelFormat = NewFormat;
  if (!Paletted(NewFormat)) fPalette.clear();

  const int32_t w = std::min(old.fWidth, fWidth), h = std::min(old.fHeight, fHeight);
  // Within one format the stored rows are copied directly, so palette indices survive unchanged.
  // ScanLine is asked on both sides because the same top row lies at different offsets when the
  // heights differ.
  if (sameFormat) {
    const auto bytes = static_cast<std::size_t>((int64_t{w} * BitsPerPixel() + 7) / 8);
    for (int32_t y = 0; y < h; ++y) std::memcpy(ScanLine(y), old.ScanLine(y), bytes);
    return;
  }
  // Pixels that had no fourth byte become opaque in a form that has one.
  const uint8_t opaque = old.BitsPerPixel() < 32 ? 255 : 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      TRGBQuad c = old.PixelColor(x, y);
      c.reserved = static_cast<uint8_t>(c.reserved | opaque);
      PutValue(x, y, ColorValue(c));
    }
}

void TBitmap::SetSize(int32_t NewWidth, int32_t NewHeight) {
  // An unchanged size leaves the generation alone, so holders see no change.
  if (NewWidth == fWidth && NewHeight == fHeight) return;
  Rebuild(NewWidth, NewHeight, fPixelFormat);
}

void TBitmap::SetPixelFormat(TPixelFormat Value, std::span<const TRGBQuad> Palette) {
  if (Value == fPixelFormat && Palette.empty()) return;
  if (Paletted(Value)) {
    // The target palette must be in place before the pixels are mapped onto it.
    std::vector<TRGBQuad> palette;
    const std::size_t n = std::size_t{1} << SysBitsPerPixel(Value);
    if (!Palette.empty())
      palette.assign(Palette.begin(), Palette.begin() + static_cast<std::ptrdiff_t>(std::min(n, Palette.size())));
    else if (Value == fPixelFormat || fPalette.size() == n)
      palette = fPalette;
    else
      palette = DefaultPalette(Value);
    // A shorter palette is padded with black to the full 2^bits entries.
    palette.resize(n);
    TBitmap old;
    // A full copy is needed: the rows are about to be cleared, and old pixels must be read with
    // their old format and palette.
    old.Assign(*this);
    fPixelFormat = Value;
    fPalette = palette;
    fRowBytes = (int64_t{fWidth} * SysBitsPerPixel(Value) + 31) / 32 * 4;
    fBits.assign(static_cast<std::size_t>(fRowBytes * fHeight), 0);
    ++fGeneration;
    // ColorValue already searches the new palette here. Gray 100 against black and white has
    // distances 30000 and 72075, so it becomes black.
    for (int32_t y = 0; y < fHeight; ++y)
      for (int32_t x = 0; x < fWidth; ++x) PutValue(x, y, ColorValue(old.PixelColor(x, y)));
    return;
  }
  Rebuild(fWidth, fHeight, Value);
}

void TBitmap::Assign(const TBitmap& Source) {
  if (&Source == this) return;
  fWidth = Source.fWidth;
  fHeight = Source.fHeight;
  fPixelFormat = Source.fPixelFormat;
  fRowBytes = Source.fRowBytes;
  fBits = Source.fBits;
  fPalette = Source.fPalette;
  // The counter is advanced, not copied from Source, so someone watching this bitmap notices the
  // change. The canvas keeps its own pen, brush and flip.
  ++fGeneration;
}

}  // namespace pixmora
