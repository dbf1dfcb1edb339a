#include "platform/heap.h"

#include <cstdlib>
#include <mutex>

namespace pixmora {
namespace {

// The hook is test scaffolding only; a mutex keeps worker threads that allocate safe.
std::mutex& HookMutex() {
  static std::mutex m;
  return m;
}
THeapFailureHook& Hook() {
  static THeapFailureHook h;
  return h;
}

bool ShouldFail(THeapKind kind, std::size_t size) {
  std::lock_guard lock(HookMutex());
  return Hook() && Hook()(kind, size);
}

}  // namespace

void SetHeapFailureHook(THeapFailureHook hook) {
  std::lock_guard lock(HookMutex());
  Hook() = std::move(hook);
}

void* GeneralHeapAlloc(std::size_t size) noexcept {
  if (ShouldFail(THeapKind::General, size)) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

void GeneralHeapFree(void* p) noexcept { std::free(p); }

void* GlobalHeapAlloc(std::size_t size) noexcept {
  if (ShouldFail(THeapKind::GlobalZeroed, size)) return nullptr;
  return std::calloc(size == 0 ? 1 : size, 1);
}

void GlobalHeapFree(void* p) noexcept { std::free(p); }

}  // namespace pixmora
