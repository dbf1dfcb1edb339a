#include "platform/worker_pool.h"

#include <utility>

namespace pixmora {

void TPxWorkerPool::TJob::Wait() {
  std::unique_lock lock(fMutex);
  fDone.wait(lock, [this] { return fFinished; });
}

TPxWorkerPool::~TPxWorkerPool() {
  {
    const std::lock_guard lock(fMutex);
    fStop = true;
  }
  fWake.notify_all();
  for (std::thread& t : fThreads)
    if (t.get_id() == std::this_thread::get_id())
      t.detach();  // the process ends from a piece of work: that thread cannot wait for itself
    else
      t.join();
}

std::shared_ptr<TPxWorkerPool::TJob> TPxWorkerPool::Run(std::function<void()> Work) {
  auto job = std::make_shared<TJob>();
  job->fWork = std::move(Work);
  std::unique_lock lock(fMutex);
  fWaiting.push_back(job);
  // Every job waiting has an idle worker of its own; otherwise one more thread.
  if (static_cast<std::size_t>(fIdle) < fWaiting.size()) {
    try {
      fThreads.emplace_back([this] { Serve(); });
    } catch (...) {
      fWaiting.pop_back();
      throw;
    }
  }
  lock.unlock();
  fWake.notify_one();
  return job;
}

int32_t TPxWorkerPool::Threads() const {
  const std::lock_guard lock(fMutex);
  return static_cast<int32_t>(fThreads.size());
}

void TPxWorkerPool::Serve() {
  std::unique_lock lock(fMutex);
  ++fIdle;
  for (;;) {
    fWake.wait(lock, [this] { return fStop || !fWaiting.empty(); });
    if (fWaiting.empty()) return;  // stopping
    --fIdle;
    std::shared_ptr<TJob> job = std::move(fWaiting.front());
    fWaiting.erase(fWaiting.begin());
    lock.unlock();
    try {
      job->fWork();
    } catch (...) {
      job->fFailure = std::current_exception();
    }
    job->fWork = nullptr;  // what the work holds goes before anyone hears it is done
    lock.lock();
    // Idle again before the waiter hears of it, so that work it hands over next finds this thread.
    ++fIdle;
    {
      const std::lock_guard done(job->fMutex);
      job->fFinished = true;
    }
    job->fDone.notify_all();
  }
}

TPxWorkerPool& WorkerPool() {
  static TPxWorkerPool pool;
  return pool;
}

}  // namespace pixmora
