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
    dir_ = pattern;
    PxGlobalSettings().TempPath = dir_.string();
  }
  void TearDown() override {
    EXPECT_TRUE(Files().empty()) << "temporary files left behind in " << dir_;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    ResetGlobalSettings();
  }
  std::vector<std::filesystem::path> Files() const {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) out.push_back(e.path());
    return out;
  }
  std::filesystem::path dir_;
};

}  // namespace pixmora
