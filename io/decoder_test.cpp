/*
 * Builds small image files of known content, decodes them and compares size, pixels, alpha and the
 * filled parameter record with values worked out independently. Helper functions turn a bitmap or
 * a list of frames into file bytes, through an encoder or byte by byte where a form is needed that
 * the encoder would not write. Those bytes go to ReadImage or ReadImages as a borrowed span, so
 * the vector has to live through the call. The TIFF tests go through a temporary file and
 * TPxFileData instead, since libtiff writes to a path here. One test changes the process-wide
 * MaxImagePixels and resets it before and after.
 */
#include "io/decoder.h"

#include <gif_lib.h>
#include <tiffio.h>
#include <webp/encode.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/global_settings.h"
#include "io/format_decoder.h"
#include "io/jpeg_writer.h"
#include "io/png_writer.h"

namespace pixmora {
namespace {

using TBytes = std::vector<uint8_t>;

// The span borrows the vector's storage, so the vector must outlive each use of the result and
// must not be resized meanwhile.
TPxBytes View(const TBytes& b) { return {b.data(), b.size()}; }

// A colour test card: every pixel distinct enough to show a wrong row, column or channel.
std::unique_ptr<TPxBitmap> Card(int32_t w, int32_t h, TPxPixelFormat f = px24RGB) {
  auto b = std::make_unique<TPxBitmap>(w, h, f);
  // TRGB lists blue first, so blue follows the column, green the row, and red both. The casts wrap
  // modulo 256: at column 7, 40 * 7 = 280 is stored as 24. For px1g or px8g it does not matter how
  // SetPixels reduces the colour, because the comparisons read the expected value back from the
  // source bitmap.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      b->SetPixels(x, y, TRGB{static_cast<uint8_t>(40 * x), static_cast<uint8_t>(90 * y), static_cast<uint8_t>(7 * x + 11 * y)});
  return b;
}

// The stream gathers the encoded bytes in a string, and converting each char to uint8_t keeps its
// bit pattern, so values above 127 survive.
TBytes Png(TPxBitmap& b) {
  std::ostringstream out;
  WritePng(b, out);
  const std::string s = out.str();
  return TBytes(s.begin(), s.end());
}

// JPEG is lossy, so tests that use these bytes check sizes, formats and the profile, not exact
// pixel values.
TBytes Jpeg(TPxBitmap& b) {
  std::ostringstream out;
  WriteJpeg(b, out, 95);
  const std::string s = out.str();
  return TBytes(s.begin(), s.end());
}

// The reason is copied out after success as well as failure, and a null pointer drops it. Bitmap
// and record belong to the caller, so options set in p before the call reach the decoder and the
// facts come back in the same record.
bool Read(TIOFileType type, const TBytes& data, TPxBitmap& bmp, TIOParams& p, std::string* reason = nullptr) {
  std::string r;
  const bool ok = ReadImage(type, View(data), bmp, p, r);
  if (reason) *reason = r;
  return ok;
}

// Compares colours only; alpha needs its own checks. The sizes are asserted first so that the
// loops stay inside both bitmaps. A failed ASSERT leaves this helper, not the test that called it.
void ExpectSamePixels(TPxBitmap& a, TPxBitmap& b) {
  ASSERT_EQ(a.Width(), b.Width());
  ASSERT_EQ(a.Height(), b.Height());
  for (int32_t y = 0; y < a.Height(); ++y)
    for (int32_t x = 0; x < a.Width(); ++x) ASSERT_EQ(a.Pixels(x, y), b.Pixels(x, y)) << x << "," << y;
}

// A round trip through WritePng for five pixel formats, then one for a bitmap with an alpha
// companion. Both PixelFormat and the samples must match, so a decoder that widened 1-bit gray to
// 8-bit would fail even if the picture looked right.
TEST(Decoder, PngKeepsFormatSamplesAndAlpha) {
  for (const TPxPixelFormat f : {px1g, px8g, px16g, px24RGB, px48RGB}) {
    SCOPED_TRACE(PixelFormatName(f));
    auto src = Card(5, 3, f);
    // Card sets colours from 8-bit channels, which could hide a lost low byte. The two bytes of
    // 0x1234 differ, so truncation or a swap to 0x3412 shows; the 48-bit pixel below does the same
    // for three channels at once.
    if (f == px16g) src->SetPixels_px16g(1, 1, 0x1234);
    if (f == px48RGB) src->SetPixels_px48RGB(2, 1, TRGB48{0x0102, 0x0304, 0x0506});
    const TBytes png = Png(*src);
    TPxBitmap got;
    TIOParams p;
    ASSERT_TRUE(Read(ioPNG, png, got, p));
    EXPECT_EQ(got.PixelFormat(), f);
    EXPECT_EQ(p.FileType, ioPNG);
    EXPECT_EQ(p.Width, 5);
    EXPECT_EQ(p.OriginalHeight, 3);
    EXPECT_EQ(p.ImageCount, 1);
    ExpectSamePixels(*src, got);
    if (f == px16g) {
      EXPECT_EQ(got.Pixels_px16g(1, 1), 0x1234);
    }
    if (f == px48RGB) {
      EXPECT_EQ(got.Pixels_px48RGB(2, 1), (TRGB48{0x0102, 0x0304, 0x0506}));
    }
  }
  auto src = Card(4, 2);
  // Setting a single alpha value is enough to give the source a companion. The pixels not touched
  // are expected to come back as 255, fully opaque.
  src->SetAlpha(3, 1, 7);
  const TBytes png = Png(*src);
  TPxBitmap got;
  TIOParams p;
  ASSERT_TRUE(Read(ioPNG, png, got, p));
  ASSERT_NE(got.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(got.Alpha(3, 1), 7);
  EXPECT_EQ(got.Alpha(0, 0), 255);
  ExpectSamePixels(*src, got);
}

TEST(Decoder, JpegAutomaticScaleAndFixedScales) {
  // One source size with a scale option and the size expected after loading. A box of 0 means that
  // no target box is given.
  struct TCase {
    int32_t w, h;
    TIOJPEGScale scale;
    int32_t box, outW, outH;
  };
  // The automatic scale takes the strongest reduction whose sides still cover the box. For 640 x
  // 480 and a box of 100, an eighth would give 80 x 60, which is too small, so a quarter gives 160
  // x 120. Half of 150 x 150 is 75, so that image stays whole. With fixed scales, 227 / 8 = 28.4
  // becomes 29 and 149 / 2 = 74.5 becomes 75.
  const TCase cases[] = {
      {4000, 3000, ioJPEG_AUTOCALC, 100, 500, 375},
      {640, 480, ioJPEG_AUTOCALC, 100, 160, 120},
      {150, 150, ioJPEG_AUTOCALC, 100, 150, 150},
      {227, 149, ioJPEG_EIGHTH, 0, 29, 19},  // reduced sides round up
      {227, 149, ioJPEG_HALF, 0, 114, 75},
      {227, 149, ioJPEG_FULLSIZE, 0, 227, 149},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " scale " << c.scale);
    TPxBitmap src(c.w, c.h, px24RGB, 0x336699);
    const TBytes jpg = Jpeg(src);
    TPxBitmap got;
    TIOParams p;
    // JPEG_Scale is assigned after this call, so the scale of the case holds whatever the call
    // stored in that field.
    if (c.box > 0) p.OptimizeLoadingParams(c.box, c.box, true);
    p.JPEG_Scale = c.scale;
    ASSERT_TRUE(Read(ioJPEG, jpg, got, p));
    EXPECT_EQ(got.Width(), c.outW);
    EXPECT_EQ(got.Height(), c.outH);
    EXPECT_EQ(p.Width, c.outW);
    // The original size stays that of the file even when a reduced picture was loaded; Width and
    // Height are the ones that follow the scale.
    EXPECT_EQ(p.OriginalWidth, c.w);
    EXPECT_EQ(p.OriginalHeight, c.h);
    EXPECT_EQ(got.PixelFormat(), px24RGB);
  }
  // A one-channel JPEG must stay 8-bit gray and not be widened to colour.
  TPxBitmap gray(9, 9, px8g, 128);
  const TBytes g = Jpeg(gray);
  TPxBitmap got;
  TIOParams p;
  ASSERT_TRUE(Read(ioJPEG, g, got, p));
  EXPECT_EQ(got.PixelFormat(), px8g);
}

// A little-endian EXIF block: IFD0 with the orientation, IFD1 pointing at a JPEG thumbnail.
TBytes ExifBlock(uint16_t orientation, const TBytes& thumb) {
  // The offsets written below depend on this layout: the 8-byte header points at IFD0 at 8; its
  // count, one 12-byte entry and the link fill 18 bytes, so IFD1 starts at 26; its count, two
  // entries and the link fill 30 bytes, so the thumbnail starts at 56. Adding an entry shifts what
  // follows, and both 26 and 56 must then change.
  TBytes t = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto U16 = [&](uint32_t v) { t.push_back(static_cast<uint8_t>(v)); t.push_back(static_cast<uint8_t>(v >> 8)); };
  auto U32 = [&](uint32_t v) { U16(v & 0xFFFF); U16(v >> 16); };
  U16(1);
  // An entry is tag, type, count and a 4-byte value field. Type 3 is a 16-bit number, which sits
  // in the first two bytes of that field; the extra U16(0) pads the rest.
  U16(0x0112); U16(3); U32(1); U16(orientation); U16(0);
  U32(26);
  U16(2);
  // Tag 0x0201 holds the thumbnail's offset, counted from the start of this block and not of the
  // JPEG file, and 0x0202 its length in bytes. Type 4 is a 32-bit number, so no padding is needed.
  U16(0x0201); U16(4); U32(1); U32(56);
  U16(0x0202); U16(4); U32(1); U32(static_cast<uint32_t>(thumb.size()));
  U32(0);
  t.insert(t.end(), thumb.begin(), thumb.end());
  return t;
}

// Puts an APP1 segment right behind the start marker of the JPEG. The input must start with the
// two bytes FF D8; they are skipped when the rest is appended, as the new file already has its
// own.
TBytes WithExif(const TBytes& jpeg, const TBytes& tiff) {
  TBytes out = {0xFF, 0xD8, 0xFF, 0xE1};
  // The segment length counts its own two bytes and the six of the Exif signature, but not the
  // marker. A 56-byte block gives 64, written high byte first as 00 40. The field has 16 bits, so
  // the block may hold at most 65527 bytes.
  const std::size_t len = 2 + 6 + tiff.size();
  out.push_back(static_cast<uint8_t>(len >> 8));
  out.push_back(static_cast<uint8_t>(len));
  // The explicit length of 6 keeps the two zero bytes; a string built from the literal alone would
  // end at the first of them.
  for (char c : std::string("Exif\0\0", 6)) out.push_back(static_cast<uint8_t>(c));
  out.insert(out.end(), tiff.begin(), tiff.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

TEST(Decoder, JpegExifThumbnailAndOrientation) {
  TPxBitmap small(16, 12, px24RGB, 0x00FF00);
  TPxBitmap big(64, 32, px24RGB, 0xFF0000);
  // Main image and thumbnail have different proportions, 64 x 32 and 16 x 12, so the loaded size
  // alone tells which was decoded and whether it was turned. Orientation 6 is a quarter turn and
  // swaps the sides.
  const TBytes file = WithExif(Jpeg(big), ExifBlock(6, Jpeg(small)));
  struct TCase {
    bool thumbnail, orient;
    int32_t w, h;
  };
  for (const TCase c : {TCase{false, false, 64, 32}, TCase{true, false, 16, 12}, TCase{false, true, 32, 64},
                        TCase{true, true, 12, 16}}) {
    SCOPED_TRACE(testing::Message() << "thumbnail " << c.thumbnail << " orient " << c.orient);
    TPxBitmap got;
    TIOParams p;
    p.SetJPEG_GetExifThumbnail(c.thumbnail);
    p.EnableAdjustOrientation = c.orient;
    ASSERT_TRUE(Read(ioJPEG, file, got, p));
    EXPECT_EQ(got.Width(), c.w);
    EXPECT_EQ(got.Height(), c.h);
    EXPECT_EQ(p.Width, c.w);
    // The original width is the stored width of the main image in all four cases, even when the
    // thumbnail was loaded or the picture was turned. The orientation likewise reports the file's
    // value after it has been applied.
    EXPECT_EQ(p.OriginalWidth, 64);
    EXPECT_EQ(p.Orientation, 6);
  }
  // The thumbnail stands for the main image, so it takes the main image's profile.
  {
    // The profile bytes need not form a real profile, because the test only asks for the same
    // bytes back. They are written into the main JPEG alone, so finding them on a 16-pixel-wide
    // result shows that they were carried over to the thumbnail.
    const TBytes icc(300, 0x2A);
    std::ostringstream out;
    WriteJpeg(big, out, 95, icc);
    const std::string s = out.str();
    TPxBitmap got;
    TIOParams p;
    p.SetJPEG_GetExifThumbnail(true);
    ASSERT_TRUE(Read(ioJPEG, WithExif(TBytes(s.begin(), s.end()), ExifBlock(1, Jpeg(small))), got, p));
    EXPECT_EQ(got.Width(), 16);
    EXPECT_EQ(got.ColorProfile(), icc);
  }
  // A damaged thumbnail falls back to the main image.
  TBytes broken = Jpeg(small);
  // The cut comes before ExifBlock computes the length entry, so the directory is consistent and
  // the damage lies in the thumbnail's own JPEG data. Twenty bytes are too few to hold a picture.
  broken.resize(20);
  TPxBitmap got;
  TIOParams p;
  p.SetJPEG_GetExifThumbnail(true);
  ASSERT_TRUE(Read(ioJPEG, WithExif(Jpeg(big), ExifBlock(1, broken)), got, p));
  EXPECT_EQ(got.Width(), 64);
}

TEST(Decoder, OrientationTurnsEveryFormUpright) {
  // Stored 3 x 2, values 10 * row + column; each orientation's upright picture, row by row.
  const std::vector<std::vector<uint8_t>> upright = {
      {},
      {0, 1, 2, 10, 11, 12},
      {2, 1, 0, 12, 11, 10},
      {12, 11, 10, 2, 1, 0},
      {10, 11, 12, 0, 1, 2},
      {0, 10, 1, 11, 2, 12},
      {10, 0, 11, 1, 12, 2},
      {12, 2, 11, 1, 10, 0},
      {2, 12, 1, 11, 0, 10},
  };
  // Orientations run from 1 to 8, and the empty entry 0 lets the value index the table directly.
  // For 6, a quarter turn clockwise, the stored rows 0 1 2 and 10 11 12 become 10 0, 11 1 and 12
  // 2.
  for (int32_t o = 1; o <= 8; ++o) {
    SCOPED_TRACE(o);
    TPxBitmap b(3, 2, px8g);
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t x = 0; x < 3; ++x) {
        b.SetPixels_px8(x, y, static_cast<uint8_t>(10 * y + x));
        // Alpha gets the same values as the gray pixels, so one table checks both and a companion
        // that was not turned along with its bitmap is noticed.
        b.SetAlpha(x, y, static_cast<uint8_t>(10 * y + x));
      }
    ApplyOrientation(b, o);
    // Orientations 5 to 8 exchange rows and columns, so the 3 x 2 picture becomes 2 wide and 3
    // high.
    const int32_t w = o >= 5 ? 2 : 3;
    ASSERT_EQ(b.Width(), w);
    ASSERT_EQ(b.AlphaChannelOpt()->Width(), w);
    for (int32_t i = 0; i < 6; ++i) {
      EXPECT_EQ(b.Pixels_px8(i % w, i / w), upright[static_cast<std::size_t>(o)][static_cast<std::size_t>(i)]);
      EXPECT_EQ(b.Alpha(i % w, i / w), upright[static_cast<std::size_t>(o)][static_cast<std::size_t>(i)]);
    }
  }
  // 1-bit pixels move bit by bit.
  TPxBitmap bw(9, 1, px1g, 0);
  // Nine pixels need a second byte in the row, and the pixel set is the one beyond the byte
  // boundary. After the quarter turn, column 8 becomes row 8 and each row holds a single pixel.
  bw.SetPixels_px1g(8, 0, true);
  ApplyOrientation(bw, 6);
  ASSERT_EQ(bw.Height(), 9);
  for (int32_t y = 0; y < 9; ++y) EXPECT_EQ(bw.Pixels_px1g(0, y), y == 8);
}

// A GIF of Frames images on a 4 x 2 screen through giflib's encoder.
struct TGifImage {
  // One image block filled with a single palette index. The position may reach beyond the screen,
  // the delay is in hundredths of a second, and transparent is a palette index or
  // NO_TRANSPARENT_COLOR.
  int left, top, width, height, disposal, delay, transparent;
  uint8_t index;
};
TBytes Gif(const std::vector<TGifImage>& images, bool loop) {
  TBytes out;
  int err = 0;
  // giflib hands its output to the callback, which finds the vector through UserData. The callback
  // must return the number of bytes taken, as a smaller count means a write error. The vector is a
  // local that outlives the encoder, which is closed before the return.
  GifFileType* g = EGifOpen(&out, [](GifFileType* f, const GifByteType* d, int n) {
    auto* v = static_cast<TBytes*>(f->UserData);
    v->insert(v->end(), d, d + n);
    return n;
  }, &err);
  const GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  // Extension blocks belong to GIF89a, and the version is written together with the screen
  // descriptor, so it must be chosen before that call.
  EGifSetGifVersion(g, true);
  EGifPutScreenDesc(g, 4, 2, 2, 0, map);
  if (loop) {
    EGifPutExtensionLeader(g, APPLICATION_EXT_FUNC_CODE);
    EGifPutExtensionBlock(g, 11, "NETSCAPE2.0");
    // Sub-block 1 of the looping extension carries a 16-bit repeat count, low byte first; 0 means
    // to repeat forever.
    const uint8_t sub[3] = {1, 0, 0};
    EGifPutExtensionBlock(g, 3, sub);
    EGifPutExtensionTrailer(g);
  }
  for (const TGifImage& im : images) {
    GraphicsControlBlock gcb{im.disposal, false, im.delay, im.transparent};
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    // A graphics control block applies to the image that follows it, so it has to be written
    // before the image descriptor.
    EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, ext);
    EGifPutImageDesc(g, im.left, im.top, im.width, im.height, false, nullptr);
    // The rows of an image are alike, so one buffer serves them all. The descriptor above passes
    // no local colour map, so the index refers to the four global colours.
    std::vector<GifPixelType> row(static_cast<std::size_t>(im.width), im.index);
    for (int y = 0; y < im.height; ++y) EGifPutLine(g, row.data(), im.width);
  }
  EGifCloseFile(g, &err);
  // The encoder works on its own copy of the map, so this one is freed separately after closing.
  GifFreeMapObject(map);
  return out;
}

TEST(Decoder, GifFramesComposeAsABrowserShowsThem) {
  // Frame 0: red over the whole screen. Frame 1: green 2x1 at (1,0) beyond the right edge clipped,
  // then restored to transparent. Frame 2: blue 1x1 at (0,1), transparent index elsewhere.
  const TBytes gif = Gif({{0, 0, 4, 2, DISPOSE_DO_NOT, 10, NO_TRANSPARENT_COLOR, 1},
                          {3, 0, 2, 1, DISPOSE_BACKGROUND, 10, NO_TRANSPARENT_COLOR, 2},
                          {0, 1, 1, 1, DISPOSE_DO_NOT, 10, NO_TRANSPARENT_COLOR, 3}},
                         true);
  std::vector<std::unique_ptr<TPxBitmap>> frames;
  std::string reason;
  TIOParams p;
  ASSERT_TRUE(ReadImages(ioGIF, View(gif), p, [&](std::unique_ptr<TPxBitmap> b, const TIOParams& f) {
    // The index must equal the number of frames already received, which proves the file order
    // without storing the records.
    EXPECT_EQ(f.ImageIndex, static_cast<int32_t>(frames.size()));
    EXPECT_EQ(f.ImageCount, 3);
    frames.push_back(std::move(b));
    return true;
  }, reason)) << reason;
  ASSERT_EQ(frames.size(), 3u);
  // Blue comes first in TRGB, so red is {0, 0, 255} here although the GIF palette stores it as
  // 255, 0, 0.
  const TRGB red{0, 0, 255}, green{0, 255, 0}, blue{255, 0, 0};
  for (auto& f : frames) ASSERT_EQ(f->Width(), 4);
  EXPECT_EQ(frames[0]->Pixels(3, 0), red);
  // Frame 1 starts at column 3 and is two wide, so its second column falls off the 4-pixel screen
  // and just (3, 0) turns green. Column 2 still shows the red of frame 0, because that frame was
  // left in place.
  EXPECT_EQ(frames[1]->Pixels(3, 0), green);
  EXPECT_EQ(frames[1]->Pixels(2, 0), red);
  EXPECT_EQ(frames[2]->Alpha(3, 0), 0);  // restored to transparent
  EXPECT_EQ(frames[2]->Pixels(0, 1), blue);
  // Frame 2 covers one pixel, yet the bitmap has the full screen size: outside the frame the
  // picture built up by the earlier images shows through.
  EXPECT_EQ(frames[2]->Pixels(1, 1), red);
  EXPECT_EQ(frames[2]->Alpha(1, 1), 255);

  // Image 2 alone, and images without a delay combined into one still picture.
  TPxBitmap third;
  TIOParams q;
  // Asking for a later image directly must give the same composed picture as reading the sequence,
  // so the images before it still have to be taken into account.
  q.ImageIndex = 2;
  ASSERT_TRUE(ReadImage(ioGIF, View(gif), third, q, reason));
  EXPECT_EQ(third.Pixels(0, 1), blue);
  // Two image blocks with a delay of 0 and no loop extension are parts of one still picture, so
  // the count below is 1 and not 2.
  const TBytes still = Gif({{0, 0, 1, 1, DISPOSE_DO_NOT, 0, NO_TRANSPARENT_COLOR, 1},
                            {1, 0, 1, 1, DISPOSE_DO_NOT, 0, 0, 0}},
                           false);
  EXPECT_EQ(CountImages(ioGIF, View(still), reason), 1);
}

// A GIF of one W x H image with LZW code size 11 (beyond giflib's 8): every pixel a root code of
// 12 bits after one clear code, so the table fills and stays full (a deferred clear). Cut bytes
// come off the end; Bad puts a code the table does not hold at pixel 3.
TBytes WideCodeGif(int w, int h, std::size_t cut, bool bad) {
  // The sides are written as one byte with a zero high byte, so w and h must stay below 256. The
  // flag byte 0x81 announces a global colour table of 2^(1+1) = 4 entries, which are the 12 bytes
  // that follow.
  TBytes f = {'G', 'I', 'F', '8', '9', 'a', static_cast<uint8_t>(w), 0, static_cast<uint8_t>(h), 0, 0x81, 0, 0};
  const uint8_t colours[12] = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
  f.insert(f.end(), colours, colours + 12);
  const uint8_t desc[10] = {0x2c, 0, 0, 0, 0, static_cast<uint8_t>(w), 0, static_cast<uint8_t>(h), 0, 0};
  f.insert(f.end(), desc, desc + 10);
  // The minimum code size of 11 makes 2048 the clear code and 2049 the end code. Codes start at 12
  // bits, which is also the GIF maximum, so their width does not change as the table grows.
  f.push_back(11);
  TBytes codes;
  uint32_t acc = 0, n = 0;
  // Codes are packed from the low bit up, with fewer than 8 bits left waiting between calls. The
  // first code, 2048, emits the byte 00 and leaves four bits with the value 8; a following code 0
  // completes 08 and 00. Two codes thus take three bytes.
  const auto Code = [&](uint32_t c) {
    acc |= c << n;
    for (n += 12; n >= 8; n -= 8, acc >>= 8) codes.push_back(static_cast<uint8_t>(acc));
  };
  Code(2048);
  // Pixel (x, y) gets colour (x + y) % 4, which the test recomputes. At pixel 3 the table has
  // hardly grown past its first free entry, 2050, so code 4000 cannot be in it.
  for (int i = 0; i < w * h; ++i) Code(bad && i == 3 ? 4000 : static_cast<uint32_t>((i % w + i / w) % 4));
  Code(2049);
  if (n) codes.push_back(static_cast<uint8_t>(acc));
  // The data is split into sub-blocks of at most 255 bytes, each led by its length, and a zero
  // length ends them. Cutting the file therefore also removes the terminator and the trailer.
  for (std::size_t at = 0; at < codes.size(); at += 255) {
    const std::size_t len = std::min<std::size_t>(255, codes.size() - at);
    f.push_back(static_cast<uint8_t>(len));
    f.insert(f.end(), codes.begin() + static_cast<std::ptrdiff_t>(at), codes.begin() + static_cast<std::ptrdiff_t>(at + len));
  }
  f.push_back(0);
  f.push_back(0x3b);
  f.resize(f.size() - cut);
  return f;
}

TEST(Decoder, GifCodeSizesBeyondEightAreDecodedHere) {
  const TRGB colours[4] = {{0, 0, 0}, {0, 0, 255}, {0, 255, 0}, {255, 0, 0}};
  const int w = 80, h = 60;  // 4800 codes: the 2046 free entries fill up long before the end
  struct TCase {
    std::size_t cut;
    bool bad, loads;
    // The full stream has 4802 codes of 12 bits, or 7203 bytes. Taking 3000 bytes off the end
    // leaves about 4200 of them, enough for some 2800 pixels or 35 rows of 80, so the 25 rows
    // asked for are well within what can be decoded.
    int rows;  // whole rows expected
  } cases[] = {{0, false, true, h}, {3000, false, true, 25}, {0, true, false, 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.cut);
    const TBytes gif = WideCodeGif(w, h, c.cut, c.bad);
    TPxBitmap b;
    TIOParams p;
    std::string reason;
    ASSERT_EQ(ReadImage(ioGIF, View(gif), b, p, reason), c.loads) << reason;
    if (!c.loads) {
      EXPECT_NE(reason.find("corrupt"), std::string::npos) << reason;
      continue;
    }
    ASSERT_EQ(b.Width(), w);
    for (int y = 0; y < c.rows; ++y) {
      for (int x = 0; x < w; ++x) {
        ASSERT_EQ(b.Pixels(x, y), colours[(x + y) % 4]) << x << "," << y;
        ASSERT_EQ(b.Alpha(x, y), 255);
      }
    }
    if (c.rows < h) {
      EXPECT_EQ(b.Alpha(0, h - 1), 0);  // not reached: the screen shows through
    }
  }
}

// Assembles a BMP from a 14-byte file header, an info header of the given size, the extra bytes
// (the palette) and the pixel bytes exactly as passed. Row padding and row order are therefore up
// to the caller.
TBytes Bmp(uint32_t headerSize, int32_t w, int32_t h, uint16_t bits, uint32_t compression, const TBytes& extra,
           const TBytes& pixels) {
  TBytes info(headerSize, 0);
  // Writes the low n bytes of x, lowest first. The vector must already be long enough, since
  // nothing is appended.
  auto Put = [](TBytes& v, std::size_t at, uint32_t x, int n) {
    for (int i = 0; i < n; ++i) v[at + static_cast<std::size_t>(i)] = static_cast<uint8_t>(x >> (8 * i));
  };
  Put(info, 0, headerSize, 4);
  // The 12-byte core header has 16-bit sides and no compression field, so its later fields sit at
  // other offsets than in the longer headers.
  if (headerSize == 12) {
    Put(info, 4, static_cast<uint32_t>(w), 2);
    Put(info, 6, static_cast<uint32_t>(h), 2);
    Put(info, 8, 1, 2);
    Put(info, 10, bits, 2);
  } else {
    Put(info, 4, static_cast<uint32_t>(w), 4);
    // The cast keeps the bits of a negative height, which is how a BMP says that its rows run from
    // top to bottom.
    Put(info, 8, static_cast<uint32_t>(h), 4);
    Put(info, 12, 1, 2);
    Put(info, 14, bits, 2);
    Put(info, 16, compression, 4);
  }
  // With a 40-byte header and two palette entries the pixels start at 14 + 40 + 8 = 62. The
  // colours-used field stays 0, so for an 8-bit file just the room before this offset shows how
  // many palette entries are present.
  const std::size_t offset = 14 + info.size() + extra.size();
  TBytes file(offset + pixels.size(), 0);
  file[0] = 'B';
  file[1] = 'M';
  Put(file, 2, static_cast<uint32_t>(file.size()), 4);
  Put(file, 10, static_cast<uint32_t>(offset), 4);
  std::copy(info.begin(), info.end(), file.begin() + 14);
  std::copy(extra.begin(), extra.end(), file.begin() + static_cast<std::ptrdiff_t>(14 + info.size()));
  std::copy(pixels.begin(), pixels.end(), file.begin() + static_cast<std::ptrdiff_t>(offset));
  return file;
}

TEST(Decoder, BmpForms) {
  // Palette entries are blue, green, red and a reserved byte: index 0 is black and index 1 white.
  const TBytes pal2 = {0, 0, 0, 0, 255, 255, 255, 0};
  struct TCase {
    const char* name;
    TBytes file;
    TPxPixelFormat format;
    TRGB topLeft, topRight;
    bool alpha;
  };
  const TRGB black{0, 0, 0}, white{255, 255, 255}, red{0, 0, 255}, blue{255, 0, 0};
  // Rows are padded to 4 bytes. In the first case the second stored row, 0x80, is the top one: bit
  // 1 then bit 0, so white then black. In the 555 form 0x7C00 is full red and 0x001F full blue.
  // The RLE8 bytes are a run of one pixel of index 0, a run of one of index 1, and 0 1 for the end
  // of the bitmap; RLE files get an alpha companion because a stream may skip pixels.
  const TCase cases[] = {
      // 2 x 2, bottom-up: the first stored row is the bottom one.
      {"1-bit", Bmp(40, 2, 2, 1, 0, pal2, {0x40, 0, 0, 0, 0x80, 0, 0, 0}), px8p, white, black, false},
      {"1-bit top-down", Bmp(40, 2, -2, 1, 0, pal2, {0x80, 0, 0, 0, 0x40, 0, 0, 0}), px8p, white, black, false},
      {"OS/2 core 24-bit", Bmp(12, 2, 1, 24, 0, {}, {0, 0, 255, 255, 0, 0, 0, 0}), px24RGB, red, blue, false},
      {"16-bit 555", Bmp(40, 2, 1, 16, 0, {}, {0x00, 0x7C, 0x1F, 0x00}), px24RGB, red, blue, false},
      {"32-bit bit fields with alpha",
       Bmp(56, 2, 1, 32, 3, {}, {0, 0, 255, 128, 255, 0, 0, 255}), px24RGB, red, blue, true},
      {"RLE8", Bmp(40, 2, 1, 8, 1, {0, 0, 255, 0, 255, 0, 0, 0}, {1, 0, 1, 1, 0, 1}), px8p, red, blue, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TBytes file = c.file;
    if (std::string(c.name) == "32-bit bit fields with alpha") {
      // Masks inside the 56-byte header: r, g, b, a.
      const uint32_t masks[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
      // The masks start at byte 54 of the file, behind the 14-byte file header and the first 40
      // bytes of the info header, and follow each other at 58, 62 and 66, low byte first.
      for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) file[14 + 40 + 4 * static_cast<std::size_t>(i) + static_cast<std::size_t>(k)] = static_cast<uint8_t>(masks[i] >> (8 * k));
    }
    TPxBitmap got;
    TIOParams p;
    std::string reason;
    ASSERT_TRUE(Read(ioBMP, file, got, p, &reason)) << reason;
    EXPECT_EQ(got.PixelFormat(), c.format);
    EXPECT_EQ(got.Pixels(0, 0), c.topLeft);
    EXPECT_EQ(got.Pixels(1, 0), c.topRight);
    EXPECT_EQ(got.AlphaChannelOpt() != nullptr, c.alpha);
  }
  // Bit-field alpha and RLE gaps.
  TPxBitmap got;
  TIOParams p;
  TBytes rle = Bmp(40, 2, 1, 8, 1, {0, 0, 255, 0}, {1, 0, 0, 1});  // one pixel, then end of bitmap
  ASSERT_TRUE(Read(ioBMP, rle, got, p));
  EXPECT_EQ(got.Alpha(0, 0), 255);
  // The stream ended before the second pixel, so that pixel stays transparent while the one
  // written is opaque.
  EXPECT_EQ(got.Alpha(1, 0), 0);
  // Refused: planes, truncated pixels, runs past the last row, index beyond the palette.
  TBytes planes = Bmp(40, 2, 2, 1, 0, pal2, TBytes(8, 0));
  // The plane count lies at offset 12 of the info header, byte 26 of the file, and a BMP must have
  // 1 there.
  planes[14 + 12] = 2;
  // A row of two 24-bit pixels takes 6 bytes and is padded to 8, so two rows need 16 bytes where
  // 10 are given.
  TBytes shortFile = Bmp(40, 2, 2, 24, 0, {}, TBytes(10, 0));
  // The codes 0 2 move the position by the next two bytes, here 0 columns and 5 rows, so the run
  // of one pixel that follows would land outside the single row.
  TBytes overrun = Bmp(40, 2, 1, 8, 1, {0, 0, 255, 0}, {0, 2, 0, 5, 1, 0, 0, 1});  // delta 5 rows up
  // The second pixel has index 5, but the palette ends after one entry.
  TBytes index = Bmp(40, 2, 1, 8, 0, {0, 0, 255, 0}, {0, 5, 0, 0});
  for (const TBytes& bad : {planes, shortFile, overrun, index}) {
    std::string reason;
    EXPECT_FALSE(Read(ioBMP, bad, got, p, &reason));
    // Searching backwards from position 0 can match just at the start, so this tests for the
    // prefix.
    EXPECT_EQ(reason.rfind("BMP: ", 0), 0u) << reason;
  }
}

TEST(Decoder, TiffPagesSkipReducedImagesAndKeepSampleForms) {
  // The process id in the name keeps test processes that run at the same time from overwriting
  // each other's file.
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("pixmora-pages-" + std::to_string(::getpid()) + ".tif");
  {
    TIFF* t = TIFFOpen(file.c_str(), "w");
    ASSERT_NE(t, nullptr);
    // Writes one page of a single row. The tags are set before the scanline because they determine
    // how it is encoded, and TIFFWriteDirectory closes the page so that the next call starts a new
    // one. An extra of 0 means no extra sample.
    auto Page = [&](uint32_t w, uint16_t bits, uint16_t spp, uint16_t photometric, uint32_t subfile,
                    const std::vector<uint8_t>& row, uint16_t extra) {
      TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
      TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1u);
      TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
      TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
      TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
      TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
      TIFFSetField(t, TIFFTAG_SUBFILETYPE, subfile);
      TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
      if (extra) {
        const uint16_t types[1] = {extra};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, types);
      }
      TIFFWriteScanline(t, const_cast<uint8_t*>(row.data()), 0, 0);
      TIFFWriteDirectory(t);
    };
    // Five pages are written and four expected, since the second is marked as a reduced image of
    // another page. The byte 0x0F has four 0 bits followed by four 1 bits, so its left half reads
    // as white when 0 means white. The 16-bit samples are given low byte first: 34 12 is 0x1234.
    Page(8, 1, 1, PHOTOMETRIC_MINISWHITE, 0, {0x0F}, 0);
    Page(4, 1, 1, PHOTOMETRIC_MINISBLACK, FILETYPE_REDUCEDIMAGE, {0x0F}, 0);
    Page(2, 16, 1, PHOTOMETRIC_MINISBLACK, FILETYPE_PAGE, {0x34, 0x12, 0xFF, 0xFF}, 0);
    Page(1, 8, 4, PHOTOMETRIC_RGB, 0, {10, 20, 30, 40}, EXTRASAMPLE_UNASSALPHA);
    Page(1, 8, 4, PHOTOMETRIC_SEPARATED, 0, {0, 255, 0, 0}, 0);
    TIFFClose(t);
  }
  TPxFileData data;
  std::string reason;
  ASSERT_TRUE(data.Open(file.string(), reason));
  EXPECT_EQ(FileTypeOfContent(data.Bytes()), ioTIFF);
  std::vector<std::unique_ptr<TPxBitmap>> pages;
  TIOParams p;
  ASSERT_TRUE(ReadImages(ioTIFF, data.Bytes(), p, [&](std::unique_ptr<TPxBitmap> b, const TIOParams& f) {
    // The count passed with each page already leaves out the reduced image, so it agrees with the
    // number of calls.
    EXPECT_EQ(f.ImageCount, 4);
    pages.push_back(std::move(b));
    return true;
  }, reason)) << reason;
  ASSERT_EQ(pages.size(), 4u);
  EXPECT_EQ(pages[0]->PixelFormat(), px1g);
  EXPECT_TRUE(pages[0]->Pixels_px1g(0, 0));   // white is 0 in a min-is-white page
  EXPECT_FALSE(pages[0]->Pixels_px1g(7, 0));
  EXPECT_EQ(pages[1]->PixelFormat(), px16g);
  EXPECT_EQ(pages[1]->Pixels_px16g(0, 0), 0x1234);
  EXPECT_EQ(pages[2]->PixelFormat(), px24RGB);
  // The file stores red, green, blue as 10, 20, 30, and TRGB lists them from blue, hence 30, 20,
  // 10. The fourth sample becomes the alpha value.
  EXPECT_EQ(pages[2]->Pixels(0, 0), (TRGB{30, 20, 10}));
  EXPECT_EQ(pages[2]->Alpha(0, 0), 40);
  EXPECT_EQ(pages[3]->PixelFormat(), pxCMYK);
  EXPECT_EQ(pages[3]->Pixels_pxCMYK(0, 0), (TCMYK{255, 0, 255, 255}));  // stored inverted: full magenta
  std::filesystem::remove(file);
}

// Samples of every depth the direct path leaves out, in each layout libtiff writes: their
// precision kept (16-bit words, floats for floating-point gray), byte order and predictors undone.
TEST(Decoder, TiffDeepSamplesKeepTheirPrecision) {
  // One combination of sample depth, number format, layout and compression, with the pixel format
  // it must load as. Extra is the kind of the last sample, or 0 when there is none, and a
  // predictor of 1 means none.
  struct TCase {
    const char* name;
    uint16_t bps, format, photometric, spp, extra, planar, compression, predictor;
    bool tiled, bigEndian;
    TPxPixelFormat want;
    double sampleMax = 0;  // floating point: sample-value tags 0 .. this, when above 0
    double scale = 1;      // of the floating-point colour values
  } cases[] = {
      {"gray 12, one strip per row", 12, SAMPLEFORMAT_UINT, PHOTOMETRIC_MINISBLACK, 1, 0, PLANARCONFIG_CONTIG,
       COMPRESSION_NONE, 1, false, true, px16g},
      {"gray 12 + alpha, planes apart, tiled", 12, SAMPLEFORMAT_UINT, PHOTOMETRIC_MINISBLACK, 2, EXTRASAMPLE_UNASSALPHA,
       PLANARCONFIG_SEPARATE, COMPRESSION_LZW, 1, true, false, px16g},
      {"white-is-zero 24", 24, SAMPLEFORMAT_UINT, PHOTOMETRIC_MINISWHITE, 1, 0, PLANARCONFIG_CONTIG, COMPRESSION_NONE, 1,
       false, true, px16g},
      {"signed 32, predictor", 32, SAMPLEFORMAT_INT, PHOTOMETRIC_MINISBLACK, 1, 0, PLANARCONFIG_CONTIG, COMPRESSION_LZW, 2,
       false, true, px16g},
      {"float 16", 16, SAMPLEFORMAT_IEEEFP, PHOTOMETRIC_MINISBLACK, 1, 0, PLANARCONFIG_CONTIG, COMPRESSION_NONE, 1, false,
       false, px32f},
      {"float 32, floating-point predictor", 32, SAMPLEFORMAT_IEEEFP, PHOTOMETRIC_MINISBLACK, 1, 0, PLANARCONFIG_CONTIG,
       COMPRESSION_ADOBE_DEFLATE, 3, false, false, px32f},
      {"float 64, predictor, values beyond 1", 64, SAMPLEFORMAT_IEEEFP, PHOTOMETRIC_MINISBLACK, 1, 0, PLANARCONFIG_CONTIG,
       COMPRESSION_LZW, 2, false, true, px32f, 0, 400},
      {"float 32, sample-value tags", 32, SAMPLEFORMAT_IEEEFP, PHOTOMETRIC_MINISBLACK, 1, 0, PLANARCONFIG_CONTIG,
       COMPRESSION_NONE, 1, false, false, px32f, 0.25},
      {"RGB float 32 + alpha, planes apart, tiled", 32, SAMPLEFORMAT_IEEEFP, PHOTOMETRIC_RGB, 4, EXTRASAMPLE_UNASSALPHA,
       PLANARCONFIG_SEPARATE, COMPRESSION_ADOBE_DEFLATE, 1, true, true, px48RGB},
      {"RGB 10 + associated alpha", 10, SAMPLEFORMAT_UINT, PHOTOMETRIC_RGB, 4, EXTRASAMPLE_ASSOCALPHA,
       PLANARCONFIG_CONTIG, COMPRESSION_NONE, 1, false, false, px48RGB},
      {"RGB unsigned 32", 32, SAMPLEFORMAT_UINT, PHOTOMETRIC_RGB, 3, 0, PLANARCONFIG_CONTIG, COMPRESSION_LZW, 2, false,
       true, px48RGB},
      {"CMYK 16", 16, SAMPLEFORMAT_UINT, PHOTOMETRIC_SEPARATED, 4, 0, PLANARCONFIG_CONTIG, COMPRESSION_NONE, 1, false,
       true, pxCMYK},
  };
  // Three pixels of 12 bits make 36 bits, so rows end inside a byte and the padding of rows is
  // tested as well.
  const uint32_t w = 3, h = 2;
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("pixmora-deep-" + std::to_string(::getpid()) + ".tif");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const bool fp = c.format == SAMPLEFORMAT_IEEEFP;
    // The raw value that stands for full scale: 4095 for 12 bits, 2^31 - 1 for signed 32. Floating
    // point is handled first, which also avoids a shift by 64 for doubles.
    const uint64_t max = fp ? 1 : c.format == SAMPLEFORMAT_INT ? (uint64_t{1} << (c.bps - 1)) - 1 : (uint64_t{1} << c.bps) - 1;
    // Sample s of pixel i: from -0.25 up, integers over their whole range (negative ones read as
    // 0); the alpha sample stays above zero.
    const auto Fraction = [&](uint32_t i, uint32_t s) {
      // The alpha sample runs from 0.5 to 1.0 over the six pixels. It must not reach 0, because
      // Colour divides by it for associated alpha.
      if (s == c.spp - 1u && c.extra) return 0.5 + 0.1 * i;
      // Unscaled floating-point values are multiples of 1/8, which half precision holds exactly,
      // so the expected values carry no rounding from the file.
      return (-0.25 + 0.125 * (i + 2 * s) * (fp ? 1.0 : 0.9)) * c.scale;
    };
    // Floating-point colour spans the tags' range, else 0 .. 1, or the values there are (from 0 or
    // below) when they go beyond 1.
    double lo = 0, hi = c.sampleMax;
    // Without tags the range is found from the colour samples, leaving alpha out. With a scale of
    // 400 the values run from -100 to 150, so lo is -100 and hi 150, and a sample of 0 reads as
    // 100 / 250 = 0.4. When nothing exceeds 1, lo returns to 0 and negative values are clamped to
    // 0.
    if (hi <= 0) {
      hi = 1;
      for (uint32_t i = 0; i < w * h; ++i)
        for (uint32_t s = 0; s < (c.photometric == PHOTOMETRIC_RGB ? 3u : 1u); ++s) {
          lo = std::min(lo, Fraction(i, s));
          hi = std::max(hi, Fraction(i, s));
        }
      if (hi <= 1) lo = 0;
    }
    // Alpha is clamped but not stretched to the colour range. With the tags 0 to 0.25, a colour of
    // 0.125 becomes 0.5 and one of 0.375 is clamped to 1.
    const auto Scaled = [&](uint32_t i, uint32_t s) {
      const bool colour = !(c.extra && s == c.spp - 1u);
      return std::clamp(colour ? (Fraction(i, s) - lo) / (hi - lo) : Fraction(i, s), 0.0, 1.0);
    };
    // Gives the sample as it is stored, in the low bps bits of the result. Pack writes these bits
    // and Word derives the expected integer from them, so both start from the same rounding.
    const auto Raw = [&](uint32_t i, uint32_t s) -> uint64_t {
      const double f = Fraction(i, s);
      if (c.bps == 64) {
        uint64_t r;
        std::memcpy(&r, &f, 8);
        return r;
      }
      if (fp && c.bps == 32) {
        const float g = static_cast<float>(f);
        uint32_t r;
        std::memcpy(&r, &g, 4);
        return r;
      }
      if (fp) {  // half precision of an exact binary fraction
        // Zero has no binary exponent, so it cannot go through the formula below. For 0.375 the
        // exponent is -2, stored as 13, and 0.375 * 2^12 - 1024 = 512 is the fraction, giving
        // 0x3600.
        if (f == 0) return 0;
        const double a = std::abs(f);
        const int e = std::ilogb(a);
        return (f < 0 ? 0x8000u : 0u) | static_cast<uint64_t>(e + 15) << 10 | static_cast<uint64_t>(std::ldexp(a, 10 - e) - 1024);
      }
      // For signed samples this is the sign bit alone, the most negative value; for unsigned ones
      // the factor is 0.
      if (f < 0) return (uint64_t{1} << (c.bps - 1)) * (c.format == SAMPLEFORMAT_INT);  // a negative value, or 0
      return std::min<uint64_t>(max, static_cast<uint64_t>(std::llround(f * static_cast<double>(max))));
    };
    // The samples of one plane (or of whole pixels) for rows y0 .. y0 + rows, rowPixels wide.
    const auto Pack = [&](int plane, uint32_t rowPixels, uint32_t y0, uint32_t rows) {
      const uint32_t per = plane < 0 ? c.spp : 1;
      const uint64_t rowBits = static_cast<uint64_t>(rowPixels) * per * c.bps;
      std::vector<uint8_t> out(static_cast<std::size_t>((rowBits + 7) / 8 * rows), 0);
      for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < rowPixels; ++x)
          for (uint32_t k = 0; k < per; ++k) {
            const uint32_t s = plane < 0 ? k : static_cast<uint32_t>(plane);
            // A tile is larger than the picture, and the positions outside it are filled with 0.
            const uint64_t v = x < w && y0 + y < h ? Raw(x + w * (y0 + y), s) : 0;
            const uint64_t at = (rowBits + 7) / 8 * 8 * y + (static_cast<uint64_t>(x) * per + k) * c.bps;
            // Depths of whole bytes are copied from the low end of v, which comes first on a
            // little-endian machine. Other depths are a bit stream with the highest bit first,
            // whatever the file's byte order: the second 12-bit sample starts in the middle of
            // byte 1.
            if (c.bps % 8 == 0 && c.bps != 8) {
              std::memcpy(out.data() + at / 8, &v, c.bps / 8u);  // the machine's order: libtiff swaps
            } else {
              for (uint32_t b = 0; b < c.bps; ++b)
                if ((v >> (c.bps - 1 - b)) & 1) out[(at + b) / 8] |= static_cast<uint8_t>(0x80 >> ((at + b) % 8));
            }
          }
      return out;
    };
    {
      // The mode letters b and l force the byte order of the file, so one machine produces both
      // and the decoder has to swap in one of them.
      TIFF* t = TIFFOpen(file.c_str(), c.bigEndian ? "wb" : "wl");
      ASSERT_NE(t, nullptr);
      TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
      TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
      TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, c.bps);
      TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, c.format);
      TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, c.spp);
      TIFFSetField(t, TIFFTAG_PHOTOMETRIC, c.photometric);
      TIFFSetField(t, TIFFTAG_PLANARCONFIG, c.planar);
      TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression);
      // The predictor tag belongs to the LZW and deflate codecs and is known to libtiff only after
      // the compression has been set, so it must come later.
      if (c.predictor > 1) TIFFSetField(t, TIFFTAG_PREDICTOR, c.predictor);
      if (c.sampleMax > 0) {
        // TIFFSetField takes variable arguments and does not convert them, so the value has to be
        // passed as a double: 0.0 and not 0.
        TIFFSetField(t, TIFFTAG_SMINSAMPLEVALUE, 0.0);
        TIFFSetField(t, TIFFTAG_SMAXSAMPLEVALUE, c.sampleMax);
      }
      if (c.extra) {
        const uint16_t types[1] = {c.extra};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, types);
      }
      const bool separate = c.planar == PLANARCONFIG_SEPARATE;
      if (c.tiled) {
        // TIFF wants tile sides that are multiples of 16, so a single tile covers the 3 x 2
        // picture.
        TIFFSetField(t, TIFFTAG_TILEWIDTH, 16u);
        TIFFSetField(t, TIFFTAG_TILELENGTH, 16u);
      } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1u);
      }
      // With separate planes this runs once per sample; with samples side by side it runs once,
      // with -1, which Pack understands as whole pixels.
      for (int plane = separate ? 0 : -1; plane < (separate ? c.spp : 0); ++plane) {
        if (c.tiled) {
          std::vector<uint8_t> tile = Pack(plane, 16, 0, 16);
          // There is one tile per plane, so the plane number is also the tile number, and -1
          // becomes 0.
          ASSERT_GE(TIFFWriteEncodedTile(t, static_cast<uint32_t>(std::max(plane, 0)), tile.data(),
                                         static_cast<tmsize_t>(tile.size())), 0);
        } else {
          for (uint32_t y = 0; y < h; ++y) {
            std::vector<uint8_t> strip = Pack(plane, w, y, 1);
            // Strips hold one row each and are numbered plane by plane, so row y of a plane
            // follows h strips for every plane before it.
            ASSERT_GE(TIFFWriteEncodedStrip(t, static_cast<uint32_t>(std::max(plane, 0)) * h + y, strip.data(),
                                            static_cast<tmsize_t>(strip.size())), 0);
          }
        }
      }
      TIFFClose(t);
    }
    TPxFileData data;
    std::string reason;
    ASSERT_TRUE(data.Open(file.string(), reason));
    TPxBitmap b;
    TIOParams p;
    ASSERT_TRUE(ReadImage(ioTIFF, data.Bytes(), b, p, reason)) << reason;
    ASSERT_EQ(b.PixelFormat(), c.want);
    ASSERT_EQ(b.Width(), 3);
    ASSERT_EQ(b.Height(), 2);
    ASSERT_EQ(b.AlphaChannelOpt() != nullptr, c.extra != 0);
    // What a sample reads as: a 16-bit word of full scale.
    const auto Word = [&](uint32_t i, uint32_t s) -> uint32_t {
      if (fp) return static_cast<uint32_t>(std::lround(Scaled(i, s) * 65535));
      const uint64_t r = Raw(i, s);
      return r > max ? 0 : static_cast<uint32_t>((r * 65535 + max / 2) / max);
    };
    for (uint32_t i = 0; i < w * h; ++i) {
      const int32_t x = static_cast<int32_t>(i % w), y = static_cast<int32_t>(i / w);
      SCOPED_TRACE(i);
      const uint32_t a = c.extra ? Word(i, c.spp - 1u) : 65535;
      if (c.extra) {
        // The companion has 8 bits, so the high byte of the 16-bit word is expected, without
        // rounding.
        EXPECT_EQ(b.Alpha(x, y), a >> 8);
      }
      // White-is-zero gray is inverted, and associated alpha is divided out again: a stored 30000
      // under an alpha of 40000 gives 49151. A colour sample larger than its alpha is capped at
      // 65535. The product of two 16-bit values still fits in 32 bits.
      const auto Colour = [&](uint32_t s) {
        uint32_t v = Word(i, s);
        if (c.photometric == PHOTOMETRIC_MINISWHITE) v = 65535 - v;
        return c.extra == EXTRASAMPLE_ASSOCALPHA ? std::min<uint32_t>(65535, v * 65535 / a) : v;
      };
      switch (c.want) {
        case px16g: EXPECT_EQ(b.Pixels_px16g(x, y), Colour(0)); break;
        case px32f: EXPECT_FLOAT_EQ(b.Pixels_px32f(x, y), static_cast<float>(Scaled(i, 0))); break;
        case px48RGB: {
          const TRGB48 v = b.Pixels_px48RGB(x, y);
          EXPECT_EQ(v, (TRGB48{static_cast<uint16_t>(Colour(0)), static_cast<uint16_t>(Colour(1)),
                               static_cast<uint16_t>(Colour(2))}));
          break;
        }
        default: {
          const TCMYK v = b.Pixels_pxCMYK(x, y);  // stored inverted, the top byte of each ink
          EXPECT_EQ(v, (TCMYK{static_cast<uint8_t>(255 - (Word(i, 0) >> 8)), static_cast<uint8_t>(255 - (Word(i, 1) >> 8)),
                              static_cast<uint8_t>(255 - (Word(i, 2) >> 8)), static_cast<uint8_t>(255 - (Word(i, 3) >> 8))}));
        }
      }
    }
  }
  std::filesystem::remove(file);
}

TEST(Decoder, WebpStillImagesWithAndWithoutAlpha) {
  for (const bool alpha : {false, true}) {
    SCOPED_TRACE(alpha);
    std::vector<uint8_t> bgra(5 * 3 * 4);
    for (std::size_t i = 0; i < bgra.size(); ++i) bgra[i] = static_cast<uint8_t>(i * 13);
    // Overwrites the fourth byte of each pixel: with the values 3, 7, up to 59, which tell the
    // pixels apart, or with 255. An opaque picture must load without an alpha companion.
    for (std::size_t i = 3; i < bgra.size(); i += 4) bgra[i] = alpha ? static_cast<uint8_t>(i) : 255;
    uint8_t* out = nullptr;
    // The stride of 20 is 5 pixels of 4 bytes. Lossless coding allows exact comparison, and the
    // BGRA order matches TRGB, which starts with blue. The library allocates the output, so it is
    // copied into a vector and released with WebPFree.
    const std::size_t n = WebPEncodeLosslessBGRA(bgra.data(), 5, 3, 20, &out);
    ASSERT_GT(n, 0u);
    const TBytes webp(out, out + n);
    WebPFree(out);
    EXPECT_EQ(FileTypeOfContent(View(webp)), ioWEBP);
    TPxBitmap got;
    TIOParams p;
    ASSERT_TRUE(Read(ioWEBP, webp, got, p));
    EXPECT_EQ(got.AlphaChannelOpt() != nullptr, alpha);
    for (int32_t i = 0; i < 15; ++i) {
      const uint8_t* s = bgra.data() + 4 * i;
      if (alpha && s[3] == 0) continue;  // the encoder may drop the colour under full transparency
      EXPECT_EQ(got.Pixels(i % 5, i / 5), (TRGB{s[0], s[1], s[2]})) << i;
      if (alpha) {
        EXPECT_EQ(got.Alpha(i % 5, i / 5), s[3]);
      }
    }
  }
}

// Detection must work from the leading bytes: the TIFF and WebP samples are bare headers with no
// image behind them. The junk is long enough that it cannot be refused for its length alone, and
// an empty span has to give ioUnknown without being read.
TEST(Decoder, ContentDetection) {
  auto card = Card(3, 2);
  const TBytes png = Png(*card), jpg = Jpeg(*card);
  const TBytes gif = Gif({{0, 0, 1, 1, 0, 0, NO_TRANSPARENT_COLOR, 1}}, false);
  const TBytes bmp = Bmp(40, 1, 1, 24, 0, {}, {0, 0, 0, 0});
  const TBytes pam = {'P', '6', '\n', '1', ' ', '1', '\n', '2', '5', '5', '\n', 1, 2, 3};
  const TBytes tif = {'I', 'I', 42, 0, 8, 0, 0, 0};
  const TBytes webp = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
  const TBytes junk = {'h', 'e', 'l', 'l', 'o', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const std::pair<const TBytes*, TIOFileType> cases[] = {{&png, ioPNG}, {&jpg, ioJPEG}, {&gif, ioGIF},   {&bmp, ioBMP},
                                                          {&pam, ioPXM}, {&tif, ioTIFF}, {&webp, ioWEBP}, {&junk, ioUnknown}};
  for (const auto& [data, id] : cases) EXPECT_EQ(FileTypeOfContent(View(*data)), id);
  EXPECT_EQ(FileTypeOfContent(TPxBytes()), ioUnknown);
}

TEST(Decoder, DeclaredSizesAboveMaxImagePixelsAreRefusedBeforeAllocation) {
  ResetGlobalSettings();
  // A small PNG whose header is changed to declare 100000 x 100000 pixels.
  auto card = Card(4, 4);
  const TBytes small = Png(*card);
  TBytes png = small;
  // Behind the 8-byte signature come the length and type of the first chunk, so the width is at 16
  // and the height at 20, high byte first. The bytes 00 01 86 A0 are 100000.
  for (const std::size_t at : {16u, 20u}) {
    png[at] = 0, png[at + 1] = 1, png[at + 2] = 0x86, png[at + 3] = 0xA0;
  }
  uint32_t c = 0xFFFFFFFF;  // the chunk's CRC-32 over type and data: libpng checks it
  // The checksum covers the 4 type bytes and 13 data bytes, 12 to 28, and is stored at 29. Without
  // a matching value libpng would reject the header, and the size limit would not be what refuses
  // the file.
  for (std::size_t i = 12; i < 29; ++i) {
    c ^= png[i];
    // Negating the low bit gives a mask of ones or zeros, so the polynomial is applied just when a
    // 1 bit is shifted out.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  c ^= 0xFFFFFFFF;
  for (int k = 0; k < 4; ++k) png[29 + static_cast<std::size_t>(k)] = static_cast<uint8_t>(c >> (24 - 8 * k));
  TPxBitmap got;
  TIOParams p;
  std::string reason;
  EXPECT_FALSE(Read(ioPNG, png, got, p, &reason));
  EXPECT_NE(reason.find("MaxImagePixels"), std::string::npos) << reason;
  EXPECT_TRUE(got.IsEmpty());
  // A lower limit refuses a small image too; 0 lifts the limit.
  PxGlobalSettings().MaxImagePixels = 15;
  EXPECT_FALSE(Read(ioPNG, small, got, p, &reason));
  PxGlobalSettings().MaxImagePixels = 0;
  EXPECT_TRUE(Read(ioPNG, small, got, p, &reason));
  // The settings are shared by the whole process, so the limit must be restored for later tests.
  // The checks above do not leave the test when they fail, so this line is still reached.
  ResetGlobalSettings();
}

// Damaged input may still decode, because some cuts and changes leave a usable picture, so success
// is accepted. What must hold is that the call returns and that a failure comes with a reason.
TEST(Decoder, TruncatedAndCorruptInputFailsCleanly) {
  auto card = Card(23, 17);
  card->SetAlpha(1, 1, 9);
  const TBytes png = Png(*card), jpg = Jpeg(*card);
  const TBytes gif = Gif({{0, 0, 4, 2, 0, 5, NO_TRANSPARENT_COLOR, 1}, {1, 0, 2, 2, 2, 5, 1, 2}}, true);
  const TBytes bmp = Bmp(40, 2, 2, 24, 0, {}, TBytes(16, 7));
  const std::pair<TIOFileType, const TBytes*> files[] = {{ioPNG, &png}, {ioJPEG, &jpg}, {ioGIF, &gif}, {ioBMP, &bmp}};
  for (const auto& [type, full] : files) {
    // The step spreads about 50 cuts or fewer over a file of any size, beginning with the empty
    // input. The 70-byte BMP is cut at every second byte.
    for (std::size_t cut = 0; cut < full->size(); cut += 1 + full->size() / 50) {
      TBytes part(full->begin(), full->begin() + static_cast<std::ptrdiff_t>(cut));
      TPxBitmap got;
      TIOParams p;
      std::string reason;
      if (!Read(type, part, got, p, &reason)) {
        EXPECT_FALSE(reason.empty());
      }
    }
    TBytes flipped = *full;
    // The first 8 bytes stay as they are, so the PNG signature is intact and the damage falls on
    // the content behind it.
    for (std::size_t i = 8; i < flipped.size(); i += 7) flipped[i] ^= 0x5A;
    TPxBitmap got;
    TIOParams p;
    std::string reason;
    if (!Read(type, flipped, got, p, &reason)) {
      EXPECT_FALSE(reason.empty());
    }
  }
  TPxBitmap got;
  TIOParams p;
  std::string reason;
  // A PNG holds one image here, so index 5 has to be refused, not replaced by the image that
  // exists.
  p.ImageIndex = 5;
  EXPECT_FALSE(Read(ioPNG, png, got, p, &reason));
  EXPECT_NE(reason.find("out of range"), std::string::npos);
  EXPECT_FALSE(Read(77, png, got, p, &reason));
}


TEST(Decoder, RowsHandedOutAreTheBitmapsProgress) {
  // A bitmap with a progress hook hears its rows as they are decoded, from a few percent to 100.
  const std::unique_ptr<TPxBitmap> card = Card(40, 64);
  const TBytes gif = Gif({{0, 0, 4, 2, DISPOSE_DO_NOT, 10, NO_TRANSPARENT_COLOR, 1}}, false);
  const std::pair<TIOFileType, TBytes> files[] = {{ioPNG, Png(*card)}, {ioJPEG, Jpeg(*card)}, {ioGIF, gif}};
  for (const auto& [type, bytes] : files) {
    SCOPED_TRACE(type);
    std::vector<int32_t> reports;
    TPxBitmap bmp;
    // The hook keeps a reference to reports, which is declared before the bitmap and so is
    // destroyed after it.
    bmp.OnProgress = [&reports](TObject*, int32_t per) { reports.push_back(per); };
    TIOParams p;
    ASSERT_TRUE(Read(type, bytes, bmp, p));
    ASSERT_FALSE(reports.empty());
    // Reports must rise, never repeat a percentage and finish at 100. A picture with more rows
    // than percent steps to report may therefore not call the hook for each row with an unchanged
    // value.
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_EQ(std::adjacent_find(reports.begin(), reports.end()), reports.end());  // each once
    EXPECT_EQ(reports.back(), 100);
  }
  // The strip loader's hook follows every image's rows; the bitmaps go out without it.
  int32_t reports = 0;
  std::string reason;
  TIOParams p;
  const TBytes frames = Gif({{0, 0, 4, 2, DISPOSE_DO_NOT, 10, NO_TRANSPARENT_COLOR, 1},
                             {0, 0, 4, 2, DISPOSE_DO_NOT, 10, NO_TRANSPARENT_COLOR, 2}},
                            true);
  ASSERT_TRUE(ReadImages(
      ioGIF, View(frames), p,
      [](std::unique_ptr<TPxBitmap> b, const TIOParams&) {
        // The hook refers to the caller's state, which the bitmap may outlive once its ownership
        // has passed, so it must be gone by the time of the handover.
        EXPECT_FALSE(b->OnProgress);
        return true;
      },
      reason, [&reports](TObject*, int32_t) { ++reports; }));
  // Both images have to be read to the end, so at least two calls are expected; the exact number
  // depends on how the rows are reported.
  EXPECT_GE(reports, 2);
}

}  // namespace
}  // namespace pixmora
