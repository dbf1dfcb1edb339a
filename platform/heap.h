// The two heaps the pixel storage draws from: the general-purpose heap and the
// operating system's zero-filled global heap. Tests can make chosen requests fail and
// watch which heap serves and takes back each block.
#pragma once

#include <cstddef>
#include <functional>

namespace pixmora {

enum class THeapKind { General, GlobalZeroed };

// General-purpose heap (malloc); nullptr on failure.
void* GeneralHeapAlloc(std::size_t size) noexcept;
void GeneralHeapFree(void* p) noexcept;

// Global heap, zero-filled; nullptr on failure. Blocks of 1 MiB and more are fresh mappings
// (already zero, on transparent huge pages where the kernel has them), smaller ones calloc's.
// Like a committing heap it hands out at most GlobalHeapLimit() bytes at a time: the system
// would otherwise promise address space it cannot back and end the process on first use.
void* GlobalHeapAlloc(std::size_t size) noexcept;
void GlobalHeapFree(void* p) noexcept;
// Physical memory plus swap; SIZE_MAX when the system does not tell.
std::size_t GlobalHeapLimit() noexcept;
// Bytes the global heap has handed out and not yet taken back.
std::size_t GlobalHeapInUse() noexcept;

// Test hook: when set, every request first asks it; returning true makes the request fail.
using THeapFailureHook = std::function<bool(THeapKind kind, std::size_t size)>;
void SetHeapFailureHook(THeapFailureHook hook);

// Test hook: told of every block a heap served (Served) and every block handed back to it
// (Returned), with the block's address as that heap knows it.
enum class THeapEvent { Served, Returned };
using THeapTraceHook = std::function<void(THeapKind kind, THeapEvent event, void* block)>;
void SetHeapTraceHook(THeapTraceHook hook);

// Installs a failure hook for its lifetime (tests only).
class TScopedHeapFailure {
 public:
  explicit TScopedHeapFailure(THeapFailureHook hook) { SetHeapFailureHook(std::move(hook)); }
  ~TScopedHeapFailure() { SetHeapFailureHook(nullptr); }
  TScopedHeapFailure(const TScopedHeapFailure&) = delete;
  TScopedHeapFailure& operator=(const TScopedHeapFailure&) = delete;
};

// Installs a trace hook for its lifetime (tests only).
class TScopedHeapTrace {
 public:
  explicit TScopedHeapTrace(THeapTraceHook hook) { SetHeapTraceHook(std::move(hook)); }
  ~TScopedHeapTrace() { SetHeapTraceHook(nullptr); }
  TScopedHeapTrace(const TScopedHeapTrace&) = delete;
  TScopedHeapTrace& operator=(const TScopedHeapTrace&) = delete;
};

}  // namespace pixmora
