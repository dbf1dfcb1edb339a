/*
 * Runs the quantiser through its public interface on synthetic pixel rows, covering both the exact
 * path and the median cut. DistinctColours makes the input and Quantize drives the required order
 * of adding, building and mapping. The tests then check palette size, index range and entry
 * values.
 */
#include "image/quantize.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>
#include <vector>

namespace pixmora {
namespace {

// n distinct colours, each repeated, in one row.
std::vector<TRGB> DistinctColours(int32_t n, int32_t repeat) {
  // The colours repeat after 768 steps, when all three bytes have wrapped together. A request for
  // 4000 therefore holds 768 different ones, still far above the limit of 256.
  std::vector<TRGB> row;
  for (int32_t i = 0; i < n; ++i)
    for (int32_t k = 0; k < repeat; ++k)
      row.push_back(TRGB{static_cast<uint8_t>(i * 7), static_cast<uint8_t>(i / 3), static_cast<uint8_t>(255 - i)});
  return row;
}

std::vector<uint8_t> Quantize(TPxColorQuantizer& q, const std::vector<TRGB>& row) {
  const auto n = static_cast<int32_t>(row.size());
  q.AddRow(row.data(), n / 2);  // two rows, so colours found later still count
  q.AddRow(row.data() + n / 2, n - n / 2);
  q.Build();
  std::vector<uint8_t> indexes(row.size());
  q.MapRow(row.data(), indexes.data(), n);
  return indexes;
}

TEST(Quantizer, UpToMaxColoursAreKeptExactly) {
  const std::tuple<int32_t, int32_t> cases[] = {{1, 1}, {2, 2}, {256, 256}, {100, 256}, {255, 256}};
  for (const auto& [colours, maxColors] : cases) {
    SCOPED_TRACE(colours);
    TPxColorQuantizer q(maxColors);
    const std::vector<TRGB> row = DistinctColours(colours, 3);
    const std::vector<uint8_t> indexes = Quantize(q, row);
    EXPECT_EQ(static_cast<int32_t>(q.Palette().size()), colours);
    for (std::size_t i = 0; i < row.size(); ++i) EXPECT_EQ(q.Palette()[indexes[i]], row[i]);
  }
}

TEST(Quantizer, MoreColoursAreCutToMaxColours) {
  const std::tuple<int32_t, int32_t> cases[] = {{257, 256}, {4000, 256}, {300, 17}, {50, 1}, {3, 2}};
  for (const auto& [colours, maxColors] : cases) {
    SCOPED_TRACE(colours);
    TPxColorQuantizer q(maxColors);
    const std::vector<TRGB> row = DistinctColours(colours, 2);
    const std::vector<uint8_t> indexes = Quantize(q, row);
    EXPECT_LE(static_cast<int32_t>(q.Palette().size()), maxColors);
    // Colours that share a bin cannot be separated, so the cut may end below maxColors; only a
    // small lower bound is asserted.
    EXPECT_GE(static_cast<int32_t>(q.Palette().size()), std::min(maxColors, 2));
    for (const uint8_t i : indexes) EXPECT_LT(i, q.Palette().size());
  }
}

TEST(Quantizer, MaxColoursIsClamped) {
  for (const int32_t maxColors : {0, -5}) {
    // Both limits clamp to 1, so the second colour already forces the histogram and all pixels end
    // in one box.
    TPxColorQuantizer q(maxColors);
    Quantize(q, DistinctColours(5, 1));
    EXPECT_EQ(q.Palette().size(), 1u);
  }
  // Neighbouring colours differ by 7 in blue, more than the bin width of 4, so the 300 colours
  // occupy 300 bins and the cut can reach the full 256.
  TPxColorQuantizer wide(1000);
  Quantize(wide, DistinctColours(300, 1));
  EXPECT_EQ(wide.Palette().size(), 256u);
}

TEST(Quantizer, PaletteEntriesAreMeansOfTheirPixels) {
  // Two tight clusters, two colours: each entry is its cluster's rounded mean.
  std::vector<TRGB> row;
  // Values 0 to 3 share bin value 0 and 200 to 203 share 50, so just two bins are occupied. The
  // third colour exceeds the limit of 2 and triggers the switch; if 0 and 1 were lost there, the
  // low mean would be (5 + 1) / 2 = 3.
  for (uint8_t v = 0; v < 4; ++v) row.push_back(TRGB{v, v, v});
  for (uint8_t v = 200; v < 204; ++v) row.push_back(TRGB{v, v, v});
  TPxColorQuantizer q(2);
  const std::vector<uint8_t> indexes = Quantize(q, row);
  ASSERT_EQ(q.Palette().size(), 2u);
  const std::set<uint8_t> low(indexes.begin(), indexes.begin() + 4), high(indexes.begin() + 4, indexes.end());
  ASSERT_EQ(low.size(), 1u);
  ASSERT_EQ(high.size(), 1u);
  EXPECT_EQ(q.Palette()[*low.begin()], (TRGB{2, 2, 2}));     // 1.5 rounds up
  EXPECT_EQ(q.Palette()[*high.begin()], (TRGB{202, 202, 202}));
}

TEST(Quantizer, EmptyImageGivesOneBlackEntry) {
  TPxColorQuantizer q(256);
  q.Build();
  ASSERT_EQ(q.Palette().size(), 1u);
  EXPECT_EQ(q.Palette()[0], (TRGB{0, 0, 0}));
}

}  // namespace
}  // namespace pixmora
