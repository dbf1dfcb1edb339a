/*
 * Checks the PNG writer by encoding small bitmaps into memory and looking at what was stored.
 * WriteAndDecode and Decode read a file back through libpng with no transformations, so the tests
 * compare raw samples, depth and colour type rather than a converted picture. Where a decoded
 * image would not show the point, the bytes are parsed directly: the header fields for very long
 * sides, and the inflated image data for the filter of each row. The remaining tests cover error
 * reporting, the embedded profile and the compression settings.
 */
#include "io/png_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "io/test_fixtures.h"
#include "platform/libpng_glue.h"

namespace pixmora {
namespace {

// Decode fills this in as it goes, so after a failed read the later fields can still hold their
// defaults; tests look at ok first where that matters. colorType starts at -1 because 0 is a valid
// value, gray.
struct TDecoded {
  bool ok = false;
  uint32_t width = 0, height = 0;
  int bitDepth = 0, colorType = -1;
  int paletteSize = 0;
  std::vector<uint8_t> icc;  // the iCCP chunk's profile, when there is one
  std::vector<std::vector<uint8_t>> rows;  // as stored, 16-bit samples big-endian
};

// Borrows the string, which must outlive the read; pos is the offset of the next byte to hand out.
struct TReader {
  const std::string* data;
  std::size_t pos = 0;
};

void ReadBytes(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<TReader*>(png_get_io_ptr(png));
  // png_error does not return, so the copy below runs only when all n bytes are there; a truncated
  // file makes Decode report ok as false.
  if (r->pos + n > r->data->size()) png_error(png, "short");
  std::copy_n(r->data->data() + r->pos, n, out);
  r->pos += n;
}

// The file as stored: libpng without transformations.
TDecoded Decode(const std::string& data) {
  TDecoded d;
  TReader reader{&data};
  TPxPngStruct read(TPxPngStruct::TDirection::Read);
  png_structp png = read.Png();
  png_infop info = read.Info();
  png_set_read_fn(png, &reader, ReadBytes);
  d.ok = read.Protected([&] {
    png_read_info(png, info);
    d.width = png_get_image_width(png, info);
    d.height = png_get_image_height(png, info);
    d.bitDepth = png_get_bit_depth(png, info);
    d.colorType = png_get_color_type(png, info);
    png_colorp palette = nullptr;
    // Without a PLTE chunk the call returns 0, and the size is set to 0 explicitly rather than
    // relying on the output argument being untouched.
    if (png_get_PLTE(png, info, &palette, &d.paletteSize) == 0) d.paletteSize = 0;
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    // The profile belongs to libpng's info structure, so it is copied while read is still alive.
    if (png_get_iCCP(png, info, &name, &compression, &profile, &length) != 0) d.icc.assign(profile, profile + length);
    // With no transformations set this is the packed size in the file, for example 2 bytes for 9
    // pixels of 1-bit gray.
    d.rows.assign(d.height, std::vector<uint8_t>(png_get_rowbytes(png, info)));
    // A single pass over the rows suffices because the writer never interlaces.
    for (auto& row : d.rows) png_read_row(png, row.data(), nullptr);
    png_read_end(png, nullptr);
  });
  return d;
}

TDecoded WriteAndDecode(TPxBitmap& bmp) {
  // Uses the defaults for text, profile and compression, so the tests built on this see the plain
  // output.
  std::ostringstream out;
  WritePng(bmp, out);
  return Decode(out.str());
}

TEST(PngWriter, DepthAndColourTypeFollowTheBitmap) {
  struct TCase {
    TPxPixelFormat format;
    bool alpha;
    int bitDepth, colorType;
  };
  // Each format has its expected depth and type; the companion cases show 1-bit gray widening to 8
  // bits and the palette giving way to RGBA. The last ones go through the writer's 24-bit path.
  const TCase cases[] = {
      {px1g, false, 1, PNG_COLOR_TYPE_GRAY},      {px1g, true, 8, PNG_COLOR_TYPE_GRAY_ALPHA},
      {px8g, false, 8, PNG_COLOR_TYPE_GRAY},      {px8g, true, 8, PNG_COLOR_TYPE_GRAY_ALPHA},
      {px16g, false, 16, PNG_COLOR_TYPE_GRAY},    {px16g, true, 16, PNG_COLOR_TYPE_GRAY_ALPHA},
      {px8p, false, 8, PNG_COLOR_TYPE_PALETTE},   {px8p, true, 8, PNG_COLOR_TYPE_RGB_ALPHA},
      {px24RGB, false, 8, PNG_COLOR_TYPE_RGB},    {px24RGB, true, 8, PNG_COLOR_TYPE_RGB_ALPHA},
      {px48RGB, false, 16, PNG_COLOR_TYPE_RGB},   {px48RGB, true, 16, PNG_COLOR_TYPE_RGB_ALPHA},
      {px32RGB, false, 8, PNG_COLOR_TYPE_RGB},    {pxCMYK, true, 8, PNG_COLOR_TYPE_RGB_ALPHA},
      {pxCIELab, false, 8, PNG_COLOR_TYPE_RGB},   {px32f, false, 8, PNG_COLOR_TYPE_RGB},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(PixelFormatName(c.format)) + (c.alpha ? " with companion" : ""));
    // A width of 11 is not a multiple of 8, so the 1-bit case also has a partly filled last byte.
    TPxBitmap bmp(11, 3, c.format, 0.0);
    // The call is made for its effect: it gives the bitmap a companion, which the writer then
    // finds.
    if (c.alpha) bmp.AlphaChannel();
    const TDecoded d = WriteAndDecode(bmp);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, 11u);
    EXPECT_EQ(d.height, 3u);
    EXPECT_EQ(d.bitDepth, c.bitDepth);
    EXPECT_EQ(d.colorType, c.colorType);
  }
}

TEST(PngWriter, Samples) {
  {
    // 16-bit gray big-endian; the companion as 16-bit alpha.
    TPxBitmap bmp(2, 1, px16g, 0.0);
    bmp.SetPixels_px16g(0, 0, 0x1234);
    bmp.SetPixels_px16g(1, 0, 0xFFFF);
    // Only pixel 1 is set. Pixel 0 is expected as 0xFFFF, since a new companion is opaque, and 3
    // widens to 3 * 257 = 0x0303.
    bmp.AlphaChannel()->SetPixels_px8(1, 0, 3);
    EXPECT_EQ(WriteAndDecode(bmp).rows[0], (std::vector<uint8_t>{0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0x03}));
  }
  {
    // 1-bit gray keeps the bits: 1 = white, most significant bit first.
    TPxBitmap bmp(9, 1, px1g, 0.0);
    bmp.SetPixels_px1g(0, 0, true);
    bmp.SetPixels_px1g(8, 0, true);
    const auto row = WriteAndDecode(bmp).rows[0];
    // Nine pixels need two bytes, with pixel 8 in the top bit of the second. The other seven bits
    // there are padding, so the check masks them out.
    ASSERT_EQ(row.size(), 2u);
    EXPECT_EQ(row[0], 0x80);
    EXPECT_EQ(row[1] & 0x80, 0x80);
  }
  {
    // The palette goes along with the indexes.
    TPxBitmap bmp(2, 1, px8p, 0.0);
    // One entry is set, yet 256 are expected, because the writer always stores a full table.
    bmp.SetPalette(5, TRGB{1, 2, 3});
    bmp.SetPixels_px8(1, 0, 5);
    std::ostringstream out;
    WritePng(bmp, out);
    const TDecoded d = Decode(out.str());
    EXPECT_EQ(d.paletteSize, 256);
    EXPECT_EQ(d.rows[0], (std::vector<uint8_t>{0, 5}));
  }
  {
    // RGB order; the companion as alpha; px8p with a companion expands its palette.
    TPxBitmap rgb(1, 1, px24RGB);
    rgb.SetPixels_px24RGB(0, 0, TRGB{1, 2, 3});
    rgb.AlphaChannel()->SetPixels_px8(0, 0, 4);
    // TRGB is initialised in b, g, r order, so {1, 2, 3} has red 3 and comes out as 3, 2, 1.
    EXPECT_EQ(WriteAndDecode(rgb).rows[0], (std::vector<uint8_t>{3, 2, 1, 4}));
    TPxBitmap pal(1, 1, px8p, 0.0);
    pal.SetPalette(0, TRGB{7, 8, 9});
    pal.AlphaChannel()->SetPixels_px8(0, 0, 10);
    EXPECT_EQ(WriteAndDecode(pal).rows[0], (std::vector<uint8_t>{9, 8, 7, 10}));
  }
  {
    // px32RGB whose alpha lives in the fourth byte.
    TPxBitmap bmp(1, 1, px32RGB);
    bmp.SetPixels_px32RGB(0, 0, TRGBA{1, 2, 3, 4});
    // This switches the writer to the fourth byte; the table above shows px32RGB without it stored
    // as plain RGB.
    bmp.SetAlphaLocation(iaRGBA);
    const TDecoded d = WriteAndDecode(bmp);
    EXPECT_EQ(d.colorType, PNG_COLOR_TYPE_RGB_ALPHA);
    EXPECT_EQ(d.rows[0], (std::vector<uint8_t>{3, 2, 1, 4}));
  }
}

TEST(PngWriter, EmptyBitmapAndFailingStream) {
  TPxBitmap empty;
  std::ostringstream out;
  EXPECT_THROW(WritePng(empty, out), EPxException);

  TPxBitmap bmp(4, 4, px24RGB, 0.0);
  std::ostringstream broken;
  // The stream is bad before the first byte, so the write callback fails on the signature and the
  // error has to travel through libpng to reach the caller as an exception.
  broken.setstate(std::ios::badbit);
  EXPECT_THROW(WritePng(bmp, broken), EPxException);
}

// libpng's default limit is a million pixels a side; the writer allows what the format does.
TEST(PngWriter, SidesBeyondAMillionPixels) {
  // Width and height are tried separately, one past the million. At 1 bit per pixel the wide row
  // takes only 125001 bytes.
  for (const bool wide : {true, false}) {
    SCOPED_TRACE(wide);
    const int32_t w = wide ? 1000001 : 1, h = wide ? 1 : 1000001;
    TPxBitmap bmp(w, h, px1g, 0.0);
    std::ostringstream out;
    WritePng(bmp, out);
    const std::string data = out.str();
    // The signature takes 8 bytes and the chunk length 4, so the type is at 12, the width at 16
    // and the height at 20, ending at byte 24. Reading them by hand keeps the reader's own size
    // limit out of the test.
    ASSERT_GE(data.size(), 24u);
    const auto be32 = [&](std::size_t at) {
      // Going through uint8_t first matters where char is signed: a byte of 0x80 or more would
      // otherwise be sign-extended and spoil the higher bits.
      return (static_cast<uint32_t>(static_cast<uint8_t>(data[at])) << 24) |
             (static_cast<uint32_t>(static_cast<uint8_t>(data[at + 1])) << 16) |
             (static_cast<uint32_t>(static_cast<uint8_t>(data[at + 2])) << 8) | static_cast<uint8_t>(data[at + 3]);
    };
    EXPECT_EQ(data.substr(12, 4), "IHDR");
    EXPECT_EQ(be32(16), static_cast<uint32_t>(w));
    EXPECT_EQ(be32(20), static_cast<uint32_t>(h));
  }
}

TEST(PngWriter, EmbedsTheIccProfileOnlyWhenGivenOne) {
  const std::vector<uint8_t> profile = fixtures::WideRgbProfile();
  TPxBitmap bmp(6, 4, px24RGB, 0.0);
  std::ostringstream out;
  WritePng(bmp, out, {}, profile);
  const TDecoded with = Decode(out.str());
  ASSERT_TRUE(with.ok);
  EXPECT_EQ(with.icc, profile);
  const TDecoded without = WriteAndDecode(bmp);
  ASSERT_TRUE(without.ok);
  EXPECT_TRUE(without.icc.empty());
  // A broken one (the header kept, the tag table spoilt) costs the profile, not the image.
  std::vector<uint8_t> broken = profile;
  // An ICC header is 128 bytes long, so overwriting starts at the tag count, which becomes
  // 0xEEEEEEEE.
  for (std::size_t i = 128; i < broken.size(); ++i) broken[i] = 0xEE;
  std::ostringstream spoilt;
  WritePng(bmp, spoilt, {}, broken);
  const TDecoded left = Decode(spoilt.str());
  ASSERT_TRUE(left.ok);
  EXPECT_TRUE(left.icc.empty());
}

// The filter type byte in front of each row of the image data as stored (non-interlaced).
std::vector<int> RowFilters(const std::string& png, std::size_t rowBytes, uint32_t rows) {
  std::string idat;
  // Starts behind the 8-byte signature. Each chunk adds 12 bytes to its data: length, type and
  // CRC. The IDAT bodies are joined because together they form one zlib stream, which may be split
  // anywhere.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    std::size_t length = 0;
    for (int i = 0; i < 4; ++i) length = (length << 8) | static_cast<uint8_t>(png[at + static_cast<std::size_t>(i)]);
    if (png.compare(at + 4, 4, "IDAT") == 0) idat += png.substr(at + 8, length);
    at += 12 + length;
  }
  // Every row is preceded by its filter byte. For the 37 by 23 RGBA image below that is (148 + 1)
  // * 23 = 3427 bytes; any other inflated size gives an empty result, which fails the caller's
  // comparison.
  std::vector<uint8_t> raw((rowBytes + 1) * rows);
  uLongf size = static_cast<uLongf>(raw.size());
  if (uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(idat.data()), static_cast<uLong>(idat.size())) !=
          Z_OK ||
      size != raw.size())
    return {};
  std::vector<int> filters;
  for (uint32_t y = 0; y < rows; ++y) filters.push_back(raw[y * (rowBytes + 1)]);
  return filters;
}

// Every compression reads back the pixels of the default one; the chosen filter is on every row.
TEST(PngWriter, CompressionKeepsThePixels) {
  using S = TPngCompression::TStrategy;
  using F = TPngCompression::TFilter;
  TPxBitmap rgb(37, 23, px24RGB, 0.0);  // a photograph's smooth parts, some noise and flat runs
  for (int32_t y = 0; y < rgb.Height(); ++y)
    for (int32_t x = 0; x < rgb.Width(); ++x)
      rgb.SetPixels_px24RGB(x, y, x < 10 ? TRGB{200, 200, 200}
                                         : TRGB{static_cast<uint8_t>(5 * x + y), static_cast<uint8_t>((x * y * 37) % 251),
                                                static_cast<uint8_t>(255 - 3 * y)});
  // Adds a companion, making the file RGBA. Only row 3 varies, from 0 up to 7 * 36 = 252, which
  // still fits a byte.
  for (int32_t x = 0; x < rgb.Width(); ++x) rgb.AlphaChannel()->SetPixels_px8(x, 3, static_cast<uint8_t>(7 * x));
  // The values pass 65535 and wrap, which varies both bytes of the samples: the last one, 7919 *
  // 20 = 158380, is stored as 27308.
  TPxBitmap gray16(9, 5, px16g, 0.0);
  for (int32_t y = 0; y < gray16.Height(); ++y)
    for (int32_t x = 0; x < gray16.Width(); ++x) gray16.SetPixels_px16g(x, y, static_cast<uint16_t>(7919 * (x + 3 * y)));
  TPxBitmap mono(21, 4, px1g, 0.0);
  mono.SetPixels_px1g(3, 1, true);

  // The expected numbers are PNG's filter types: 0 none, 1 sub, 2 up, 3 average, 4 Paeth. With the
  // default filter libpng may choose differently for each row, so -1 skips that check. Level 12
  // exercises the clamp to 9.
  const struct {
    TPngCompression c;
    int filter;  // the filter type byte every row must carry, or -1
  } cases[] = {
      {{-1, S::Rle, F::Paeth}, 4}, {{1, S::Default, F::Default}, -1}, {{9, S::Filtered, F::Sub}, 1},
      {{0, S::Default, F::None}, 0}, {{3, S::HuffmanOnly, F::Up}, 2},  {{12, S::Rle, F::Average}, 3},
  };
  for (TPxBitmap* bmp : {&rgb, &gray16, &mono}) {
    std::ostringstream plain;
    WritePng(*bmp, plain);
    const TDecoded expected = Decode(plain.str());
    ASSERT_TRUE(expected.ok);
    for (const auto& t : cases) {
      SCOPED_TRACE(testing::Message() << "format " << bmp->PixelFormat() << ", level " << t.c.Level << ", strategy "
                                      << static_cast<int>(t.c.Strategy) << ", filter " << t.filter);
      std::ostringstream out;
      WritePng(*bmp, out, {}, {}, t.c);
      // Matching pixels alone would also pass if the settings were ignored; differing bytes show
      // that they reached the encoder.
      EXPECT_NE(out.str(), plain.str());
      const TDecoded d = Decode(out.str());
      ASSERT_TRUE(d.ok);
      EXPECT_EQ(d.colorType, expected.colorType);
      EXPECT_EQ(d.bitDepth, expected.bitDepth);
      EXPECT_EQ(d.rows, expected.rows);
      if (t.filter >= 0 && bmp == &rgb) {
        // The first row's size is the stored row length RowFilters needs, without the filter byte,
        // and the expected vector asks for the same type on all 23 rows.
        EXPECT_EQ(RowFilters(out.str(), expected.rows[0].size(), d.height), std::vector<int>(d.height, t.filter));
      }
    }
  }
}

}  // namespace
}  // namespace pixmora
