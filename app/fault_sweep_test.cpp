// Allocation failures through whole commands: the k-th request of the platform heap fails, for
// every k a clean run makes. Every run must end cleanly: no crash, every borrowed strip bitmap
// given back, the hourglass taken away, the pixel heap back where it started once the window is
// gone (the sanitizer build adds its own leak check), and each failed step ending as its command
// defines: a result appended (empty or as far as it got) or the command's exception.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "app/main_form.h"
#include "io/png_writer.h"
#include "io/test_fixtures.h"
#include "platform/heap.h"

namespace pixmora {
namespace {

using fixtures::TTestFolder;

struct TOutcome {
  int32_t Results = 0;    // entries of the result strip afterwards
  bool Raised = false;    // a command's exception reached the handler
  bool Complete = false;  // the same pixels as a run without failures
};

struct TSweepFigures {
  int64_t Requests = 0;  // heap requests a clean run makes
  int64_t Runs = 0;
  std::map<std::string, int32_t> Outcomes;
};

// Runs Scenario once without failures (counting the heap requests), then once per request k with
// that request failing, or (Persistent) with every request from k on failing. Scenario runs the
// commands on the prepared form; Judge tells the outcome once the heap serves again.
TSweepFigures Sweep(const std::function<void(TForm1&)>& Prepare, const std::function<void(TForm1&)>& Scenario,
                    const std::function<TOutcome(TForm1&)>& Judge, bool Persistent) {
  TSweepFigures figures;
  const std::size_t baseline = GlobalHeapInUse();
  {
    TForm1 form;
    Prepare(form);
    int64_t count = 0;
    {
      const TScopedHeapFailure counting([&count](THeapKind, std::size_t) {
        ++count;
        return false;
      });
      Scenario(form);
    }
    EXPECT_TRUE(Judge(form).Complete);
    figures.Requests = count;
  }
  for (int64_t k = 1; k <= figures.Requests; ++k) {
    std::string what;
    {
      TForm1 form;
      Prepare(form);
      int32_t busy = 0;
      std::vector<std::string> messages;
      form.OnBusy = [&busy](bool on) { busy += on ? 1 : -1; };
      form.OnException = [&messages](const std::string& m) { messages.push_back(m); };
      int64_t seen = 0;
      TOutcome outcome;
      {
        const TScopedHeapFailure failing(
            [&seen, k, Persistent](THeapKind, std::size_t) { return Persistent ? ++seen >= k : ++seen == k; });
        Scenario(form);
      }
      outcome = Judge(form);
      outcome.Raised = !messages.empty();
      EXPECT_EQ(busy, 0) << k;
      for (TPxMView* strip : {&form.PxMView1, &form.PxMView2})
        for (int32_t i = 0; i < strip->ImageCount(); ++i) EXPECT_FALSE(strip->IsLent(i)) << "request " << k;
      what = outcome.Raised ? "exception: " + messages.front()
                            : std::to_string(outcome.Results) + (outcome.Complete ? " results, complete" : " results, degraded");
    }
    EXPECT_EQ(GlobalHeapInUse(), baseline) << "request " << k;
    ++figures.Runs;
    ++figures.Outcomes[what];
  }
  return figures;
}

void Print(const char* name, bool Persistent, const TSweepFigures& f) {
  std::printf("%s: %lld heap requests, %lld runs, each failing %s\n", name, static_cast<long long>(f.Requests),
              static_cast<long long>(f.Runs), Persistent ? "every request from the k-th on" : "the k-th request");
  for (const auto& [what, n] : f.Outcomes) std::printf("  %4d x %s\n", n, what.c_str());
}

// The same size, format and samples (row padding aside); a row the storage could not give differs.
bool SamePixels(TPxBitmap& a, TPxBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) return false;
  const auto bytes = static_cast<std::size_t>((int64_t{a.Width()} * a.BitCount() + 7) / 8);
  for (int32_t y = 0; y < a.Height(); ++y) {
    const uint8_t* ra = a.Scanline(y);
    const uint8_t* rb = b.Scanline(y);
    if (ra == nullptr || rb == nullptr || std::memcmp(ra, rb, bytes) != 0) return false;
  }
  return true;
}

TEST(FaultSweep, MethodFourThumbnail) {
  TTestFolder dir;
  const std::string file = dir.File("photo.jpg", fixtures::JpegBytes(160, 120));
  const auto prepare = [&file](TForm1& form) {
    form.OpenDialog = [&file] { return std::optional<std::string>(file); };
    form.Open1Click();
    form.Mode = 3;
  };
  TPxBitmap clean;
  {
    TForm1 form;
    prepare(form);
    form.Resample1Click();
    const TPxBitmapLease b(form.PxMView2, 0);
    clean.Assign(&b.Bitmap());
  }
  ASSERT_EQ(clean.Width(), 100);
  for (const bool persistent : {false, true}) {
  const TSweepFigures figures = Sweep(
      prepare, [](TForm1& form) { form.Resample1Click(); },
      [&clean](TForm1& form) {
        TOutcome o;
        o.Results = form.PxMView2.ImageCount();
        // Method 4 drops its own failures: one result always, the thumbnail or what the loader left.
        EXPECT_EQ(o.Results, 1);
        if (o.Results == 1) {
          const TPxBitmapLease b(form.PxMView2, 0);
          o.Complete = SamePixels(*b, clean);
        }
        return o;
      },
      persistent);
  EXPECT_GT(figures.Requests, 0);
  Print("method 4", persistent, figures);
  }
}

TEST(FaultSweep, ResampleAllAndTile) {
  TTestFolder dir;
  TPxBitmap image(40, 30, px24RGB, 0.0);
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) image.SetPixels_px24RGB(x, y, TRGB{static_cast<uint8_t>(6 * x), static_cast<uint8_t>(8 * y), 77});
  std::ostringstream png;
  WritePng(image, png);
  const std::string file = dir.File("small.png", png.str());
  const auto prepare = [&file](TForm1& form) {
    form.OpenDialog = [&file] { return std::optional<std::string>(file); };
    form.Open1Click();
  };
  TPxBitmap grid;
  {
    TForm1 form;
    prepare(form);
    form.ResampleAllModes1Click();
    form.MakeTile1Click();
    grid.Assign(form.PxView1.Bitmap());
  }
  ASSERT_EQ(grid.Width(), 309);
  for (const bool persistent : {false, true}) {
  const TSweepFigures figures = Sweep(
      prepare,
      [](TForm1& form) {
        form.ResampleAllModes1Click();
        form.MakeTile1Click();
      },
      [&grid](TForm1& form) {
        TOutcome o;
        o.Results = form.PxMView2.ImageCount();
        o.Complete = SamePixels(*form.PxView1.Bitmap(), grid);
        return o;
      },
      persistent);
  EXPECT_GT(figures.Requests, 0);
  Print("Resample All + Tile", persistent, figures);
  }
}

}  // namespace
}  // namespace pixmora
