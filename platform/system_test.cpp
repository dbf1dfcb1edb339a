/*
 * Checks that the machine queries give plausible values on the host running the tests, and that
 * system colours resolve through a table that can be changed and reset.
 */
#include "platform/system.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/colors.h"

namespace pixmora {
namespace {

TEST(System, ReportsMachineFacts) {
  const auto mem = TotalPhysicalMemory();
  ASSERT_TRUE(mem.has_value());
  EXPECT_GT(*mem, 0u);
  const auto cores = QueryPhysicalCoreCount();
  ASSERT_TRUE(cores.has_value());
  EXPECT_GE(*cores, 1);
  // hardware_concurrency may return 0 when the count is unknown; the bound is then 1.
  EXPECT_LE(static_cast<unsigned>(*cores), std::max(1u, std::thread::hardware_concurrency()));
  EXPECT_FALSE(SystemTempDirectory().empty());
}

TEST(Colors, SystemColoursResolveThroughTable) {
  ResetSysColors();
  EXPECT_EQ(ColorToRGB(clBtnFace), 0xF0F0F0);
  EXPECT_EQ(ColorToRGB(clWindow), 0xFFFFFF);
  EXPECT_EQ(ColorToRGB(clRed), 0x0000FF);
  SetSysColor(COLOR_BTNFACE, 0x123456);
  EXPECT_EQ(ColorToRGB(clBtnFace), 0x123456);
  // The table outlives this test, so the changed entry is put back.
  ResetSysColors();
  EXPECT_EQ(ColorFromName("clBtnFace"), clBtnFace);
  EXPECT_FALSE(ColorFromName("clNothing").has_value());
}

}  // namespace
}  // namespace pixmora
