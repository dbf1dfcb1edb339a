/*
 * Combines a processor test with one process-wide atomic flag, which the environment initialises
 * and setters change later.
 */
#include "platform/vector_paths.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace pixmora {
namespace {

bool SwitchedOffByEnvironment() {
  const char* v = std::getenv("PIXMORA_NOVECTOR");
  return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
}

std::atomic<bool>& Switch() {
  // Initialised on the first call, thread-safely; later changes to the environment have no effect.
  static std::atomic<bool> on{!SwitchedOffByEnvironment()};
  return on;
}

}  // namespace

bool CpuHasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
#else
  return false;
#endif
}

bool VectorPathsEnabled() { return CpuHasAvx2() && Switch().load(std::memory_order_relaxed); }

void SetVectorPaths(bool on) { Switch().store(on, std::memory_order_relaxed); }

// Saves the raw flag, not VectorPathsEnabled(), which would record false on a processor without
// AVX2 even with the switch on.
TPxVectorPathsScope::TPxVectorPathsScope(bool on) : fPrevious(Switch().load(std::memory_order_relaxed)) {
  SetVectorPaths(on);
}

TPxVectorPathsScope::~TPxVectorPathsScope() { SetVectorPaths(fPrevious); }

}  // namespace pixmora
