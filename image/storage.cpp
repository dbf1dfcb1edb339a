/*
 * Provides raw memory for pixels, either as one block or as a set of equally sized fragments. A
 * block is preceded by 16 bytes, the last of which names the heap that served it; PxFreeBlock
 * reads that byte, so it may be given only pointers from PxAllocBlock. Fragments carry no such
 * byte, because they come from the global heap and Release returns them there.
 */
#include "image/storage.h"

#include <cstdint>
#include <exception>
#include <utility>

#include "image/global_settings.h"
#include "platform/heap.h"

namespace pixmora {
namespace {

// The hidden leading byte: which heap served the block.
constexpr uint8_t kGeneralHeap = 1;
constexpr uint8_t kGlobalHeap = 2;
constexpr std::size_t kHeader = 16;  // keeps the block's own alignment for what follows the byte

void* Tag(void* raw, uint8_t heap) {
  if (raw == nullptr) return nullptr;
  auto* p = static_cast<uint8_t*>(raw);
  // Stored at raw + 15, directly before the address the caller gets.
  p[kHeader - 1] = heap;
  return p + kHeader;
}

constexpr std::size_t kFragmentMinSize = 10485760;  // 10 MiB

}  // namespace

void* PxAllocBlock(std::size_t size, TPxMemoryAllocator allocator) noexcept {
  // Without this test size + 16 could wrap to a tiny total and yield a block far too small.
  if (size > SIZE_MAX - kHeader) return nullptr;
  const std::size_t total = size + kHeader;
  switch (allocator) {
    case pxmaVCL:
      return Tag(GeneralHeapAlloc(total), kGeneralHeap);
    case pxmaSystem:
      return Tag(GlobalHeapAlloc(total), kGlobalHeap);
    case pxmaAuto:
    default:
      if (size > AutoAllocatorThreshold) return Tag(GlobalHeapAlloc(total), kGlobalHeap);
      if (void* p = GeneralHeapAlloc(total)) return Tag(p, kGeneralHeap);
      return Tag(GlobalHeapAlloc(total), kGlobalHeap);
  }
}

void PxFreeBlock(void* block) noexcept {
  if (block == nullptr) return;
  uint8_t* raw = static_cast<uint8_t*>(block) - kHeader;
  if (raw[kHeader - 1] == kGlobalHeap)
    GlobalHeapFree(raw);
  else
    GeneralHeapFree(raw);
}

TPxFragments& TPxFragments::operator=(TPxFragments&& other) noexcept {
  if (this != &other) {
    Release();
    fBlocks = std::move(other.fBlocks);
    fRowsPerFragment = other.fRowsPerFragment;
    // A vector that was moved from by assignment need not be empty; clearing it leaves each block
    // with one owner, so it is freed once.
    other.fBlocks.clear();
    other.fRowsPerFragment = 0;
  }
  return *this;
}

bool TPxFragments::Allocate(int64_t row_len, int32_t height) {
  Release();
  if (!PxGlobalSettings().AutoFragmentBitmap || row_len <= 0 || height <= 0) return false;
  int64_t count = 4;
  for (;;) {
    // Rounded up so that the fragments cover the full height: 10 rows in 4 fragments need 3 rows
    // each.
    const int64_t rows = (height + count - 1) / count;
    // Tested by division before multiplying, as the product itself could overflow. rows is at
    // least 1 here.
    if (row_len > INT64_MAX / rows) return false;
    const int64_t size = row_len * rows;
    if (size < static_cast<int64_t>(kFragmentMinSize) && count > 4) return false;
    if (static_cast<uint64_t>(size) > SIZE_MAX) return false;
    // A round whose fragments together exceed what the global heap can ever hand out fails
    // without asking for them.
    bool ok = static_cast<uint64_t>(count) <= GlobalHeapLimit() / static_cast<std::size_t>(size);
    if (ok) {
      try {
        fBlocks.reserve(static_cast<std::size_t>(count));
      } catch (const std::exception&) {
        return false;
      }
    }
    for (int64_t i = 0; ok && i < count; ++i) {
      auto* b = static_cast<uint8_t*>(GlobalHeapAlloc(static_cast<std::size_t>(size)));
      if (b == nullptr) {
        ok = false;
        break;
      }
      fBlocks.push_back(b);  // within the reserved capacity: cannot throw
    }
    if (ok) {
      fRowsPerFragment = static_cast<int32_t>(rows);
      return true;
    }
    // Fragments obtained in a failed round go back before the next one, which would otherwise add
    // to them and compete with them for memory.
    Release();
    count *= 2;
    if (count >= height) return false;
  }
}

void TPxFragments::Release() noexcept {
  for (uint8_t* b : fBlocks) GlobalHeapFree(b);
  fBlocks.clear();
  fRowsPerFragment = 0;
}

}  // namespace pixmora
