// TIFF through libtiff: every page (reduced-resolution subfiles are not pages), striped and
// tiled, every compression libtiff reads. Bilevel pages become px1g, gray px8g/px16g, RGB
// px24RGB/px48RGB, palettes px8p, CMYK pxCMYK, alpha (associated or not) the companion; the rest
// (YCbCr, LogLuv, planar, float, ...) go through libtiff's RGBA reader as px24RGB.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "image/global_settings.h"
#include "io/bitmap_target.h"
#include "io/format_decoder.h"

namespace pixmora {

namespace {

// The memory file that libtiff reads through the callbacks below. data is borrowed, so the
// caller's bytes must outlive the open handle. pos may lie past size after a seek.
struct TMemory {
  const uint8_t* data;
  toff_t size;
  toff_t pos;
  std::string error;
};

// Copies at most what is left and moves pos on by that much. With 100 bytes in all and pos at 90,
// a request for 20 returns 10 and the next one returns 0, which libtiff sees as a short read.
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
  // The test comes before the sum because toff_t is unsigned and would wrap to a small,
  // valid-looking position. A target past the end is accepted, and ReadProc then returns 0 there.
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

int ErrorHandler(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* m = static_cast<TMemory*>(user);
  // Only the first message is kept, since later ones tend to be consequences of it. It stays for
  // the life of the handle, and vsnprintf cuts it to the 512-byte buffer.
  if (m->error.empty()) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    m->error = std::string(module ? module : "TIFF") + ": " + buf;
  }
  // Nonzero tells libtiff the message has been dealt with, so its global handler is not called as
  // well.
  return 1;
}
int WarningHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

// An open file over memory, with libtiff's messages kept for the reason of a failure.
class TTiff {
 public:
  // libtiff keeps the address of fMem as its client handle and as the error handler's user data,
  // so the object must stay where it was built while the file is open.
  explicit TTiff(TPxBytes data) {
    fMem = {data.data(), data.size(), 0, {}};
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, ErrorHandler, &fMem);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, WarningHandler, &fMem);
    // libtiff's own buffers (strips, tiles, directory arrays) stay below 256 MiB each.
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(256) << 20);
    // The m in the mode turns memory mapping off, so libtiff fetches its data through ReadProc and
    // SeekProc into buffers of its own. Opening also reads the first directory, on which Pages
    // relies.
    fTif.reset(TIFFClientOpenExt("memory", "rm", &fMem, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc,
                                 UnmapProc, opts));
    TIFFOpenOptionsFree(opts);
    if (!fTif) Fail("cannot open");
  }
  TIFF* get() const { return fTif.get(); }
  // Prefers the message libtiff left in fMem, as it names the actual cause; what is used only when
  // nothing was reported. It throws rather than returning, so callers need no code after it.
  [[noreturn]] void Fail(const std::string& what) const {
    DecodeFail("TIFF", fMem.error.empty() ? what : fMem.error);
  }

 private:
  TMemory fMem{};
  // Declared after fMem so that it is destroyed first: TIFFClose may still call back into fMem.
  std::unique_ptr<TIFF, TCloser> fTif;
};

// Directory numbers of the pages: every directory but reduced-resolution ones.
std::vector<tdir_t> Pages(TIFF* tif) {
  std::vector<tdir_t> pages;
  tdir_t dir = 0;
  // The test is at the bottom because directory 0 is already current after the open. The walk
  // leaves the last directory it read current, so a caller must select a page with
  // TIFFSetDirectory before reading its tags.
  do {
    uint32_t subfile = 0;
    // Without the tag subfile stays 0, and the directory counts as a page.
    TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &subfile);
    if (!(subfile & FILETYPE_REDUCEDIMAGE)) pages.push_back(dir);
    // Skipped directories are counted too, because the stored values are directory numbers and not
    // page indexes. With a thumbnail as directory 1 of three, the result is {0, 2}.
    ++dir;
    // Bounds the walk over a very long chain: it ends after 65001 directories, keeping the pages
    // found so far.
    if (dir > 65000) break;
  } while (TIFFReadDirectory(tif));
  return pages;
}

// Reads a tag with libtiff's default when the file lacks it, and fallback when libtiff has none
// either. T must be the exact type libtiff stores for the tag, since the value is written through
// an untyped pointer.
template <typename T>
T Field(TIFF* tif, ttag_t tag, T fallback) {
  T v = fallback;
  if (!TIFFGetFieldDefaulted(tif, tag, &v)) return fallback;
  return v;
}

// The tags of one page that choose the reading path and the bitmap format. colorSamples is the
// number of leading samples that carry colour; when alpha is not 0, the sample right after them is
// the alpha.
struct TPage {
  uint32_t w = 0, h = 0;
  uint16_t bps = 1, spp = 1, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG;
  uint16_t sampleFormat = SAMPLEFORMAT_UINT, inkset = INKSET_CMYK, orientation = ORIENTATION_TOPLEFT;
  int colorSamples = 1;
  int alpha = 0;  // 0 none, 1 associated, 2 unassociated
};

// Describes the directory that is current, so TIFFSetDirectory must come first. Width and height
// stay 0 when their tags are missing.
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
  // Photometric has no library default, so a missing tag is inferred from the sample count: three
  // or more samples are taken as RGB, fewer as gray with 0 as black.
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &p.photometric))
    p.photometric = p.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  p.colorSamples = p.photometric == PHOTOMETRIC_RGB ? 3 : p.photometric == PHOTOMETRIC_SEPARATED ? 4 : 1;
  uint16_t extra = 0;
  uint16_t* types = nullptr;
  // Only the first extra sample can be alpha, because ConvertRow looks for it directly behind the
  // colour. RGB with 5 samples whose first extra is unassociated alpha gives alpha 2 and a fifth
  // sample that is ignored.
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra, &types) && extra > 0 && types &&
      p.spp > p.colorSamples && (types[0] == EXTRASAMPLE_ASSOCALPHA || types[0] == EXTRASAMPLE_UNASSALPHA))
    p.alpha = types[0] == EXTRASAMPLE_ASSOCALPHA ? 1 : 2;
  return p;
}

// True when the direct path reads this page.
bool Direct(const TPage& p) {
  if (p.sampleFormat != SAMPLEFORMAT_UINT && p.sampleFormat != SAMPLEFORMAT_VOID) return false;
  // Separate planes are interleaved by copying whole bytes, which cannot work for samples packed
  // several to a byte.
  if (p.planar != PLANARCONFIG_CONTIG && p.spp > 1 && p.bps != 8 && p.bps != 16) return false;
  if (p.spp < p.colorSamples) return false;
  switch (p.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
      // Packed gray must be a lone sample, as ConvertRow steps through it by pixel and not by
      // sample. At 8 and 16 bits extra samples are stepped over.
      return (p.bps == 1 && p.spp == 1) || ((p.bps == 2 || p.bps == 4) && p.spp == 1) || p.bps == 8 || p.bps == 16;
    case PHOTOMETRIC_PALETTE: return p.spp == 1 && (p.bps == 1 || p.bps == 2 || p.bps == 4 || p.bps == 8);
    case PHOTOMETRIC_RGB: return p.bps == 8 || p.bps == 16;
    // Other ink sets, 16-bit CMYK and CMYK with alpha are left to the RGBA reader.
    case PHOTOMETRIC_SEPARATED: return p.inkset == INKSET_CMYK && p.bps == 8 && p.alpha == 0;
    default: return false;
  }
}

// Colour from a sample premultiplied by its alpha (truncated, as other readers do).
uint8_t Unpremultiply(uint8_t c, uint8_t a) {
  // Zero alpha holds no recoverable colour and would divide by zero. Otherwise 64 under alpha 128
  // gives 64 * 255 / 128 = 127, and a colour above its alpha, such as 200 under 100, gives 510 and
  // is held at 255.
  if (a == 0) return 0;
  const uint32_t v = static_cast<uint32_t>(c) * 255 / a;
  return static_cast<uint8_t>(v > 255 ? 255 : v);
}

// Bit position of pixel x in its byte, for samples of bps bits, per to a byte, first at the top.
inline uint32_t Shift(uint16_t bps, uint32_t x, int per) {
  // With 2-bit samples, four to a byte, pixel 5 is the second in its byte: 8 - 2 * (1 + 1) = 4, so
  // it sits in bits 5 and 4.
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
        // Eight pixels move at a time, so the unused bits of the last byte are copied, or
        // inverted, along with the rest. A width of 10 takes 2 bytes.
        const std::size_t n = (w + 7) / 8;
        for (std::size_t i = 0; i < n; ++i) out[i] = white ? static_cast<uint8_t>(~s[i]) : s[i];
      } else if (p.bps < 8) {
        const uint32_t max = (1u << p.bps) - 1;
        const int per = 8 / p.bps;
        for (uint32_t x = 0; x < w; ++x) {
          const uint32_t v = (static_cast<uint32_t>(s[x / static_cast<uint32_t>(per)]) >> Shift(p.bps, x, per)) & max;
          // Stretches the range so that the top value becomes 255: the 4-bit value 9 gives 9 * 255
          // / 15 = 153, or 102 when white is zero.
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
          // The samples go through memcpy because a byte row need not be aligned for 16-bit
          // access.
          std::memcpy(&v, s16 + x * spp, 2);
          v = white ? static_cast<uint16_t>(65535 - v) : v;
          if (alpha) {
            uint16_t a;
            std::memcpy(&a, s16 + x * spp + 1, 2);
            alpha[x] = static_cast<uint8_t>(a >> 8);
            // The product is computed unsigned and just fits 32 bits: 65535 * 65535 is 4294836225.
            // The division uses the full 16-bit alpha, while the companion receives only its high
            // byte.
            if (p.alpha == 1) v = a ? static_cast<uint16_t>(std::min<uint32_t>(65535, v * 65535u / a)) : 0;
          }
          std::memcpy(o16 + x, &v, 2);
        }
      }
      break;
    case PHOTOMETRIC_PALETTE: {
      // Indexes are unpacked but not stretched as gray is: a 4-bit 9 stays 9, since it has to
      // match the palette entry set in ReadDirect.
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
          // 8-bit colour is stored blue first in the bitmap, the reverse of the file.
          out[3 * x] = b;
          out[3 * x + 1] = g;
          out[3 * x + 2] = r;
        }
      } else {
        for (uint32_t x = 0; x < w; ++x) {
          // The preset alpha stands for opaque when the file has just three samples. The copy
          // takes at most four, so further samples cannot overrun v.
          uint16_t v[4] = {0, 0, 0, 65535};
          std::memcpy(v, s + 2 * x * spp, 2 * std::min<std::size_t>(spp, 4));
          if (alpha) {
            alpha[x] = static_cast<uint8_t>(v[3] >> 8);
            if (p.alpha == 1)
              for (int c = 0; c < 3; ++c)
                v[c] = v[3] ? static_cast<uint16_t>(std::min<uint32_t>(65535, v[c] * 65535u / v[3])) : 0;
          }
          // Unlike the 8-bit case, 48-bit pixels keep the file's red, green, blue order. Six bytes
          // leave the alpha out.
          std::memcpy(out + 6 * x, v, 6);
        }
      }
      break;
    case PHOTOMETRIC_SEPARATED:
      // The bitmap holds the complement of the file's ink amounts: no ink, 0 in the file, becomes
      // 255.
      for (uint32_t x = 0; x < w; ++x)
        for (int c = 0; c < 4; ++c) out[4 * x + static_cast<uint32_t>(c)] = static_cast<uint8_t>(255 - s[x * spp + static_cast<std::size_t>(c)]);
      break;
    default: break;
  }
}

// Gives the right answer only for pages Direct accepts: 2-bit and 4-bit gray widen to px8g, and
// whatever is not gray, palette or RGB is taken as CMYK.
TPxPixelFormat DirectFormat(const TPage& p) {
  switch (p.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK: return p.bps == 1 ? px1g : p.bps == 16 ? px16g : px8g;
    case PHOTOMETRIC_PALETTE: return px8p;
    case PHOTOMETRIC_RGB: return p.bps == 16 ? px48RGB : px24RGB;
    default: return pxCMYK;
  }
}

// Allocates the bitmap, then reads the page a band at a time, a band being one strip or one row of
// tiles, and converts it row by row. Bands reuse the same buffers, so each must be emitted before
// the next is read.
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
    // One entry above 255 in any channel makes the whole map 16-bit. The value 51200 then becomes
    // 51200 >> 8 = 200, whereas in an 8-bit map 200 is stored as it is.
    for (int i = 0; i < n; ++i) eight = eight && r[i] < 256 && g[i] < 256 && b[i] < 256;
    for (int i = 0; i < n; ++i) {
      auto C = [&](uint16_t v) { return static_cast<uint8_t>(eight ? v : v >> 8); };
      bmp.SetPalette(i, TRGB{C(b[i]), C(g[i]), C(r[i])});
    }
    bmp.SetPaletteUsed(n);
  }
  // Planes stored apart are read plane by plane and interleaved into rows of whole pixels.
  const bool separate = p.planar == PLANARCONFIG_SEPARATE && p.spp > 1;
  const uint16_t planes = separate ? p.spp : 1;
  // This is 0 for packed samples. Only Interleave uses it, and Direct admits separate planes at 8
  // or 16 bits alone.
  const std::size_t sampleBytes = p.bps / 8;
  const uint64_t rowBytes = static_cast<uint64_t>(TIFFScanlineSize64(tif));  // of one plane when separate
  if (rowBytes == 0) t.Fail("bad row size");
  const uint64_t pixelRow = separate ? rowBytes * planes : rowBytes;
  // The ceiling is 16 samples of 2 bytes for each pixel, plus one pixel of slack, matching the
  // sample limit in Decode. At width 100 it is 3232 bytes, where 16-bit RGB needs 600.
  if (pixelRow > (static_cast<uint64_t>(p.w) + 1) * 16 * 2) t.Fail("bad row size");
  std::vector<uint8_t> buf, rowBuf(static_cast<std::size_t>(pixelRow));
  // Interleaves row r of each plane's band (planeRow bytes apart) into rowBuf.
  const auto Interleave = [&](const std::vector<std::vector<uint8_t>>& band, uint64_t planeStride, uint32_t r) {
    for (uint16_t sp = 0; sp < planes; ++sp) {
      // Sample sp of pixel x lands at (x * planes + sp) * sampleBytes: for 8-bit RGB, green of
      // pixel 2 goes to byte 7.
      const uint8_t* src = band[sp].data() + r * planeStride;
      for (uint32_t x = 0; x < p.w; ++x)
        std::memcpy(rowBuf.data() + (static_cast<std::size_t>(x) * planes + sp) * sampleBytes, src + x * sampleBytes,
                    sampleBytes);
    }
  };
  const auto Emit = [&](const uint8_t* row, uint32_t y) {
    uint8_t* a = alpha ? alpha->Scanline(static_cast<int32_t>(y)) : nullptr;
    ConvertRow(p, row, bmp.Scanline(static_cast<int32_t>(y)), a);
  };
  // One buffer for each plane; contiguous pages use just band[0].
  std::vector<std::vector<uint8_t>> band(planes);
  // The bands of strips or tiles are held beside the page.
  const int64_t pageBytes = ImageBytes(w, h, DirectFormat(p)) + (alpha ? static_cast<int64_t>(w) * h : 0);
  if (TIFFIsTiled(tif)) {
    uint32_t tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    const uint64_t tileRow = static_cast<uint64_t>(TIFFTileRowSize64(tif));
    const uint64_t tileSize = static_cast<uint64_t>(TIFFTileSize64(tif));
    // Sizes come from the file, so they are bounded before anything is allocated from them. A tile
    // may take four times the page's bytes over the same rows, plus 16 MiB, which leaves room for
    // small pages in large tiles.
    if (tw == 0 || th == 0 || tileRow == 0 || tileSize == 0 || th > (1u << 24) ||
        tileSize > rowBytes * static_cast<uint64_t>(std::min<uint32_t>(th, p.h)) * 4 + (1u << 24))
      t.Fail("bad tile size");
    // A tile taller than the page contributes only the page's rows: 100 rows of a 256-row tile for
    // a page 100 high.
    const uint32_t bandRows = std::min(th, p.h);
    // Whole tile rows of the image: tiles may reach past the right edge.
    const uint64_t tilesAcross = (p.w + tw - 1) / tw;
    // Usually wider than a page row. Two 64-pixel tiles of 8-bit RGB make 384 bytes, of which a
    // page 100 wide uses 300; ConvertRow stops at the page width, so the padding is never shown.
    const uint64_t bandStride = tilesAcross * tileRow;
    CheckLoadMemory("TIFF", pageBytes + static_cast<int64_t>(bandStride * bandRows * planes + tileSize), "the page and its tiles");
    for (auto& b : band) b.resize(static_cast<std::size_t>(bandStride * bandRows));
    buf.resize(static_cast<std::size_t>(tileSize));
    for (uint32_t ty = 0; ty < p.h; ty += th) {
      for (uint16_t sp = 0; sp < planes; ++sp) {
        for (uint64_t tx = 0; tx < tilesAcross; ++tx) {
          const uint32_t x0 = static_cast<uint32_t>(tx * tw);
          // The tile is named by the pixel at its top left and by its plane. Tiles are read whole,
          // so buf has the full tileSize even when fewer rows are kept.
          if (TIFFReadTile(tif, buf.data(), x0, ty, 0, sp) < 0) t.Fail("cannot read tile");
          for (uint32_t r = 0; r < bandRows; ++r)
            std::memcpy(band[sp].data() + r * bandStride + tx * tileRow, buf.data() + r * tileRow,
                        static_cast<std::size_t>(tileRow));
        }
      }
      // The last row of tiles may reach below the page. With 64-row tiles and a height of 100, the
      // second band starts at 64 and emits 36 rows.
      for (uint32_t r = 0; r < bandRows && ty + r < p.h; ++r) {
        if (separate) Interleave(band, bandStride, r);
        Emit(separate ? rowBuf.data() : band[0].data() + r * bandStride, ty + r);
      }
    }
  } else {
    uint32_t rps = Field<uint32_t>(tif, TIFFTAG_ROWSPERSTRIP, p.h);
    // A missing tag defaults to a huge value meaning a single strip. Clamping to the height keeps
    // the band no larger than the page.
    if (rps == 0 || rps > p.h) rps = p.h;
    CheckLoadMemory("TIFF", pageBytes + static_cast<int64_t>(rowBytes * rps * planes), "the page and its strips");
    for (auto& b : band) b.resize(static_cast<std::size_t>(rowBytes * rps));
    // Rounds up so that a short last strip counts: height 100 with 30 rows to a strip gives 4, the
    // last holding 10 rows. The sum is made in 64 bits so that it cannot wrap.
    const uint32_t perPlane = static_cast<uint32_t>((static_cast<uint64_t>(p.h) + rps - 1) / rps);
    if (static_cast<uint64_t>(TIFFNumberOfStrips(tif)) < static_cast<uint64_t>(perPlane) * planes) t.Fail("missing strips");
    for (uint32_t st = 0; st < perPlane; ++st) {
      const uint32_t rows = std::min<uint32_t>(rps, p.h - st * rps);
      for (uint16_t sp = 0; sp < planes; ++sp) {
        // Strips are numbered through all of one plane before the next: with 4 to a plane, strip 1
        // of plane 2 is number 9.
        const tmsize_t got = TIFFReadEncodedStrip(tif, st + sp * perPlane, band[sp].data(), static_cast<tmsize_t>(rowBytes * rows));
        if (got < 0) t.Fail("cannot read strip " + std::to_string(st));
        // A strip that decodes short is not an error. Its missing bytes are cleared, as the band
        // would otherwise still show rows of the strip before.
        if (static_cast<uint64_t>(got) < rowBytes * rows)
          std::memset(band[sp].data() + got, 0, static_cast<std::size_t>(rowBytes * rows - static_cast<uint64_t>(got)));
      }
      for (uint32_t r = 0; r < rows; ++r) {
        if (separate) Interleave(band, rowBytes, r);
        Emit(separate ? rowBuf.data() : band[0].data() + r * rowBytes, st * rps + r);
      }
    }
  }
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
  // Frees what TIFFRGBAImageBegin set up on every way out, including the exceptions thrown below.
  // It is created only after Begin has succeeded.
  struct TEnd {
    TIFFRGBAImage* i;
    ~TEnd() { TIFFRGBAImageEnd(i); }
  } end{&img};
  // Asking for the orientation the page already has keeps libtiff from flipping rows. Values
  // outside 1 to 8 become top-left, in step with the 1 that Decode reports for them.
  img.req_orientation = p.orientation >= 1 && p.orientation <= 8 ? p.orientation : ORIENTATION_TOPLEFT;
  const int32_t w = static_cast<int32_t>(p.w), h = static_cast<int32_t>(p.h);
  // The library's 32-bit pixels, then the page with its alpha.
  CheckLoadMemory("TIFF", static_cast<int64_t>(w) * h * 8, "the page read as RGBA");
  // The 8 bytes a pixel checked above are 4 here, 3 in the px24RGB page and 1 in the companion.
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
      // libtiff packs red in the lowest byte and alpha in the highest, so the macros are used
      // instead of reading bytes, whose order depends on the machine.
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

// Checks the byte-order mark and the version stored in that order: 42 for classic TIFF, 43 for
// BigTIFF. Eight bytes is the length of the classic header.
bool LooksLikeTiff(TPxBytes d) {
  if (d.size() < 8) return false;
  const bool ii = d[0] == 'I' && d[1] == 'I' && (d[2] == 42 || d[2] == 43) && d[3] == 0;
  const bool mm = d[0] == 'M' && d[1] == 'M' && d[2] == 0 && (d[3] == 42 || d[3] == 43);
  return ii || mm;
}

// Holds no state: Count and Decode each open the data anew, and both number pages through Pages,
// so an index below Count's result names the same page in Decode.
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
    // A First at or beyond the page count reads nothing and raises no error.
    for (int32_t i = First; i < count; ++i) {
      if (!TIFFSetDirectory(t.get(), pages[static_cast<std::size_t>(i)])) t.Fail("cannot read page " + std::to_string(i));
      const TPage p = Describe(t.get());
      // Runs before the readers cast the dimensions to int32_t and allocate from them.
      CheckImageSize("TIFF", p.w, p.h);
      load.Add(p.w, p.h);
      // Samples beyond colour and alpha are never shown; a crafted count would only inflate rows.
      if (p.spp > 16) DecodeFail("TIFF", std::to_string(p.spp) + " samples per pixel");
      TPxBitmap& bmp = Sink.Target(i);
      if (Direct(p))
        ReadDirect(t, p, bmp);
      else
        ReadRgba(t, p, bmp);
      // The caller's options are the base and the page's facts overwrite them. Bits and samples
      // are those of the file, not the bitmap: a 4-bit gray page reports 4 though it is held as
      // px8g.
      TIOParams facts = Options;
      facts.FileType = ioTIFF;
      facts.ImageIndex = i;
      facts.ImageCount = count;
      facts.Width = facts.OriginalWidth = bmp.Width();
      facts.Height = facts.OriginalHeight = bmp.Height();
      facts.BitsPerSample = p.bps;
      facts.SamplesPerPixel = p.spp;
      facts.Orientation = p.orientation >= 1 && p.orientation <= 8 ? p.orientation : 1;
      // The sink can end the loading early by returning false; Single ends it after one page.
      if (!Sink.Done(i, facts) || Single) return;
    }
  }
};

}  // namespace

// One decoder is built on the first call and shared afterwards, which works because it has no
// state to change.
const TPxFormatDecoder& TiffDecoder() {
  static const TTiffDecoder d;
  return d;
}

}  // namespace pixmora
