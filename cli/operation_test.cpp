#include "cli/operation.h"

#include <gtest/gtest.h>

#include <vector>

namespace pixmora::cli {
namespace {

// A single run works on the loaded image itself, so it is held once; repeated runs work on copies
// and leave the last for the image itself.
TEST(RunOperation, OnlyRepeatedRunsCopyTheInput) {
  for (const int32_t repeat : {0, 1, 3}) {
    SCOPED_TRACE(repeat);
    auto input = std::make_unique<TPxBitmap>(4, 2, px8g, 0.0);
    input->SetPixels_px8(1, 1, 9);
    const TPxBitmap* original = input.get();
    std::vector<const TPxBitmap*> seen;
    auto result = RunOperation(std::move(input), TRunOptions{false, repeat}, [&](TPxBitmap& bmp, const TPxProgressEvent&) {
      seen.push_back(&bmp);
      EXPECT_EQ(bmp.Pixels_px8(1, 1), 9);  // every run starts from the loaded image
      bmp.SetPixels_px8(1, 1, 5);
    });
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(std::max(1, repeat)));
    EXPECT_EQ(seen.back(), original);
    EXPECT_EQ(result.get(), original);
    for (std::size_t i = 0; i + 1 < seen.size(); ++i) EXPECT_NE(seen[i], original);
  }
}

}  // namespace
}  // namespace pixmora::cli
