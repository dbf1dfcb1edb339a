// Test fixture: a private TempPath per test, checked to be empty afterwards, and the global
// settings restored. Only test files include this header.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "image/global_settings.h"
#include "platform/system.h"

namespace pixmora {

class PrivateTempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetGlobalSettings();
    std::string pattern = SystemTempDirectory() + "/pixmora-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    fDir = pattern;
    PxGlobalSettings().TempPath = fDir.string();
  }
  void TearDown() override {
    EXPECT_TRUE(Files().empty()) << "temporary files left behind in " << fDir;
    std::error_code ec;
    std::filesystem::remove_all(fDir, ec);
    ResetGlobalSettings();
  }
  std::vector<std::filesystem::path> Files() const {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(fDir)) out.push_back(e.path());
    return out;
  }
  std::filesystem::path fDir;
};

}  // namespace pixmora
