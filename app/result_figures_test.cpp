/*
 * Checks that kept results are measured for PSNR and SSIM against their source files, both by a
 * direct ComputeFigures call and by a TFiguresRun on its own thread, and that the rows come out
 * right as CSV. The helpers form a chain: a patterned PNG is written to a test folder, read back
 * as the source, reduced to an exact reference, wrapped as a kept result and put in a snapshot. An
 * untouched reference must give an infinite PSNR and one changed sample a finite one, so a row
 * shows by its figures what it was measured against. TCollected has no lock, so a test reads it
 * after Wait or Detach, or after ComputeFigures has returned.
 */
#include "app/result_figures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "io/png_writer.h"
#include "io/test_fixtures.h"

namespace pixmora {
namespace {

using fixtures::TTestFolder;

// A w x h colour picture with a pattern set by Seed, as PNG bytes.
std::string PngBytes(int32_t w, int32_t h, int32_t Seed) {
  TPxBitmap bmp(w, h, px24RGB, 0.0);
  // The casts wrap at 256. Seed shifts blue and scales green, so two seeds give different
  // pictures: at (10, 10), seed 1 gives blue 71 and green 50, seed 2 gives 72 and 100.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      bmp.SetPixels_px24RGB(x, y, TRGB{static_cast<uint8_t>(x * 7 + Seed), static_cast<uint8_t>(y * 5 * Seed), 90});
  std::ostringstream out;
  WritePng(bmp, out);
  return out.str();
}

// The source of File as a run reads it.
std::unique_ptr<TPxBitmap> Source(const std::string& File) {
  TKeptResult k;
  k.SourceFile = File;
  auto source = std::make_unique<TPxBitmap>();
  std::string reason;
  // EXPECT, not ASSERT, because a fatal assertion cannot be used in a function that returns a
  // value; after a failure the caller still gets a bitmap.
  EXPECT_TRUE(LoadKeptSource(k, *source, reason)) << reason;
  return source;
}

// A result of File kept as TForm1 keeps it: Pixels with the picture covering all of it.
TKeptResult Kept(const std::string& File, const TPxBitmap& Pixels, int32_t Method = 2) {
  TKeptResult k;
  k.Bitmap = std::make_unique<TPxBitmap>();
  k.Bitmap->AssignEx(&Pixels, false);
  k.Method = Method;
  k.Name = "method " + std::to_string(Method);
  k.SourceFile = File;
  // The stamp is taken here, so File must be written before this call; a later rewrite is what
  // makes the result count as changed.
  k.SourceStamp = FileStampOf(File);
  k.Picture = {0, 0, Pixels.Width(), Pixels.Height(), false};
  return k;
}

// The exact reference of File at w x h, and the same with one sample changed.
std::unique_ptr<TPxBitmap> Reference(const std::string& File, int32_t w, int32_t h, bool Touched = false) {
  auto r = std::make_unique<TPxBitmap>();
  ExactReference(*Source(File), w, h, *r);
  // Flips one bit in the first byte of the middle pixel, at 30 x 20 byte 45 of row 10. An XOR with
  // 0x40 moves the sample by exactly 64 whatever its value, so the change can't vanish.
  if (Touched) r->Scanline(h / 2)[3 * (w / 2)] ^= 0x40;
  return r;
}

// The comma fold pushes in argument order, so the first argument becomes row Index 0. Named
// results are passed with std::move, temporaries as they are.
template <class... TResults>
TKeptSnapshot SnapshotOf(TResults&&... Results) {
  TKeptSnapshot s;
  (s.push_back(std::make_shared<const TKeptResult>(std::forward<TResults>(Results))), ...);
  return s;
}

// What a run handed back, in order of arrival.
struct TCollected {
  std::vector<TFiguresRow> Rows;
  std::vector<std::pair<int32_t, int32_t>> Progress;
  int32_t Finished = 0;
  bool Cancelled = false;
  std::function<void(const TFiguresRow&)> AfterRow;  // on the run's thread, once the row is kept

  // The callbacks hold this, so the TCollected must stay where it is and outlive the run's last
  // callback.
  TFiguresCallbacks Callbacks() {
    return {[this](const TFiguresRow& r) {
              // The row is stored before AfterRow runs, so a hook that blocks or cancels leaves it
              // already counted.
              Rows.push_back(r);
              if (AfterRow) AfterRow(r);
            },
            [this](int32_t done, int32_t total) { Progress.emplace_back(done, total); },
            [this](bool cancelled) {
              // Counted, not just flagged, so that a second finish would show up in a test.
              ++Finished;
              Cancelled = cancelled;
            }};
  }
  // The reference points into Rows and holds only until another row arrives. A missing Index
  // throws, which fails the test instead of reading a wrong row.
  const TFiguresRow& Of(int32_t Index) const {
    for (const TFiguresRow& r : Rows)
      if (r.Index == Index) return r;
    throw std::out_of_range("no row " + std::to_string(Index));
  }
};

// Compares exactly, without a tolerance: both sides must come from the same calculation on the
// same pixels. Two infinite values compare equal here.
void ExpectSameFigures(const std::optional<TFidelity>& a, const std::optional<TFidelity>& b) {
  ASSERT_EQ(a.has_value(), b.has_value());
  if (!a) return;
  EXPECT_EQ(a->Psnr, b->Psnr);
  EXPECT_EQ(a->Ssim, b->Ssim);
}

TEST(FiguresJob, KnownCaseAndTheFiguresOfTFigures) {
  TTestFolder dir;
  const std::string file = dir.File("a.png", PngBytes(90, 60, 1));
  const TKeptSnapshot snapshot =
      SnapshotOf(Kept(file, *Reference(file, 30, 20)), Kept(file, *Reference(file, 30, 20, true), 3));
  TCollected got;
  const auto run = TFiguresRun::Start(snapshot, got.Callbacks());
  run->Wait();

  ASSERT_EQ(got.Rows.size(), 2u);
  EXPECT_EQ(got.Finished, 1);
  EXPECT_FALSE(got.Cancelled);
  // Progress comes once per result and counts it as done: 1 of 2, then 2 of 2.
  EXPECT_EQ(got.Progress, (std::vector<std::pair<int32_t, int32_t>>{{1, 2}, {2, 2}}));
  const TFiguresRow& same = got.Of(0);
  ASSERT_TRUE(same.Figures) << same.Reason;
  EXPECT_EQ(same.Figures->Psnr, std::numeric_limits<double>::infinity());
  EXPECT_EQ(same.Figures->Ssim, 1.0);
  // Compares the pointers: the row must refer to the snapshot's own object, not to an equal one.
  EXPECT_EQ(same.Result, snapshot[0]);
  EXPECT_EQ(FiguresCell(same, fcPsnr).Text, "inf");

  const std::unique_ptr<TPxBitmap> source = Source(file);
  TFigures direct(*source);
  const TFiguresRow& touched = got.Of(1);
  ExpectSameFigures(touched.Figures, direct.Of(*snapshot[1]));
  EXPECT_LT(touched.Figures->Psnr, std::numeric_limits<double>::infinity());
  EXPECT_TRUE(touched.Reason.empty());
}

TEST(FiguresJob, EachResultMeasuredAgainstItsOwnSource) {
  TTestFolder dir;
  const std::string a = dir.File("a.png", PngBytes(90, 60, 1)), b = dir.File("b.png", PngBytes(90, 60, 2));
  // The same size from two sources: a result measured against the other source would not be exact.
  const TKeptSnapshot snapshot = SnapshotOf(Kept(a, *Reference(a, 30, 20)), Kept(b, *Reference(b, 30, 20)),
                                             Kept(a, *Reference(a, 45, 30)), Kept(b, *Reference(b, 30, 20, true)));
  TCollected got;
  const std::atomic<bool> never{false};
  // Runs on the calling thread, so the rows can be read as soon as it returns.
  ComputeFigures(snapshot, never, got.Callbacks());

  // One source after the other: its results together, in their order.
  ASSERT_EQ(got.Rows.size(), 4u);
  std::vector<int32_t> order;
  for (const TFiguresRow& r : got.Rows) order.push_back(r.Index);
  // Indexes 0 and 2 come from a, 1 and 3 from b. Grouping by source changes the order of arrival
  // but not the Index, so receivers must place rows by Index.
  EXPECT_EQ(order, (std::vector<int32_t>{0, 2, 1, 3}));
  for (const int32_t exact : {0, 1, 2}) {
    ASSERT_TRUE(got.Of(exact).Figures) << exact;
    EXPECT_EQ(got.Of(exact).Figures->Psnr, std::numeric_limits<double>::infinity()) << exact;
  }
  const std::unique_ptr<TPxBitmap> sourceB = Source(b);
  TFigures direct(*sourceB);
  ExpectSameFigures(got.Of(3).Figures, direct.Of(*snapshot[3]));
}

TEST(FiguresJob, ReasonsWhenThereAreNoFigures) {
  TTestFolder dir;
  const std::string file = dir.File("a.png", PngBytes(90, 60, 1));
  const std::string rewritten = dir.File("b.png", PngBytes(90, 60, 1));
  const std::unique_ptr<TPxBitmap> picture = Reference(file, 30, 20);

  TKeptResult failed = Kept(file, *picture);
  // The pixels are still an exact reference, so the flag alone must keep the figures away.
  failed.Failed = true;
  TKeptResult noArea = Kept(file, *picture);
  // The true flag takes one pixel off each side, so a width of 2 leaves 2 - 2 = 0 columns.
  noArea.Picture = {0, 0, 2, 20, true};  // the frame leaves no column
  TKeptResult gone = Kept(file + ".gone", *picture);
  TKeptResult changed = Kept(rewritten, *picture);
  // Must come after Kept has taken the stamp. The extra row makes the file differ in its content
  // too, not just in its time.
  dir.File("b.png", PngBytes(90, 61, 1));  // written again after the result was made
  TKeptResult unstamped = Kept(file, *picture);
  unstamped.SourceStamp.reset();  // nothing to tell it by: read as it is

  TCollected got;
  const std::atomic<bool> never{false};
  ComputeFigures(SnapshotOf(std::move(failed), std::move(noArea), std::move(gone), std::move(changed),
                             std::move(unstamped)),
                 never, got.Callbacks());
  ASSERT_EQ(got.Rows.size(), 5u);
  // Index 4, the result without a stamp, is the one row that may have figures.
  for (const TFiguresRow& r : got.Rows) EXPECT_EQ(r.Figures.has_value(), r.Index == 4) << r.Index;
  EXPECT_EQ(got.Of(0).Reason, kReasonFailed);
  EXPECT_EQ(got.Of(1).Reason, kReasonNoArea);
  // rfind with position 0 tests for a prefix; the size check that follows wants some detail after
  // the fixed text.
  EXPECT_EQ(got.Of(2).Reason.rfind(kReasonSourceUnreadable, 0), 0u) << got.Of(2).Reason;
  EXPECT_GT(got.Of(2).Reason.size(), std::string(kReasonSourceUnreadable).size());
  EXPECT_EQ(got.Of(3).Reason, kReasonSourceChanged);
  EXPECT_EQ(got.Of(4).Figures->Psnr, std::numeric_limits<double>::infinity());
  EXPECT_FALSE(got.Cancelled);
}

TEST(FiguresJob, CancelStopsBeforeTheNextResult) {
  TTestFolder dir;
  const std::string a = dir.File("a.png", PngBytes(90, 60, 1)), b = dir.File("b.png", PngBytes(90, 60, 2));
  const std::unique_ptr<TPxBitmap> picture = Reference(a, 30, 20);
  // Cancelled at the first row of a: neither a's second result nor b's source comes.
  for (const bool sameSource : {true, false}) {
    SCOPED_TRACE(sameSource);
    TCollected got;
    std::atomic<bool> cancelled{false};
    // Sets the flag from inside the row callback, so it is already up when the computation turns
    // to the second result.
    got.AfterRow = [&](const TFiguresRow&) { cancelled = true; };
    ComputeFigures(SnapshotOf(Kept(a, *picture), Kept(sameSource ? a : b, *picture)), cancelled, got.Callbacks());
    EXPECT_EQ(got.Rows.size(), 1u);
    EXPECT_EQ(got.Finished, 1);
    EXPECT_TRUE(got.Cancelled);
  }
}

// A latch for a run's worker and the test's thread: the worker waits in a callback until told.
struct TGate {
  std::mutex Mutex;
  std::condition_variable Changed;
  bool Arrived = false, Open = false;

  void ArriveAndWait() {
    std::unique_lock lock(Mutex);
    Arrived = true;
    Changed.notify_all();
    // The wait gives up Mutex, which lets the test's thread in. The predicate covers a Release
    // that came first, and as Open is never reset, later arrivals pass straight through.
    Changed.wait(lock, [this] { return Open; });
  }
  void WaitForArrival() {
    std::unique_lock lock(Mutex);
    Changed.wait(lock, [this] { return Arrived; });
  }
  void Release() {
    const std::lock_guard lock(Mutex);
    Open = true;
    Changed.notify_all();
  }
};

TEST(FiguresThread, SnapshotStaysWhileTheResultsAreClearedAndMadeAgain) {
  TTestFolder dir;
  const std::string file = dir.File("a.png", PngBytes(90, 60, 1));
  TKeptResults kept;
  // Only the middle result is touched, so index 1 alone must end with a finite PSNR.
  for (const bool touched : {false, true, false}) {
    const std::unique_ptr<TPxBitmap> pixels = Reference(file, 30, 20, touched);
    kept.Append(*pixels, Kept(file, *pixels));
  }
  const TKeptSnapshot snapshot = kept.Snapshot();

  TCollected got;
  TGate gate;
  got.AfterRow = [&](const TFiguresRow& r) {
    // Holds the worker at the first row, so results 1 and 2 are still to be measured when the list
    // is cleared.
    if (r.Index == 0) gate.ArriveAndWait();
  };
  const auto run = TFiguresRun::Start(kept.Snapshot(), got.Callbacks());
  gate.WaitForArrival();
  kept.Clear();
  // A different size on purpose: a row that picked up the new result would show width 10 instead
  // of 30.
  const std::unique_ptr<TPxBitmap> other = Reference(file, 10, 10);
  kept.Append(*other, Kept(file, *other));
  gate.Release();
  run->Wait();

  ASSERT_EQ(got.Rows.size(), 3u);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(got.Of(i).Result, snapshot[static_cast<std::size_t>(i)]);
    ASSERT_TRUE(got.Of(i).Figures);
    EXPECT_EQ(got.Of(i).Result->Bitmap->Width(), 30);
    EXPECT_EQ(std::isinf(got.Of(i).Figures->Psnr), i != 1) << i;
  }
}

TEST(FiguresThread, CancelAndDetachFromAnotherThread) {
  TTestFolder dir;
  const std::string file = dir.File("a.png", PngBytes(90, 60, 1));
  const std::unique_ptr<TPxBitmap> picture = Reference(file, 30, 20);
  const TKeptSnapshot snapshot = SnapshotOf(Kept(file, *picture), Kept(file, *picture), Kept(file, *picture));
  for (const bool detach : {false, true}) {
    SCOPED_TRACE(detach);
    TCollected got;
    TGate gate;
    got.AfterRow = [&](const TFiguresRow&) { gate.ArriveAndWait(); };
    const auto run = TFiguresRun::Start(snapshot, got.Callbacks());
    gate.WaitForArrival();
    // Called while the worker is held in a callback, so Cancel must return without waiting for it;
    // otherwise Release would never be reached.
    run->Cancel();
    // Must come before Detach, which waits for the callback in progress and would hang on a closed
    // gate.
    gate.Release();
    if (detach) {
      // Waits for a callback in progress; whatever has not come by then never comes.
      run->Detach();
      const std::size_t rows = got.Rows.size();
      // The finish may or may not have arrived before Detach, so the test fixes no number and only
      // checks that the count no longer moves.
      const int32_t finished = got.Finished;
      run->Wait();
      EXPECT_EQ(got.Rows.size(), rows);
      EXPECT_EQ(got.Finished, finished);
    } else {
      run->Wait();
      EXPECT_EQ(got.Finished, 1);
      EXPECT_TRUE(got.Cancelled);
    }
    EXPECT_EQ(got.Rows.size(), 1u);
  }
}

TEST(FiguresCsv, HeaderQuotingAndEmptyFigures) {
  TPxBitmap pixels(12, 10, px24RGB, 0.0);
  TKeptResult framed = Kept("", pixels, 2);
  framed.Name = "Say \"cheese\", twice";
  framed.Settings.Filter = rfBicubic;
  framed.Settings.Border = true;
  framed.Settings.Shadow = true;
  framed.Settings.BorderColor = 0x0000FF;  // red, stored as $00BBGGRR
  framed.Settings.ShadowColor = clBtnFace;
  framed.TimeMs = 12.3456;
  // With the frame flag the area columns lose one pixel per side: 0,0,8,6 is written as 1,1,6,4.
  framed.Picture = {0, 0, 8, 6, true};
  TKeptResult failed = Kept("", pixels, 4);
  failed.Name = "plain";
  failed.Settings.Filter = rfLanczos3;
  const TKeptSnapshot s = SnapshotOf(std::move(framed), std::move(failed));

  // The figures and the reason are filled in by hand, so the test covers the formatting without
  // measuring anything.
  std::vector<TFiguresRow> rows = PendingRows(s);
  rows[0].Figures = TFidelity{std::numeric_limits<double>::infinity(), 1.0};
  rows[1].Reason = "line one\nline two";
  const std::string header =
      "result,method,name,filter,stretch,border,border_color,shadow,blur_radius,shadow_offset,shadow_color,"
      "background,time_ms,width,height,area_x,area_y,area_width,area_height,psnr,ssim,note\r\n";
  // Quotes are doubled, and a field with a quote, comma or line break is quoted. The result column
  // counts from 1, the time is rounded to three decimals, and clBtnFace appears as its number, not
  // as #RRGGBB. Missing figures leave empty fields.
  EXPECT_EQ(FiguresCsv(rows), header +
                                  "1,2,\"Say \"\"cheese\"\", twice\",rfBicubic,false,true,#FF0000,true,4,4," +
                                  std::to_string(clBtnFace) +
                                  ",#FFFFFF,12.346,12,10,1,1,6,4,inf,1.000000,\r\n"
                                  "2,4,plain,rfLanczos3,false,false,#000000,false,4,4,#000000,#FFFFFF,0.000,12,10,"
                                  "0,0,12,10,,,\"line one\nline two\"\r\n");
  rows[0].Figures->Psnr = 38.123456;
  EXPECT_EQ(FiguresCell(rows[0], fcPsnr).Text, "38.1235");
  EXPECT_EQ(FiguresCsv({}), header);
}

}  // namespace
}  // namespace pixmora
