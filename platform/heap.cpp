#include "platform/heap.h"

#include <malloc.h>
#include <sys/sysinfo.h>

#include <atomic>
#include <cstdint>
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

// What the global heap has handed out, counted in usable bytes so a free takes back exactly
// what its allocation added.
std::atomic<std::size_t>& GlobalInUse() {
  static std::atomic<std::size_t> bytes{0};
  return bytes;
}

}  // namespace

std::size_t GlobalHeapLimit() noexcept {
  static const std::size_t limit = [] {
    struct sysinfo info {};
    if (::sysinfo(&info) != 0 || info.mem_unit == 0) return SIZE_MAX;
    const unsigned __int128 total =
        (static_cast<unsigned __int128>(info.totalram) + info.totalswap) * info.mem_unit;
    return total > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(total);
  }();
  return limit;
}

std::size_t GlobalHeapInUse() noexcept { return GlobalInUse().load(); }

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
  const std::size_t limit = GlobalHeapLimit();
  if (size > limit || GlobalInUse().load() > limit - size) return nullptr;
  void* p = std::calloc(size == 0 ? 1 : size, 1);
  if (p == nullptr) return nullptr;
  GlobalInUse().fetch_add(::malloc_usable_size(p));
  Trace(THeapKind::GlobalZeroed, THeapEvent::Served, p);
  return p;
}

void GlobalHeapFree(void* p) noexcept {
  if (p == nullptr) return;
  Trace(THeapKind::GlobalZeroed, THeapEvent::Returned, p);
  GlobalInUse().fetch_sub(::malloc_usable_size(p));
  std::free(p);
}

}  // namespace pixmora
