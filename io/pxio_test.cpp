/*
 * Checks TPxIO against generated GIF, JPEG and PAM images: the "::N" suffix, the choice of format,
 * the failure reasons, an external bitmap and bytes in memory. File loads read real files from a
 * TTestFolder, so they pass through opening, format choice and decoding together. Where a test
 * keeps one TPxIO for several loads, their order matters, because ImageIndex and the facts of the
 * last success carry over.
 */
#include "io/pxio.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/global_settings.h"
#include "io/file_formats.h"
#include "io/test_fixtures.h"

namespace pixmora {
namespace {

using fixtures::TTestFolder;

// Four frames of 6 x 4, frame f filled with colour f.
std::string FourFrameGif() {
  std::vector<std::vector<uint8_t>> frames;
  // Each frame is built as vector(24, f): 6 x 4 = 24 one-byte pixels, all equal to f, so any
  // pixel's colour tells which frame was decoded.
  for (uint8_t f = 0; f < 4; ++f) frames.emplace_back(24, f);
  return fixtures::AnimatedGif(6, 4, frames);
}

TEST(PxIO, ImageSuffix) {
  struct Case {
    const char* name;
    bool split;
    const char* path;
    int32_t index;
  };
  // 99999999999 is above the int32_t maximum of 2147483647, so it still splits but gives -1. "2x"
  // and "-1" are not all digits, so the whole text counts as a plain file name.
  const Case cases[] = {
      {"a.gif::2", true, "a.gif", 2},        {"/x/c::d.tif::10", true, "/x/c::d.tif", 10},
      {"a.gif::0", true, "a.gif", 0},        {"a.gif::99999999999", true, "a.gif", -1},
      {"a.gif", false, "", 0},               {"a.gif::", false, "", 0},
      {"a.gif::2x", false, "", 0},           {"a.gif::-1", false, "", 0},
  };
  for (const Case& c : cases) {
    std::string_view path;
    int32_t index = 0;
    EXPECT_EQ(SplitImageSuffix(c.name, path, index), c.split) << c.name;
    // Without a split the outputs are not written, so the path and index in those rows are
    // fillers.
    if (c.split) {
      EXPECT_EQ(path, c.path) << c.name;
      EXPECT_EQ(index, c.index) << c.name;
    }
  }
}

TEST(PxIO, SuffixSelectsTheFrameOfAnAnimatedGif) {
  TTestFolder folder;
  const std::string path = folder.File("anim.gif", FourFrameGif());
  TPxIO io;
  ASSERT_TRUE(io.LoadFromFile(path + "::2", true)) << io.LastError();
  EXPECT_EQ(io.Params().ImageIndex, 2);
  EXPECT_EQ(io.Params().FileName, path);
  EXPECT_EQ(io.Params().FileType, ioGIF);
  EXPECT_EQ(io.Params().ImageCount, 4);
  ASSERT_EQ(io.Bitmap().Width(), 6);
  ASSERT_EQ(io.Bitmap().Height(), 4);
  // (5, 3) is the last pixel of a 6 x 4 image, so the frame must have been filled to its end.
  EXPECT_EQ(io.Bitmap().Pixels(5, 3), fixtures::GifColor(2));
  // Without a suffix the stored index is read again.
  ASSERT_TRUE(io.LoadFromFile(path, true));
  EXPECT_EQ(io.Params().ImageIndex, 2);
  EXPECT_EQ(io.Bitmap().Pixels(0, 0), fixtures::GifColor(2));
  // An index past the last frame fails but is kept.
  EXPECT_FALSE(io.LoadFromFile(path + "::4", true));
  // The frames are numbered 0 to 3, so 4 is the first index past the end; LoadFromFile stores it
  // before decoding starts.
  EXPECT_EQ(io.Params().ImageIndex, 4);
  EXPECT_FALSE(io.LoadFromFile(path + "::99999999999", true));
}

TEST(PxIO, FormatByExtensionThenByContent) {
  TTestFolder folder;
  const std::string jpeg = fixtures::JpegBytes(40, 30);
  const std::string pam = fixtures::PamImages({{3, 2}});
  struct Case {
    const char* name;
    // The literals in the table become temporary strings. Brace initialisation of an aggregate
    // extends their life to that of cases; a constructor taking the reference would leave it
    // dangling.
    const std::string& bytes;
    bool check;
    bool ok;
    TIOFileType type;
  };
  const Case cases[] = {
      {"photo.jpg", jpeg, false, true, ioJPEG},  // by extension
      {"photo.png", jpeg, true, true, ioJPEG},   // the PNG attempt fails, the content says JPEG
      {"photo.png", jpeg, false, false, 0},      // no second attempt without the check
      {"dump.xyz", pam, true, true, ioPXM},      // no format by extension: the content decides
      {"dump.xyz", pam, false, false, 0},
      {"noext", pam, true, true, ioPXM},
      {"clip.avi", pam, true, true, ioPXM},      // a video name whose content is an image
      {"junk.png", "not an image at all", true, false, 0},
      {"empty.jpg", "", true, false, 0},
  };
  for (const Case& c : cases) {
    const std::string path = folder.File(c.name, c.bytes);
    // A new component for each row keeps the facts and ImageIndex of one case out of the next.
    TPxIO io;
    EXPECT_EQ(io.LoadFromFile(path, c.check), c.ok) << c.name << " " << io.LastError();
    if (c.ok) {
      EXPECT_EQ(io.Params().FileType, c.type) << c.name;
      EXPECT_EQ(io.Params().FileName, path) << c.name;
      EXPECT_EQ(io.Params().Width, io.Bitmap().Width()) << c.name;
      EXPECT_GT(io.Bitmap().Width(), 0) << c.name;
    } else {
      EXPECT_FALSE(io.LastError().empty()) << c.name;
    }
  }
}

TEST(PxIO, FailuresSayWhy) {
  TTestFolder folder;
  TPxIO io;
  // File creates "x", and the text appended to its path names a neighbour that was never written,
  // so the folder exists but the file does not.
  EXPECT_FALSE(io.LoadFromFile(folder.File("x", "") + ".missing.png", true));
  EXPECT_NE(io.LastError().find("cannot open"), std::string::npos) << io.LastError();
  // The first 300 bytes keep the JPEG signature, so the content offers no different format and the
  // first attempt's reason stands.
  const std::string truncated = fixtures::JpegBytes(64, 64).substr(0, 300);
  EXPECT_FALSE(io.LoadFromFile(folder.File("cut.jpg", truncated), true));
  EXPECT_NE(io.LastError().find("JPEG"), std::string::npos) << io.LastError();
  // A failed load leaves the facts of the last good one.
  ASSERT_TRUE(io.LoadFromFile(folder.File("ok.pam", fixtures::PamImages({{5, 4}})), true));
  EXPECT_FALSE(io.LoadFromFile(folder.File("bad.pam", "P7\nWIDTH 5\n"), true));
  EXPECT_EQ(io.Params().Width, 5);
  EXPECT_EQ(io.Params().FileType, ioPXM);
}

TEST(PxIO, LoadsIntoTheBitmapItWasCreatedFor) {
  TTestFolder folder;
  TPxBitmap bitmap;
  {
    // The component is destroyed at the end of this block, and the checks after it show that the
    // bitmap and its image outlive it.
    const auto io = TPxIO::CreateFromBitmap(bitmap);
    io->SetWicFastLoading(true);  // no second decoder: the built-in one reads anyway
    ASSERT_TRUE(io->LoadFromFile(folder.File("two.pam", fixtures::PamImages({{3, 2}, {7, 5}})) + "::1", true));
    EXPECT_EQ(&io->Bitmap(), &bitmap);
    EXPECT_EQ(io->Params().ImageCount, 2);
  }
  EXPECT_EQ(bitmap.Width(), 7);
  EXPECT_EQ(bitmap.Height(), 5);
  EXPECT_EQ(bitmap.Pixels_px8(6, 4), 1);
}

TEST(PxIO, LoadsFromMemory) {
  const std::string gif = FourFrameGif();
  // gif has to stay alive and unchanged as long as bytes is in use.
  const TPxBytes bytes(reinterpret_cast<const uint8_t*>(gif.data()), gif.size());
  TPxIO io;
  // Bytes in memory have no name to carry a "::N" suffix, so the index is set directly.
  io.Params().ImageIndex = 3;
  ASSERT_TRUE(io.LoadFromMemory(bytes, ioUnknown, true)) << io.LastError();
  EXPECT_EQ(io.Params().FileType, ioGIF);
  EXPECT_EQ(io.Bitmap().Pixels(0, 0), fixtures::GifColor(3));
  // With no format given and the content check off, TryFileTypes returns before any decoder runs,
  // though the same bytes have just loaded.
  EXPECT_FALSE(io.LoadFromMemory(bytes, ioUnknown, false));
}

}  // namespace
}  // namespace pixmora
