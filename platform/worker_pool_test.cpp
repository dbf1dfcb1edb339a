#include "platform/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace pixmora {
namespace {

TEST(WorkerThreads, WorkRunsOnAWorkerAndItsFailureIsKept) {
  TPxWorkerPool pool;
  std::thread::id ran;
  auto job = pool.Run([&] { ran = std::this_thread::get_id(); });
  job->Wait();
  EXPECT_NE(ran, std::this_thread::get_id());
  EXPECT_EQ(job->Failure(), nullptr);

  auto failing = pool.Run([] { throw std::runtime_error("band failed"); });
  failing->Wait();
  ASSERT_NE(failing->Failure(), nullptr);
  EXPECT_THROW(std::rethrow_exception(failing->Failure()), std::runtime_error);
}

// Work handed over one piece after another runs on the same thread: nothing starts a thread again.
TEST(WorkerThreads, AThreadIsStartedOnceAndKept) {
  TPxWorkerPool pool;
  std::thread::id first;
  for (int i = 0; i < 20; ++i) {
    std::thread::id ran;
    pool.Run([&] { ran = std::this_thread::get_id(); })->Wait();
    if (i == 0) first = ran;
    EXPECT_EQ(ran, first) << i;
  }
  EXPECT_EQ(pool.Threads(), 1);
}

// Pieces of work that wait for each other all run at once, also when one hands over more work
// from inside: none waits in a queue behind another.
TEST(WorkerThreads, WorkNeverWaitsBehindOtherWork) {
  TPxWorkerPool pool;
  constexpr int kPieces = 8;
  std::atomic<int> arrived{0};
  std::atomic<bool> timedOut{false};
  const auto meet = [&] {
    ++arrived;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (arrived.load() < kPieces + 1)
      if (std::chrono::steady_clock::now() > until) {
        timedOut = true;
        return;
      } else {
        std::this_thread::yield();
      }
  };
  std::vector<std::shared_ptr<TPxWorkerPool::TJob>> jobs;
  for (int i = 0; i < kPieces - 1; ++i) jobs.push_back(pool.Run(meet));
  // The last piece hands the one more over itself and waits for it.
  jobs.push_back(pool.Run([&] {
    auto inner = pool.Run(meet);
    meet();
    inner->Wait();
  }));
  for (auto& job : jobs) job->Wait();
  EXPECT_FALSE(timedOut.load());
  EXPECT_EQ(arrived.load(), kPieces + 1);
  EXPECT_EQ(pool.Threads(), kPieces + 1);
}

}  // namespace
}  // namespace pixmora
