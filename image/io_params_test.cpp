/*
 * Pins down how a load is tuned to a display box, which reduction a JPEG is decoded at, and how
 * the load limits behave as text settings. The tables hold inputs beside expected results, with
 * sizes chosen on both sides of the points where a result changes. Settings are shared by the
 * whole process, so the tests that alter them reset them before and after.
 */
#include "image/io_params.h"

#include <gtest/gtest.h>

#include "image/global_settings.h"

namespace pixmora {
namespace {

TEST(IOParams, OptimizeLoadingParamsForABox) {
  struct TCase {
    int32_t w, h;
    bool allow;
    bool box, jpegExif, rawExif, rawHalf, pxn;
  };
  // Neighbouring rows show where an option flips: 120 x 120 still takes the JPEG thumbnail and 130
  // x 100 does not; a width of 1400 keeps half-size raw decoding and 1401 drops it. The third row
  // repeats 100 x 100 with thumbnails disallowed, which turns off both EXIF thumbnails but leaves
  // the PXN one on.
  const TCase cases[] = {
      {100, 100, true, true, true, true, true, true},
      {130, 100, true, true, false, true, true, true},
      {100, 100, false, true, false, false, true, true},
      {120, 120, true, true, true, false, true, true},
      {150, 100, true, true, false, true, true, true},
      {1400, 251, true, true, false, false, true, false},
      {1401, 100, true, true, false, false, false, false},
      {250, 250, true, true, false, false, true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " allow=" << c.allow);
    TIOParams p;
    p.OptimizeLoadingParams(c.w, c.h, c.allow);
    EXPECT_TRUE(p.AutoScaleImport);
    EXPECT_EQ(p.JPEG_Scale, ioJPEG_AUTOCALC);
    EXPECT_EQ(p.JPEG_GetExifThumbnail, c.jpegExif);
    // Must match the line above, since SetJPEG_GetExifThumbnail writes both flags together.
    EXPECT_EQ(p.GetThumbnail, c.jpegExif);
    EXPECT_EQ(p.JPEG_DCTMethod, ioJPEG_ISLOW);
    EXPECT_EQ(p.LoadToWidth, c.w);
    EXPECT_EQ(p.LoadToHeight, c.h);
    EXPECT_EQ(p.RAW_HalfSize, c.rawHalf);
    EXPECT_TRUE(p.RAW_GetEmbeddedJpeg);
    EXPECT_EQ(p.RAW_EmbeddedJpegMinWidth, c.w);
    EXPECT_EQ(p.RAW_EmbeddedJpegMinHeight, c.h);
    EXPECT_EQ(p.RAW_EmbeddedJpegLoading, pxrlScaled);
    EXPECT_EQ(p.RAW_GetExifThumbnail, c.rawExif);
    EXPECT_EQ(p.J2000_Reduce, -1);
    EXPECT_EQ(p.PXN_GetThumbnail, c.pxn);
  }
}

TEST(IOParams, OptimizeLoadingParamsWithoutABoxTakesTheDefaults) {
  ResetGlobalSettings();
  TIOParamDefaults& d = PxGlobalSettings().IOParamDefaults;
  // These values differ from the built-in defaults, so a result that ignored the process-wide
  // record would show up. The minimum height is left alone and must come out as 800.
  d.JPEG_Scale = ioJPEG_QUARTER;
  d.JPEG_DCTMethod = ioJPEG_FLOAT;
  d.RAW_HalfSize = true;
  d.RAW_EmbeddedJpegMinWidth = 640;
  for (const auto& [w, h] : {std::pair{0, 100}, std::pair{100, 0}, std::pair{-1, -1}}) {
    TIOParams p;
    // Set beforehand so that the checks below prove the call clears leftovers from an earlier box,
    // not merely that a new record starts without them.
    p.SetJPEG_GetExifThumbnail(true);
    p.J2000_Reduce = 3;
    p.OptimizeLoadingParams(w, h, true);
    EXPECT_FALSE(p.AutoScaleImport);
    EXPECT_EQ(p.JPEG_Scale, ioJPEG_QUARTER);
    EXPECT_FALSE(p.JPEG_GetExifThumbnail);
    EXPECT_FALSE(p.GetThumbnail);
    EXPECT_EQ(p.JPEG_DCTMethod, ioJPEG_FLOAT);
    // The unusable sides are still stored as passed, even though no box applies.
    EXPECT_EQ(p.LoadToWidth, w);
    EXPECT_EQ(p.LoadToHeight, h);
    EXPECT_TRUE(p.RAW_HalfSize);
    EXPECT_FALSE(p.RAW_GetEmbeddedJpeg);
    EXPECT_EQ(p.RAW_EmbeddedJpegMinWidth, 640);
    EXPECT_EQ(p.RAW_EmbeddedJpegMinHeight, 800);
    EXPECT_EQ(p.RAW_EmbeddedJpegLoading, pxrlDefault);
    EXPECT_FALSE(p.RAW_GetExifThumbnail);
    EXPECT_EQ(p.J2000_Reduce, 0);
    EXPECT_FALSE(p.PXN_GetThumbnail);
  }
  // EXPECT failures do not end the test, so this still runs after one and keeps the altered
  // defaults out of later tests.
  ResetGlobalSettings();
}

TEST(IOParams, AssignCopiesEveryField) {
  TIOParams a;
  a.FileName = "x.tif";
  a.FileType = 1;
  a.Width = 3;
  a.OriginalHeight = 9;
  a.ImageIndex = 2;
  a.ImageCount = 4;
  a.EnableAdjustOrientation = true;
  // Moves the options off their initial values, so the thumbnail flag and the -1 checked on b can
  // only have come through Assign.
  a.OptimizeLoadingParams(100, 100, true);
  TIOParams b;
  b.Assign(a);
  EXPECT_EQ(b.FileName, "x.tif");
  EXPECT_EQ(b.ImageCount, 4);
  EXPECT_TRUE(b.EnableAdjustOrientation);
  EXPECT_TRUE(b.GetThumbnail);
  EXPECT_EQ(b.J2000_Reduce, -1);
}

TEST(IOParams, AutomaticJpegScale) {
  struct TCase {
    int32_t w, h, bw, bh, f;
  };
  // The expected factor is the largest of 1, 2, 4 and 8 that does not exceed the reduction needed
  // to fit the box. 800 x 600 into 100 x 100 needs exactly 8 and gets it; 799 x 599 needs 7.99 and
  // drops to 4. A box side of 0 or -1 gives 1.
  const TCase cases[] = {
      {4000, 3000, 100, 100, 8}, {640, 480, 100, 100, 4}, {150, 150, 100, 100, 1},
      {6000, 4000, 100, 100, 8}, {800, 600, 100, 100, 8}, {799, 599, 100, 100, 4},
      {300, 300, 100, 100, 2},   {100, 100, 0, 100, 1},  {5000, 10, 100, 100, 8},
      {10, 5000, 100, 100, 8},   {1, 1, 100, 100, 1},    {200, 200, 100, -1, 1},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(JpegScaleDenominator(ioJPEG_AUTOCALC, c.w, c.h, c.bw, c.bh), c.f) << c.w << "x" << c.h;
  // Fixed scales ignore the box: full size stays at 1 where the automatic choice gives 8 for the
  // same image, and the others work with no box at all.
  EXPECT_EQ(JpegScaleDenominator(ioJPEG_FULLSIZE, 4000, 3000, 100, 100), 1);
  EXPECT_EQ(JpegScaleDenominator(ioJPEG_HALF, 10, 10, 0, 0), 2);
  EXPECT_EQ(JpegScaleDenominator(ioJPEG_QUARTER, 10, 10, 0, 0), 4);
  EXPECT_EQ(JpegScaleDenominator(ioJPEG_EIGHTH, 10, 10, 0, 0), 8);
}

TEST(IOParams, LoadLimitsAreSettings) {
  const struct {
    const char* name;
    int64_t TPxGlobalSettings::*field;
    int64_t fallback;
  } limits[] = {{"MaxImagePixels", &TPxGlobalSettings::MaxImagePixels, 1073741824},
                {"MaxLoadPixels", &TPxGlobalSettings::MaxLoadPixels, 2147483648},
                {"MaxLoadMemory", &TPxGlobalSettings::MaxLoadMemory, 1073741824}};
  for (const auto& l : limits) {
    SCOPED_TRACE(l.name);
    ResetGlobalSettings();
    // A reference to the shared object, so it also sees the later resets.
    TPxGlobalSettings& s = PxGlobalSettings();
    EXPECT_EQ(s.*l.field, l.fallback);
    std::string error;
    EXPECT_TRUE(SetGlobalSettingByName(l.name, "0", error));
    EXPECT_EQ(s.*l.field, 0);
    EXPECT_FALSE(SetGlobalSettingByName(l.name, "-5", error));
    // Too large for 32 bits, so this fails if the parser or the field is ever narrowed.
    EXPECT_TRUE(SetGlobalSettingByName(l.name, "9000000000", error));
    EXPECT_EQ(s.*l.field, 9000000000);
    ResetGlobalSettings();
    EXPECT_EQ(s.*l.field, l.fallback);
  }
}

}  // namespace
}  // namespace pixmora
