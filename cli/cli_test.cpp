// Runs the built pixmora-cli and checks what a script sees: exit codes, stdout, stderr, files.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/file_uri.h"
#include "cli/test_helpers.h"
#include "cli/thumbnail_cache.h"
#include "image/bitmap.h"
#include "io/pam.h"
#include "io/png_writer.h"
#include "io/pxio.h"
#include "io/rgb_rows.h"
#include "io/test_fixtures.h"
#include "thumbnail/convert_to_thumb.h"

// Starts the built program as a child process and judges it by its exit code, its captured stdout
// and stderr and the files it leaves. Each test gets a fresh temporary folder, makes its inputs
// there with the library's own writers, runs a command through Run, RunShell or Spawn, and reads
// the outputs back in this process. Spawn is where all runs meet: it redirects the streams, hands
// on this process's environment and waits for the child unless the caller asks for its pid. The
// derived fixtures add size queries, colour profiles and a private thumbnail cache on top of the
// same folders, so a derived SetUp calls its base first.
extern char** environ;

namespace pixmora {
namespace {

namespace fs = std::filesystem;

// The code stays -1 when the child could not be started or was not waited for, so it cannot be
// taken for an exit status. The texts are copies, because the next run overwrites the capture
// files.
struct TResult {
  int code = -1;
  std::string out, err;
};

// A file that does not exist reads as an empty string, the same as an empty one. A test for which
// the difference matters asks fs::exists or WorkFiles as well.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and a program
// started next sees the whole data. An existing file is cut to nothing first.
void WriteFile(const fs::path& p, const std::string& data) {
  std::ofstream(p, std::ios::binary) << data;
}

// "a\nb" and "a\nb\n" both give two lines, empty text gives none, and an empty line in the middle
// counts as one. Whether the last line was ended is lost here, which is why ExpectError looks at
// the last character itself.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique name over the six X's in place, so the template has to be a
    // modifiable string and becomes the folder's path afterwards.
    std::string tmpl = (fs::temp_directory_path() / "pixmora-cli-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // The work folder lies one level down so that the captured streams, lists and caches kept
    // directly in dir_ do not show up when a test lists what the program left beside its inputs
    // and outputs.
    work_ = dir_ / "work";
    fs::create_directory(work_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path In(const std::string& name) const { return work_ / name; }

  // Runs the program with stdout and stderr captured in files outside the work folder.
  TResult Run(const std::vector<std::string>& args) {
    std::vector<std::string> all = {PIXMORA_CLI};
    all.insert(all.end(), args.begin(), args.end());
    return Spawn(all);
  }

  // Runs Script in /bin/sh with the program as $0 and Args as $1 ...
  TResult RunShell(const std::string& script, const std::vector<std::string>& args) {
    // File names travel as separate arguments instead of being pasted into the script, so a name
    // with a space or a line break needs no quoting beyond the "$1" in the script.
    std::vector<std::string> all = {"/bin/sh", "-c", script, PIXMORA_CLI};
    all.insert(all.end(), args.begin(), args.end());
    return Spawn(all);
  }

  // Starts argv; stderr goes to ErrFd when given, else to a file that the result holds.
  TResult Spawn(std::vector<std::string> all, int errFd = -1, pid_t* started = nullptr) {
    // posix_spawn wants modifiable, null-terminated strings and a null pointer after the last. The
    // pointers lead into all, which is this function's own copy and must neither grow nor go away
    // before the spawn.
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string outPath = (dir_ / "stdout").string(), errPath = (dir_ / "stderr").string();
    // The actions are only recorded here and carried out in the child before the program starts,
    // so the test's own stdout and stderr stay as they are. O_TRUNC drops what an earlier run of
    // the same test captured.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (errFd >= 0)
      posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    else
      posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    TResult r;
    // No search through PATH takes place, so the first argument must be a path to the program.
    // Passing environ is what lets a test set XDG_CACHE_HOME or HOME in this process and have the
    // child see it.
    const bool ok = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // With started given the child is still running: the result holds no code and no text, and the
    // caller has to call Wait on the pid. After a failed spawn the pid is left as it was, so a
    // caller that began with 0 can tell.
    if (ok && started != nullptr) {
      *started = pid;
      return r;
    }
    // The wait comes before the capture files are read, since they are complete only once the
    // child has ended.
    if (ok) r.code = Wait(pid);
    r.out = ReadFile(outPath);
    if (errFd < 0) r.err = ReadFile(errPath);
    return r;
  }

  // A child ended by a signal gives 128 plus the signal's number, as a shell reports it: SIGTERM,
  // 15, becomes 143. A crash therefore cannot pass for one of the codes 0, 1 and 2 that the tests
  // expect.
  static int Wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  fs::path WritePamInput(const std::string& name, TPxBitmap& bmp) {
    std::ostringstream out;
    WritePam(bmp, out);
    WriteFile(In(name), out.str());
    return In(name);
  }

  // A gray ramp with a companion, w x h.
  fs::path Ramp(const std::string& name, int32_t w, int32_t h) {
    TPxBitmap bmp(w, h, px24RGB, 0.0);
    // The three samples are x, y and x + y cut to 8 bits, so at x 200, y 100 they are 200, 100 and
    // 300 - 256 = 44. Images wider than 256 repeat the first sample from there on.
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        bmp.SetPixels_px24RGB(x, y, TRGB{static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(x + y)});
    return WritePamInput(name, bmp);
  }

  // Lists files and folders directly in the work folder, names with a leading dot included, so a
  // temporary left behind appears as an extra element. The set puts them in a fixed order, which
  // the directory itself does not promise.
  std::set<std::string> WorkFiles() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(work_)) names.insert(e.path().filename().string());
    return names;
  }

  static std::unique_ptr<TPxBitmap> LoadPam(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    auto bmp = std::make_unique<TPxBitmap>();
    ReadPnm(in, *bmp);
    return bmp;
  }

  fs::path dir_, work_;
};

// A failure: the exit code, nothing on stdout, one line on stderr naming what is at fault.
void ExpectError(const TResult& r, int code, const std::string& names) {
  EXPECT_EQ(r.code, code) << r.err;
  EXPECT_EQ(r.out, "");
  const auto lines = Lines(r.err);
  // The count is asserted before back() and lines[0] are used, both of which need some text. A
  // failed ASSERT leaves only this helper, so the caller's loop goes on with its next case.
  ASSERT_EQ(lines.size(), 1u) << r.err;
  EXPECT_EQ(r.err.back(), '\n');
  EXPECT_NE(lines[0].find(names), std::string::npos) << lines[0];
}

TEST_F(Cli, HelpListsCommandsAndOptions) {
  const TResult general = Run({"--help"});
  EXPECT_EQ(general.code, 0);
  EXPECT_NE(general.out.find("resample"), std::string::npos);
  EXPECT_EQ(general.err, "");
  const TResult command = Run({"resample", "--help"});
  EXPECT_EQ(command.code, 0);
  // Only the presence of each name is looked for, so the help text may be reworded freely, while
  // an option dropped from it is noticed.
  for (const char* option : {"--size", "--filter", "--keep-aspect", "--shrink-only", "--pixel-format", "--index",
                             "--scale", "--progress", "--repeat", "--set"})
    EXPECT_NE(command.out.find(option), std::string::npos) << option;
}

TEST_F(Cli, UsageErrorsExitWith2) {
  const std::string in = Ramp("in.pam", 8, 4).string();
  const std::string out = In("out.pam").string();
  struct TCase {
    std::vector<std::string> args;
    std::string names;
  };
  // Each case breaks one rule and gives the word that the message must contain. The limits differ
  // by setting: a DefaultCoresCount of 1000000 is refused here, while the same number for
  // ImageProcMaxThreads is accepted and clamped in SettingsPixelFormatsAndOutputTypes. Filters may
  // be given by name or number, and 19 lies outside the accepted numbers.
  const TCase cases[] = {
      {{}, "no command"},
      {{"frobnicate"}, "frobnicate"},
      {{"--bogus", "resample"}, "--bogus"},
      {{"resample", in}, "resample"},
      {{"resample", in, out, "--size", "4x4"}, "--filter"},
      {{"resample", in, out, "--filter", "rfNone"}, "--size"},
      {{"resample", in, out, "--size", "abc", "--filter", "rfNone"}, "--size"},
      {{"resample", in, out, "--size", "4x4", "--filter", "rfFoo"}, "--filter"},
      {{"resample", in, out, "--size", "4x4", "--filter", "19"}, "--filter"},
      {{"resample", in, out, "--size", "4x4", "--filter", "0", "--pixel-format", "pxNull"}, "--pixel-format"},
      {{"resample", in, out, "--size", "4x4", "--filter", "0", "--repeat", "0"}, "--repeat"},
      {{"resample", in, out, "--size", "4x4", "--filter", "0", "--index", "-1"}, "--index"},
      {{"resample", in, out, "--size", "4x4", "--filter", "0", "--scale", "2"}, "--scale"},
      {{"resample", in, out, "--size", "4x4", "--filter", "0", "--frobnicate"}, "--frobnicate"},
      {{"resample", in, out, "--size"}, "--size"},
      {{"resample", in, In("out.bmp").string(), "--size", "4x4", "--filter", "0"}, "out.bmp"},
      {{"resample", in, in, "--size", "4x4", "--filter", "0"}, in},
      {{"--set", "NoSuchSetting=1", "resample", in, out, "--size", "4x4", "--filter", "0"}, "NoSuchSetting"},
      {{"--set", "ImageProcMaxThreads=abc", "resample", in, out, "--size", "4x4", "--filter", "0"},
       "ImageProcMaxThreads"},
      {{"--set", "AutoFragmentBitmap=maybe", "resample", in, out, "--size", "4x4", "--filter", "0"},
       "AutoFragmentBitmap"},
      {{"resample", in, out, "--size", "4x4", "--filter", "0", "--set", "NoEquals"}, "--set"},
      {{"--set", "DefaultCoresCount=1000000", "resample", in, out, "--size", "4x4", "--filter", "0"},
       "DefaultCoresCount"},
      {{"--set", "DefaultDpiX=nan", "resample", in, out, "--size", "4x4", "--filter", "0"}, "DefaultDpiX"},
      {{"--set", "DefaultDpiY=inf", "resample", in, out, "--size", "4x4", "--filter", "0"}, "DefaultDpiY"},
      {{"--set", "TempPath=" + (dir_ / "missing").string(), "resample", in, out, "--size", "4x4", "--filter", "0"},
       "TempPath"},
      {{"resample", "", out, "--size", "4x4", "--filter", "0"}, "input file name is empty"},
      {{"resample", in, "", "--size", "4x4", "--filter", "0"}, "output file name is empty"},
  };
  // One case names the input as its own output. The bytes are kept from before the loop to show
  // that the refusal comes before anything is written over them.
  const std::string before = ReadFile(in);
  for (const TCase& c : cases) {
    // The checks run inside ExpectError, whose position is the same for every case, so the trace
    // is what tells which arguments failed.
    SCOPED_TRACE(testing::PrintToString(c.args));
    ExpectError(Run(c.args), 2, c.names);
    // A usage error has to be found before the output is begun: neither the output nor a temporary
    // may be in the folder. As the cases share one folder, a stray file from any of them would
    // also show up in all the later ones.
    EXPECT_EQ(WorkFiles(), (std::set<std::string>{"in.pam"}));
  }
  EXPECT_EQ(ReadFile(in), before);
}

TEST_F(Cli, UnreadableInputsExitWith1) {
  const std::string out = In("out.pam").string();
  WriteFile(In("text.pam"), "hello, world");
  // The header promises 4 x 4 = 16 samples of one byte and only the three bytes "abc" follow, so
  // the header reads well and the failure comes in the samples.
  WriteFile(In("short.pam"), "P5\n4 4\n255\nabc");
  Ramp("one.pam", 2, 2);
  // On Linux a folder can be opened for reading and fails only when it is read, so this case takes
  // another way to its error than the missing file.
  fs::create_directory(In("folder.pam"));
  // Declared sizes far beyond the file: refused before any row is sized from them.
  WriteFile(In("wide.ppm"), "P3 2147483647 1 255 1 2 3 4 5 6 7 8 9 10 11");
  // The length 12 is the 11 characters of the first header with its closing space, plus one sample
  // byte. The image at index 0 is thus whole, and the request for index 2 has to get past the huge
  // one at index 1.
  WriteFile(In("after.pnm"), std::string("P5 1 1 255 \x07", 12) + "P3 2147483647 1 255 1 2 3 4 5 6 7 8 9 10 11");
  struct TCase {
    std::string in;
    std::vector<std::string> extra;
  };
  const TCase cases[] = {
      {In("missing.pam").string(), {}},
      {In("text.pam").string(), {}},
      {In("short.pam").string(), {}},
      {In("folder.pam").string(), {}},
      {In("one.pam").string(), {"--index", "1"}},
      {In("wide.ppm").string(), {"--index", "1"}},
      {In("after.pnm").string(), {"--index", "2"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.in);
    std::vector<std::string> args = {"resample", c.in, out, "--size", "2x2", "--filter", "rfNone"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    // These command lines are all well formed and only the file's content or existence is at
    // fault, hence code 1 and not 2. An index past the last image belongs here too, because it
    // takes reading the file to know.
    ExpectError(Run(args), 1, c.in);
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST_F(Cli, OutputIsReplacedOnlyWhenComplete) {
  const std::string in = Ramp("in.pam", 8, 4).string();
  const fs::path out = In("out.pam");

  // A failed run leaves an existing output alone.
  WriteFile(out, "old");
  // The header is valid but has no sample behind it, so the run fails while it loads and the old
  // output must still hold its three letters.
  WriteFile(In("bad.pam"), "P5\n4 4\n255\n");
  ExpectError(Run({"resample", In("bad.pam").string(), out.string(), "--size", "2x2", "--filter", "0"}), 1, "bad.pam");
  EXPECT_EQ(ReadFile(out), "old");

  // A good run replaces it and leaves no temporary behind.
  const TResult ok = Run({"resample", in, out.string(), "--size", "4x2", "--filter", "rfNone"});
  ASSERT_EQ(ok.code, 0) << ok.err;
  EXPECT_EQ(ok.out, "");
  EXPECT_EQ(LoadPam(out)->Width(), 4);
  EXPECT_EQ(WorkFiles(), (std::set<std::string>{"in.pam", "bad.pam", "out.pam"}));

  // The data is complete but cannot take the output's place: the temporary goes away.
  const fs::path blocked = In("blocked.pam");
  // A folder stands where the output should go. A rename cannot put a file in the place of a
  // folder, so the failure comes at the very last step, and the file inside shows that the folder
  // was not touched.
  fs::create_directory(blocked);
  WriteFile(blocked / "keep", "x");
  ExpectError(Run({"resample", in, blocked.string(), "--size", "4x2", "--filter", "rfNone"}), 1, "blocked.pam");
  EXPECT_EQ(WorkFiles(), (std::set<std::string>{"in.pam", "bad.pam", "out.pam", "blocked.pam"}));
  EXPECT_EQ(ReadFile(blocked / "keep"), "x");

  // No folder to create it in.
  ExpectError(Run({"resample", in, In("nowhere/out.pam").string(), "--size", "4x2", "--filter", "0"}), 1,
              "nowhere/out.pam");
}

TEST_F(Cli, SameSizeResampleCopiesExactly) {
  struct TCase {
    TPxPixelFormat format;
    bool alpha;
  };
  // The formats range from 1 bit to 48 bits a pixel and include CMYK and float, with an alpha
  // companion on some, because an exact copy must not depend on how the samples are packed.
  const TCase cases[] = {{px1g, false}, {px8g, true}, {px16g, true}, {px24RGB, true},
                         {px32RGB, false}, {px48RGB, false}, {pxCMYK, true}, {px32f, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(PixelFormatName(c.format));
    TPxBitmap bmp(5, 3, c.format, 0.0);
    for (int32_t y = 0; y < 3; ++y) {
      // The bytes are written raw and rounded up to whole ones: at 1 bit a pixel 5 pixels take (5
      // + 7) / 8 = 1 byte, at 24 bits (120 + 7) / 8 = 15. Row and position both enter the value,
      // so swapped rows or shifted bytes change the file.
      uint8_t* row = bmp.Scanline(y);
      for (int64_t i = 0; i < (5 * bmp.BitCount() + 7) / 8; ++i) row[i] = static_cast<uint8_t>(y * 40 + i * 3);
    }
    // The middle row gets real sample values, from 0 to 4000 / 65535, about 0.061. The other two
    // rows keep the raw byte pattern read as floats, which a copy has to carry over as well.
    if (c.format == px32f)
      for (int32_t x = 0; x < 5; ++x) bmp.SetPixels_px32f(x, 1, static_cast<float>(x * 1000 / 65535.0));
    // A single odd value in the companion is enough to make the comparison fail if the alpha is
    // dropped, refilled or moved.
    if (c.alpha) bmp.AlphaChannel()->SetPixels_px8(2, 1, 17);
    const fs::path in = WritePamInput("in.pam", bmp), out = In("out.pam");
    const TResult r =
        Run({"resample", in.string(), out.string(), "--size", "5x3", "--filter", "rfLanczos3", "--keep-aspect"});
    ASSERT_EQ(r.code, 0) << r.err;
    // Whole files are compared, so the header counts as well as the samples. A Lanczos filter is
    // asked for on purpose: at an unchanged size it must not alter a single value.
    EXPECT_EQ(ReadFile(out), ReadFile(in));
  }
}

TEST_F(Cli, SizeFormsReachTheResampler) {
  struct TCase {
    int32_t w, h;
    std::vector<std::string> args;
    int32_t wantW, wantH;
  };
  // A width of -1 follows the aspect: 200 x 50 / 100 = 100. Other negative numbers count by their
  // size, so -300 gives 300, and 0 keeps the source's 200. 1000 x 333 fits a box of 100 as 100 x
  // 33. With --shrink-only 50 x 200 stays as it is. The scale rounds halves to the even number:
  // 50.5 becomes 50 and 25.5 becomes 26.
  const TCase cases[] = {
      {200, 100, {"--size", "-1x50"}, 100, 50},
      {200, 100, {"--size=-300x40"}, 300, 40},
      {200, 100, {"--size", "0x50", "--keep-aspect"}, 200, 50},
      {1000, 333, {"--size", "100x100", "--keep-aspect"}, 100, 33},
      {50, 200, {"--size", "100x100", "--shrink-only"}, 50, 200},
      {101, 51, {"--scale", "0.5"}, 50, 26},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const std::string in = Ramp("in.pam", c.w, c.h).string(), out = In("out.pam").string();
    std::vector<std::string> args = {"resample", in, out, "--filter", "rfNone"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const TResult r = Run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    auto result = LoadPam(out);
    EXPECT_EQ(result->Width(), c.wantW);
    EXPECT_EQ(result->Height(), c.wantH);
  }
}

TEST_F(Cli, ProgressLinesAndTiming) {
  const std::string in = Ramp("in.pam", 64, 32).string(), out = In("out.pam").string();
  // Without --progress or --repeat a successful run has to be silent on stderr, so that a script
  // may treat any text there as a complaint.
  const TResult quiet = Run({"resample", in, out, "--size", "32x16", "--filter", "rfTriangle"});
  ASSERT_EQ(quiet.code, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");

  const TResult r = Run({"resample", in, out, "--size", "32x16", "--filter", "rfTriangle", "--progress"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const auto lines = Lines(r.err);
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) {
    int per = -1;
    char rest = 0;
    // The result must be exactly 1: the %c would take any character after the number, so a line
    // such as "progress 40%" gives 2 and fails. The line break is already gone, removed by Lines.
    EXPECT_EQ(std::sscanf(line.c_str(), "progress %d%c", &per, &rest), 1) << line;
    EXPECT_TRUE(per >= 0 && per <= 100) << line;
  }

  const TResult timed = Run({"resample", in, out, "--size", "32x16", "--filter", "rfTriangle", "--repeat", "5"});
  ASSERT_EQ(timed.code, 0) << timed.err;
  const auto timing = Lines(timed.err);
  ASSERT_EQ(timing.size(), 1u) << timed.err;
  double median = -1, min = -1, max = -1;
  // The order on the line is median, least, greatest. Only their relation can be checked, as the
  // times themselves depend on the machine.
  ASSERT_EQ(std::sscanf(timing[0].c_str(), "time_ms %lf %lf %lf", &median, &min, &max), 3) << timing[0];
  EXPECT_LE(0, min);
  EXPECT_LE(min, median);
  EXPECT_LE(median, max);
  EXPECT_EQ(LoadPam(out)->Width(), 32);
}

TEST_F(Cli, SettingsPixelFormatsAndOutputTypes) {
  const std::string in = Ramp("in.pam", 6, 4).string();
  // More threads than the machine has are clamped to what it has.
  const TResult many = Run({"--set", "ImageProcMaxThreads=1000000", "resample", in, In("many.pam").string(), "--size",
                            "3x2", "--filter", "rfLanczos3"});
  ASSERT_EQ(many.code, 0) << many.err;

  // The settings stand both before the command and after its options, and both places must be
  // accepted. The size is unchanged, so the change to gray has to come from --pixel-format alone.
  const TResult r = Run({"--set", "ImageProcMaxThreads=1", "resample", in, In("gray.pam").string(), "--size", "6x4",
                         "--filter", "rfNone", "--pixel-format", "px8g", "--set", "DefaultResampleFilter=rfTriangle"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(LoadPam(In("gray.pam"))->PixelFormat(), px8g);

  struct TCase {
    const char* name;
    std::string magic;
  };
  // The first bytes tell which format was really written. The extension chooses it whatever its
  // case, so out.PNG must begin like out.png.
  const TCase cases[] = {{"out.png", "\x89PNG"}, {"out.PNG", "\x89PNG"}, {"out.jpg", "\xFF\xD8\xFF"},
                         {"out.jpeg", "\xFF\xD8\xFF"}, {"out.pam", "P7\n"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TResult w = Run({"resample", in, In(c.name).string(), "--size", "3x2", "--filter", "rfNone"});
    ASSERT_EQ(w.code, 0) << w.err;
    EXPECT_EQ(ReadFile(In(c.name)).substr(0, c.magic.size()), c.magic);
  }
}

TEST_F(Cli, InfoPrintsOneLinePerImage) {
  WriteFile(In("two.pam"), fixtures::PamImages({{3, 2}, {5, 4}}));
  WriteFile(In("photo.png"), fixtures::JpegBytes(640, 480));  // a JPEG under another name
  const TResult r = Run({"info", In("two.pam").string(), In("photo.png").string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string two = In("two.pam").string();
  // The lines are compared in full, so the order of the keys, the spacing and the numbers for
  // file_type are part of what scripts may rely on. The JPEG named photo.png reports type 3, which
  // shows that the content decides and not the extension.
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{
                              "{\"file\": \"" + two + "\", \"index\": 0, \"image_count\": 2, \"file_type\": 12, "
                              "\"width\": 3, \"height\": 2, \"original_width\": 3, \"original_height\": 2, "
                              "\"pixel_format\": \"px8g\", \"alpha\": false}",
                              "{\"file\": \"" + two + "\", \"index\": 1, \"image_count\": 2, \"file_type\": 12, "
                              "\"width\": 5, \"height\": 4, \"original_width\": 5, \"original_height\": 4, "
                              "\"pixel_format\": \"px8g\", \"alpha\": false}",
                              "{\"file\": \"" + In("photo.png").string() + "\", \"index\": 0, \"image_count\": 1, "
                              "\"file_type\": 3, \"width\": 640, \"height\": 480, \"original_width\": 640, "
                              "\"original_height\": 480, \"pixel_format\": \"px24RGB\", \"alpha\": false}",
                          }));

  // For a display box the JPEG is decoded at 1/4, the PAM images as they are.
  const TResult box = Run({"info", "--box", "100x100", In("photo.png").string(), two});
  ASSERT_EQ(box.code, 0) << box.err;
  const auto lines = Lines(box.out);
  ASSERT_EQ(lines.size(), 3u) << box.out;
  // Fitted into the box the photo would be 100 x 75. A decode at 1/8 gives 80 x 60, too small for
  // that, so 1/4 with 160 x 120 is the smallest that still covers it. The original size is
  // reported beside it unchanged.
  EXPECT_NE(lines[0].find("\"width\": 160, \"height\": 120, \"original_width\": 640, \"original_height\": 480"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[2].find("\"index\": 1, \"image_count\": 2"), std::string::npos) << lines[2];
}

TEST_F(Cli, InfoNamesTheEmbeddedColourProfile) {
  const std::vector<uint8_t> icc = fixtures::WideRgbProfile();
  WriteFile(In("wide.jpg"), fixtures::WithJpegIcc(fixtures::JpegBytes(8, 8), icc));
  const TResult r = Run({"info", In("wide.jpg").string()});
  ASSERT_EQ(r.code, 0) << r.err;
  // The text sought ends with both closing braces and the line break, so the profile must be the
  // last key. Its size is taken from the bytes that were embedded.
  EXPECT_NE(r.out.find("\"alpha\": false, \"icc_profile\": {\"bytes\": " + std::to_string(icc.size()) +
                       ", \"description\": \"Wide test RGB\"}}\n"),
            std::string::npos)
      << r.out;
}

TEST_F(Cli, InfoNamesAFileThatIsNotUtf8InValidJson) {
  // The single byte E9 is a Latin-1 letter and not valid UTF-8, which Linux accepts in a file
  // name. It has to appear in the JSON as the lone surrogate 0xDC00 + 0xE9 = 0xDCE9, so that a
  // reader can recover the byte.
  const std::string name = In("caf\xE9.pam").string();
  WriteFile(name, fixtures::PamImages({{2, 2}}));
  const TResult r = Run({"info", name});
  ASSERT_EQ(r.code, 0) << r.err;
  // rfind with a start position of 0 can match nowhere but at the beginning, so a result of 0
  // means that the output starts with this text.
  EXPECT_EQ(r.out.rfind("{\"file\": \"" + In("caf").string() + "\\udce9.pam\", \"index\": 0", 0), 0u) << r.out;
}

TEST_F(Cli, InfoReportsEachUnreadableFileAndGoesOn) {
  WriteFile(In("one.pam"), fixtures::PamImages({{2, 2}}));
  // The first 400 bytes keep the start of the JPEG, so it is recognised as one and the message can
  // name the format, while the image data stops short.
  WriteFile(In("cut.jpg"), fixtures::JpegBytes(64, 64).substr(0, 400));
  WriteFile(In("odd\"name.xyz"), "nothing");
  const TResult r = Run({"info", In("cut.jpg").string(), In("one.pam").string(), In("odd\"name.xyz").string()});
  // One failure is enough for code 1, even though the good file's line is still printed. The
  // errors come in the order of the arguments, which the indexes below depend on.
  EXPECT_EQ(r.code, 1);
  const auto out = Lines(r.out);
  ASSERT_EQ(out.size(), 1u) << r.out;
  EXPECT_NE(out[0].find("one.pam\", \"index\": 0"), std::string::npos) << out[0];
  const auto err = Lines(r.err);
  ASSERT_EQ(err.size(), 2u) << r.err;
  EXPECT_NE(err[0].find(In("cut.jpg").string() + ": JPEG"), std::string::npos) << err[0];
  EXPECT_NE(err[1].find("odd\"name.xyz: "), std::string::npos) << err[1];

  // A pipe is read into memory first.
  const TResult piped = RunShell("cat \"$1\" | \"$0\" info /dev/stdin", {In("one.pam").string()});
  ASSERT_EQ(piped.code, 0) << piped.err;
  EXPECT_NE(piped.out.find("\"file\": \"/dev/stdin\", \"index\": 0, \"image_count\": 1, \"file_type\": 12"),
            std::string::npos)
      << piped.out;

  // A box with a zero side and a call without files are mistakes in the command line, so they give
  // 2, where an unreadable file gives 1.
  ExpectError(Run({"info", In("one.pam").string(), "--box", "0x100"}), 2, "--box");
  ExpectError(Run({"info"}), 2, "info");
}

// TIFF, PDF, SVG, HEIF and camera raw files are read by modules the program opens beside itself:
// in the build tree, or where an installation puts them relative to the program's folder.
TEST_F(Cli, ModuleReadersAreOpenedBesideTheProgram) {
  // The paths are relative, so the test has to be started in the folder that holds io/fuzz. Their
  // order matters further down, where files[0] stands for the PDF.
  const std::vector<std::string> files = {"io/fuzz/pdf/two-pages.pdf", "io/fuzz/svg/box-40x30.svg",
                                          "io/fuzz/heif/two-images-thumbnail.heic",
                                          "io/fuzz/raw/preview-thumb-orient6.dng", "io/fuzz/tiff/rgba-deflate.tif"};
  std::vector<std::string> args = {"info"};
  args.insert(args.end(), files.begin(), files.end());
  const TResult built = Run(args);
  ASSERT_EQ(built.code, 0) << built.err;
  // Five files give seven lines, because the PDF has two pages and the HEIF file two images.
  EXPECT_EQ(Lines(built.out).size(), 7u) << built.out;
#if PIXMORA_READER_MODULES
  // A copy of the program away from the build tree, its modules not installed: the formats they
  // read fail with the loader's reason, every other format reads.
  const fs::path program = dir_ / "usr/bin/pixmora-cli";
  fs::create_directories(program.parent_path());
  fs::copy_file(PIXMORA_CLI, program);
  WriteFile(In("one.pam"), fixtures::PamImages({{2, 2}}));
  const TResult missing = Spawn({program.string(), "info", files[0], In("one.pam").string()});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(Lines(missing.out).size(), 1u) << missing.out;
  // The folder is worked out from the copied program's place, as the message does it. It does not
  // exist yet, so the ".." parts are removed in the text alone; left in, they would keep the two
  // paths from matching.
  const fs::path folder = (program.parent_path() / PIXMORA_MODULE_FOLDER_FROM_PROGRAM).lexically_normal();
  EXPECT_NE(missing.err.find("PDF: reader not available: " + (folder / "pdf.so").string() +
                             ": cannot open shared object file"),
            std::string::npos)
      << missing.err;

  // Only the parent is created, because the link itself takes the folder's name. Through it the
  // copied program finds the modules of the build tree as if they had been installed.
  fs::create_directories(folder.parent_path());
  fs::create_directory_symlink(PIXMORA_BUILD_MODULE_FOLDER, folder);
  std::vector<std::string> installed = {program.string()};
  installed.insert(installed.end(), args.begin(), args.end());
  const TResult copy = Spawn(installed);
  EXPECT_EQ(copy.code, 0) << copy.err;
  // Equal text shows that the copy reads all five files just as the program in the build tree
  // does, and not merely that it ends with 0.
  EXPECT_EQ(copy.out, built.out);
#endif
}

TEST_F(Cli, ResampleReadsAnyImageOfAnyFormat) {
  std::vector<std::vector<uint8_t>> frames;
  // Each frame is 4 x 3 = 12 pixels filled with its own number, so any pixel tells which frame was
  // read. The last corner is looked at below, which also shows that the frame is complete.
  for (uint8_t f = 0; f < 3; ++f) frames.emplace_back(12, f);
  WriteFile(In("anim.gif"), fixtures::AnimatedGif(4, 3, frames));
  for (const char* command : {"resample", "proc-resample"}) {
    SCOPED_TRACE(command);
    const TResult r = Run({command, In("anim.gif").string(), In("out.pam").string(), "--size", "4x3", "--filter",
                           "rfNone", "--index", "2"});
    ASSERT_EQ(r.code, 0) << r.err;
    auto out = LoadPam(In("out.pam"));
    EXPECT_EQ(out->Pixels(3, 2), fixtures::GifColor(2));
  }
  ExpectError(Run({"resample", In("anim.gif").string(), In("out.pam").string(), "--size", "4x3", "--filter", "0",
                   "--index", "3"}),
              1, "anim.gif");
}

TEST_F(Cli, InputsThroughPipesAndFifos) {
  const std::string in = Ramp("in.pam", 8, 4).string();
  // The FIFO is made outside the work folder, next to the captures, while both outputs go inside
  // it.
  const fs::path piped = In("piped.pam"), fifoOut = In("fifo.pam"), fifo = dir_ / "fifo";
  const TResult r = RunShell("cat \"$1\" | \"$0\" resample /dev/stdin \"$2\" --size 4x2 --filter rfNone", {in, piped});
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO waits for the other end, so the writer must run in the background or the script
  // would stop there. The program's status is saved before wait replaces it and handed out by
  // exit.
  const TResult f = RunShell("cat \"$1\" > \"$3\" & \"$0\" resample \"$3\" \"$2\" --size 4x2 --filter rfNone; s=$?; wait; exit $s",
                             {in, fifoOut, fifo});
  ASSERT_EQ(f.code, 0) << f.err;
  const TResult direct = Run({"resample", in, In("direct.pam").string(), "--size", "4x2", "--filter", "rfNone"});
  ASSERT_EQ(direct.code, 0) << direct.err;
  // The direct run is the reference: an input that cannot be rewound must give the same bytes as a
  // regular file.
  EXPECT_EQ(ReadFile(piped), ReadFile(In("direct.pam")));
  EXPECT_EQ(ReadFile(fifoOut), ReadFile(In("direct.pam")));
  ExpectError(RunShell("printf '' | \"$0\" resample /dev/stdin \"$1\" --size 4x2 --filter 0", {piped}), 1,
              "/dev/stdin: empty file");
  // What a pipe may bring is bounded like any load: /dev/zero never ends.
  ExpectError(Run({"--set", "MaxLoadMemory=100000", "info", "/dev/zero"}), 1,
              "/dev/zero: the input is larger than MaxLoadMemory (100000 bytes)");
  // The same limit lets a small input through: 8 x 4 pixels of 3 bytes are 96 bytes and a header.
  // It shows that the refusal above came from the amount read and not from reading a pipe.
  const TResult small = RunShell("cat \"$1\" | \"$0\" --set MaxLoadMemory=100000 info /dev/stdin", {in});
  EXPECT_EQ(small.code, 0) << small.err;
}

TEST_F(Cli, ReplacedOutputKeepsItsModeAndLongNamesWork) {
  const std::string in = Ramp("in.pam", 8, 4).string();
  const fs::path priv = In("private.pam");
  WriteFile(priv, "old");
  // A newly made file would usually get its mode from the umask, often 0644. Starting from 0600
  // makes a mode that was not carried over visible, and the mask 07777 below includes the special
  // bits in the comparison.
  ASSERT_EQ(::chmod(priv.c_str(), 0600), 0);
  ASSERT_EQ(Run({"resample", in, priv.string(), "--size", "4x2", "--filter", "rfNone"}).code, 0);
  struct stat st {};
  ASSERT_EQ(::stat(priv.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(LoadPam(priv)->Width(), 4);

  // The longest name the folder allows: the temporary name does not grow with it.
  const std::string longName = std::string(251, 'n') + ".pam";
  // 251 letters and ".pam" make 255 bytes, the usual limit for one name on Linux. A temporary
  // named after the output with even one character added would be refused.
  const TResult r = Run({"resample", in, In(longName).string(), "--size", "4x2", "--filter", "rfNone"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(WorkFiles(), (std::set<std::string>{"in.pam", "private.pam", longName}));
}

TEST_F(Cli, WriteErrorsSayWhy) {
  const std::string in = Ramp("in.pam", 64, 32).string();
  // A file size limit of 512 bytes makes the output's writes fail as a full disk would.
  const TResult r = RunShell("trap '' XFSZ; ulimit -f 1; exec \"$0\" resample \"$1\" \"$2\" --size 64x32 --filter 0",
                             {in, In("out.pam").string()});
  // An ignored signal stays ignored across exec, so with XFSZ trapped the write returns an error
  // instead of the process being killed. The picture needs 64 x 32 x 3 = 6144 bytes, far over the
  // limit. The captured stderr is under the same limit, and its single line fits.
  ExpectError(r, 1, "out.pam: write error: File too large");
  EXPECT_EQ(WorkFiles(), (std::set<std::string>{"in.pam"}));
}

// gcc says so with __SANITIZE_*__, clang with __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PIXMORA_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The feature test stands in an #if of its own, inside the #elif, because a preprocessor that
// lacks __has_feature cannot parse its call even behind a false condition.
#define PIXMORA_SANITIZED 1
#endif
#endif

TEST_F(Cli, OutOfMemoryInAResampleNamesTheInput) {
#ifdef PIXMORA_SANITIZED
  GTEST_SKIP() << "an address-space limit cannot be combined with a sanitizer's shadow memory";
#else
  const std::string in = Ramp("in.pam", 64, 64).string();
  // 30000 x 30000 pixels need 2.7 GB; the process may have 1 GB, and no file or fragments.
  const std::string script =
      "ulimit -v 1000000; exec \"$0\" --set AutoLocateOnDisk=false --set AutoFragmentBitmap=false resample \"$1\" "
      "\"$2\" --size 30000x30000 --filter \"$3\"";
  // Each filter has to turn the failed allocation into the same message and code 1. An exception
  // that nobody catches would end in an abort, which Wait reports as 128 + 6 = 134.
  for (const char* filter : {"rfNone", "rfFastLinear", "rfLanczos3"}) {
    SCOPED_TRACE(filter);
    ExpectError(RunShell(script, {in, In("out.pam").string(), filter}), 1, in + ": resample failed: ");
    EXPECT_EQ(WorkFiles(), (std::set<std::string>{"in.pam"}));
  }
#endif
}

TEST_F(Cli, ProgressIntoAClosedPipeStillWritesTheOutput) {
  const std::string in = Ramp("in.pam", 64, 32).string();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // This comes before the start, so the pipe is broken from the first write on. A program that
  // left SIGPIPE at its default would be killed and give 128 + 13 = 141 instead of 0.
  close(fds[0]);  // nobody reads: every write to stderr meets a broken pipe
  const TResult r = Spawn({PIXMORA_CLI, "resample", in, In("out.pam").string(), "--size", "32x16", "--filter",
                           "rfTriangle", "--progress"},
                          fds[1]);
  close(fds[1]);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(LoadPam(In("out.pam"))->Width(), 32);
}

TEST_F(Cli, KilledRunLeavesNoFiles) {
  // The target of 2000 x 2000 makes the work long enough for the signal to arrive in the middle of
  // it. A run that had ended first would have left out.pam, and the last check would fail.
  const std::string in = Ramp("in.pam", 255, 255).string();
  const fs::path temp = dir_ / "temp";
  fs::create_directory(temp);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = 0;
  // Every bitmap in a storage file; the run is stopped at its first progress report.
  Spawn({PIXMORA_CLI, "--set", "TempPath=" + temp.string(), "--set", "DefMinFileSize=0", "resample", in,
         In("out.pam").string(), "--size", "2000x2000", "--filter", "rfLanczos3", "--progress"},
        fds[1], &pid);
  // The child has its own copy of the write end. Unless this one is closed, the read below would
  // wait for ever if the child ended without a report.
  close(fds[1]);
  ASSERT_GT(pid, 0);
  char c = 0;
  // Reading stops at the first line break, or at the end of the stream should the child be gone
  // already. The loop needs nothing from the text: that a line arrived means that the work has
  // begun.
  while (read(fds[0], &c, 1) == 1 && c != '\n') {
  }
  kill(pid, SIGTERM);
  // The folders are looked at only after the child has ended. The read end stays open until then,
  // so that the child meets the SIGTERM and not a broken pipe.
  Wait(pid);
  close(fds[0]);
  EXPECT_TRUE(fs::is_empty(temp));
  EXPECT_EQ(WorkFiles(), (std::set<std::string>{"in.pam"}));
}

// ---------------------------------------------------------------- thumb and compare

// A w x h PNG (24-bit, or gray), its pixels all different.
fs::path PngInput(const fs::path& path, int32_t w, int32_t h, bool gray = false) {
  // The samples are x * 3, y * 5 and 60, cut to 8 bits: x 100 gives 300 - 256 = 44.
  // ThumbRunsOneStepOfEachMethod builds the same picture from the same formula to compare pixels,
  // so the two have to change together.
  TPxBitmap bmp(w, h, px24RGB, 0.0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      bmp.SetPixels_px24RGB(x, y, TRGB{static_cast<uint8_t>(x * 3), static_cast<uint8_t>(y * 5), uint8_t{60}});
  if (gray) bmp.SetPixelFormat(px8g);
  std::ostringstream out;
  WritePng(bmp, out);
  WriteFile(path, out.str());
  return path;
}

// The JSON line without its time, which only has to be a number.
std::string Untimed(const std::string& line) {
  // The marker is 8 characters long, and the closing brace is left out of the number, hence the 8
  // and the 9. From {"a": 1, "ms": 2.5} the number is 2.5 and the result {"a": 1}. A line of
  // another shape gives a text that matches no expected line and shows the reason in the failure.
  const std::size_t ms = line.find(", \"ms\": ");
  if (ms == std::string::npos || line.back() != '}') return "no time in " + line;
  const std::string number = line.substr(ms + 8, line.size() - ms - 9);
  if (number.empty() || number.find_first_not_of("0123456789.") != std::string::npos) return "bad time in " + line;
  return line.substr(0, ms) + "}";
}

// Builds the whole expected line, key order and spaces included, in the form that Untimed leaves.
// The size is given once and appears twice, as numbers and in the info text.
std::string ResultLine(int32_t method, int32_t w, int32_t h, const std::string& bottom, const std::string& format) {
  return "{\"method\": " + std::to_string(method) + ", \"width\": " + std::to_string(w) + ", \"height\": " +
         std::to_string(h) + ", \"info\": \"Dimensions: " + std::to_string(w) + " x " + std::to_string(h) +
         "\", \"bottom\": \"" + bottom + "\", \"pixel_format\": \"" + format + "\"}";
}

// The caption of method m is at index m - 1. The texts are compared exactly.
const char* const kBottoms[] = {"Load Into PixKit, ReSample", "Load Into PxBitmap, Convert To Thumb",
                                "Load Into PxMView.PxBitmap, Convert To Thumb", "Load As Thumbnail Into PxBitmap",
                                "Load Into PxBitmap, Resample"};

TEST_F(Cli, ThumbRunsOneStepOfEachMethod) {
  const std::string in = PngInput(In("photo.png"), 400, 300).string();
  struct TCase {
    int32_t method;
    std::vector<std::string> extra;
    int32_t w, h;
  };
  // 400 x 300 fits the box of 100 as 100 x 75. With a sharp shadow, offset 4 by default, the
  // picture gives up room for it: 96 x 72 plus 4 on each axis is 100 x 76. A blurred shadow needs
  // more, and the height grows to 82 while the width stays at the box.
  const TCase cases[] = {
      {1, {}, 100, 75},
      {2, {}, 100, 75},
      {2, {"--shadow", "--blur-radius", "0"}, 100, 76},
      {3, {"--border", "--shadow"}, 100, 82},
      {4, {"--shadow"}, 100, 75},  // method 4 takes none of the settings
      {5, {"--filter", "rfLanczos3"}, 100, 75},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.method);
    std::vector<std::string> args = {"thumb", in, In("t.pam").string(), "--method", std::to_string(c.method)};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const TResult r = Run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    EXPECT_EQ(Untimed(lines[0]), ResultLine(c.method, c.w, c.h, kBottoms[c.method - 1], "px24RGB"));
    const auto out = LoadPam(In("t.pam"));
    EXPECT_EQ(out->Width(), c.w);
    EXPECT_EQ(out->Height(), c.h);
  }

  // --repeat: each run in a fresh window on a fresh copy of the source entry, so method 3 with a hard
  // shadow gives the first run's size every time; the timing line goes to stderr.
  const TResult repeated = Run({"thumb", in, In("t.pam").string(), "--method", "3", "--shadow", "--blur-radius", "0",
                                "--repeat", "3"});
  ASSERT_EQ(repeated.code, 0) << repeated.err;
  EXPECT_EQ(Untimed(Lines(repeated.out).at(0)), ResultLine(3, 100, 76, kBottoms[2], "px24RGB"));
  ASSERT_EQ(Lines(repeated.err).size(), 1u) << repeated.err;
  EXPECT_EQ(repeated.err.rfind("time_ms ", 0), 0u) << repeated.err;

  // Method 3 converts the loaded image: the same pixels as ConvertToThumb on it.
  ASSERT_EQ(Run({"thumb", in, In("t.pam").string(), "--method", "3", "--filter", "rfMitchell", "--border",
                 "--border-color", "#FF0000", "--shadow", "--blur-radius", "2", "--shadow-offset", "3",
                 "--shadow-color", "clGray", "--background", "#00FF00"})
                .code,
            0);
  // The expected picture is made from the source's formula and converted by the library in this
  // process, so the test shows that the options reach ConvertToThumb unchanged and in the right
  // places.
  TPxBitmap want(400, 300, px24RGB, 0.0);
  for (int32_t y = 0; y < 300; ++y)
    for (int32_t x = 0; x < 400; ++x)
      want.SetPixels_px24RGB(x, y, TRGB{static_cast<uint8_t>(x * 3), static_cast<uint8_t>(y * 5), uint8_t{60}});
  // Colours are passed with red in the lowest byte, so #FF0000 on the command line is 0x0000FF
  // here. For #00FF00 both spellings are the same.
  ConvertToThumb(want, 100, 100, false, rfMitchell, true, 0x0000FF, true, 2, 3, clGray, 0x00FF00);
  const auto got = LoadPam(In("t.pam"));
  ASSERT_EQ(got->Width(), want.Width());
  ASSERT_EQ(got->Height(), want.Height());
  // The sizes were asserted first because memcmp reads a full row of the expected width from both
  // bitmaps.
  for (int32_t y = 0; y < want.Height(); ++y)
    ASSERT_EQ(std::memcmp(got->Scanline(y), want.Scanline(y), static_cast<std::size_t>(want.RowLen())), 0) << y;
}

TEST_F(Cli, ThumbAndCompareErrors) {
  const std::string in = PngInput(In("photo.png"), 40, 30).string();
  const std::string out = In("t.png").string();
  WriteFile(In("text.png"), "not an image");
  struct TCase {
    std::vector<std::string> args;
    int code;
    std::string names;
  };
  // Code 2 marks what the arguments alone show to be wrong, code 1 what only the file can show. An
  // --index of 1 is a valid number, so it fails with 1 when the photo turns out to hold a single
  // image.
  const TCase cases[] = {
      {{"thumb", in, out}, 2, "--method"},
      {{"thumb", in, out, "--method", "6"}, 2, "--method"},
      {{"thumb", in, out, "--method", "1", "--blur-radius", "101"}, 2, "--blur-radius"},
      {{"thumb", in, out, "--method", "1", "--shadow-color", "clNoSuch"}, 2, "--shadow-color"},
      {{"compare", in, out, "--results", ""}, 2, "--results"},
      {{"thumb", In("missing.png").string(), out, "--method", "4"}, 1, "missing.png"},
      {{"thumb", In("text.png").string(), out, "--method", "4"}, 1, "text.png"},
      {{"thumb", in, out, "--method", "1", "--index", "1"}, 1, "photo.png"},
      {{"compare", In("text.png").string(), out}, 1, "text.png"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    ExpectError(Run(c.args), c.code, c.names);
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST_F(Cli, ThumbOfAFileThatFailsToLoadFailsWithTheReadersReason) {
  const fs::path in = PngInput(In("cut.png"), 400, 300);
  // Half of the bytes keep the PNG's signature and header, so the picture is recognised and its
  // size known before the data runs out. The tempting wrong result would be a thumbnail of a
  // half-empty picture.
  fs::resize_file(in, fs::file_size(in) / 2);
  const std::string out = In("t.png").string();
  // The methods load the file in different ways, yet each has to pass on the reader's own words
  // and leave no output.
  for (const char* method : {"1", "2", "3", "4", "5"}) {
    SCOPED_TRACE(method);
    ExpectError(Run({"thumb", in.string(), out, "--method", method}), 1, "cut.png: PNG: premature end of data");
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST_F(Cli, CompareWritesTheGridAndEveryResultInMethodOrder) {
  const std::string in = PngInput(In("photo.png"), 400, 300).string();
  const TResult r = Run({"compare", in, In("grid.pam").string(), "--results", (dir_ / "results").string()});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 5u) << r.out;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_ / "results")) names.push_back(e.path().filename().string());
  // A folder is listed in no promised order. Sorted, the names have to follow the methods, because
  // names[m - 1] is taken for the result of method m below.
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 5u);
  for (int32_t m = 1; m <= 5; ++m) {
    EXPECT_EQ(Untimed(lines[static_cast<std::size_t>(m - 1)]), ResultLine(m, 100, 75, kBottoms[m - 1], "px24RGB"));
    const auto result = LoadPam(dir_ / "results" / names[static_cast<std::size_t>(m - 1)]);
    EXPECT_EQ(result->Width(), 100) << m;  // as made, before Tile stretched it
    EXPECT_EQ(result->Height(), 75) << m;
  }
  const auto grid = LoadPam(In("grid.pam"));
  // 309 is 3 x 103 and 206 is 2 x 103. The 40 x 30 source further down gives the same figures, so
  // the size of the grid does not follow the size of the source.
  EXPECT_EQ(grid->Width(), 309);
  EXPECT_EQ(grid->Height(), 206);

  // A gray image leaves a gray preview; Tile draws its grid into a colour canvas all the same.
  const std::string gray = PngInput(In("gray.png"), 40, 30, true).string();
  const TResult g = Run({"compare", gray, In("gray-grid.pam").string()});
  ASSERT_EQ(g.code, 0) << g.err;
  EXPECT_EQ(Lines(g.out).size(), 5u);
  const auto grayGrid = LoadPam(In("gray-grid.pam"));
  EXPECT_EQ(grayGrid->PixelFormat(), px24RGB);
  EXPECT_EQ(grayGrid->Width(), 309);
  EXPECT_EQ(grayGrid->Height(), 206);
}

TEST_F(Cli, CompareMetricsGiveEachResultsFiguresAgainstTheReference) {
  // Smaller than the box: methods 2 to 4 keep the picture as it is, so inside the frame and the
  // shadow it equals the reference; methods 1 and 5 enlarge it.
  const std::string in = PngInput(In("small.png"), 80, 60).string();
  const TResult r = Run({"compare", in, In("grid.pam").string(), "--metrics", "--border", "--shadow",
                         "--blur-radius", "0", "--results", (dir_ / "results").string()});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 5u) << r.out;
  std::vector<std::string> untimed;
  for (const std::string& line : lines) {
    // Cuts out just the time, from its comma up to the comma before "width", so that the rest of
    // the line can be compared exactly. Both marks must be found, since substr with a missing
    // position would throw.
    const std::size_t at = line.find(", \"time_ms\": "), end = line.find(", \"width\"");
    ASSERT_TRUE(at != std::string::npos && end != std::string::npos) << line;
    untimed.push_back(line.substr(0, at) + line.substr(end));
  }
  // The sharp shadow adds its offset of 4 to 80 x 60, giving 84 x 64. The compared area leaves out
  // a frame of one pixel on each side, so it starts at 1, 1 and measures 78 x 58. An infinite
  // ratio is written as a string because JSON has no number for it.
  EXPECT_EQ(untimed[1],
            "{\"method\": 2, \"name\": \"PxBitmap, Convert To Thumb\", \"filter\": \"rfNone\", \"stretch\": false, "
            "\"border\": true, \"border_color\": \"#000000\", \"shadow\": true, \"blur_radius\": 0, \"shadow_offset\": 4, "
            "\"shadow_color\": \"#000000\", \"background\": \"#FFFFFF\", \"width\": 84, \"height\": 64, "
            "\"area\": [1, 1, 78, 58], \"psnr\": \"inf\", \"ssim\": 1.000000}");
  const auto has = [](const std::string& line, const char* part) { return line.find(part) != std::string::npos; };
  // The indexes count from 0, so 2 and 3 are methods 3 and 4, and 0 and 4 below are methods 1 and
  // 5.
  for (const std::size_t m : {2u, 3u}) EXPECT_TRUE(has(untimed[m], "\"psnr\": \"inf\", \"ssim\": 1.000000}")) << m;
  for (const std::size_t m : {0u, 4u}) {
    EXPECT_TRUE(has(untimed[m], "\"border\": false")) << m;
    // Enlarged, 80 x 60 becomes 100 x 75 and the area is the whole picture. The figures are
    // compared digit for digit, so a change in the resampling or in the metrics shows up here.
    EXPECT_TRUE(has(untimed[m], "\"area\": [0, 0, 100, 75], \"psnr\": 40.7902, \"ssim\": 0.990931}")) << untimed[m];
  }
  // The samples compared, for other tools to measure.
  const auto area = LoadPam(dir_ / "results" / "area-2.pam");
  const auto reference = LoadPam(dir_ / "results" / "reference-2.pam");
  EXPECT_EQ(area->Width(), 78);
  EXPECT_EQ(reference->Height(), 58);
}

}  // namespace
}  // namespace pixmora

namespace pixmora {
namespace {

// A JPEG whose EXIF block records Orientation (6: the stored image is turned a quarter to the left).
std::string OrientedJpeg(int32_t w, int32_t h, uint16_t orientation) {
  const std::string jpeg = fixtures::JpegBytes(w, h);
  // Lengths are given with every literal that holds a zero byte, which would otherwise end the
  // string. The block is little-endian: the mark II, the offset 8 of the first directory, and a
  // count of one entry.
  std::string tiff = std::string("II*\0", 4) + std::string("\x08\0\0\0", 4) + std::string("\x01\0", 2);
  tiff += std::string("\x12\x01\x03\0\x01\0\0\0", 8);  // tag 0x0112, SHORT, one value
  // Only the low byte is written and the three zeros after it fill the 4-byte value field, so the
  // orientation has to be below 256. The defined ones run from 1 to 8.
  tiff += static_cast<char>(orientation);
  tiff += std::string(3, '\0');
  tiff += std::string(4, '\0');  // no next IFD
  const std::string payload = std::string("Exif\0\0", 6) + tiff;
  // The segment's length counts its own two bytes but not the marker. The TIFF part has 26 bytes
  // and the Exif mark 6, so 32 + 2 = 34 is stored, high byte first.
  const auto length = static_cast<uint16_t>(payload.size() + 2);
  std::string app1 = "\xFF\xE1";
  app1 += static_cast<char>(length >> 8);
  app1 += static_cast<char>(length & 0xFF);
  // The segment goes right behind the first two bytes, the start-of-image marker, and the rest of
  // the JPEG follows unchanged.
  return jpeg.substr(0, 2) + app1 + payload + jpeg.substr(2);
}

class CliThumbnail : public Cli {
 protected:
  // The size is asked of the program itself through info, which serves every format it can write.
  // For a file with several images the first line found is the first image's.
  std::pair<int32_t, int32_t> SizeOf(const fs::path& p) {
    const TResult r = Run({"info", p.string()});
    EXPECT_EQ(r.code, 0) << r.err;
    const auto field = [&](const std::string& name) {
      // The quote in front of the name keeps "width" from matching inside "original_width". The
      // number starts after the name and four more characters, two quotes, a colon and a space,
      // and stoi stops at the comma. A missing key gives -1.
      const std::size_t at = r.out.find("\"" + name + "\": ");
      return at == std::string::npos ? -1 : std::stoi(r.out.substr(at + name.size() + 4));
    };
    return {field("width"), field("height")};
  }
};

TEST_F(CliThumbnail, MakesEachInputsThumbnailBesideItInTheBox) {
  Ramp("wide.pam", 200, 100);
  fs::create_directory(In("sub"));
  Ramp("sub/tall.pam", 60, 240);
  Ramp("small.pam", 20, 10);
  const TResult r = Run({"thumbnail", In("wide.pam").string(), In("sub/tall.pam").string(), In("small.pam").string(),
                         "-s", "64x32", "-o", "t/%s.png", "--jobs", "3"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(SizeOf(In("t/wide.png")), std::make_pair(64, 32));
  // The pattern's folder is taken relative to each input, so this one lands in sub/t, which the
  // program has to create. 60 x 240 in the box 64 x 32 is bound by its height: 60 x 32 / 240 = 8.
  EXPECT_EQ(SizeOf(In("sub/t/tall.png")), std::make_pair(8, 32));
  EXPECT_EQ(SizeOf(In("t/small.png")), std::make_pair(20, 10));  // never enlarged
  EXPECT_NE(r.err.find("thumbnail: 3 files, 0 failed, 0 skipped"), std::string::npos) << r.err;
  // Not a terminal: no progress bar.
  EXPECT_EQ(r.err.find('\r'), std::string::npos);
}

TEST_F(CliThumbnail, ShowsAProgressBarOnATerminal) {
  Ramp("a.pam", 40, 40);
  WriteFile(In("b.jpg"), "not an image");
  // A pseudo-terminal makes the program believe that a person is watching. O_NOCTTY keeps the test
  // from taking it as its own controlling terminal, and the other end can be opened only after
  // grantpt and unlockpt.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  // Spawn waits for the child before anything is read from the master side, so all the output has
  // to fit into the terminal's buffer. Two tiny files keep it short.
  const TResult r = Spawn({PIXMORA_CLI, "thumbnail", In("a.pam").string(), In("b.jpg").string(), "-s", "20"}, terminal);
  close(terminal);
  std::string shown;
  char buffer[4096];
  // With the test's own terminal descriptor closed no writer is left, so once the stored text is
  // used up read fails, as Linux does for such a master, and the loop ends.
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) shown.append(buffer, static_cast<std::size_t>(n));
  close(master);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(shown.find("] 2/2 files, "), std::string::npos) << shown;
  EXPECT_NE(shown.find(" files/s, 0:00 left"), std::string::npos) << shown;
  // The failure and the summary each start on a cleared line.
  EXPECT_NE(shown.find("\r\033[Kpixmora-cli: " + In("b.jpg").string() + ": "), std::string::npos) << shown;
  EXPECT_NE(shown.find("\r\033[Kthumbnail: 2 files, 1 failed"), std::string::npos) << shown;
}

TEST_F(CliThumbnail, AppliesTheExifOrientationUnlessToldNot) {
  WriteFile(In("turned.jpg"), OrientedJpeg(48, 24, 6));
  for (const char* method : {"3", "4", "5"}) {
    SCOPED_TRACE(method);
    ASSERT_EQ(Run({"thumbnail", In("turned.jpg").string(), "-s", "100", "--method", method}).code, 0);
    // The box of 100 is larger than the picture, so its 48 x 24 is only turned and not scaled.
    // With --no-rotate the stored shape comes through. No -o is given, so the name is the default
    // one, tn_ in front of the input's.
    EXPECT_EQ(SizeOf(In("tn_turned.jpg")), std::make_pair(24, 48));
    ASSERT_EQ(Run({"thumbnail", In("turned.jpg").string(), "-s", "100", "--method", method, "--no-rotate"}).code, 0);
    EXPECT_EQ(SizeOf(In("tn_turned.jpg")), std::make_pair(48, 24));
  }
}

TEST_F(CliThumbnail, AFailingFileIsNamedAndTheOthersAreMade) {
  Ramp("a.pam", 50, 50);
  WriteFile(In("broken.jpg"), "\xFF\xD8 not really");
  Ramp("c.pam", 50, 50);
  const TResult r = Run({"thumbnail", In("a.pam").string(), In("broken.jpg").string(), In("missing.png").string(),
                         In("c.pam").string(), "-s", "32", "-o", "%s.png"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(fs::exists(In("a.png")));
  EXPECT_TRUE(fs::exists(In("c.png")));
  EXPECT_FALSE(fs::exists(In("broken.png")));
  const std::vector<std::string> lines = Lines(r.err);
  ASSERT_EQ(lines.size(), 3u) << r.err;
  // The files are worked on side by side, so the two failures may be reported in either order and
  // are looked up in a set. Only the summary has a fixed place, at the end.
  std::set<std::string> failed = {lines[0], lines[1]};
  EXPECT_EQ(failed.count("pixmora-cli: " + In("missing.png").string() + ": cannot open: No such file or directory"),
            1u)
      << r.err;
  EXPECT_NE(r.err.find("pixmora-cli: " + In("broken.jpg").string() + ": "), std::string::npos) << r.err;
  EXPECT_EQ(lines[2].rfind("thumbnail: 4 files, 2 failed, 0 skipped, ", 0), 0u) << r.err;
}

TEST_F(CliThumbnail, TwoInputsWithOneOutputDoNotRaceForIt) {
  Ramp("a.pam", 50, 50);
  Ramp("a.ppm", 30, 30);
  const TResult r = Run({"thumbnail", In("a.pam").string(), In("a.ppm").string(), "-s", "40", "-o", "%s.png"});
  EXPECT_EQ(r.code, 1);
  // The sizes tell whose picture it is: the first input gives 40 x 40 in this box, while the
  // second, 30 x 30, would have stayed at that size. The first in argument order has to win,
  // however the jobs are timed.
  EXPECT_EQ(SizeOf(In("a.png")), std::make_pair(40, 40));  // the first one's
  EXPECT_NE(r.err.find(In("a.ppm").string() + ": its output"), std::string::npos) << r.err;
}

TEST_F(CliThumbnail, ShardsTogetherMakeEveryFileExactlyOnce) {
  std::vector<std::string> files;
  for (int i = 0; i < 10; ++i) files.push_back(Ramp("f" + std::to_string(i) + ".pam", 16, 16).string());
  constexpr int kShards = 3;
  for (int k = 0; k < kShards; ++k) {
    // The shard's number goes into the output's name, so each file made shows afterwards which
    // shard made it. All shards get the same list, as they would on separate machines.
    std::vector<std::string> args = {"thumbnail", "-s", "8", "-o", "s" + std::to_string(k) + "_%s.pam",
                                     "--shard", std::to_string(k) + "/" + std::to_string(kShards)};
    args.insert(args.end(), files.begin(), files.end());
    ASSERT_EQ(Run(args).code, 0);
  }
  for (int i = 0; i < 10; ++i) {
    int made = 0;
    for (int k = 0; k < kShards; ++k)
      made += fs::exists(In("s" + std::to_string(k) + "_f" + std::to_string(i) + ".pam")) ? 1 : 0;
    // A sum of 0 means that a file was left out and 2 that two shards did the same work. Ten files
    // over three shards do not divide evenly, which puts the remainder to the test too.
    EXPECT_EQ(made, 1) << i;
  }
  // File 4 goes to shard 4 % 3 = 1. This pins the rule itself, since blocks of neighbouring files
  // would pass the count above as well.
  EXPECT_TRUE(fs::exists(In("s1_f4.pam")));  // file K + N
}

TEST_F(CliThumbnail, SkipExistingKeepsOnlyOutputsNewerThanTheirInput) {
  Ramp("old.pam", 40, 40);
  Ramp("new.pam", 40, 40);
  WriteFile(In("old.png"), "kept");
  WriteFile(In("new.png"), "stale");
  // The times are set by hand because files written moments apart could carry the same one.
  // new.pam keeps the time of its making, so an output from three hours ago is behind it.
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(In("old.pam"), now - std::chrono::hours(2));
  fs::last_write_time(In("old.png"), now - std::chrono::hours(1));  // newer than its input
  fs::last_write_time(In("new.png"), now - std::chrono::hours(3));  // older than its input
  const TResult r = Run({"thumbnail", In("old.pam").string(), In("new.pam").string(), "-s", "20", "-o", "%s.png",
                         "--skip-existing"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The kept output is not even an image, which shows that the times alone decide and the content
  // is not looked at.
  EXPECT_EQ(ReadFile(In("old.png")), "kept");
  EXPECT_EQ(SizeOf(In("new.png")), std::make_pair(20, 20));
  EXPECT_NE(r.err.find("2 files, 0 failed, 1 skipped"), std::string::npos) << r.err;
  // Without the option every output is made again.
  ASSERT_EQ(Run({"thumbnail", In("old.pam").string(), "-s", "20", "-o", "%s.png"}).code, 0);
  EXPECT_EQ(SizeOf(In("old.png")), std::make_pair(20, 20));
}

TEST_F(CliThumbnail, NamesFromAListOrStandardInput) {
  Ramp("plain.pam", 30, 30);
  Ramp("with space.pam", 30, 30);
  Ramp("line\nbreak.pam", 30, 30);
  const std::string plain = In("plain.pam").string(), spaced = In("with space.pam").string();
  // The empty line between the two names must be passed over and not taken for a file without a
  // name, which would fail the run.
  WriteFile(dir_ / "list.txt", plain + "\n\n" + spaced + "\n");
  TResult r = Run({"thumbnail", "--files-from", (dir_ / "list.txt").string(), "-s", "10", "-o", "%s.png"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(In("plain.png")));
  EXPECT_TRUE(fs::exists(In("with space.png")));
  // NUL-separated from standard input: a name may hold a line break.
  r = RunShell("printf '%s\\0%s\\0' \"$1\" \"$2\" | \"$0\" thumbnail --files-from - -0 -s 10 -o 'z_%s.png'",
               {plain, In("line\nbreak.pam").string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(In("z_plain.png")));
  EXPECT_TRUE(fs::exists(In("z_line\nbreak.png")));
  EXPECT_NE(r.err.find("thumbnail: 2 files"), std::string::npos) << r.err;
}

// A saturated picture tagged with a wide-gamut profile, and the thumbnails read back.
class CliThumbnailColour : public CliThumbnail {
 protected:
  void SetUp() override {
    // The base makes the folders that In uses, so it has to come before the picture is written.
    CliThumbnail::SetUp();
    profile_ = fixtures::WideRgbProfile();
    TPxBitmap bmp(96, 64, px24RGB, 0.0);
    for (int32_t y = 0; y < 64; ++y) {
      uint8_t* row = bmp.Scanline(y);
      for (int32_t x = 0; x < 96; ++x, row += 3) {  // px24RGB stores b, g, r
        // Blue jumps between 20 and 230 from pixel to pixel, green runs from 0 to 255 down the
        // rows and red from 0 to 255 across, at x 95 exactly 255. That gives many strong colours,
        // on which a change of gamut is easy to see.
        row[0] = (x + y) % 2 ? 230 : 20;
        row[1] = static_cast<uint8_t>(y * 255 / 63);
        row[2] = static_cast<uint8_t>(x * 255 / 95);
      }
    }
    std::ofstream out(In("wide.png"), std::ios::binary);
    WritePng(bmp, out, {}, profile_);
  }

  struct TRead {
    std::vector<uint8_t> rgb;  // r, g, b a pixel, row after row
    std::vector<uint8_t> icc;
    int32_t width = 0;
  };
  TRead Read(const fs::path& p) {
    TPxBitmap bmp;
    // The reader is tied to the bitmap and fills it, so the profile and the size are taken only
    // after the load. ReadRgbRow then gives r, g, b whatever order the bitmap stores.
    const std::unique_ptr<TPxIO> io = TPxIO::CreateFromBitmap(bmp);
    EXPECT_TRUE(io->LoadFromFile(p.string())) << p;
    TRead r{{}, bmp.ColorProfile(), bmp.Width()};
    r.rgb.resize(static_cast<std::size_t>(bmp.Width()) * static_cast<std::size_t>(bmp.Height()) * 3);
    for (int32_t y = 0; y < bmp.Height(); ++y)
      ReadRgbRow(bmp, y, r.rgb.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(bmp.Width()) * 3);
    return r;
  }

  std::vector<uint8_t> profile_;
};

// The conversion is made on the thumbnail, so lcms2's own transform of the unconverted thumbnail
// is what comes out, by every method.
TEST_F(CliThumbnailColour, ConvertsToSRGBUnlessTold) {
  // Both profiles may be closed as soon as the transform exists, because lcms2 has by then taken
  // what it needs from them. The transform works on 8-bit r, g, b, the layout that Read returns.
  cmsHPROFILE wide = cmsOpenProfileFromMem(profile_.data(), static_cast<cmsUInt32Number>(profile_.size()));
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM transform = cmsCreateTransform(wide, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
  cmsCloseProfile(wide);
  cmsCloseProfile(srgb);
  ASSERT_NE(transform, nullptr);
  for (const char* method : {"3", "4", "5"}) {
    SCOPED_TRACE(std::string("method ") + method);
    ASSERT_EQ(Run({"thumbnail", In("wide.png").string(), "-s", "24", "--method", method, "-o", "cm_%s.png"}).code, 0);
    ASSERT_EQ(Run({"thumbnail", In("wide.png").string(), "-s", "24", "--method", method, "-o", "raw_%s.png",
                   "--no-colour-manage"})
                  .code,
              0);
    const TRead managed = Read(In("cm_wide.png"));
    const TRead raw = Read(In("raw_wide.png"));
    EXPECT_EQ(managed.width, 24);
    EXPECT_TRUE(managed.icc.empty());
    EXPECT_TRUE(raw.icc.empty());
    ASSERT_EQ(managed.rgb.size(), raw.rgb.size());
    std::vector<uint8_t> expected(raw.rgb.size());
    cmsDoTransform(transform, raw.rgb.data(), expected.data(), static_cast<cmsUInt32Number>(raw.rgb.size() / 3));
    int worst = 0;
    // Each sample may be off by one, which leaves room for rounding but not for a conversion made
    // with another profile or before the reduction.
    for (std::size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::abs(managed.rgb[i] - expected[i]));
    EXPECT_LE(worst, 1);
    // Without this check a transform that changes nothing would let the test pass even if the
    // program did not convert at all.
    EXPECT_NE(managed.rgb, raw.rgb);  // the wider gamut moves the saturated pixels
  }
  cmsDeleteTransform(transform);
}

TEST_F(CliThumbnailColour, KeepProfileEmbedsItUnconverted) {
  // Makes sure that the source really carries the profile, since all that follows would mean
  // little without it.
  ASSERT_EQ(Read(In("wide.png")).icc, profile_);
  ASSERT_EQ(Run({"thumbnail", In("wide.png").string(), "-s", "24", "-o", "raw_%s.png", "--no-colour-manage"}).code, 0);
  for (const char* output : {"k_%s.png", "k_%s.jpg"}) {
    SCOPED_TRACE(output);
    ASSERT_EQ(Run({"thumbnail", In("wide.png").string(), "-s", "24", "-o", output, "--keep-profile"}).code, 0);
  }
  const TRead png = Read(In("k_wide.png"));
  EXPECT_EQ(png.icc, profile_);
  // Keeping the profile means leaving the numbers alone, so the pixels must be those of the
  // unconverted run. For the JPEG only the profile is compared, because its pixels change in the
  // compression.
  EXPECT_EQ(png.rgb, Read(In("raw_wide.png")).rgb);
  EXPECT_EQ(Read(In("k_wide.jpg")).icc, profile_);
  // Without it the JPEG carries none.
  ASSERT_EQ(Run({"thumbnail", In("wide.png").string(), "-s", "24", "-o", "n_%s.jpg"}).code, 0);
  EXPECT_TRUE(Read(In("n_wide.jpg")).icc.empty());
}

// A profile lcms2 refuses leaves the thumbnail made, unconverted, and the run clean.
TEST_F(CliThumbnailColour, AnUnusableProfileDoesNotFailTheFile) {
  std::vector<uint8_t> broken = profile_;  // the header kept, the tag table spoilt
  // The header of an ICC profile is 128 bytes long, so the damage begins at the count of its tags.
  // The profile still looks like one at first sight and fails only when it is opened.
  for (std::size_t i = 128; i < broken.size(); ++i) broken[i] = 0xEE;
  TPxBitmap bmp(10, 10, px24RGB, 0.0);
  {
    // The block closes the stream before the program starts; otherwise part of the file might
    // still be waiting in its buffer.
    std::ofstream out(In("broken.jpg"), std::ios::binary);
    WriteJpeg(bmp, out, JpegQuality, broken);
  }
  const TResult r = Run({"thumbnail", In("broken.jpg").string(), "-s", "8", "-o", "%s.png"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("thumbnail: 1 files, 0 failed"), std::string::npos) << r.err;
  EXPECT_EQ(SizeOf(In("broken.png")), std::make_pair(8, 8));
}

TEST_F(CliThumbnail, WebPAndTiffOutputsHoldThePngsPixels) {
  Ramp("a.pam", 200, 120);
  // The brackets behind the name carry options for the writer. WebP with Q=100 is compared pixel
  // by pixel with the PNG below, so it has to be lossless, while the plain .webp is held only to
  // its size.
  for (const char* pattern : {"%s.png", "%s.tif", "%s.webp[Q=100]", "lossy_%s.webp"})
    ASSERT_EQ(Run({"thumbnail", In("a.pam").string(), "-s", "150", "-o", pattern}).code, 0) << pattern;
  const auto load = [&](const char* name, TPxBitmap& bmp) {
    const std::unique_ptr<TPxIO> io = TPxIO::CreateFromBitmap(bmp);
    EXPECT_TRUE(io->LoadFromFile(In(name).string())) << name;
  };
  TPxBitmap png;
  load("a.png", png);
  ASSERT_EQ(png.Width(), 150);
  for (const char* lossless : {"a.tif", "a.webp"}) {
    TPxBitmap b;
    load(lossless, b);
    ASSERT_EQ(std::make_pair(b.Width(), b.Height()), std::make_pair(png.Width(), png.Height())) << lossless;
    for (int32_t y = 0; y < b.Height(); ++y)
      for (int32_t x = 0; x < b.Width(); ++x) ASSERT_EQ(b.Pixels(x, y), png.Pixels(x, y)) << lossless << " " << x << ", " << y;
  }
  EXPECT_EQ(SizeOf(In("lossy_a.webp")), std::make_pair(png.Width(), png.Height()));
}

TEST_F(CliThumbnail, QualityAndUsageErrors) {
  Ramp("a.pam", 200, 200);
  ASSERT_EQ(Run({"thumbnail", In("a.pam").string(), "-s", "150", "-o", "hi_%s.jpg[Q=95]"}).code, 0);
  ASSERT_EQ(Run({"thumbnail", In("a.pam").string(), "-s", "150", "-o", "lo_%s.jpg[Q=5]"}).code, 0);
  EXPECT_LT(fs::file_size(In("lo_a.jpg")), fs::file_size(In("hi_a.jpg")));
  // In turn: no input, no size, a size of zero, letters behind a size, a shard number that must
  // stay below its count, a shard without a count, a method this command does not offer, no jobs,
  // -0 without a list to apply to, and an output type that cannot be written.
  const std::vector<std::vector<std::string>> bad = {
      {"thumbnail", "-s", "10"},
      {"thumbnail", In("a.pam").string()},
      {"thumbnail", In("a.pam").string(), "-s", "0"},
      {"thumbnail", In("a.pam").string(), "-s", "10x"},
      {"thumbnail", In("a.pam").string(), "-s", "10", "--shard", "3/3"},
      {"thumbnail", In("a.pam").string(), "-s", "10", "--shard", "1"},
      {"thumbnail", In("a.pam").string(), "-s", "10", "--method", "1"},
      {"thumbnail", In("a.pam").string(), "-s", "10", "--jobs", "0"},
      {"thumbnail", In("a.pam").string(), "-s", "10", "-0"},
      {"thumbnail", In("a.pam").string(), "-s", "10", "-o", "%s.bmp"},
  };
  for (const auto& args : bad) {
    const TResult r = Run(args);
    EXPECT_EQ(r.code, 2) << args.back() << ": " << r.err;
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
  }
  EXPECT_EQ(WorkFiles(), (std::set<std::string>{"a.pam", "hi_a.jpg", "lo_a.jpg"}));
}

// thumbnail --xdg-cache into a cache of the test's own (XDG_CACHE_HOME), read back with libpng.
class CliThumbnailCache : public CliThumbnail {
 protected:
  void SetUp() override {
    CliThumbnail::SetUp();
    cache_ = dir_ / "cache";
    // The variable is set in the test's own process and reaches the program through the
    // environment that Spawn hands on. It keeps the runs out of the cache of whoever starts the
    // tests.
    xdg_.Set(cache_.c_str());
  }

  fs::path Entry(const fs::path& file, const std::string& sizeClass = "normal") const {
    return cli::CacheEntryPath(cache_ / "thumbnails" / sizeClass, cli::FileUriOfPath(file.string()));
  }
  // The folder for failures carries the program's name and version, so a newer version finds no
  // entry there and tries the file again.
  fs::path FailEntry(const fs::path& file) const {
    return cli::CacheEntryPath(cache_ / "thumbnails" / "fail" / ("pixmora-" + std::string(PIXMORA_VERSION)),
                               cli::FileUriOfPath(file.string()));
  }
  fs::path Png(const std::string& name, int32_t w, int32_t h) {
    TPxBitmap bmp(w, h, px24RGB, 0.0);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) bmp.SetPixels_px24RGB(x, y, TRGB{static_cast<uint8_t>(x), 40, static_cast<uint8_t>(y)});
    std::ostringstream out;
    WritePng(bmp, out);
    WriteFile(In(name), out.str());
    return In(name);
  }
  static struct stat Stat(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st;
  }
  // Moves the file's modification time by Seconds.
  static void Touch(const fs::path& p, int seconds) {
    // Shifting by whole seconds matters, because the entries record the time in seconds and a
    // smaller change would not be seen.
    fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(seconds));
  }

  fs::path cache_;
  cli::TEnvironment xdg_{"XDG_CACHE_HOME", nullptr};
};

// The layout and the entries' chunks, as the Thumbnail Managing Standard gives them: private folders
// and files whatever the umask, the name from the URI's MD5, the required and the optional keys.
TEST_F(CliThumbnailCache, FillsTheCacheAsTheStandardLaysItOut) {
  // The space and the two bytes of the accented letter cannot stand in a URI as they are, so this
  // name also tests the escaping from which the entry's name is made.
  const fs::path wide = Png("a b\xC3\xA9.png", 300, 120);
  WriteFile(In("turned.jpg"), OrientedJpeg(64, 32, 6));
  // With a umask of 0 a folder or file made without an explicit mode would be open to everyone, so
  // the 0700 and 0600 below can come only from the program. The child inherits it, and the test
  // puts its own back right after the run.
  const mode_t umask = ::umask(0);
  const TResult r = Run({"thumbnail", "--xdg-cache", wide.string(), In("turned.jpg").string(), "--jobs", "2"});
  ::umask(umask);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("thumbnail: 2 files, 0 failed, 0 skipped"), std::string::npos) << r.err;
  for (const fs::path& folder : {cache_, cache_ / "thumbnails", cache_ / "thumbnails" / "normal"})
    EXPECT_EQ(cli::FileMode(folder), 0700u) << folder;
  struct TCase {
    fs::path file;
    png_uint_32 w, h;
    std::string imageW, imageH, mime;
  };
  // 300 x 120 in the 128 box gives 128 x 51, as 128 x 120 / 300 = 51.2. The JPEG is stored as 64 x
  // 32 and upright measures 32 x 64, which is small enough to stay unscaled. Its recorded image
  // size is the upright one as well.
  const std::vector<TCase> cases = {
      {wide, 128, 51, "300", "120", "image/png"},
      {In("turned.jpg"), 32, 64, "32", "64", "image/jpeg"},  // shown upright
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.file.string());
    const fs::path entry = Entry(c.file);
    EXPECT_EQ(cli::FileMode(entry), 0600u);
    const cli::TPngFacts f = cli::ReadPngFacts(entry);
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.width, c.w);
    EXPECT_EQ(f.height, c.h);
    const struct stat st = Stat(c.file);
    EXPECT_EQ(f.text.at("Thumb::URI"), cli::FileUriOfPath(c.file.string()));
    EXPECT_EQ(f.text.at("Thumb::MTime"), std::to_string(st.st_mtim.tv_sec));
    EXPECT_EQ(f.text.at("Thumb::Size"), std::to_string(st.st_size));
    EXPECT_EQ(f.text.at("Thumb::Mimetype"), c.mime);
    EXPECT_EQ(f.text.at("Thumb::Image::Width"), c.imageW);
    EXPECT_EQ(f.text.at("Thumb::Image::Height"), c.imageH);
    EXPECT_EQ(f.text.at("Software"), "Pixmora");
  }
  EXPECT_EQ(Entry(wide).parent_path().filename(), "normal");
  // Nothing else is left in the cache: no temporary file, no fail entry.
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(cache_), {}), 4);

  // The cache's own files get no entries, however the cache folder is spelt.
  fs::create_directory(dir_ / "sub");
  // The cache is named by a roundabout path while the file is given by the direct one, so
  // comparing the two as text would not show that the file lies inside. It has to be counted as
  // skipped, not as failed.
  xdg_.Set((dir_ / "sub" / ".." / "cache").c_str());
  const TResult own = Run({"thumbnail", "--xdg-cache", Entry(wide).string()});
  ASSERT_EQ(own.code, 0) << own.err;
  EXPECT_NE(own.err.find("thumbnail: 1 files, 0 failed, 1 skipped"), std::string::npos) << own.err;
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(cache_), {}), 4);
}

TEST_F(CliThumbnailCache, SizeClassesNeverEnlarge) {
  const fs::path big = Png("big.png", 600, 300), small = Png("small.png", 300, 120);
  struct TCase {
    std::string sizeClass;
    fs::path file;
    png_uint_32 w, h;
  };
  // 600 x 300 is reduced to 256 x 128 and 512 x 256 in the first two classes. The xx-large box is
  // larger than both pictures, so they keep their own size.
  const std::vector<TCase> cases = {
      {"large", big, 256, 128}, {"x-large", big, 512, 256}, {"xx-large", big, 600, 300}, {"xx-large", small, 300, 120}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.sizeClass + " " + c.file.filename().string());
    ASSERT_EQ(Run({"thumbnail", "--xdg-cache", "--xdg-size", c.sizeClass, c.file.string()}).code, 0);
    const cli::TPngFacts f = cli::ReadPngFacts(Entry(c.file, c.sizeClass));
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.width, c.w);
    EXPECT_EQ(f.height, c.h);
  }
}

// A fresh entry is kept; one whose file changed since (another time or size), or that is no PNG,
// is made again.
TEST_F(CliThumbnailCache, FreshEntriesAreKeptStaleOnesReplaced) {
  const fs::path file = Png("p.png", 90, 60);
  ASSERT_EQ(Run({"thumbnail", "--xdg-cache", file.string()}).code, 0);
  const std::string made = ReadFile(Entry(file));
  // One file given twice is no clash here, as two inputs with one output are for the plain
  // command: both find the fresh entry and are skipped.
  const TResult again = Run({"thumbnail", "--xdg-cache", file.string(), file.string()});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_NE(again.err.find("thumbnail: 2 files, 0 failed, 2 skipped"), std::string::npos) << again.err;
  EXPECT_EQ(ReadFile(Entry(file)), made);

  const struct stat st = Stat(file);
  const std::string uri = cli::FileUriOfPath(file.string()), mtime = std::to_string(st.st_mtim.tv_sec);
  struct TCase {
    const char* what;
    TPngText text;
    bool kept;
  };
  // The URI and the time are enough for an entry to count as fresh; the size is compared only
  // where it is recorded. Each of the others differs in a single point and has to be made again.
  const std::vector<TCase> cases = {
      {"no size chunk", {{"Thumb::URI", uri}, {"Thumb::MTime", mtime}}, true},
      {"another time", {{"Thumb::URI", uri}, {"Thumb::MTime", "12345"}, {"Thumb::Size", std::to_string(st.st_size)}},
       false},
      {"another size", {{"Thumb::URI", uri}, {"Thumb::MTime", mtime}, {"Thumb::Size", "1"}}, false},
      {"not a PNG", {}, false},
  };
  TPxBitmap mark(5, 5, px24RGB, 0.0);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.text.empty())
      WriteFile(Entry(file), "not a png");
    else
      cli::WriteCacheEntry(mark, Entry(file), c.text);
    const TResult r = Run({"thumbnail", "--xdg-cache", file.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find(c.kept ? "1 skipped" : "0 skipped"), std::string::npos) << r.err;
    const cli::TPngFacts f = cli::ReadPngFacts(Entry(file));
    EXPECT_EQ(f.width, c.kept ? 5u : 90u);
  }
  // The file itself changes: its entry follows.
  Touch(file, -100);
  ASSERT_EQ(Run({"thumbnail", "--xdg-cache", file.string()}).code, 0);
  EXPECT_EQ(cli::ReadPngFacts(Entry(file)).text.at("Thumb::MTime"), std::to_string(Stat(file).st_mtim.tv_sec));
}

// A file that cannot be read fails with its line and gets a fail entry, which keeps it from being
// tried again until it changes; once it reads, the entry is made and the fail entry goes.
TEST_F(CliThumbnailCache, AFileThatCannotBeReadGetsAFailEntry) {
  const fs::path good = Png("good.png", 40, 40);
  const fs::path broken = In("broken.png");
  // The eight bytes of the signature are right and what follows is not, so the file is recognised
  // as a PNG and fails in the reader, not for want of a known format.
  WriteFile(broken, "\x89PNG\r\n\x1a\n not a png at all");
  TResult r = Run({"thumbnail", "--xdg-cache", good.string(), broken.string(), In("missing.png").string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("pixmora-cli: " + broken.string() + ": "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("thumbnail: 3 files, 2 failed, 0 skipped"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(Entry(good)));
  EXPECT_FALSE(fs::exists(Entry(broken)));
  ASSERT_TRUE(fs::exists(FailEntry(broken)));
  EXPECT_FALSE(fs::exists(FailEntry(In("missing.png"))));  // no time to tie an entry to
  EXPECT_EQ(cli::FileMode(FailEntry(broken)), 0600u);
  const cli::TPngFacts f = cli::ReadPngFacts(FailEntry(broken));
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.text.at("Thumb::URI"), cli::FileUriOfPath(broken.string()));
  EXPECT_EQ(f.text.at("Thumb::MTime"), std::to_string(Stat(broken).st_mtim.tv_sec));

  // A file known to fail counts as skipped: the exit code is 0 and the summary is the only line,
  // so that repeated runs over a folder do not complain again and again.
  r = Run({"thumbnail", "--xdg-cache", broken.string()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
  EXPECT_NE(r.err.find("1 files, 0 failed, 1 skipped"), std::string::npos) << r.err;

  Touch(broken, -100);
  r = Run({"thumbnail", "--xdg-cache", broken.string()});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_EQ(cli::ReadPngFacts(FailEntry(broken)).text.at("Thumb::MTime"), std::to_string(Stat(broken).st_mtim.tv_sec));

  // The copy has another modification time than the fail entry records, so the file is tried
  // again. Success must also remove the fail entry, or the cache would hold two answers for one
  // file.
  fs::copy_file(good, broken, fs::copy_options::overwrite_existing);
  r = Run({"thumbnail", "--xdg-cache", broken.string()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(Entry(broken)));
  EXPECT_FALSE(fs::exists(FailEntry(broken)));

  // A fail entry that cannot be written leaves the file's own reason as its line.
  const fs::path other = In("other.png");
  WriteFile(other, "\x89PNG\r\n\x1a\n not a png either");
  fs::remove_all(cache_ / "thumbnails" / "fail");
  // A plain file in the folder's place stops the entry from being written whoever runs the test,
  // where withdrawn permissions would not stop root.
  WriteFile(cache_ / "thumbnails" / "fail", "in the way");
  r = Run({"thumbnail", "--xdg-cache", other.string()});
  EXPECT_EQ(r.code, 1);
  // The two lines are the file's own reason and the summary. A third would mean that the trouble
  // with the fail entry was reported on top.
  ASSERT_EQ(Lines(r.err).size(), 2u) << r.err;
  EXPECT_EQ(Lines(r.err)[0].rfind("pixmora-cli: " + other.string() + ": PNG", 0), 0u) << r.err;
}

TEST_F(CliThumbnailCache, HomeServesWithoutXdgCacheHome) {
  const fs::path file = Png("h.png", 20, 20);
  const fs::path home = dir_ / "home";
  fs::create_directory(home);
  const cli::TEnvironment homeVar("HOME", home.c_str());
  // A relative path in the variable has to be treated as if it were unset, so both rounds end in
  // .cache under HOME. The cast gives both elements of the list one type, without which the loop
  // would not compile.
  for (const char* xdg : {static_cast<const char*>(nullptr), "relative/cache"}) {
    SCOPED_TRACE(xdg ? xdg : "(unset)");
    xdg_.Set(xdg);
    ASSERT_EQ(Run({"thumbnail", "--xdg-cache", file.string()}).code, 0);
    EXPECT_TRUE(fs::exists(cli::CacheEntryPath(home / ".cache" / "thumbnails" / "normal",
                                               cli::FileUriOfPath(file.string()))));
  }
  EXPECT_FALSE(fs::exists(cache_));
  // With neither variable to go by there is no place for the cache. The run must fail with a
  // message that names XDG_CACHE_HOME, not fall back to some folder of its own choice.
  const cli::TEnvironment noHome("HOME", nullptr);
  xdg_.Set(nullptr);
  const TResult r = Run({"thumbnail", "--xdg-cache", file.string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("XDG_CACHE_HOME"), std::string::npos) << r.err;
}

TEST_F(CliThumbnailCache, UsageErrors) {
  const fs::path file = Png("u.png", 20, 20);
  const std::vector<std::vector<std::string>> bad = {
      {"--xdg-cache", "-s", "128"},
      {"--xdg-cache", "-o", "%s.png"},
      {"--xdg-cache", "--skip-existing"},
      {"--xdg-cache", "--xdg-size", "huge"},
      {"--xdg-size", "large", "-s", "128"},
  };
  for (std::vector<std::string> args : bad) {
    // The command goes in front and the file behind, so the cases list only the options. After the
    // insertion args[2] is the second word of the case, which is enough to recognise it in a
    // failure.
    args.insert(args.begin(), "thumbnail");
    args.push_back(file.string());
    const TResult r = Run(args);
    EXPECT_EQ(r.code, 2) << args[2] << ": " << r.err;
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
  }
  // The conflicts have to be found before the cache is opened, since opening it would create its
  // folders.
  EXPECT_FALSE(fs::exists(cache_));
}

}  // namespace
}  // namespace pixmora
