/*
 * Checks that bitmaps written as PAM read back unchanged, and that PAM and the older PBM, PGM and
 * PPM kinds are read correctly from byte strings. Pattern makes an image with known samples, Dump
 * turns it into file bytes, Load parses bytes into a fresh bitmap, and ExpectSameImage compares
 * both ends. Tests against literal bytes pin the layout itself, because a mistake made alike in
 * writer and reader would cancel out in a round trip. Some tests change the process-wide global
 * settings, so they put them back with ResetGlobalSettings for the tests that follow.
 */
#include "io/pam.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "image/global_settings.h"
#include "image/mono_bits.h"
#include "platform/heap.h"

namespace pixmora {
namespace {

// The string holds raw bytes, zero bytes included, so its length counts and it must not be handled
// as a C string.
std::string Dump(TPxBitmap& bmp) {
  std::ostringstream out;
  WritePam(bmp, out);
  return out.str();
}

// The index counts the images of the stream from 0. An EPxException from ReadPnm passes through to
// the caller, which the test for an index past the last image relies on.
std::unique_ptr<TPxBitmap> Load(const std::string& data, int32_t index = 0) {
  std::istringstream in(data);
  auto bmp = std::make_unique<TPxBitmap>();
  ReadPnm(in, *bmp, index);
  return bmp;
}

// Bytes of the pixels of row y, padding excluded.
std::vector<uint8_t> RowBytes(TPxBitmap& bmp, int32_t y) {
  const int64_t bits = static_cast<int64_t>(bmp.Width()) * bmp.BitCount();
  // The row is copied because file storage has a single working row per bitmap, so a kept pointer
  // would see its bytes replaced by the next row. The byte count rounds up: 10 pixels of 1 bit
  // give (10 + 7) / 8 = 2 bytes.
  std::vector<uint8_t> row(bmp.Scanline(y), bmp.Scanline(y) + (bits + 7) / 8);
  // Clears the unused low bits of the last byte, whose content is not part of the image. With 10
  // pixels of 1 bit, bits % 8 is 2 and the mask is 0xFF << 6 cut to 0xC0, which keeps the two
  // leftmost pixels.
  if (bits % 8 != 0) row.back() &= static_cast<uint8_t>(0xFF << (8 - bits % 8));
  return row;
}

// A small image with different samples everywhere; px8p indexes appear in order 0, 1, 2 ...
// and px32f holds values that 16 bits keep exactly.
std::unique_ptr<TPxBitmap> Pattern(TPxPixelFormat f, bool alpha, int32_t w = 5, int32_t h = 3) {
  auto bmp = std::make_unique<TPxBitmap>(w, h, f, 0.0);
  // PAM carries no palette, so a px8p image is written as RGB and the reader has to rebuild the
  // indexes from the colours. The seven colours are all different; entry 3, for example, is {30,
  // 197, 77}.
  if (f == px8p)
    for (int i = 0; i < 7; ++i) bmp->SetPalette(i, TRGB{static_cast<uint8_t>(10 * i), static_cast<uint8_t>(200 - i), 77});
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const int n = y * w + x;
      switch (f) {
        case px1g: bmp->SetPixels_px1g(x, y, (n * 7) % 3 == 0); break;
        case px8p: bmp->SetPixels_px8(x, y, static_cast<uint8_t>(n % 7)); break;
        case px8g: bmp->SetPixels_px8(x, y, static_cast<uint8_t>(n * 37 + 3)); break;
        // The largest n of the default 5 x 3 image is 14, which gives 57387 and still fits 16
        // bits. Both bytes of the sample vary, so swapped bytes would show.
        case px16g: bmp->SetPixels_px16g(x, y, static_cast<uint16_t>(n * 4099 + 1)); break;
        case px32f: bmp->SetPixels_px32f(x, y, static_cast<float>((n * 3001) / 65535.0)); break;
        case px48RGB:
          bmp->SetPixels_px48RGB(x, y, TRGB48{static_cast<uint16_t>(n * 1001), static_cast<uint16_t>(65535 - n),
                                               static_cast<uint16_t>(n * 257 + 1)});
          break;
        // The remaining formats have whole-byte channels and are filled through the scanline. The
        // step of 71 between channels makes an exchange visible: pixel 1 of a px24RGB image holds
        // the bytes 34, 105, 176.
        default: {
          uint8_t* p = bmp->Scanline(y) + static_cast<std::size_t>(x) * static_cast<std::size_t>(bmp->BitCount() / 8);
          for (int c = 0; c < bmp->BitCount() / 8; ++c) p[c] = static_cast<uint8_t>(n * 29 + c * 71 + 5);
        }
      }
    }
  }
  // Asking for AlphaChannel creates the companion; without this branch AlphaChannelOpt stays null.
  // Its values fall by 13 from 255, so they are not all 255 and the cleared full flag agrees with
  // them.
  if (alpha) {
    TPxBitmap* a = bmp->AlphaChannel();
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) a->SetPixels_px8(x, y, static_cast<uint8_t>(255 - (y * w + x) * 13));
    a->SetFull(false);
  }
  return bmp;
}

// Format and size are asserted first because the row loops use the size of the wanted image to
// index both. A failed ASSERT leaves only this helper; the calling test goes on.
void ExpectSameImage(TPxBitmap& want, TPxBitmap& got) {
  ASSERT_EQ(got.PixelFormat(), want.PixelFormat());
  ASSERT_EQ(got.Width(), want.Width());
  ASSERT_EQ(got.Height(), want.Height());
  for (int32_t y = 0; y < want.Height(); ++y) EXPECT_EQ(RowBytes(got, y), RowBytes(want, y)) << "row " << y;
  // Compares the seven entries that Pattern sets; the rest of the palette is left out of the
  // comparison.
  if (want.PixelFormat() == px8p) {
    for (int i = 0; i < 7; ++i) EXPECT_EQ(got.GetPalette(i), want.GetPalette(i)) << "palette " << i;
  }
  // Both images must have a companion or neither; stopping here keeps the dereference of the other
  // pointer below from meeting null.
  ASSERT_EQ(got.AlphaChannelOpt() != nullptr, want.AlphaChannelOpt() != nullptr);
  if (want.AlphaChannelOpt() != nullptr) {
    TPxBitmap& wa = *want.AlphaChannelOpt();
    TPxBitmap& ga = *got.AlphaChannelOpt();
    EXPECT_TRUE(ga.IsAlpha());
    EXPECT_EQ(ga.Full(), wa.Full());
    for (int32_t y = 0; y < want.Height(); ++y) EXPECT_EQ(RowBytes(ga, y), RowBytes(wa, y)) << "alpha row " << y;
  }
}

// The parameter is the pixel format and whether the image has an alpha companion: 10 formats times
// 2 give 20 cases.
class PamRoundTrip : public ::testing::TestWithParam<std::tuple<TPxPixelFormat, bool>> {};

TEST_P(PamRoundTrip, GivesBackFormatSamplesAndCompanion) {
  const auto [format, alpha] = GetParam();
  auto bmp = Pattern(format, alpha);
  auto back = Load(Dump(*bmp));
  ExpectSameImage(*bmp, *back);
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, PamRoundTrip,
                         ::testing::Combine(::testing::Values(px1g, px8p, px8g, px16g, px24RGB, px32f, pxCMYK, px48RGB,
                                                              pxCIELab, px32RGB),
                                            ::testing::Bool()),
                         [](const auto& param) {
                           // GoogleTest needs a unique name for each case, made of letters, digits
                           // and underscores. The suffix tells the two cases of one format apart.
                           return std::string(PixelFormatName(std::get<0>(param.param))) +
                                  (std::get<1>(param.param) ? "_companion" : "_none");
                         });

TEST(Pam, FullFlagTravelsInTheComment) {
  // An all-255 companion whose flag is false stays false; the bitmap's own flag without one.
  auto withAlpha = Pattern(px24RGB, true);
  // With all bytes at 255, working the flag out from the data would give true. A false flag can
  // therefore come back only if the comment line carried it.
  withAlpha->AlphaChannel()->Fill(255);
  withAlpha->AlphaChannel()->SetFull(false);
  EXPECT_FALSE(Load(Dump(*withAlpha))->AlphaChannelOpt()->Full());
  withAlpha->AlphaChannel()->SetFull(true);
  EXPECT_NE(Dump(*withAlpha).find("alpha=companion full=1\n"), std::string::npos);
  EXPECT_TRUE(Load(Dump(*withAlpha))->AlphaChannelOpt()->Full());

  TPxBitmap white(3, 2, px8g, 255.0);
  ASSERT_TRUE(white.Full());
  EXPECT_TRUE(Load(Dump(white))->Full());
}

// All samples of a PAM pixel share one MAXVAL. That is why px1g goes from MAXVAL 1 to 255 once a
// companion joins it, and why px32RGB, whose fourth byte counts as a sample, has DEPTH 4 alone and
// 5 with a companion.
TEST(Pam, HeaderForEveryLayout) {
  struct TCase {
    TPxPixelFormat format;
    bool alpha;
    const char* lines;
  };
  const TCase cases[] = {
      {px1g, false, "DEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\n"},
      {px1g, true, "DEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\n"},
      {px8g, false, "DEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\n"},
      {px16g, true, "DEPTH 2\nMAXVAL 65535\nTUPLTYPE GRAYSCALE_ALPHA\n"},
      {px8p, false, "DEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\n"},
      {px24RGB, true, "DEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\n"},
      {pxCIELab, false, "DEPTH 3\nMAXVAL 255\nTUPLTYPE CIELAB\n"},
      {px32RGB, false, "DEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\n"},
      {px32RGB, true, "DEPTH 5\nMAXVAL 255\nTUPLTYPE RGB_ALPHA_ALPHA\n"},
      {px48RGB, false, "DEPTH 3\nMAXVAL 65535\nTUPLTYPE RGB\n"},
      {pxCMYK, true, "DEPTH 5\nMAXVAL 255\nTUPLTYPE CMYK_ALPHA\n"},
      {px32f, false, "DEPTH 1\nMAXVAL 65535\nTUPLTYPE GRAYSCALE\n"},
  };
  for (const TCase& c : cases) {
    auto bmp = Pattern(c.format, c.alpha, 4, 2);
    const std::string want = std::string("P7\n# pixmora pixel_format=") + std::string(PixelFormatName(c.format)) +
                             " alpha=" + (c.alpha ? "companion" : "none") + " full=0\nWIDTH 4\nHEIGHT 2\n" + c.lines +
                             "ENDHDR\n";
    // Compares just the header, as long as the expected text; the samples behind it are the
    // business of the SampleEncoding test.
    EXPECT_EQ(Dump(*bmp).substr(0, want.size()), want) << PixelFormatName(c.format);
  }
}

TEST(Pam, SampleEncoding) {
  auto samples = [](TPxBitmap& bmp) {
    const std::string d = Dump(bmp);
    // The first ENDHDR line ends the header, and 7 is the length of that line with its newline.
    // Searching from the front means that sample bytes cannot be mistaken for it.
    const std::string body = d.substr(d.find("ENDHDR\n") + 7);
    return std::vector<uint8_t>(body.begin(), body.end());
  };
  {
    // Red, green, blue in that order; the companion byte last.
    TPxBitmap bmp(1, 1, px24RGB);
    // TRGB is initialised blue first, so {1, 2, 3} is written as 3, 2, 1. TRGB48 below is
    // initialised red first and keeps its order in the file.
    bmp.SetPixels_px24RGB(0, 0, TRGB{1, 2, 3});
    bmp.AlphaChannel()->SetPixels_px8(0, 0, 9);
    EXPECT_EQ(samples(bmp), (std::vector<uint8_t>{3, 2, 1, 9}));
  }
  {
    // 16-bit samples big-endian, the companion scaled by 257.
    TPxBitmap bmp(1, 1, px48RGB);
    bmp.SetPixels_px48RGB(0, 0, TRGB48{0x0102, 0x0304, 0x0506});
    // 2 * 257 is 0x0202, hence two bytes of 2. The same factor takes 255 to 65535, so full opacity
    // stays full.
    bmp.AlphaChannel()->SetPixels_px8(0, 0, 2);
    EXPECT_EQ(samples(bmp), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 2, 2}));
  }
  {
    // px1g: 1 = white; with a companion 0 / 255.
    TPxBitmap bmp(3, 1, px1g, 0.0);
    bmp.SetPixels_px1g(1, 0, true);
    // Each px1g sample takes a whole byte here, unlike in a raw PBM, where eight pixels share one.
    EXPECT_EQ(samples(bmp), (std::vector<uint8_t>{0, 1, 0}));
    bmp.AlphaChannel()->Fill(7);
    EXPECT_EQ(samples(bmp), (std::vector<uint8_t>{0, 7, 255, 7, 0, 7}));
  }
  {
    // px32f: Round(v * 65535) with halves to even, clamped; NaN is black.
    TPxBitmap bmp(5, 1, px32f, 0.0);
    // 0.5 * 65535 is 32767.5, which goes to the even 32768, or 0x80 0x00. 1.5 is clamped to 0xFF
    // 0xFF and -0.25 to 0, while 1 / 65535 gives exactly 1.
    const float values[] = {0.5f, 1.5f, -0.25f, 1.0f / 65535.0f, std::nanf("")};
    for (int x = 0; x < 5; ++x) bmp.SetPixels_px32f(x, 0, values[x]);
    EXPECT_EQ(samples(bmp), (std::vector<uint8_t>{0x80, 0x00, 0xFF, 0xFF, 0, 0, 0, 1, 0, 0}));
  }
  {
    // The px32RGB fourth byte is a sample of its own before the companion's.
    TPxBitmap bmp(1, 1, px32RGB);
    bmp.SetPixels_px32RGB(0, 0, TRGBA{1, 2, 3, 4});
    bmp.AlphaChannel()->SetPixels_px8(0, 0, 5);
    EXPECT_EQ(samples(bmp), (std::vector<uint8_t>{3, 2, 1, 4, 5}));
  }
}

TEST(Pam, RoundTripThroughFileStorage) {
  // Temporary-file storage hands out one working row per bitmap: image and companion together.
  PxGlobalSettings().DefMinFileSize = 0;
  auto bmp = Pattern(px24RGB, true, 7, 4);
  auto back = Load(Dump(*bmp));
  ResetGlobalSettings();
  // Shows that the threshold of 0 really sent the loaded bitmap to a file; otherwise the
  // comparison would pass without having tried that storage.
  EXPECT_EQ(back->Location(), pxFile);
  ExpectSameImage(*bmp, *back);
}

TEST(Pam, ReadingWithoutTheComment) {
  const std::string rgba = std::string("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n") +
                           std::string("\x01\x02\x03\x04\x05\x06\x07\xFF", 8);
  auto a = Load(rgba);
  // px32RGB is written with this same TUPLTYPE. Without the comment to tell them apart, four
  // samples are read as px24RGB plus a companion.
  EXPECT_EQ(a->PixelFormat(), px24RGB);
  EXPECT_EQ(a->Pixels_px24RGB(1, 0), (TRGB{7, 6, 5}));
  ASSERT_NE(a->AlphaChannelOpt(), nullptr);
  EXPECT_EQ(a->AlphaChannelOpt()->Pixels_px8(0, 0), 4);
  // The companion bytes are 4 and 255. One value below 255 is enough to make the recomputed flag
  // false.
  EXPECT_FALSE(a->AlphaChannelOpt()->Full());

  const std::string ga = std::string("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n") +
                         std::string("\x10\xFF", 2);
  auto g = Load(ga);
  EXPECT_EQ(g->PixelFormat(), px8g);
  ASSERT_NE(g->AlphaChannelOpt(), nullptr);
  EXPECT_TRUE(g->AlphaChannelOpt()->Full());  // recomputed from the bytes

  // No TUPLTYPE: by depth.
  auto d = Load(std::string("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 65535\nENDHDR\n") + std::string("\1\2\3\4\5\6", 6));
  EXPECT_EQ(d->PixelFormat(), px48RGB);
  EXPECT_EQ(d->Pixels_px48RGB(0, 0), (TRGB48{0x0102, 0x0304, 0x0506}));
}

TEST(Pnm, ClassicFormats) {
  struct TCase {
    const char* name;
    // Built with an explicit length where the samples contain zero bytes, since a plain literal
    // would end at the first one.
    std::string data;
    TPxPixelFormat format;
    int32_t width, height;
    std::vector<uint8_t> firstRow;  // RowBytes(0)
  };
  // Samples are scaled to the full range: 7 of 15 becomes 7 * 255 / 15 = 119, and 500 of 1000
  // becomes 32767.5, rounded to 0x8000 and stored low byte first. A maxval above 255 selects the
  // 16-bit formats. For P4, the bits 10000000 01 inverted are 01111111 10, or 0x7F 0x80 with the
  // padding cleared.
  const TCase cases[] = {
      // PBM: 1 = black, so the bits are inverted; rows of 10 pixels take two bytes.
      {"P1", "P1\n# comment\n4 1\n1 0 0 1\n", px1g, 4, 1, {0x60}},
      {"P1 packed digits", "P1 3 1 010", px1g, 3, 1, {0xA0}},
      {"P4", std::string("P4\n10 1\n\x80\x40", 11), px1g, 10, 1, {0x7F, 0x80}},
      {"P2", "P2\n3 1\n255\n0 128 255\n", px8g, 3, 1, {0, 128, 255}},
      {"P2 maxval 15", "P2 2 1 15 15 7", px8g, 2, 1, {255, 119}},
      {"P5", std::string("P5\n2 1\n255\n\x05\xFA", 13), px8g, 2, 1, {5, 250}},
      {"P5 16-bit", std::string("P5\n1 1\n65535\n\x12\x34", 15), px16g, 1, 1, {0x34, 0x12}},
      {"P5 maxval 1000", std::string("P5\n1 1\n1000\n\x01\xF4", 14), px16g, 1, 1, {0x00, 0x80}},
      {"P3", "P3\n1 1\n255\n1 2 3\n", px24RGB, 1, 1, {3, 2, 1}},
      {"P6", std::string("P6\n1 1\n255\n\x0A\x0B\x0C", 14), px24RGB, 1, 1, {12, 11, 10}},
      {"P6 16-bit", std::string("P6\n1 1\n65535\n\x00\x01\x00\x02\x00\x03", 19), px48RGB, 1, 1, {1, 0, 2, 0, 3, 0}},
      // A comment may take the place of the byte that ends the header.
      {"P5 comment after maxval", "P5 2 1 255# made by hand\n" + std::string("\x05\xFA", 2), px8g, 2, 1, {5, 250}},
      {"P4 comment after height", "P4 8 1#\n\x0F", px1g, 8, 1, {0xF0}},
      {"leading zeros", "P2 0003 00001 000255 1 2 3", px8g, 3, 1, {1, 2, 3}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto bmp = Load(c.data);
    ASSERT_EQ(bmp->PixelFormat(), c.format);
    ASSERT_EQ(bmp->Width(), c.width);
    ASSERT_EQ(bmp->Height(), c.height);
    EXPECT_EQ(RowBytes(*bmp, 0), c.firstRow);
    EXPECT_EQ(bmp->AlphaChannelOpt(), nullptr);
  }
}

TEST(Pnm, SeveralImagesInOneStream) {
  // Mixes a raw, a plain and a PAM image, with whitespace between them, so finding the next image
  // has to work after each kind of raster.
  const std::string data = std::string("P5\n1 1\n255\n\x07", 12) + "\nP2 2 1 255 8 9\n" + Dump(*Pattern(px16g, true));
  std::istringstream count(data);
  EXPECT_EQ(PnmImageCount(count), 3);
  EXPECT_EQ(Load(data, 0)->Pixels_px8(0, 0), 7);
  EXPECT_EQ(Load(data, 1)->Pixels_px8(1, 0), 9);
  auto third = Load(data, 2);
  EXPECT_EQ(third->PixelFormat(), px16g);
  EXPECT_NE(third->AlphaChannelOpt(), nullptr);
  EXPECT_THROW(Load(data, 3), EPxException);
}

TEST(Pnm, HostileInputFailsCleanly) {
  const std::string pam = "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\n";
  // The comment promises 16-bit samples while the header it is joined to says MAXVAL 255. Where it
  // is used, substr(3) drops the first "P7" line so that the comment can stand between the magic
  // and the rest.
  const std::string comment16 = "P7\n# pixmora pixel_format=px16g alpha=none full=0\n";
  std::string manyColours = "P7\n# pixmora pixel_format=px8p alpha=none full=0\nWIDTH 257\nHEIGHT 1\nDEPTH 3\n"
                            "MAXVAL 255\nTUPLTYPE RGB\nENDHDR\n";
  // Pixel i has the colour (i % 256, i / 256, 0). Pixel 256 is (0, 1, 0), which differs from pixel
  // 0, so there are 257 colours, one more than 8-bit indexes can name.
  for (int i = 0; i < 257; ++i) manyColours += std::string{static_cast<char>(i), static_cast<char>(i / 256), 0};
  struct TCase {
    const char* name;
    std::string data;
  };
  const TCase cases[] = {
      {"empty", ""},
      {"not netpbm", "GIF89a"},
      {"unknown magic", "P8\n1 1\n255\n\0"},
      {"zero width", "P5\n0 5\n255\n"},
      {"width overflows", "P5\n99999999999 1\n255\n\0"},
      {"width over int32", "P5\n2147483648 1\n255\n\0"},
      {"maxval 0", "P5\n1 1\n0\n\0"},
      {"maxval too large", "P5\n1 1\n65536\n\0\0"},
      {"header ends early", "P5\n1 1"},
      {"truncated raw data", "P5\n2 2\n255\nabc"},
      {"truncated 16-bit data", "P5\n1 1\n65535\nx"},
      {"huge size, no data", "P6\n2147483647 2147483647\n255\n"},
      {"huge PAM, no data",
       "P7\nWIDTH 2147483647\nHEIGHT 2147483647\nDEPTH 5\nMAXVAL 65535\nTUPLTYPE CMYK_ALPHA\nENDHDR\n"},
      {"sample above maxval", "P5\n1 1\n100\n\xC8"},
      {"plain sample above maxval", "P2 1 1 100 101"},
      {"plain garbage", "P2 2 1 255 1 x"},
      {"plain truncated", "P3 1 1 255 1 2"},
      {"PBM digit 2", "P1 2 1 0 2"},
      {"no ENDHDR", pam},
      {"missing DEPTH", "P7\nWIDTH 1\nHEIGHT 1\nMAXVAL 255\nENDHDR\n\0"},
      {"DEPTH 0", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 0\nMAXVAL 255\nENDHDR\n"},
      {"DEPTH 6", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 6\nMAXVAL 255\nENDHDR\n123456"},
      {"negative WIDTH", "P7\nWIDTH -3\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n\0"},
      {"duplicate WIDTH", "P7\nWIDTH 1\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n\0"},
      {"unknown header line", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nCOLOR 3\nENDHDR\n\0"},
      {"header line too long", "P7\nTUPLTYPE " + std::string(5000, 'A') + "\n"},
      {"depth does not fit TUPLTYPE", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n\0"},
      {"unknown TUPLTYPE", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE XYZ\nENDHDR\n\0"},
      {"BLACKANDWHITE with MAXVAL 255",
       "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE BLACKANDWHITE\nENDHDR\n\0"},
      {"comment does not match header", comment16 + pam.substr(3) + "ENDHDR\n\1\2"},
      {"unknown format in comment",
       "P7\n# pixmora pixel_format=pxFoo alpha=none full=0\n" + pam.substr(3) + "ENDHDR\n\1\2"},
      {"incomplete comment", "P7\n# pixmora pixel_format=px8g\n" + pam.substr(3) + "ENDHDR\n\1\2"},
      {"more than 256 colours for px8p", manyColours},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A bitmap with known content goes in, so the checks below can tell whether a failed read
    // touched it. ReadPnm has to replace the target only once the whole image has been read.
    TPxBitmap bmp(1, 1, px8g, 42.0);
    std::istringstream in(c.data);
    EXPECT_THROW(ReadPnm(in, bmp, 0), EPxException);
    // The bitmap is left as it was.
    EXPECT_EQ(bmp.PixelFormat(), px8g);
    EXPECT_EQ(bmp.Width(), 1);
    EXPECT_EQ(bmp.Pixels_px8(0, 0), 42);
  }
}

// Sizes that the file cannot hold are refused before a row is allocated, whether the image is
// read, skipped on the way to a later one, or counted; the messages say what is wrong.
TEST(Pnm, DeclaredSizesAreCheckedBeforeAnyRow) {
  const std::string wideP3 = "P3 2147483647 1 255 1 2 3 4 5 6 7 8 9 10 11";  // 43 bytes
  const std::string smallP5 = std::string("P5 1 1 255 \x07", 12);
  // A P4 row of this width needs 268435456 bytes and only 64 are there. The BLACKANDWHITE PAM
  // below needs one byte per pixel, so eight times as much.
  const std::string wideP4 = "P4 2147483647 1\n" + std::string(64, '\0');
  const std::string widePam = "P7\nWIDTH 2147483647\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n" +
                              std::string(64, '\0');
  struct TCase {
    const char* name;
    std::string data;
    int32_t index;
    std::string message;
  };
  // The index decides the path: an index behind the wide image makes the reader skip that image,
  // and the same message must come from there. Eleven zeros still mean the value 0 and not a
  // number out of range, and a long number is cut to its first 11 digits in the message.
  const TCase cases[] = {
      {"wide P3 read", wideP3, 0, "truncated image data"},
      {"wide P3 skipped", wideP3 + " " + smallP5, 1, "truncated image data"},
      {"wide P3 after an image", smallP5 + wideP3 + " " + smallP5, 2, "truncated image data"},
      {"wide P4", wideP4, 0, "truncated image data"},
      {"wide P4 skipped", wideP4, 1, "truncated image data"},
      {"wide BLACKANDWHITE", widePam, 0, "truncated image data"},
      {"width of zeros", "P5 00000000000 1 255 \x07", 0, "invalid width 0"},
      {"width with many digits", "P5 123456789012345 1 255 \x07", 0, "width out of range: 12345678901..."},
      {"letter after maxval", "P5 1 1 255x\x07", 0, "invalid character after maxval in header"},
      {"nothing after maxval", "P5 1 1 255", 0, "truncated header: nothing after maxval"},
      {"comment after maxval never ends", "P5 1 1 255#", 0, "truncated header: comment without end"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.data);
    TPxBitmap bmp;
    try {
      ReadPnm(in, bmp, c.index);
      ADD_FAILURE() << "no error";
    } catch (const EPxException& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    // Counting stops at the first image that does not fit and never reads its rows.
    std::istringstream count(c.data);
    // Both outcomes are allowed: a broken header may throw, while an image that does not fit just
    // ends the count. What is ruled out is counting more than the one small image.
    try {
      EXPECT_LE(PnmImageCount(count), 1);
    } catch (const EPxException&) {
    }
  }
  std::istringstream afterSmall(smallP5 + wideP3);
  EXPECT_EQ(PnmImageCount(afterSmall), 1);
}

// Rows are read in pieces of 65,536 pixels: samples on both sides of each piece boundary, in
// every raster kind, land in their own columns.
TEST(Pnm, WideRowsReadAcrossPieces) {
  // 131085 pixels make two full pieces and a last one of 13. The width is no multiple of 8 either,
  // so the P4 rows end in a partly used byte.
  constexpr int32_t kWidth = 2 * 65536 + 13;
  const auto marked = [](int32_t x) { return x == 0 || x == 65535 || x == 65536 || x == 131072 || x == kWidth - 1; };
  std::string p4 = "P4 " + std::to_string(kWidth) + " 2\n";
  std::string p5 = "P5 " + std::to_string(kWidth) + " 1 65535\n";
  std::string p2 = "P2 " + std::to_string(kWidth) + " 1 9\n";
  for (int32_t y = 0; y < 2; ++y) {
    std::string bits((static_cast<std::size_t>(kWidth) + 7) / 8, '\0');
    // The second row is the inverse of the first, which would expose a reader that takes the wrong
    // row or leaves bits of the one before.
    for (int32_t x = 0; x < kWidth; ++x)
      if (marked(x) == (y == 0)) bits[static_cast<std::size_t>(x) / 8] |= static_cast<char>(MonoBitMask(x));
    p4 += bits;
  }
  for (int32_t x = 0; x < kWidth; ++x) {
    p5 += marked(x) ? std::string("\x12\x34", 2) : std::string(2, '\0');
    p2 += marked(x) ? "9 " : "0 ";
  }
  const auto bw = Load(p4);
  const auto gray16 = Load(p5);
  const auto gray8 = Load(p2);
  // Looks at the marked columns and their neighbours, so samples shifted by one column at a
  // boundary fail on at least one side.
  for (int32_t x : {0, 1, 65534, 65535, 65536, 65537, 131071, 131072, 131073, kWidth - 2, kWidth - 1}) {
    SCOPED_TRACE(x);
    EXPECT_EQ(bw->Pixels_px1g(x, 0), !marked(x));  // PBM 1 is black
    EXPECT_EQ(bw->Pixels_px1g(x, 1), marked(x));
    EXPECT_EQ(gray16->Pixels_px16g(x, 0), marked(x) ? 0x1234 : 0);
    EXPECT_EQ(gray8->Pixels_px8(x, 0), marked(x) ? 255 : 0);
  }
}

// With no memory block, no fragments and a storage folder that does not exist, the failure names
// the folder instead of reading as a plain shortage of memory.
TEST(Pnm, UnusableTempPathIsNamedWhenStorageFails) {
  ResetGlobalSettings();
  PxGlobalSettings().TempPath = "/nonexistent/pixmora-temp";
  PxGlobalSettings().AutoFragmentBitmap = false;
  // All 10000 samples are present, so the check for truncated data passes and the failure comes
  // from the allocation.
  const std::string data = "P5 100 100 255\n" + std::string(10000, '\x07');
  {
    // Refuses requests of 1000 bytes or more, which covers the 10000 bytes of pixels but lets
    // small ones through. The inner block ends the refusal before the settings are reset.
    const TScopedHeapFailure noBlocks([](THeapKind, std::size_t size) { return size >= 1000; });
    std::istringstream in(data);
    TPxBitmap bmp;
    try {
      ReadPnm(in, bmp);
      ADD_FAILURE() << "read";
    } catch (const EPxException& e) {
      EXPECT_EQ(std::string(e.what()),
                "cannot allocate 100x100 pixels (temporary folder '/nonexistent/pixmora-temp': No such file or directory)");
    }
  }
  ResetGlobalSettings();
}

// A default-constructed bitmap is a valid target for ReadPnm but has no pixels to write, so
// WritePam must throw instead of producing a header without an image.
TEST(Pam, WritingAnEmptyBitmapFails) {
  TPxBitmap empty;
  std::ostringstream out;
  EXPECT_THROW(WritePam(empty, out), EPxException);
}

}  // namespace
}  // namespace pixmora
