/*
 * Covers the choice of an output type from a path and the writers behind WriteImageFile, all in
 * memory. The round trips build a bitmap with Pattern, write it into a string stream, load the
 * bytes with ReadBack and reduce both bitmaps to one number with LargestDifference, which is 0 for
 * equal pictures. The other writer tests look at the written bytes or the exception alone: sizes,
 * refusals, failed streams and the embedded profile.
 */
#include "io/image_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "io/pxio.h"
#include "io/tiff_writer.h"
#include "io/webp_writer.h"

namespace pixmora {
namespace {

TEST(ImageFile, TypeOfPath) {
  struct TCase {
    const char* path;
    std::optional<TImageFileType> type;
  };
  // Only the last extension of the file name counts: the dot in dir.webp/a belongs to the
  // directory, and a.tif.bak ends in bak.
  const TCase cases[] = {
      {"a.png", TImageFileType::Png},    {"a.JPG", TImageFileType::Jpeg},   {"a.jpeg", TImageFileType::Jpeg},
      {"a.pam", TImageFileType::Pam},    {"a.tif", TImageFileType::Tiff},   {"a.TIFF", TImageFileType::Tiff},
      {"a.webp", TImageFileType::WebP},  {"dir.webp/a", std::nullopt},      {"a.gif", std::nullopt},
      {"a", std::nullopt},               {"a.tif.bak", std::nullopt},
  };
  for (const TCase& c : cases) EXPECT_EQ(ImageFileTypeOfPath(c.path), c.type) << c.path;
}

// 9 x 6 of every colour level apart, with an alpha from 0 to 255 when asked.
std::unique_ptr<TPxBitmap> Pattern(TPxPixelFormat Format, bool Alpha) {
  auto owned = std::make_unique<TPxBitmap>();
  TPxBitmap& b = *owned;
  b.Allocate(9, 6, Format, -1, 255);
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) {
      if (Format == px16g) {
        // 7919 is odd, so the 54 products stay distinct after the wrap to 16 bits (the last, 7919
        // * 53 = 419707, becomes 26491) and use both bytes; losing the low byte would show.
        b.SetPixels_px16g(x, y, static_cast<uint16_t>(7919 * (x + 9 * y)));
        continue;
      }
      b.SetPixels(x, y, TRGB{static_cast<uint8_t>(28 * x), static_cast<uint8_t>(40 * y), static_cast<uint8_t>(5 * x * y)});
    }
  if (Alpha) {
    TPxBitmap& a = *b.AlphaChannel();
    // Column 0 is fully transparent; elsewhere the value falls from 251 at (1, 0) to 255 - 4 * 53
    // = 43, so it does not wrap.
    for (int32_t y = 0; y < b.Height(); ++y)
      for (int32_t x = 0; x < b.Width(); ++x) a.SetPixels_px8(x, y, static_cast<uint8_t>(x == 0 ? 0 : 255 - 4 * (x + 9 * y)));
  }
  return owned;
}

void ReadBack(const std::string& Data, TIOFileType Type, TPxIO& io) {
  // The view borrows Data's bytes; a temporary string passed by the caller lives until this
  // function has returned.
  const TPxBytes bytes(reinterpret_cast<const uint8_t*>(Data.data()), Data.size());
  EXPECT_TRUE(io.LoadFromMemory(bytes, Type, false)) << io.LastError();
}

// The largest difference of any channel, the alpha included (255 where the alpha is missing).
int LargestDifference(TPxBitmap& Want, TPxBitmap& Got) {
  // 256 lies above both tolerances used here, 0 and 48, so a wrong size fails the test instead of
  // reading out of bounds.
  if (Got.Width() != Want.Width() || Got.Height() != Want.Height()) return 256;
  TPxBitmap* wa = Want.AlphaChannelOpt();
  TPxBitmap* ga = Got.AlphaChannelOpt();
  // Just an alpha that was wanted is checked: an extra one in Got passes.
  if (wa != nullptr && ga == nullptr) return 255;
  int worst = 0;
  for (int32_t y = 0; y < Want.Height(); ++y)
    for (int32_t x = 0; x < Want.Width(); ++x) {
      if (Want.PixelFormat() == px16g) {
        if (Got.PixelFormat() != px16g) return 256;
        worst = std::max(worst, std::abs(Want.Pixels_px16g(x, y) - Got.Pixels_px16g(x, y)));
      } else {
        const TRGB w = Want.Pixels(x, y), g = Got.Pixels(x, y);
        worst = std::max({worst, std::abs(w.r - g.r), std::abs(w.g - g.g), std::abs(w.b - g.b)});
      }
      if (wa != nullptr) worst = std::max(worst, std::abs(wa->Pixels_px8(x, y) - ga->Pixels_px8(x, y)));
    }
  return worst;
}

TEST(ImageFile, WrittenFilesReadBack) {
  struct TCase {
    TImageFileType type;
    TIOFileType read;
    int quality;
    TPxPixelFormat format;
    bool alpha;
    int tolerance;  // 0: equal
  };
  const TCase cases[] = {
      {TImageFileType::Png, ioPNG, 90, px24RGB, false, 0},   {TImageFileType::Png, ioPNG, 90, px24RGB, true, 0},
      {TImageFileType::Tiff, ioTIFF, 90, px24RGB, false, 0}, {TImageFileType::Tiff, ioTIFF, 90, px24RGB, true, 0},
      {TImageFileType::Tiff, ioTIFF, 90, px8g, false, 0},    {TImageFileType::Tiff, ioTIFF, 90, px8g, true, 0},
      {TImageFileType::Tiff, ioTIFF, 90, px16g, false, 0},   {TImageFileType::WebP, ioWEBP, 100, px24RGB, false, 0},
      {TImageFileType::WebP, ioWEBP, 100, px24RGB, true, 0}, {TImageFileType::WebP, ioWEBP, 100, px8g, true, 0},
      // Lossy: the colour within what chroma subsampling of a busy 9 x 6 costs; WebP keeps the
      // alpha exact at its default alpha quality.
      {TImageFileType::WebP, ioWEBP, 95, px24RGB, false, 48}, {TImageFileType::WebP, ioWEBP, 95, px24RGB, true, 48},
      {TImageFileType::Jpeg, ioJPEG, 95, px24RGB, false, 48},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.type) << " q" << c.quality << " format " << c.format
                                    << (c.alpha ? " alpha" : ""));
    const auto pattern = Pattern(c.format, c.alpha);
    TPxBitmap& b = *pattern;
    std::ostringstream out;
    WriteImageFile(b, c.type, out, c.quality);
    TPxIO io;
    ReadBack(out.str(), c.read, io);
    if (c.tolerance == 0) {
      // Gray stays gray where the format has it.
      if (c.type != TImageFileType::WebP) {
        EXPECT_EQ(io.Bitmap().PixelFormat(), c.format);
      }
      // The colours under opacity 0 count too: column 0 has green up to 200, which a writer that
      // clears transparent pixels would lose.
      EXPECT_EQ(LargestDifference(b, io.Bitmap()), 0);
    } else {
      EXPECT_LE(LargestDifference(b, io.Bitmap()), c.tolerance);
    }
    if (c.alpha) {
      ASSERT_NE(io.Bitmap().AlphaChannelOpt(), nullptr);
      EXPECT_EQ(io.Bitmap().AlphaChannelOpt()->Pixels_px8(0, 0), 0);
    }
  }
}

TEST(ImageFile, LossyWebPIsSmallerThanLossless) {
  TPxBitmap b;
  b.Allocate(64, 64, px24RGB, -1, 255);
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 64; ++x) {
      // A smooth picture with a little grain, as a photo has.
      const auto grain = static_cast<uint8_t>((static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u) % 13);
      // The sums stay within a byte, at most 3 * 63 + 12 = 201, so no wrap puts sharp edges into
      // the smooth picture.
      b.SetPixels(x, y, TRGB{static_cast<uint8_t>(2 * x + grain), static_cast<uint8_t>(3 * y + grain), static_cast<uint8_t>(x + y)});
    }
  std::ostringstream lossy, lossless, flagged;
  WriteWebP(b, lossy, 50);
  WriteWebP(b, lossless, 100);
  WriteWebP(b, flagged, 50, true);
  EXPECT_LT(lossy.str().size(), lossless.str().size());
  // The last argument overrides the quality: 50 with the flag gives the same bytes as 100.
  EXPECT_EQ(flagged.str(), lossless.str());
}

TEST(ImageFile, WritersRefuseWhatTheyCannotHold) {
  TPxBitmap empty;
  for (const TImageFileType type : {TImageFileType::Tiff, TImageFileType::WebP}) {
    std::ostringstream out;
    EXPECT_THROW(WriteImageFile(empty, type, out), EPxException);
  }
  // One pixel past WebP's limit; a 1-pixel-high row keeps it cheap.
  TPxBitmap wide;
  wide.Allocate(WebPMaxDimension + 1, 1, px24RGB, -1, 255);
  std::ostringstream out;
  // A try block and not EXPECT_THROW, because the message has to name the limit.
  try {
    WriteWebP(wide, out, 90);
    ADD_FAILURE() << "wrote a WebP wider than the format allows";
  } catch (const EPxException& e) {
    EXPECT_NE(std::string(e.what()).find("16383"), std::string::npos) << e.what();
  }
  // The refusal comes before any output, which also leaves the stream empty for the accepted width
  // below.
  EXPECT_TRUE(out.str().empty());
  TPxBitmap edge;
  edge.Allocate(WebPMaxDimension, 1, px24RGB, -1, 255);
  WriteWebP(edge, out, 90);
  EXPECT_FALSE(out.str().empty());
}

TEST(ImageFile, FailedStreamRaises) {
  const auto pattern = Pattern(px24RGB, true);
  TPxBitmap& b = *pattern;
  for (const TImageFileType type : {TImageFileType::Tiff, TImageFileType::WebP}) {
    std::ostringstream out;
    // The stream is bad from the start while the bitmap itself is valid, so the exception has to
    // come from the writer noticing the failed output.
    out.setstate(std::ios::badbit);
    EXPECT_THROW(WriteImageFile(b, type, out), EPxException);
  }
}

TEST(ImageFile, TiffKeepsTheProfile) {
  const auto pattern = Pattern(px24RGB, false);
  TPxBitmap& b = *pattern;
  const std::vector<uint8_t> profile(300, 0x5A);
  std::ostringstream out;
  WriteTiff(b, out, profile);
  const std::string data = out.str();
  // TIFF stores tag data uncompressed, so the 300 profile bytes have to appear in the file as one
  // run.
  EXPECT_NE(data.find(std::string(profile.begin(), profile.end())), std::string::npos);
}

}  // namespace
}  // namespace pixmora
