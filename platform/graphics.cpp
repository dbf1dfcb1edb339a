/*
 * Decodes whole image streams into rasters and turns rasters into bitmaps. The PNG, JPEG and GIF
 * classes keep the decoded raster in fRaster when loading and convert it only in AssignTo, while
 * TBitmap decodes and converts in one step. RasterToBitmap chooses the pixel format from the
 * raster's kind, with an opacity plane forcing 32 bits, and GIF frames first try to fit a
 * 256-colour palette. The paths that set a format go through Prepare, which must run before any
 * scan line is written.
 */
#include "platform/graphics.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "platform/bmp_codec.h"
#include "platform/gif_codec.h"
#include "platform/jpeg_codec.h"
#include "platform/png_codec.h"

namespace pixmora {
namespace {

// Entry i is the gray of level i, so a gray sample can be stored directly as its own palette
// index: 200 shows as (200, 200, 200).
std::vector<TRGBQuad> GrayRamp() {
  std::vector<TRGBQuad> p(256);
  for (int i = 0; i < 256; ++i) p[static_cast<std::size_t>(i)] = RGBQuad(uint8_t(i), uint8_t(i), uint8_t(i));
  return p;
}

// The bitmap is emptied first, so format and palette change while it holds no pixels; the final
// size is then set in the new format.
void Prepare(TBitmap& Dest, TPixelFormat f, int32_t w, int32_t h, const std::vector<TRGBQuad>& palette) {
  Dest.SetSize(0, 0);
  Dest.SetPixelFormat(f, palette);
  Dest.SetSize(w, h);
}

// Colour and opacity of pixel x of a raster row, for the 32-bit form.
TRGBQuad RasterColour(const TPxRasterInfo& info, const uint8_t* row, std::size_t x) {
  switch (info.Kind) {
    case TPxRasterKind::Gray1: {
      // The leftmost pixel is the highest bit: x = 10 tests byte 1 with mask 0x80 >> 2 = 0x20.
      const uint8_t v = (row[x >> 3] & (0x80u >> (x & 7))) != 0 ? 255 : 0;
      return RGBQuad(v, v, v);
    }
    case TPxRasterKind::Index8: {
      // An index past the end of the palette gives a default entry instead of reading beyond the
      // vector.
      const TPxPaletteEntry e = row[x] < info.Palette.size() ? info.Palette[row[x]] : TPxPaletteEntry{};
      return RGBQuad(e.r, e.g, e.b);
    }
    case TPxRasterKind::Gray8: return RGBQuad(row[x], row[x], row[x]);
    case TPxRasterKind::Gray16: {
      uint16_t v;
      // Copied bytewise because the row pointer need not be aligned for 16 bits. Only the high
      // byte is kept, without rounding: 0x12FF becomes 0x12.
      std::memcpy(&v, row + 2 * x, 2);
      const auto hi = static_cast<uint8_t>(v >> 8);
      return RGBQuad(hi, hi, hi);
    }
    case TPxRasterKind::BGR24: return TRGBQuad{row[3 * x], row[3 * x + 1], row[3 * x + 2], 0};
    case TPxRasterKind::CMYK32: {
      // Inverted samples (255 = no ink): each colour is k x c / 255.
      const uint32_t k = row[4 * x + 3];
      // With k = 128 and a first sample of 200, red is 25600 / 255 = 100. The product is at most
      // 65025, so the quotient always fits a byte.
      return RGBQuad(uint8_t(k * row[4 * x] / 255), uint8_t(k * row[4 * x + 1] / 255), uint8_t(k * row[4 * x + 2] / 255));
    }
    case TPxRasterKind::RGB48: {
      uint16_t w[3];
      std::memcpy(w, row + 6 * x, 6);
      return RGBQuad(uint8_t(w[0] >> 8), uint8_t(w[1] >> 8), uint8_t(w[2] >> 8));
    }
  }
  return {};
}

std::vector<uint8_t> WholeStream(TStream& Stream) {
  // Loading starts at the beginning of the stream, wherever the caller left its position.
  Stream.Seek(0);
  return Stream.ReadAll();
}

}  // namespace

void RasterToBitmap(const TPxRaster& Raster, TBitmap& Dest) {
  const TPxRasterInfo& info = Raster.Info;
  const int32_t w = info.Width, h = info.Height;
  const auto uw = static_cast<std::size_t>(w);
  // The cast is there to call Row and AlphaRow on a const raster; the pixels are only read.
  TPxRaster& src = const_cast<TPxRaster&>(Raster);
  if (w == 0 || h == 0) {
    Dest.SetSize(0, 0);
    return;
  }
  // Opacity goes into the reserved byte and the colours are not multiplied by it. Every kind
  // handled after this block is therefore opaque.
  if (info.HasAlpha) {
    Prepare(Dest, pf32bit, w, h, {});
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* row = src.Row(y);
      const uint8_t* alpha = src.AlphaRow(y);
      uint8_t* d = Dest.ScanLine(y);
      for (std::size_t x = 0; x < uw; ++x) {
        TRGBQuad c = RasterColour(info, row, x);
        c.reserved = alpha[x];
        std::memcpy(d + 4 * x, &c, 4);
      }
    }
    return;
  }
  switch (info.Kind) {
    case TPxRasterKind::Gray1: {
      Prepare(Dest, pf1bit, w, h, {RGBQuad(0, 0, 0), RGBQuad(255, 255, 255)});
      // Packed bits are copied as they are, since palette entry 0 is black and 1 is white; the
      // length is the raster's row size, not the bitmap's.
      const auto bytes = static_cast<std::size_t>(RasterRowBytes(info.Kind, w));
      for (int32_t y = 0; y < h; ++y) std::memcpy(Dest.ScanLine(y), src.Row(y), bytes);
      return;
    }
    case TPxRasterKind::Index8: {
      std::vector<TRGBQuad> palette;
      for (const TPxPaletteEntry& e : info.Palette) palette.push_back(RGBQuad(e.r, e.g, e.b));
      // Indexes are copied unchecked below, so the palette is brought to 256 entries to give every
      // byte value a colour.
      palette.resize(256);
      Prepare(Dest, pf8bit, w, h, palette);
      for (int32_t y = 0; y < h; ++y) std::memcpy(Dest.ScanLine(y), src.Row(y), uw);
      return;
    }
    case TPxRasterKind::Gray8:
      Prepare(Dest, pf8bit, w, h, GrayRamp());
      for (int32_t y = 0; y < h; ++y) std::memcpy(Dest.ScanLine(y), src.Row(y), uw);
      return;
    case TPxRasterKind::Gray16:
      Prepare(Dest, pf8bit, w, h, GrayRamp());
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = src.Row(y);
        uint8_t* d = Dest.ScanLine(y);
        // The three channels are equal for gray, so red alone serves as the index into the ramp.
        for (std::size_t x = 0; x < uw; ++x) d[x] = RasterColour(info, row, x).r;
      }
      return;
    case TPxRasterKind::BGR24:
      Prepare(Dest, pf24bit, w, h, {});
      for (int32_t y = 0; y < h; ++y) std::memcpy(Dest.ScanLine(y), src.Row(y), 3 * uw);
      return;
    case TPxRasterKind::CMYK32:
    case TPxRasterKind::RGB48:
      Prepare(Dest, pf24bit, w, h, {});
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = src.Row(y);
        uint8_t* d = Dest.ScanLine(y);
        for (std::size_t x = 0; x < uw; ++x) {
          const TRGBQuad c = RasterColour(info, row, x);
          d[3 * x] = c.b;
          d[3 * x + 1] = c.g;
          d[3 * x + 2] = c.r;
        }
      }
      return;
  }
}

void TRasterGraphic::AssignTo(TBitmap& Dest) const { RasterToBitmap(fRaster, Dest); }

void TPngImage::LoadFromStream(TStream& Stream) {
  const std::vector<uint8_t> data = WholeStream(Stream);
  fRaster = DecodePng(data.data(), data.size(), MaxPixels);
}

void TJPEGImage::LoadFromStream(TStream& Stream) {
  const std::vector<uint8_t> data = WholeStream(Stream);
  fRaster = DecodeJpeg(data.data(), data.size(), MaxPixels);
}

void TGIFImage::LoadFromStream(TStream& Stream) {
  const std::vector<uint8_t> data = WholeStream(Stream);
  fRaster = DecodeGif(data.data(), data.size(), MaxPixels);
}

// Gives an 8-bit bitmap when the frame has at most 256 distinct colours, otherwise a 24-bit one.
// Dest is untouched until that is known.
void TGIFImage::AssignTo(TBitmap& Dest) const {
  const TPxRasterInfo& info = fRaster.Info;
  TPxRaster& src = const_cast<TPxRaster&>(fRaster);
  if (Empty() || info.Kind != TPxRasterKind::BGR24) {
    RasterToBitmap(fRaster, Dest);
    return;
  }
  // The frame's colours in order of appearance, transparent pixels as black.
  const auto uw = static_cast<std::size_t>(info.Width);
  std::unordered_map<uint32_t, uint8_t> index;
  std::vector<TRGBQuad> palette;
  std::vector<uint8_t> indices(uw * static_cast<std::size_t>(info.Height));
  for (int32_t y = 0; y < info.Height; ++y) {
    const uint8_t* row = src.Row(y);
    const uint8_t* alpha = info.HasAlpha ? src.AlphaRow(y) : nullptr;
    for (std::size_t x = 0; x < uw; ++x) {
      const bool clear = alpha != nullptr && alpha[x] == 0;
      // The key packs blue lowest: blue 0x10, green 0x20, red 0x30 give 0x302010. Fully
      // transparent pixels use key 0 and so share an entry with opaque black.
      const uint32_t key = clear ? 0u : row[3 * x] | (uint32_t{row[3 * x + 1]} << 8) | (uint32_t{row[3 * x + 2]} << 16);
      auto it = index.find(key);
      if (it == index.end()) {
        // Tested only for a new colour, so exactly 256 still fit and the 257th switches format.
        // The 24-bit copy restarts at row 0, as only indices was filled so far.
        if (palette.size() == 256) {
          // More colours than a palette holds (images combined into one frame): 24 bits.
          Prepare(Dest, pf24bit, info.Width, info.Height, {});
          for (int32_t yy = 0; yy < info.Height; ++yy) {
            const uint8_t* r = src.Row(yy);
            const uint8_t* a = info.HasAlpha ? src.AlphaRow(yy) : nullptr;
            uint8_t* d = Dest.ScanLine(yy);
            for (std::size_t xx = 0; xx < uw; ++xx)
              for (std::size_t c = 0; c < 3; ++c) d[3 * xx + c] = (a != nullptr && a[xx] == 0) ? 0 : r[3 * xx + c];
          }
          return;
        }
        // The palette holds at most 255 entries here, so the new index fits a byte.
        it = index.emplace(key, static_cast<uint8_t>(palette.size())).first;
        palette.push_back(TRGBQuad{uint8_t(key), uint8_t(key >> 8), uint8_t(key >> 16), 0});
      }
      indices[static_cast<std::size_t>(y) * uw + x] = it->second;
    }
  }
  palette.resize(256);
  Prepare(Dest, pf8bit, info.Width, info.Height, palette);
  for (int32_t y = 0; y < info.Height; ++y)
    std::memcpy(Dest.ScanLine(y), indices.data() + static_cast<std::size_t>(y) * uw, uw);
}

void TBitmap::LoadFromStream(TStream& Stream) {
  const std::vector<uint8_t> data = WholeStream(Stream);
  const TPxBmpHeader header = ReadBmpHeader(data.data(), data.size());
  // Decoding finishes before this bitmap is changed, so an exception from the decoder leaves the
  // old picture in place.
  TPxRaster raster = DecodeBmp(data.data(), data.size(), MaxPixels);
  if (raster.Info.Kind != TPxRasterKind::Index8 || raster.Info.HasAlpha) {
    RasterToBitmap(raster, *this);
    return;
  }
  // Palette files keep their depth: 1, 4 or 8 bits (2-bit files widen to 4).
  const TPixelFormat f = header.BitCount == 1 ? pf1bit : header.BitCount <= 4 ? pf4bit : pf8bit;
  std::vector<TRGBQuad> palette;
  for (const TPxPaletteEntry& e : raster.Info.Palette) palette.push_back(RGBQuad(e.r, e.g, e.b));
  Prepare(*this, f, raster.Info.Width, raster.Info.Height, palette);
  for (int32_t y = 0; y < raster.Info.Height; ++y) {
    const uint8_t* row = raster.Row(y);
    // The raster has one byte per index while 1-bit and 4-bit rows pack several, so pixels are
    // stored singly instead of copying rows.
    for (int32_t x = 0; x < raster.Info.Width; ++x) PutValue(x, y, row[x]);
  }
}

}  // namespace pixmora
