// The parallel passes: how many bands a resample uses, the executor / thread-pool facility
// that runs them, and the band runners of the kernel resampler's horizontal and vertical passes.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "image/bitmap.h"
#include "image/types.h"
#include "platform/worker_pool.h"
#include "resample/work_bitmap.h"

namespace pixmora {

// Physical processor cores, computed once per process and kept in
// PxGlobalSettings().DefaultCoresCount; any failure gives 1.
int32_t ProcessorCoresCount();

// Bands for a source of that size: 1 below ImageProcThreadsMinSize pixels, else
// Min(ImageProcMaxThreads, ProcessorCoresCount()); never below 1.
int32_t ResampleThreadCount(int32_t Width, int32_t Height);

// Bands for this source: 1 when its rows live in a file (one shared row buffer), else by size.
int32_t ResampleBandCount(const TPxBaseBitmap& Source);

// Bands of the vertical pass: those of the horizontal pass (ResampleBandCount(Source)), but 1
// when the target's rows live in a file, whose row access goes through one shared buffer.
int32_t ResampleVerticalBandCount(const TPxBaseBitmap& Source, const TPxBaseBitmap& Target);

// (first row, row count) of each of T bands over Height rows: Height div T rows each, the last
// band the rest.
std::vector<std::pair<int32_t, int32_t>> ResampleBandLayout(int32_t Height, int32_t T);

using TPxExecutorFunc = std::function<void()>;

// A thread that runs fExecFunc once: a worker of the process's pool (platform/worker_pool), so
// that no band starts a thread of its own. Created suspended; waits on destruction.
class TPxExecutorThread {
 public:
  explicit TPxExecutorThread(TPxExecutorFunc ExecFunc);
  ~TPxExecutorThread();
  TPxExecutorThread(const TPxExecutorThread&) = delete;
  TPxExecutorThread& operator=(const TPxExecutorThread&) = delete;
  void Start();    // once; throws std::system_error when no worker can be started
  void WaitFor();  // blocks until fExecFunc has returned; no effect before Start
  // The exception fExecFunc ended with, if any (valid after WaitFor).
  std::exception_ptr Failure() const { return fFailure; }

 private:
  TPxExecutorFunc fExecFunc;
  std::shared_ptr<TPxWorkerPool::TJob> fJob;
  std::exception_ptr fFailure;
  bool fStarted = false;
};

// One piece of work, run on a thread of its own or on the caller's thread. A thread must be
// waited for (TPxThreadPool::Join) before the executor is destroyed.
class TPxExecutor {
 public:
  explicit TPxExecutor(bool execInThread);
  virtual ~TPxExecutor();
  TPxExecutor(const TPxExecutor&) = delete;
  TPxExecutor& operator=(const TPxExecutor&) = delete;
  virtual void Execute() = 0;
  TPxExecutorThread* GetThread() const { return fThread.get(); }

 private:
  std::unique_ptr<TPxExecutorThread> fThread;
};

// Owns the executors added to it. Add starts an executor's thread, or runs it at once on the
// calling thread when it has none.
class TPxThreadPool {
 public:
  TPxThreadPool() = default;
  ~TPxThreadPool();  // waits for and frees what is left, without passing failures on
  TPxThreadPool(const TPxThreadPool&) = delete;
  TPxThreadPool& operator=(const TPxThreadPool&) = delete;

  void Add(std::unique_ptr<TPxExecutor> Thread);
  // Waits for every thread in list order and frees every executor; then passes on the first
  // failure of a thread, so a band that broke off is never taken for finished work.
  void Join();
  // Waits only.
  void WaitFor();
  TPxExecutor* Threads(int32_t idx) const { return fThreads[static_cast<std::size_t>(idx)].get(); }
  int32_t Count() const { return static_cast<int32_t>(fThreads.size()); }

 private:
  std::vector<std::unique_ptr<TPxExecutor>> fThreads;
};

struct TResampleHorizSharedFields;
// The horizontal band operation: fills rows StartY ... StartY + RowCount - 1 of Work.
using TResampleHorizBand =
    std::function<void(const TResampleHorizSharedFields& f, int32_t StartY, int32_t RowCount, int32_t ThreadIndex)>;

// One value per resample, copied into every band; it owns nothing it points to. The column
// tables a band reads travel in its Band operation.
struct TResampleHorizSharedFields {
  int32_t ThreadsCount = 1;
  TPxWorkBitmap* Work = nullptr;
  double per1 = 0;
  TPxProgressEvent OnProgress;
  TObject* Sender = nullptr;
  TResampleHorizBand Band;  // what a band runs
};

class TResampleHorizThread : public TPxExecutor {
 public:
  TResampleHorizThread(bool useThread, int32_t startY_, int32_t rowCount_,
                       const TResampleHorizSharedFields& sharedFields_, int32_t threadIndex_);
  void Execute() override;

  TResampleHorizSharedFields sharedFields;
  int32_t startY;
  int32_t rowCount;
  int32_t threadIndex;
};

// Runs the horizontal pass in f.ThreadsCount bands over SrcHeight rows and returns when every
// band is done. With several bands the calling thread, which waits anyway, runs WhileWaiting
// once all bands are started (work of its own that needs no band's rows) and relays band 0's
// progress reports. A failure of any band is raised here after all bands have been joined.
void RunResampleHorizontalPass(const TResampleHorizSharedFields& f, int32_t SrcHeight,
                               const std::function<void()>& WhileWaiting = {});

// The vertical band operation: writes target rows StartY ... StartY + RowCount - 1 and, when
// RowDone is set, calls it after each of them.
using TResampleVertBand =
    std::function<void(int32_t StartY, int32_t RowCount, const std::function<void(int32_t)>& RowDone)>;

// Runs the vertical pass in T bands over DstHeight target rows (ResampleBandLayout): bands
// 1 ... T - 1 on worker threads, band 0 on the calling thread, which calls RowDone(y) after
// each of its rows; once every band has finished it calls RowDone for the other rows. So
// RowDone sees every row once, in increasing order, on the calling thread. A failure of any
// band is raised here after all bands have been joined; RowDone is then not called for the
// rows of the workers.
void RunResampleVerticalPass(int32_t T, int32_t DstHeight, const TResampleVertBand& Band,
                             const std::function<void(int32_t)>& RowDone);

}  // namespace pixmora
