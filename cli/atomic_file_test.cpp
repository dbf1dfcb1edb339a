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

// Either durability: the old file stays whole until Commit, then the new one is there in full
// (more than the stream's buffer) with the mode asked for, and a dropped file leaves the old one.
TEST_F(AtomicFile, ReplacesInOneStepWhateverTheDurability) {
  using D = TAtomicFile::TDurability;
  const std::string data = std::string(200000, 'x') + "end";
  for (const D durability : {D::Synced, D::Regenerable}) {
    SCOPED_TRACE(static_cast<int>(durability));
    const fs::path target = fDir / "entry.png";
    std::ofstream(target) << "old";
    const auto read = [&] {
      std::ifstream in(target, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    {
      TAtomicFile dropped(target.string(), 0600, durability);
      dropped.Stream() << data;
    }
    EXPECT_EQ(read(), "old");
    TAtomicFile file(target.string(), 0600, durability);
    file.Stream() << data;
    file.Stream().flush();
    EXPECT_EQ(read(), "old");
    file.Commit();
    EXPECT_EQ(read(), data);
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(Entries(), 1u);
    fs::remove(target);
  }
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
