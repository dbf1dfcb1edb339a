#include "cli/atomic_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "cli/command.h"

namespace pixmora::cli {
namespace {

namespace fs = std::filesystem;

class AtomicFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "pixmora-atomic-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    fDir = tmpl;
  }
  void TearDown() override { fs::remove_all(fDir); }
  std::size_t Entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(fDir), {})); }
  fs::path fDir;
};

// Until Commit nothing with a name exists where the file system has unnamed files, so a run
// killed at any point before it leaves nothing; a dropped file leaves nothing either way.
TEST_F(AtomicFile, NothingIsNamedUntilCommit) {
  const fs::path target = fDir / "out.pam";
  {
    TAtomicFile file(target.string());
    file.Stream() << "data";
    EXPECT_EQ(Entries(), file.Unnamed() ? 0u : 1u);
    if (!file.Unnamed()) GTEST_SKIP() << "no unnamed temporary files in " << fDir;
  }
  EXPECT_EQ(Entries(), 0u);
  {
    TAtomicFile file(target.string());
    file.Stream() << "data";
    file.Commit();
  }
  EXPECT_EQ(Entries(), 1u);
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "data");
}

TEST_F(AtomicFile, MissingFolderIsNamed) {
  try {
    TAtomicFile file((fDir / "nowhere" / "out.pam").string());
    ADD_FAILURE() << "created";
  } catch (const EFailure& e) {
    EXPECT_NE(std::string(e.what()).find("nowhere/out.pam: cannot create the output file"), std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace pixmora::cli
