// Pixel-format conversion between the ten formats, the per-pixel colour helpers, and the
// alpha companion's location, synchronisation and merge.
#include "image/convert.h"

#include <algorithm>
#include <array>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "image/bitmap.h"
#include "image/cmyk.h"
#include "image/row_view.h"
#include "image/global_settings.h"
#include "image/mono_bits.h"
#include "image/quantize.h"
#include "image/resizer.h"
#include "platform/colors.h"
#include "platform/sysbitmap.h"

namespace pixmora {

namespace {

// ---------------------------------------------------------------- arithmetic

// Trunc of a value that may lie outside the 64-bit range or be no number at all: such values
// give the processor's "integer indefinite" (only the sign bit set, so every low bit is 0)
// instead of undefined behaviour. Samples read from files can hold anything.
inline int64_t TruncSample(long double v) {
  // The range test is negated so that NaN, which fails both comparisons, also takes this branch.
  // The upper bound is exclusive because 2^63 itself does not fit in int64_t.
  if (!(v > -9223372036854775808.0L && v < 9223372036854775808.0L)) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// Rounds toward minus infinity, where TruncSample alone rounds toward zero: -0.5 gives -1 here and
// 0 there.
inline int64_t FloorSample(long double v) { return TruncSample(std::floor(v)); }

// Keeps the value modulo 256 instead of clamping: 256 gives 0 and -1 gives 255. Callers that need
// saturation must clamp first.
inline uint8_t LowByte(int64_t v) { return static_cast<uint8_t>(static_cast<uint64_t>(v) & 0xFF); }
inline uint16_t LowWord(int64_t v) { return static_cast<uint16_t>(static_cast<uint64_t>(v) & 0xFFFF); }

// Unaligned sample access: rows with a byte alignment need not start on a word boundary.
inline uint16_t Load16(const uint8_t* p) {
  // The bytes are taken in the machine's own order, so a stored word reads back unchanged only on
  // the same kind of machine.
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void Store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline float LoadF(const uint8_t* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void StoreF(uint8_t* p, float v) { std::memcpy(p, &v, 4); }

// The gray coefficients of the settings, read once per conversion.
struct TGray {
  // Unsigned, so that the products and sums in the call operator wrap in a defined way whatever
  // coefficients are set.
  uint32_t r, g, b;
  // Takes a snapshot of the settings. A conversion builds one TGray before its rows and so uses
  // the same weights for the whole image.
  TGray() {
    const TPxGlobalSettings& s = PxGlobalSettings();
    r = static_cast<uint32_t>(s.RedToGrayCoef);
    g = static_cast<uint32_t>(s.GreenToGrayCoef);
    b = static_cast<uint32_t>(s.BlueToGrayCoef);
  }
  // 32-bit arithmetic with wrap-around, then a signed division.
  int32_t operator()(uint32_t red, uint32_t green, uint32_t blue) const {
    // The coefficients act as percentages: when they add up to 100, white gives 25500 / 100 = 255.
    // The cast comes before the division, so a sum of 2^31 or more divides as a negative number.
    return static_cast<int32_t>(red * r + green * g + blue * b) / 100;
  }
  int32_t operator()(TRGB c) const { return (*this)(c.r, c.g, c.b); }
};

// Fixed luminance weights of the 16-bit gray conversions, in thousandths.
inline int32_t Luma16(int32_t r, int32_t g, int32_t b) { return (r * 212 + g * 713 + b * 75) / 1000; }
// The factor 257 widens a byte to a word (255 * 257 = 65535) before weighting. The weights add up
// to 1000, so white gives exactly 65535, and the largest sum, 65535000, fits in 32 bits.
inline int32_t Luma16Of8(TRGB c) { return (c.r * 257 * 212 + c.g * 257 * 713 + c.b * 257 * 75) / 1000; }
// Floating-point gray, for 8-bit channels (divisor 255) and 16-bit words (divisor 256 * 255).
inline float LumaF(long double r, long double g, long double b) {
  // The weights add up to 1, so black gives 0 and white gives 1.
  return static_cast<float>((0.2126 * r + 0.7152 * g + 0.0722 * b) / 255);
}
// Dividing words by 256 * 255 lifts the brightest ones a little above 1.0, which a later
// conversion to bytes (Trunc(v * 255), not clamped) would wrap round to black: keep them at 1.0.
inline float LumaF16(long double r, long double g, long double b) {
  // The cap matters for words too: 65535 / 256 / 255 is about 1.0039, which ToGray16 and ToRGB48
  // would multiply by 65535 and wrap in LowWord.
  return static_cast<float>(std::min<long double>((0.2126 * r + 0.7152 * g + 0.0722 * b) / 256 / 255, 1));
}

// Ordered-dither thresholds, indexed [x mod 8][y mod 8].
constexpr uint8_t kBayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21}};

// Floating-point exceptions stay masked while pixels are converted; the caller's environment
// (masks and flags) comes back afterwards.
class TFpExceptionsMasked {
 public:
  // Saves the environment, clears the flags and switches to non-stop mode, so an odd sample cannot
  // trap in the middle of a row.
  TFpExceptionsMasked() { std::feholdexcept(&fSaved); }
  // Restores the saved environment without raising what happened in between, so flags set by the
  // conversion do not reach the caller.
  ~TFpExceptionsMasked() { std::fesetenv(&fSaved); }
  TFpExceptionsMasked(const TFpExceptionsMasked&) = delete;
  TFpExceptionsMasked& operator=(const TFpExceptionsMasked&) = delete;

 private:
  std::fenv_t fSaved;
};

// ---------------------------------------------------------------- colour spaces

// CIE L*a*b* with the D65 white of sRGB.
constexpr double kWhiteX = 0.95047, kWhiteY = 1.0, kWhiteZ = 1.08883;
// Limit, slope and offset of the straight piece that replaces the cube root near black, where the
// root is too steep. The two pieces meet at the limit, both giving about 0.2069.
constexpr double kLabEpsilon = 0.008856, kLabKappa = 7.787, kLabOffset = 16.0 / 116.0;

double LabF(double t) { return t > kLabEpsilon ? std::cbrt(t) : kLabKappa * t + kLabOffset; }
// Undoes LabF. The cube is compared with the same limit LabF applies to its input, so both
// functions change piece at the same point.
double LabFInverse(double t) {
  const double t3 = t * t * t;
  return t3 > kLabEpsilon ? t3 : (t - kLabOffset) / kLabKappa;
}

// Linear light of each sRGB byte.
const std::array<double, 256>& SRGBToLinear() {
  // Built on the first call and shared afterwards; initialisation of a local static is
  // thread-safe. The table spares RGBToCIELab three calls of pow per colour.
  static const std::array<double, 256> table = [] {
    std::array<double, 256> t{};
    for (int i = 0; i < 256; ++i) {
      const double c = i / 255.0;
      // The curve is straight near black and a power above: bytes 0 to 10 take the straight piece
      // (10 / 255 is 0.039), 11 is the first on the power piece.
      t[static_cast<std::size_t>(i)] = c > 0.04045 ? std::pow((c + 0.055) / 1.055, 2.4) : c / 12.92;
    }
    return t;
  }();
  return table;
}

uint8_t LinearToSRGBByte(double v) {
  const double c = v > 0.0031308 ? 1.055 * std::pow(v, 1 / 2.4) - 0.055 : 12.92 * v;
  // Round, halves to even. rintl rounds the same way as nearbyintl in the default mode but
  // without saving the environment on every call, which made it the cost of the conversion.
  const long double scaled = static_cast<long double>(c) * 255;
  // Colours outside the sRGB range arrive here below 0 or above 1 and are clipped by this test and
  // the next. The negated form sends NaN to 0 as well.
  if (!(scaled > 0)) return 0;
  if (scaled >= 255) return 255;
  return static_cast<uint8_t>(std::rintl(scaled));
}

// Truncates toward zero, then saturates, so a strong colour stays at the end of the signed byte
// instead of changing sign.
int8_t LabChannel(long double v) { return static_cast<int8_t>(std::clamp<int64_t>(TruncSample(v), -128, 127)); }

// ---------------------------------------------------------------- rows

// Bytes of a row that hold pixels; the rest is padding.
int64_t PixelBytes(const TPxBitmap& b) { return (static_cast<int64_t>(b.Width()) * b.BitCount() + 7) / 8; }

// Row y of src read-only, row y of dst write-only, for every row; the padding of each
// written row is cleared so nothing uninitialised is left behind.
template <class Fn>
void EachRow(const TPxBitmap& src, TPxBitmap& dst, Fn&& fn, bool clearPadding = true) {
  // Both access objects live until the last row is done, because the row pointers fetched in the
  // loop depend on them.
  const TPxRowView source(src);
  const TPxAccessScope writeDest(dst, pxdWrite);
  const int64_t used = PixelBytes(dst);
  // A 24-bit row 3 pixels wide uses 9 bytes; with a RowLen of 12, the last 3 are cleared after the
  // callback.
  const int64_t padding = clearPadding ? dst.RowLen() - used : 0;
  for (int32_t y = 0; y < dst.Height(); ++y) {
    const uint8_t* s = source.Row(y);
    uint8_t* d = dst.Scanline(y);
    // The callback can count on two valid pointers. A row that either side cannot provide is
    // passed over and the loop goes on.
    if (s == nullptr || d == nullptr) continue;
    fn(s, d, y);
    if (padding > 0) std::memset(d + used, 0, static_cast<std::size_t>(padding));
  }
}

// Packs one bit per pixel, most significant bit first; unused bits of the last byte are 0.
template <class Fn>
void PackBits(uint8_t* d, int32_t w, Fn&& white) {
  // One output byte per step. With w = 10 the first byte takes 8 pixels and the second takes 2,
  // its other bits staying 0. The predicate is asked once per pixel, from left to right.
  for (int32_t x0 = 0; x0 < w; x0 += 8) {
    uint8_t byte = 0;
    const int32_t n = std::min(8, w - x0);
    for (int32_t i = 0; i < n; ++i)
      if (white(x0 + i)) byte |= MonoBitMask(i);
    d[x0 >> 3] = byte;
  }
}


// A local copy keeps the pixel loops to an array lookup. It has all 256 entries, so any byte read
// from a row is a valid index.
std::array<TRGB, 256> PaletteOf(const TPxBitmap& b) {
  std::array<TRGB, 256> pal{};
  for (int32_t i = 0; i < 256; ++i) pal[static_cast<std::size_t>(i)] = b.GetPalette(i);
  return pal;
}

// Makes index and gray level the same number, which lets ToPalette store gray levels directly as
// indices.
void SetGrayPalette(TPxBitmap& b) {
  for (int32_t i = 0; i < 256; ++i) {
    const auto v = static_cast<uint8_t>(i);
    b.SetPalette(i, TRGB{v, v, v});
  }
}

// The colour of every pixel of a row as read through Pixels, for the formats that are turned
// into 1 bit by threshold.
void ReadColours(TPxPixelFormat f, const uint8_t* s, TRGB* out, int32_t w, const std::array<TRGB, 256>& pal) {
  // Fills w entries of out; pal is consulted for px8p alone. Formats without a case here reach the
  // threshold path as px24RGB, by way of GoesThrough24.
  switch (f) {
    case px8p:
      for (int32_t x = 0; x < w; ++x) out[x] = pal[s[x]];
      break;
    case px8g:
      for (int32_t x = 0; x < w; ++x) out[x] = TRGB{s[x], s[x], s[x]};
      break;
    case px16g:
      for (int32_t x = 0; x < w; ++x) {
        // The high byte alone counts: 0x80FF gives 0x80, without rounding.
        const auto v = static_cast<uint8_t>(Load16(s + 2 * x) >> 8);
        out[x] = TRGB{v, v, v};
      }
      break;
    // A px24RGB pixel has the layout of TRGB, three bytes in blue, green, red order, so the row
    // can be copied whole.
    case px24RGB: std::memcpy(out, s, static_cast<std::size_t>(w) * 3); break;
    case px32f:
      for (int32_t x = 0; x < w; ++x) {
        // 1.0 gives 255 and 0.5 gives 127, as the product 127.5 is truncated.
        const uint8_t v = LowByte(TruncSample(static_cast<long double>(LoadF(s + 4 * x)) * 255));
        out[x] = TRGB{v, v, v};
      }
      break;
    default: std::fill_n(out, w, TRGB{0, 0, 0}); break;
  }
}

// ---------------------------------------------------------------- conversions by target

// A row of 8- or 16-bit gray samples going to 24 bits: the stretch from [BlackValue,
// WhiteValue] of the destination, else of the source, else the sample's high byte.
std::vector<uint8_t> GrayTo8Table(const TPxBitmap& src, TPxBitmap& dst, int32_t bits, bool& resetDest) {
  // One table entry per possible sample, 256 or 65536 of them, so the floating-point work does not
  // grow with the image.
  const int32_t maxValue = (1 << bits) - 1;
  std::vector<uint8_t> table(static_cast<std::size_t>(maxValue) + 1);
  const double db = dst.BlackValue(), dw = dst.WhiteValue();
  // Tells ToRGB24 that the destination's own levels were used and must be zeroed once the pixels
  // are written.
  resetDest = db != dw;
  if (resetDest) {
    for (int32_t v = 0; v <= maxValue; ++v) {
      uint8_t out;
      // With levels 50 and 150 a sample of 100 gives 0.5 * 255 + 0.5, floored to 128. The two
      // outer branches leave only samples above db and up to dw, so the scaled value never exceeds
      // 255.5 and LowByte does not wrap.
      if (v <= db)
        out = 0;
      else if (v > dw)
        out = 255;
      else
        out = LowByte(FloorSample((static_cast<long double>(v) - db) / (static_cast<long double>(dw) - db) * 255 + 0.5L));
      table[static_cast<std::size_t>(v)] = out;
    }
    return table;
  }
  // The source's levels are cut to whole numbers before they are compared, so two levels that
  // differ only in their fractions count as equal and select no stretch.
  const int64_t sb = TruncSample(src.BlackValue()), sw = TruncSample(src.WhiteValue());
  for (int32_t v = 0; v <= maxValue; ++v) {
    if (sb != sw) {
      int64_t c = v;
      // Samples outside the levels are pulled to the nearer one before scaling. Here the result is
      // truncated, not rounded: levels 100 and 200 turn 150 into 127.
      if (c < sb) c = sb;
      if (c > sw) c = sw;
      const long double q = (static_cast<long double>(c) - sb) / (static_cast<long double>(sw) - sb) * 255;
      table[static_cast<std::size_t>(v)] = LowByte(TruncSample(q));
    } else {
      // The shift is 0 for 8-bit samples, which pass unchanged, and 8 for words, which keep their
      // high byte.
      table[static_cast<std::size_t>(v)] = static_cast<uint8_t>(v >> (bits - 8));
    }
  }
  return table;
}

// Turns gray levels into single bits in one of two ways, chosen by the destination's dither
// method: against one threshold taken from the whole image, which needs two passes over the
// source, or against the repeating 8 by 8 matrix in a single pass.
void ToBilevel(const TPxBitmap& src, TPxBitmap& dst) {
  const TPxDitherMethod method = dst.DefaultDitherMethod();
  if (method == pxDithering) return;  // rows stay as allocated
  const TPxPixelFormat sf = src.PixelFormat();
  const int32_t w = dst.Width();
  const TGray gray;
  const std::array<TRGB, 256> pal = PaletteOf(src);
  if (method == pxThreshold) {
    // The threshold is the gray of the mean colour.
    std::vector<TRGB> colours(static_cast<std::size_t>(w));
    // 64-bit sums, since at 255 per pixel a 32-bit sum could overflow after about 16.8 million
    // pixels.
    uint64_t sr = 0, sg = 0, sb = 0;
    {
      // This view is closed by the end of the block, before EachRow opens its own on the same
      // source.
      const TPxRowView source(src);
      for (int32_t y = 0; y < src.Height(); ++y) {
        const uint8_t* s = source.Row(y);
        if (s == nullptr) continue;
        ReadColours(sf, s, colours.data(), w, pal);
        for (const TRGB& c : colours) {
          sr += c.r;
          sg += c.g;
          sb += c.b;
        }
      }
    }
    // The divisor relies on ConvertPixels having turned away empty bitmaps; a zero size would
    // divide by zero.
    const uint64_t n = static_cast<uint64_t>(w) * static_cast<uint64_t>(src.Height());
    // The three means are truncated first and weighted afterwards, with the same weights that are
    // applied to each pixel below.
    const int32_t t = gray(static_cast<uint32_t>(sr / n), static_cast<uint32_t>(sg / n), static_cast<uint32_t>(sb / n));
    EachRow(src, dst, [&](const uint8_t* s, uint8_t* d, int32_t) {
      ReadColours(sf, s, colours.data(), w, pal);
      // A pixel equal to the threshold becomes white, so an image of a single colour comes out
      // entirely white, even if that colour is black.
      PackBits(d, w, [&](int32_t x) { return gray(colours[static_cast<std::size_t>(x)]) >= t; });
    });
    return;
  }

  // Ordered dither: each source format compares its own level with the matrix.
  std::array<int32_t, 256> palLevel{};
  // Brings gray from 0..255 down to 0..63, the range of the matrix. A cell turns white when its
  // threshold is below the level, so level n whitens n of the 64 cells; gray 128 gives 32, half of
  // them.
  for (std::size_t i = 0; i < 256; ++i) palLevel[i] = gray(pal[i]) / 4;
  EachRow(src, dst, [&](const uint8_t* s, uint8_t* d, int32_t y) {
    const int32_t yb = y & 7;
    switch (sf) {
      case px8p: PackBits(d, w, [&](int32_t x) { return kBayer[x & 7][yb] < palLevel[s[x]]; }); break;
      case px8g: PackBits(d, w, [&](int32_t x) { return kBayer[x & 7][yb] < s[x] / 4; }); break;
      // Shifting a word by 10 leaves its top six bits, the same 0..63 range as a byte divided by
      // 4.
      case px16g: PackBits(d, w, [&](int32_t x) { return kBayer[x & 7][yb] < (Load16(s + 2 * x) >> 10); }); break;
      case px24RGB:
        PackBits(d, w, [&](int32_t x) {
          // 24-bit pixels are stored blue first, so red is taken from p[2]. The index is widened
          // to 64 bits before it is added to the row pointer.
          const uint8_t* p = s + 3 * static_cast<int64_t>(x);
          const auto g = static_cast<uint32_t>(gray(p[2], p[1], p[0]));
          return static_cast<int32_t>(g >> 2) > kBayer[x & 7][yb];
        });
        break;
      case px32f:
        PackBits(d, w, [&](int32_t x) { return static_cast<long double>(LoadF(s + 4 * x)) * 0.5 > kBayer[x & 7][yb]; });
        break;
      case px48RGB:
        PackBits(d, w, [&](int32_t x) {
          // 48-bit pixels hold their words in red, green, blue order, the reverse of the 24-bit
          // layout. Each word is reduced to its high byte, the range the gray weights expect.
          const uint8_t* p = s + 6 * static_cast<int64_t>(x);
          const auto g = static_cast<uint32_t>(gray(Load16(p) >> 8, Load16(p + 2) >> 8, Load16(p + 4) >> 8));
          return static_cast<int32_t>(g >> 2) > kBayer[x & 7][yb];
        });
        break;
      default: std::memset(d, 0, static_cast<std::size_t>((w + 7) / 8)); break;
    }
  });
}

// Fills the destination's palette along with its indices. Gray sources get the gray ramp and need
// no search for colours; only 24-bit sources go through the quantizer.
void ToPalette(const TPxBitmap& src, TPxBitmap& dst) {
  const TPxPixelFormat sf = src.PixelFormat();
  const int32_t w = dst.Width();
  // Starts from an all-black palette, so entries that the chosen case does not set have a defined
  // colour. The px1g case relies on it for index 0.
  for (int32_t i = 0; i < 256; ++i) dst.SetPalette(i, TRGB{0, 0, 0});
  switch (sf) {
    case px1g:
      dst.SetPalette(1, TRGB{255, 255, 255});
      EachRow(src, dst, [&](const uint8_t* s, uint8_t* d, int32_t) {
        for (int32_t x = 0; x < w; ++x) d[x] = MonoBitAt(s, x) ? 1 : 0;
      });
      break;
    case px8g:
      SetGrayPalette(dst);
      // A gray sample is its own index into the ramp, so the row is copied as it stands. The count
      // is w rather than RowLen because the two bitmaps may be padded differently.
      EachRow(src, dst, [&](const uint8_t* s, uint8_t* d, int32_t) { std::memcpy(d, s, static_cast<std::size_t>(w)); });
      break;
    case px16g:
      SetGrayPalette(dst);
      EachRow(src, dst, [&](const uint8_t* s, uint8_t* d, int32_t) {
        for (int32_t x = 0; x < w; ++x) d[x] = static_cast<uint8_t>(Load16(s + 2 * x) >> 8);
      });
      break;
    case px32f:
      SetGrayPalette(dst);
      EachRow(src, dst, [&](const uint8_t* s, uint8_t* d, int32_t) {
        for (int32_t x = 0; x < w; ++x) d[x] = LowByte(TruncSample(static_cast<long double>(LoadF(s + 4 * x)) * 255));
      });
      break;
    case px24RGB: {
      // The quantizer has to be used in this order: every source row is added, Build settles the
      // palette, and only then can MapRow turn colours into indices. The source is therefore read
      // twice.
      TPxColorQuantizer quantizer(dst.GetPaletteUsed());
      {
        const TPxRowView source(src);
        for (int32_t y = 0; y < src.Height(); ++y)
          if (const uint8_t* s = source.Row(y)) quantizer.AddRow(reinterpret_cast<const TRGB*>(s), w);
      }
      quantizer.Build();
      const std::vector<TRGB>& pal = quantizer.Palette();
      // The quantizer may return fewer than 256 colours; the entries after them stay black.
      for (std::size_t i = 0; i < pal.size(); ++i) dst.SetPalette(static_cast<int32_t>(i), pal[i]);
      EachRow(src, dst, [&](const uint8_t* s, uint8_t* d, int32_t) {
        quantizer.MapRow(reinterpret_cast<const TRGB*>(s), d, w);
      });
      break;
    }
    default: break;
  }
}

// Uses the gray weights from the settings for colours, unlike ToGray16 and ToFloat, which have
// fixed weights. The same picture can therefore differ in brightness between the gray formats.
void ToGray8(const TPxBitmap& src, TPxBitmap& dst) {
  const TPxPixelFormat sf = src.PixelFormat();
  const int32_t w = dst.Width();
  const TGray gray;
  const std::array<TRGB, 256> pal = PaletteOf(src);
  std::array<uint8_t, 256> palGray{};
  // Weighs the 256 palette colours once, so a px8p pixel costs one lookup.
  for (std::size_t i = 0; i < 256; ++i) palGray[i] = LowByte(gray(pal[i]));
  EachRow(src, dst, [&](const uint8_t* s, uint8_t* d, int32_t) {
    switch (sf) {
      case px1g:
        for (int32_t x = 0; x < w; ++x) d[x] = MonoBitAt(s, x) ? 255 : 0;
        break;
      case px8p:
        for (int32_t x = 0; x < w; ++x) d[x] = palGray[s[x]];
        break;
      case px16g:
        for (int32_t x = 0; x < w; ++x) d[x] = static_cast<uint8_t>(Load16(s + 2 * x) >> 8);
        break;
      case px24RGB:
        // The arguments are red, green, blue, while the bytes lie blue first.
        for (int32_t x = 0; x < w; ++x, s += 3) d[x] = LowByte(gray(s[2], s[1], s[0]));
        break;
      case px32f:
        for (int32_t x = 0; x < w; ++x) d[x] = LowByte(TruncSample(static_cast<long double>(LoadF(s + 4 * x)) * 255));
        break;
      case px48RGB:
        for (int32_t x = 0; x < w; ++x, s += 6) d[x] = LowByte(gray(Load16(s) >> 8, Load16(s + 2) >> 8, Load16(s + 4) >> 8));
        break;
      default: break;
    }
  });
}

// Colours are weighted with the fixed Luma16 weights and not with the coefficients in the
// settings. Bytes are widened by 257, so both ends of the range are kept.
void ToGray16(const TPxBitmap& src, TPxBitmap& dst) {
  const TPxPixelFormat sf = src.PixelFormat();
  const int32_t w = dst.Width();
  const std::array<TRGB, 256> pal = PaletteOf(src);
  EachRow(src, dst, [&](const uint8_t* s, uint8_t* d, int32_t) {
    switch (sf) {
      case px1g:
        // White is 65535, the largest sample, so that a later step back to 8 bits gives 255 again.
        for (int32_t x = 0; x < w; ++x) Store16(d + 2 * x, MonoBitAt(s, x) ? 65535 : 0);
        break;
      case px8p:
        for (int32_t x = 0; x < w; ++x) Store16(d + 2 * x, static_cast<uint16_t>(Luma16Of8(pal[s[x]])));
        break;
      case px8g:
        // Multiplying by 257 repeats the byte in both halves of the word: 0x80 becomes 0x8080.
        // Taking the high byte later restores the exact sample.
        for (int32_t x = 0; x < w; ++x) Store16(d + 2 * x, static_cast<uint16_t>(s[x] * 257));
        break;
      case px24RGB:
        for (int32_t x = 0; x < w; ++x, s += 3)
          Store16(d + 2 * x, static_cast<uint16_t>(Luma16Of8(TRGB{s[0], s[1], s[2]})));
        break;
      case px32f:
        // Scales 1.0 to 65535 and drops the fraction. The sample is widened to long double first,
        // so the product does not lose precision to float.
        for (int32_t x = 0; x < w; ++x)
          Store16(d + 2 * x, LowWord(TruncSample(static_cast<long double>(LoadF(s + 4 * x)) * 65535)));
        break;
      case px48RGB:
        for (int32_t x = 0; x < w; ++x, s += 6)
          Store16(d + 2 * x, static_cast<uint16_t>(Luma16(Load16(s), Load16(s + 2), Load16(s + 4))));
        break;
      default: break;
    }
  });
}

// Rows of CMYK to TRGB: through the source's transform when there is one, else the plain formula.
void CMYKRowToRGB(const TPxCMYKTransform* xf, const uint8_t* s, TRGB* out, int32_t w) {
  // The caller has already checked that the transform can go to RGB, so null is the one sign that
  // the plain formula is wanted.
  if (xf != nullptr) {
    xf->ToRGB(reinterpret_cast<const TCMYK*>(s), out, w);
    return;
  }
  for (int32_t x = 0; x < w; ++x, s += 4) out[x] = CMYKToRGBPlain(TCMYK{s[0], s[1], s[2], s[3]});
}

// Rows of CIE L*a*b* to TRGB, converting each run of one colour once.
void LabRowToRGB(const uint8_t* s, TRGB* out, int32_t w) {
  // The first pixel is read before the loop starts, which an empty row would not have.
  if (w <= 0) return;
  // Lightness is an unsigned byte, but the two colour axes are signed, so their bytes are
  // reinterpreted: 0xFF means -1.
  const auto lab = [](const uint8_t* p) { return TCIELab{p[0], static_cast<int8_t>(p[1]), static_cast<int8_t>(p[2])}; };
  TCIELab last = lab(s);
  TRGB rgb = CIELabToRGB(last);
  for (int32_t x = 0; x < w; ++x, s += 3) {
    const TCIELab c = lab(s);
    // The last colour starts as the first pixel's, already converted, so the loop converts again
    // only when the colour changes.
    if (!(c == last)) {
      last = c;
      rgb = CIELabToRGB(c);
    }
    out[x] = rgb;
  }
}

// A transform may exist with one direction missing. Returning null then lets callers test a single
// pointer before using ToRGB. The result belongs to the bitmap's cache and must not be deleted
// here.
const TPxCMYKTransform* ToRGBTransform(const TPxBitmap& b) {
  const TPxCMYKTransform* xf = CMYKTransformOf(b);
  return xf != nullptr && xf->CanToRGB() ? xf : nullptr;
}

// The one conversion that applies the black and white levels: both gray formats pass through the
// table from GrayTo8Table. It also serves as the first half of the conversions that GoesThrough24
// sends by way of 24 bits.
void ToRGB24(const TPxBitmap& src, TPxBitmap& dst) {
  const TPxPixelFormat sf = src.PixelFormat();
  const int32_t w = dst.Width();
  const std::array<TRGB, 256> pal = PaletteOf(src);
  bool resetDest = false;
  std::vector<uint8_t> stretch;
  if (sf == px8g || sf == px16g) stretch = GrayTo8Table(src, dst, sf == px8g ? 8 : 16, resetDest);
  // Looked up once before the rows, since each lookup compares the whole profile with the cached
  // one.
  const TPxCMYKTransform* xf = sf == pxCMYK ? ToRGBTransform(src) : nullptr;
  EachRow(src, dst, [&](const uint8_t* s, uint8_t* d, int32_t) {
    auto* out = reinterpret_cast<TRGB*>(d);
    switch (sf) {
      case px1g:
        for (int32_t x = 0; x < w; ++x) {
          const uint8_t v = MonoBitAt(s, x) ? 255 : 0;
          out[x] = TRGB{v, v, v};
        }
        break;
      case px8p:
        for (int32_t x = 0; x < w; ++x) out[x] = pal[s[x]];
        break;
      case px8g:
        for (int32_t x = 0; x < w; ++x) {
          const uint8_t v = stretch[s[x]];
          out[x] = TRGB{v, v, v};
        }
        break;
      case px16g:
        for (int32_t x = 0; x < w; ++x) {
          const uint8_t v = stretch[Load16(s + 2 * x)];
          out[x] = TRGB{v, v, v};
        }
        break;
      case px32f:
        for (int32_t x = 0; x < w; ++x) {
          const uint8_t v = LowByte(TruncSample(static_cast<long double>(LoadF(s + 4 * x)) * 255));
          out[x] = TRGB{v, v, v};
        }
        break;
      case pxCMYK: CMYKRowToRGB(xf, s, out, w); break;
      case px48RGB:
        for (int32_t x = 0; x < w; ++x, s += 6)
          out[x] = TRGB{static_cast<uint8_t>(Load16(s + 4) >> 8), static_cast<uint8_t>(Load16(s + 2) >> 8),
                        static_cast<uint8_t>(Load16(s) >> 8)};
        break;
      case pxCIELab: LabRowToRGB(s, out, w); break;
      case px32RGB:
        // The fourth byte is dropped here. SetPixelFormat has moved it to the alpha companion
        // beforehand when it was in use as alpha.
        for (int32_t x = 0; x < w; ++x, s += 4) out[x] = TRGB{s[0], s[1], s[2]};
        break;
      default: break;
    }
  });
  // The stretch is now part of the pixels. Equal levels switch it off, so it is not applied a
  // second time.
  if (resetDest) {
    dst.SetBlackValue(0);
    dst.SetWhiteValue(0);
  }
}

// Produces samples where 0 is black and 1 is white, again with fixed weights for colours. Formats
// without a case here have become px24RGB before this is called.
void ToFloat(const TPxBitmap& src, TPxBitmap& dst) {
  const TPxPixelFormat sf = src.PixelFormat();
  const int32_t w = dst.Width();
  const std::array<TRGB, 256> pal = PaletteOf(src);
  std::array<float, 256> palLuma{};
  // As in ToGray8, the palette is weighed once in advance instead of once per pixel.
  for (std::size_t i = 0; i < 256; ++i) palLuma[i] = LumaF(pal[i].r, pal[i].g, pal[i].b);
  EachRow(src, dst, [&](const uint8_t* s, uint8_t* d, int32_t) {
    switch (sf) {
      case px1g:
        for (int32_t x = 0; x < w; ++x) StoreF(d + 4 * x, MonoBitAt(s, x) ? 1.0F : 0.0F);
        break;
      case px8p:
        for (int32_t x = 0; x < w; ++x) StoreF(d + 4 * x, palLuma[s[x]]);
        break;
      case px8g:
        for (int32_t x = 0; x < w; ++x) StoreF(d + 4 * x, static_cast<float>(static_cast<long double>(s[x]) / 255));
        break;
      case px16g:
        for (int32_t x = 0; x < w; ++x)
          StoreF(d + 4 * x, static_cast<float>(static_cast<long double>(Load16(s + 2 * x)) / 65535));
        break;
      case px24RGB:
        for (int32_t x = 0; x < w; ++x, s += 3) StoreF(d + 4 * x, LumaF(s[2], s[1], s[0]));
        break;
      case px48RGB:
        for (int32_t x = 0; x < w; ++x, s += 6) StoreF(d + 4 * x, LumaF16(Load16(s), Load16(s + 2), Load16(s + 4)));
        break;
      default: break;
    }
  });
}

void ToRGB48(const TPxBitmap& src, TPxBitmap& dst) {
  const TPxPixelFormat sf = src.PixelFormat();
  const int32_t w = dst.Width();
  const std::array<TRGB, 256> pal = PaletteOf(src);
  // Fixes the word order red, green, blue that the readers of px48RGB in the other conversions
  // expect. The pointer may be odd, hence Store16.
  const auto put = [](uint8_t* d, uint16_t r, uint16_t g, uint16_t b) {
    Store16(d, r);
    Store16(d + 2, g);
    Store16(d + 4, b);
  };
  EachRow(src, dst, [&](const uint8_t* s, uint8_t* d, int32_t) {
    switch (sf) {
      case px1g:
        for (int32_t x = 0; x < w; ++x, d += 6) {
          const uint16_t v = MonoBitAt(s, x) ? 65535 : 0;
          put(d, v, v, v);
        }
        break;
      case px8p:
        for (int32_t x = 0; x < w; ++x, d += 6) {
          const TRGB c = pal[s[x]];
          // 257 maps 255 to 65535, so the full byte range covers the full word range.
          put(d, static_cast<uint16_t>(c.r * 257), static_cast<uint16_t>(c.g * 257), static_cast<uint16_t>(c.b * 257));
        }
        break;
      case px8g:
        for (int32_t x = 0; x < w; ++x, d += 6) {
          const auto v = static_cast<uint16_t>(s[x] * 257);
          put(d, v, v, v);
        }
        break;
      case px16g:
        for (int32_t x = 0; x < w; ++x, d += 6) {
          // Words are copied whole into the three channels, so going from 16-bit gray to 48 bits
          // loses nothing.
          const uint16_t v = Load16(s + 2 * x);
          put(d, v, v, v);
        }
        break;
      case px24RGB:
        for (int32_t x = 0; x < w; ++x, d += 6, s += 3)
          put(d, static_cast<uint16_t>(s[2] * 257), static_cast<uint16_t>(s[1] * 257), static_cast<uint16_t>(s[0] * 257));
        break;
      case px32f:
        for (int32_t x = 0; x < w; ++x, d += 6) {
          const uint16_t v = LowWord(TruncSample(static_cast<long double>(LoadF(s + 4 * x)) * 65535));
          put(d, v, v, v);
        }
        break;
      default: break;
    }
  });
}

// Writes opaque pixels whatever the source; real alpha is brought in afterwards by
// SynchronizeRGBA. Gray sources are not stretched by the black and white levels here, as they are
// in ToRGB24.
void ToRGB32(const TPxBitmap& src, TPxBitmap& dst) {
  const TPxPixelFormat sf = src.PixelFormat();
  const int32_t w = dst.Width();
  const std::array<TRGB, 256> pal = PaletteOf(src);
  const TPxCMYKTransform* xf = sf == pxCMYK ? ToRGBTransform(src) : nullptr;
  // Scratch row for the CMYK and Lab helpers, which write three-byte pixels and so cannot write
  // straight into a four-byte row.
  std::vector<TRGB> colours(static_cast<std::size_t>(w));
  const auto put = [](uint8_t* d, TRGB c) {
    d[0] = c.b;
    d[1] = c.g;
    d[2] = c.r;
    // 255 is full opacity. SetAlphaLocation counts on this value when it leaves out copying the
    // companion.
    d[3] = 255;
  };
  const auto putGray = [](uint8_t* d, uint8_t v) {
    d[0] = d[1] = d[2] = v;
    d[3] = 255;
  };
  EachRow(src, dst, [&](const uint8_t* s, uint8_t* d, int32_t) {
    switch (sf) {
      case px1g:
        for (int32_t x = 0; x < w; ++x, d += 4) putGray(d, MonoBitAt(s, x) ? 255 : 0);
        break;
      case px8p:
        for (int32_t x = 0; x < w; ++x, d += 4) put(d, pal[s[x]]);
        break;
      case px8g:
        for (int32_t x = 0; x < w; ++x, d += 4) putGray(d, s[x]);
        break;
      case px16g:
        for (int32_t x = 0; x < w; ++x, d += 4) putGray(d, static_cast<uint8_t>(Load16(s + 2 * x) >> 8));
        break;
      case px24RGB:
        for (int32_t x = 0; x < w; ++x, d += 4, s += 3) put(d, TRGB{s[0], s[1], s[2]});
        break;
      case px32f:
        for (int32_t x = 0; x < w; ++x, d += 4)
          putGray(d, LowByte(TruncSample(static_cast<long double>(LoadF(s + 4 * x)) * 255)));
        break;
      case pxCMYK:
        // The whole row is converted in one call, which spares the colour library a call per
        // pixel.
        CMYKRowToRGB(xf, s, colours.data(), w);
        for (int32_t x = 0; x < w; ++x, d += 4) put(d, colours[static_cast<std::size_t>(x)]);
        break;
      case px48RGB:
        for (int32_t x = 0; x < w; ++x, d += 4, s += 6)
          put(d, TRGB{static_cast<uint8_t>(Load16(s + 4) >> 8), static_cast<uint8_t>(Load16(s + 2) >> 8),
                      static_cast<uint8_t>(Load16(s) >> 8)});
        break;
      case pxCIELab:
        LabRowToRGB(s, colours.data(), w);
        for (int32_t x = 0; x < w; ++x, d += 4) put(d, colours[static_cast<std::size_t>(x)]);
        break;
      default: break;
    }
  });
}

void ToCMYK(const TPxBitmap& src, TPxBitmap& dst) {  // from px24RGB only
  const int32_t w = dst.Width();
  // Asks the destination for the profile, not the source, because the ink values being written are
  // to be read back with the destination's profile.
  const TPxCMYKTransform* xf = CMYKTransformOf(dst);
  // A transform without this direction is treated like none, and the plain formula below takes
  // over.
  if (xf != nullptr && !xf->CanFromRGB()) xf = nullptr;
  EachRow(src, dst, [&](const uint8_t* s, uint8_t* d, int32_t) {
    if (xf != nullptr) {
      xf->FromRGB(reinterpret_cast<const TRGB*>(s), reinterpret_cast<TCMYK*>(d), w);
      return;
    }
    // v * 255 div k from a table of every (k, v <= k), sparing three divisions a pixel.
    static const std::vector<uint8_t> scaled = [] {
      // Row k holds the scaled values for that maximum. Entries with v above k stay 0 and are not
      // read, because k is the largest of the three channels.
      std::vector<uint8_t> t(256 * 256, 0);
      // Starts at 1, since 0 cannot be a divisor; black is dealt with separately in the pixel
      // loop.
      for (int32_t k = 1; k < 256; ++k)
        for (int32_t v = 0; v <= k; ++v) t[static_cast<std::size_t>(k * 256 + v)] = static_cast<uint8_t>(v * 255 / k);
      return t;
    }();
    for (int32_t x = 0; x < w; ++x, s += 3, d += 4) {
      const uint8_t b = s[0], g = s[1], r = s[2];
      const uint8_t k = std::max({r, g, b});
      // Black has no largest channel to scale by. It is stored as no coloured ink (255) and full
      // black ink (0), inverted like the rest.
      if (k == 0) {
        d[0] = d[1] = d[2] = 255;
        d[3] = 0;
        continue;
      }
      const uint8_t* row = scaled.data() + static_cast<std::size_t>(k) * 256;
      // Red 200, green 100, blue 40 give k = 200 and the stored bytes 255, 127, 51, 200, the same
      // values as RGBToCMYKPlain. The two have to stay in step, or single pixels and whole images
      // would differ.
      d[0] = row[r];
      d[1] = row[g];
      d[2] = row[b];
      d[3] = k;
    }
  });
}

void ToCIELab(const TPxBitmap& src, TPxBitmap& dst) {  // from px24RGB only
  const int32_t w = dst.Width();
  EachRow(src, dst, [&](const uint8_t* s, uint8_t* d, int32_t) {
    // Runs of one colour are common and each conversion costs three cube roots.
    TRGB last{s[0], s[1], s[2]};
    // Converts the first pixel before the loop, which needs a row of at least one pixel;
    // ConvertPixels lets no empty bitmap through.
    TCIELab lab = RGBToCIELab(last);
    for (int32_t x = 0; x < w; ++x, s += 3, d += 3) {
      const TRGB c{s[0], s[1], s[2]};
      if (!(c == last)) {
        last = c;
        lab = RGBToCIELab(c);
      }
      d[0] = lab.l;
      // The signed axes are stored as their bit patterns, so -1 becomes 0xFF; LabRowToRGB casts
      // them back.
      d[1] = static_cast<uint8_t>(lab.a);
      d[2] = static_cast<uint8_t>(lab.b);
    }
  });
}

// Pairs that are not converted directly: the source becomes px24RGB first.
bool GoesThrough24(TPxPixelFormat sf, TPxPixelFormat df, TPxDitherMethod method) {
  // Also ends the recursion in ConvertPixels: once the source is px24RGB, the second call goes
  // straight to a direct conversion.
  if (sf == px24RGB) return false;
  // ToCMYK and ToCIELab read 24-bit rows and nothing else.
  if (df == pxCMYK || df == pxCIELab) return true;
  switch (sf) {
    case px32RGB: return df != px24RGB;
    case pxCMYK:
    // CMYK and Lab have direct routes to the 24-bit and 32-bit formats alone.
    case pxCIELab: return df != px24RGB && df != px32RGB;
    // ToPalette has no case for 48 bits, nor has ReadColours, which the threshold method uses.
    // Ordered dithering reads 48 bits directly and needs no detour. A new direct route must be
    // added both here and in its target function.
    case px48RGB: return df == px8p || (df == px1g && method == pxThreshold);
    default: return false;
  }
}

// Both bitmaps must already have the same size. The source is not const because a conversion by
// way of 24 bits changes it in place.
void ConvertPixels(TPxBitmap& src, TPxBitmap& dst) {
  const TPxPixelFormat sf = src.PixelFormat(), df = dst.PixelFormat();
  if (sf == pxNull || df == pxNull || src.IsEmpty() || dst.IsEmpty()) return;
  if (sf == df) {
    // Rows of the same format may still be padded differently, so the copy is limited to the
    // shorter row length.
    const auto bytes = static_cast<std::size_t>(std::min(dst.RowLen(), src.RowLen()));
    EachRow(src, dst, [&](const uint8_t* s, uint8_t* d, int32_t) { std::memcpy(d, s, bytes); }, false);
    // Indices mean nothing without their colours, so the palette goes with them.
    if (sf == px8p) src.CopyPaletteTo(dst);
    return;
  }
  if (GoesThrough24(sf, df, dst.DefaultDitherMethod())) {
    // The source itself becomes px24RGB and remains so afterwards, which a caller that goes on
    // using it has to expect.
    src.SetPixelFormat(px24RGB);
    // The format is checked again before the second call, so a source that did not change cannot
    // recurse endlessly.
    if (src.PixelFormat() == px24RGB) ConvertPixels(src, dst);
    return;
  }
  switch (df) {
    case px1g: ToBilevel(src, dst); break;
    case px8p: ToPalette(src, dst); break;
    case px8g: ToGray8(src, dst); break;
    case px16g: ToGray16(src, dst); break;
    case px24RGB: ToRGB24(src, dst); break;
    case px32f: ToFloat(src, dst); break;
    case pxCMYK: ToCMYK(src, dst); break;
    case px48RGB: ToRGB48(src, dst); break;
    case pxCIELab: ToCIELab(src, dst); break;
    case px32RGB: ToRGB32(src, dst); break;
    default: break;
  }
}

}  // namespace

// ---------------------------------------------------------------- per-pixel helpers

int32_t GrayOf(int32_t r, int32_t g, int32_t b) {
  // Reads the settings on each call. Loops over many pixels should hold one TGray instead, as the
  // conversions above do.
  return TGray()(static_cast<uint32_t>(r), static_cast<uint32_t>(g), static_cast<uint32_t>(b));
}

TRGB CMYKToRGBPlain(TCMYK c) {
  // With inverted values each colour is its ink byte times k, over 255. The stored 255, 127, 51,
  // 200 give red 200, green 99 and blue 40. A zero in k makes black whatever the other inks are.
  return TRGB{static_cast<uint8_t>(c.k * c.y / 255), static_cast<uint8_t>(c.k * c.m / 255),
              static_cast<uint8_t>(c.k * c.c / 255)};
}

TCMYK RGBToCMYKPlain(TRGB c) {
  const int32_t k = std::max({c.r, c.g, c.b});
  // Avoids dividing by zero and gives black as black ink alone.
  if (k == 0) return TCMYK{255, 255, 255, 0};
  return TCMYK{static_cast<uint8_t>(c.r * 255 / k), static_cast<uint8_t>(c.g * 255 / k),
               static_cast<uint8_t>(c.b * 255 / k), static_cast<uint8_t>(k)};
}

TRGB CMYKToRGB(const TPxBitmap& bitmap, TCMYK c) {
  // Takes the same choice of transform as the row conversions, so a single pixel read agrees with
  // a converted image. Each call repeats the profile comparison, so whole rows should go through
  // CMYKRowToRGB.
  if (const TPxCMYKTransform* xf = ToRGBTransform(bitmap)) {
    TRGB out{};
    xf->ToRGB(&c, &out, 1);
    return out;
  }
  return CMYKToRGBPlain(c);
}

TCMYK RGBToCMYK(const TPxBitmap& bitmap, TRGB c) {
  const TPxCMYKTransform* xf = CMYKTransformOf(bitmap);
  // Needs the opposite direction from CMYKToRGB, so ToRGBTransform cannot be used for the lookup.
  if (xf != nullptr && xf->CanFromRGB()) {
    TCMYK out{};
    xf->FromRGB(&c, &out, 1);
    return out;
  }
  return RGBToCMYKPlain(c);
}

TRGB CIELabToRGB(TCIELab c) {
  // Lightness 0..100 is stored stretched over a byte, so 255 stands for 100.
  const double L = c.l / 2.55;
  const double fy = (L + 16) / 116;
  // The axes are differences between the cube-root values: a sets x apart from y, b sets z apart
  // from y. With both at 0 the three are equal, which gives a neutral gray.
  const double fx = fy + c.a / 500.0;
  const double fz = fy - c.b / 200.0;
  const double X = kWhiteX * LabFInverse(fx), Y = kWhiteY * LabFInverse(fy), Z = kWhiteZ * LabFInverse(fz);
  // From XYZ to linear red, green and blue. Lab can describe colours that sRGB cannot show, so the
  // results may leave 0..1; LinearToSRGBByte clips them.
  const double r = X * 3.2406 - Y * 1.5372 - Z * 0.4986;
  const double g = -X * 0.9689 + Y * 1.8758 + Z * 0.0415;
  const double b = X * 0.0557 - Y * 0.2040 + Z * 1.0570;
  return TRGB{LinearToSRGBByte(b), LinearToSRGBByte(g), LinearToSRGBByte(r)};
}

TCIELab RGBToCIELab(TRGB c) {
  const std::array<double, 256>& lin = SRGBToLinear();
  // The matrix below holds for linear light, so the sRGB curve has to be removed first.
  const double r = lin[c.r], g = lin[c.g], b = lin[c.b];
  const double X = r * 0.4124 + g * 0.3576 + b * 0.1805;
  const double Y = r * 0.2126 + g * 0.7152 + b * 0.0722;
  const double Z = r * 0.0193 + g * 0.1192 + b * 0.9505;
  // Dividing by the reference white makes the three values nearly equal for any neutral gray,
  // which brings a and b close to 0.
  const double fx = LabF(X / kWhiteX), fy = LabF(Y / kWhiteY), fz = LabF(Z / kWhiteZ);
  const double L = 116 * fy - 16;
  const long double l = static_cast<long double>(2.55) * L;
  // Lightness is stretched to the byte range and truncated, not rounded, so a trip to Lab and back
  // can darken a colour slightly.
  return TCIELab{static_cast<uint8_t>(std::clamp<int64_t>(TruncSample(l), 0, 255)),
                 LabChannel(static_cast<long double>(500) * (fx - fy)),
                 LabChannel(static_cast<long double>(200) * (fy - fz))};
}

// ---------------------------------------------------------------- pixel format

void TPxBitmap::SetPixelFormat(TPxPixelFormat Value) {
  if (Value == fPixelFormat) return;
  // Has to run while the pixels are still 32-bit: it saves the fourth byte in the companion before
  // the conversion drops it.
  if (Value != px32RGB) SetAlphaLocation(iaAlphaChannel);

  // Every storage, a system bitmap included, converts the same way: the image moves aside, the
  // storage step builds the new form (for pxTBitmap a system bitmap of the new depth, with the
  // gray ramp for gray) and the pixels are converted into it.
  TPxBitmap old;
  // Hands the cached transform over with the image, so a conversion out of CMYK need not build it
  // again while the profile bytes still match.
  old.fCMYKTransform = fCMYKTransform;
  SwitchTo(old);
  // The profile describes the image, not its current sample layout.
  fColorProfile = old.fColorProfile;
  // The storage step works from these fields, so size and new format are set before it runs.
  fWidth = old.fWidth;
  fHeight = old.fHeight;
  fPixelFormat = Value;
  try {
    if (fWidth > 0 && fHeight > 0) {
      if (StorageStep()) {
        // The storage is fresh already; a following Allocate of this geometry must keep it.
        fFullReallocate = false;
      } else {
        // Without storage the bitmap is left empty. The zero size no longer matches the old image,
        // so CopyAndConvertFormat below returns at its first test.
        fStore.Release();
        fWidth = fHeight = 0;
        fBitCount = fChannelCount = 0;
        fRowLen = 0;
      }
    }
    // The companion needs no conversion: hand it back instead of copying it.
    if (fWidth == old.fWidth && fHeight == old.fHeight) fAlphaChannel = std::move(old.fAlphaChannel);
    // An image that had no format has no pixels to convert, so only the change is announced.
    if (old.fPixelFormat != pxNull)
      CopyAndConvertFormat(old);
    else
      Changed();
  } catch (...) {
    // Nothing converted is worth more than the image: give it back as it was.
    std::unique_ptr<TPxBitmap> alpha = std::move(fAlphaChannel);
    // The companion may already have been handed over. It is held in a local while the new storage
    // is freed and the old image returns, then put back unless that image brought its own.
    FreeImage(true);
    old.SwitchTo(*this);
    if (alpha && !fAlphaChannel) fAlphaChannel = std::move(alpha);
    throw;
  }
}

void TPxBitmap::CopyAndConvertFormat(TPxBitmap& Source) {
  // Does nothing for a copy onto itself or for another size, and reports neither. The caller has
  // to give this bitmap its size and format beforehand.
  if (&Source == this || Source.Width() != fWidth || Source.Height() != fHeight) return;
  {
    // The block limits the masking to the pixel work; the caller's environment is back before the
    // companion and the notification are handled.
    const TFpExceptionsMasked masked;
    ConvertPixels(Source, *this);
  }
  // Skipped when SetPixelFormat has already moved the companion across, because the source then no
  // longer has one.
  if (Source.fAlphaChannel)
    if (TPxBitmap* alpha = AlphaChannel()) alpha->AssignEx(Source.fAlphaChannel.get(), false);
  // A palette image held by a system bitmap hands it its palette.
  if (HoldsSystemBitmap() && fPixelFormat == px8p)
    for (int32_t i = 0; i < 256; ++i) {
      const TRGB c = GetPalette(i);
      fStore.SystemBitmap()->SetPaletteEntry(i, RGBQuad(c.r, c.g, c.b));
    }
  Changed();
}

// ---------------------------------------------------------------- alpha companion

void TPxBitmap::RemoveAlphaChannel(bool Merge, TColor BackgroundColor) {
  // A companion has no alpha of its own, so calls on one end here, as in the other alpha methods.
  if (fIsAlpha || !fAlphaChannel) return;
  // Blending is done for 24-bit images alone. For other formats, or without Merge, the companion
  // is dropped and the pixels stay as they are.
  if (Merge && fPixelFormat == px24RGB && !IsEmpty()) {
    // Asks for the companion as 8-bit samples at the image's size, so both can be walked with the
    // same x and y.
    TPxBitmap* alpha = fAlphaChannel->GetAtSize(fWidth, fHeight, px8g, false, true);
    const TColor bg = ColorToRGB(BackgroundColor);
    const int32_t qb = BlueOf(bg), qg = GreenOf(bg), qr = RedOf(bg);
    const TPxRowView alphaRows(*alpha);
    const int32_t w = fWidth;
    for (int32_t y = 0; y < fHeight; ++y) {
      const uint8_t* a = alphaRows.Row(y);
      uint8_t* p = Scanline(y);
      if (a == nullptr || p == nullptr) continue;
      // q + Floor((p - q) * a / 256); an arithmetic shift floors, and only the low byte is kept.
      for (int32_t x = 0; x < w; ++x, p += 3) {
        // The factor 1024 followed by a shift of 18 divides by 256 in all. Pixel 200 over
        // background 100 with alpha 128 gives 100 + 50 = 150; alpha 255 gives 199, not quite the
        // pixel. The largest product, 255 * 255 * 1024, fits in 32 bits.
        const int32_t f = a[x] * 1024;
        p[0] = static_cast<uint8_t>(qb + (((p[0] - qb) * f) >> 18));
        p[1] = static_cast<uint8_t>(qg + (((p[1] - qg) * f) >> 18));
        p[2] = static_cast<uint8_t>(qr + (((p[2] - qr) * f) >> 18));
      }
    }
  }
  fAlphaChannel.reset();
  Changed();
}

TPxAlphaLocation TPxBitmap::AlphaLocation() {
  // Only 32-bit pixels have room for alpha, so a location left over from an earlier format is
  // corrected on reading. Code here should ask this method and not the field.
  if (fPixelFormat != px32RGB) fAlphaLocation = iaAlphaChannel;
  return fAlphaLocation;
}

void TPxBitmap::SetAlphaLocation(TPxAlphaLocation Value) {
  // Comparing with AlphaLocation() rather than the field applies that correction first.
  if (fIsAlpha || Value == AlphaLocation()) return;
  if (Value == iaAlphaChannel) {
    // Only a px32RGB image can be here (AlphaLocation resets otherwise).
    fAlphaLocation = iaAlphaChannel;
    // Copies the fourth bytes into the companion and leaves the pixel format alone.
    SynchronizeRGBA(true, false);
    return;
  }
  if (!IsEmpty()) {
    SetPixelFormat(px32RGB);
    // A fresh conversion has 255 in each fourth byte already, so the companion's samples are
    // copied in only when SyncFull() is false.
    if (fAlphaChannel && !fAlphaChannel->SyncFull()) SynchronizeRGBA(false, true);
  }
  // Set even for an empty bitmap, but the next AlphaLocation() call takes it back unless the
  // format is px32RGB.
  fAlphaLocation = iaRGBA;
}

void TPxBitmap::SynchronizeRGBA(bool RGBAtoAlpha, bool UpdatePixelFormat) {
  if (fIsAlpha) return;
  if (RGBAtoAlpha) {
    // Set before any change of format: the SetPixelFormat call below asks for this same location
    // and must find it in place, or it would start this copy again.
    fAlphaLocation = iaAlphaChannel;
    if (fPixelFormat == px32RGB && !IsEmpty()) {
      if (!fAlphaChannel) fAlphaChannel = CreateAsAlphaChannel(fWidth, fHeight, fLocation);
      // Brings an existing companion to the right size and format. Its resampled content does not
      // matter where rows are available, as the loop overwrites it.
      if (!fAlphaChannel->IsSize(fWidth, fHeight, px8g)) SyncAlphaChannel(true, false);
      TPxBitmap& alpha = *fAlphaChannel;
      bool full = true;
      {
        const TPxRowView rows(*this);
        const TPxAccessScope writeAlpha(alpha, pxdWrite);
        for (int32_t y = 0; y < fHeight; ++y) {
          const uint8_t* s = rows.Row(y);
          uint8_t* d = alpha.Scanline(y);
          if (s == nullptr || d == nullptr) {
            // A row that could not be read cannot vouch for full opacity, so the flag is cleared.
            full = false;
            continue;
          }
          for (int32_t x = 0; x < fWidth; ++x) {
            d[x] = s[4 * static_cast<int64_t>(x) + 3];
            // Stays true as long as each sample so far is 255; one lower value clears it for good.
            full = full && d[x] == 255;
          }
        }
      }
      alpha.fFull = full;
      // Comes last, since the conversion to 24 bits discards the fourth bytes that the loop has
      // just copied.
      if (UpdatePixelFormat) SetPixelFormat(px24RGB);
    }
  } else {
    // The opposite order from the branch above: the pixels need their fourth byte before alpha can
    // be written into it.
    if (UpdatePixelFormat) SetPixelFormat(px32RGB);
    if (fPixelFormat == px32RGB && !IsEmpty()) {
      if (!fAlphaChannel) fAlphaChannel = CreateAsAlphaChannel(fWidth, fHeight, fLocation);
      TPxBitmap* alpha = fAlphaChannel->GetAtSize(fWidth, fHeight, px8g, false, true);
      const TPxRowView alphaRows(*alpha);
      for (int32_t y = 0; y < fHeight; ++y) {
        const uint8_t* s = alphaRows.Row(y);
        uint8_t* d = Scanline(y);
        if (s == nullptr || d == nullptr) continue;
        // Touches the fourth byte alone and keeps the colours. The offset is computed in 64 bits
        // so that it cannot overflow for a wide row.
        for (int32_t x = 0; x < fWidth; ++x) d[4 * static_cast<int64_t>(x) + 3] = s[x];
      }
    }
  }
  Changed();
}

void TPxBitmap::SyncAlphaChannel(bool AntiAlias, bool ClearHiddenContent) {
  if (fIsAlpha) return;
  if (!fAlphaChannel) {
    // With nothing to synchronise, a plain call asks AlphaChannel() for a companion, while a call
    // meant to clear hidden pixels leaves the bitmap without one.
    if (!ClearHiddenContent) AlphaChannel();
    return;
  }
  TPxBitmap& alpha = *fAlphaChannel;
  // The format comes first, so that the resampling below works on 8-bit gray whatever the
  // companion held.
  if (alpha.PixelFormat() != px8g) alpha.SetPixelFormat(px8g);
  if (alpha.Width() != fWidth || alpha.Height() != fHeight) {
    if (IsEmpty()) {
      alpha.FreeImage(false);
    } else if (alpha.IsEmpty()) {
      // Nothing to resample: a companion without pixels stands for full opacity.
      alpha.Allocate(fWidth, fHeight, px8g, 255, 255);
    } else {
      TPxBitmap sized;
      sized.fIsAlpha = true;
      // The replacement takes over the companion's role and storage location before it is
      // allocated, since it ends up in the companion's place.
      sized.fLocation = alpha.fLocation;
      if (sized.Allocate(fWidth, fHeight, px8g, -1, 255)) {
        ResizeBitmapTo(alpha, sized, AntiAlias ? rfBicubic : rfNone);
        // The swap is made only after a successful allocation; otherwise the companion keeps its
        // old size and content.
        sized.SwitchTo(alpha);
      }
    }
  }
  alpha.SyncFull();
  // The size is tested again because the resize above may have failed, and a smaller companion
  // must not be read with the image's coordinates.
  if (ClearHiddenContent && fPixelFormat == px24RGB && !IsEmpty() && alpha.IsSize(fWidth, fHeight, px8g)) {
    const TPxRowView alphaRows(alpha);
    for (int32_t y = 0; y < fHeight; ++y) {
      const uint8_t* a = alphaRows.Row(y);
      uint8_t* p = Scanline(y);
      if (a == nullptr || p == nullptr) continue;
      // Blackens the colour of pixels with alpha 0 only. A pixel with alpha 1 is still faintly
      // visible and keeps its colour.
      for (int32_t x = 0; x < fWidth; ++x)
        if (a[x] == 0) std::memset(p + 3 * static_cast<int64_t>(x), 0, 3);
    }
  }
  Changed();
}

}  // namespace pixmora
