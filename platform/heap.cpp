#include "platform/heap.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace pixmora {
namespace {

// The hooks are test scaffolding only. The flag keeps the ordinary path free of the lock;
// the mutex keeps worker threads that allocate safe while a test has a hook installed.
struct THooks {
  std::mutex mutex;
  std::atomic<bool> any{false};
  THeapFailureHook failure;
  THeapTraceHook trace;
};

THooks& Hooks() {
  static THooks hooks;
  return hooks;
}

void Refresh(THooks& h) { h.any.store(static_cast<bool>(h.failure) || static_cast<bool>(h.trace)); }

bool ShouldFail(THeapKind kind, std::size_t size) {
  THooks& h = Hooks();
  if (!h.any.load(std::memory_order_relaxed)) return false;
  std::lock_guard lock(h.mutex);
  return h.failure && h.failure(kind, size);
}

void Trace(THeapKind kind, THeapEvent event, void* block) {
  THooks& h = Hooks();
  if (block == nullptr || !h.any.load(std::memory_order_relaxed)) return;
  std::lock_guard lock(h.mutex);
  if (h.trace) h.trace(kind, event, block);
}

}  // namespace

void SetHeapFailureHook(THeapFailureHook hook) {
  THooks& h = Hooks();
  std::lock_guard lock(h.mutex);
  h.failure = std::move(hook);
  Refresh(h);
}

void SetHeapTraceHook(THeapTraceHook hook) {
  THooks& h = Hooks();
  std::lock_guard lock(h.mutex);
  h.trace = std::move(hook);
  Refresh(h);
}

void* GeneralHeapAlloc(std::size_t size) noexcept {
  if (ShouldFail(THeapKind::General, size)) return nullptr;
  void* p = std::malloc(size == 0 ? 1 : size);
  Trace(THeapKind::General, THeapEvent::Served, p);
  return p;
}

void GeneralHeapFree(void* p) noexcept {
  Trace(THeapKind::General, THeapEvent::Returned, p);
  std::free(p);
}

void* GlobalHeapAlloc(std::size_t size) noexcept {
  if (ShouldFail(THeapKind::GlobalZeroed, size)) return nullptr;
  void* p = std::calloc(size == 0 ? 1 : size, 1);
  Trace(THeapKind::GlobalZeroed, THeapEvent::Served, p);
  return p;
}

void GlobalHeapFree(void* p) noexcept {
  Trace(THeapKind::GlobalZeroed, THeapEvent::Returned, p);
  std::free(p);
}

}  // namespace pixmora
