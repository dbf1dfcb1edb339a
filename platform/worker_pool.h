// The process's worker threads. A thread is started the first time work finds no idle one and is
// kept for the next piece of work, so that the resampler's bands and the scaler's helpers do not
// pay for starting threads on every call. Every piece of work starts at once on a thread of its
// own, as on a freshly started thread: the pool never queues work behind other work, so work
// that waits for other work cannot starve it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace pixmora {

class TPxWorkerPool {
 public:
  // A piece of work handed to the pool; Wait blocks until it has returned.
  class TJob {
   public:
    void Wait();
    // What the work ended with, if it threw (valid after Wait).
    std::exception_ptr Failure() const { return fFailure; }

   private:
    friend class TPxWorkerPool;
    std::function<void()> fWork;
    std::exception_ptr fFailure;
    std::mutex fMutex;
    std::condition_variable fDone;
    bool fFinished = false;
  };

  TPxWorkerPool() = default;
  ~TPxWorkerPool();  // stops the idle threads; work still running is waited for
  TPxWorkerPool(const TPxWorkerPool&) = delete;
  TPxWorkerPool& operator=(const TPxWorkerPool&) = delete;

  // Starts Work on an idle worker, or on a new one when none is idle. Throws std::system_error
  // when a new thread cannot be created (the work then does not run).
  std::shared_ptr<TJob> Run(std::function<void()> Work);

  // Threads started so far (idle or busy).
  int32_t Threads() const;

 private:
  void Serve();

  mutable std::mutex fMutex;
  std::condition_variable fWake;
  std::vector<std::shared_ptr<TJob>> fWaiting;  // handed over, not taken by a worker yet
  int32_t fIdle = 0;                            // workers waiting for work
  bool fStop = false;
  std::vector<std::thread> fThreads;
};

// The one pool of the process, created on first use.
TPxWorkerPool& WorkerPool();

}  // namespace pixmora
