/*
 * Tests the cache from the entry's name to its freshness. The first tests need no files: they
 * compare digests, size classes and the root folder with fixed tables, the root test changing the
 * environment and restoring it afterwards. The fixture tests work in a temporary folder of their
 * own, where they write real PNG entries and look at their modes, chunks and freshness. Reading an
 * entry back through the helper that calls libpng directly keeps that check independent of the
 * cache's own chunk reader.
 */
#include "cli/thumbnail_cache.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/file_uri.h"
#include "cli/test_helpers.h"

namespace pixmora::cli {
namespace {

namespace fs = std::filesystem;

// Digests computed independently (Python's hashlib): RFC 1321's test suite, then cache names of
// URIs, the first being the example the cache's standard itself gives.
TEST(ThumbnailCache, Md5OfTheUriNamesTheEntry) {
  const std::vector<std::pair<std::string, std::string>> digests = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [text, md5] : digests) EXPECT_EQ(Md5Hex(text), md5) << text;

  const std::vector<std::pair<std::string, std::string>> entries = {
      {"/home/jens/photos/me.png", "c6ee772d9e49320e97ec29a7eb5b1697.png"},
      {"/tmp/a b\xC3\xA9.png", "84adca94042f39d1b22f745da9f57ccb.png"},  // file:///tmp/a%20b%C3%A9.png
      {"/srv/photos/2024/IMG_0001.JPG", "e2c4ddf64d2ea7ca26f9d14ab30f4720.png"},
  };
  // The path goes through FileUriOfPath first, so this also pins the percent-encoding: a space or
  // a non-ASCII byte escaped differently would change the digest and lose the existing entry.
  for (const auto& [path, name] : entries)
    EXPECT_EQ(CacheEntryPath("/c/normal", FileUriOfPath(path)), fs::path("/c/normal") / name) << path;
}

TEST(ThumbnailCache, SizeClasses) {
  const std::vector<std::pair<std::string, int32_t>> classes = {
      {"normal", 128}, {"large", 256}, {"x-large", 512}, {"xx-large", 1024}};
  for (const auto& [name, pixels] : classes) {
    const std::optional<TCacheSizeClass> c = CacheSizeClassNamed(name);
    ASSERT_TRUE(c) << name;
    EXPECT_EQ(c->Folder, name);
    EXPECT_EQ(c->Pixels, pixels);
  }
  // Near misses: wrong case, a missing hyphen, a size instead of a name, and a folder name that is
  // no size class.
  for (const char* bad : {"", "Normal", "xlarge", "128", "fail"}) EXPECT_FALSE(CacheSizeClassNamed(bad)) << bad;
}

// XDG_CACHE_HOME when it is absolute, else HOME's .cache; neither is a failure.
TEST(ThumbnailCache, RootFollowsXdgCacheHomeThenHome) {
  // Both variables start unset, and the destructors put the old values back even when a check
  // fails, so later tests in the process see their usual environment.
  TEnvironment xdg("XDG_CACHE_HOME", nullptr), home("HOME", nullptr);
  struct TCase {
    const char* xdg;   // nullptr: unset
    const char* home;  // nullptr: unset
    const char* root;  // nullptr: a failure
  };
  const std::vector<TCase> cases = {
      {"/x/cache", "/h", "/x/cache/thumbnails"},
      {nullptr, "/h", "/h/.cache/thumbnails"},
      {"", "/h", "/h/.cache/thumbnails"},
      {"relative/cache", "/h", "/h/.cache/thumbnails"},  // not valid, so ignored
      {"/x/cache", nullptr, "/x/cache/thumbnails"},
      {nullptr, nullptr, nullptr},
      {"relative", "also-relative", nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " " + (c.home ? c.home : "(unset)"));
    // Both are set anew for each case, nullptr meaning unset, so nothing carries over from the
    // case before.
    xdg.Set(c.xdg);
    home.Set(c.home);
    if (c.root)
      EXPECT_EQ(ThumbnailCacheRoot(), fs::path(c.root));
    else
      EXPECT_THROW(ThumbnailCacheRoot(), EFailure);
  }
}

class ThumbnailCacheFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "pixmora-cache-test-XXXXXX").string();
    // mkdtemp replaces the X's in the buffer itself, so tmpl holds the real folder name afterwards
    // and must be writable.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

// Private whatever the umask: new folders 0700, entries 0600; a folder already there keeps its mode.
TEST_F(ThumbnailCacheFiles, FoldersAndEntriesArePrivate) {
  fs::create_directory(dir_ / "kept");
  // Set explicitly, because the mode that create_directory gives depends on the umask.
  fs::permissions(dir_ / "kept", fs::perms(0755));
  // With a zero umask nothing is masked off, so a mode that was too open would show up below. The
  // umask belongs to the whole process and is put back after the writes.
  const mode_t umask = ::umask(0);
  MakePrivateFolders(dir_ / "kept" / "thumbnails" / "normal");
  TPxBitmap bmp(3, 2, px24RGB, 0.0);
  const fs::path entry = dir_ / "kept" / "thumbnails" / "normal" / "e.png";
  WriteCacheEntry(bmp, entry, {{"Thumb::URI", "file:///x"}, {"Thumb::MTime", "7"}});
  ::umask(umask);
  // 0755 shows that MakePrivateFolders leaves the mode of a folder it did not make alone, although
  // it walks through it.
  EXPECT_EQ(FileMode(dir_ / "kept"), 0755u);
  EXPECT_EQ(FileMode(dir_ / "kept" / "thumbnails"), 0700u);
  EXPECT_EQ(FileMode(dir_ / "kept" / "thumbnails" / "normal"), 0700u);
  EXPECT_EQ(FileMode(entry), 0600u);
  const TPngFacts f = ReadPngFacts(entry);
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.width, 3u);
  EXPECT_EQ(f.text.at("Thumb::URI"), "file:///x");
  // A file where a folder should be is named.
  std::ofstream(dir_ / "file") << "x";
  try {
    // The plain file passes as existing at its own step; making "normal" beneath it is what fails,
    // and the message carries that full path.
    MakePrivateFolders(dir_ / "file" / "normal");
    ADD_FAILURE() << "made";
  } catch (const EFailure& e) {
    EXPECT_NE(std::string(e.what()).find("file"), std::string::npos) << e.what();
  }
}

// An entry is fresh when it names the file and its modification time, and its size when it has one.
TEST_F(ThumbnailCacheFiles, FreshnessByUriMTimeAndSize) {
  // Filled in by hand with the two values the freshness check uses, so no source file is needed
  // and the times are exact.
  struct stat st {};
  st.st_mtim.tv_sec = 1700000000;
  st.st_size = 4321;
  const std::string uri = "file:///p/a.jpg";
  struct TCase {
    const char* what;
    TPngText text;
    bool fresh;
  };
  // The stale cases differ from the full match in one value or lack a required chunk. A time one
  // second older or a size one byte smaller is enough, while a missing size is accepted.
  const std::vector<TCase> cases = {
      {"all match", {{"Thumb::URI", uri}, {"Thumb::MTime", "1700000000"}, {"Thumb::Size", "4321"}}, true},
      {"no size chunk", {{"Thumb::URI", uri}, {"Thumb::MTime", "1700000000"}}, true},
      {"older", {{"Thumb::URI", uri}, {"Thumb::MTime", "1699999999"}, {"Thumb::Size", "4321"}}, false},
      {"other size", {{"Thumb::URI", uri}, {"Thumb::MTime", "1700000000"}, {"Thumb::Size", "4320"}}, false},
      {"other file", {{"Thumb::URI", "file:///p/b.jpg"}, {"Thumb::MTime", "1700000000"}}, false},
      {"no time", {{"Thumb::URI", uri}, {"Thumb::Size", "4321"}}, false},
      {"no uri", {{"Thumb::MTime", "1700000000"}}, false},
  };
  TPxBitmap bmp(2, 2, px24RGB, 0.0);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The same path is written for each case, so this also relies on an existing entry being
    // replaced.
    WriteCacheEntry(bmp, dir_ / "e.png", c.text);
    EXPECT_EQ(CacheEntryIsFresh(dir_ / "e.png", uri, st), c.fresh);
  }
  // The signature is valid, so the file passes the first check and fails inside libpng; the
  // missing file fails earlier, when it is opened. Both must count as not fresh rather than throw.
  std::ofstream(dir_ / "junk.png") << "\x89PNG\r\n\x1a\n broken";
  EXPECT_FALSE(CacheEntryIsFresh(dir_ / "junk.png", uri, st));
  EXPECT_FALSE(CacheEntryIsFresh(dir_ / "missing.png", uri, st));
}

}  // namespace
}  // namespace pixmora::cli
