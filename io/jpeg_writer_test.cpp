/*
 * Checks WriteJpeg by its output: the bytes go to a string stream and are decoded again with
 * libjpeg, so the stored file is what gets compared. The libjpeg calls run inside
 * Errors().Protected, whose result tells whether the decoding went through. Failures of the writer
 * itself are checked by the exception it throws.
 */
#include "io/jpeg_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "platform/libjpeg_glue.h"

namespace pixmora {
namespace {

// Check ok before using firstRow: it is still empty when decoding fails before the resize.
struct TDecoded {
  bool ok = false;
  JDIMENSION width = 0, height = 0;
  int components = 0;
  int firstLumaQuant = 0;
  std::vector<uint8_t> firstRow;
};

// The file as stored: its size, components, first luma quantiser and first row.
TDecoded WriteAndDecode(TPxBitmap& bmp) {
  std::ostringstream out;
  WriteJpeg(bmp, out);
  // The string must outlive the decoding, as jpeg_mem_src keeps a pointer to the bytes and copies
  // nothing.
  const std::string data = out.str();
  TDecoded d;
  TPxJpegDecompressor jpeg;
  jpeg_decompress_struct& cinfo = jpeg.Info();
  d.ok = jpeg.Errors().Protected([&] {
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(data.data()), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&cinfo, TRUE);
    // libjpeg turns quality 90 into a scale of 200 - 2 * 90 = 20 percent, so 16 becomes (16 * 20 +
    // 50) / 100 = 3.
    d.firstLumaQuant = cinfo.quant_tbl_ptrs[0] != nullptr ? cinfo.quant_tbl_ptrs[0]->quantval[0] : 0;
    jpeg_start_decompress(&cinfo);
    d.width = cinfo.output_width;
    d.height = cinfo.output_height;
    d.components = cinfo.output_components;
    d.firstRow.resize(static_cast<std::size_t>(d.width) * static_cast<std::size_t>(d.components));
    JSAMPROW row = d.firstRow.data();
    jpeg_read_scanlines(&cinfo, &row, 1);
    // Only one row has been read, and jpeg_finish_decompress raises an error while rows are left;
    // aborting does not.
    jpeg_abort_decompress(&cinfo);
  });
  return d;
}

TEST(JpegWriter, GrayAndColourAtQuality90) {
  struct TCase {
    TPxPixelFormat format;
    int components;
  };
  const TCase cases[] = {{px1g, 1}, {px8g, 1}, {px16g, 1}, {px24RGB, 3}, {px8p, 3}, {px48RGB, 3}, {px32RGB, 3}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(PixelFormatName(c.format));
    // Neither 17 nor 9 is a multiple of 8, so the true size must survive the padding to whole
    // blocks.
    TPxBitmap bmp(17, 9, c.format, 0.0);
    const TDecoded d = WriteAndDecode(bmp);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, 17u);
    EXPECT_EQ(d.height, 9u);
    EXPECT_EQ(d.components, c.components);
    // Quality 90 scales the first luminance quantiser, 16, to 3.
    EXPECT_EQ(d.firstLumaQuant, 3);
  }
}

TEST(JpegWriter, FlatColoursSurvive) {
  // TRGB lists blue first, so {40, 120, 200} comes back from the file as 200, 120, 40.
  TPxBitmap rgb(16, 16, px24RGB);
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 16; ++x) rgb.SetPixels_px24RGB(x, y, TRGB{40, 120, 200});
  const TDecoded d = WriteAndDecode(rgb);
  ASSERT_TRUE(d.ok);
  EXPECT_NEAR(d.firstRow[0], 200, 3);  // red first
  EXPECT_NEAR(d.firstRow[1], 120, 3);
  EXPECT_NEAR(d.firstRow[2], 40, 3);

  TPxBitmap gray(8, 8, px16g, 0.0);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) gray.SetPixels_px16g(x, y, 0xC000);
  EXPECT_NEAR(WriteAndDecode(gray).firstRow[0], 0xC0, 2);
}

TEST(JpegWriter, EmptyBitmapAndFailingStream) {
  TPxBitmap empty;
  std::ostringstream out;
  EXPECT_THROW(WriteJpeg(empty, out), EPxException);

  TPxBitmap bmp(4, 4, px24RGB, 0.0);
  std::ostringstream broken;
  broken.setstate(std::ios::badbit);
  EXPECT_THROW(WriteJpeg(bmp, broken), EPxException);
}

// A profile of more than one segment's worth comes back whole, and none is written unasked.
TEST(JpegWriter, EmbedsTheIccProfileInAsManySegmentsAsItNeeds) {
  // An APP2 segment has room for 65533 - 14 = 65519 profile bytes, so two hold 131038 and the rest
  // needs a third.
  std::vector<uint8_t> profile(150000);  // three APP2 segments; the writer does not parse it
  // The i / 251 term breaks the 256-byte period that i * 7 alone would have.
  for (std::size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<uint8_t>(i * 7 + i / 251);
  TPxBitmap bmp(8, 8, px24RGB, 0.0);
  for (const bool embed : {true, false}) {
    SCOPED_TRACE(embed ? "with a profile" : "without");
    std::ostringstream out;
    WriteJpeg(bmp, out, JpegQuality, embed ? std::span<const uint8_t>(profile) : std::span<const uint8_t>());
    const std::string data = out.str();
    TPxJpegDecompressor jpeg;
    jpeg_decompress_struct& cinfo = jpeg.Info();
    std::vector<uint8_t> read;
    int segments = 0;
    ASSERT_TRUE(jpeg.Errors().Protected([&] {
      jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(data.data()), static_cast<unsigned long>(data.size()));
      // Must come before jpeg_read_header, which otherwise passes over APP2 markers without
      // keeping them.
      jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
      jpeg_read_header(&cinfo, TRUE);
      for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) ++segments;
      JOCTET* icc = nullptr;
      unsigned int length = 0;
      if (jpeg_read_icc_profile(&cinfo, &icc, &length)) {
        read.assign(icc, icc + length);
        // jpeg_read_icc_profile hands over a malloc'ed buffer that the caller has to free.
        std::free(icc);
      }
      jpeg_abort_decompress(&cinfo);
    }));
    EXPECT_EQ(segments, embed ? 3 : 0);
    EXPECT_EQ(read, embed ? profile : std::vector<uint8_t>());
  }
}

}  // namespace
}  // namespace pixmora
