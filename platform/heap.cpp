#include "platform/heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/sysinfo.h>
#include <unistd.h>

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

// What the global heap has handed out, counted in the bytes each block really holds (usable
// size or mapping length) so a free takes back exactly what its allocation added.
std::atomic<std::size_t>& GlobalInUse() {
  static std::atomic<std::size_t> bytes{0};
  return bytes;
}

// Every global block starts with this header; the caller sees the bytes after it. 16 bytes
// keep the alignment calloc gives.
struct TGlobalHeader {
  std::size_t length;  // calloc: usable size; mapping: whole mapping length
  std::size_t mapped;  // kMapped when the block is its own mapping
};
static_assert(sizeof(TGlobalHeader) == 16);
constexpr std::size_t kMapped = 0x4D415050;  // any value calloc blocks never carry (they carry 0)

// From this size on a block gets its own mapping: fresh anonymous pages are already zero, so
// nothing has to clear them, and unmapping gives them straight back. Smaller blocks stay on
// calloc, where a mapping per block would waste pages and system calls.
constexpr std::size_t kMapThreshold = std::size_t{1} << 20;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t PageSize() {
  static const std::size_t page = [] {
    const long p = ::sysconf(_SC_PAGESIZE);
    return p > 0 ? static_cast<std::size_t>(p) : std::size_t{4096};
  }();
  return page;
}

// A zero-filled mapping of at least `size` bytes; its length goes to `length`. Blocks of a huge
// page or more start on a huge-page boundary and ask for transparent huge pages: one fault per
// 2 MiB instead of 512 and a far cheaper unmap. Where the kernel has none, the advice fails and
// the block simply keeps small pages.
void* MapZeroed(std::size_t size, std::size_t& length) {
  const std::size_t page = PageSize();
  if (size > SIZE_MAX - kHugePage - page) return nullptr;
  length = (size + page - 1) / page * page;
  if (length < kHugePage) {
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
  }
  // Reserve a huge page more, then trim both ends so the block begins on the boundary.
  const std::size_t reserve = length + kHugePage;
  void* raw = ::mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~(std::uintptr_t{kHugePage} - 1);
  if (aligned > start) ::munmap(raw, aligned - start);
  const std::size_t tail = reserve - (aligned - start) - length;
  if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + length), tail);
  void* p = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  ::madvise(p, length, MADV_HUGEPAGE);
#endif
  return p;
}

// malloc gives blocks of this size and more their own fresh mapping every time (it never
// raises its mapping threshold past it), so they pay a fault per small page on first touch and
// per page again on unmap. Huge pages for the whole huge pages inside such a block cut both;
// smaller blocks usually come from re-used, already faulted heap memory and are left alone.
constexpr std::size_t kGeneralHugeAdvice = std::size_t{32} << 20;

void AdviseHugePages([[maybe_unused]] void* p, [[maybe_unused]] std::size_t size) {
#ifdef MADV_HUGEPAGE
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t first = (start + kHugePage - 1) & ~(std::uintptr_t{kHugePage} - 1);
  const std::uintptr_t last = (start + size) & ~(std::uintptr_t{kHugePage} - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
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
  if (p != nullptr && size >= kGeneralHugeAdvice) AdviseHugePages(p, size);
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
  if (size > SIZE_MAX - sizeof(TGlobalHeader)) return nullptr;
  const std::size_t total = size + sizeof(TGlobalHeader);
  TGlobalHeader* h = nullptr;
  if (total >= kMapThreshold) {
    std::size_t length = 0;
    h = static_cast<TGlobalHeader*>(MapZeroed(total, length));
    if (h == nullptr) return nullptr;
    h->length = length;
    h->mapped = kMapped;
  } else {
    h = static_cast<TGlobalHeader*>(std::calloc(total, 1));
    if (h == nullptr) return nullptr;
    h->length = ::malloc_usable_size(h);
  }
  GlobalInUse().fetch_add(h->length);
  void* p = h + 1;
  Trace(THeapKind::GlobalZeroed, THeapEvent::Served, p);
  return p;
}

void GlobalHeapFree(void* p) noexcept {
  if (p == nullptr) return;
  Trace(THeapKind::GlobalZeroed, THeapEvent::Returned, p);
  TGlobalHeader* h = static_cast<TGlobalHeader*>(p) - 1;
  const std::size_t length = h->length;
  GlobalInUse().fetch_sub(length);
  if (h->mapped == kMapped)
    ::munmap(h, length);
  else
    std::free(h);
}

}  // namespace pixmora
