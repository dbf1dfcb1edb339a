#include "app/main_form.h"

#include <gtest/gtest.h>

#include <mutex>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "image/bitmap.h"
#include "io/png_writer.h"
#include "app/test_form_state.h"
#include "io/test_fixtures.h"
#include "platform/colors.h"

namespace pixmora {
namespace {

using fixtures::TTestFolder;

// A w x h colour image whose pixels all differ, as PNG bytes (with Icc as its profile).
std::string PngBytes(int32_t w, int32_t h, TPxPixelFormat format = px24RGB, std::span<const uint8_t> Icc = {}) {
  TPxBitmap bmp(w, h, px24RGB, 0.0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      bmp.SetPixels_px24RGB(x, y, TRGB{static_cast<uint8_t>(x * 7), static_cast<uint8_t>(y * 5), 90});
  bmp.SetPixelFormat(format);
  std::ostringstream out;
  WritePng(bmp, out, {}, Icc);
  return out.str();
}

// A form whose open dialog answers with the next path, with hooks that record what it shows.
struct TFormFixture {
  TForm1 form;
  std::vector<std::string> paths;
  std::vector<std::string> messages;
  int32_t busy = 0, busyCalls = 0;

  TFormFixture() {
    // Each path is used once, in the order added; an empty list answers like a cancelled dialog.
    form.OpenDialog = [this]() -> std::optional<std::string> {
      if (paths.empty()) return std::nullopt;
      std::string p = paths.front();
      paths.erase(paths.begin());
      return p;
    };
    // busy returns to 0 only when every start has its end; busyCalls counts both kinds, so a run
    // that never showed the hourglass can be told from a balanced one.
    form.OnBusy = [this](bool on) {
      busy += on ? 1 : -1;
      ++busyCalls;
    };
    form.OnException = [this](const std::string& m) { messages.push_back(m); };
    // The fitting zoom depends on the view's size, so it is fixed here.
    form.PxView1.SetClientSize(645, 339);
  }
  void Open(const std::string& path) {
    paths.push_back(path);
    form.Open1Click();
  }
  TPxBitmap& Result(int32_t r) { return *form.PxMView2.GetTPxBitmap(r); }  // released by Release
  void Release(int32_t r) { form.PxMView2.ReleaseBitmap(r, false); }
  std::pair<int32_t, int32_t> ResultSize(int32_t r) {
    // A lease gives the bitmap back by itself, so callers need no Release.
    const TPxBitmapLease b(form.PxMView2, r);
    return {b->Width(), b->Height()};
  }
};

bool SamePixels(TPxBitmap& a, TPxBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) return false;
  // Whole bytes of used pixels, leaving out row padding: 100 pixels of 24 bits are 300 bytes. The
  // 64-bit product cannot overflow for wide rows.
  const auto bytes = static_cast<std::size_t>((int64_t{a.Width()} * a.BitCount() + 7) / 8);
  for (int32_t y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.Scanline(y), b.Scanline(y), bytes) != 0) return false;
  return true;
}

// One form is taken through a whole session, so each step starts from the state the last one left.
TEST(MainForm, ButtonStatesCaptionsAndHint) {
  TTestFolder dir;
  const std::string file = dir.File("a.png", PngBytes(40, 30));
  TFormFixture f;
  TForm1& w = f.form;
  const auto states = [&w] {
    return std::vector<bool>{w.Resample1Enabled(), w.ResampleAllModes1Enabled(), w.MakeTile1Enabled()};
  };
  EXPECT_EQ(states(), (std::vector<bool>{false, false, false}));
  EXPECT_EQ(w.Caption(), "Pixmora");

  w.Open1Click();  // cancelled: nothing happens
  EXPECT_EQ(w.PxMView1.ImageCount(), 0);
  EXPECT_EQ(w.Caption(), "Pixmora");

  f.Open(file);
  EXPECT_EQ(states(), (std::vector<bool>{true, true, false}));
  EXPECT_EQ(w.Caption(), file + " -Pixmora");
  // The strip shows the macros set by Open1Click filled in, with the file name without its folder.
  EXPECT_EQ(w.PxMView1.DisplayedInfoText(0), "40 x 30");
  EXPECT_EQ(w.PxMView1.DisplayedBottomText(0), "a.png");

  w.Resample1Click();
  EXPECT_EQ(states(), (std::vector<bool>{true, true, true}));
  EXPECT_EQ(w.ResultHint(), "Load From File Into PixKit, ReSample And Save");
  w.PxMView2MouseMove(0);
  EXPECT_EQ(w.ResultHint(), "Load Into PixKit, ReSample");
  w.PxMView2MouseMove(-1);  // empty space: no hint
  EXPECT_EQ(w.ResultHint(), "");

  w.Button3Click();  // the preview's Clear keeps the caption
  EXPECT_EQ(w.Caption(), file + " -Pixmora");
  EXPECT_EQ(states(), (std::vector<bool>{true, true, true}));
  w.Button2Click();
  EXPECT_EQ(states(), (std::vector<bool>{true, true, false}));
  EXPECT_EQ(w.Caption(), "Pixmora");
  // The caption comes from the entry's record, so selecting the entry restores what Clear reset.
  w.PxMView1ImageSelect(0);
  EXPECT_EQ(w.Caption(), file + " -Pixmora");
  w.Button1Click();
  EXPECT_EQ(states(), (std::vector<bool>{false, false, false}));
  EXPECT_EQ(w.Caption(), "Pixmora");

  f.Open(file);
  w.Resample1Click();
  w.Clear1Click();
  EXPECT_EQ(states(), (std::vector<bool>{false, false, false}));
  EXPECT_EQ(w.PxMView2.ImageCount(), 0);
  EXPECT_EQ(w.Caption(), "Pixmora");
  EXPECT_EQ(f.busy, 0);
  EXPECT_TRUE(f.messages.empty());
}

TEST(MainForm, ClearingThePreviewLeavesABlankImageOfTheSameSize) {
  TTestFolder dir;
  TFormFixture f;
  f.Open(dir.File("a.png", PngBytes(400, 300)));
  f.form.Resample1Click();
  f.form.Button3Click();
  TPxBitmap& p = *f.form.PxView1.Bitmap();
  ASSERT_EQ(p.Width(), 100);
  ASSERT_EQ(p.Height(), 75);
  EXPECT_FALSE(p.HasAlphaChannel());
  // The cleared image is expected in the button face colour; the system colour is resolved to
  // plain RGB before its parts are compared.
  const TColor face = ColorToRGB(clBtnFace);
  for (const auto& [x, y] : {std::pair{0, 0}, {99, 74}, {50, 30}}) {
    const TRGB c = p.Pixels_px24RGB(x, y);
    EXPECT_EQ((std::vector<int>{c.r, c.g, c.b}), (std::vector<int>{RedOf(face), GreenOf(face), BlueOf(face)}));
  }
}

// Every method through Resample on one source entry: size, texts, the hint it leaves.
TEST(MainForm, ResampleByEachMethod) {
  TTestFolder dir;
  const std::string big = dir.File("big.jpg", fixtures::JpegBytes(400, 300));
  const std::string small = dir.File("small.png", PngBytes(50, 40));
  // w and h are the expected result size, not the file's size. 400 x 300 is scaled by 0.25 to 100
  // x 75; 50 x 40 is doubled to 100 x 80 where the method enlarges.
  struct Case {
    std::string file;
    int32_t method;
    bool stretch;
    int32_t w, h;
    std::string bottom;
  };
  const std::vector<Case> cases = {
      {big, 1, false, 100, 75, "Load Into PixKit, ReSample"},
      {big, 2, false, 100, 75, "Load Into PxBitmap, Convert To Thumb"},
      {big, 3, false, 100, 75, "Load Into PxMView.PxBitmap, Convert To Thumb"},
      {big, 4, false, 100, 75, "Load As Thumbnail Into PxBitmap"},
      {big, 5, false, 100, 75, "Load Into PxBitmap, Resample"},
      {small, 1, false, 100, 80, "Load Into PixKit, ReSample"},  // the preview resample enlarges
      {small, 2, false, 50, 40, "Load Into PxBitmap, Convert To Thumb"},  // without Stretch: kept
      {small, 2, true, 100, 80, "Load Into PxBitmap, Convert To Thumb"},
      {small, 4, false, 50, 40, "Load As Thumbnail Into PxBitmap"},
      {small, 5, false, 100, 80, "Load Into PxBitmap, Resample"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " method " + std::to_string(c.method));
    // A fresh form per case keeps results and settings from one case out of the next.
    TFormFixture f;
    f.Open(c.file);
    f.form.Mode = c.method - 1;
    f.form.Settings.Stretch = c.stretch;
    f.form.Resample1Click();
    ASSERT_EQ(f.form.PxMView2.ImageCount(), 1);
    EXPECT_EQ(f.ResultSize(0), (std::pair{c.w, c.h}));
    EXPECT_EQ(f.form.PxMView2.ImageInfoText(0),
              "Dimensions: " + std::to_string(c.w) + " x " + std::to_string(c.h));
    EXPECT_EQ(f.form.PxMView2.ImageBottomText(0), c.bottom);
    EXPECT_EQ(f.form.ResultHint(), MethodTexts(c.method).Hint);
    EXPECT_EQ(f.form.PxMView2.ImageParams(0).Width, c.w);
    // The preview shows the result at 97.5 % of the zoom that fits it.
    const double z = f.form.PxView1.GetIdealZoom(0);
    EXPECT_DOUBLE_EQ(f.form.PxView1.Zoom(), z - 0.025 * z);
    EXPECT_TRUE(f.messages.empty());
  }
}

TEST(MainForm, ResampleAllMakesFiveResultsInMethodOrder) {
  TTestFolder dir;
  TFormFixture f;
  f.Open(dir.File("a.png", PngBytes(400, 300)));
  f.form.ResampleAllModes1Click();
  ASSERT_EQ(f.form.PxMView2.ImageCount(), kMethodCount);
  // Method 3 shrinks the source entry's own pixels, but methods 4 and 5 read the file again, so
  // all five results come out at 100 x 75.
  for (int32_t r = 0; r < kMethodCount; ++r) {
    EXPECT_EQ(f.ResultSize(r), (std::pair{100, 75})) << r;
    EXPECT_EQ(f.form.PxMView2.ImageInfoText(r), "Dimensions: 100 x 75") << r;
    EXPECT_EQ(f.form.PxMView2.ImageBottomText(r), MethodTexts(r + 1).Bottom) << r;
  }
  EXPECT_EQ(f.form.PxMView2.SelectedImage(), 0);
  // The program's selection raises no event: the preview keeps the fifth result.
  EXPECT_TRUE(SamePixels(*f.form.PxView1.Bitmap(), f.Result(4)));
  f.Release(4);
  EXPECT_TRUE(f.form.MakeTile1Enabled());

  // A user's selection shows that entry in the preview.
  f.form.PxMView2.UserSelectImage(1);
  EXPECT_TRUE(SamePixels(*f.form.PxView1.Bitmap(), f.Result(1)));
  f.Release(1);
  EXPECT_FALSE(f.form.PxMView2.IsLent(1));
}

TEST(MainForm, ResampleAllOnSixteenBitColour) {
  // Images a system bitmap cannot hold reach the preview all the same.
  TTestFolder dir;
  TFormFixture f;
  f.Open(dir.File("deep.png", PngBytes(400, 300, px48RGB)));
  f.form.ResampleAllModes1Click();
  // The text after << is evaluated only when the check fails, so messages[0] is not read while the
  // list is empty.
  ASSERT_TRUE(f.messages.empty()) << f.messages[0];
  ASSERT_EQ(f.form.PxMView2.ImageCount(), kMethodCount);
  for (int32_t r = 0; r < kMethodCount; ++r) EXPECT_EQ(f.ResultSize(r), (std::pair{100, 75})) << r;
  // The preview still holds what method 5 left, so the 16-bit format survived load, resample and
  // copy.
  EXPECT_EQ(f.form.PxView1.Bitmap()->PixelFormat(), px48RGB);
}

TEST(MainForm, HostileSizesAndSettingsThroughResampleAllAndTile) {
  TTestFolder dir;
  struct Case {
    int32_t w, h;
    bool hostile;  // border, soft shadow with radius and offset 100
    int32_t results;
    std::string message;
  };
  // With the shadow margin past the box, method 2's conversion fails inside its guard (the preview
  // as it was is appended) and method 3's stops the command.
  const std::vector<Case> cases = {
      {1, 1, false, 5, ""},
      {1, 10000, false, 5, ""},
      {10000, 1, false, 5, ""},
      {1, 1, true, 2, "Invalid resample size"},
      {1, 10000, true, 2, "Invalid resample size"},
      {400, 300, true, 2, "Invalid resample size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + (c.hostile ? " hostile" : ""));
    TFormFixture f;
    f.Open(dir.File("img.png", PngBytes(c.w, c.h)));
    if (c.hostile) {
      f.form.Settings.Border = f.form.Settings.Shadow = true;
      f.form.Settings.BlurRadius = f.form.Settings.ShadowOffset = 100;
    }
    f.form.ResampleAllModes1Click();
    EXPECT_EQ(f.form.PxMView2.ImageCount(), c.results);
    // Tile runs after a failed Resample All as well; only the first message is compared, so a
    // further one from Tile would not matter.
    f.form.MakeTile1Click();
    if (c.message.empty()) {
      EXPECT_TRUE(f.messages.empty()) << f.messages[0];
      EXPECT_EQ(f.form.PxView1.Bitmap()->Width(), 309);
    } else {
      ASSERT_FALSE(f.messages.empty());
      // A prefix test: rfind with start 0 can match only at the beginning, so text after the
      // expected words is accepted.
      EXPECT_EQ(f.messages[0].rfind(c.message, 0), 0u) << f.messages[0];
    }
    EXPECT_EQ(f.busy, 0);
    for (TPxMView* strip : {&f.form.PxMView1, &f.form.PxMView2})
      for (int32_t i = 0; i < strip->ImageCount(); ++i) EXPECT_FALSE(strip->IsLent(i));
  }
}

TEST(MainForm, ResampleAllWithoutASelectionDoesNothing) {
  TTestFolder dir;
  TFormFixture f;
  f.Open(dir.File("a.png", PngBytes(40, 30)));
  // Opening selects entry 0, so the selection is removed by hand to reach the early return.
  f.form.PxMView1.SelectImage(-1);
  f.form.ResampleAllModes1Click();
  EXPECT_EQ(f.form.PxMView2.ImageCount(), 0);
  EXPECT_EQ(f.busy, 0);
}

TEST(MainForm, FilterOfMethodOneByCommand) {
  // Resample's method 1 runs rfFastLinear whatever the list says; Resample All's takes the list's.
  TTestFolder dir;
  const std::string file = dir.File("a.png", PngBytes(400, 300));
  // Three forms with the same file and different filter settings, compared by their first result,
  // which is method 1's.
  TFormFixture resample, all, fast;
  for (TFormFixture* f : {&resample, &all, &fast}) f->Open(file);
  resample.form.Settings.Filter = rfNone;
  resample.form.Resample1Click();
  fast.form.Settings.Filter = rfFastLinear;
  fast.form.ResampleAllModes1Click();
  all.form.Settings.Filter = rfNone;
  all.form.ResampleAllModes1Click();
  EXPECT_TRUE(SamePixels(resample.Result(0), fast.Result(0)));
  // Shows that the two filters do give different pixels for this image; without it the equality
  // above would prove little.
  EXPECT_FALSE(SamePixels(resample.Result(0), all.Result(0)));
  resample.Release(0), fast.Release(0), all.Release(0);
}

TEST(MainForm, MethodThreeTwiceStartsFromTheFirstRunsThumbnail) {
  TTestFolder dir;
  TFormFixture f;
  f.Open(dir.File("a.png", PngBytes(400, 300)));
  f.form.Mode = 2;
  // The shadow offset is left at its default of 4, which takes the box from 100 down to 96.
  f.form.Settings.Shadow = true;
  f.form.Settings.BlurRadius = 0;  // hard shadow, offset 4
  f.form.Resample1Click();
  f.form.Resample1Click();
  // Run 1: box 96 x 96, image 96 x 72, with the shadow 100 x 76. Run 2 fits 100 x 76 into 96 x 96
  // again: 96 x 73, then 100 x 77.
  ASSERT_EQ(f.form.PxMView2.ImageCount(), 2);
  EXPECT_EQ(f.ResultSize(0), (std::pair{100, 76}));
  // The height follows from 76 * 96 / 100 = 72.96, rounded to 73, plus 4 for the shadow.
  EXPECT_EQ(f.ResultSize(1), (std::pair{100, 77}));
  {
    // The block ends this lease before IsLent is checked below; inside it the entry would still
    // count as lent.
    const TPxBitmapLease source(f.form.PxMView1, 0);
    EXPECT_TRUE(SamePixels(*source, f.Result(1)));  // the source entry holds the latest thumbnail
    f.Release(1);
  }
  EXPECT_FALSE(f.form.PxMView1.IsLent(0));
}

TEST(MainForm, MethodTwoOnATiffAppendsThePreviewAsItWas) {
  TTestFolder dir;
  TFormFixture f;
  // The PNG must come first, because the TIFF's result repeats the preview that the PNG's run
  // left.
  f.Open(dir.File("a.png", PngBytes(60, 30)));
  f.Open(dir.File("pages.tif", fixtures::TiffGrayPages({{20, 10}})));  // inserted after entry 0
  ASSERT_EQ(f.form.PxMView1.ImageCount(), 2);
  ASSERT_EQ(f.form.PxMView1.ImageParams(1).FileType, 1);
  f.form.Mode = 1;
  f.form.Resample1Click();
  ASSERT_EQ(f.form.PxMView2.ImageCount(), 2);
  // 60 x 30 is the PNG's size, kept because it fits the box and Stretch is off; the TIFF's own
  // page is 20 x 10.
  EXPECT_EQ(f.ResultSize(1), (std::pair{60, 30}));
  EXPECT_TRUE(SamePixels(f.Result(0), f.Result(1)));
  f.Release(0), f.Release(1);
  EXPECT_EQ(f.form.PxMView2.ImageBottomText(1), "Load Into PxBitmap, Convert To Thumb");
  EXPECT_EQ(f.form.PxMView2.ImageInfoText(1), "Dimensions: 60 x 30");
  EXPECT_TRUE(f.messages.empty());
}

TEST(MainForm, MethodTwoOnAFileThatCannotBeOpenedStopsTheCommand) {
  TTestFolder dir;
  TFormFixture f;
  const std::string gone = dir.File("gone.png", PngBytes(40, 30));
  f.Open(dir.File("a.png", PngBytes(40, 30)));
  f.Open(gone);  // entry 1
  // Removed only after it was opened, so the entry and its file name exist but method 2 cannot
  // open the file.
  std::filesystem::remove(gone);
  f.form.Mode = 1;
  f.form.Resample1Click();
  EXPECT_EQ(f.form.PxMView2.ImageCount(), 1);  // the result before the failure stays
  ASSERT_EQ(f.messages.size(), 1u);
  EXPECT_NE(f.messages[0].find("gone.png"), std::string::npos) << f.messages[0];
  EXPECT_EQ(f.busy, 0);
  EXPECT_FALSE(f.form.MakeTile1Enabled());  // the command stopped before its Tile state
}

TEST(MainForm, MethodsFourAndFiveReadTheFirstPageForEveryPage) {
  TTestFolder dir;
  // The pages differ in shape, so a result made from the second or third page would have another
  // size.
  const std::string file = dir.File("pages.tif", fixtures::TiffGrayPages({{40, 20}, {30, 30}, {20, 40}}));
  for (const int32_t method : {4, 5}) {
    SCOPED_TRACE(method);
    TFormFixture f;
    f.Open(file);
    ASSERT_EQ(f.form.PxMView1.ImageCount(), 3);
    f.form.Mode = method - 1;
    f.form.Resample1Click();
    ASSERT_EQ(f.form.PxMView2.ImageCount(), 3);
    // Method 4 keeps an image that fits, 40 x 20; method 5 scales it by 2.5 to 100 x 50.
    const std::pair<int32_t, int32_t> first = method == 4 ? std::pair{40, 20} : std::pair{100, 50};
    for (int32_t r = 0; r < 3; ++r) {
      EXPECT_EQ(f.ResultSize(r), first) << r;
      EXPECT_TRUE(SamePixels(f.Result(0), f.Result(r))) << r;
      f.Release(0), f.Release(r);
    }
    // Method 5 rewrote each entry's record with its reduced-size load: the first image.
    if (method == 5) {
      for (int32_t s = 0; s < 3; ++s) EXPECT_EQ(f.form.PxMView1.ImageParams(s).ImageIndex, 0) << s;
    }
  }
}

TEST(MainForm, AFailedLoadSaysWhyAndLeavesNoResultLargerThanTheBox) {
  TTestFolder dir;
  const std::string whole = PngBytes(400, 300);
  const std::string file = dir.File("cut.png", whole);
  for (const int32_t method : {1, 2, 4, 5}) {
    SCOPED_TRACE(method);
    TFormFixture f;
    dir.File("cut.png", whole);
    f.Open(file);
    ASSERT_EQ(f.form.PxMView1.ImageCount(), 1);
    std::filesystem::resize_file(file, whole.size() / 2);
    f.form.Mode = method - 1;
    f.form.Resample1Click();
    ASSERT_EQ(f.form.PxMView2.ImageCount(), 1);  // the failed load is still appended
    const auto [w, h] = f.ResultSize(0);
    EXPECT_LE(w, 100);
    EXPECT_LE(h, 100);
    EXPECT_NE(f.form.LoadFailure().find("PNG: "), std::string::npos) << f.form.LoadFailure();
  }
  // A load that works clears the reason.
  TFormFixture f;
  f.Open(dir.File("whole.png", whole));
  f.form.Mode = 3;
  f.form.Resample1Click();
  EXPECT_EQ(f.form.LoadFailure(), "");
}

TEST(MainForm, MethodOneReadsTheImageThePreviewRecordSelects) {
  TTestFolder dir;
  TFormFixture f;
  f.Open(dir.File("pages.tif", fixtures::TiffGrayPages({{40, 20}, {20, 40}})));
  // Resample keeps the preview's record, so the index set here holds for both entries; Resample
  // All would copy the entry's record over it after method 1.
  f.form.PxView1.Params().ImageIndex = 1;
  f.form.Resample1Click();  // both entries: the preview reads page 1 each time
  ASSERT_EQ(f.form.PxMView2.ImageCount(), 2);
  // Page 1 is 20 x 40, scaled by 2.5 to 50 x 100; page 0 would give 100 x 50.
  EXPECT_EQ(f.ResultSize(0), (std::pair{50, 100}));
  EXPECT_EQ(f.ResultSize(1), (std::pair{50, 100}));
}

TEST(MainForm, ThumbnailFileName) {
  // The name is cut at its first dot, so "holiday.2024.jpg" loses "2024" as well as its extension.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\photos\\holiday.2024.jpg", "holiday_thumbnail.jpg"},
      {"C:holiday.jpg", "holiday_thumbnail.jpg"},
      {"/home/u/pic.png", "/home/u/pic_thumbnail.jpg"},  // "/" is no separator here
      {"noext", "noext_thumbnail.jpg"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(TForm1::ThumbnailFileName(in), want) << in;
}

// ---------------------------------------------------------------- Tile

// The colour of cell pixel (i, j): pixel (Trunc(i * 1.03), Trunc(j * 1.03)) of the 103 x 103 entry.
bool CellShows(TPxBitmap& grid, int32_t c, int32_t r, TPxBitmap& entry) {
  // Points around the jumps of the scaling: 33 * 1.03 = 33.99 gives 33 but 34 * 1.03 = 35.02 gives
  // 35, so entry pixel 34 is skipped. A copy without scaling would be off from 34 onwards.
  for (const auto& [i, j] : {std::pair{0, 0}, {33, 34}, {34, 67}, {99, 99}, {66, 5}}) {
    const TRGB g = grid.Pixels_px24RGB(103 * c + i, 103 * r + j);
    const TRGB e = entry.Pixels_px24RGB(static_cast<int32_t>(i * 1.03L), static_cast<int32_t>(j * 1.03L));
    if (g.r != e.r || g.g != e.g || g.b != e.b) return false;
  }
  return true;
}

bool IsFace(TPxBitmap& grid, int32_t x, int32_t y) {
  const TColor face = ColorToRGB(clBtnFace);
  const TRGB g = grid.Pixels_px24RGB(x, y);
  return g.r == RedOf(face) && g.g == GreenOf(face) && g.b == BlueOf(face);
}

TEST(MainForm, TileOfFiveResults) {
  TTestFolder dir;
  TFormFixture f;
  f.Open(dir.File("a.png", PngBytes(400, 300)));
  f.form.ResampleAllModes1Click();
  f.form.MakeTile1Click();
  ASSERT_TRUE(f.messages.empty()) << f.messages[0];
  TPxBitmap& grid = *f.form.PxView1.Bitmap();
  // Three columns of 103 give the width; five results give 5 / 2 = 2 rows, hence a height of 206.
  ASSERT_EQ(grid.Width(), 309);
  ASSERT_EQ(grid.Height(), 206);
  EXPECT_EQ(f.form.PxView1.Zoom(), 100);
  // Column by column: 0 and 1 down column 0, 2 and 3 down column 1, 4 at the top of column 2.
  const std::vector<std::pair<int32_t, int32_t>> cells = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}};
  for (int32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(f.ResultSize(i), (std::pair{103, 103})) << i;
    EXPECT_EQ(f.form.PxMView2.ImageInfoText(i), "Dimensions: 100 x 75") << i;  // still the size as made
    EXPECT_TRUE(CellShows(grid, cells[static_cast<std::size_t>(i)].first, cells[static_cast<std::size_t>(i)].second,
                          f.Result(i)))
        << i;
    f.Release(i);
  }
  // The empty cell and the gaps keep the background.
  for (const auto& [x, y] : {std::pair{206, 103}, {308, 205}, {100, 0}, {102, 50}, {0, 100}, {250, 102}})
    EXPECT_TRUE(IsFace(grid, x, y)) << x << "," << y;

  // A second Tile draws the same grid without changing the entries further.
  TPxBitmap first;
  // A copy is needed, because grid refers to the preview's own bitmap, which the next Tile
  // redraws.
  first.Assign(&grid);
  f.form.MakeTile1Click();
  EXPECT_TRUE(SamePixels(first, *f.form.PxView1.Bitmap()));
}

TEST(MainForm, TileOfTwoResultsAndOfOne) {
  TTestFolder dir;
  const std::string file = dir.File("a.png", PngBytes(400, 300));
  {
    TFormFixture f;
    // Opening the same file twice gives two source entries, and so two results from one Resample.
    f.Open(file);
    f.Open(file);
    f.form.Resample1Click();
    f.form.MakeTile1Click();
    TPxBitmap& grid = *f.form.PxView1.Bitmap();
    ASSERT_EQ((std::pair{grid.Width(), grid.Height()}), (std::pair{309, 103}));
    EXPECT_TRUE(CellShows(grid, 0, 0, f.Result(0)));
    // With one row the second result goes to the next column, and the third column stays empty.
    EXPECT_TRUE(CellShows(grid, 1, 0, f.Result(1)));
    f.Release(0), f.Release(1);
    EXPECT_TRUE(IsFace(grid, 206, 0));
    EXPECT_TRUE(IsFace(grid, 308, 102));
  }
  {
    TFormFixture f;
    f.Open(file);
    f.form.Resample1Click();
    // Set away from 100 so that the zoom check below can only pass if Tile sets it.
    f.form.PxView1.SetZoom(50);
    f.form.MakeTile1Click();  // no rows: the preview is only cleared
    TPxBitmap& p = *f.form.PxView1.Bitmap();
    // One result gives 0 rows; the preview is blanked but keeps the size of the thumbnail.
    ASSERT_EQ((std::pair{p.Width(), p.Height()}), (std::pair{100, 75}));
    EXPECT_TRUE(IsFace(p, 0, 0));
    EXPECT_TRUE(IsFace(p, 99, 74));
    EXPECT_EQ(f.form.PxView1.Zoom(), 100);
    EXPECT_EQ(f.ResultSize(0), (std::pair{100, 75}));  // not drawn, not stretched
  }
}

TEST(MainForm, TileDrawsEveryPixelFormatIntoAColourCanvas) {
  // A preview that last held a gray, palette, 1-bit or 16-bit thumbnail is cleared into a px24RGB
  // canvas, so the cells are drawn instead of the render refusing the destination.
  for (const TPxPixelFormat format : {px8g, px8p, px1g, px48RGB}) {
    SCOPED_TRACE(PixelFormatName(format));
    TTestFolder dir;
    TFormFixture f;
    f.Open(dir.File("a.png", PngBytes(400, 300, format)));
    f.form.ResampleAllModes1Click();
    ASSERT_NE(f.form.PxView1.Bitmap()->PixelFormat(), px24RGB);
    f.form.MakeTile1Click();
    EXPECT_TRUE(f.messages.empty()) << f.messages.front();
    EXPECT_EQ(f.busy, 0);
    TPxBitmap& grid = *f.form.PxView1.Bitmap();
    ASSERT_EQ(grid.PixelFormat(), px24RGB);
    ASSERT_EQ((std::pair{grid.Width(), grid.Height()}), (std::pair{309, 206}));
    for (int32_t i = 0; i < 5; ++i) {
      EXPECT_EQ(f.ResultSize(i), (std::pair{103, 103})) << i;
      EXPECT_FALSE(f.form.PxMView2.IsLent(i));
    }
    // Each entry, drawn in its own cell, is its own copy converted to colour.
    TPxBitmap entry;
    entry.Assign(&f.Result(3));
    f.Release(3);
    entry.SetPixelFormat(px24RGB);
    EXPECT_TRUE(CellShows(grid, 1, 1, entry));
    for (const auto& [x, y] : {std::pair{206, 103}, {308, 205}, {100, 0}, {102, 50}})
      EXPECT_TRUE(IsFace(grid, x, y)) << x << "," << y;
  }
}

TEST(MainForm, EveryCommandTakesTheHourglassAwayAgain) {
  TTestFolder dir;
  TFormFixture f;
  f.Open(dir.File("gray.png", PngBytes(40, 30, px8g)));
  f.form.ResampleAllModes1Click();
  f.form.MakeTile1Click();
  f.form.Resample1Click();
  f.form.Button3Click();
  f.form.Clear1Click();
  EXPECT_EQ(f.busy, 0);
  EXPECT_EQ(f.busyCalls, 2 * 6);
}


// ---------------------------------------------------------------- progress, Cancel, failures

// The progress reports of a form, as the window receives them.
struct TReports {
  std::mutex mutex;
  std::vector<std::pair<std::string, int32_t>> list;
  explicit TReports(TForm1& form) {
    form.OnProgress = [this](const std::string& step, int32_t percent) {
      const std::lock_guard lock(mutex);
      list.emplace_back(step, percent);
    };
  }
};

TEST(MainForm, CommandsReportTheirStepsAndTheEnginesProgress) {
  TTestFolder dir;
  TFormFixture f;
  TReports reports(f.form);
  f.Open(dir.File("anim.gif", fixtures::AnimatedGif(8, 6, std::vector<std::vector<uint8_t>>(4, std::vector<uint8_t>(48, 1)))));
  // Open: the rows of each of the four images as they are read, each image a quarter.
  ASSERT_FALSE(reports.list.empty());
  EXPECT_EQ(reports.list[0], (std::pair<std::string, int32_t>{"Opening anim.gif", 0}));
  std::vector<int32_t> percents;
  for (const auto& [step, percent] : reports.list) {
    EXPECT_EQ(step, "Opening anim.gif");
    if (percents.empty() || percent != percents.back()) percents.push_back(percent);
  }
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  for (const int32_t quarter : {25, 50, 75, 100})
    EXPECT_NE(std::find(percents.begin(), percents.end(), quarter), percents.end()) << quarter;
  EXPECT_GT(percents.size(), 12u);  // rows between the quarters

  f.form.Clear1Click();
  f.Open(dir.File("big.png", PngBytes(1200, 900)));
  reports.list.clear();
  f.form.Settings.Filter = rfLanczos3;
  f.form.ResampleAllModes1Click();
  // Every method's step in order, the percentages over the whole command never going back, and
  // the engine's own reports between the steps' starts.
  std::vector<std::string> steps;
  int32_t last = 0, between = 0;
  for (const auto& [step, percent] : reports.list) {
    if (steps.empty() || steps.back() != step) {
      steps.push_back(step);
    } else if (percent % 20 != 0) {
      ++between;
    }
    EXPECT_GE(percent, last) << step;
    EXPECT_LE(percent, 100);
    last = percent;
  }
  std::vector<std::string> expected;
  for (int32_t m = 1; m <= kMethodCount; ++m)
    expected.push_back("Resample All " + std::to_string(m) + " of 5: " + MethodTexts(m).ModeItem);
  EXPECT_EQ(steps, expected);
  EXPECT_GT(between, 20);
  EXPECT_GT(last, 80);
}

// Cancel at the k-th progress report, for every k a whole run makes: the command stops without a
// message, every borrowed bitmap is back, the results made before the cancel are those of a whole
// run, and the next command runs as usual.
TEST(MainForm, CancelAtEveryProgressReport) {
  TTestFolder dir;
  const std::string anim =
      dir.File("anim.gif", fixtures::AnimatedGif(8, 6, {std::vector<uint8_t>(48, 1), std::vector<uint8_t>(48, 2),
                                                         std::vector<uint8_t>(48, 3)}));
  const std::string photo = dir.File("photo.png", PngBytes(160, 120));
  struct TScenario {
    const char* Name;
    std::function<void(TFormFixture&)> Prepare, Command;
  };
  const TScenario scenarios[] = {
      {"Open", [](TFormFixture&) {}, [&](TFormFixture& f) { f.Open(anim); }},
      {"Resample by method 3", [&](TFormFixture& f) { f.Open(anim), f.Open(photo), f.form.Mode = 2; },
       [](TFormFixture& f) { f.form.Resample1Click(); }},
      {"Resample All", [&](TFormFixture& f) { f.Open(photo), f.form.Settings.Filter = rfMitchell; },
       [](TFormFixture& f) { f.form.ResampleAllModes1Click(); }},
      {"Tile", [&](TFormFixture& f) { f.Open(photo), f.form.ResampleAllModes1Click(); },
       [](TFormFixture& f) { f.form.MakeTile1Click(); }},
  };
  for (const TScenario& sc : scenarios) {
    SCOPED_TRACE(sc.Name);
    std::size_t count = 0;
    std::vector<std::string> whole;  // each result of a whole run
    std::string wholeState;
    {
      TFormFixture f;
      sc.Prepare(f);
      TReports reports(f.form);
      sc.Command(f);
      count = reports.list.size();
      for (int32_t r = 0; r < f.form.PxMView2.ImageCount(); ++r) {
        std::string one;
        fixtures::AppendBitmap(one, f.Result(r));
        f.Release(r);
        whole.push_back(one);
      }
      wholeState = fixtures::FormState(f.form);
    }
    ASSERT_GT(count, 1u);
    for (std::size_t k = 1; k <= count; ++k) {
      SCOPED_TRACE(k);
      TFormFixture f;
      sc.Prepare(f);
      std::size_t seen = 0;
      f.form.OnProgress = [&](const std::string&, int32_t) {
        if (++seen == k) f.form.Cancel();
      };
      sc.Command(f);
      EXPECT_TRUE(f.messages.empty());
      EXPECT_EQ(f.busy, 0);
      EXPECT_FALSE(f.form.Running());
      for (TPxMView* strip : {&f.form.PxMView1, &f.form.PxMView2})
        for (int32_t i = 0; i < strip->ImageCount(); ++i) EXPECT_FALSE(strip->IsLent(i));
      if (std::string(sc.Name) == "Open") {
        EXPECT_EQ(f.form.PxMView1.ImageCount(), 0);  // a cancelled Open adds nothing
        EXPECT_EQ(f.form.Caption(), "Pixmora");
      } else if (std::string(sc.Name) == "Tile") {
        // What the cancelled Tile stretched stays stretched; Tile again draws the whole grid.
        f.form.OnProgress = nullptr;
        f.form.MakeTile1Click();
        EXPECT_TRUE(fixtures::FormState(f.form) == wholeState);
      } else {
        ASSERT_LE(static_cast<std::size_t>(f.form.PxMView2.ImageCount()), whole.size());
        for (int32_t r = 0; r < f.form.PxMView2.ImageCount(); ++r) {
          std::string one;
          fixtures::AppendBitmap(one, f.Result(r));
          f.Release(r);
          EXPECT_TRUE(one == whole[static_cast<std::size_t>(r)]) << "result " << r;
        }
      }
      // The cancel was for that command only.
      f.form.OnProgress = nullptr;
      f.form.Button2Click();
      f.Open(photo);
      f.form.ResampleAllModes1Click();
      EXPECT_EQ(f.form.PxMView2.ImageCount(), kMethodCount);
    }
  }
}

TEST(MainForm, AFailedOpenNamesTheFileAndTheReason) {
  TTestFolder dir;
  // A JPEG that ends inside its header.
  std::string broken = fixtures::JpegBytes(64, 48);
  broken.resize(40);
  const std::string gif = fixtures::AnimatedGif(8, 6, {std::vector<uint8_t>(48, 1), std::vector<uint8_t>(48, 2)});
  struct TCase {
    std::string File;
    std::string Reason;  // what the message goes on with after the file
  };
  const TCase cases[] = {
      {dir.File("broken.jpg", broken), "JPEG: "},
      {dir.File("png.jpg", PngBytes(8, 8)), "JPEG: "},
      {dir.File("photo.xyz", PngBytes(8, 8)), "the file name's extension names no known image format"},
      {dir.File("gone", "") + ".png", "cannot open"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    TFormFixture f;
    std::vector<std::string> failures;
    f.form.OnFailure = [&](const std::string& m) {
      EXPECT_EQ(f.busy, 0);  // after the hourglass
      failures.push_back(m);
    };
    f.Open(c.File);
    ASSERT_EQ(failures.size(), 1u);
    const std::string lead = "Cannot open " + c.File + ": ";
    EXPECT_EQ(failures[0].substr(0, lead.size()), lead);
    EXPECT_NE(failures[0].find(c.Reason, lead.size()), std::string::npos) << failures[0];
    EXPECT_TRUE(f.messages.empty());
    EXPECT_EQ(f.form.PxMView1.ImageCount(), 0);
    EXPECT_EQ(f.form.Caption(), c.File + " -Pixmora");  // the caption still names the file
  }
  // A file that opens gives no message.
  TFormFixture f;
  int32_t failures = 0;
  f.form.OnFailure = [&](const std::string&) { ++failures; };
  f.Open(dir.File("fine.gif", gif));
  EXPECT_EQ(failures, 0);
}

TEST(MainForm, MethodOneAfterALongerFileReadsTheEntrysOwnImage) {
  // Method 3 over the frames of a GIF leaves the preview's record on frame 2. A photo opened next
  // has no image 2: method 1 reads its own image, not a leftover of the preview.
  TTestFolder dir;
  const std::string anim =
      dir.File("anim.gif", fixtures::AnimatedGif(8, 6, {std::vector<uint8_t>(48, 1), std::vector<uint8_t>(48, 2),
                                                         std::vector<uint8_t>(48, 3)}));
  const std::string photo = dir.File("photo.jpg", fixtures::JpegBytes(400, 300));
  std::string fresh;
  {
    TFormFixture f;
    f.Open(photo);
    f.form.ResampleAllModes1Click();
    fixtures::AppendBitmap(fresh, f.Result(0));
    f.Release(0);
  }
  for (const bool clear : {true, false}) {
    SCOPED_TRACE(clear ? "after Clear" : "beside the frames");
    TFormFixture f;
    f.Open(anim);
    f.form.Mode = 2;
    f.form.Resample1Click();
    ASSERT_EQ(f.form.PxView1.Params().ImageIndex, 2);
    if (clear) f.form.Clear1Click();
    f.Open(photo);  // after the selected entry, which is entry 0
    f.form.PxMView1.SelectImage(clear ? 0 : 1);
    f.form.ResampleAllModes1Click();
    std::string first;
    fixtures::AppendBitmap(first, f.Result(0));
    f.Release(0);
    EXPECT_TRUE(first == fresh);
  }
}

TEST(MainForm, MethodFiveLeavesEachPageItsOwnLabel) {
  // Method 5 reads the first page for every page; the entry's label still gives its own size.
  TTestFolder dir;
  const std::string file = dir.File("pages.tif", fixtures::TiffGrayPages({{80, 60}, {60, 45}, {40, 30}}));
  const char* labels[] = {"80 x 60", "60 x 45", "40 x 30"};
  for (const bool all : {true, false}) {
    SCOPED_TRACE(all ? "Resample All on page 3" : "Resample by method 5");
    TFormFixture f;
    f.Open(file);
    f.form.PxMView1.SelectImage(2);
    if (all) {
      f.form.ResampleAllModes1Click();
    } else {
      f.form.Mode = 4;
      f.form.Resample1Click();
    }
    for (int32_t s = 0; s < 3; ++s) EXPECT_EQ(f.form.PxMView1.DisplayedInfoText(s), labels[s]) << s;
    // The result and the preview are those of the first page's reduced-size load.
    const int32_t last = f.form.PxMView2.ImageCount() - 1;
    EXPECT_EQ(f.ResultSize(last), (std::pair{100, 75}));
    EXPECT_EQ(f.form.PxView1.Params().OriginalWidth, 80);
  }
}


TEST(MainForm, MethodsThatCannotReadTheirFileSayWhyAfterTheCommand) {
  TTestFolder dir;
  struct TCase {
    const char* Name;
    std::function<std::string()> File;  // opened, then made unreadable where the case says so
    bool Spoil;
    std::vector<int32_t> Failing;  // methods that could not read it
  };
  const TCase cases[] = {
      {"three pages of TIFF", [&] { return dir.File("pages.tif", fixtures::TiffGrayPages({{40, 30}, {30, 30}})); },
       false, {2}},
      {"a photo overwritten after Open", [&] { return dir.File("photo.jpg", fixtures::JpegBytes(64, 48)); }, true,
       {1, 2, 4, 5}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFormFixture f;
    std::vector<std::string> failures;
    f.form.OnFailure = [&](const std::string& m) { failures.push_back(m); };
    const std::string file = c.File();
    f.Open(file);
    if (c.Spoil) dir.File("photo.jpg", std::string(200, 'x'));
    f.form.ResampleAllModes1Click();
    EXPECT_EQ(f.form.PxMView2.ImageCount(), 5);  // every method still appends its result
    EXPECT_TRUE(f.messages.empty());
    ASSERT_EQ(failures.size(), 1u);  // one message for the command, a line per method
    std::vector<std::string> lines;
    std::istringstream in(failures[0]);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), c.Failing.size()) << failures[0];
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string lead = std::string(MethodTexts(c.Failing[i]).ModeItem) + ": cannot read " + file + ": ";
      EXPECT_EQ(lines[i].substr(0, lead.size()), lead);
      EXPECT_GT(lines[i].size(), lead.size());
    }
  }
}

// Copies of the result entries as the strip holds them now.
std::vector<std::unique_ptr<TPxBitmap>> ResultCopies(TForm1& form) {
  std::vector<std::unique_ptr<TPxBitmap>> out;
  for (int32_t r = 0; r < form.PxMView2.ImageCount(); ++r) {
    const TPxBitmapLease lease(form.PxMView2, r, false);
    out.push_back(std::make_unique<TPxBitmap>());
    out.back()->AssignEx(&lease.Bitmap(), false);
  }
  return out;
}

TEST(KeptResults, StayAsMadeThroughTileAndMethodThree) {
  TTestFolder dir;
  TFormFixture f;
  f.Open(dir.File("a.png", PngBytes(400, 300)));
  f.form.Settings.Filter = rfBicubic;
  f.form.Settings.Border = true;
  f.form.Settings.Shadow = true;
  f.form.Settings.BlurRadius = 3;
  f.form.ResampleAllModes1Click();
  ASSERT_TRUE(f.messages.empty());
  const auto made = ResultCopies(f.form);
  ASSERT_EQ(f.form.KeptResults.Count(), kMethodCount);
  for (int32_t r = 0; r < kMethodCount; ++r) {
    SCOPED_TRACE(r);
    const TKeptResult& k = f.form.KeptResults[r];
    EXPECT_TRUE(SamePixels(*k.Bitmap, *made[static_cast<std::size_t>(r)]));
    EXPECT_EQ(k.Method, r + 1);
    EXPECT_EQ(k.Name, MethodTexts(r + 1).ModeItem);
    EXPECT_EQ(k.Settings.Filter, r == 3 ? rfLanczos3 : rfBicubic);
    const bool converted = r == 1 || r == 2;
    EXPECT_EQ(k.Settings.Border, converted);
    EXPECT_EQ(k.Settings.Shadow, converted);
    EXPECT_EQ(k.Settings.BlurRadius, converted ? 3 : 0);
    EXPECT_FALSE(k.Failed);
    EXPECT_GE(k.TimeMs, 0);
    EXPECT_EQ(k.SourceFile, f.form.PxMView1.ImageParams(0).FileName);
    EXPECT_TRUE(k.SourceStamp && k.SourceStamp == FileStampOf(k.SourceFile));
    const TThumbPicture want = converted ? ThumbPicture(k.Bitmap->Width(), k.Bitmap->Height(), true, true, 3, 4)
                                         : TThumbPicture{0, 0, k.Bitmap->Width(), k.Bitmap->Height(), false};
    EXPECT_EQ(std::tie(k.Picture.Left, k.Picture.Top, k.Picture.Width, k.Picture.Height, k.Picture.Framed),
              std::tie(want.Left, want.Top, want.Width, want.Height, want.Framed));
  }

  // Tile stretches the strip's entries; the kept ones stay.
  f.form.MakeTile1Click();
  {
    const TPxBitmapLease stretched(f.form.PxMView2, 0, false);
    ASSERT_EQ(stretched.Bitmap().Width(), 103);
  }
  // Method 3 by Resample converts the source entry in place and appends a sixth result.
  f.form.Mode = 2;
  f.form.Resample1Click();
  ASSERT_TRUE(f.messages.empty());
  ASSERT_EQ(f.form.KeptResults.Count(), kMethodCount + 1);
  for (int32_t r = 0; r < kMethodCount; ++r)
    EXPECT_TRUE(SamePixels(*f.form.KeptResults[r].Bitmap, *made[static_cast<std::size_t>(r)])) << r;
  EXPECT_EQ(f.form.KeptResults[kMethodCount].Method, 3);

  // Cleared with the strip: Resample All starts it again, each Clear empties it.
  f.form.ResampleAllModes1Click();
  EXPECT_EQ(f.form.KeptResults.Count(), kMethodCount);
  f.form.Button2Click();
  EXPECT_EQ(f.form.KeptResults.Count(), 0);
  f.form.ResampleAllModes1Click();
  f.form.Button1Click();  // the source strip's Clear leaves the results
  EXPECT_EQ(f.form.KeptResults.Count(), kMethodCount);
  f.form.Clear1Click();
  EXPECT_EQ(f.form.KeptResults.Count(), 0);
}

TEST(KeptResults, FiguresAgainstTheSourceAsLoaded) {
  TTestFolder dir;
  // Smaller than the box: methods 2 and 3 leave the picture as it is, so only the frame and the
  // shadow differ from the reference, and those are left out.
  TFormFixture f;
  f.Open(dir.File("small.png", PngBytes(80, 60)));
  f.form.Settings.Border = true;
  f.form.Settings.Shadow = true;
  f.form.Settings.BlurRadius = 0;
  f.form.ResampleAllModes1Click();
  ASSERT_EQ(f.form.KeptResults.Count(), kMethodCount);
  TPxBitmap source;
  std::string reason;
  ASSERT_TRUE(LoadKeptSource(f.form.KeptResults[0], source, reason)) << reason;
  TFigures figures(source);
  for (const int32_t r : {1, 2}) {
    const auto fig = figures.Of(f.form.KeptResults[r]);
    ASSERT_TRUE(fig) << r;
    EXPECT_EQ(fig->Psnr, std::numeric_limits<double>::infinity()) << r;
    EXPECT_DOUBLE_EQ(fig->Ssim, 1.0) << r;
  }
  // The methods that enlarge to the box are measured against the reference at their size.
  const auto enlarged = figures.Of(f.form.KeptResults[4]);
  ASSERT_TRUE(enlarged);
  EXPECT_GT(enlarged->Psnr, 10);
  EXPECT_LT(enlarged->Psnr, std::numeric_limits<double>::infinity());
  EXPECT_GT(enlarged->Ssim, 0.3);
  EXPECT_LE(enlarged->Ssim, 1.0);

  TKeptResult gone;
  gone.SourceFile = f.form.KeptResults[0].SourceFile + ".gone";
  EXPECT_FALSE(LoadKeptSource(gone, source, reason));
  EXPECT_FALSE(reason.empty());
}

// The rows of a px24RGB bitmap, B G R as lcms2's TYPE_BGR_8 reads them.
std::vector<uint8_t> RowBytes(TPxBitmap& b) {
  std::vector<uint8_t> out;
  const auto row = static_cast<std::size_t>(b.Width()) * 3;
  for (int32_t y = 0; y < b.Height(); ++y) out.insert(out.end(), b.Scanline(y), b.Scanline(y) + row);
  return out;
}

TEST(MainForm, ConvertColoursToSRGB) {
  TTestFolder dir;
  const std::vector<uint8_t> icc = fixtures::WideRgbProfile();
  const std::string file = dir.File("wide.png", PngBytes(400, 300, px24RGB, icc));
  const auto lcms = [&icc](TPxBitmap& b) {
    EXPECT_EQ(b.PixelFormat(), px24RGB);
    return fixtures::LcmsToSRGB(icc, TYPE_BGR_8, RowBytes(b), static_cast<std::size_t>(int64_t{b.Width()} * b.Height()));
  };
  const auto source = [](TFormFixture& f) {
    auto copy = std::make_unique<TPxBitmap>();
    const TPxBitmapLease lease(f.form.PxMView1, 0, false);
    copy->AssignEx(&lease.Bitmap(), false);
    return copy;
  };

  // Off (the default), the pixels stay as the file stores them, the profile with them.
  TFormFixture off;
  EXPECT_FALSE(off.form.ConvertColours);
  off.Open(file);
  const auto stored = source(off);
  EXPECT_EQ(stored->ColorProfile(), icc);
  off.form.ResampleAllModes1Click();
  const auto plain = ResultCopies(off.form);
  ASSERT_EQ(plain.size(), std::size_t{kMethodCount});
  EXPECT_FALSE(off.form.KeptResults[0].ColoursConverted);

  // On, the source entry is converted by Open and each result before it is appended.
  TFormFixture on;
  on.form.ConvertColours = true;
  on.Open(file);
  const auto converted = source(on);
  EXPECT_TRUE(converted->ColorProfile().empty());
  EXPECT_EQ(RowBytes(*converted), lcms(*stored));
  EXPECT_NE(RowBytes(*converted), RowBytes(*stored));
  on.form.ResampleAllModes1Click();
  ASSERT_TRUE(on.messages.empty()) << on.messages[0];
  const auto managed = ResultCopies(on.form);
  ASSERT_EQ(managed.size(), std::size_t{kMethodCount});
  for (const int32_t r : {0, 1, 3, 4}) {  // methods 1, 2, 4 and 5 read the file themselves
    SCOPED_TRACE(r);
    const std::size_t i = static_cast<std::size_t>(r);
    EXPECT_EQ(RowBytes(*managed[i]), lcms(*plain[i]));
    EXPECT_NE(RowBytes(*managed[i]), RowBytes(*plain[i]));
  }
  for (int32_t r = 0; r < kMethodCount; ++r) {
    const TKeptResult& k = on.form.KeptResults[r];
    EXPECT_TRUE(SamePixels(*k.Bitmap, *managed[static_cast<std::size_t>(r)])) << r;
    EXPECT_TRUE(k.ColoursConverted) << r;
  }
  // Method 3 works on the entry Open converted: as it works on a file that holds those pixels.
  const std::string asShown = dir.File("as-shown.png", [&] {
    std::ostringstream out;
    WritePng(*converted, out);
    return out.str();
  }());
  TFormFixture shown;
  shown.Open(asShown);
  shown.form.ResampleAllModes1Click();
  EXPECT_TRUE(SamePixels(*managed[2], *ResultCopies(shown.form)[2]));
  // The figures compare with the source as the strip showed it.
  TPxBitmap reread;
  std::string reason;
  ASSERT_TRUE(LoadKeptSource(on.form.KeptResults[0], reread, reason)) << reason;
  EXPECT_EQ(RowBytes(reread), RowBytes(*converted));

  // Turned on after Open: method 3 converts its result from the entry's own profile.
  off.form.Button1Click();
  off.Open(file);
  off.form.ConvertColours = true;
  off.form.Mode = 2;
  off.form.Resample1Click();
  const auto late = ResultCopies(off.form);
  ASSERT_EQ(late.size(), std::size_t{kMethodCount + 1});
  EXPECT_EQ(RowBytes(*late[kMethodCount]), lcms(*plain[2]));
}

}  // namespace
}  // namespace pixmora
