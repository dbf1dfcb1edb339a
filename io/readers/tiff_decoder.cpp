// TIFF through libtiff: every page (reduced-resolution subfiles are not pages), striped and
// tiled, every compression libtiff reads. Bilevel pages become px1g, gray px8g/px16g, RGB
// px24RGB/px48RGB, palettes px8p, CMYK pxCMYK, alpha (associated or not) the companion. Samples of
// other depths (2 to 32-bit integers, 16/32/64-bit floating point) keep their precision: gray as
// px16g (px32f when floating point), RGB as px48RGB, 16-bit CMYK as pxCMYK; floating-point values
// are scaled from the page's range to 0 .. 1. The rest (YCbCr,
// LogLuv, signed 8/16-bit, ...) go through libtiff's RGBA reader as px24RGB.
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "image/global_settings.h"
#include "io/bitmap_target.h"
#include "io/colour_management.h"
#include "io/format_decoder.h"
#include "io/libtiff_glue.h"
#include "io/reader_module.h"

namespace pixmora {

namespace {

// The page's ICC profile (libtiff holds it while the directory is current), or empty.
TPxBytes Iccp(TIFF* tif) {
  uint32_t count = 0;
  void* data = nullptr;
  if (!TIFFGetField(tif, TIFFTAG_ICCPROFILE, &count, &data) || data == nullptr) return {};
  return {static_cast<const uint8_t*>(data), count};
}

struct TMemory {
  const uint8_t* data;
  toff_t size;
  toff_t pos;
  std::string error;
};

tmsize_t ReadProc(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<TMemory*>(h);
  if (n <= 0 || m->pos >= m->size) return 0;
  const toff_t got = std::min<toff_t>(static_cast<toff_t>(n), m->size - m->pos);
  std::memcpy(buf, m->data + m->pos, static_cast<std::size_t>(got));
  m->pos += got;
  return static_cast<tmsize_t>(got);
}
tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return -1; }
toff_t SeekProc(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<TMemory*>(h);
  toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : m->size;
  if (off > UINT64_MAX - base) return static_cast<toff_t>(-1);
  m->pos = base + off;
  return m->pos;
}
int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t h) { return static_cast<TMemory*>(h)->size; }
int MapProc(thandle_t h, void** base, toff_t* size) {
  auto* m = static_cast<TMemory*>(h);
  *base = const_cast<uint8_t*>(m->data);
  *size = m->size;
  return 1;
}
void UnmapProc(thandle_t, void*, toff_t) {}

// An open file over memory, with libtiff's messages kept for the reason of a failure.
class TTiff {
 public:
  explicit TTiff(TPxBytes data) {
    fMem = {data.data(), data.size(), 0, {}};
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, TiffKeepFirstError, &fMem.error);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, TiffIgnoreWarning, nullptr);
    // libtiff's own buffers (strips, tiles, directory arrays) stay below 256 MiB each.
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(256) << 20);
    fTif.reset(TIFFClientOpenExt("memory", "rm", &fMem, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc,
                                 UnmapProc, opts));
    TIFFOpenOptionsFree(opts);
    if (!fTif) Fail("cannot open");
  }
  TIFF* get() const { return fTif.get(); }
  [[noreturn]] void Fail(const std::string& what) const {
    DecodeFail("TIFF", fMem.error.empty() ? what : fMem.error);
  }

 private:
  TMemory fMem{};
  TTiffHandle fTif;
};

// Directory numbers of the pages: every directory but reduced-resolution ones.
std::vector<tdir_t> Pages(TIFF* tif) {
  std::vector<tdir_t> pages;
  tdir_t dir = 0;
  do {
    uint32_t subfile = 0;
    TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &subfile);
    if (!(subfile & FILETYPE_REDUCEDIMAGE)) pages.push_back(dir);
    ++dir;
    if (dir > 65000) break;
  } while (TIFFReadDirectory(tif));
  return pages;
}

template <typename T>
T Field(TIFF* tif, ttag_t tag, T fallback) {
  T v = fallback;
  if (!TIFFGetFieldDefaulted(tif, tag, &v)) return fallback;
  return v;
}

struct TPage {
  uint32_t w = 0, h = 0;
  uint16_t bps = 1, spp = 1, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG;
  uint16_t sampleFormat = SAMPLEFORMAT_UINT, inkset = INKSET_CMYK, orientation = ORIENTATION_TOPLEFT;
  int colorSamples = 1;
  int alpha = 0;  // 0 none, 1 associated, 2 unassociated
};

TPage Describe(TIFF* tif) {
  TPage p;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.h);
  p.bps = Field<uint16_t>(tif, TIFFTAG_BITSPERSAMPLE, 1);
  p.spp = Field<uint16_t>(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  p.planar = Field<uint16_t>(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  p.sampleFormat = Field<uint16_t>(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
  p.inkset = Field<uint16_t>(tif, TIFFTAG_INKSET, INKSET_CMYK);
  p.orientation = Field<uint16_t>(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &p.photometric))
    p.photometric = p.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  p.colorSamples = p.photometric == PHOTOMETRIC_RGB ? 3 : p.photometric == PHOTOMETRIC_SEPARATED ? 4 : 1;
  uint16_t extra = 0;
  uint16_t* types = nullptr;
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra, &types) && extra > 0 && types &&
      p.spp > p.colorSamples && (types[0] == EXTRASAMPLE_ASSOCALPHA || types[0] == EXTRASAMPLE_UNASSALPHA))
    p.alpha = types[0] == EXTRASAMPLE_ASSOCALPHA ? 1 : 2;
  return p;
}

// True when the direct path reads this page.
bool Direct(const TPage& p) {
  if (p.sampleFormat != SAMPLEFORMAT_UINT && p.sampleFormat != SAMPLEFORMAT_VOID) return false;
  if (p.planar != PLANARCONFIG_CONTIG && p.spp > 1 && p.bps != 8 && p.bps != 16) return false;
  if (p.spp < p.colorSamples) return false;
  switch (p.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
      return (p.bps == 1 && p.spp == 1) || ((p.bps == 2 || p.bps == 4) && p.spp == 1) || p.bps == 8 || p.bps == 16;
    case PHOTOMETRIC_PALETTE: return p.spp == 1 && (p.bps == 1 || p.bps == 2 || p.bps == 4 || p.bps == 8);
    case PHOTOMETRIC_RGB: return p.bps == 8 || p.bps == 16;
    case PHOTOMETRIC_SEPARATED: return p.inkset == INKSET_CMYK && p.bps == 8 && p.alpha == 0;
    default: return false;
  }
}

bool Gray(const TPage& p) { return p.photometric == PHOTOMETRIC_MINISBLACK || p.photometric == PHOTOMETRIC_MINISWHITE; }

// True when the wide path reads this page (after the direct one declined it). Signed 8 and 16-bit
// samples stay with the RGBA reader.
bool Wide(const TPage& p) {
  if (p.spp < p.colorSamples) return false;
  const bool grayOrRgb = Gray(p) || p.photometric == PHOTOMETRIC_RGB;
  switch (p.sampleFormat) {
    case SAMPLEFORMAT_IEEEFP: return grayOrRgb && (p.bps == 16 || p.bps == 32 || p.bps == 64);
    case SAMPLEFORMAT_INT: return grayOrRgb && p.bps > 16 && p.bps <= 32;
    case SAMPLEFORMAT_UINT:
    case SAMPLEFORMAT_VOID:
      if (p.photometric == PHOTOMETRIC_SEPARATED) return p.inkset == INKSET_CMYK && p.bps == 16 && p.alpha == 0;
      return grayOrRgb && p.bps >= 2 && p.bps <= 32;
    default: return false;
  }
}

// Colour from a sample premultiplied by its alpha (truncated, as other readers do).
uint8_t Unpremultiply(uint8_t c, uint8_t a) {
  if (a == 0) return 0;
  const uint32_t v = static_cast<uint32_t>(c) * 255 / a;
  return static_cast<uint8_t>(v > 255 ? 255 : v);
}

// Bit position of pixel x in its byte, for samples of bps bits, per to a byte, first at the top.
inline uint32_t Shift(uint16_t bps, uint32_t x, int per) {
  return static_cast<uint32_t>(8 - bps * (1 + static_cast<int>(x % static_cast<uint32_t>(per))));
}

// One row of samples of the page into the bitmap's row (and the companion's).
void ConvertRow(const TPage& p, const uint8_t* s, uint8_t* out, uint8_t* alpha) {
  const uint32_t w = p.w;
  const bool white = p.photometric == PHOTOMETRIC_MINISWHITE;
  const std::size_t spp = p.spp;
  switch (p.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
      if (p.bps == 1) {
        const std::size_t n = (w + 7) / 8;
        for (std::size_t i = 0; i < n; ++i) out[i] = white ? static_cast<uint8_t>(~s[i]) : s[i];
      } else if (p.bps < 8) {
        const uint32_t max = (1u << p.bps) - 1;
        const int per = 8 / p.bps;
        for (uint32_t x = 0; x < w; ++x) {
          const uint32_t v = (static_cast<uint32_t>(s[x / static_cast<uint32_t>(per)]) >> Shift(p.bps, x, per)) & max;
          const uint32_t g = v * 255 / max;
          out[x] = static_cast<uint8_t>(white ? 255 - g : g);
        }
      } else if (p.bps == 8) {
        for (uint32_t x = 0; x < w; ++x) {
          const uint8_t v = s[x * spp];
          out[x] = white ? static_cast<uint8_t>(255 - v) : v;
          if (alpha) alpha[x] = s[x * spp + 1];
        }
        if (alpha && p.alpha == 1)
          for (uint32_t x = 0; x < w; ++x) out[x] = Unpremultiply(out[x], alpha[x]);
      } else {
        const auto* s16 = reinterpret_cast<const uint16_t*>(s);
        auto* o16 = reinterpret_cast<uint16_t*>(out);
        for (uint32_t x = 0; x < w; ++x) {
          uint16_t v;
          std::memcpy(&v, s16 + x * spp, 2);
          v = white ? static_cast<uint16_t>(65535 - v) : v;
          if (alpha) {
            uint16_t a;
            std::memcpy(&a, s16 + x * spp + 1, 2);
            alpha[x] = static_cast<uint8_t>(a >> 8);
            if (p.alpha == 1) v = a ? static_cast<uint16_t>(std::min<uint32_t>(65535, v * 65535u / a)) : 0;
          }
          std::memcpy(o16 + x, &v, 2);
        }
      }
      break;
    case PHOTOMETRIC_PALETTE: {
      const int per = 8 / p.bps;
      const uint32_t max = (1u << p.bps) - 1;
      for (uint32_t x = 0; x < w; ++x)
        out[x] = p.bps == 8 ? s[x]
                            : static_cast<uint8_t>((static_cast<uint32_t>(s[x / static_cast<uint32_t>(per)]) >> Shift(p.bps, x, per)) & max);
      break;
    }
    case PHOTOMETRIC_RGB:
      if (p.bps == 8) {
        for (uint32_t x = 0; x < w; ++x) {
          const uint8_t* px = s + x * spp;
          uint8_t r = px[0], g = px[1], b = px[2];
          if (alpha) {
            const uint8_t a = px[3];
            alpha[x] = a;
            if (p.alpha == 1) {
              r = Unpremultiply(r, a);
              g = Unpremultiply(g, a);
              b = Unpremultiply(b, a);
            }
          }
          out[3 * x] = b;
          out[3 * x + 1] = g;
          out[3 * x + 2] = r;
        }
      } else {
        for (uint32_t x = 0; x < w; ++x) {
          uint16_t v[4] = {0, 0, 0, 65535};
          std::memcpy(v, s + 2 * x * spp, 2 * std::min<std::size_t>(spp, 4));
          if (alpha) {
            alpha[x] = static_cast<uint8_t>(v[3] >> 8);
            if (p.alpha == 1)
              for (int c = 0; c < 3; ++c)
                v[c] = v[3] ? static_cast<uint16_t>(std::min<uint32_t>(65535, v[c] * 65535u / v[3])) : 0;
          }
          std::memcpy(out + 6 * x, v, 6);
        }
      }
      break;
    case PHOTOMETRIC_SEPARATED:
      for (uint32_t x = 0; x < w; ++x)
        for (int c = 0; c < 4; ++c) out[4 * x + static_cast<uint32_t>(c)] = static_cast<uint8_t>(255 - s[x * spp + static_cast<std::size_t>(c)]);
      break;
    default: break;
  }
}

TPxPixelFormat DirectFormat(const TPage& p) {
  switch (p.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK: return p.bps == 1 ? px1g : p.bps == 16 ? px16g : px8g;
    case PHOTOMETRIC_PALETTE: return px8p;
    case PHOTOMETRIC_RGB: return p.bps == 16 ? px48RGB : px24RGB;
    default: return pxCMYK;
  }
}

// The bytes of a page's bitmap and, when it has one, its alpha companion.
int64_t PageBytesOf(const TPxBitmap& Page, const TPxBitmap* Alpha) {
  return ImageBytes(Page.Width(), Page.Height(), Page.PixelFormat()) +
         (Alpha ? static_cast<int64_t>(Page.Width()) * Page.Height() : 0);
}

// Reads the page's rows in order and hands each to Row(planes, y): planes[i] is the row of plane
// i when the planes are stored apart, planes[0] the row of whole pixels otherwise. PageBytes: what
// the page already made holds (PageBytesOf), for the bands are held beside it.
template <typename F>
void ForEachRow(const TTiff& t, const TPage& p, int64_t PageBytes, F&& Row) {
  TIFF* tif = t.get();
  const bool separate = p.planar == PLANARCONFIG_SEPARATE && p.spp > 1;
  const uint16_t planes = separate ? p.spp : 1;
  const uint64_t rowBytes = static_cast<uint64_t>(TIFFScanlineSize64(tif));  // of one plane when separate
  if (rowBytes == 0) t.Fail("bad row size");
  const uint64_t pixelRow = separate ? rowBytes * planes : rowBytes;
  if (pixelRow > (static_cast<uint64_t>(p.w) + 1) * 16 * std::max<uint64_t>(2, (p.bps + 7u) / 8)) t.Fail("bad row size");
  std::vector<uint8_t> buf;
  std::vector<const uint8_t*> rows(planes);
  std::vector<std::vector<uint8_t>> band(planes);
  const int64_t pageBytes = PageBytes;
  if (TIFFIsTiled(tif)) {
    uint32_t tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    const uint64_t tileRow = static_cast<uint64_t>(TIFFTileRowSize64(tif));
    const uint64_t tileSize = static_cast<uint64_t>(TIFFTileSize64(tif));
    if (tw == 0 || th == 0 || tileRow == 0 || tileSize == 0 || th > (1u << 24) ||
        tileSize > rowBytes * static_cast<uint64_t>(std::min<uint32_t>(th, p.h)) * 4 + (1u << 24))
      t.Fail("bad tile size");
    const uint32_t bandRows = std::min(th, p.h);
    // Whole tile rows of the image: tiles may reach past the right edge.
    const uint64_t tilesAcross = (p.w + tw - 1) / tw;
    const uint64_t bandStride = tilesAcross * tileRow;
    CheckLoadMemory("TIFF", pageBytes + static_cast<int64_t>(bandStride * bandRows * planes + tileSize), "the page and its tiles");
    for (auto& b : band) b.resize(static_cast<std::size_t>(bandStride * bandRows));
    buf.resize(static_cast<std::size_t>(tileSize));
    for (uint32_t ty = 0; ty < p.h; ty += th) {
      for (uint16_t sp = 0; sp < planes; ++sp) {
        for (uint64_t tx = 0; tx < tilesAcross; ++tx) {
          const uint32_t x0 = static_cast<uint32_t>(tx * tw);
          if (TIFFReadTile(tif, buf.data(), x0, ty, 0, sp) < 0) t.Fail("cannot read tile");
          for (uint32_t r = 0; r < bandRows; ++r)
            std::memcpy(band[sp].data() + r * bandStride + tx * tileRow, buf.data() + r * tileRow,
                        static_cast<std::size_t>(tileRow));
        }
      }
      for (uint32_t r = 0; r < bandRows && ty + r < p.h; ++r) {
        for (uint16_t sp = 0; sp < planes; ++sp) rows[sp] = band[sp].data() + r * bandStride;
        Row(rows.data(), ty + r);
      }
    }
  } else {
    uint32_t rps = Field<uint32_t>(tif, TIFFTAG_ROWSPERSTRIP, p.h);
    if (rps == 0 || rps > p.h) rps = p.h;
    CheckLoadMemory("TIFF", pageBytes + static_cast<int64_t>(rowBytes * rps * planes), "the page and its strips");
    for (auto& b : band) b.resize(static_cast<std::size_t>(rowBytes * rps));
    const uint32_t perPlane = static_cast<uint32_t>((static_cast<uint64_t>(p.h) + rps - 1) / rps);
    if (static_cast<uint64_t>(TIFFNumberOfStrips(tif)) < static_cast<uint64_t>(perPlane) * planes) t.Fail("missing strips");
    for (uint32_t st = 0; st < perPlane; ++st) {
      const uint32_t rows_ = std::min<uint32_t>(rps, p.h - st * rps);
      for (uint16_t sp = 0; sp < planes; ++sp) {
        const tmsize_t got = TIFFReadEncodedStrip(tif, st + sp * perPlane, band[sp].data(), static_cast<tmsize_t>(rowBytes * rows_));
        if (got < 0) t.Fail("cannot read strip " + std::to_string(st));
        if (static_cast<uint64_t>(got) < rowBytes * rows_)
          std::memset(band[sp].data() + got, 0, static_cast<std::size_t>(rowBytes * rows_ - static_cast<uint64_t>(got)));
      }
      for (uint32_t r = 0; r < rows_; ++r) {
        for (uint16_t sp = 0; sp < planes; ++sp) rows[sp] = band[sp].data() + r * rowBytes;
        Row(rows.data(), st * rps + r);
      }
    }
  }
}

void ReadDirect(const TTiff& t, const TPage& p, TPxBitmap& bmp) {
  TIFF* tif = t.get();
  const int32_t w = static_cast<int32_t>(p.w), h = static_cast<int32_t>(p.h);
  AllocateImage("TIFF", bmp, w, h, DirectFormat(p));
  TPxBitmap* alpha = nullptr;
  const bool wantAlpha = p.alpha != 0 && p.spp > p.colorSamples && p.bps >= 8;
  if (wantAlpha) {
    alpha = bmp.AlphaChannel();
    if (!alpha || alpha->Width() != w) DecodeFail("TIFF", "out of memory");
  }
  if (p.photometric == PHOTOMETRIC_PALETTE) {
    uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b)) t.Fail("palette image without a colour map");
    const int n = 1 << p.bps;
    // Some writers store 8-bit values in the 16-bit map: then no entry exceeds 255.
    bool eight = true;
    for (int i = 0; i < n; ++i) eight = eight && r[i] < 256 && g[i] < 256 && b[i] < 256;
    for (int i = 0; i < n; ++i) {
      auto C = [&](uint16_t v) { return static_cast<uint8_t>(eight ? v : v >> 8); };
      bmp.SetPalette(i, TRGB{C(b[i]), C(g[i]), C(r[i])});
    }
    bmp.SetPaletteUsed(n);
  }
  // Planes stored apart are interleaved into rows of whole pixels.
  const bool separate = p.planar == PLANARCONFIG_SEPARATE && p.spp > 1;
  const std::size_t sampleBytes = p.bps / 8;
  std::vector<uint8_t> rowBuf(separate ? static_cast<std::size_t>(p.w) * p.spp * sampleBytes : 0);
  ForEachRow(t, p, PageBytesOf(bmp, alpha), [&](const uint8_t* const* planes, uint32_t y) {
    if (separate) {
      for (uint16_t sp = 0; sp < p.spp; ++sp)
        for (uint32_t x = 0; x < p.w; ++x)
          std::memcpy(rowBuf.data() + (static_cast<std::size_t>(x) * p.spp + sp) * sampleBytes, planes[sp] + x * sampleBytes,
                      sampleBytes);
    }
    uint8_t* a = alpha ? alpha->Scanline(static_cast<int32_t>(y)) : nullptr;
    ConvertRow(p, separate ? rowBuf.data() : planes[0], bmp.Scanline(static_cast<int32_t>(y)), a);
  });
  if (alpha) alpha->SyncFull();
}

// Sample s of pixel x of a row (planes as ForEachRow gives them). Samples of 16, 24, 32 and 64 bits
// come in the machine's byte order (libtiff swaps them), other depths packed first bit highest.
class TSamples {
 public:
  explicit TSamples(const TPage& p)
      : fBps(p.bps), fSpp(p.spp), fColour(static_cast<uint32_t>(p.colorSamples)),
        fSeparate(p.planar == PLANARCONFIG_SEPARATE && p.spp > 1), fFormat(p.sampleFormat),
        fMax(fFormat == SAMPLEFORMAT_IEEEFP ? 1
             : fFormat == SAMPLEFORMAT_INT  ? (uint64_t{1} << (p.bps - 1)) - 1
                                            : (uint64_t{1} << p.bps) - 1) {}
  // Floating-point colour samples from Lo to Hi span the full scale (alpha always 0 to 1).
  void SetRange(double Lo, double Hi) {
    fLo = Lo;
    fHi = Hi;
  }
  // A floating-point sample as stored.
  double Value(const uint8_t* const* planes, uint32_t x, uint32_t s) const { return Float(Raw(planes, x, s)); }
  // As a fraction of full scale: integers over 0 .. max (negative ones are 0), floating point over
  // the range; clamped to 0 .. 1, NaN as 0.
  double Fraction(const uint8_t* const* planes, uint32_t x, uint32_t s) const {
    const uint64_t raw = Raw(planes, x, s);
    if (fFormat == SAMPLEFORMAT_IEEEFP) return Clamp(s < fColour ? (Float(raw) - fLo) / (fHi - fLo) : Float(raw));
    if (fFormat == SAMPLEFORMAT_INT && (raw >> (fBps - 1)) & 1) return 0.0;
    return static_cast<double>(raw) / static_cast<double>(fMax);
  }
  // The same at 16 bits; integers are scaled exactly, rounded.
  uint16_t Word(const uint8_t* const* planes, uint32_t x, uint32_t s) const {
    if (fFormat == SAMPLEFORMAT_IEEEFP) return static_cast<uint16_t>(std::lround(Fraction(planes, x, s) * 65535.0));
    const uint64_t raw = Raw(planes, x, s);
    if (fFormat == SAMPLEFORMAT_INT && (raw >> (fBps - 1)) & 1) return 0;
    return static_cast<uint16_t>((raw * 65535 + fMax / 2) / fMax);
  }

 private:
  uint64_t Raw(const uint8_t* const* planes, uint32_t x, uint32_t s) const {
    const uint8_t* row = fSeparate ? planes[s] : planes[0];
    const uint64_t index = fSeparate ? x : static_cast<uint64_t>(x) * fSpp + s;
    if (fBps == 16 || fBps == 24 || fBps == 32 || fBps == 64) {
      uint64_t v = 0;
      std::memcpy(&v, row + index * (fBps / 8u), fBps / 8u);  // little-endian machine
      return v;
    }
    uint64_t v = 0;
    const uint64_t bit = index * fBps;
    for (uint32_t i = 0; i < fBps; ++i) {
      const uint64_t b = bit + i;
      v = v << 1 | ((row[b >> 3] >> (7 - (b & 7))) & 1u);
    }
    return v;
  }
  double Float(uint64_t raw) const {
    if (fBps == 64) {
      double d;
      std::memcpy(&d, &raw, 8);
      return d;
    }
    if (fBps == 32) {
      const uint32_t r32 = static_cast<uint32_t>(raw);
      float f;
      std::memcpy(&f, &r32, 4);
      return f;
    }
    // Half precision: sign, 5 exponent bits, 10 fraction bits.
    const int e = static_cast<int>((raw >> 10) & 31);
    const double m = static_cast<double>(raw & 1023);
    const double v = e == 0 ? std::ldexp(m, -24) : e == 31 ? (m != 0.0 ? NAN : INFINITY) : std::ldexp(m + 1024, e - 25);
    return (raw & 0x8000) ? -v : v;
  }
  static double Clamp(double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); }

  uint32_t fBps, fSpp, fColour;
  bool fSeparate;
  uint16_t fFormat;
  uint64_t fMax;
  double fLo = 0.0, fHi = 1.0;
};

// The values that span the full scale of a floating-point page: those its sample-value tags
// give, else 0 to 1 (below 0 is black), unless a colour sample goes beyond 1: then the lowest
// value (or 0) to the highest, so that pictures stored as 0 to 255, or around 0, still show.
std::pair<double, double> FloatRange(const TTiff& t, const TPage& p, int64_t PageBytes, const TSamples& samples) {
  double lo = 0.0, hi = 0.0;
  if (TIFFGetField(t.get(), TIFFTAG_SMINSAMPLEVALUE, &lo) && TIFFGetField(t.get(), TIFFTAG_SMAXSAMPLEVALUE, &hi) &&
      std::isfinite(lo) && std::isfinite(hi) && hi > lo)
    return {lo, hi};
  lo = 0.0;
  hi = 1.0;
  ForEachRow(t, p, PageBytes, [&](const uint8_t* const* planes, uint32_t) {
    for (uint32_t x = 0; x < p.w; ++x)
      for (uint32_t c = 0; c < static_cast<uint32_t>(p.colorSamples); ++c) {
        const double v = samples.Value(planes, x, c);
        if (std::isfinite(v)) {
          lo = std::min(lo, v);
          hi = std::max(hi, v);
        }
      }
  });
  return hi > 1.0 ? std::pair{lo, hi} : std::pair{0.0, 1.0};
}

TPxPixelFormat WideFormat(const TPage& p) {
  if (p.photometric == PHOTOMETRIC_SEPARATED) return pxCMYK;
  if (p.photometric == PHOTOMETRIC_RGB) return px48RGB;
  return p.sampleFormat == SAMPLEFORMAT_IEEEFP ? px32f : px16g;
}

void ReadWide(const TTiff& t, const TPage& p, TPxBitmap& bmp) {
  const int32_t w = static_cast<int32_t>(p.w), h = static_cast<int32_t>(p.h);
  const TPxPixelFormat format = WideFormat(p);
  AllocateImage("TIFF", bmp, w, h, format);
  TPxBitmap* alpha = nullptr;
  if (p.alpha != 0 && p.spp > p.colorSamples) {
    alpha = bmp.AlphaChannel();
    if (!alpha || alpha->Width() != w) DecodeFail("TIFF", "out of memory");
  }
  TSamples samples(p);
  if (p.sampleFormat == SAMPLEFORMAT_IEEEFP) {
    const auto [lo, hi] = FloatRange(t, p, PageBytesOf(bmp, alpha), samples);
    samples.SetRange(lo, hi);
  }
  const bool white = p.photometric == PHOTOMETRIC_MINISWHITE;
  const uint32_t a = static_cast<uint32_t>(p.colorSamples);  // the alpha sample
  ForEachRow(t, p, PageBytesOf(bmp, alpha), [&](const uint8_t* const* planes, uint32_t y) {
    uint8_t* out = bmp.Scanline(static_cast<int32_t>(y));
    uint8_t* alphaRow = alpha ? alpha->Scanline(static_cast<int32_t>(y)) : nullptr;
    for (uint32_t x = 0; x < p.w; ++x) {
      const uint16_t av = alphaRow ? samples.Word(planes, x, a) : 65535;
      if (alphaRow) alphaRow[x] = static_cast<uint8_t>(av >> 8);
      const bool premultiplied = alphaRow && p.alpha == 1;
      if (format == px32f) {
        double v = samples.Fraction(planes, x, 0);
        if (white) v = 1.0 - v;
        if (premultiplied) v = av ? std::min(1.0, v * 65535.0 / av) : 0.0;
        const float f = static_cast<float>(v);
        std::memcpy(out + 4 * x, &f, 4);
      } else if (format == pxCMYK) {
        for (uint32_t c = 0; c < 4; ++c) out[4 * x + c] = static_cast<uint8_t>(255 - (samples.Word(planes, x, c) >> 8));
      } else {
        const uint32_t n = format == px48RGB ? 3 : 1;
        for (uint32_t c = 0; c < n; ++c) {
          uint32_t v = samples.Word(planes, x, c);
          if (white) v = 65535 - v;
          if (premultiplied) v = av ? std::min<uint32_t>(65535, v * 65535u / av) : 0;
          const uint16_t v16 = static_cast<uint16_t>(v);
          std::memcpy(out + 2 * (n * x + c), &v16, 2);
        }
      }
    }
  });
  if (alpha) alpha->SyncFull();
}

// Everything else: libtiff's RGBA reader, rows in the file's own order so that the orientation
// is applied once, by the loader.
void ReadRgba(const TTiff& t, const TPage& p, TPxBitmap& bmp) {
  TIFF* tif = t.get();
  char emsg[1024] = {};
  if (!TIFFRGBAImageOK(tif, emsg)) DecodeFail("TIFF", emsg[0] ? emsg : "unsupported image");
  TIFFRGBAImage img{};
  if (!TIFFRGBAImageBegin(&img, tif, 0, emsg)) DecodeFail("TIFF", emsg[0] ? emsg : "unsupported image");
  struct TEnd {
    TIFFRGBAImage* i;
    ~TEnd() { TIFFRGBAImageEnd(i); }
  } end{&img};
  img.req_orientation = p.orientation >= 1 && p.orientation <= 8 ? p.orientation : ORIENTATION_TOPLEFT;
  const int32_t w = static_cast<int32_t>(p.w), h = static_cast<int32_t>(p.h);
  // The library's 32-bit pixels, then the page with its alpha.
  CheckLoadMemory("TIFF", static_cast<int64_t>(w) * h * 8, "the page read as RGBA");
  std::vector<uint32_t> raster(static_cast<std::size_t>(p.w) * p.h);
  if (!TIFFRGBAImageGet(&img, raster.data(), p.w, p.h)) t.Fail("cannot read image");
  AllocateImage("TIFF", bmp, w, h, px24RGB);
  const bool hasAlpha = img.alpha != 0;
  TPxBitmap* alpha = hasAlpha ? bmp.AlphaChannel() : nullptr;
  if (hasAlpha && (!alpha || alpha->Width() != w)) DecodeFail("TIFF", "out of memory");
  for (int32_t y = 0; y < h; ++y) {
    const uint32_t* s = raster.data() + static_cast<std::size_t>(y) * p.w;
    uint8_t* out = bmp.Scanline(y);
    uint8_t* a = alpha ? alpha->Scanline(y) : nullptr;
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t v = s[x];
      uint8_t r = static_cast<uint8_t>(TIFFGetR(v)), g = static_cast<uint8_t>(TIFFGetG(v)),
              b = static_cast<uint8_t>(TIFFGetB(v));
      if (a) {
        const uint8_t av = static_cast<uint8_t>(TIFFGetA(v));
        a[x] = av;
        // The RGBA reader premultiplies: undo it for the companion model.
        r = Unpremultiply(r, av);
        g = Unpremultiply(g, av);
        b = Unpremultiply(b, av);
      }
      out[3 * x] = b;
      out[3 * x + 1] = g;
      out[3 * x + 2] = r;
    }
  }
  if (alpha) alpha->SyncFull();
}

class TTiffDecoder : public TPxFormatDecoder {
 public:
  TIOFileType FileType() const override { return ioTIFF; }
  bool Sniff(TPxBytes Data) const override { return LooksLikeTiff(Data); }
  int32_t Count(TPxBytes Data) const override {
    const TTiff t(Data);
    const std::size_t n = Pages(t.get()).size();
    if (n == 0) t.Fail("no pages");
    return static_cast<int32_t>(n);
  }
  void Decode(TPxBytes Data, const TIOParams& Options, int32_t First, bool Single, TPxImageSink& Sink) const override {
    if (!LooksLikeTiff(Data)) DecodeFail("TIFF", "not a TIFF file");
    const TTiff t(Data);
    const std::vector<tdir_t> pages = Pages(t.get());
    const int32_t count = static_cast<int32_t>(pages.size());
    if (count == 0) t.Fail("no pages");
    TPxLoadPixels load("TIFF");
    for (int32_t i = First; i < count; ++i) {
      if (!TIFFSetDirectory(t.get(), pages[static_cast<std::size_t>(i)])) t.Fail("cannot read page " + std::to_string(i));
      const TPage p = Describe(t.get());
      CheckImageSize("TIFF", p.w, p.h);
      load.Add(p.w, p.h);
      // Samples beyond colour and alpha are never shown; a crafted count would only inflate rows.
      if (p.spp > 16) DecodeFail("TIFF", std::to_string(p.spp) + " samples per pixel");
      TPxBitmap& bmp = Sink.Target(i);
      if (Direct(p))
        ReadDirect(t, p, bmp);
      else if (Wide(p))
        ReadWide(t, p, bmp);
      else
        ReadRgba(t, p, bmp);
      AttachIccProfile(bmp, Iccp(t.get()));
      TIOParams facts = Options;
      facts.FileType = ioTIFF;
      facts.ImageIndex = i;
      facts.ImageCount = count;
      facts.Width = facts.OriginalWidth = bmp.Width();
      facts.Height = facts.OriginalHeight = bmp.Height();
      facts.BitsPerSample = p.bps;
      facts.SamplesPerPixel = p.spp;
      facts.Orientation = p.orientation >= 1 && p.orientation <= 8 ? p.orientation : 1;
      if (!Sink.Done(i, facts) || Single) return;
    }
  }
};

}  // namespace
}  // namespace pixmora

PIXMORA_READER_ENTRY(tiff, pixmora::TTiffDecoder)
