// Pixel blocks: the three allocators with the hidden heap byte, and fragment sets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pixmora {

enum TPxMemoryAllocator : int32_t { pxmaVCL = 0, pxmaSystem, pxmaAuto };

// Blocks above this size go to the global heap under pxmaAuto.
inline constexpr std::size_t AutoAllocatorThreshold = 0xFFFFF;

// A block from the heap the allocator chooses. One hidden leading byte records which heap
// served it so PxFreeBlock returns it there. nullptr when no heap can serve it.
void* PxAllocBlock(std::size_t size, TPxMemoryAllocator allocator) noexcept;
void PxFreeBlock(void* block) noexcept;

// Fragmented storage: count blocks of RowsPerFragment rows each, zero-filled, from the
// global heap. Empty (Count() == 0) when no layout could be had.
class TPxFragments {
 public:
  TPxFragments() = default;
  ~TPxFragments() { Release(); }
  TPxFragments(TPxFragments&& other) noexcept { *this = std::move(other); }
  TPxFragments& operator=(TPxFragments&& other) noexcept;
  TPxFragments(const TPxFragments&) = delete;
  TPxFragments& operator=(const TPxFragments&) = delete;

  // Tries 4, 8, 16 ... fragments; gives up when a fragment would drop below 10 MiB with more
  // than four of them, or when the count reaches the height.
  bool Allocate(int64_t row_len, int32_t height);
  void Release() noexcept;

  int32_t Count() const { return static_cast<int32_t>(fBlocks.size()); }
  int32_t RowsPerFragment() const { return fRowsPerFragment; }
  uint8_t* Fragment(int32_t i) const { return fBlocks[static_cast<std::size_t>(i)]; }
  uint8_t* Row(int32_t row, int64_t row_len) const {
    return fBlocks[static_cast<std::size_t>(row / fRowsPerFragment)] +
           static_cast<int64_t>(row % fRowsPerFragment) * row_len;
  }

 private:
  std::vector<uint8_t*> fBlocks;
  int32_t fRowsPerFragment = 0;
};

}  // namespace pixmora
