/*
 * Exercises the option parsers with accepted and rejected spellings, mostly at the edges of their
 * ranges. The table loops stream the current text into each check, so a failure shows which
 * spelling broke, and rejections must arrive as EUsage.
 */
#include "cli/values.h"

#include <gtest/gtest.h>

#include "cli/command.h"

namespace pixmora::cli {
namespace {

TEST(CliValues, Sizes) {
  // Covers negative sides, zero, the capital separator and the largest int32_t.
  const std::pair<const char*, std::pair<int32_t, int32_t>> good[] = {
      {"100x50", {100, 50}}, {"-1x50", {-1, 50}}, {"300x-1", {300, -1}}, {"-300x-40", {-300, -40}},
      {"0x0", {0, 0}},       {"7X9", {7, 9}},     {"2147483647x1", {INT32_MAX, 1}}};
  for (const auto& [text, size] : good) EXPECT_EQ(ParseSize("--size", text), size) << text;
  // The rejections have different causes: "x50" lacks a width, "2147483648x1" is one above
  // INT32_MAX, and "+5x5" has a sign that from_chars does not take.
  for (const char* bad : {"", "x", "100", "x50", "100x", "1.5x2", "2147483648x1", "10x10x10", "+5x5", "5 x5"})
    EXPECT_THROW(ParseSize("--size", bad), EUsage) << bad;
}

TEST(CliValues, Colors) {
  // "#102030" yields 0x302010 because a TColor keeps red in its low byte.
  const std::pair<const char*, TColor> good[] = {
      {"#FF0000", clRed},         {"#0000ff", clBlue},  {"#102030", 0x302010}, {"255", 255},
      {"0x8000000F", clBtnFace},  {"-2147483633", clBtnFace}, {"clBtnFace", clBtnFace}, {"clWhite", clWhite}};
  for (const auto& [text, color] : good) EXPECT_EQ(ParseColor("--background", text), color) << text;
  // "4294967296" is one above UINT32_MAX, and "0x1FFFFFFFF" needs 33 bits.
  for (const char* bad : {"", "#FFF", "#GG0000", "#FF00001", "clNope", "0x", "0x1FFFFFFFF", "4294967296", "red"})
    EXPECT_THROW(ParseColor("--background", bad), EUsage) << bad;
}

TEST(CliValues, NamesAndNumbers) {
  EXPECT_EQ(ParseFilter("--filter", "rfLanczos3"), rfLanczos3);
  EXPECT_EQ(ParseFilter("--filter", "18"), rfWICCubicHQ);
  // 18 is the last filter number, so 19 is the first one out of range.
  EXPECT_THROW(ParseFilter("--filter", "19"), EUsage);
  EXPECT_THROW(ParseFilter("--filter", "lanczos"), EUsage);
  EXPECT_EQ(ParsePixelFormat("--pixel-format", "px48RGB"), px48RGB);
  EXPECT_EQ(ParsePixelFormat("--pixel-format", "10"), px32RGB);
  EXPECT_THROW(ParsePixelFormat("--pixel-format", "pxNull"), EUsage);
  EXPECT_THROW(ParsePixelFormat("--pixel-format", "0"), EUsage);
  EXPECT_THROW(ParseInt("--repeat", "0", 1, 10), EUsage);
  EXPECT_THROW(ParseInt("--repeat", "3x", 1, 10), EUsage);
  // "nan" and "inf" do parse as doubles; only the finiteness check turns them away.
  EXPECT_THROW(ParseDouble("--scale", "nan"), EUsage);
  EXPECT_THROW(ParseDouble("--scale", "inf"), EUsage);
  EXPECT_DOUBLE_EQ(ParseDouble("--scale", "0.5"), 0.5);
}

TEST(CliValues, ErrorsNameTheOption) {
  try {
    ParseSize("--size", "big");
    FAIL();
  } catch (const EUsage& e) {
    // rfind from position 0 tests for a prefix, which leaves the wording of the expected form free
    // to change.
    EXPECT_EQ(std::string(e.what()).rfind("--size: invalid value 'big'", 0), 0u) << e.what();
  }
}

}  // namespace
}  // namespace pixmora::cli
