// The readers of raw, HEIF/AVIF, JPEG 2000, icons, Targa, PCX/DCX, WBMP, PSD, SVG and PDF, on the
// fixtures of io/fuzz/<format>/ (tools/make_format_fixtures.py writes them: a 64 x 48 gradient,
// pixel (x, y) = (4x, 5y, 128), unless the name says otherwise) and on small files built here.
#include <gtest/gtest.h>
#include <openjpeg.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image/global_settings.h"
#include "io/decoder.h"
#include "io/file_formats.h"

namespace pixmora {
namespace {

namespace fs = std::filesystem;
using TBytes = std::vector<uint8_t>;

TBytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return TBytes((std::istreambuf_iterator<char>(in)), {});
}

struct TLoaded {
  bool ok = false;
  std::string reason;
  TPxBitmap bitmap;
  TIOParams params;
};

TLoaded Load(TIOFileType type, const TBytes& data, TIOParams params = {}) {
  TLoaded r;
  r.params = params;
  r.ok = ReadImage(type, TPxBytes(data.data(), data.size()), r.bitmap, r.params, r.reason);
  return r;
}

TLoaded LoadFile(TIOFileType type, const std::string& path, TIOParams params = {}) {
  return Load(type, ReadFile("io/fuzz/" + path), params);
}

// r, g, b of a pixel of any of the colour and gray formats the readers produce.
struct TColour {
  int r, g, b;
};
TColour PixelAt(TPxBitmap& b, int32_t x, int32_t y) {
  const uint8_t* row = b.Scanline(y);
  switch (b.PixelFormat()) {
    case px24RGB: return {row[3 * x + 2], row[3 * x + 1], row[3 * x]};
    case px48RGB: {
      uint16_t v[3];
      std::memcpy(v, row + 6 * x, 6);
      return {v[0] >> 8, v[1] >> 8, v[2] >> 8};
    }
    case px8g: return {row[x], row[x], row[x]};
    case px16g: {
      uint16_t v;
      std::memcpy(&v, row + 2 * x, 2);
      return {v >> 8, v >> 8, v >> 8};
    }
    case px8p: {
      const TRGB c = b.GetPalette(row[x]);
      return {c.r, c.g, c.b};
    }
    case px1g: {
      const int v = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
      return {v, v, v};
    }
    default: return {-1, -1, -1};
  }
}
int AlphaAt(TPxBitmap& b, int32_t x, int32_t y) {
  TPxBitmap* a = b.AlphaChannelOpt();
  return a ? a->Scanline(y)[x] : 255;
}

TEST(Formats, EveryFixtureLoadsAsItsFormat) {
  struct TCase {
    const char* path;
    TIOFileType type, sniffed;
    int32_t count, w, h;
    TPxPixelFormat format;
    bool alpha;
    int tolerance;  // of the gradient pixel at (10, 20); -1: not the gradient
  };
  const TCase cases[] = {
      {"tga/raw-rgb.tga", ioTGA, ioTGA, 1, 64, 48, px24RGB, false, 0},
      {"tga/rle-rgba.tga", ioTGA, ioTGA, 1, 64, 48, px24RGB, true, 0},
      {"pcx/rgb.pcx", ioPCX, ioPCX, 1, 64, 48, px24RGB, false, 0},
      {"pcx/palette.pcx", ioPCX, ioPCX, 1, 64, 48, px8p, false, 40},
      {"dcx/two-pages.dcx", ioDCX, ioDCX, 2, 64, 48, px24RGB, false, 0},
      {"wbmp/checker.wbmp", ioWBMP, ioWBMP, 1, 20, 3, px1g, false, -1},
      {"ico/png-and-bmp.ico", ioICO, ioICO, 2, 16, 12, px24RGB, true, -1},
      {"psd/rgba8-rle.psd", ioPSD, ioPSD, 1, 64, 48, px24RGB, true, 0},
      {"psd/rgb8-raw.psb", ioPSD, ioPSD, 1, 64, 48, px24RGB, false, 0},
      {"psd/rgb16-rle.psd", ioPSD, ioPSD, 1, 64, 48, px48RGB, false, 0},
      {"psd/gray16-raw.psd", ioPSD, ioPSD, 1, 64, 48, px16g, false, -1},
      {"psd/cmyk8-rle.psd", ioPSD, ioPSD, 1, 64, 48, pxCMYK, false, -1},
      {"psd/indexed-rle.psd", ioPSD, ioPSD, 1, 64, 48, px8p, false, -1},
      {"psd/bitmap-raw.psd", ioPSD, ioPSD, 1, 64, 48, px1g, false, -1},
      {"jp2/gradient-4-levels.jp2", ioJP2, ioJP2, 1, 64, 48, px24RGB, false, 0},
      {"j2k/gradient-4-levels.j2k", ioJ2K, ioJ2K, 1, 64, 48, px24RGB, false, 0},
      {"j2k/gray16.j2k", ioJ2K, ioJ2K, 1, 16, 8, px16g, false, -1},
      {"heif/two-images-thumbnail.heic", ioHEIF, ioHEIF, 2, 64, 48, px24RGB, false, 12},
      {"heif/alpha-lossless.avif", ioHEIF, ioHEIF, 1, 64, 48, px24RGB, true, 2},
      {"heif/ten-bit.avif", ioHEIF, ioHEIF, 1, 64, 48, px48RGB, false, 12},
      {"svg/box-40x30.svg", ioSVG, ioSVG, 1, 40, 30, px24RGB, true, -1},
      {"svg/viewbox-only.svg", ioSVG, ioSVG, 1, 200, 100, px24RGB, true, -1},
      {"pdf/two-pages.pdf", ioPDF, ioPDF, 2, 72, 36, px24RGB, false, -1},
      // A DNG is a TIFF structure: by content it is TIFF, by its extension raw.
      {"raw/preview-thumb-orient6.dng", ioRAW, ioTIFF, 1, 64, 48, px24RGB, false, -1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.path);
    const TBytes data = ReadFile(std::string("io/fuzz/") + c.path);
    ASSERT_FALSE(data.empty());
    EXPECT_EQ(FileTypeOfContent(TPxBytes(data.data(), data.size())), c.sniffed);
    std::string reason;
    EXPECT_EQ(CountImages(c.type, TPxBytes(data.data(), data.size()), reason), c.count) << reason;
    TLoaded l = Load(c.type, data);
    ASSERT_TRUE(l.ok) << l.reason;
    EXPECT_EQ(l.params.FileType, c.type);
    EXPECT_EQ(l.params.ImageCount, c.count);
    EXPECT_EQ(l.bitmap.Width(), c.w);
    EXPECT_EQ(l.bitmap.Height(), c.h);
    EXPECT_EQ(l.params.Width, c.w);
    EXPECT_EQ(l.bitmap.PixelFormat(), c.format);
    EXPECT_EQ(l.bitmap.AlphaChannelOpt() != nullptr, c.alpha);
    if (c.tolerance >= 0) {
      const TColour p = PixelAt(l.bitmap, 10, 20);
      EXPECT_NEAR(p.r, 40, c.tolerance);
      EXPECT_NEAR(p.g, 100, c.tolerance);
      EXPECT_NEAR(p.b, 128, c.tolerance);
      if (c.alpha) {
        EXPECT_NEAR(AlphaAt(l.bitmap, 10, 20), 10 * 255 / 63, c.tolerance);
      }
    }
    // Every image of the file, in order.
    int32_t n = 0;
    EXPECT_TRUE(ReadImages(c.type, TPxBytes(data.data(), data.size()), TIOParams(),
                           [&](std::unique_ptr<TPxBitmap> b, const TIOParams& f) {
                             EXPECT_EQ(f.ImageIndex, n);
                             EXPECT_EQ(b->Width(), f.Width);
                             ++n;
                             return true;
                           },
                           reason))
        << reason;
    EXPECT_EQ(n, c.count);
  }
}

// The pixels our own readers give, where the fixtures hold something other than the gradient.
TEST(Formats, OwnReadersGiveTheStoredPixels) {
  {
    TLoaded l = LoadFile(ioPSD, "psd/cmyk8-rle.psd");
    ASSERT_TRUE(l.ok) << l.reason;
    // Stored inverted, as pxCMYK holds it: 255 - ink, the ink being the gradient's r, g, b and 0.
    const uint8_t* px = l.bitmap.Scanline(20) + 4 * 10;
    EXPECT_EQ(px[0], 255 - 40);
    EXPECT_EQ(px[1], 255 - 100);
    EXPECT_EQ(px[2], 255 - 128);
    EXPECT_EQ(px[3], 255);
  }
  {
    TLoaded l = LoadFile(ioPSD, "psd/indexed-rle.psd");
    ASSERT_TRUE(l.ok) << l.reason;
    const TColour c = PixelAt(l.bitmap, 10, 20);  // index 30 of the ramp palette
    EXPECT_EQ(c.r, 30);
    EXPECT_EQ(c.g, 225);
    EXPECT_EQ(c.b, 7);
  }
  {
    TLoaded l = LoadFile(ioPSD, "psd/gray16-raw.psd");
    ASSERT_TRUE(l.ok) << l.reason;
    uint16_t v;
    std::memcpy(&v, l.bitmap.Scanline(20) + 20, 2);
    EXPECT_EQ(v, 100 * 257);
  }
  {
    // Set bits are black in the document: the first four pixels of every byte.
    TLoaded l = LoadFile(ioPSD, "psd/bitmap-raw.psd");
    ASSERT_TRUE(l.ok) << l.reason;
    EXPECT_EQ(PixelAt(l.bitmap, 3, 5).r, 0);
    EXPECT_EQ(PixelAt(l.bitmap, 4, 5).r, 255);
  }
  {
    TLoaded l = LoadFile(ioWBMP, "wbmp/checker.wbmp");
    ASSERT_TRUE(l.ok) << l.reason;
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 20; ++x) EXPECT_EQ(PixelAt(l.bitmap, x, y).r, (x + y) % 2 == 0 ? 255 : 0) << x << "," << y;
  }
  {
    TIOParams second;
    second.ImageIndex = 1;
    TLoaded l = LoadFile(ioDCX, "dcx/two-pages.dcx", second);
    ASSERT_TRUE(l.ok) << l.reason;
    EXPECT_EQ(l.bitmap.PixelFormat(), px8p);
    EXPECT_EQ(l.params.ImageIndex, 1);
  }
}

void Put16(TBytes& b, std::size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// A 2 x 2 Targa of the given type, depth and descriptor, with its pixel bytes.
TBytes Tga(uint8_t type, uint8_t depth, uint8_t descriptor, const TBytes& pixels, const TBytes& map = {},
           uint8_t mapDepth = 0) {
  TBytes b(18, 0);
  b[1] = map.empty() ? 0 : 1;
  b[2] = type;
  if (!map.empty()) {
    Put16(b, 5, static_cast<uint32_t>(map.size() / (mapDepth / 8)));
    b[7] = mapDepth;
  }
  Put16(b, 12, 2);
  Put16(b, 14, 2);
  b[16] = depth;
  b[17] = descriptor;
  b.reserve(b.size() + map.size() + pixels.size());
  b.insert(b.end(), map.begin(), map.end());
  b.insert(b.end(), pixels.begin(), pixels.end());
  return b;
}

TEST(Formats, TargaOriginsRunsMapsAndSixteenBits) {
  // Stored pixels in file order: A B / C D (b, g, r bytes), A = (1,2,3) ... D = (10,11,12).
  const TBytes four = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  struct TCase {
    const char* what;
    TBytes file;
    int topLeftRed, topLeftAlpha;
  };
  const TCase cases[] = {
      // Bottom-up by default: the first stored row is the bottom one.
      {"bottom-left", Tga(2, 24, 0x00, four), 9, 255},
      {"top-left", Tga(2, 24, 0x20, four), 3, 255},
      {"bottom-right", Tga(2, 24, 0x10, four), 12, 255},
      {"top-right", Tga(2, 24, 0x30, four), 6, 255},
      // A run of 3 then a literal: runs go on across rows.
      {"run-length", Tga(10, 24, 0x20, {0x82, 1, 2, 3, 0x00, 9, 9, 9}), 3, 255},
      // 16 bits with the attribute bit as opacity: 0x7C00 red and transparent, 0x801F blue opaque.
      {"16-bit alpha", Tga(2, 16, 0x21, {0x00, 0x7C, 0x1F, 0x80, 0x1F, 0x80, 0x1F, 0x80}), 255, 0},
      // An 8-bit image with a 24-bit map of two colours.
      {"colour map", Tga(1, 8, 0x20, {1, 0, 0, 1}, {0, 0, 0, 30, 20, 10}, 24), 10, 255},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TLoaded l = Load(ioTGA, c.file);
    ASSERT_TRUE(l.ok) << l.reason;
    EXPECT_EQ(PixelAt(l.bitmap, 0, 0).r, c.topLeftRed);
    EXPECT_EQ(AlphaAt(l.bitmap, 0, 0), c.topLeftAlpha);
  }
}

// A 16-colour PCX of four 1-bit planes: plane p gives bit p of the index, each plane a whole
// scan line of the header's bytes per line (here longer than the pixels need).
TEST(Formats, PcxFourPlanesAreTheBitsOfTheIndexInFileOrder) {
  TBytes f(128, 0);
  f[0] = 0x0A;
  f[1] = 5;
  f[2] = 0;  // stored, not run-length encoded
  f[3] = 1;
  Put16(f, 8, 8);  // x from 0 to 8: 9 pixels
  for (uint32_t i = 0; i < 16; ++i) {
    f[16 + 3 * i] = static_cast<uint8_t>(16 * i);
    f[17 + 3 * i] = static_cast<uint8_t>(255 - 16 * i);
    f[18 + 3 * i] = static_cast<uint8_t>(i);
  }
  f[65] = 4;
  Put16(f, 66, 4);  // 4 bytes per plane line where 2 would do
  // Pixel x has index x (pixel 8: 15): plane p holds bit p of it.
  for (uint32_t p = 0; p < 4; ++p) {
    uint8_t line[4] = {0, 0, 0, 0xFF};  // the padding is never shown
    for (uint32_t x = 0; x < 9; ++x)
      if (((x == 8 ? 15 : x) >> p) & 1) line[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    f.insert(f.end(), line, line + 4);
  }
  TLoaded l = Load(ioPCX, f);
  ASSERT_TRUE(l.ok) << l.reason;
  ASSERT_EQ(l.bitmap.Width(), 9);
  for (int32_t x = 0; x < 9; ++x) EXPECT_EQ(PixelAt(l.bitmap, x, 0).r, 16 * (x == 8 ? 15 : x)) << x;
}

TEST(Formats, IconBitmapEntriesTakeTheirAndMask) {
  // One 2 x 2 24-bit entry: colour rows then the AND mask, both bottom-up; the top-left pixel is masked.
  TBytes dib(40, 0);
  const auto Put32 = [](TBytes& b, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  };
  Put32(dib, 0, 40);
  Put32(dib, 4, 2);
  Put32(dib, 8, 4);  // twice the height: colour and mask
  Put16(dib, 12, 1);
  Put16(dib, 14, 24);
  const TBytes rows = {10, 20, 30, 40, 50, 60, 0, 0, 70, 80, 90, 100, 110, 120, 0, 0};  // bottom row first
  const TBytes mask = {0x00, 0, 0, 0, 0x80, 0, 0, 0};                                   // bottom, then top
  dib.insert(dib.end(), rows.begin(), rows.end());
  dib.insert(dib.end(), mask.begin(), mask.end());
  TBytes ico = {0, 0, 1, 0, 1, 0, 2, 2, 0, 0, 1, 0, 24, 0};
  ico.resize(22, 0);
  Put32(ico, 14, static_cast<uint32_t>(dib.size()));
  Put32(ico, 18, 22);
  ico.insert(ico.end(), dib.begin(), dib.end());
  EXPECT_EQ(FileTypeOfContent(TPxBytes(ico.data(), ico.size())), ioICO);
  TLoaded l = Load(ioICO, ico);
  ASSERT_TRUE(l.ok) << l.reason;
  EXPECT_EQ(PixelAt(l.bitmap, 0, 0).r, 90);
  EXPECT_EQ(AlphaAt(l.bitmap, 0, 0), 0);
  EXPECT_EQ(AlphaAt(l.bitmap, 1, 0), 255);
  EXPECT_EQ(PixelAt(l.bitmap, 0, 1).b, 10);
  // The same bytes as a cursor directory are not an icon.
  ico[2] = 2;
  EXPECT_FALSE(Load(ioICO, ico).ok);
  EXPECT_TRUE(Load(ioCUR, ico).ok);
}

TEST(Formats, Jpeg2000ReductionLevels) {
  struct TCase {
    int32_t reduce, boxW, boxH, w, h;
  };
  // 64 x 48 with three reductions; -1 keeps the last level that still covers the fitted box.
  const TCase cases[] = {{0, 0, 0, 64, 48},  {1, 0, 0, 32, 24},  {2, 0, 0, 16, 12},    {3, 0, 0, 8, 6},
                         {9, 0, 0, 8, 6},    {-1, 20, 20, 32, 24}, {-1, 16, 16, 16, 12}, {-1, 8, 8, 8, 6},
                         {-1, 0, 0, 64, 48}, {-1, 100, 100, 64, 48}};
  for (const char* path : {"jp2/gradient-4-levels.jp2", "j2k/gradient-4-levels.j2k"}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(path) + " reduce " + std::to_string(c.reduce) + " box " + std::to_string(c.boxW));
      TIOParams p;
      p.J2000_Reduce = c.reduce;
      p.LoadToWidth = c.boxW;
      p.LoadToHeight = c.boxH;
      TLoaded l = LoadFile(std::string(path).find(".jp2") != std::string::npos ? ioJP2 : ioJ2K, path, p);
      ASSERT_TRUE(l.ok) << l.reason;
      EXPECT_EQ(l.bitmap.Width(), c.w);
      EXPECT_EQ(l.bitmap.Height(), c.h);
      EXPECT_EQ(l.params.OriginalWidth, 64);
      EXPECT_EQ(l.params.OriginalHeight, 48);
    }
  }
}

// A lossless 8 x 2 code stream of three 8-bit components through OpenJPEG's encoder: component 0
// at full resolution with value c0, components 1 and 2 on a grid dx x 1 with values c1, c2.
TBytes J2kStream(uint32_t dx, const int32_t (&values)[3]) {
  opj_image_cmptparm_t parms[3] = {};
  for (uint32_t c = 0; c < 3; ++c) {
    parms[c].dx = c == 0 ? 1 : dx;
    parms[c].dy = 1;
    parms[c].w = c == 0 ? 8 : 8 / dx;
    parms[c].h = 2;
    parms[c].prec = 8;
  }
  opj_image_t* image = opj_image_create(3, parms, OPJ_CLRSPC_UNSPECIFIED);
  image->x1 = 8;
  image->y1 = 2;
  for (uint32_t c = 0; c < 3; ++c)
    for (uint32_t i = 0; i < parms[c].w * 2; ++i) image->comps[c].data[i] = values[c];
  opj_cparameters_t params;
  opj_set_default_encoder_parameters(&params);
  params.numresolution = 1;
  params.tcp_numlayers = 1;
  params.tcp_rates[0] = 0;
  params.cp_disto_alloc = 1;
  opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
  opj_setup_encoder(codec, &params, image);
  TBytes out;
  opj_stream_t* stream = opj_stream_create(1 << 16, OPJ_FALSE);
  opj_stream_set_user_data(stream, &out, nullptr);
  opj_stream_set_write_function(stream, [](void* buf, OPJ_SIZE_T n, void* user) -> OPJ_SIZE_T {
    auto* v = static_cast<TBytes*>(user);
    v->insert(v->end(), static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + n);
    return n;
  });
  opj_stream_set_skip_function(stream, [](OPJ_OFF_T n, void* user) -> OPJ_OFF_T {
    static_cast<TBytes*>(user)->resize(static_cast<TBytes*>(user)->size() + static_cast<std::size_t>(n));
    return n;
  });
  opj_stream_set_seek_function(stream, [](OPJ_OFF_T, void*) -> OPJ_BOOL { return OPJ_FALSE; });
  const bool ok = opj_start_compress(codec, image, stream) && opj_encode(codec, stream) && opj_end_compress(codec, stream);
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  opj_image_destroy(image);
  return ok ? out : TBytes{};
}

TEST(Formats, Jpeg2000SubsampledChromaWithoutColourSpaceIsYCbCr) {
  // Y 128, Cb 128, Cr 255 is a strong red; the same samples on one grid are R, G and B.
  const TBytes chroma = J2kStream(2, {128, 128, 255}), rgb = J2kStream(1, {128, 128, 255});
  ASSERT_FALSE(chroma.empty());
  ASSERT_FALSE(rgb.empty());
  TLoaded l = Load(ioJ2K, chroma);
  ASSERT_TRUE(l.ok) << l.reason;
  const TColour red = PixelAt(l.bitmap, 3, 1);
  EXPECT_EQ(red.r, 255);
  EXPECT_EQ(red.g, 128 - 90);  // 128 - 0.714 x 127, truncated
  EXPECT_EQ(red.b, 128);
  TLoaded m = Load(ioJ2K, rgb);
  ASSERT_TRUE(m.ok) << m.reason;
  const TColour plain = PixelAt(m.bitmap, 3, 1);
  EXPECT_EQ(plain.r, 128);
  EXPECT_EQ(plain.g, 128);
  EXPECT_EQ(plain.b, 255);
}

// A code stream (SOC first) without the HT declaration (no CAP, Rsiz 0) that asks for HT code blocks
// in another way: by the code-block style of the main header's COD, of a COD in the tile-part
// header, or of a COD there behind an unknown marker (a tile-part layout the walk cannot follow).
std::vector<std::pair<const char*, TBytes>> UndeclaredHtStreams(const TBytes& stream) {
  struct TSegment {
    uint32_t marker;
    TBytes bytes;
  };
  std::vector<TSegment> main;
  std::size_t at = 2;
  while (stream[at] == 0xff && stream[at + 1] != 0x90) {
    const std::size_t length = std::size_t{stream[at + 2]} << 8 | stream[at + 3];
    main.push_back({0xff00u | stream[at + 1], TBytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                                     stream.begin() + static_cast<std::ptrdiff_t>(at + 2 + length))});
    at += 2 + length;
  }
  const TBytes tilePart(stream.begin() + static_cast<std::ptrdiff_t>(at), stream.end());
  TBytes htCod;
  const auto Stream = [&](bool mainHt, const TBytes& extra) {
    TBytes out = {0xff, 0x4f};
    for (const TSegment& s : main) {
      if (s.marker == 0xff50) continue;
      TBytes b = s.bytes;
      if (s.marker == 0xff51) b[4] = b[5] = 0;
      if (s.marker == 0xff52) {
        htCod = b;
        htCod[12] |= 0x40;
        b[12] = static_cast<uint8_t>(mainHt ? b[12] | 0x40 : b[12] & ~0x40);
      }
      out.insert(out.end(), b.begin(), b.end());
    }
    TBytes tp = tilePart;
    const uint32_t psot = (uint32_t{tp[6]} << 24 | uint32_t{tp[7]} << 16 | uint32_t{tp[8]} << 8 | tp[9]) +
                          static_cast<uint32_t>(extra.size());
    for (int i = 0; i < 4; ++i) tp[6 + static_cast<std::size_t>(i)] = static_cast<uint8_t>(psot >> (24 - 8 * i));
    tp.insert(tp.begin() + 12, extra.begin(), extra.end());
    out.insert(out.end(), tp.begin(), tp.end());
    return out;
  };
  std::vector<std::pair<const char*, TBytes>> out;
  out.emplace_back("main header", Stream(true, {}));
  out.emplace_back("tile-part header", Stream(false, htCod));
  TBytes unknownThenCod = {0xff, 0x6f, 0x00, 0x04, 0x00, 0x00};
  unknownThenCod.insert(unknownThenCod.end(), htCod.begin(), htCod.end());
  out.emplace_back("tile-part header after an unknown marker", Stream(false, unknownThenCod));
  return out;
}

// Code streams with HT (high-throughput) code blocks are refused with their reason, however they
// ask for them: the fixture's, the corpus's, and byte.jph with its code blocks overwritten, which
// stops the whole process in OpenJPEG's HT block decoder.
TEST(Formats, Jpeg2000HtCodestreamsAreRefused) {
  const std::string why = "JPEG 2000: HTJ2K (high-throughput) code streams are not supported";
  const auto Refused = [&](TIOFileType type, const TBytes& data) {
    TLoaded l = Load(type, data);
    EXPECT_FALSE(l.ok);
    EXPECT_EQ(l.reason, why);
    std::string reason;
    EXPECT_LT(CountImages(type, TPxBytes(data.data(), data.size()), reason), 1);
  };
  const TBytes gradient = ReadFile("io/fuzz/j2k/gradient-4-levels.j2k");
  ASSERT_FALSE(gradient.empty()) << "fixture not found: run from the project root";
  for (const auto& [what, data] : UndeclaredHtStreams(gradient)) {
    SCOPED_TRACE(what);
    Refused(ioJ2K, data);
  }
  const fs::path dir = "../shared/corpus/openjpeg/nonregression/htj2k";
  if (!fs::exists(dir / "byte.jph")) GTEST_SKIP() << "corpus not found: skipped";
  for (const auto& [name, type] : {std::pair{"byte.jph", ioJP2}, {"byte_causal.jhc", ioJ2K}, {"Bretagne1_ht_lossy.j2k", ioJ2K}}) {
    SCOPED_TRACE(name);
    Refused(type, ReadFile((dir / name).string()));
  }
  TBytes damaged = ReadFile((dir / "byte.jph").string());
  ASSERT_EQ(damaged.size(), 990u);
  const uint8_t blocks[8] = {0xff, 0xd1, 0x31, 0x8d, 0xf7, 0xbd, 0xc0, 0x54};
  std::memcpy(damaged.data() + 629, blocks, sizeof blocks);
  damaged[828] = 0x32;
  const std::size_t start = 422;  // the code stream box's content
  ASSERT_EQ(damaged[start + 1], 0x4f);
  const TBytes bare(damaged.begin() + static_cast<std::ptrdiff_t>(start), damaged.end());
  std::vector<std::pair<const char*, TBytes>> cases = UndeclaredHtStreams(bare);
  cases.emplace_back("declared, bare", bare);
  for (const auto& [what, data] : cases) {
    SCOPED_TRACE(std::string("damaged, ") + what);
    Refused(ioJ2K, data);
  }
  SCOPED_TRACE("damaged, declared, in its JP2 box");
  Refused(ioJP2, damaged);
}

TEST(Formats, CameraRawChoosesThePictureTheOptionsAskFor) {
  // The fixture: a 64 x 48 sensor image, a 48 x 36 preview JPEG, a 16 x 12 EXIF-place thumbnail,
  // orientation 6.
  struct TCase {
    const char* what;
    void (*set)(TIOParams&);
    int32_t w, h;
  };
  const TCase cases[] = {
      {"full demosaic", [](TIOParams&) {}, 64, 48},
      {"half size", [](TIOParams& p) { p.RAW_HalfSize = true; }, 32, 24},
      {"preview at least 40 x 30",
       [](TIOParams& p) {
         p.RAW_GetEmbeddedJpeg = true;
         p.RAW_EmbeddedJpegMinWidth = 40;
         p.RAW_EmbeddedJpegMinHeight = 30;
       },
       48, 36},
      {"preview too small",
       [](TIOParams& p) {
         p.RAW_GetEmbeddedJpeg = true;
         p.RAW_EmbeddedJpegMinWidth = 50;
         p.RAW_EmbeddedJpegMinHeight = 30;
       },
       64, 48},
      {"preview scaled for a 10 x 10 box",
       [](TIOParams& p) {
         p.RAW_GetEmbeddedJpeg = true;
         p.RAW_EmbeddedJpegMinWidth = p.RAW_EmbeddedJpegMinHeight = 10;
         p.RAW_EmbeddedJpegLoading = pxrlScaled;
         p.LoadToWidth = p.LoadToHeight = 10;
       },
       12, 9},
      {"EXIF thumbnail covering a 16 x 16 box", [](TIOParams& p) { p.OptimizeLoadingParams(16, 16, true); }, 16, 12},
      // For a 100 x 100 box nothing smaller than the sensor image covers 100 x 75.
      {"100 x 100 box", [](TIOParams& p) { p.OptimizeLoadingParams(100, 100, true); }, 64, 48},
      {"preview for a 30 x 30 box", [](TIOParams& p) { p.OptimizeLoadingParams(30, 30, false); }, 48, 36},
      {"half size for a 30 x 30 box",
       [](TIOParams& p) {
         p.OptimizeLoadingParams(30, 30, false);
         p.RAW_GetEmbeddedJpeg = false;
       },
       32, 24},
      {"turned upright",
       [](TIOParams& p) { p.EnableAdjustOrientation = true; }, 48, 64},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TIOParams p;
    c.set(p);
    TLoaded l = LoadFile(ioRAW, "raw/preview-thumb-orient6.dng", p);
    ASSERT_TRUE(l.ok) << l.reason;
    EXPECT_EQ(l.bitmap.Width(), c.w);
    EXPECT_EQ(l.bitmap.Height(), c.h);
    EXPECT_EQ(l.params.OriginalWidth, 64);
    EXPECT_EQ(l.params.OriginalHeight, 48);
    EXPECT_EQ(l.params.Orientation, 6);
  }
  // The demosaiced picture keeps the gradient's direction (the camera's tone curve changes its values).
  TLoaded l = LoadFile(ioRAW, "raw/preview-thumb-orient6.dng");
  ASSERT_TRUE(l.ok) << l.reason;
  EXPECT_GT(PixelAt(l.bitmap, 50, 10).r, PixelAt(l.bitmap, 5, 10).r + 50);
  EXPECT_GT(PixelAt(l.bitmap, 10, 40).g, PixelAt(l.bitmap, 10, 4).g + 50);
}

TEST(Formats, HeifThumbnailForASmallBoxAndEveryImage) {
  struct TCase {
    int32_t box, w, h;
  };
  // The 16 x 12 thumbnail covers a 10 x 10 box (fitted 10 x 8), not a 20 x 20 one (20 x 15).
  for (const TCase& c : {TCase{10, 16, 12}, TCase{20, 64, 48}, TCase{0, 64, 48}}) {
    SCOPED_TRACE(c.box);
    TIOParams p;
    p.OptimizeLoadingParams(c.box, c.box, true);
    TLoaded l = LoadFile(ioHEIF, "heif/two-images-thumbnail.heic", p);
    ASSERT_TRUE(l.ok) << l.reason;
    EXPECT_EQ(l.bitmap.Width(), c.w);
    EXPECT_EQ(l.bitmap.Height(), c.h);
    EXPECT_EQ(l.params.OriginalWidth, 64);
  }
  TIOParams second;
  second.ImageIndex = 1;
  TLoaded l = LoadFile(ioHEIF, "heif/two-images-thumbnail.heic", second);
  ASSERT_TRUE(l.ok) << l.reason;
  EXPECT_EQ(l.bitmap.Width(), 32);
  EXPECT_NEAR(PixelAt(l.bitmap, 5, 5).r, 200, 12);
  EXPECT_EQ(l.params.ImageCount, 2);
}

TEST(Formats, VectorPicturesRenderAtTheBoxOrTheirNaturalSize) {
  TIOParams box;
  box.OptimizeLoadingParams(20, 20, true);
  {
    TLoaded l = LoadFile(ioSVG, "svg/box-40x30.svg", box);
    ASSERT_TRUE(l.ok) << l.reason;
    EXPECT_EQ(l.bitmap.Width(), 20);
    EXPECT_EQ(l.bitmap.Height(), 15);
    EXPECT_EQ(l.params.OriginalWidth, 40);
    // The left half red and opaque, the right half transparent.
    EXPECT_EQ(PixelAt(l.bitmap, 4, 7).r, 255);
    EXPECT_EQ(AlphaAt(l.bitmap, 4, 7), 255);
    EXPECT_EQ(AlphaAt(l.bitmap, 15, 7), 0);
  }
  {
    TIOParams page2 = box;
    page2.ImageIndex = 1;
    TLoaded l = LoadFile(ioPDF, "pdf/two-pages.pdf", page2);
    ASSERT_TRUE(l.ok) << l.reason;
    EXPECT_EQ(l.bitmap.Width(), 10);
    EXPECT_EQ(l.bitmap.Height(), 20);
    EXPECT_EQ(l.params.OriginalHeight, 100);
    const TColour c = PixelAt(l.bitmap, 5, 10);
    EXPECT_EQ(c.b, 255);
    EXPECT_EQ(c.r, 0);
  }
}

// Every fixture cut short or with corrupt bytes loads cleanly or fails with a reason; with a
// pixel limit below its size it is refused before anything is decoded.
TEST(Formats, DamagedAndTooLargeFilesFailCleanly) {
  const struct {
    const char* folder;
    TIOFileType type;
  } formats[] = {{"tga", ioTGA}, {"pcx", ioPCX}, {"dcx", ioDCX}, {"wbmp", ioWBMP}, {"ico", ioICO},
                 {"psd", ioPSD}, {"jp2", ioJP2}, {"j2k", ioJ2K}, {"heif", ioHEIF}, {"svg", ioSVG},
                 {"pdf", ioPDF}, {"raw", ioRAW}, {"cur", ioCUR}};
  for (const auto& f : formats) {
    for (const auto& entry : fs::directory_iterator(std::string("io/fuzz/") + f.folder)) {
      SCOPED_TRACE(entry.path().string());
      const TBytes whole = ReadFile(entry.path().string());
      for (const std::size_t keep : {std::size_t{0}, std::size_t{5}, whole.size() / 3, whole.size() - 1}) {
        TBytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(keep));
        TLoaded l = Load(f.type, cut);
        if (!l.ok) {
          EXPECT_FALSE(l.reason.empty());
        } else {
          EXPECT_EQ(l.bitmap.Width(), l.params.Width);
        }
      }
      TBytes corrupt = whole;
      for (std::size_t i = 7; i < corrupt.size(); i += 29) corrupt[i] = static_cast<uint8_t>(corrupt[i] ^ 0x5A);
      TLoaded l = Load(f.type, corrupt);
      if (!l.ok) {
        EXPECT_FALSE(l.reason.empty());
      }

      PxGlobalSettings().MaxImagePixels = 59;  // below every fixture's size
      TLoaded refused = Load(f.type, whole);
      ResetGlobalSettings();
      EXPECT_FALSE(refused.ok);
      EXPECT_NE(refused.reason.find("MaxImagePixels"), std::string::npos) << refused.reason;
    }
  }
}

}  // namespace
}  // namespace pixmora
