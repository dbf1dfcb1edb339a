#include "platform/heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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

}  // namespace
}  // namespace pixmora
