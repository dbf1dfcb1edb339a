/*
 * Pins down the registry's order and flags, the lookups by id and extension, the detection by file
 * name and the exact text of the dialog filter. The functions work on strings alone, so no fixture
 * files are needed. A change to the registry's order or to the dialog's list has to be repeated in
 * the expected values here.
 */
#include "io/file_formats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pixmora {
namespace {

TEST(FileFormats, RegistryKeepsItsOrderWithWebPThenHeif) {
  std::vector<TIOFileType> ids;
  for (const TIOFileTypeRecord& r : IOFileTypes()) ids.push_back(r.Id);
  // The ids are written as numbers, so a changed constant fails here as well as a moved record.
  // Note 27 ahead of 26: ioALL's record precedes ioPXN's.
  const std::vector<TIOFileType> expected = {1, 2, 3, 4, 5, 21, 6, 7, 8, 28, 9, 10, 11, 12,
                                             16, 13, 14, 17, 18, 19, 20, 24, 25, 27, 26, 31, 34, 33};
  EXPECT_EQ(ids, expected);
  const TIOFileTypeRecord* webp = FindFileType(ioWEBP);
  ASSERT_NE(webp, nullptr);
  // Compares addresses, not contents: the lookup must return the registry's own element, here the
  // last but one.
  EXPECT_EQ(webp, &IOFileTypes().end()[-2]);
  EXPECT_EQ(IOFileTypes().back().Name, "High Efficiency Image File");
  EXPECT_EQ(webp->Name, "WebP");
  EXPECT_TRUE(webp->CanRead && webp->CanWrite);
  EXPECT_EQ(FindFileType(ioAVI), nullptr);
  EXPECT_EQ(FindFileType(99), nullptr);
  // Read-only and write-only records.
  EXPECT_FALSE(FindFileType(ioCUR)->CanWrite);
  EXPECT_FALSE(FindFileType(ioPS)->CanRead);
  EXPECT_EQ(FindFileType(ioBMPRAW)->Extensions, "");
}

TEST(FileFormats, LookupByExtension) {
  struct Case {
    const char* ext;
    TIOFileType id;
  };
  // The closing row holds the misses: nothing left after the dot, a part of an item, an item with
  // a letter too many, and two items joined by their separator.
  const Case cases[] = {
      {"JPG", ioJPEG},  {"jfif", ioJPEG}, {".Tif", ioTIFF}, {"G3N", ioTIFF}, {"png", ioPNG},   {"GIF", ioGIF},
      {"dib", ioBMP},   {"RLE", ioBMP},   {"ppm", ioPXM},   {"webp", ioWEBP}, {"V2", ioDICOM}, {"j2c", ioJ2K},
      {"srw", ioRAW},   {"LYR", ioPXN},   {"SVG", ioSVG},   {"eps", ioPS},    {"heic", ioHEIF}, {"AVIFS", ioHEIF},
      // PXN is listed by the camera raw record before the layers record: the first one wins.
      {"PXN", ioRAW},
      {"", ioUnknown}, {".", ioUnknown}, {"JP", ioUnknown}, {"JPGX", ioUnknown}, {"TIF;GIF", ioUnknown},
  };
  for (const Case& c : cases) {
    const TIOFileTypeRecord* r = FindFileTypeByExtension(c.ext);
    // A missing record is turned into ioUnknown so that hits and misses share one table.
    EXPECT_EQ(r == nullptr ? ioUnknown : r->Id, c.id) << c.ext;
  }
}

TEST(FileFormats, TypeFromFileName) {
  struct Case {
    const char* name;
    TIOFileType id;
  };
  // ioUnknown is reached in different ways: no dot at all, a dot only in the folder, nothing after
  // the dot, and an extension no list holds.
  const Case cases[] = {
      {"/photos/a.JPG", ioJPEG}, {"a.b.png", ioPNG},  {"dump.pam", ioPXM}, {"x.PNM", ioPXM},
      {"clip.avi", ioAVI},       {"noext", ioUnknown}, {"dir.png/file", ioUnknown}, {"file.", ioUnknown},
      {"file.xyz", ioUnknown},
  };
  for (const Case& c : cases) EXPECT_EQ(FileTypeFromName(c.name), c.id) << c.name;
}

TEST(FileFormats, OpenDialogFilter) {
  // The patterns appear twice in the "All" entry, first inside its label and then as the filter
  // itself.
  EXPECT_EQ(OpenPictureDialogFilter(),
            "All (*.jpg;*.jpeg;*.gif;*.png;*.bmp;*.ico;*.emf;*.wmf;*.tif;*.tiff)|"
            "*.jpg;*.jpeg;*.gif;*.png;*.bmp;*.ico;*.emf;*.wmf;*.tif;*.tiff|"
            "JPEG Image File (*.jpg)|*.jpg|JPEG Image File (*.jpeg)|*.jpeg|GIF Image (*.gif)|*.gif|"
            "Portable Network Graphics (*.png)|*.png|Bitmaps (*.bmp)|*.bmp|Icons (*.ico)|*.ico|"
            "Enhanced Metafiles (*.emf)|*.emf|Metafiles (*.wmf)|*.wmf|TIFF Images (*.tif)|*.tif|"
            "TIFF Images (*.tiff)|*.tiff");
  EXPECT_EQ(OpenPictureDialogDefaultExt, "png");
}

}  // namespace
}  // namespace pixmora
