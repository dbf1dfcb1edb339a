#include "platform/heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace pixmora {
namespace {

TEST(Heap, FailureHookRefusesChosenRequestsWhileInstalled) {
  {
    const TScopedHeapFailure hook([](THeapKind kind, std::size_t size) { return kind == THeapKind::General && size > 10; });
    EXPECT_EQ(GeneralHeapAlloc(11), nullptr);
    void* small = GeneralHeapAlloc(10);
    void* global = GlobalHeapAlloc(11);
    EXPECT_NE(small, nullptr);
    EXPECT_NE(global, nullptr);
    GeneralHeapFree(small);
    GlobalHeapFree(global);
  }
  void* p = GeneralHeapAlloc(11);
  EXPECT_NE(p, nullptr);
  GeneralHeapFree(p);
}

TEST(Heap, GlobalHeapZeroFillsAndCountsWhatItHandsOut) {
  const std::size_t before = GlobalHeapInUse();
  auto* p = static_cast<uint8_t*>(GlobalHeapAlloc(5000));
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(std::all_of(p, p + 5000, [](uint8_t v) { return v == 0; }));
  EXPECT_GE(GlobalHeapInUse(), before + 5000);
  GlobalHeapFree(p);
  EXPECT_EQ(GlobalHeapInUse(), before);
}

TEST(Heap, GlobalHeapNeverPromisesMoreThanTheMachineHolds) {
  const std::size_t limit = GlobalHeapLimit();
  ASSERT_LT(limit, SIZE_MAX) << "the machine tells its memory";
  EXPECT_EQ(GlobalHeapAlloc(limit + 1), nullptr);
  EXPECT_EQ(GlobalHeapAlloc(SIZE_MAX), nullptr);
  // Two halves are more than the whole: the second is refused although each alone would fit.
  // The pages are never touched, so nothing is really taken from the machine.
  void* first = GlobalHeapAlloc(limit / 2 + 4096);
  if (first == nullptr) GTEST_SKIP() << "the system itself refuses half of its memory in one block";
  EXPECT_EQ(GlobalHeapAlloc(limit / 2 + 4096), nullptr);
  GlobalHeapFree(first);
}

// Sizes around the point where blocks get their own mapping and around the huge-page size:
// each block is zero, usable to its last byte, counted while held, and traced at one address.
// A dirty block of the same size freed just before must not show through.
TEST(Heap, GlobalHeapBlocksOfEverySizeAreZeroUsableAndCounted) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  const std::size_t sizes[] = {1, 4096, kMiB - 17, kMiB - 16, kMiB, 2 * kMiB - 16, 2 * kMiB, 18 * kMiB + 3};
  for (const std::size_t size : sizes) {
    auto* dirty = static_cast<uint8_t*>(GlobalHeapAlloc(size));
    ASSERT_NE(dirty, nullptr) << size;
    std::fill(dirty, dirty + size, uint8_t{0xA5});
    GlobalHeapFree(dirty);

    std::vector<std::pair<THeapEvent, void*>> events;
    const TScopedHeapTrace trace([&](THeapKind kind, THeapEvent event, void* block) {
      if (kind == THeapKind::GlobalZeroed) events.emplace_back(event, block);
    });
    const std::size_t before = GlobalHeapInUse();
    auto* p = static_cast<uint8_t*>(GlobalHeapAlloc(size));
    ASSERT_NE(p, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u) << size;
    EXPECT_TRUE(std::all_of(p, p + size, [](uint8_t v) { return v == 0; })) << size;
    p[0] = 1;
    p[size - 1] = 1;
    EXPECT_GE(GlobalHeapInUse(), before + size) << size;
    GlobalHeapFree(p);
    EXPECT_EQ(GlobalHeapInUse(), before) << size;
    ASSERT_EQ(events.size(), 2u) << size;
    EXPECT_EQ(events[0], std::make_pair(THeapEvent::Served, static_cast<void*>(p))) << size;
    EXPECT_EQ(events[1], std::make_pair(THeapEvent::Returned, static_cast<void*>(p))) << size;
  }
}

TEST(Heap, FailureHookRefusesLargeBlocksOfBothHeapsWithoutCountingThem) {
  constexpr std::size_t kSize = std::size_t{40} << 20;
  const std::size_t before = GlobalHeapInUse();
  {
    const TScopedHeapFailure hook([](THeapKind, std::size_t size) { return size >= kSize; });
    EXPECT_EQ(GlobalHeapAlloc(kSize), nullptr);
    EXPECT_EQ(GeneralHeapAlloc(kSize), nullptr);
    EXPECT_EQ(GlobalHeapInUse(), before);
  }
  // Without the hook the same large general block is served and writable end to end.
  auto* g = static_cast<uint8_t*>(GeneralHeapAlloc(kSize));
  ASSERT_NE(g, nullptr);
  std::fill(g, g + kSize, uint8_t{7});
  EXPECT_EQ(g[kSize - 1], 7);
  GeneralHeapFree(g);
}

}  // namespace
}  // namespace pixmora
