// Runs the built pixmora-thumbnailer and reads its PNGs back with libpng: the text chunks the
// desktop checks, the size bound, file:// inputs, failures, and the entry file's MIME types.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/file_uri.h"
#include "cli/test_helpers.h"
#include "image/bitmap.h"
#include "io/png_writer.h"
#include "io/test_fixtures.h"

// POSIX leaves it to the program to declare this; Run passes it on so that the child sees the same
// environment as the test.
extern char** environ;

namespace pixmora::cli {
namespace {

namespace fs = std::filesystem;
using fixtures::JpegBytes;
using fixtures::PutLE;

// A file that can't be opened reads as an empty string, so a missing capture looks the same as an
// empty one.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test gets a fixture and a scratch directory of its own, so file names can repeat between
// tests. Run overwrites out_ and err_, which therefore describe the latest run.
class Thumbnailer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "pixmora-thumbnailer-test-XXXXXX").string();
    // mkdtemp replaces the X's in tmpl itself, so dir_ can take the name only after the call.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the program; the exit code, with stdout and stderr kept in out_ and err_.
  int Run(std::vector<std::string> args) {
    // The program path has to go in before the pointers are collected: argv points into the
    // strings of args, and an insertion would move them.
    args.insert(args.begin(), PIXMORA_THUMBNAILER);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string outPath = (dir_ / ".stdout").string(), errPath = (dir_ / ".stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child opens both files itself, as its descriptors 1 and 2. O_TRUNC makes a second Run in
    // the same test start from empty captures.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const bool started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // Nothing ran, so out_ and err_ still hold the text of the previous run.
    if (!started) return -1;
    int status = 0;
    // Waiting comes before reading: the captures are complete only once the child has ended.
    waitpid(pid, &status, 0);
    out_ = ReadAll(outPath);
    err_ = ReadAll(errPath);
    // Death by a signal maps above the codes the tests expect: signal 11 gives 128 + 11 = 139,
    // which can't pass for 0, 1 or 2.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  fs::path Write(const std::string& name, const std::string& data) {
    // The temporary stream closes at the end of this statement, so the data is in the file before
    // the path is returned.
    std::ofstream(dir_ / name, std::ios::binary) << data;
    return dir_ / name;
  }

  fs::path PngInput(const std::string& name, int32_t w, int32_t h) {
    TPxBitmap bmp(w, h, px24RGB, 0.0);
    // Colours follow the position and wrap at 256: x = 299 gives 299 - 256 = 43.
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        bmp.SetPixels_px24RGB(x, y, TRGB{static_cast<uint8_t>(x), static_cast<uint8_t>(y), 90});
    std::ostringstream out;
    WritePng(bmp, out);
    return Write(name, out.str());
  }

  fs::path dir_;
  std::string out_, err_;
};

// APP1 with an EXIF block whose only entry is Orientation = Value, put after the SOI marker.
std::string WithOrientation(const std::string& Jpeg, uint16_t Value) {
  // The length is passed because the literal holds a zero byte, at which the plain constructor
  // would stop. The first entry table then starts at offset 8, right after this header.
  std::string tiff = std::string("II*\0", 4);
  PutLE(tiff, 8, 4);
  PutLE(tiff, 1, 2);
  PutLE(tiff, 0x0112, 2);
  PutLE(tiff, 3, 2);
  PutLE(tiff, 1, 4);
  // The value is a 16-bit number in a 4-byte field. Little-endian order puts its two bytes first,
  // where a reader expects them.
  PutLE(tiff, Value, 4);
  PutLE(tiff, 0, 4);
  const std::string body = std::string("Exif\0\0", 6) + tiff;
  // The segment length counts its own two bytes but not the marker. Here the TIFF part has 26
  // bytes and the body 6 + 26 = 32, so the length is 34, stored high byte first as 00 22.
  const std::size_t length = body.size() + 2;
  std::string app1 = "\xFF\xE1";
  app1 += static_cast<char>(length >> 8);
  app1 += static_cast<char>(length & 0xFF);
  return Jpeg.substr(0, 2) + app1 + body + Jpeg.substr(2);
}

TEST_F(Thumbnailer, WritesTheCacheTextChunks) {
  // A space and a non-ASCII byte in the name, which the URI must escape.
  const fs::path in = PngInput("a b\xC3\xA9.png", 300, 120);
  const fs::path out = dir_ / "thumb.png";
  // The longer side becomes 128 and the other follows the ratio: 120 * 128 / 300 = 51.2, so 51.
  ASSERT_EQ(Run({"-s", "128", in.string(), out.string()}), 0) << err_;
  EXPECT_EQ(err_, "");
  const TPngFacts f = ReadPngFacts(out);
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.width, 128u);
  EXPECT_EQ(f.height, 51u);
  struct stat st {};
  ASSERT_EQ(::stat(in.c_str(), &st), 0);
  // The two UTF-8 bytes of the accented letter are escaped one by one. The directory is joined as
  // it stands, so its path must hold no character that needs escaping.
  const std::string uri = "file://" + (dir_ / "a%20b%C3%A9.png").string();
  EXPECT_EQ(f.text.at("Thumb::URI"), uri);
  EXPECT_EQ(f.text.at("Thumb::MTime"), std::to_string(st.st_mtim.tv_sec));
  EXPECT_EQ(f.text.at("Thumb::Size"), std::to_string(st.st_size));
  EXPECT_EQ(f.text.at("Thumb::Mimetype"), "image/png");
  EXPECT_EQ(f.text.at("Thumb::Image::Width"), "300");
  EXPECT_EQ(f.text.at("Thumb::Image::Height"), "120");

  // The same file named by its URI gives the same chunks.
  const fs::path again = dir_ / "again.png";
  ASSERT_EQ(Run({"-s", "128", uri, again.string()}), 0) << err_;
  // Comparing the whole map also shows that the URI is decoded to the path and encoded again to
  // the same text, not escaped twice.
  EXPECT_EQ(ReadPngFacts(again).text, f.text);
}

TEST_F(Thumbnailer, StaysWithinTheSizeAndTurnsByExif) {
  // w and h are the thumbnail's size; imageW and imageH are the source's size as the text chunks
  // give it, after turning by EXIF.
  struct TCase {
    std::string file;
    int size;
    png_uint_32 w, h;
    std::string imageW, imageH, mime;
  };
  Write("turned.jpg", WithOrientation(JpegBytes(64, 32), 6));
  PngInput("small.png", 20, 10);
  PngInput("tall.png", 30, 500);
  // The height limits this one: 100 / 500 = 0.2, and 30 * 0.2 = 6. The turned JPEG is measured
  // upright, 48 / 64 = 0.75, which gives 24 x 48.
  const std::vector<TCase> cases = {
      {"turned.jpg", 48, 24, 48, "32", "64", "image/jpeg"},  // 64 x 32 stored, shown upright as 32 x 64
      {"small.png", 256, 20, 10, "20", "10", "image/png"},   // never enlarged
      {"tall.png", 100, 6, 100, "30", "500", "image/png"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path out = dir_ / ("out-" + c.file + ".png");
    ASSERT_EQ(Run({"-s", std::to_string(c.size), (dir_ / c.file).string(), out.string()}), 0) << err_;
    const TPngFacts f = ReadPngFacts(out);
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.width, c.w);
    EXPECT_EQ(f.height, c.h);
    EXPECT_EQ(f.text.at("Thumb::Image::Width"), c.imageW);
    EXPECT_EQ(f.text.at("Thumb::Image::Height"), c.imageH);
    EXPECT_EQ(f.text.at("Thumb::Mimetype"), c.mime);
  }
}

TEST_F(Thumbnailer, FailsCleanly) {
  // The name and the first eight bytes are those of a PNG, but no valid chunk follows, so the file
  // can't be decoded.
  Write("broken.png", "\x89PNG\r\n\x1a\n not a png at all");
  const fs::path png = PngInput("fine.png", 8, 8);
  const fs::path out = dir_ / "out.png";
  struct TCase {
    std::vector<std::string> args;
    int code;
  };
  // Code 1 stands for well-formed arguments whose thumbnail can't be made, code 2 for a wrong
  // command line: a size of 0, trailing characters after the number, no size, no output or an
  // unknown option.
  const std::vector<TCase> cases = {
      {{"-s", "64", (dir_ / "broken.png").string(), out.string()}, 1},
      {{"-s", "64", (dir_ / "missing.png").string(), out.string()}, 1},
      {{"-s", "64", "file://elsewhere/x.png", out.string()}, 1},
      {{"-s", "64", "file:///bad%zzescape.png", out.string()}, 1},
      {{"-s", "64", png.string(), (dir_ / "no-folder" / "out.png").string()}, 1},
      {{"-s", "0", png.string(), out.string()}, 2},
      {{"-s", "64x", png.string(), out.string()}, 2},
      {{png.string(), out.string()}, 2},
      {{"-s", "64", png.string()}, 2},
      {{"-q", "-s", "64", png.string(), out.string()}, 2},
  };
  for (const TCase& c : cases) {
    // The last but one argument is the input in the cases that name an output. Every case has at
    // least two arguments, so the index stays in range.
    SCOPED_TRACE(c.args[c.args.size() - 2]);
    EXPECT_EQ(Run(c.args), c.code);
    // One newline means one line of explanation, for usage errors as well as for failed images.
    EXPECT_EQ(std::count(err_.begin(), err_.end(), '\n'), 1) << err_;
    EXPECT_FALSE(fs::exists(out));
  }
  // Nothing but the inputs and the captured streams is left behind.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_)) left.push_back(e.path().filename().string());
  // Directory order is unspecified, so the names are sorted before the comparison. A temporary
  // file left by a failed write would show up here.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".stderr", ".stdout", "broken.png", "fine.png"}));
}

TEST_F(Thumbnailer, EntryListsTheTypesItReads) {
  ASSERT_EQ(Run({"--mime-types"}), 0);
  const std::string entry = ReadAll(PIXMORA_THUMBNAILER_ENTRY);
  // rfind with position 0 can match only at the start, so the group header must be the very first
  // line.
  EXPECT_EQ(entry.rfind("[Thumbnailer Entry]\n", 0), 0u) << entry;
  EXPECT_NE(entry.find("\nTryExec=pixmora-thumbnailer\n"), std::string::npos);
  EXPECT_NE(entry.find("\nExec=pixmora-thumbnailer -s %s %u %o\n"), std::string::npos);
  // The program's output is searched for as it was printed, so the entry must list the same types
  // in the same order. The leading newline ties the key to the start of a line.
  const std::string line = "\nMimeType=" + out_;
  EXPECT_NE(entry.find(line), std::string::npos) << entry;
  for (const char* type : {"image/jpeg;", "image/png;"}) EXPECT_NE(out_.find(type), std::string::npos) << type;
  // The two types above take 11 + 10 = 21 characters, so a list of only those would fail.
  EXPECT_GT(out_.size(), 30u);
}

TEST(FileUri, EncodesAndDecodesPaths) {
  // Percent, hash and question mark have a meaning in a URI and must be escaped; the punctuation
  // at the end of the path must stay as it is.
  EXPECT_EQ(FileUriOfPath("/a b/c%d#e?é/x-_.!~*'():@&=+$,"),
            "file:///a%20b/c%25d%23e%3F%C3%A9/x-_.!~*'():@&=+$,");
  EXPECT_EQ(PathOfFileArgument("file:///a%20b/c%25d%C3%A9"), "/a b/c%d\xC3\xA9");
  EXPECT_EQ(PathOfFileArgument("file://localhost/x"), "/x");
  EXPECT_EQ(PathOfFileArgument("relative/p.png"), "relative/p.png");
  // In turn: a foreign host, no double slash, two escapes cut short, an escaped zero byte, which
  // would end a C path early, and no path at all.
  for (const char* bad : {"file://host/x", "file:/x", "file:///x%", "file:///x%4", "file:///x%00y", "file://"})
    EXPECT_EQ(PathOfFileArgument(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace pixmora::cli
