/*
 * Exercises both loading functions on generated TIFF, JPEG and PAM files in a temporary folder.
 * The pages and images have distinct sizes, so the bitmap's width tells which image was read or
 * which scale was chosen. The same parameter record is often passed to successive loads, which
 * also checks that values left by one call do not disturb the next.
 */
#include "io/load_to_bitmap.h"

#include <gtest/gtest.h>

#include <string>

#include "image/global_settings.h"
#include "io/file_formats.h"
#include "io/test_fixtures.h"

namespace pixmora {
namespace {

using fixtures::TTestFolder;

TEST(LoadToBitmap, TheDefaultIndexReadsTheFirstImageWhateverTheRecordSaid) {
  TTestFolder folder;
  const std::string path = folder.File("pages.tif", fixtures::TiffGrayPages({{5, 3}, {6, 4}, {7, 5}, {8, 6}}));
  TPxBitmap bitmap;
  TIOParams params;
  // A stale index that the explicit 0 in the call has to override; page 3 would give a width of 8
  // instead of 5.
  params.ImageIndex = 3;
  std::string reason;
  ASSERT_TRUE(LoadFromFileToBitmap(bitmap, path, 100, 100, false, &params, 0, &reason)) << reason;
  EXPECT_EQ(bitmap.Width(), 5);
  EXPECT_EQ(params.ImageIndex, 0);
  // The record holds the facts of the load and the options set for the box.
  EXPECT_EQ(params.FileName, path);
  EXPECT_EQ(params.FileType, ioTIFF);
  EXPECT_EQ(params.Width, 5);
  EXPECT_EQ(params.Height, 3);
  EXPECT_EQ(params.ImageCount, 4);
  EXPECT_TRUE(params.AutoScaleImport);
  EXPECT_EQ(params.JPEG_Scale, ioJPEG_AUTOCALC);
  EXPECT_EQ(params.LoadToWidth, 100);
  EXPECT_TRUE(params.JPEG_GetExifThumbnail);

  // A negative index keeps the record's; any other selects.
  params.ImageIndex = 2;
  ASSERT_TRUE(LoadFromFileToBitmap(bitmap, path, 100, 100, false, &params, -1));
  EXPECT_EQ(bitmap.Width(), 7);
  EXPECT_EQ(params.ImageIndex, 2);
  ASSERT_TRUE(LoadFromFileToBitmap(bitmap, path, 0, 0, false, nullptr, 3));
  EXPECT_EQ(bitmap.Width(), 8);
  // The last pixel of the 8 x 6 page, so the content is checked as well as the size.
  EXPECT_EQ(bitmap.Pixels_px8(7, 5), fixtures::TiffSample(3, 7, 5));
}

TEST(LoadToBitmap, AJpegIsDecodedAtTheScaleTheBoxAllows) {
  TTestFolder folder;
  const std::string path = folder.File("photo.jpg", fixtures::JpegBytes(640, 480));
  TPxBitmap bitmap;
  TIOParams params;
  ASSERT_TRUE(LoadFromFileToBitmap(bitmap, path, 100, 100, false, &params));
  // A quarter of 640 x 480 still covers the 100 x 100 box; an eighth would be 80 x 60, smaller
  // than the box on both sides.
  EXPECT_EQ(bitmap.Width(), 160);
  EXPECT_EQ(bitmap.Height(), 120);
  EXPECT_EQ(params.Width, 160);
  EXPECT_EQ(params.OriginalWidth, 640);
  EXPECT_EQ(params.OriginalHeight, 480);
  // Without a box: full size.
  ASSERT_TRUE(LoadFromFileToBitmap(bitmap, path, 0, 100, false, &params));
  // A single zero side is enough to switch scaling off, even though the record still carries the
  // automatic scale from the load before.
  EXPECT_EQ(bitmap.Width(), 640);
  EXPECT_FALSE(params.AutoScaleImport);
}

TEST(LoadToBitmap, FailuresReturnFalseAndStillFillTheRecord) {
  TTestFolder folder;
  TPxBitmap bitmap;
  TIOParams params;
  std::string reason;
  EXPECT_FALSE(LoadFromFileToBitmap(bitmap, folder.File("bad.jpg", "\xFF\xD8\xFF garbage"), 100, 100, false, &params,
                                    0, &reason));
  EXPECT_FALSE(reason.empty());
  // The box options reach the record although no image was decoded.
  EXPECT_EQ(params.LoadToWidth, 100);
  // The file has one page, so index 1 is just past the end; the record keeps the index that was
  // asked for.
  EXPECT_FALSE(LoadFromFileToBitmap(bitmap, folder.File("pages.tif", fixtures::TiffGrayPages({{2, 2}})), 100, 100,
                                    false, &params, 1, &reason));
  EXPECT_EQ(params.ImageIndex, 1);

  // The component's own record keeps the index it had when the call passes a negative one.
  TPxIO io;
  io.Params().ImageIndex = 0;
  EXPECT_TRUE(LoadFromFileWithIO(io, folder.File("p.pam", fixtures::PamImages({{4, 4}})), 10, 10, true, -1));
  EXPECT_TRUE(io.Params().EnableAdjustOrientation);
  EXPECT_EQ(io.Params().LoadToHeight, 10);
  // A signature with no header behind it must give false, not an exception.
  EXPECT_FALSE(LoadFromFileWithIO(io, folder.File("q.pam", "P7\n"), 10, 10, false, 0));
}

}  // namespace
}  // namespace pixmora
