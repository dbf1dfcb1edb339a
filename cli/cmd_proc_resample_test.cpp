// proc-resample run in process: the processor's result, its reports and its errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "image/bitmap.h"
#include "io/pam.h"

namespace pixmora::cli {
namespace {

namespace fs = std::filesystem;

// Gives each test its own temporary directory, plus helpers that write an input, run a command
// through the registry and ParseArgs, and read its output back as bytes or as a bitmap.
class ProcResampleCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place with a unique suffix, so it gets the string's own
    // writable buffer and tmpl holds the real name afterwards.
    std::string tmpl = (fs::temp_directory_path() / "pixmora-proc-resample-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // A 24-bit ramp with a partly transparent companion.
  std::string Input(int32_t w, int32_t h) {
    TPxBitmap b(w, h, px24RGB);
    // The colour values wrap at 256: x = 99 gives 693, stored as 181. Both sides must be at least
    // 2, since the alpha value below goes to pixel (1, 1).
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        b.SetPixels_px24RGB(x, y, TRGB{static_cast<uint8_t>(x * 7), static_cast<uint8_t>(y * 5), uint8_t{90}});
    b.AlphaChannel()->SetPixels_px8(1, 1, 30);
    const std::string path = Path("in.pam");
    std::ofstream out(path, std::ios::binary);
    WritePam(b, out);
    return path;
  }

  static int Run(const std::string& command, const std::vector<std::string>& args) {
    const TCommand* c = FindCommand(command);
    // Not an EUsage, so a command that is not registered cannot pass for one of the usage errors
    // the tests expect.
    if (c == nullptr) throw std::runtime_error("no command " + command);
    return c->Run(ParseArgs(*c, args));
  }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  static std::unique_ptr<TPxBitmap> Load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    auto b = std::make_unique<TPxBitmap>();
    ReadPnm(in, *b);
    return b;
  }

  fs::path dir_;
};

TEST_F(ProcResampleCommand, GivesTheBitmapResampleResult) {
  // Width limits the fit into 50x50: 50/100 is smaller than 50/33, so both sides scale by 0.5.
  const std::string in = Input(100, 33);
  for (const std::string filter : {"rfNone", "rfTriangle", "rfFastLinear"}) {
    SCOPED_TRACE(filter);
    ASSERT_EQ(Run("proc-resample", {in, Path("proc.pam"), "--size", "50x50", "--filter", filter, "--keep-aspect"}), 0);
    ASSERT_EQ(Run("resample", {in, Path("bitmap.pam"), "--size", "50x50", "--filter", filter, "--keep-aspect"}), 0);
    const auto result = Load(Path("proc.pam"));
    EXPECT_EQ(result->Width(), 50);
    EXPECT_EQ(result->Height(), 16);  // Round(33 x 0.5) = Round(16.5), halves to even
    EXPECT_NE(result->AlphaChannelOpt(), nullptr);
    EXPECT_EQ(Read(Path("proc.pam")), Read(Path("bitmap.pam")));
  }
}

TEST_F(ProcResampleCommand, ProgressEndsWithTheTwoClosingReports) {
  const std::string in = Input(10, 10);
  testing::internal::CaptureStderr();
  const int code = Run("proc-resample", {in, Path("out.pam"), "--size", "4x3", "--filter", "rfNone", "--progress"});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 0);
  // Comparing the whole text also fixes the number and order of the reports and leaves no room for
  // other output on stderr.
  EXPECT_EQ(err, "progress 0\nprogress 28\nprogress 57\nprogress 100\nprogress 100\n");
}

TEST_F(ProcResampleCommand, ErrorsNameTheirCause) {
  const std::string in = Input(10, 10);
  EXPECT_THROW(Run("proc-resample", {in, Path("out.pam"), "--size", "4x3"}), EUsage);
  EXPECT_THROW(Run("proc-resample", {in, Path("out.pam"), "--size", "4", "--filter", "rfNone"}), EUsage);
  try {
    // Two negative sides still parse as a size, so the failure comes from the resampling step,
    // whose handler puts the input path in the message.
    Run("proc-resample", {in, Path("out.pam"), "--size", "-5x-5", "--filter", "rfNone"});
    FAIL() << "no failure";
  } catch (const EFailure& e) {
    EXPECT_NE(std::string(e.what()).find("in.pam"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fs::exists(Path("out.pam")));
}

}  // namespace
}  // namespace pixmora::cli
