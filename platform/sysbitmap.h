// The system bitmap and its canvas: a device-dependent form and 1, 4, 8, 15, 16, 24 and 32 bits
// per pixel, paletted below 15 bits, rows kept bottom-up and padded to four bytes as such bitmaps
// keep them. The canvas draws with a solid one-pixel pen in copy mode and a solid brush, and can
// flip its vertical axis.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/colors.h"
#include "platform/geometry.h"

namespace pixmora {

class TBitmap;
class TStream;

// pfDevice holds its pixels in the display's own layout (here 32 bits, blue, green, red, unused);
// pfCustom is a layout nothing reads.
enum TPixelFormat : int32_t { pfDevice = 0, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };

// Bits per stored pixel of a system-bitmap format.
int32_t SysBitsPerPixel(TPixelFormat f);

// One palette entry, in the order a system palette keeps it.
struct TRGBQuad {
  uint8_t b = 0, g = 0, r = 0, reserved = 0;
  friend bool operator==(const TRGBQuad&, const TRGBQuad&) = default;
};
inline constexpr TRGBQuad RGBQuad(uint8_t r, uint8_t g, uint8_t b) { return TRGBQuad{b, g, r, 0}; }

// A graphic that cannot be decoded or held.
class EInvalidGraphic : public std::runtime_error {
 public:
  explicit EInvalidGraphic(const std::string& message) : std::runtime_error(message) {}
};

// Something that decodes a whole stream and renders itself onto a system bitmap.
class TGraphic {
 public:
  virtual ~TGraphic() = default;
  // Pictures with more pixels are refused before their pixels are decoded; 0 = no limit.
  int64_t MaxPixels = 0;
  virtual void LoadFromStream(TStream& Stream) = 0;
  // Makes Dest a copy of this picture at its own size and depth.
  virtual void AssignTo(TBitmap& Dest) const = 0;
};

struct TPen {
  TColor Color = clBlack;
};
struct TBrush {
  TColor Color = clWhite;
};

class TCanvas {
 public:
  explicit TCanvas(TBitmap& Owner) : fOwner(Owner) {}
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  TPen Pen;
  TBrush Brush;

  // Each segment includes its first point and excludes its last; a segment of length zero marks
  // its one point, so a polyline through a single spot still draws it.
  void Polyline(std::span<const TPoint> Points);
  // Left <= x < Right, Top <= y < Bottom, clipped to the bitmap.
  void FillRect(const TRect& Rect);

  // With the flip on, drawing row y lands on bitmap row Height - 1 - y.
  bool FlipVertical() const { return fFlip; }
  void SetFlipVertical(bool v) { fFlip = v; }

 private:
  void Plot(int32_t x, int32_t y, uint32_t value);
  void Line(TPoint a, TPoint b, uint32_t value);

  TBitmap& fOwner;
  bool fFlip = false;
};

class TBitmap : public TGraphic {
 public:
  TBitmap();
  ~TBitmap() override;
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  int32_t Width() const { return fWidth; }
  int32_t Height() const { return fHeight; }
  bool Empty() const { return fWidth == 0 || fHeight == 0; }
  // Keeps the top-left pixels; new ones are black (index 0). Throws EInvalidGraphic for a size
  // that cannot be held.
  void SetSize(int32_t NewWidth, int32_t NewHeight);
  void SetWidth(int32_t v) { SetSize(v, fHeight); }
  void SetHeight(int32_t v) { SetSize(fWidth, v); }

  TPixelFormat PixelFormat() const { return fPixelFormat; }
  // Converts the pixels by their colours. A paletted target takes Palette when one is given,
  // else keeps its palette if it already has one of the right size, else a default one
  // (black and white; the sixteen standard colours; a gray ramp); each pixel then takes the
  // nearest entry.
  void SetPixelFormat(TPixelFormat Value, std::span<const TRGBQuad> Palette = {});
  int32_t BitsPerPixel() const { return SysBitsPerPixel(fPixelFormat); }
  // Bytes per stored row: a multiple of four.
  int64_t RowBytes() const { return fRowBytes; }
  // A 1-bit bitmap whose palette is black, white.
  bool Monochrome() const;

  // Row 0 is the top row; it is the last row of the stored block.
  uint8_t* ScanLine(int32_t Row);
  const uint8_t* ScanLine(int32_t Row) const;

  const std::vector<TRGBQuad>& Palette() const { return fPalette; }
  // Takes at most 2^bits entries; entries not given become black.
  void SetPalette(std::span<const TRGBQuad> Palette);
  void SetPaletteEntry(int32_t Index, TRGBQuad Value) {
    if (Index < 0 || static_cast<std::size_t>(Index) >= fPalette.size()) return;
    fPalette[static_cast<std::size_t>(Index)] = Value;
    ++fGeneration;
  }

  // Counts the changes of size, depth, palette and row storage (not of pixel values), so a
  // holder can tell cheaply whether to look at the bitmap again.
  uint64_t Generation() const { return fGeneration; }

  TCanvas& Canvas() { return *fCanvas; }

  // The colour of one pixel (palette resolved, 15 and 16 bits widened by shifting), and the
  // stored value of a colour in this bitmap's format (the nearest palette entry when paletted).
  TRGBQuad PixelColor(int32_t x, int32_t y) const;
  uint32_t ColorValue(TRGBQuad c) const;
  void PutValue(int32_t x, int32_t y, uint32_t value);

  // Copy of Source: size, depth, palette and rows.
  void Assign(const TBitmap& Source);
  // Reads a Windows bitmap file.
  void LoadFromStream(TStream& Stream) override;
  void AssignTo(TBitmap& Dest) const override { Dest.Assign(*this); }

 private:
  void Rebuild(int32_t NewWidth, int32_t NewHeight, TPixelFormat NewFormat);

  int32_t fWidth = 0, fHeight = 0;
  TPixelFormat fPixelFormat = pfDevice;
  int64_t fRowBytes = 0;
  std::vector<uint8_t> fBits;
  std::vector<TRGBQuad> fPalette;
  uint64_t fGeneration = 0;
  std::unique_ptr<TCanvas> fCanvas;
};

}  // namespace pixmora
