/*
 * Checks contributor lists against worked weights for small sizes, then rules that hold for every
 * kernel filter: pixels inside the source, no zero weights, and a refusal when the lists would be
 * too large. Lists come from BuildContributorLists, which derives the scale, checks the total size
 * and then builds one list per target sample. Only the first n entries of a list are taps, so the
 * tests read them through InUse.
 */
#include "resample/contributors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/types.h"

namespace pixmora {
namespace {

using Taps = std::vector<TContributor>;

// p is sized to its capacity up front; entries from n on are zero filler and would spoil a
// comparison.
Taps InUse(const TCList& l) { return Taps(l.p.begin(), l.p.begin() + l.n); }

// One target sample's expected list. The capacity is trunc(2 * width + 1), where width is the
// kernel's support, divided by the scale for a reduction.
struct ListCase {
  const char* name;
  TResampleFilter filter;
  int32_t src, dst, index;
  Taps taps;
  std::size_t capacity;
};

TEST(Contributors, ListsAndWeights) {
  // For 4->2 the scale is 1/3 and the width 3, so column 0 looks at samples -3 to 3. The weights
  // 256 / 3 * (1 - d / 3) round to 85, 57 and 28 for distances 0, 1 and 2, and the zeros at
  // distance 3 are dropped. Samples -1 and -2 mirror to 1 and 2, and repeated pixels are not
  // merged. On the right, sample 4 mirrors to 2 * 4 - 1 - 4 = 3, so the last sample repeats while
  // the first does not.
  const ListCase cases[] = {
      {"triangle 4->2 col 0", rfTriangle, 4, 2, 0, {{2, 28}, {1, 57}, {0, 85}, {1, 57}, {2, 28}}, 7},
      {"triangle 4->2 col 1", rfTriangle, 4, 2, 1, {{1, 28}, {2, 57}, {3, 85}, {3, 57}, {2, 28}}, 7},
      {"triangle 2->4 col 0", rfTriangle, 2, 4, 0, {{0, 256}}, 3},
      {"triangle 2->4 col 1", rfTriangle, 2, 4, 1, {{0, 171}, {1, 85}}, 3},
      {"triangle 2->4 col 2", rfTriangle, 2, 4, 2, {{0, 85}, {1, 171}}, 3},
      {"triangle 2->4 col 3", rfTriangle, 2, 4, 3, {{1, 256}}, 3},
      {"nearest 3->5 col 0", rfNearest, 3, 5, 0, {{0, 256}}, 3},
      {"nearest 3->5 col 1 (halfway takes the lower)", rfNearest, 3, 5, 1, {{0, 256}}, 3},
      {"nearest 3->5 col 2", rfNearest, 3, 5, 2, {{1, 256}}, 3},
      {"nearest 3->5 col 3", rfNearest, 3, 5, 3, {{1, 256}}, 3},
      {"nearest 3->5 col 4", rfNearest, 3, 5, 4, {{2, 256}}, 3},
      {"mitchell 3->5 col 0", rfMitchell, 3, 5, 0, {{1, 14}, {0, 228}, {1, 14}}, 5},
      {"mitchell 3->5 col 1", rfMitchell, 3, 5, 1, {{1, -9}, {0, 137}, {1, 137}, {2, -9}}, 5},
      {"mitchell 3->5 col 2", rfMitchell, 3, 5, 2, {{0, 14}, {1, 228}, {2, 14}}, 5},
      {"mitchell 3->5 col 3", rfMitchell, 3, 5, 3, {{0, -9}, {1, 137}, {2, 137}, {2, -9}}, 5},
      {"mitchell 3->5 col 4", rfMitchell, 3, 5, 4, {{1, 14}, {2, 228}, {2, 14}}, 5},
      {"bell 5->2 col 0",
       rfBell, 5, 2, 0,
       {{4, 2}, {4, 8}, {3, 18}, {2, 32}, {1, 44}, {0, 48}, {1, 44}, {2, 32}, {3, 18}, {4, 8}, {4, 2}},
       13},
      {"1-wide target folds at the left edge",
       rfTriangle, 4, 1, 0,
       {{3, 16}, {2, 32}, {1, 48}, {0, 64}, {1, 48}, {2, 32}, {3, 16}},
       9},
      // Same width: one tap of 256, or the filter's own blur.
      {"same width triangle", rfTriangle, 5, 5, 2, {{2, 256}}, 3},
      {"same width hermite", rfHermite, 5, 5, 2, {{2, 256}}, 3},
      {"same width bell", rfBell, 5, 5, 2, {{1, 32}, {2, 192}, {3, 32}}, 4},
      {"same width bspline", rfBSpline, 5, 5, 2, {{1, 43}, {2, 171}, {3, 43}}, 5},
      {"same width lanczos3", rfLanczos3, 5, 5, 2, {{2, 256}}, 7},
      {"same width mitchell", rfMitchell, 5, 5, 2, {{1, 14}, {2, 228}, {3, 14}}, 5},
      {"same width nearest", rfNearest, 5, 5, 2, {{2, 256}}, 3},
      {"same width linear", rfLinear, 5, 5, 2, {{2, 256}}, 3},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TCListList lists = BuildContributorLists(c.src, c.dst, ResampleFilterKernels(c.filter));
    ASSERT_EQ(lists.size(), static_cast<std::size_t>(c.dst));
    const TCList& l = lists[static_cast<std::size_t>(c.index)];
    // Order counts too: taps follow the unmirrored sample positions, not the pixel numbers.
    // Weights need not add up to 256; same width bspline gives 43 + 171 + 43 = 257.
    EXPECT_EQ(InUse(l), c.taps);
    EXPECT_EQ(l.p.size(), c.capacity);
  }
}

TEST(Contributors, OneWideSourceRefersToColumnZeroOnly) {
  // With a length of 1 the scale is the plain ratio, as SrcLen - 1 would divide by zero.
  EXPECT_EQ(ResampleScale(1, 8), 8.0);
  for (TResampleFilter f : {rfTriangle, rfBell, rfLanczos3, rfMitchell, rfNearest}) {
    const TCListList lists = BuildContributorLists(1, 8, ResampleFilterKernels(f));
    for (const TCList& l : lists) {
      ASSERT_GT(l.n, 0);
      // Mirroring alone does not suffice here: sample -1 mirrors to 1, which is outside, and only
      // the clamp brings it to 0.
      for (const TContributor& t : InUse(l)) EXPECT_EQ(t.pixel, 0) << ResampleFilterName(f);
    }
  }
}

TEST(Contributors, ScalesMapFirstAndLastSamples) {
  // (2 - 1) / (4 - 1). The next line has a target of 1, where that formula would give 0, so the
  // ratio 1 / 4 is used.
  EXPECT_DOUBLE_EQ(ResampleScale(4, 2), 1.0 / 3.0);
  EXPECT_DOUBLE_EQ(ResampleScale(4, 1), 0.25);
  EXPECT_DOUBLE_EQ(ResampleScale(3, 5), 2.0);
}

TEST(Contributors, TapsStayInsideTheSourceAndWithinRoom) {
  // Odd sizes, large and small factors: every stored index is a valid sample, and the lists
  // never need more room than they were given.
  const int32_t sizes[][2] = {{7, 3}, {3, 7}, {1000, 13}, {13, 1000}, {97, 96}, {96, 97}, {5999, 1499}, {2, 1}};
  // Relies on the kernel filters having consecutive values from rfTriangle to rfLinear, as the
  // kernel table does.
  for (int32_t f = rfTriangle; f <= rfLinear; ++f)
    for (const auto& s : sizes) {
      const TCListList lists = BuildContributorLists(s[0], s[1], ResampleFilterKernels(static_cast<TResampleFilter>(f)));
      for (const TCList& l : lists) {
        EXPECT_LE(static_cast<std::size_t>(l.n), l.p.size());
        for (const TContributor& t : InUse(l)) {
          EXPECT_GE(t.pixel, 0);
          EXPECT_LT(t.pixel, s[0]);
          EXPECT_NE(t.weight, 0);
        }
      }
    }
}

TEST(Contributors, ListsTooLargeToBuildAreRefusedBeforeAnyIsMade) {
  struct SizeCase {
    int32_t src, dst;
    bool refused;
  };
  // The limit is INT32_MAX entries or, if smaller, half the memory at 16 bytes each, and a list
  // counts as its capacity plus 16. Lanczos3 for 5 -> 1000000 counts (7 + 16) * 1000000 = 23
  // million, so where the memory size is known, this case needs at least 736 million bytes to be
  // accepted.
  const SizeCase cases[] = {
      {INT32_MAX, 5, true},          // a billion taps in each of five lists
      {INT32_MAX, 1, true},          // one list over the whole row, twice the support wide
      {INT32_MAX, INT32_MAX, true},  // a few taps, but for every sample
      {5, INT32_MAX, true},
      {1000000, 5, false},
      {5, 1000000, false},
      {65535, 65535, false},
  };
  for (int32_t f = rfTriangle; f <= rfLinear; ++f) {
    const TResampleKernel& k = ResampleFilterKernels(static_cast<TResampleFilter>(f));
    for (const SizeCase& c : cases) {
      SCOPED_TRACE(std::string(ResampleFilterName(static_cast<TResampleFilter>(f))) + " " + std::to_string(c.src) +
                   " -> " + std::to_string(c.dst));
      if (!c.refused) {
        // Accepted sizes are only checked, not built, which keeps the test cheap.
        EXPECT_NO_THROW(CheckContributorLists(c.src, c.dst, k));
        continue;
      }
      // Caught by hand because the message must name both lengths, which EXPECT_THROW does not
      // look at.
      try {
        CheckContributorLists(c.src, c.dst, k);
        ADD_FAILURE() << "not refused";
      } catch (const EPxException& e) {
        EXPECT_NE(std::string(e.what()).find("Contributor lists too large: " + std::to_string(c.dst) +
                                             " target samples from " + std::to_string(c.src)),
                  std::string::npos)
            << e.what();
      }
      // The builder makes the same check before it allocates, so the refusal arrives as
      // EPxException and not as a failed allocation.
      EXPECT_THROW(BuildContributorLists(c.src, c.dst, k), EPxException);
    }
  }
}

TEST(Contributors, NonKernelFilterIsRejected) {
  // Both values lie outside rfTriangle to rfLinear; subtracting rfTriangle would give an index
  // outside the kernel table.
  EXPECT_THROW(ResampleFilterKernels(rfNone), std::invalid_argument);
  EXPECT_THROW(ResampleFilterKernels(rfFastLinear), std::invalid_argument);
}

}  // namespace
}  // namespace pixmora
