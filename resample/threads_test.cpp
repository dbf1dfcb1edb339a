/*
 * Checks the band counts, the band layout, the executor pool and the vertical pass runner, using
 * small row counts and simulated core counts. Tests that change the global settings hold a guard
 * that resets them on exit, also when an assertion returns early. The pool tests run an executor
 * that either writes its own slot of a log or throws, so the log shows which pieces completed. The
 * vertical tests count the writes to each row and record the order of the row reports.
 */
#include "resample/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "image/global_settings.h"

namespace pixmora {
namespace {

// Restores every setting after a test that changes them.
struct SettingsGuard {
  ~SettingsGuard() { ResetGlobalSettings(); }
};

TEST(ThreadBands, LayoutGivesTheLastBandTheRest) {
  using Bands = std::vector<std::pair<int32_t, int32_t>>;
  // Includes fewer rows than bands, where 3 / 4 gives 0 and the last band takes all 3, an even
  // split and a single band.
  struct Case {
    int32_t height, t;
    Bands bands;
  } cases[] = {
      {10, 4, {{0, 2}, {2, 2}, {4, 2}, {6, 4}}},
      {3, 4, {{0, 0}, {0, 0}, {0, 0}, {0, 3}}},
      {400, 4, {{0, 100}, {100, 100}, {200, 100}, {300, 100}}},
      {7, 1, {{0, 7}}},
      {5, 2, {{0, 2}, {2, 3}}},
  };
  for (const Case& c : cases) EXPECT_EQ(ResampleBandLayout(c.height, c.t), c.bands) << c.height << "/" << c.t;
}

TEST(ThreadBands, CountFollowsSizeSettingsAndCores) {
  SettingsGuard guard;
  auto& s = PxGlobalSettings();
  s.DefaultCoresCount = 8;  // the cache: as if the machine had 8 physical cores
  EXPECT_EQ(ResampleThreadCount(255, 256), 1);  // 65,280 pixels
  // 65,536 pixels reach the threshold, and the default limit of 4 is below the 8 cores.
  EXPECT_EQ(ResampleThreadCount(256, 256), 4);
  s.ImageProcMaxThreads = 1;
  EXPECT_EQ(ResampleThreadCount(4000, 4000), 1);
  s.ImageProcMaxThreads = 16;
  EXPECT_EQ(ResampleThreadCount(4000, 4000), 8);  // never more than the cores
  s.ImageProcMaxThreads = 0;
  EXPECT_EQ(ResampleThreadCount(4000, 4000), 1);  // never below one
  s.ImageProcMaxThreads = 4;
  s.DefaultCoresCount = 2;
  EXPECT_EQ(ResampleThreadCount(4000, 4000), 2);
}

TEST(ThreadBands, FileStoredSourceUsesOneBand) {
  SettingsGuard guard;
  PxGlobalSettings().DefaultCoresCount = 8;
  TPxBitmap memory(300, 300, px24RGB);
  ASSERT_EQ(memory.Location(), pxMemory);
  // 300 x 300 is 90,000 pixels, above the threshold, so the drop to 1 further down comes from the
  // file storage and not from the size.
  EXPECT_EQ(ResampleBandCount(memory), 4);
  TPxBitmap file;
  file.SetMinFileSize(0);  // every block goes to a temporary file
  ASSERT_TRUE(file.Allocate(300, 300, px24RGB));
  ASSERT_EQ(file.Location(), pxFile);
  EXPECT_EQ(ResampleBandCount(file), 1);
  EXPECT_EQ(ResampleVerticalBandCount(memory, memory), 4);
  EXPECT_EQ(ResampleVerticalBandCount(memory, file), 1);  // the target's rows share one buffer
  EXPECT_EQ(ResampleVerticalBandCount(file, memory), 1);
}

TEST(ThreadCores, CountedOnceAndCached) {
  SettingsGuard guard;
  PxGlobalSettings().DefaultCoresCount = -1;
  const int32_t n = ProcessorCoresCount();
  EXPECT_GE(n, 1);
  EXPECT_EQ(PxGlobalSettings().DefaultCoresCount.load(), n);
  PxGlobalSettings().DefaultCoresCount = 3;  // a cached value is not computed again
  EXPECT_EQ(ProcessorCoresCount(), 3);
}

// Each instance writes id + 1 to its own element, so threads share the log without a lock and 0
// marks a piece that did not run or failed. The log must be sized beforehand and outlive the pool.
class Recorder : public TPxExecutor {
 public:
  Recorder(bool thread, std::vector<int32_t>& log, int32_t id, bool fail = false)
      : TPxExecutor(thread), log_(log), id_(id), fail_(fail) {}
  void Execute() override {
    if (fail_) throw std::runtime_error("band " + std::to_string(id_) + " failed");
    log_[static_cast<std::size_t>(id_)] = id_ + 1;
  }

 private:
  std::vector<int32_t>& log_;
  int32_t id_;
  bool fail_;
};

TEST(ThreadPool, WithoutThreadRunsInsideAdd) {
  std::vector<int32_t> log(1, 0);
  TPxThreadPool pool;
  auto e = std::make_unique<Recorder>(false, log, 0);
  EXPECT_EQ(e->GetThread(), nullptr);
  pool.Add(std::move(e));
  EXPECT_EQ(log[0], 1);
  EXPECT_EQ(pool.Count(), 1);
  pool.Join();
  EXPECT_EQ(pool.Count(), 0);
}

TEST(ThreadPool, JoinWaitsForAllAndPassesOnTheFirstFailure) {
  std::vector<int32_t> log(4, 0);
  TPxThreadPool pool;
  for (int32_t i = 0; i < 4; ++i) pool.Add(std::make_unique<Recorder>(true, log, i, i == 1 || i == 3));
  try {
    pool.Join();
    FAIL() << "a failed band was taken for finished work";
  } catch (const std::runtime_error& e) {
    // Band 1 comes before band 3 in the list, so its failure is the one passed on, whichever ended
    // first.
    EXPECT_STREQ(e.what(), "band 1 failed");
  }
  EXPECT_EQ(pool.Count(), 0);
  // The 3 shows that the failure of band 1 does not keep a later band from running.
  EXPECT_EQ(log, (std::vector<int32_t>{1, 0, 3, 0}));
}

TEST(ThreadPool, DestructorWaitsWithoutJoin) {
  std::vector<int32_t> log(3, 0);
  {
    TPxThreadPool pool;
    // The last one fails; the destructor has to swallow that, as an exception leaving it would
    // terminate the program.
    for (int32_t i = 0; i < 3; ++i) pool.Add(std::make_unique<Recorder>(true, log, i, i == 2));
  }
  EXPECT_EQ(log, (std::vector<int32_t>{1, 2, 0}));
}

// Every target row is written by exactly one band, band 0 on the calling thread; the caller
// hears of every row once, in order, on its own thread.
TEST(ThreadVertical, BandsCoverTheRowsAndRowsAreDoneInOrder) {
  const int32_t cases[][2] = {{10, 4}, {3, 4}, {1, 2}, {7, 1}, {100, 3}};
  for (const auto& c : cases) {
    const int32_t height = c[0], T = c[1];
    std::vector<std::atomic<int32_t>> writes(static_cast<std::size_t>(height));
    std::vector<int32_t> done;
    const auto caller = std::this_thread::get_id();
    std::atomic<bool> callerBand{false};
    RunResampleVerticalPass(
        T, height,
        [&](int32_t StartY, int32_t RowCount, const std::function<void(int32_t)>& RowDone) {
          const bool onCaller = std::this_thread::get_id() == caller;
          // StartY alone does not tell band 0: with 1 row in 2 bands, both bands start at 0, but
          // height / T is 0 while band 1 has 1 row.
          EXPECT_EQ(onCaller, StartY == 0 && RowCount == height / T) << height << "/" << T;  // band 0
          if (onCaller) callerBand = true;
          for (int32_t y = StartY; y < StartY + RowCount; ++y) {
            ++writes[static_cast<std::size_t>(y)];
            if (RowDone) RowDone(y);
          }
        },
        [&](int32_t y) {
          EXPECT_EQ(std::this_thread::get_id(), caller);
          // The vector needs no lock because rows are reported on the calling thread.
          done.push_back(y);
        });
    EXPECT_TRUE(callerBand);
    for (const auto& w : writes) EXPECT_EQ(w.load(), 1) << height << "/" << T;
    std::vector<int32_t> all(static_cast<std::size_t>(height));
    for (int32_t y = 0; y < height; ++y) all[static_cast<std::size_t>(y)] = y;
    EXPECT_EQ(done, all) << height << "/" << T;
  }
}

TEST(ThreadVertical, WorkerFailureIsRaisedAfterAllBandsFinish) {
  std::atomic<int32_t> finished{0};
  std::vector<int32_t> done;
  EXPECT_THROW(RunResampleVerticalPass(
                   4, 40,
                   [&](int32_t StartY, int32_t RowCount, const std::function<void(int32_t)>& RowDone) {
                     // 40 rows in 4 bands start at 0, 10, 20 and 30, so this is band 1.
                     if (StartY == 10) throw std::runtime_error("band 1 failed");
                     for (int32_t y = StartY; y < StartY + RowCount; ++y)
                       if (RowDone) RowDone(y);
                     ++finished;
                   },
                   [&](int32_t y) { done.push_back(y); }),
               std::runtime_error);
  // Bands 0, 2 and 3; the count is final here because the pass joins its workers before it raises.
  EXPECT_EQ(finished.load(), 3);
  EXPECT_EQ(done.size(), 10u);  // band 0's rows only: the failed band's rows were never written
}

}  // namespace
}  // namespace pixmora
