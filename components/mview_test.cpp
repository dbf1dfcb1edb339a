/*
 * Drives the thumbnail strip with small image files built in code and with plain entries made by
 * AddEntries. Those entries tell their original place by their width, so a width check shows which
 * entry sits where after loads and insertions. Each test, and each case of a failing load, has a
 * strip of its own, so no selection, lent bitmap or event handler carries over.
 */
#include "components/mview.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "io/file_formats.h"
#include "io/test_fixtures.h"

namespace pixmora {
namespace {

using fixtures::TTestFolder;

// A strip with entries whose bitmaps are w x 1 gray images, w = 10, 20, ...
void AddEntries(TPxMView& strip, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    // The width comes from the count before the append, so numbering goes on in a strip that
    // already has entries: with two there, the next is 30 wide.
    TPxBitmap bmp(10 * (strip.ImageCount() + 1), 1, px8g, 0.0);
    // The strip stores a copy, so the local bitmap may end with each pass.
    strip.SetPxBitmapEx(strip.AppendImage(), &bmp);
  }
}

// The three pages land at 1, 2 and 3, right after the selected entry 0, and push the old entry 1
// to index 4.
TEST(MView, ThreeTiffPagesGoAfterTheSelectedEntry) {
  TTestFolder folder;
  const std::string path = folder.File("pages.tif", fixtures::TiffGrayPages({{4, 3}, {5, 3}, {6, 3}}));
  TPxMView strip;
  AddEntries(strip, 2);
  strip.SelectImage(0);
  ASSERT_TRUE(strip.MIO().LoadFromFile(path, false)) << strip.MIO().LastError();
  ASSERT_EQ(strip.ImageCount(), 5);
  EXPECT_EQ(strip.GetTPxBitmap(0)->Width(), 10);
  // A bitmap borrowed without a lease has to be given back by hand, or the entry would stay lent.
  strip.ReleaseBitmap(0);
  for (int32_t page = 0; page < 3; ++page) {
    const TIOParams& p = strip.MIO().Params(1 + page);
    EXPECT_EQ(p.FileName, path);
    EXPECT_EQ(p.FileType, ioTIFF);
    EXPECT_EQ(p.ImageIndex, page);
    EXPECT_EQ(p.Width, 4 + page);
    EXPECT_EQ(p.OriginalWidth, 4 + page);
    TPxBitmapLease bmp(strip, 1 + page);
    EXPECT_EQ(bmp->Width(), 4 + page);
    // Pixel (3, 2) is the last one of the narrowest page, 4 x 3, so it exists on each of the
    // three.
    EXPECT_EQ(bmp->Pixels_px8(3, 2), fixtures::TiffSample(page, 3, 2));
  }
  // The unnamed lease lives until the end of the statement, long enough for Width. Width 20 marks
  // the entry that was second before the load.
  EXPECT_EQ(TPxBitmapLease(strip, 4)->Width(), 20);
  EXPECT_EQ(strip.SelectedImage(), 0);

  // With nothing selected a second file goes to the end.
  strip.SelectImage(-1);
  ASSERT_TRUE(strip.MIO().LoadFromFile(path, false));
  // Five entries were there, so the new pages take indexes 5 to 7.
  ASSERT_EQ(strip.ImageCount(), 8);
  EXPECT_EQ(strip.MIO().Params(5).ImageIndex, 0);
  EXPECT_EQ(strip.MIO().Params(7).ImageIndex, 2);
}

TEST(MView, AFileWhoseExtensionNamesNoFormatAddsNothing) {
  TTestFolder folder;
  TPxMView strip;
  AddEntries(strip, 1);
  for (const char* name : {"image.xyz", "image", "image.pdf"}) {
    // The bytes are the same valid image each time, so the refusal can only come from the name.
    EXPECT_FALSE(strip.MIO().LoadFromFile(folder.File(name, fixtures::PamImages({{3, 3}})), false)) << name;
    EXPECT_EQ(strip.ImageCount(), 1) << name;
    EXPECT_FALSE(strip.MIO().LastError().empty());
  }
  // The content check, when asked for, finds the format.
  ASSERT_TRUE(strip.MIO().LoadFromFile(folder.File("image.xyz", fixtures::PamImages({{3, 3}, {2, 2}})), true));
  // One entry was there and the file holds two images, so the second of them is at index 2.
  EXPECT_EQ(strip.ImageCount(), 3);
  EXPECT_EQ(strip.MIO().Params(2).FileType, ioPXM);
}

// A three-page TIFF whose last page points its pixels past the end of the file.
std::string TiffWithBadLastPage() {
  std::string tiff = fixtures::TiffGrayPages({{3, 3}, {4, 3}, {5, 3}});
  // The last page's directory ends the file: a 2-byte count, nine 12-byte tags and a 4-byte link,
  // 114 bytes in all.
  const std::size_t ifd = tiff.size() - (2 + 9 * 12 + 4);
  const std::size_t stripOffset = ifd + 2 + 5 * 12 + 8;  // the sixth tag's value
  // Four equal bytes read the same in either byte order, 0x7F7F7F7F, an offset far beyond this
  // small file.
  for (std::size_t i = 0; i < 4; ++i) tiff[stripOffset + i] = '\x7F';
  return tiff;
}

TEST(MView, AFailureMidFileKeepsTheImagesReadBefore) {
  TTestFolder folder;
  struct Case {
    const char* name;
    std::string bytes;
    int32_t kept;
  };
  // In bad.tif two pages can be read before the broken third. Cut to 20 bytes, the other file
  // yields no image at all.
  const Case cases[] = {
      {"bad.tif", TiffWithBadLastPage(), 2},
      {"cut.tif", fixtures::TiffGrayPages({{3, 3}, {3, 3}}).substr(0, 20), 0},
  };
  for (const Case& c : cases) {
    TPxMView strip;
    AddEntries(strip, 2);
    strip.SelectImage(0);
    EXPECT_FALSE(strip.MIO().LoadFromFile(folder.File(c.name, c.bytes), true)) << c.name;
    EXPECT_FALSE(strip.MIO().LastError().empty()) << c.name;
    ASSERT_EQ(strip.ImageCount(), 2 + c.kept) << c.name;
    for (int32_t i = 0; i < c.kept; ++i) EXPECT_EQ(strip.MIO().Params(1 + i).ImageIndex, i) << c.name;
    // The old second entry moves up by the number of images kept: to index 3 for bad.tif, and it
    // stays at 1 for cut.tif.
    EXPECT_EQ(TPxBitmapLease(strip, 1 + c.kept)->Width(), 20) << c.name;
  }
}

TEST(MView, MacrosExpandFromTheEntrysRecord) {
  TTestFolder folder;
  TPxMView strip;
  ASSERT_TRUE(strip.MIO().LoadFromFile(folder.File("photo.pam", fixtures::PamImages({{40, 30}})), false));
  strip.AppendImage();  // no file, no size
  for (int32_t i = 0; i < 2; ++i) {
    strip.SetImageInfoText(i, "$PXM_IMAGE_DIMENSIONS$");
    strip.SetImageBottomText(i, "$PXM_FILENAME$");
  }
  EXPECT_EQ(strip.ImageInfoText(0), "$PXM_IMAGE_DIMENSIONS$");
  EXPECT_EQ(strip.DisplayedInfoText(0), "40 x 30");
  EXPECT_EQ(strip.DisplayedBottomText(0), "photo.pam");
  EXPECT_EQ(strip.DisplayedInfoText(1), "");
  EXPECT_EQ(strip.DisplayedBottomText(1), "");
  // The size in the file, not the size the entry holds now.
  strip.MIO().Params(0).Width = 100;
  EXPECT_EQ(strip.DisplayedInfoText(0), "40 x 30");
  // The two known macros expand. The spare dollar signs around them, the unknown name and the
  // macro without its closing sign come out unchanged.
  EXPECT_EQ(strip.ExpandMacros(0, "$$PXM_FILENAME$: $PXM_IMAGE_DIMENSIONS$$ $PXM_X$ $PXM_FILENAME"),
            "$photo.pam: 40 x 30$ $PXM_X$ $PXM_FILENAME");
}

TEST(MView, SelectionByTheProgramRaisesNoEvent) {
  TPxMView strip;
  std::vector<int32_t> events;
  strip.OnImageSelect = [&](TObject* sender, int32_t idx) {
    EXPECT_EQ(sender, &strip);
    events.push_back(idx);
  };
  EXPECT_EQ(strip.SelectedImage(), -1);
  strip.SelectImage(0);  // nothing there to select
  EXPECT_EQ(strip.SelectedImage(), -1);
  AddEntries(strip, 3);
  strip.SelectImage(1);
  EXPECT_EQ(strip.SelectedImage(), 1);
  EXPECT_TRUE(events.empty());
  // The only selection here made as the user, and so the only one to raise the event.
  strip.UserSelectImage(2);
  EXPECT_EQ(events, std::vector<int32_t>{2});
  // The selection follows its entry when others come and go.
  strip.InsertImage(0, nullptr, TIOParams());
  EXPECT_EQ(strip.SelectedImage(), 3);
  // Entry 1 lies before the selected one, so the selection drops from 3 to 2. Deleting the
  // selected entry itself then leaves nothing selected.
  strip.DeleteImage(1);
  EXPECT_EQ(strip.SelectedImage(), 2);
  strip.DeleteImage(2);
  EXPECT_EQ(strip.SelectedImage(), -1);
  strip.Clear();
  EXPECT_EQ(strip.ImageCount(), 0);
  // The count is still one, so neither the moved selection nor its loss raised the event.
  EXPECT_EQ(events.size(), 1u);
}

TEST(MView, BorrowedBitmapsComeBackAlsoWhenAnExceptionEscapes) {
  TPxMView strip;
  AddEntries(strip, 2);
  const uint64_t before = strip.ImageVersion(1);
  try {
    TPxBitmapLease bmp(strip, 1);
    bmp->SetPixels_px8(0, 0, 99);
    EXPECT_TRUE(strip.IsLent(1));
    EXPECT_THROW(strip.DeleteImage(1), EPxException);
    EXPECT_THROW(strip.Clear(), EPxException);
    // Leaves the block with the lease still open. Its destructor runs during unwinding, before the
    // handler is entered, so the checks below see the bitmap returned.
    throw std::runtime_error("step failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(strip.IsLent(1));
  EXPECT_GT(strip.ImageVersion(1), before);  // changes saved: the thumbnail is redrawn
  {
    TPxBitmapLease bmp(strip, 1);
    EXPECT_EQ(bmp->Pixels_px8(0, 0), 99);
  }
  // A lease finds its entry after others were inserted before it.
  {
    TPxBitmapLease bmp(strip, 1);
    // The lease was taken at index 1, but its entry is now at 2. The return goes by the bitmap,
    // not by the remembered index.
    strip.InsertImage(0, nullptr, TIOParams());
    EXPECT_TRUE(strip.IsLent(2));
  }
  EXPECT_FALSE(strip.IsLent(2));
  strip.DeleteImage(0);
  // Unmatched releases are ignored; out of range borrows raise.
  strip.ReleaseBitmap(0);
  strip.ReleaseBitmap(7);
  // Two entries remain after the deletion, so index 2 is the first one out of range.
  EXPECT_THROW(strip.GetTPxBitmap(2), EPxException);
  // Would raise if a bitmap were still lent, so it also confirms that each loan was returned.
  strip.Clear();
}

TEST(MView, SetPxBitmapExStoresCopies) {
  TPxMView strip;
  const int32_t r = strip.AppendImage();
  EXPECT_EQ(r, 0);
  TPxBitmap source(4, 3, px24RGB, 0.0);
  TIOParams params;
  params.FileName = "/a/b.png";
  params.Width = 4;
  std::vector<int32_t> loaded;
  strip.OnImageLoaded = [&](TObject*, int32_t idx) { loaded.push_back(idx); };
  strip.SetPxBitmapEx(r, &source, &params, false, true);
  // Both originals change after the call. The entry must still show black pixels and width 4,
  // which proves that it shares nothing with them.
  source.Fill(255.0);
  params.Width = 9;
  {
    TPxBitmapLease bmp(strip, r);
    EXPECT_EQ(bmp->Width(), 4);
    EXPECT_EQ(bmp->Pixels(0, 0), (TRGB{0, 0, 0}));
  }
  EXPECT_EQ(strip.ImageParams(r).Width, 4);
  EXPECT_EQ(loaded, std::vector<int32_t>{0});
  // ParamsOnly keeps the image.
  strip.SetPxBitmapEx(r, nullptr, &params, true);
  EXPECT_EQ(strip.ImageParams(r).Width, 9);
  EXPECT_EQ(TPxBitmapLease(strip, r)->Width(), 4);
}

}  // namespace
}  // namespace pixmora
