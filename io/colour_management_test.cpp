/*
 * Exercises ICC handling from file bytes to converted pixels. Helpers draw a small bitmap, encode
 * it as PNG or JPEG, splice a profile into the bytes and load the result with ReadImage; the tests
 * then call ConvertToSRGB and compare the pixels with a transform made directly through lcms2.
 * Loading attaches the profile and conversion clears it, so a test that needs the profile or the
 * decoded pixels reads them before converting. Refusals are checked the other way round: pixels,
 * format and profile must all stay as they were.
 */
#include "io/colour_management.h"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "io/decoder.h"
#include "io/jpeg_writer.h"
#include "io/png_writer.h"
#include "io/test_fixtures.h"
#include "platform/system.h"

namespace pixmora {
namespace {

using TBytes = std::vector<uint8_t>;

// The curve can be freed before the profile is saved because lcms2 stores its own copy of it in
// the gray profile.
TBytes GrayProfile(double gamma) {
  cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
  cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), curve);
  cmsFreeToneCurve(curve);
  return fixtures::SavedProfile(p);
}

TBytes SRGBProfile() { return fixtures::SavedProfile(cmsCreate_sRGBProfile()); }

using fixtures::LcmsToSRGB;

// A small px24RGB picture of saturated and mid colours, every pixel different.
void Fill(TPxBitmap& b) {
  // The ASSERT leaves Fill but not the test that called it. The formulas stay within a byte over 6
  // x 3 pixels: the first channel runs from 10 to 210, the second is 250, 190 or 130, and the
  // third peaks at 5 * 2 * 20 + 5 = 205.
  ASSERT_TRUE(b.Allocate(6, 3, px24RGB));
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 6; ++x) {
      uint8_t* p = b.Scanline(y) + 3 * x;
      p[0] = static_cast<uint8_t>(40 * x + 10);
      p[1] = static_cast<uint8_t>(250 - 60 * y);
      p[2] = static_cast<uint8_t>(x * y * 20 + 5);
    }
}

// Joins the rows without whatever padding a scan line may have, so results can be compared with
// tightly packed lcms2 output. Six px24RGB pixels give 18 bytes per row, six px8g pixels give 6.
TBytes Pixels(TPxBitmap& b) {
  TBytes out;
  const std::size_t row = static_cast<std::size_t>(b.Width()) * (b.PixelFormat() == px8g ? 1 : 3);
  for (int32_t y = 0; y < b.Height(); ++y) out.insert(out.end(), b.Scanline(y), b.Scanline(y) + row);
  return out;
}

// Inserts the four bytes, most significant first, and overwrites nothing: what stood at the offset
// moves up by four. An offset equal to the size appends.
void PutBe32(TBytes& v, std::size_t at, uint32_t x) {
  const uint8_t b[4] = {uint8_t(x >> 24), uint8_t(x >> 16), uint8_t(x >> 8), uint8_t(x)};
  v.insert(v.begin() + static_cast<std::ptrdiff_t>(at), b, b + 4);
}

TBytes PngOf(TPxBitmap& b) {
  std::ostringstream out;
  WritePng(b, out);
  const std::string s = out.str();
  return TBytes(s.begin(), s.end());
}

// Png with an iCCP chunk after its header: Body as given, its length field Declared (the real
// length when 0).
TBytes WithIccpChunk(TBytes png, const TBytes& body, uint32_t declared = 0) {
  // The order of steps matters. A PNG chunk's CRC covers its type and data but not its length, so
  // the CRC is computed and appended first and the length is put in front last. A false declared
  // length therefore leaves the CRC right for the real bytes.
  TBytes chunk = {'i', 'C', 'C', 'P'};
  chunk.insert(chunk.end(), body.begin(), body.end());
  const uint32_t crc = static_cast<uint32_t>(crc32(0, chunk.data(), static_cast<uInt>(chunk.size())));
  PutBe32(chunk, chunk.size(), crc);
  PutBe32(chunk, 0, declared != 0 ? declared : static_cast<uint32_t>(body.size()));
  // 33 is the 8-byte signature plus the IHDR chunk: 4 bytes of length, 4 of type, 13 of data and 4
  // of CRC. PNG requires iCCP to come before the palette and the image data, and this spot meets
  // that.
  png.insert(png.begin() + 33, chunk.begin(), chunk.end());  // signature and IHDR
  return png;
}

// Lays out the data of an iCCP chunk: the profile name "test", its terminating zero, compression
// method 0, then the zlib stream.
TBytes IccpBody(const TBytes& icc) {
  TBytes body = {'t', 'e', 's', 't', 0, 0};
  // compressBound gives the worst case for the buffer; compress then sets n to the real length,
  // and just that many bytes are copied.
  uLongf n = compressBound(static_cast<uLong>(icc.size()));
  TBytes z(n);
  compress(z.data(), &n, icc.data(), static_cast<uLong>(icc.size()));
  body.insert(body.end(), z.begin(), z.begin() + static_cast<std::ptrdiff_t>(n));
  return body;
}

// JPEG is lossy even at quality 95, so callers must compare with the decoded pixels and not with
// the bitmap they passed in.
TBytes JpegWithIcc(TPxBitmap& b, const TBytes& icc) {
  std::ostringstream out;
  WriteJpeg(b, out, 95);
  const std::string s = fixtures::WithJpegIcc(out.str(), icc);
  return TBytes(s.begin(), s.end());
}

// The decoder is chosen from the content, as these byte buffers have no file name. On failure the
// reason is left for the caller to print.
bool Load(const TBytes& data, TPxBitmap& b, std::string& reason) {
  TIOParams p;
  return ReadImage(FileTypeOfContent(data), data, b, p, reason);
}

TEST(ColourManagement, PngProfileConvertsAsLcmsDoes) {
  const TBytes icc = fixtures::WideRgbProfile();
  TPxBitmap src;
  Fill(src);
  // PNG is lossless, so the pixels drawn here are also the ones the loaded bitmap should hold, and
  // they can serve as input to the reference transform.
  const TBytes original = Pixels(src);
  TPxBitmap b;
  std::string reason;
  ASSERT_TRUE(Load(WithIccpChunk(PngOf(src), IccpBody(icc)), b, reason)) << reason;
  EXPECT_EQ(b.ColorProfile(), icc);
  EXPECT_EQ(IccProfileDescription(icc), "Wide test RGB");
  EXPECT_FALSE(IsSRGBProfile(icc));
  const TPxColourOutcome o = ConvertToSRGB(b);
  EXPECT_EQ(o.Result, TPxColourResult::Converted) << o.Reason;
  EXPECT_TRUE(b.ColorProfile().empty());
  // Rows of px24RGB are stored blue first, hence TYPE_BGR_8. The last check guards against a
  // conversion that changes nothing, which would otherwise satisfy the comparison if the reference
  // did nothing either.
  const TBytes expected = LcmsToSRGB(icc, TYPE_BGR_8, original, original.size() / 3);
  EXPECT_EQ(Pixels(b), expected);
  EXPECT_NE(expected, original);
}

TEST(ColourManagement, JpegProfileConvertsAsLcmsDoes) {
  const TBytes icc = fixtures::WideRgbProfile();
  TPxBitmap src;
  Fill(src);
  TPxBitmap b;
  std::string reason;
  ASSERT_TRUE(Load(JpegWithIcc(src, icc), b, reason)) << reason;
  ASSERT_EQ(b.ColorProfile(), icc);
  // Taken after loading and before converting: this is the real input of the conversion, JPEG
  // losses included.
  const TBytes decoded = Pixels(b);
  ASSERT_EQ(ConvertToSRGB(b).Result, TPxColourResult::Converted);
  EXPECT_EQ(Pixels(b), LcmsToSRGB(icc, TYPE_BGR_8, decoded, decoded.size() / 3));
}

TEST(ColourManagement, SixteenBitAndFourthByteFormats) {
  const TBytes icc = fixtures::WideRgbProfile();
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(3, 1, px48RGB));
  // Three pixels in red, green, blue order, in the machine's own byte order. They include both
  // ends of the range, and the comparison is made on all 18 bytes, so low bytes count too.
  const uint16_t in[9] = {0, 0, 0, 65535, 32768, 1000, 20000, 40000, 60000};
  std::memcpy(b.Scanline(0), in, sizeof in);
  b.SetColorProfile(icc);
  ASSERT_EQ(ConvertToSRGB(b).Result, TPxColourResult::Converted);
  const TBytes inBytes(reinterpret_cast<const uint8_t*>(in), reinterpret_cast<const uint8_t*>(in) + sizeof in);
  EXPECT_EQ(TBytes(b.Scanline(0), b.Scanline(0) + sizeof in), LcmsToSRGB(icc, TYPE_RGB_16, inBytes, 3));

  TPxBitmap c;
  ASSERT_TRUE(c.Allocate(2, 1, px32RGB));
  // Bytes 77 and 199 are the fourth bytes. They are left out of the reference input below and must
  // come back unchanged at positions 3 and 7.
  const uint8_t bgra[8] = {10, 200, 30, 77, 250, 128, 5, 199};
  std::memcpy(c.Scanline(0), bgra, sizeof bgra);
  c.SetColorProfile(icc);
  ASSERT_EQ(ConvertToSRGB(c).Result, TPxColourResult::Converted);
  const TBytes rgb = LcmsToSRGB(icc, TYPE_BGR_8, {10, 200, 30, 250, 128, 5}, 2);
  const uint8_t* row = c.Scanline(0);
  EXPECT_EQ(TBytes({row[0], row[1], row[2], row[3], row[4], row[5], row[6], row[7]}),
            TBytes({rgb[0], rgb[1], rgb[2], 77, rgb[3], rgb[4], rgb[5], 199}));
}

// A converter kept over many images gives what a fresh conversion gives, for each profile and
// pixel format it has seen, and keeps refusing what it refused.
TEST(ColourManagement, KeptConverterMatchesFreshConversions) {
  const TBytes wide = fixtures::WideRgbProfile();
  // One profile that converts, one that is already sRGB, one that is no profile at all, and a gray
  // one that does not fit colour pixels. With two formats that makes eight pairs, no more than the
  // header says a converter keeps, so the second round can meet what the first one left behind.
  const TBytes profiles[] = {wide, SRGBProfile(), TBytes(300, 7), GrayProfile(1.8)};
  TPxColourConverter kept;
  for (int round = 0; round < 2; ++round)
    for (const TBytes& icc : profiles)
      for (const TPxPixelFormat f : {px24RGB, px32RGB}) {
        TPxBitmap fresh, cached;
        Fill(fresh);
        fresh.SetPixelFormat(f);
        fresh.SetColorProfile(icc);
        // The copy is made before either conversion, since converting works in place and clears
        // the profile.
        cached.Assign(&fresh);
        const TPxColourOutcome a = ConvertToSRGB(fresh), b = kept.ToSRGB(cached);
        EXPECT_EQ(a.Result, b.Result);
        EXPECT_EQ(a.Reason, b.Reason);
        EXPECT_EQ(Pixels(fresh), Pixels(cached));
      }
}

TEST(ColourManagement, GrayProfileMovesToTheSRGBCurve) {
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(3, 1, px8g));
  const uint8_t in[3] = {0, 128, 255};
  std::memcpy(b.Scanline(0), in, 3);
  b.SetColorProfile(GrayProfile(1.8));
  ASSERT_EQ(ConvertToSRGB(b).Result, TPxColourResult::Converted);
  // 128 at gamma 1.8 is 28.8 % light, which the sRGB curve writes as about 147.
  EXPECT_EQ(b.Scanline(0)[0], 0);
  // Black and white must stay exact because both curves share their end points; the middle value
  // gets two levels of slack for rounding and curve interpolation.
  EXPECT_NEAR(b.Scanline(0)[1], 147, 2);
  EXPECT_EQ(b.Scanline(0)[2], 255);
}

// Profiles that must leave the pixels exactly as they are, with the reason they give.
TEST(ColourManagement, BitmapUntouchedWhenNothingToDoOrProfileUnusable) {
  const TBytes wide = fixtures::WideRgbProfile();
  TBytes damaged = wide;
  // Damage starts at byte 128, just after the fixed-size ICC header, and hits every seventh byte
  // from there. The header stays intact, so it is the tag table and tag data that have to be
  // rejected.
  for (std::size_t i = 128; i < damaged.size(); i += 7) damaged[i] ^= 0x5A;
  struct TCase {
    const char* name;
    TBytes icc;
    TPxColourResult result;
  } cases[] = {
      {"sRGB", SRGBProfile(), TPxColourResult::AlreadySRGB},
      {"none", {}, TPxColourResult::NoProfile},
      {"garbage", TBytes(500, 0x41), TPxColourResult::Invalid},
      {"header only", TBytes(wide.begin(), wide.begin() + 128), TPxColourResult::Invalid},
      {"damaged tags", damaged, TPxColourResult::Invalid},
      {"gray profile on colour", GrayProfile(2.2), TPxColourResult::Unsupported},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TPxBitmap b;
    Fill(b);
    const TBytes before = Pixels(b);
    b.SetColorProfile(c.icc);
    const TPxColourOutcome o = ConvertToSRGB(b);
    // A damaged profile may still open; then it must either convert cleanly or be refused.
    if (std::string(c.name) == "damaged tags" && o.Result == TPxColourResult::Converted) continue;
    EXPECT_EQ(o.Result, c.result) << o.Reason;
    // A reason is given exactly for Invalid and Unsupported; AlreadySRGB and NoProfile must leave
    // it empty.
    EXPECT_EQ(o.Reason.empty(), c.result != TPxColourResult::Invalid && c.result != TPxColourResult::Unsupported);
    EXPECT_EQ(Pixels(b), before);
    EXPECT_EQ(b.ColorProfile(), c.icc);
    EXPECT_EQ(b.PixelFormat(), px24RGB);
    if (c.result == TPxColourResult::Unsupported) {
      EXPECT_EQ(o.Reason, "ICC: a profile of colour space 'GRAY' does not fit pixel format px24RGB");
    }
  }
  EXPECT_TRUE(IsSRGBProfile(SRGBProfile()));
}

// The iCCP chunk is read by us, never by libpng: a declared length beyond the file, a stream
// that inflates past the cap, and a broken stream attach nothing and cost nothing.
TEST(ColourManagement, PngIccpIsBounded) {
  TPxBitmap src;
  Fill(src);
  const TBytes png = PngOf(src);
  // One byte over the cap, and all zeros so that it deflates to a small chunk: the limit has to
  // act on the inflated size, not on the size in the file.
  const TBytes bomb(kPxMaxIccProfileBytes + 1, 0);
  TBytes broken = IccpBody(fixtures::WideRgbProfile());
  // Cuts the stream in half before the chunk is built, so its length and CRC are correct and the
  // only damage is the unfinished zlib data.
  broken.resize(broken.size() / 2);
  struct TCase {
    const char* name;
    TBytes file;
  } cases[] = {
      {"declared 0x7fffffff", WithIccpChunk(png, IccpBody(fixtures::WideRgbProfile()), 0x7fffffff)},
      {"inflates past the cap", WithIccpChunk(png, IccpBody(bomb))},
      {"truncated stream", WithIccpChunk(png, broken)},
      {"no name", WithIccpChunk(png, TBytes{0, 0, 0x78})},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TPxBitmap b;
    std::string reason;
    // Either outcome of the load is accepted, but an image that does load must have its exact
    // pixels, and in both cases no profile may be attached.
    if (Load(c.file, b, reason)) {
      EXPECT_EQ(Pixels(b), Pixels(src));
    }
    EXPECT_TRUE(b.ColorProfile().empty());
  }
}

TEST(ColourManagement, ReusedBitmapDropsTheLastProfile) {
  TPxBitmap src;
  Fill(src);
  TPxBitmap b;
  std::string reason;
  // The same bitmap is loaded twice, first with a profile and then from a PNG without one, so a
  // profile left over from the first load would show.
  ASSERT_TRUE(Load(JpegWithIcc(src, fixtures::WideRgbProfile()), b, reason)) << reason;
  ASSERT_FALSE(b.ColorProfile().empty());
  ASSERT_TRUE(Load(PngOf(src), b, reason)) << reason;
  EXPECT_TRUE(b.ColorProfile().empty());
}

TEST(ColourManagement, TiffProfileIsRead) {
  const TBytes icc = fixtures::WideRgbProfile();
  // The process id keeps test processes running at the same time from writing to one another's
  // file.
  const std::string path = SystemTempDirectory() + "/pixmora-icc-" + std::to_string(::getpid()) + ".tif";
  TIFF* t = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(t, nullptr);
  const uint8_t row[6] = {200, 10, 10, 10, 200, 10};
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 2);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // The length is cast because TIFFSetField takes variable arguments and reads a 32-bit count
  // here; passing a size_t would not match.
  TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(icc.size()), icc.data());
  TIFFWriteScanline(t, const_cast<uint8_t*>(row), 0, 0);
  TIFFClose(t);
  std::ifstream in(path, std::ios::binary);
  const TBytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file is already in memory, so it is removed before the checks that could end the test
  // early.
  std::filesystem::remove(path);
  TPxBitmap b;
  std::string reason;
  ASSERT_TRUE(Load(file, b, reason)) << reason;
  EXPECT_EQ(b.ColorProfile(), icc);
}

TEST(ColourManagement, CmykThroughItsOwnProfile) {
  std::ifstream in("/usr/share/color/icc/ghostscript/default_cmyk.icc", std::ios::binary);
  const TBytes icc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (icc.empty()) {
    GTEST_SKIP() << "no CMYK ICC profile installed (package libgs-common)";
  }
  TPxBitmap b;
  ASSERT_TRUE(b.Allocate(3, 1, pxCMYK));
  // Ink is stored inverted, so 255 means none: the first pixel is bare paper. The reference
  // transform reads the same bytes as TYPE_CMYK_8_REV for that reason.
  const TBytes cmyk = {255, 255, 255, 255, 0, 128, 255, 200, 30, 60, 90, 255};
  std::memcpy(b.Scanline(0), cmyk.data(), cmyk.size());
  b.SetColorProfile(icc);
  ASSERT_EQ(ConvertToSRGB(b).Result, TPxColourResult::Converted);
  // Must hold before Pixels is called, which reads three bytes per pixel here; the conversion has
  // gone from four bytes per pixel to three.
  ASSERT_EQ(b.PixelFormat(), px24RGB);
  cmsHPROFILE from = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
  cmsHPROFILE to = cmsCreate_sRGBProfile();
  cmsHTRANSFORM t = cmsCreateTransform(from, TYPE_CMYK_8_REV, to, TYPE_BGR_8, INTENT_PERCEPTUAL, 0);
  TBytes expected(9);
  cmsDoTransform(t, cmyk.data(), expected.data(), 3);
  cmsDeleteTransform(t);
  cmsCloseProfile(from);
  cmsCloseProfile(to);
  EXPECT_EQ(Pixels(b), expected);
}

// Profiles as cameras and editors write them: the common sRGB profile counts as sRGB (the
// pixels stay as decoded), others convert.
TEST(ColourManagement, CorpusProfiles) {
  // Relative to the working directory, so the test skips itself when it is run from elsewhere or
  // the corpus is absent.
  const std::filesystem::path corpus = "../shared/corpus/pillow";
  if (!std::filesystem::exists(corpus / "icc_profile.png")) {
    GTEST_SKIP() << "corpus not present at " << corpus;
  }
  struct TCase {
    const char* file;
    TPxColourResult result;
  } cases[] = {
      {"icc_profile.png", TPxColourResult::AlreadySRGB},
      {"pil_sample_rgb.jpg", TPxColourResult::AlreadySRGB},
      {"icc_profile_big.jpg", TPxColourResult::Converted},  // a profile in seven APP2 segments
      {"icc-after-SOF.jpg", TPxColourResult::Invalid},      // 14 bytes
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.file);
    std::ifstream in(corpus / c.file, std::ios::binary);
    const TBytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    TPxBitmap b;
    std::string reason;
    ASSERT_TRUE(Load(file, b, reason)) << reason;
    // Even the 14-byte profile must be attached by the load. It is the conversion that refuses it,
    // and without this check a dropped profile would only show up as NoProfile.
    ASSERT_FALSE(b.ColorProfile().empty());
    EXPECT_EQ(ConvertToSRGB(b).Result, c.result);
  }
}

}  // namespace
}  // namespace pixmora
