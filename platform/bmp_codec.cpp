/*
 * Turns BMP files and headerless DIBs in memory into raster rows. Parse does the header work for
 * both public entry points: it checks the fields, collects masks and palette, and finds the pixel
 * data, throwing EPxCodecError on bad input. DecodeBmp then follows one of three paths: embedded
 * JPEG or PNG streams go to their own readers, run-length data to DecodeRle, and plain rows are
 * unpacked in place. The target gets its description through Begin before rows are requested from
 * it.
 */
#include "platform/bmp_codec.h"

#include "platform/jpeg_codec.h"
#include "platform/png_codec.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

namespace pixmora {

namespace {

[[noreturn]] void Fail(const std::string& m) { throw EPxCodecError("BMP: " + m); }

// Multi-byte values are built byte by byte, low byte first, so neither alignment nor the host's
// byte order matters: 34 12 gives 0x1234.
uint32_t U16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
int32_t S32(const uint8_t* p) { return static_cast<int32_t>(U32(p)); }

bool KnownHeaderSize(uint32_t n) {
  return n == 12 || n == 16 || n == 40 || n == 52 || n == 56 || n == 64 || n == 108 || n == 124;
}

// What Parse hands to the decoders. bitsOffset never exceeds the data size, so subtracting it from
// the size cannot wrap. For embedded streams the masks and the palette stay empty.
struct TLayout {
  TPxBmpHeader h;
  std::size_t headerStart = 0;   // offset of the info header
  std::size_t bitsOffset = 0;    // offset of the pixel data
  uint32_t masks[4] = {0, 0, 0, 0};
  std::vector<TPxPaletteEntry> palette;
};

// One channel of a bit-field pixel, scaled to 8 bits: narrower fields to the nearest of 0 ... 255
// (v * 255 / max, rounded), wider ones keep their top 8 bits.
struct TField {
  uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
  // For 0x7C00 the shift is 10 and the width 5 bits. The width is a plain bit count, so it relies
  // on Parse having refused masks with gaps.
  explicit TField(uint32_t m = 0) : mask(m) {
    if (!m) return;
    shift = std::countr_zero(m);
    bits = std::popcount(m);
  }
  uint8_t Get(uint32_t v) const {
    if (!mask) return 0;
    const uint32_t x = (v & mask) >> shift;
    if (bits >= 8) return static_cast<uint8_t>(x >> (bits - 8));
    const uint32_t max = (1u << bits) - 1;
    // Adding max / 2 rounds to nearest: a 5-bit 16 gives (4080 + 15) / 31 = 132, and 31 gives 255.
    return static_cast<uint8_t>((x * 255 + max / 2) / max);
  }
};

// Works through the data in file order: optional file header, info header, bit masks, palette. The
// offset after moves past each part, and each read is preceded by a length check.
TLayout Parse(const uint8_t* d, std::size_t n) {
  TLayout L;
  std::size_t pos = 0;
  bool fileHeader = false;
  // Without "BM" the data is taken as a DIB whose info header starts at offset 0.
  if (n >= 2 && d[0] == 'B' && d[1] == 'M') {
    if (n < 14 + 12) Fail("file too short");
    L.bitsOffset = U32(d + 10);
    pos = 14;
    fileHeader = true;
  }
  // Cannot wrap: pos is 14 only when at least 26 bytes are there, otherwise it is 0.
  if (n - pos < 4) Fail("file too short");
  const uint32_t hs = U32(d + pos);
  if (!KnownHeaderSize(hs)) Fail("unknown header size " + std::to_string(hs));
  if (n - pos < hs) Fail("file too short");
  L.headerStart = pos;
  const uint8_t* p = d + pos;
  TPxBmpHeader& h = L.h;
  h.HeaderSize = static_cast<int32_t>(hs);
  int64_t width = 0, height = 0;
  uint32_t planes = 0, clrUsed = 0;
  if (hs == 12) {
    // The 12-byte header has unsigned 16-bit sizes, so its rows cannot be marked top-down. The
    // longer headers have signed 32-bit ones.
    width = U16(p + 4);
    height = U16(p + 6);
    planes = U16(p + 8);
    h.BitCount = static_cast<int32_t>(U16(p + 10));
  } else {
    width = S32(p + 4);
    height = S32(p + 8);
    planes = U16(p + 12);
    h.BitCount = static_cast<int32_t>(U16(p + 14));
    // The shorter headers lack these fields, which then keep 0: no compression, and a full
    // palette.
    if (hs >= 20) h.Compression = static_cast<int32_t>(U32(p + 16));
    if (hs >= 36) clrUsed = U32(p + 32);
  }
  if (planes != 1) Fail("bad plane count " + std::to_string(planes));
  // Sizes that the file cannot hold, and a pixel aspect beyond any display, mark a damaged header.
  if (fileHeader && U32(d + 2) > n) Fail("file size " + std::to_string(U32(d + 2)) + " beyond the data");
  if (hs >= 40) {
    if (U32(p + 20) > n) Fail("image size " + std::to_string(U32(p + 20)) + " beyond the data");
    const int64_t dx = S32(p + 24), dy = S32(p + 28);
    // Only checked when both densities are positive, as 0 means not given. For example, 2835 by 2
    // is refused because 2835 > 1000 * 2.
    if (dx > 0 && dy > 0 && (dx > 1000 * dy || dy > 1000 * dx)) Fail("unreasonable pixel density");
  }
  const bool os2 = hs == 16 || hs == 64;
  // OS/2 2.x numbers its compressions differently: 3 is Huffman 1D, 4 is RLE24.
  if (os2 && h.Compression == 3) Fail("Huffman 1D compression is not supported");
  // Values 4 and 5 mean a stream only outside OS/2 headers, so this branch returns before the bit
  // count checks, which do not apply to it.
  if (!os2 && (h.Compression == 4 || h.Compression == 5)) {
    // The pixels are a whole JPEG or PNG stream; its own header gives the size.
    if (height < 0) height = -height;
    if (width <= 0 || height <= 0) Fail("invalid image size");
    // Negating the lowest 32-bit height gives 2^31, one more than int32_t holds, hence the clamp.
    h.Width = static_cast<int32_t>(std::min<int64_t>(width, INT32_MAX));
    h.Height = static_cast<int32_t>(std::min<int64_t>(height, INT32_MAX));
    h.Embedded = true;
    L.bitsOffset = fileHeader ? L.bitsOffset : pos + hs;
    if (L.bitsOffset >= n) Fail("pixel data beyond the end of the file");
    return L;
  }
  const int32_t bc = h.BitCount;
  const int c = h.Compression;
  const bool bitsOk = bc == 1 || bc == 2 || bc == 4 || bc == 8 || bc == 16 || bc == 24 || bc == 32;
  if (!bitsOk) Fail("unsupported bit count " + std::to_string(bc));
  if ((c == 1 && bc != 8) || (c == 2 && bc != 4) || (c == 4 && bc != 24) || ((c == 3 || c == 6) && bc != 16 && bc != 32) ||
      c > 6)
    Fail("compression " + std::to_string(c) + " does not fit " + std::to_string(bc) + " bits");
  if (height < 0) {
    if (height == INT32_MIN) Fail("bad height");
    h.TopDown = true;
    height = -height;
    if (c == 1 || c == 2 || c == 4) Fail("compressed rows cannot be top-down");
  }
  if (width <= 0 || height <= 0) Fail("invalid image size " + std::to_string(width) + "x" + std::to_string(height));
  // With both sides below 2^24, byte offsets within a row, at most 4 * x, fit in 32 bits.
  if (width >= (1 << 24) || height >= (1 << 24)) Fail("image too large");
  h.Width = static_cast<int32_t>(width);
  h.Height = static_cast<int32_t>(height);

  // Bit fields: inside the header from version 2 on, else right after a 40-byte header.
  std::size_t after = pos + hs;
  if (c == 3 || c == 6) {
    if (hs >= 52) {
      for (int i = 0; i < 3; ++i) L.masks[i] = U32(p + 40 + 4 * i);
      if (hs >= 56) L.masks[3] = U32(p + 52);
    } else {
      const std::size_t m = c == 6 ? 4 : 3;
      if (n - after < 4 * m) Fail("file too short");
      for (std::size_t i = 0; i < m; ++i) L.masks[i] = U32(d + after + 4 * i);
      // The masks lie between header and palette, so after must skip them for the palette and a
      // derived bitsOffset to be right.
      after += 4 * m;
    }
  } else if (bc == 16) {
    // Plain 16-bit pixels are 5-5-5 with the top bit ignored; 5-6-5 needs explicit masks.
    L.masks[0] = 0x7C00; L.masks[1] = 0x03E0; L.masks[2] = 0x001F;
  } else if (bc == 32) {
    // The fourth byte of plain 32-bit pixels is not taken as opacity: HasAlpha is set only for
    // bit-field images.
    L.masks[0] = 0xFF0000; L.masks[1] = 0x00FF00; L.masks[2] = 0x0000FF;
    if (hs >= 56 && c == 0) L.masks[3] = 0;
  }
  if (c == 3 || c == 6) {
    if (!L.masks[0] || !L.masks[1] || !L.masks[2]) Fail("empty colour bit field");
    for (int i = 0; i < 4; ++i) {
      const uint32_t m = L.masks[i];
      // Shifted down to bit 0, a mask without gaps is 2^k - 1 and shares no bit with its
      // successor: 0x1F & 0x20 is 0. A mask with a gap does: 5 & 6 is 4.
      if (m && (m >> std::countr_zero(m)) & ((m >> std::countr_zero(m)) + 1)) Fail("bit field is not contiguous");
      if (bc == 16 && (m >> 16)) Fail("bit field beyond 16 bits");
      for (int j = i + 1; j < 4; ++j)
        if (m & L.masks[j]) Fail("overlapping bit fields");
    }
    h.HasAlpha = L.masks[3] != 0;
  }

  // Palette: 3-byte entries for OS/2 1.x, 4-byte ones otherwise.
  if (bc <= 8) {
    const uint32_t full = 1u << bc;
    uint32_t count = clrUsed ? clrUsed : full;
    if (clrUsed > full) {
      // A count above what the depth can index is accepted up to 256, and all those entries are
      // read so that after ends up behind them.
      if (clrUsed > 256) Fail("palette of " + std::to_string(clrUsed) + " colours");
    }
    const std::size_t entry = hs == 12 ? 3 : 4;
    std::size_t end = fileHeader && L.bitsOffset > after ? L.bitsOffset : n;
    if (end > n) end = n;
    const std::size_t room = end > after ? (end - after) / entry : 0;
    // The palette stops where the pixels start. With after = 54, pixels at 70 and 4-byte entries,
    // only 4 fit, even if 16 were declared. The decoders therefore test indices against the real
    // palette size.
    if (room < count) count = static_cast<uint32_t>(room);
    if (count == 0) Fail("no palette");
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* e = d + after + entry * i;
      // Entries are stored blue, green, red; the fourth byte, if there is one, is skipped.
      L.palette.push_back({e[2], e[1], e[0]});
    }
    after += entry * count;
  }
  // With no stated offset, the pixels follow directly after the last part read.
  if (!fileHeader || L.bitsOffset == 0) L.bitsOffset = after;
  if (L.bitsOffset > n) Fail("pixel data beyond the end of the file");
  return L;
}

// Runs a small command loop over byte pairs: a count above 0 repeats a value, a count of 0 is an
// escape for line end, bitmap end, a move or a literal run. In RLE8, 03 07 00 00 00 01 writes
// three pixels of index 7, steps up a row and ends. The target must have an alpha plane, as
// opacity records which pixels were written.
void DecodeRle(const TLayout& L, const uint8_t* d, std::size_t n, TPxRasterTarget& T) {
  const TPxBmpHeader& h = L.h;
  const int32_t w = h.Width;
  const std::size_t px = h.Compression == 4 ? 3 : 1;
  const std::size_t rowBytes = static_cast<std::size_t>(w) * px;
  const uint8_t* s = d + L.bitsOffset;
  const uint8_t* e = d + n;
  int32_t x = 0, y = 0;  // y counts file rows from the bottom
  uint8_t* row = nullptr;
  int32_t current = -1;
  uint8_t* alpha = nullptr;
  // Rows are visited once, bottom to top; pixels the data leaves out stay transparent.
  auto Select = [&](int32_t fileRow) {
    // Clears the rows passed over as well, so a delta that jumps several rows leaves them blank
    // and not uninitialised. It only moves forward, which is enough because y never decreases.
    while (current < fileRow && current + 1 < h.Height) {
      ++current;
      row = T.Row(h.Height - 1 - current);
      std::memset(row, 0, rowBytes);
      alpha = T.AlphaRow(h.Height - 1 - current);
      std::memset(alpha, 0, static_cast<std::size_t>(w));
    }
  };
  // Runs past the end of a row are cut off; runs past the last row are corrupt data.
  auto Put = [&](const uint8_t* v) {
    if (y >= h.Height) Fail("RLE run beyond the image");
    if (x >= w) {
      // x goes on counting past the edge, so a later delta in the same row fails its range check.
      ++x;
      return;
    }
    Select(y);
    std::memcpy(row + static_cast<std::size_t>(x) * px, v, px);
    alpha[static_cast<std::size_t>(x)] = 255;
    ++x;
  };
  const std::size_t palette = L.palette.size();
  auto CheckIndex = [&](uint8_t v) {
    if (px == 1 && v >= palette) Fail("palette index out of range");
  };
  bool ended = false;
  while (!ended) {
    if (e - s < 2) Fail("RLE data ends early");
    const uint8_t count = s[0], value = s[1];
    s += 2;
    if (count > 0) {
      if (h.Compression == 4) {
        // A run of one colour: b (already read), g, r.
        if (e - s < 2) Fail("RLE data ends early");
        const uint8_t bgr[3] = {value, s[0], s[1]};
        s += 2;
        for (int i = 0; i < count; ++i) Put(bgr);
      } else if (h.Compression == 2) {
        const uint8_t hi = static_cast<uint8_t>(value >> 4), lo = static_cast<uint8_t>(value & 15);
        for (int i = 0; i < count; ++i) {
          // The two nibbles alternate, high one first: 05 12 gives the indices 1, 2, 1, 2, 1.
          const uint8_t v = (i & 1) ? lo : hi;
          CheckIndex(v);
          Put(&v);
        }
      } else {
        CheckIndex(value);
        for (int i = 0; i < count; ++i) Put(&value);
      }
      continue;
    }
    switch (value) {
      case 0:  // end of line
        x = 0;
        ++y;
        break;
      case 1:  // end of bitmap
        ended = true;
        break;
      case 2: {  // delta
        if (e - s < 2) Fail("RLE data ends early");
        x += s[0];
        y += s[1];
        s += 2;
        if (x > w || y > h.Height) Fail("RLE delta beyond the image");
        break;
      }
      default: {  // a literal run of value pixels, padded to 16 bits
        // Five RLE4 pixels take 3 bytes and three RLE24 pixels take 9; the odd sizes are followed
        // by a pad byte, so s moves on by 4 and 10.
        const std::size_t nbytes = h.Compression == 2 ? (value + 1u) / 2 : value * px;
        if (static_cast<std::size_t>(e - s) < nbytes) Fail("RLE data ends early");
        for (int i = 0; i < value; ++i) {
          if (h.Compression == 2) {
            const uint8_t v = static_cast<uint8_t>((i & 1) ? (s[i / 2] & 15) : (s[i / 2] >> 4));
            CheckIndex(v);
            Put(&v);
          } else if (h.Compression == 4) {
            Put(s + 3 * i);
          } else {
            CheckIndex(s[i]);
            Put(s + i);
          }
        }
        s += nbytes + (nbytes & 1);
        break;
      }
    }
    // A line end after the top row finishes the image too, so the end-of-bitmap code may be
    // absent.
    if (y >= h.Height) ended = true;
  }
  // Rows the data never reached still have to be cleared and made transparent.
  Select(h.Height - 1);
}

}  // namespace

// 18 bytes cover the 14-byte file header and the header size after it. A headerless DIB is not
// recognised here, though Parse accepts one.
bool LooksLikeBmp(const uint8_t* Data, std::size_t Size) {
  return Size >= 18 && Data[0] == 'B' && Data[1] == 'M' && KnownHeaderSize(U32(Data + 14));
}

// Does the full Parse, so a bad mask or palette throws here too, while the pixel data is not
// decoded.
TPxBmpHeader ReadBmpHeader(const uint8_t* Data, std::size_t Size) { return Parse(Data, Size).h; }

void DecodeBmp(const uint8_t* Data, std::size_t Size, TPxRasterTarget& Target, int64_t MaxPixels) {
  const TLayout L = Parse(Data, Size);
  const TPxBmpHeader& h = L.h;
  if (h.Embedded) {
    const uint8_t* p = Data + L.bitsOffset;
    const std::size_t n = Size - L.bitsOffset;
    if (h.Compression == 4) {
      TPxJpegReader reader(p, n);
      reader.Decode(Target, 1, TPxJpegDct::IntegerSlow, MaxPixels);
    } else {
      TPxPngReader reader(p, n);
      reader.Decode(Target, MaxPixels);
    }
    return;
  }
  CheckRasterSize("BMP", h.Width, h.Height, MaxPixels);
  const int32_t w = h.Width;
  const int32_t bc = h.BitCount;
  TPxRasterInfo info;
  info.Width = w;
  info.Height = h.Height;
  info.Kind = bc <= 8 ? TPxRasterKind::Index8 : TPxRasterKind::BGR24;
  info.Palette = L.palette;
  info.HasAlpha = h.HasAlpha;
  const int c = h.Compression;
  if (c == 1 || c == 2 || c == 4) {
    // Compressed data is checked as it is read; what it leaves out is transparent.
    info.HasAlpha = true;
    Target.Begin(info);
    DecodeRle(L, Data, Size, Target);
    return;
  }
  // Rows are padded to 4 bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3 words, 12
  // bytes.
  const std::size_t stride = ((static_cast<std::size_t>(w) * static_cast<std::size_t>(bc) + 31) / 32) * 4;
  const std::size_t need = stride * static_cast<std::size_t>(h.Height);
  // One check covers all rows, so the loop below reads without further length tests. It precedes
  // Begin, so truncated data never starts the target.
  if (Size - L.bitsOffset < need) Fail("pixel data ends early");
  Target.Begin(info);
  const TField fr(L.masks[0]), fg(L.masks[1]), fb(L.masks[2]), fa(L.masks[3]);
  const std::size_t palette = L.palette.size();
  for (int32_t fy = 0; fy < h.Height; ++fy) {
    const uint8_t* s = Data + L.bitsOffset + stride * static_cast<std::size_t>(fy);
    const int32_t y = h.TopDown ? fy : h.Height - 1 - fy;
    uint8_t* out = Target.Row(y);
    if (bc <= 8) {
      const int per = 8 / bc;
      const uint8_t m = static_cast<uint8_t>((1 << bc) - 1);
      for (int32_t x = 0; x < w; ++x) {
        // The leftmost pixel sits in the highest bits: at 4 bits, x = 0 shifts by 4 and x = 1 by
        // 0.
        const int shift = 8 - bc * (1 + x % per);
        const uint8_t v = static_cast<uint8_t>((s[x / per] >> shift) & m);
        if (v >= palette) Fail("palette index out of range");
        out[x] = v;
      }
    } else if (bc == 24) {
      // The file already stores b, g, r; only the row padding is left behind.
      std::memcpy(out, s, static_cast<std::size_t>(w) * 3);
    } else {
      uint8_t* a = h.HasAlpha ? Target.AlphaRow(y) : nullptr;
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t v = bc == 16 ? U16(s + 2 * x) : U32(s + 4 * x);
        out[3 * x] = fb.Get(v);
        out[3 * x + 1] = fg.Get(v);
        out[3 * x + 2] = fr.Get(v);
        if (a) a[x] = fa.Get(v);
      }
    }
  }
}

// The raster acts as the target itself; if decoding throws, the partly filled one is discarded.
TPxRaster DecodeBmp(const uint8_t* Data, std::size_t Size, int64_t MaxPixels) {
  TPxRaster raster;
  DecodeBmp(Data, Size, raster, MaxPixels);
  return raster;
}

}  // namespace pixmora
