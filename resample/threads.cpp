/*
 * Cuts the rows of a resample into contiguous bands and runs them on pooled workers or on the
 * calling thread. The band count comes from the image size, the settings and the cached core
 * count; the layout then gives each band its rows. Both pass runners put executors in a thread
 * pool, let the calling thread work or relay progress meanwhile, and join before they return. A
 * failure travels from the worker's job through the executor thread to the join, which rethrows
 * the first in list order.
 */
#include "resample/threads.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "image/global_settings.h"
#include "platform/system.h"

namespace pixmora {

// A cached -1 means not counted yet. A failed query stores 1, so it is not repeated.
int32_t ProcessorCoresCount() {
  auto& cached = PxGlobalSettings().DefaultCoresCount;
  if (cached.load() == -1) {
    int32_t cores = 1;
    if (const auto n = QueryPhysicalCoreCount(); n.has_value() && *n >= 1) cores = *n;
    cached.store(cores);
  }
  return cached.load();
}

// The pixel product is taken in 64 bits: 50,000 x 50,000 is 2.5 billion, which int32_t cannot
// hold.
int32_t ResampleThreadCount(int32_t Width, int32_t Height) {
  const auto& s = PxGlobalSettings();
  // One thread allowed needs no count of the cores, which reads two files per core.
  if (s.ImageProcMaxThreads <= 1 || static_cast<int64_t>(Width) * Height < s.ImageProcThreadsMinSize) return 1;
  return std::max(1, std::min(s.ImageProcMaxThreads, ProcessorCoresCount()));
}

int32_t ResampleBandCount(const TPxBaseBitmap& Source) {
  if (const auto* b = dynamic_cast<const TPxBitmap*>(&Source); b != nullptr && b->Location() == pxFile) return 1;
  return ResampleThreadCount(Source.Width(), Source.Height());
}

int32_t ResampleVerticalBandCount(const TPxBaseBitmap& Source, const TPxBaseBitmap& Target) {
  if (const auto* b = dynamic_cast<const TPxBitmap*>(&Target); b != nullptr && b->Location() == pxFile) return 1;
  return ResampleBandCount(Source);
}

// With 10 rows and T = 4, per is 2; after band 2 start is 6, so the last band gets 10 - 6 = 4
// rows. With T = 1 the switch at T - 2 never happens, but per is already the whole height.
std::vector<std::pair<int32_t, int32_t>> ResampleBandLayout(int32_t Height, int32_t T) {
  T = std::max(1, T);
  std::vector<std::pair<int32_t, int32_t>> bands;
  const int32_t per = Height / T;
  int32_t start = 0, count = per;
  for (int32_t t = 0; t < T; ++t) {
    bands.emplace_back(start, count);
    start += count;
    if (t == T - 2) count = Height - start;
  }
  return bands;
}

TPxExecutorThread::TPxExecutorThread(TPxExecutorFunc ExecFunc) : fExecFunc(std::move(ExecFunc)) {}

TPxExecutorThread::~TPxExecutorThread() { WaitFor(); }

void TPxExecutorThread::Start() {
  if (fStarted) return;
  fJob = WorkerPool().Run([this] { fExecFunc(); });
  fStarted = true;
}

void TPxExecutorThread::WaitFor() {
  if (!fJob) return;
  fJob->Wait();
  // The failure is kept before the job is dropped, so a later WaitFor returns at once and Failure
  // still answers.
  fFailure = fJob->Failure();
  fJob.reset();
}

TPxExecutor::TPxExecutor(bool execInThread) {
  // Execute is virtual, but the thread is created suspended; it starts in TPxThreadPool::Add, when
  // the derived object is complete.
  if (execInThread) fThread = std::make_unique<TPxExecutorThread>([this] { Execute(); });
}

TPxExecutor::~TPxExecutor() = default;

TPxThreadPool::~TPxThreadPool() {
  // Waits while the executors are still whole: a thread running on into their destruction would
  // call Execute on an object whose derived part is gone.
  WaitFor();
  fThreads.clear();
}

void TPxThreadPool::Add(std::unique_ptr<TPxExecutor> Thread) {
  TPxExecutor* e = Thread.get();
  // Stored before it starts, so the pool owns the executor even if Start throws. An executor
  // without a thread throws straight out of Add, not from Join.
  fThreads.push_back(std::move(Thread));
  if (TPxExecutorThread* t = e->GetThread())
    t->Start();
  else
    e->Execute();
}

void TPxThreadPool::WaitFor() {
  for (auto& e : fThreads)
    if (TPxExecutorThread* t = e->GetThread()) t->WaitFor();
}

void TPxThreadPool::Join() {
  std::exception_ptr failure;
  for (auto& e : fThreads) {
    if (TPxExecutorThread* t = e->GetThread()) {
      t->WaitFor();
      if (!failure) failure = t->Failure();
    }
  }
  fThreads.clear();
  if (failure) std::rethrow_exception(failure);
}

TResampleHorizThread::TResampleHorizThread(bool useThread, int32_t startY_, int32_t rowCount_,
                                           const TResampleHorizSharedFields& sharedFields_, int32_t threadIndex_)
    : TPxExecutor(useThread),
      sharedFields(sharedFields_),
      startY(startY_),
      rowCount(rowCount_),
      threadIndex(threadIndex_) {}

void TResampleHorizThread::Execute() {
  if (sharedFields.Band) sharedFields.Band(sharedFields, startY, rowCount, threadIndex);
}

namespace {

// Carries band 0's reports from its worker to the calling thread, in order.
class TProgressRelay {
 public:
  void Post(int32_t per) {
    {
      std::lock_guard lock(fMutex);
      fPending.push_back(per);
    }
    fReady.notify_one();
  }
  void Finish() {
    {
      std::lock_guard lock(fMutex);
      fFinished = true;
    }
    fReady.notify_one();
  }
  // Delivers every report until the band has finished.
  void Deliver(const TPxProgressEvent& OnProgress, TObject* Sender) {
    std::vector<int32_t> batch;
    for (;;) {
      bool finished;
      {
        std::unique_lock lock(fMutex);
        fReady.wait(lock, [&] { return fFinished || !fPending.empty(); });
        batch.swap(fPending);
        // Read under the same lock as the swap: once fFinished is seen, this batch holds the last
        // reports, and returning after it loses none.
        finished = fFinished;
      }
      for (int32_t per : batch) OnProgress(Sender, per);
      batch.clear();
      if (finished) return;
    }
  }

 private:
  std::mutex fMutex;
  std::condition_variable fReady;
  std::vector<int32_t> fPending;
  bool fFinished = false;
};

// Band 0 on a worker: reports go to the relay, which learns when the band ends (also by failure).
class TRelayedHorizThread : public TResampleHorizThread {
 public:
  TRelayedHorizThread(int32_t startY_, int32_t rowCount_, const TResampleHorizSharedFields& f, TProgressRelay& relay)
      : TResampleHorizThread(true, startY_, rowCount_, f, 0), fRelay(relay) {
    sharedFields.OnProgress = [&relay](TObject*, int32_t per) { relay.Post(per); };
  }
  void Execute() override {
    // Finish runs during unwinding too; if a throwing band skipped it, Deliver would wait forever.
    struct Done {
      TProgressRelay& r;
      ~Done() { r.Finish(); }
    } done{fRelay};
    TResampleHorizThread::Execute();
  }

 private:
  TProgressRelay& fRelay;
};

// A band of the vertical pass on a worker thread; it reports nothing.
class TResampleVertThread : public TPxExecutor {
 public:
  TResampleVertThread(int32_t startY, int32_t rowCount, const TResampleVertBand& band)
      : TPxExecutor(true), fStartY(startY), fRowCount(rowCount), fBand(band) {}
  void Execute() override { fBand(fStartY, fRowCount, {}); }

 private:
  int32_t fStartY, fRowCount;
  const TResampleVertBand& fBand;
};

}  // namespace

void RunResampleVerticalPass(int32_t T, int32_t DstHeight, const TResampleVertBand& Band,
                             const std::function<void(int32_t)>& RowDone) {
  const auto bands = ResampleBandLayout(DstHeight, std::max(1, T));
  TPxThreadPool pool;  // waits for the workers also when band 0 or a start fails
  for (std::size_t t = 1; t < bands.size(); ++t)
    if (bands[t].second > 0) pool.Add(std::make_unique<TResampleVertThread>(bands[t].first, bands[t].second, Band));
  // Band 0 runs even when it is empty: 3 rows in 4 bands leave it none, and band 3 does them all
  // on a worker.
  Band(bands[0].first, bands[0].second, RowDone);
  pool.Join();
  // Join has thrown by now if a worker failed. For 10 rows in 4 bands, band 0 has reported rows 0
  // and 1, and rows 2 to 9 follow here.
  if (RowDone)
    for (int32_t y = bands[0].first + bands[0].second; y < DstHeight; ++y) RowDone(y);
}

void RunResampleHorizontalPass(const TResampleHorizSharedFields& f, int32_t SrcHeight,
                               const std::function<void()>& WhileWaiting) {
  const int32_t T = std::max(1, f.ThreadsCount);
  // A single band runs on the calling thread inside Add and can report directly, so it needs no
  // relay.
  const bool relayed = T > 1 && static_cast<bool>(f.OnProgress);
  TProgressRelay relay;  // outlives the pool, whose threads may post to it
  TPxThreadPool pool;
  const auto bands = ResampleBandLayout(SrcHeight, T);
  for (int32_t t = 0; t < T; ++t) {
    const auto [start, count] = bands[static_cast<std::size_t>(t)];
    if (t == 0 && relayed)
      pool.Add(std::make_unique<TRelayedHorizThread>(start, count, f, relay));
    else
      pool.Add(std::make_unique<TResampleHorizThread>(T > 1, start, count, f, t));
  }
  // Reports that band 0 posts meanwhile queue up in the relay. With one band this runs after the
  // band has finished.
  if (WhileWaiting) WhileWaiting();
  if (relayed) relay.Deliver(f.OnProgress, f.Sender);
  pool.Join();
}

}  // namespace pixmora
