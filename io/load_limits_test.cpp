// Files made to cost more than they are worth: each is refused early, with a reason naming the
// limit, or read without the cost its header asks for. The large ones are made here, in memory.
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/global_settings.h"
#include "io/decoder.h"
#include "io/file_formats.h"
#include "io/test_fixtures.h"

namespace pixmora {
namespace {

using TBytes = std::string;

void PutBE(TBytes& s, uint32_t v) {
  for (int sh = 24; sh >= 0; sh -= 8) s += static_cast<char>(v >> sh & 0xFF);
}

// A PNG chunk with its CRC.
TBytes Chunk(const char* type, const TBytes& body) {
  TBytes s;
  PutBE(s, static_cast<uint32_t>(body.size()));
  const TBytes typed = std::string(type, 4) + body;
  s += typed;
  PutBE(s, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
  return s;
}

TBytes Ihdr(uint32_t w, uint32_t h) {
  TBytes b;
  PutBE(b, w);
  PutBE(b, h);
  b += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, not interlaced
  return Chunk("IHDR", b);
}

const TBytes kPngSignature("\x89PNG\r\n\x1A\n", 8);

// The zlib stream of one 1 x 1 RGBA row.
TBytes OnePixelData() {
  const uint8_t row[5] = {0, 0x10, 0x20, 0x30, 0xFF};
  uLongf n = 64;
  TBytes out(n, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &n, row, sizeof row);
  out.resize(n);
  return out;
}

// A 1 x 1 animation of one frame with a second header after the image data declaring w x h.
TBytes ApngWithSecondHeader(uint32_t w, uint32_t h) {
  TBytes actl, fctl, fdat;
  PutBE(actl, 1);
  PutBE(actl, 0);
  for (const uint32_t v : {0u, 1u, 1u, 0u, 0u}) PutBE(fctl, v);  // sequence, size, offset
  fctl += std::string("\x00\x01\x00\x0A\x00\x00", 6);              // delay, dispose, blend
  PutBE(fdat, 1);
  fdat += OnePixelData();
  return kPngSignature + Ihdr(1, 1) + Chunk("acTL", actl) + Chunk("IDAT", OnePixelData()) + Ihdr(w, h) +
         Chunk("fcTL", fctl) + Chunk("fdAT", fdat) + Chunk("IEND", "");
}

// An icon directory of one entry holding Entry.
TBytes IconOf(const TBytes& entry) {
  TBytes s;
  fixtures::PutLE(s, 0, 2);
  fixtures::PutLE(s, 1, 2);
  fixtures::PutLE(s, 1, 2);
  s += std::string(4, '\0');  // size 256 x 256, no palette
  fixtures::PutLE(s, 1, 2);
  fixtures::PutLE(s, 32, 2);
  fixtures::PutLE(s, static_cast<uint32_t>(entry.size()), 4);
  fixtures::PutLE(s, 22, 4);
  return s + entry;
}

// A gray progressive JPEG of Scans scans that carry no data: each still visits every block.
TBytes EmptyScansJpeg(uint32_t w, uint32_t h, int scans) {
  TBytes s("\xFF\xD8", 2);
  s += std::string("\xFF\xDB\x00\x43\x00", 5) + std::string(64, '\x01');
  s += std::string("\xFF\xC2\x00\x0B\x08", 5);
  s += static_cast<char>(h >> 8), s += static_cast<char>(h & 0xFF), s += static_cast<char>(w >> 8),
      s += static_cast<char>(w & 0xFF);
  s += std::string("\x01\x01\x11\x00", 4);
  const TBytes counts = std::string("\x01", 1) + std::string(15, '\0');  // one code of length 1
  s += std::string("\xFF\xC4\x00\x14\x00", 5) + counts + std::string(1, '\0');
  s += std::string("\xFF\xC4\x00\x14\x10", 5) + counts + std::string(1, '\0');
  for (int i = 0; i < scans; ++i)
    s += i == 0 ? std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x00\x00\x00", 11)
                : std::string("\xFF\xDA\x00\x08\x01\x01\x00\x01\x3F\x00\x00", 11);
  return s + std::string("\xFF\xD9", 2);
}

// An uncompressed TIFF header of one w x h page with Samples samples and one strip of Bytes.
TBytes TiffOneStrip(uint32_t w, uint32_t h, uint32_t samples, uint32_t bytes) {
  TBytes s("II*\0", 4);
  fixtures::PutLE(s, 8, 4);
  const uint32_t tags[][3] = {{256, 4, w},   {257, 4, h},   {258, 3, 8},       {259, 3, 1},     {262, 3, samples == 3 ? 2u : 1u},
                              {273, 4, 200}, {277, 3, samples}, {278, 4, h}, {279, 4, bytes}};
  fixtures::PutLE(s, 9, 2);
  for (const auto& t : tags) {
    fixtures::PutLE(s, t[0], 2);
    fixtures::PutLE(s, t[1], 2);
    fixtures::PutLE(s, 1, 4);
    fixtures::PutLE(s, t[2], 4);
  }
  fixtures::PutLE(s, 0, 4);
  return s;
}

// A 1 KB RLE8 BMP of w x h: delta escapes that jump across the picture.
TBytes RleBmp(int32_t w, int32_t h) {
  TBytes rle;
  for (int i = 0; i < 200; ++i) rle += std::string("\x00\x02\xFF\xFF\x05\x07", 6);
  rle += std::string("\x00\x01", 2);
  TBytes s = "BM";
  const uint32_t offset = 14 + 40 + 1024;
  fixtures::PutLE(s, offset + static_cast<uint32_t>(rle.size()), 4);
  fixtures::PutLE(s, 0, 4);
  fixtures::PutLE(s, offset, 4);
  for (const uint32_t v : {40u, static_cast<uint32_t>(w), static_cast<uint32_t>(h)}) fixtures::PutLE(s, v, 4);
  fixtures::PutLE(s, 1, 2);
  fixtures::PutLE(s, 8, 2);
  for (const uint32_t v : {1u, static_cast<uint32_t>(rle.size()), 2835u, 2835u, 256u, 0u}) fixtures::PutLE(s, v, 4);
  for (int i = 0; i < 256; ++i) s += std::string(3, static_cast<char>(i)) + std::string(1, '\0');
  return s + rle;
}

// A GIF of Frames one-pixel images, each waiting 0.1 s, on a w x h screen.
TBytes ManyFramesGif(uint32_t w, uint32_t h, int frames) {
  TBytes s = "GIF89a";
  fixtures::PutLE(s, w, 2);
  fixtures::PutLE(s, h, 2);
  s += std::string("\x80\x00\x00\x00\x00\x00\xFF\xFF\xFF", 9);
  for (int i = 0; i < frames; ++i)
    s += std::string("\x21\xF9\x04\x00\x0A\x00\x00\x00\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00", 23);
  return s + ";";
}

struct TOutcome {
  bool ok = false;
  int32_t width = 0, height = 0, images = 0;
  std::string reason;
};

TOutcome ReadOne(TIOFileType type, const TBytes& data, int32_t index = 0) {
  TOutcome o;
  TPxBitmap bmp;
  TIOParams p;
  p.ImageIndex = index;
  o.ok = ReadImage(type, TPxBytes(reinterpret_cast<const uint8_t*>(data.data()), data.size()), bmp, p, o.reason);
  o.width = bmp.Width();
  o.height = bmp.Height();
  return o;
}

TOutcome ReadAll(TIOFileType type, const TBytes& data) {
  TOutcome o;
  o.ok = ReadImages(type, TPxBytes(reinterpret_cast<const uint8_t*>(data.data()), data.size()), TIOParams(),
                    [&](std::unique_ptr<TPxBitmap>, const TIOParams&) {
                      ++o.images;
                      return true;
                    },
                    o.reason);
  return o;
}

class LoadLimits : public testing::Test {
 protected:
  void SetUp() override { ResetGlobalSettings(); }
  void TearDown() override { ResetGlobalSettings(); }
};

TEST_F(LoadLimits, AnimationCanvasIsTheFirstHeader) {
  // A later header once set the canvas: 2^31 squared wrapped the allocation to nothing.
  for (const uint32_t side : {0x80000000u, 30000u}) {
    SCOPED_TRACE(side);
    const TBytes png = ApngWithSecondHeader(side, side + 10000);
    for (const auto& [type, data] : {std::pair{ioPNG, png}, std::pair{ioICO, IconOf(png)}}) {
      const TOutcome o = ReadOne(type, data);
      ASSERT_TRUE(o.ok) << o.reason;
      EXPECT_EQ(o.width, 1);
      EXPECT_EQ(o.height, 1);
    }
  }
}

TEST_F(LoadLimits, AncillaryChunksAreSkippedUnread) {
  // IHDR, then a text, palette-suggestion, compressed-text or profile chunk declaring up to 2 GB:
  // nothing of that size is allocated before the data is found missing.
  for (const char* type : {"tEXt", "sPLT", "zTXt", "iCCP", "iTXt"}) {
    for (const uint32_t len : {0x3FFFFFFFu, 0x7FFFFFFFu}) {
      SCOPED_TRACE(std::string(type) + " " + std::to_string(len));
      TBytes png = kPngSignature + Ihdr(1, 1);
      PutBE(png, len);
      png += std::string(type, 4);
      const TOutcome o = ReadOne(ioPNG, png);
      EXPECT_FALSE(o.ok);
      EXPECT_EQ(o.reason, "PNG: premature end of data");
    }
  }
  // Such chunks of a sound file are skipped, and the image reads as before.
  const TBytes png = kPngSignature + Ihdr(1, 1) + Chunk("tEXt", std::string("Title\0x", 7)) +
                     Chunk("IDAT", OnePixelData()) + Chunk("zTXt", "junk") + Chunk("IEND", "");
  const TOutcome o = ReadOne(ioPNG, png);
  EXPECT_TRUE(o.ok) << o.reason;
  EXPECT_EQ(o.width, 1);
}

TEST_F(LoadLimits, DeclaredBombsAreRefusedByTheDefaults) {
  struct TCase {
    const char* name;
    TIOFileType type;
    TBytes data;
    const char* limit;
  };
  const TCase cases[] = {
      {"TIFF 32768 x 32768 RGB, one 1 GB strip", ioTIFF, TiffOneStrip(32768, 32768, 3, 1u << 30), "MaxLoadMemory"},
      {"BMP RLE8 30000 x 30000 of delta escapes", ioBMP, RleBmp(30000, 30000), "MaxLoadMemory"},
      {"GIF of 5000 frames on 4000 x 4000", ioGIF, ManyFramesGif(4000, 4000, 5000), "MaxLoadPixels"},
      {"GIF of 50 frames on 30000 x 30000", ioGIF, ManyFramesGif(30000, 30000, 50), "MaxLoadMemory"},
      {"JPEG of 999 empty scans over 30000 x 30000", ioJPEG, EmptyScansJpeg(30000, 30000, 999), "MaxLoadMemory"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TOutcome all = ReadAll(c.type, c.data);
    EXPECT_FALSE(all.ok);
    EXPECT_EQ(all.images, 0);
    EXPECT_NE(all.reason.find(c.limit), std::string::npos) << all.reason;
  }
  // Image 0 alone of the 5000-frame animation is well within the budget.
  EXPECT_TRUE(ReadOne(ioGIF, ManyFramesGif(4000, 4000, 5000)).ok);
}

TEST_F(LoadLimits, EveryFrameComposedCountsAgainstMaxLoadPixels) {
  // 10 frames of 64 x 64: 40960 pixels in all.
  std::vector<std::vector<uint8_t>> frames(10, std::vector<uint8_t>(64 * 64, 1));
  const TBytes gif = fixtures::AnimatedGif(64, 64, frames);
  const TBytes tiff = fixtures::TiffGrayPages(std::vector<std::pair<int32_t, int32_t>>(10, {64, 64}));
  for (const auto& [type, data] : {std::pair{ioGIF, gif}, std::pair{ioTIFF, tiff}}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(ReadAll(type, data).images, 10);
    PxGlobalSettings().MaxLoadPixels = 64 * 64 * 4;
    const TOutcome all = ReadAll(type, data);
    EXPECT_FALSE(all.ok);
    EXPECT_EQ(all.images, type == ioGIF ? 0 : 4);  // an animation is refused before it starts
    EXPECT_NE(all.reason.find("MaxLoadPixels (16384)"), std::string::npos) << all.reason;
    // Frame 3 is the fourth composed; frame 4 would be the fifth. Pages are read alone.
    EXPECT_TRUE(ReadOne(type, data, 3).ok);
    EXPECT_EQ(ReadOne(type, data, 4).ok, type == ioTIFF);
    // One image beyond the budget is refused as well.
    PxGlobalSettings().MaxLoadPixels = 64 * 64 - 1;
    EXPECT_NE(ReadOne(type, data).reason.find("MaxLoadPixels (4095)"), std::string::npos);
    PxGlobalSettings().MaxLoadPixels = 0;
    EXPECT_EQ(ReadAll(type, data).images, 10);
    ResetGlobalSettings();
  }
}

TEST_F(LoadLimits, MaxLoadMemoryBoundsTheImageAndTheDecodersBuffers) {
  const TBytes tiff = fixtures::TiffGrayPages({{64, 64}});
  const TBytes gif = fixtures::AnimatedGif(64, 64, {std::vector<uint8_t>(64 * 64, 2)});
  // The gray page and its one strip exactly; not the canvas of the animation.
  PxGlobalSettings().MaxLoadMemory = 2 * 4096;
  EXPECT_TRUE(ReadOne(ioTIFF, tiff).ok);
  const TOutcome o = ReadOne(ioGIF, gif);
  EXPECT_FALSE(o.ok);
  EXPECT_NE(o.reason.find("more than MaxLoadMemory (8192)"), std::string::npos) << o.reason;
  PxGlobalSettings().MaxLoadMemory = 2 * 4096 - 1;
  EXPECT_EQ(ReadOne(ioTIFF, tiff).reason,
            "TIFF: the page and its strips would take 8192 bytes, more than MaxLoadMemory (8191)");
}

TEST_F(LoadLimits, JpegScansAreBoundedByTheirWork) {
  // 512 x 512 gray: 4096 blocks per scan. 200 empty scans visit 819200 blocks.
  const TBytes jpeg = EmptyScansJpeg(512, 512, 200);
  EXPECT_TRUE(ReadOne(ioJPEG, jpeg).ok);
  PxGlobalSettings().MaxLoadPixels = 4 * 400000;
  const TOutcome o = ReadOne(ioJPEG, jpeg);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.reason, "JPEG: its scans visit more than 400000 blocks (a quarter of MaxLoadPixels)");
}

TEST_F(LoadLimits, HeifCodedPictureLargerThanItsItemIsRefusedBeforeDecoding) {
  // A 512 x 512 coded picture in an item declaring 16 x 12.
  std::ifstream in("io/fuzz/heif/coded-larger-than-declared.heic", std::ios::binary);
  ASSERT_TRUE(in) << "run from the project root";
  const TBytes heif(std::istreambuf_iterator<char>(in), {});
  const TOutcome o = ReadOne(ioHEIF, heif);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.reason, "HEIF: a coded picture of 512x512 is larger than any image the file declares");
}

}  // namespace
}  // namespace pixmora
