/*
 * Writes small BMP, PNG, GIF and JPEG files to a temporary directory, loads them with
 * ReadThroughGraphicClass and compares the bitmaps with known pixels. The file bytes come from
 * BmpFile, from giflib in AnimatedGif, or from the PNG and JPEG writers on a Colourful bitmap.
 * ExpectSameAsDecoder reads the same path again through ReadImage, so that both reading routes are
 * held to one result. The number passed with a path picks the class: 5 for BMP, 8 for PNG, 2 for
 * GIF, 3 for JPEG. The last test changes the global limits and has to put them back.
 */
#include "io/graphic_reader.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "image/global_settings.h"
#include "io/decoder.h"
#include "io/jpeg_writer.h"
#include "io/png_writer.h"
#include "platform/gif_codec.h"
#include "platform/jpeg_codec.h"
#include "platform/system.h"

namespace pixmora {
namespace {

class GraphicReader : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = SystemTempDirectory() + "/pixmora-graphics-XXXXXX";
    // mkdtemp replaces the six X in place with a unique suffix and creates the directory, so it
    // needs the writable buffer of the string, and fDir is taken from pattern only after the call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    fDir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(fDir); }

  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = (fDir / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    return Write(name, std::string(bytes.begin(), bytes.end()));
  }

  std::filesystem::path fDir;
};

// A colourful 24-bit picture: pixel (x, y) = (x * 40, y * 60, 255 - x * 30) as red, green, blue.
void Colourful(TPxBitmap& b, int32_t w, int32_t h) {
  b.Allocate(w, h, px24RGB, -1, 255);
  // TRGB is filled in the order blue, green, red, so pixel (2, 1) is {195, 60, 80}. The casts wrap
  // modulo 256 in larger pictures: at x = 8 the red 320 becomes 64.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      b.SetPixels_px24RGB(x, y, TRGB{uint8_t(255 - x * 30), uint8_t(y * 60), uint8_t(x * 40)});
}

std::string PngOf(TPxBitmap& b) {
  std::ostringstream out;
  WritePng(b, out);
  return out.str();
}

void Put16(std::vector<uint8_t>& v, uint32_t x) { v.insert(v.end(), {uint8_t(x), uint8_t(x >> 8)}); }
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}

// A Windows bitmap file: 24 bits, or 4 bits with the given palette and one index per pixel.
std::vector<uint8_t> BmpFile(int32_t w, int32_t h, int32_t bits, const std::vector<TRGB>& colours,
                             const std::vector<TRGBQuad>& palette = {}, const std::vector<uint8_t>& indices = {}) {
  // Rows are padded to a multiple of 4 bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 * 4
  // = 12 bytes, of which 9 hold pixels; at 4 bits the row takes 4 bytes.
  const auto stride = static_cast<uint32_t>((w * bits + 31) / 32 * 4);
  const auto paletteBytes = static_cast<uint32_t>(4 * palette.size());
  std::vector<uint8_t> v{'B', 'M'};
  Put32(v, 54 + paletteBytes + stride * static_cast<uint32_t>(h));
  Put32(v, 0);
  // The pixel rows start after the 14-byte file header, the 40-byte info header and the palette,
  // so three palette entries move them from 54 to 66.
  Put32(v, 54 + paletteBytes);
  Put32(v, 40);
  Put32(v, static_cast<uint32_t>(w));
  Put32(v, static_cast<uint32_t>(h));
  Put16(v, 1);
  Put16(v, static_cast<uint32_t>(bits));
  for (int i = 0; i < 6; ++i) Put32(v, 0);
  for (const TRGBQuad& q : palette) v.insert(v.end(), {q.b, q.g, q.r, 0});
  for (int32_t y = h - 1; y >= 0; --y) {  // bottom-up
    std::vector<uint8_t> row(stride, 0);
    for (int32_t x = 0; x < w; ++x) {
      const auto i = static_cast<std::size_t>(y * w + x);
      if (bits == 24) {
        // The copy relies on TRGB being three bytes in file order, blue first.
        std::memcpy(&row[static_cast<std::size_t>(3 * x)], &colours[i], 3);
      } else {
        // Two pixels share a byte, the even x in the high half, so the indices 0, 1, 2 give 0x01,
        // 0x20. The OR needs the zeroed row, and an odd pixel's index of 16 or more would spill
        // into its neighbour.
        row[static_cast<std::size_t>(x / 2)] |= static_cast<uint8_t>(x % 2 == 0 ? indices[i] << 4 : indices[i]);
      }
    }
    v.insert(v.end(), row.begin(), row.end());
  }
  return v;
}

// A GIF of two 4 x 2 frames: the first shows the index pattern, the second all index 1.
std::vector<uint8_t> AnimatedGif(const std::vector<uint8_t>& first) {
  std::vector<uint8_t> out;
  int error = 0;
  // giflib hands each piece of output to the callback, which finds the vector through UserData and
  // returns the number of bytes taken; any count other than n would be a write failure.
  GifFileType* gif = EGifOpen(&out, [](GifFileType* g, const GifByteType* data, int n) {
    auto* o = static_cast<std::vector<uint8_t>*>(g->UserData);
    o->insert(o->end(), data, data + n);
    return n;
  }, &error);
  EXPECT_NE(gif, nullptr);
  GifColorType colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  // Graphics control extensions belong to GIF89, so the version is set before the header goes out
  // with the screen descriptor.
  EGifSetGifVersion(gif, true);
  EXPECT_EQ(EGifPutScreenDesc(gif, 4, 2, 2, 0, map), GIF_OK);
  for (int frame = 0; frame < 2; ++frame) {
    const GifByteType control[4] = {0, 10, 0, 0};  // a delay, so each image is its own frame
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
    EXPECT_EQ(EGifPutImageDesc(gif, 0, 0, 4, 2, false, nullptr), GIF_OK);
    for (int y = 0; y < 2; ++y) {
      GifPixelType line[4];
      for (int x = 0; x < 4; ++x) line[x] = frame == 0 ? first[static_cast<std::size_t>(y * 4 + x)] : 1;
      EXPECT_EQ(EGifPutLine(gif, line, 4), GIF_OK);
    }
  }
  // Closing writes the trailer byte into out, so it has to come before the return. The map is
  // freed separately because the screen descriptor took a copy.
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

// What the image decoders make of the same file: the same size, colours and opacity.
void ExpectSameAsDecoder(const std::string& path, TIOFileType id, TPxBitmap& b) {
  TPxFileData data;
  std::string reason;
  ASSERT_TRUE(data.Open(path, reason)) << reason;
  TPxBitmap decoded;
  TIOParams params;
  ASSERT_TRUE(ReadImage(id, data.Bytes(), decoded, params, reason)) << path << ": " << reason;
  ASSERT_EQ(decoded.Width(), b.Width()) << path;
  ASSERT_EQ(decoded.Height(), b.Height()) << path;
  // With px32RGB the opacity is read from the pixel itself; for any other format the decoder has
  // to report full opacity, 255.
  const bool rgba = b.PixelFormat() == px32RGB;
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) {
      EXPECT_EQ(b.Pixels(x, y), decoded.Pixels(x, y)) << path << " at " << x << "," << y;
      EXPECT_EQ(rgba ? b.Pixels_px32RGB(x, y).a : 255, decoded.Alpha(x, y)) << path << " at " << x << "," << y;
    }
}

std::vector<TRGB> AllPixels(TPxBitmap& b) {
  std::vector<TRGB> v;
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) v.push_back(b.Pixels(x, y));
  return v;
}

TEST_F(GraphicReader, WindowsBitmaps) {
  TPxBitmap picture;
  Colourful(picture, 3, 2);
  const std::vector<TRGB> colours = AllPixels(picture);
  TPxBitmap b;
  const std::string path = Write("a.bmp", BmpFile(3, 2, 24, colours));
  ASSERT_TRUE(ReadThroughGraphicClass(path, 5, b));
  EXPECT_EQ(b.PixelFormat(), px24RGB);
  EXPECT_EQ(AllPixels(b), colours);
  ExpectSameAsDecoder(path, 5, b);

  const std::vector<TRGBQuad> palette{RGBQuad(1, 2, 3), RGBQuad(200, 100, 50), RGBQuad(9, 9, 250)};
  const std::vector<uint8_t> indices{0, 1, 2, 2, 1, 0};
  TPxBitmap p;
  const std::string palettePath = Write("p.bmp", BmpFile(3, 2, 4, {}, palette, indices));
  ASSERT_TRUE(ReadThroughGraphicClass(palettePath, 5, p));
  ExpectSameAsDecoder(palettePath, 5, p);
  EXPECT_EQ(p.PixelFormat(), px8p);
  for (int32_t i = 0; i < 6; ++i) {
    // The stored numbers are checked as well as the colours, so a reader that renumbered the
    // palette would fail here. For example, i = 4 is pixel (1, 1) with index 1.
    EXPECT_EQ(p.Pixels_px8(i % 3, i / 3), indices[static_cast<std::size_t>(i)]);
    const TRGBQuad q = palette[indices[static_cast<std::size_t>(i)]];
    EXPECT_EQ(p.Pixels(i % 3, i / 3), (TRGB{q.b, q.g, q.r}));
  }
}

TEST_F(GraphicReader, PngWithAndWithoutAlphaAndWithAPalette) {
  TPxBitmap rgba;
  Colourful(rgba, 4, 3);
  rgba.SetPixelFormat(px32RGB);
  rgba.SetAlphaLocation(iaRGBA);
  // Row 1 gets the opacities 0, 60, 120 and 180. The comparison of whole pixels below includes the
  // fully transparent one, so its colour has to survive and not just its opacity.
  for (int32_t x = 0; x < 4; ++x) rgba.PPixels_px32RGB(x, 1)->a = static_cast<uint8_t>(x * 60);
  TPxBitmap withAlpha;
  const std::string path = Write("a.png", PngOf(rgba));
  ASSERT_TRUE(ReadThroughGraphicClass(path, 8, withAlpha));
  ExpectSameAsDecoder(path, 8, withAlpha);
  EXPECT_EQ(withAlpha.PixelFormat(), px32RGB);
  EXPECT_EQ(withAlpha.AlphaLocation(), iaRGBA);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(withAlpha.Pixels_px32RGB(x, y), rgba.Pixels_px32RGB(x, y));

  TPxBitmap rgb;
  Colourful(rgb, 4, 3);
  TPxBitmap without;
  ASSERT_TRUE(ReadThroughGraphicClass(Write("b.png", PngOf(rgb)), 8, without));
  EXPECT_EQ(without.PixelFormat(), px24RGB);
  EXPECT_EQ(AllPixels(without), AllPixels(rgb));

  TPxBitmap indexed(3, 1, px8p, -1, 255);
  indexed.SetPalette(0, TRGB{5, 6, 7});
  indexed.SetPalette(1, TRGB{50, 60, 70});
  for (int32_t x = 0; x < 3; ++x) indexed.SetPixels_px8(x, 0, static_cast<uint8_t>(x % 2));
  TPxBitmap paletted;
  ASSERT_TRUE(ReadThroughGraphicClass(Write("c.png", PngOf(indexed)), 8, paletted));
  EXPECT_EQ(paletted.PixelFormat(), px8p);
  // Colours are compared, not indices: the same picture with its palette in another order would
  // pass.
  EXPECT_EQ(AllPixels(paletted), AllPixels(indexed));
}

TEST_F(GraphicReader, AssigningAGraphicDrawsItOntoAThirtyTwoBitBitmapFirst) {
  TPxBitmap rgba;
  Colourful(rgba, 3, 2);
  rgba.SetPixelFormat(px32RGB);
  rgba.SetAlphaLocation(iaRGBA);
  // One nearly transparent pixel: if drawing blended its colour or scaled it by 7 / 255, the
  // colour check at (2, 1) would fail.
  rgba.PPixels_px32RGB(2, 1)->a = 7;
  TFileStream stream(Write("a.png", PngOf(rgba)), fmOpenRead);
  TPngImage png;
  png.LoadFromStream(stream);
  TPxBitmap b;
  b.AssignEx(png, true);
  // The opacity moves into the companion; a picture without any is opaque.
  EXPECT_EQ(b.PixelFormat(), px24RGB);
  ASSERT_NE(b.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(b.Alpha(2, 1), 7);
  EXPECT_EQ(b.Alpha(0, 0), 255);
  EXPECT_EQ(b.Pixels(2, 1), rgba.Pixels(2, 1));

  TJPEGImage jpeg;
  std::ostringstream out;
  WriteJpeg(rgba, out);
  const std::string bytes = out.str();
  TMemoryStream memory(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  jpeg.LoadFromStream(memory);
  TPxBitmap opaque;
  opaque.AssignEx(jpeg, true);
  EXPECT_EQ(opaque.PixelFormat(), px24RGB);
  EXPECT_FALSE(opaque.HasAlphaChannel(true));
}

TEST_F(GraphicReader, GifGivesItsFirstFrameWithItsColours) {
  // The second frame is green throughout, so reading it instead of the first, or painting it over
  // the first, would show.
  const std::vector<uint8_t> first{0, 1, 2, 3, 3, 2, 1, 0};
  const std::vector<uint8_t> file = AnimatedGif(first);
  TPxBitmap b;
  const std::string path = Write("a.gif", file);
  ASSERT_TRUE(ReadThroughGraphicClass(path, 2, b));
  ExpectSameAsDecoder(path, 2, b);
  EXPECT_EQ(b.PixelFormat(), px8p);
  ASSERT_EQ(b.Width(), 4);
  ASSERT_EQ(b.Height(), 2);
  // The same pixels as the glue's own first frame.
  TPxRaster frame = DecodeGif(file.data(), file.size());
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 4; ++x) {
      const uint8_t* p = frame.Row(y) + 3 * x;
      EXPECT_EQ(b.Pixels(x, y), (TRGB{p[0], p[1], p[2]})) << x << "," << y;
    }
  EXPECT_EQ(b.Pixels(1, 0), (TRGB{0, 255, 0}));
  // Index 2 is blue in the GIF's red, green, blue map; TRGB starts with blue, hence {255, 0, 0}.
  EXPECT_EQ(b.Pixels(2, 0), (TRGB{255, 0, 0}));
}

TEST_F(GraphicReader, JpegGrayAndColourMatchTheDecoder) {
  for (const TPxPixelFormat f : {px8g, px24RGB}) {
    TPxBitmap source;
    Colourful(source, 9, 7);
    if (f == px8g) source.SetPixelFormat(px8g);
    std::ostringstream out;
    WriteJpeg(source, out);
    const std::string bytes = out.str();
    TPxBitmap b;
    const std::string path = Write("a.jpg", bytes);
    ASSERT_TRUE(ReadThroughGraphicClass(path, 3, b));
    ExpectSameAsDecoder(path, 3, b);
    // Gray comes as an 8-bit system bitmap with the gray ramp, read back as a palette image.
    EXPECT_EQ(b.PixelFormat(), f == px8g ? px8p : px24RGB);
    // The reference is the decoded file and not source, because JPEG changes pixel values. Gray
    // rows hold one byte a pixel, which is repeated for all three channels; colour rows hold
    // three.
    TPxRaster decoded = DecodeJpeg(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    for (int32_t y = 0; y < 7; ++y)
      for (int32_t x = 0; x < 9; ++x) {
        const uint8_t* p = decoded.Row(y) + (f == px8g ? x : 3 * x);
        const TRGB expected = f == px8g ? TRGB{p[0], p[0], p[0]} : TRGB{p[0], p[1], p[2]};
        EXPECT_EQ(b.Pixels(x, y), expected) << x << "," << y;
      }
  }
}

TEST_F(GraphicReader, OtherIdsReadNothingButTheFileMustOpen) {
  TPxBitmap picture;
  Colourful(picture, 2, 2);
  const std::string png = Write("really-a-png.tif", PngOf(picture));
  TPxBitmap b;
  EXPECT_FALSE(ReadThroughGraphicClass(png, 1, b));  // a TIFF id: no class
  EXPECT_TRUE(b.IsEmpty());
  // The class follows the recorded id, not the name.
  EXPECT_TRUE(ReadThroughGraphicClass(png, 8, b));
  EXPECT_EQ(b.Width(), 2);
  EXPECT_THROW(ReadThroughGraphicClass((fDir / "missing.tif").string(), 1, b), EFOpenError);
}

TEST_F(GraphicReader, CorruptOrMislabelledDataRaises) {
  TPxBitmap picture;
  Colourful(picture, 8, 8);
  std::string png = PngOf(picture);
  // Half the file still begins with a valid signature, so the failure has to come from the data
  // after it.
  const std::string truncated = Write("t.png", png.substr(0, png.size() / 2));
  const std::string garbage = Write("g.bin", std::string(64, '\x5A'));
  for (const TIOFileType id : {5, 8, 2, 3}) {
    TPxBitmap b;
    EXPECT_ANY_THROW(ReadThroughGraphicClass(garbage, id, b)) << id;
  }
  TPxBitmap b;
  EXPECT_ANY_THROW(ReadThroughGraphicClass(truncated, 8, b));
  const int64_t limit = PxGlobalSettings().MaxImagePixels;
  // The picture has 8 x 8 = 64 pixels: a limit of 63 refuses it, and the same file loads once the
  // old limit is back.
  PxGlobalSettings().MaxImagePixels = 63;
  EXPECT_THROW(ReadThroughGraphicClass(Write("big.png", png), 8, b), EPxCodecError);
  PxGlobalSettings().MaxImagePixels = limit;
  EXPECT_TRUE(ReadThroughGraphicClass(Write("big.png", png), 8, b));
  // The class and its system bitmap take up to 8 bytes a pixel of what one load may hold.
  PxGlobalSettings().MaxLoadMemory = 8 * 63;
  EXPECT_THROW(ReadThroughGraphicClass(Write("big.png", png), 8, b), EPxCodecError);
  PxGlobalSettings().MaxLoadMemory = 8 * 64;
  EXPECT_TRUE(ReadThroughGraphicClass(Write("big.png", png), 8, b));
  // The settings outlive this test, so they are restored for whatever runs next. The reset also
  // comes before the last check, so that the PNG read as a GIF is refused for its content and not
  // for a limit.
  ResetGlobalSettings();
  EXPECT_ANY_THROW(ReadThroughGraphicClass(Write("p.gif", png), 2, b));
}

}  // namespace
}  // namespace pixmora
