// pixmora-cli thumbnail: thumbnails of many files in one run, parallel over files. Each file is
// made on one thread by the engine functions of a thumbnail method (no window controller), so
// the engine's own band threads are turned off for the run.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/command.h"
#include "cli/file_uri.h"
#include "cli/image_files.h"
#include "cli/output_image.h"
#include "cli/output_pattern.h"
#include "cli/thumbnail_cache.h"
#include "cli/values.h"
#include "components/thumbnail_loading.h"
#include "image/global_settings.h"
#include "io/colour_management.h"
#include "io/load_to_bitmap.h"
#include "io/pxio.h"
#include "resample/threads.h"
#include "thumbnail/convert_to_thumb.h"

namespace pixmora::cli {

namespace {

using TClock = std::chrono::steady_clock;

struct TBatch {
  int32_t Width = 0, Height = 0;
  int32_t Method = 4;
  TResampleFilter Filter = rfLanczos3;
  bool Rotate = true;
  bool SkipExisting = false;
  bool ColourManage = true;
  bool KeepProfile = false;
  TOutputPattern Output;
  std::string_view CacheFolder;  // with --xdg-cache: the size class's folder
};

// "128" (a square box) or "128x96".
std::pair<int32_t, int32_t> ParseBox(std::string_view text) {
  constexpr int32_t kMax = 65535;
  if (text.find_first_of("xX") == std::string_view::npos) {
    const int32_t side = ParseInt("--size", text, 1, kMax);
    return {side, side};
  }
  const auto [w, h] = ParseSize("--size", text);
  if (w < 1 || h < 1 || w > kMax || h > kMax)
    throw EUsage("--size: '" + std::string(text) + "': each side must be 1 ... " + std::to_string(kMax));
  return {w, h};
}

// "K/N" with 0 <= K < N.
std::pair<int32_t, int32_t> ParseShard(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) throw EUsage("--shard: '" + std::string(text) + "' is not K/N");
  const int32_t n = ParseInt("--shard", text.substr(slash + 1), 1, INT32_MAX);
  const int32_t k = ParseInt("--shard", text.substr(0, slash), 0, n - 1);
  return {k, n};
}

// The names in a list file ("-": standard input), one a line or NUL-separated; empty names are skipped.
std::vector<std::string> ReadFileList(const std::string& path, bool nul) {
  std::string text;
  if (path == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), {});
  } else {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw EFailure(path + ": cannot read the file list");
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  const char separator = nul ? '\0' : '\n';
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    std::string name = text.substr(start, end - start);
    if (!nul && !name.empty() && name.back() == '\r') name.pop_back();
    if (!name.empty()) names.push_back(std::move(name));
    start = end + 1;
  }
  return names;
}

bool NewerThan(const struct stat& a, const struct stat& b) {
  if (a.st_mtim.tv_sec != b.st_mtim.tv_sec) return a.st_mtim.tv_sec > b.st_mtim.tv_sec;
  return a.st_mtim.tv_nsec > b.st_mtim.tv_nsec;
}

enum class TOutcome { Made, Skipped, Failed };

// True when the profile's colour space (its header, bytes 16 ... 19) is that of the pixels as
// written: a CMYK profile left on a thumbnail already turned RGB describes nothing in it.
bool ProfileFitsPixels(const std::vector<uint8_t>& Icc, TPxPixelFormat Format) {
  if (Icc.size() < 20) return false;
  const std::string_view space(reinterpret_cast<const char*>(Icc.data()) + 16, 4);
  const bool gray = Format == px1g || Format == px8g || Format == px16g;
  return space == (gray ? std::string_view("GRAY") : std::string_view("RGB "));
}

// A file that cannot be read: the cache remembers it with a fail entry.
class EUnreadable : public EFailure {
 public:
  using EFailure::EFailure;
};

// The thumbnail of In by the batch's method into Bitmap, carrying the loaded image's profile, and
// the load's record. Raises EUnreadable when the file cannot be read, EFailure naming it otherwise.
void MakeThumbnail(const TBatch& b, const std::string& in, TPxBitmap& bitmap, TIOParams& record) {
  std::string reason;
  bool made = false;
  switch (b.Method) {
    case 3: {  // the whole image decoded, then converted
      const std::unique_ptr<TPxIO> io = TPxIO::CreateFromBitmap(bitmap);
      io->Params().EnableAdjustOrientation = b.Rotate;
      made = io->LoadFromFile(in, true);
      record = io->Params();
      if (made)
        ConvertToThumb(bitmap, b.Width, b.Height, false, b.Filter, false, clBlack, false, 4, 4, clBlack, clWhite);
      else
        reason = io->LastError();
      break;
    }
    case 4:  // read at a size suited to the box, then converted
      made = LoadFromFileAsThumbnail(bitmap, in, b.Width, b.Height, false, b.Rotate, b.Filter, false, clBlack, false, 4,
                                     4, clBlack, clWhite, &reason, &record);
      break;
    default:  // 5: read at a size suited to the box, then resampled into it (never enlarged)
      made = LoadFromFileToBitmap(bitmap, in, b.Width, b.Height, b.Rotate, &record, 0, &reason);
      if (made) bitmap.Resample(b.Width, b.Height, b.Filter, true, true);
      break;
  }
  if (!made) {
    const std::string message = in + ": " + (reason.empty() ? std::string("cannot be read") : reason);
    // Memory may be there next time: only a file that is at fault is remembered as unreadable.
    if (reason == "out of memory") throw EFailure(message);
    throw EUnreadable(message);
  }
  if (bitmap.IsEmpty()) throw EFailure(in + ": made an empty thumbnail");
}

// The small result is what gets converted, far cheaper than the full decode. A profile the
// converter cannot use (a broken one, one that does not fit the pixels) leaves the thumbnail as it
// was made; there is no message for it. Returns the profile to embed in the output.
std::vector<uint8_t> ManageColour(const TBatch& b, TPxColourConverter& Converter, TPxBitmap& bitmap) {
  if (b.KeepProfile) {
    if (ProfileFitsPixels(bitmap.ColorProfile(), bitmap.PixelFormat())) return bitmap.ColorProfile();
  } else if (b.ColourManage && !bitmap.ColorProfile().empty()) {
    Converter.ToSRGB(bitmap);
  }
  return {};
}

// Makes one thumbnail. Failures come back as exceptions naming the file.
TOutcome MakeOne(const TBatch& b, TPxColourConverter& Converter, const std::string& in, const std::string& out) {
  if (in.empty()) throw EFailure("an empty file name in the list");
  std::optional<struct stat> outStat;
  const struct stat inStat = StatInputAndOutput(in, out, &outStat);
  if (outStat && b.SkipExisting && NewerThan(*outStat, inStat)) return TOutcome::Skipped;
  TPxBitmap bitmap;
  TIOParams record;
  MakeThumbnail(b, in, bitmap, record);
  const std::vector<uint8_t> keptProfile = ManageColour(b, Converter, bitmap);
  // A pattern such as out/%s.png names a folder that may not be there yet.
  const std::filesystem::path folder = std::filesystem::path(out).parent_path();
  if (!folder.empty()) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
  }
  WriteOutputImage(bitmap, out, b.Output.Quality, keptProfile);
  return TOutcome::Made;
}

// Where one file's entries go in the desktop's thumbnail cache.
struct TCacheTarget {
  std::string Path;  // the input, absolute
  std::string Uri;
  std::filesystem::path Entry, FailEntry;
};

// Fills the cache entry of one file: a fresh entry (or a fresh fail entry) is kept, a stale one
// replaced; a file that cannot be read gets a fail entry and still fails.
TOutcome MakeCacheEntry(const TBatch& b, TPxColourConverter& Converter, const TCacheTarget& t) {
  struct stat inStat {};
  if (::stat(t.Path.c_str(), &inStat) != 0) throw EFailure(t.Path + ": cannot open: " + std::strerror(errno));
  if (!S_ISREG(inStat.st_mode)) throw EFailure(t.Path + ": not a regular file");
  if (CacheEntryIsFresh(t.Entry, t.Uri, inStat) || CacheEntryIsFresh(t.FailEntry, t.Uri, inStat))
    return TOutcome::Skipped;
  TPxBitmap bitmap;
  TIOParams record;
  try {
    MakeThumbnail(b, t.Path, bitmap, record);
  } catch (const EUnreadable&) {
    // The file's own reason is what gets told; a fail entry that cannot be written only means
    // the file is tried again next time.
    try {
      TPxBitmap mark(1, 1, px24RGB, 0.0);
      MakePrivateFolders(t.FailEntry.parent_path());
      WriteCacheEntry(mark, t.FailEntry, FailEntryText(t.Path, inStat));
    } catch (const std::exception&) {
    }
    throw;
  }
  const std::vector<uint8_t> keptProfile = ManageColour(b, Converter, bitmap);
  MakePrivateFolders(t.Entry.parent_path());
  WriteCacheEntry(bitmap, t.Entry, ThumbnailText(t.Path, inStat, record, b.Rotate), keptProfile);
  // The file reads now: an older fail entry says nothing true any more.
  ::unlink(t.FailEntry.c_str());
  return TOutcome::Made;
}

std::string Duration(double seconds) {
  const auto s = static_cast<long long>(seconds + 0.5);
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  return text;
}

// The run's messages on stderr: a failure line per file, and on a terminal a progress bar kept on
// the last line.
class TReporter {
 public:
  TReporter(std::size_t Total, bool Bar) : fTotal(Total), fBar(Bar), fStart(TClock::now()) {}

  void Done(TOutcome Outcome, const std::string& Failure) {
    const std::lock_guard lock(fMutex);
    ++fDone;
    if (Outcome == TOutcome::Failed) {
      ++fFailed;
      if (fBar) std::fputs("\r\033[K", stderr);
      std::fprintf(stderr, "pixmora-cli: %s\n", Failure.c_str());
    }
    if (Outcome == TOutcome::Skipped) ++fSkipped;
    if (fBar) {
      const auto now = TClock::now();
      if (Outcome == TOutcome::Failed || fDone == fTotal || now - fLastBar >= std::chrono::milliseconds(100)) {
        fLastBar = now;
        DrawBar(now);
      }
    }
  }

  // The summary line; true when every file was made or kept.
  bool Finish() {
    const std::lock_guard lock(fMutex);
    if (fBar) std::fputs("\r\033[K", stderr);
    const double seconds = std::chrono::duration<double>(TClock::now() - fStart).count();
    std::fprintf(stderr, "thumbnail: %zu files, %zu failed, %zu skipped, %.2f s\n", fTotal, fFailed, fSkipped,
                 seconds);
    return fFailed == 0;
  }

 private:
  void DrawBar(TClock::time_point now) {
    constexpr std::size_t kWidth = 30;
    const double seconds = std::chrono::duration<double>(now - fStart).count();
    const double rate = seconds > 0 ? static_cast<double>(fDone) / seconds : 0;
    const std::size_t filled = fTotal ? fDone * kWidth / fTotal : kWidth;
    const std::string bar = std::string(filled, '#') + std::string(kWidth - filled, '.');
    const std::string left = rate > 0 ? Duration(static_cast<double>(fTotal - fDone) / rate) : "?";
    std::fprintf(stderr, "\r\033[K[%s] %zu/%zu files, %.1f files/s, %s left", bar.c_str(), fDone, fTotal, rate,
                 left.c_str());
    std::fflush(stderr);
  }

  std::mutex fMutex;
  const std::size_t fTotal;
  const bool fBar;
  const TClock::time_point fStart;
  TClock::time_point fLastBar{};
  std::size_t fDone = 0, fFailed = 0, fSkipped = 0;
};

int RunThumbnail(const TArgs& args) {
  TBatch b;
  const bool cache = args.Has("--xdg-cache");
  if (cache) {
    for (const char* other : {"--size", "--output", "--skip-existing"})
      if (args.Has(other))
        throw EUsage(std::string(other) + " does not apply to --xdg-cache (--xdg-size chooses the size class)");
    const std::string name = args.Value("--xdg-size").value_or("normal");
    const std::optional<TCacheSizeClass> size = CacheSizeClassNamed(name);
    if (!size) throw EUsage("--xdg-size: '" + name + "' is not normal, large, x-large or xx-large");
    b.Width = b.Height = size->Pixels;
    b.CacheFolder = size->Folder;
  } else {
    if (args.Has("--xdg-size")) throw EUsage("--xdg-size applies to --xdg-cache");
    std::tie(b.Width, b.Height) = ParseBox(args.Required("--size"));
    b.Output = ParseOutputPattern("--output", args.Value("--output").value_or("tn_%s.jpg"));
  }
  if (const auto v = args.Value("--method")) b.Method = ParseInt("--method", *v, 3, 5);
  if (const auto v = args.Value("--filter")) b.Filter = ParseFilter("--filter", *v);
  b.Rotate = !args.Has("--no-rotate");
  b.SkipExisting = args.Has("--skip-existing");
  b.ColourManage = !args.Has("--no-colour-manage");
  b.KeepProfile = args.Has("--keep-profile");
  const int32_t jobs = args.Has("--jobs") ? ParseInt("--jobs", *args.Value("--jobs"), 1, 4096) : ProcessorCoresCount();
  std::pair<int32_t, int32_t> shard{0, 1};
  if (const auto v = args.Value("--shard")) shard = ParseShard(*v);
  if (args.Has("--null") && !args.Has("--files-from")) throw EUsage("-0 applies to --files-from");

  std::vector<std::string> all = args.Positionals();
  if (const auto v = args.Value("--files-from")) {
    std::vector<std::string> listed = ReadFileList(*v, args.Has("--null"));
    all.insert(all.end(), std::make_move_iterator(listed.begin()), std::make_move_iterator(listed.end()));
  }
  if (all.empty()) throw EUsage("thumbnail needs FILE... or --files-from (see pixmora-cli thumbnail --help)");
  std::vector<std::string> files;
  for (std::size_t i = static_cast<std::size_t>(shard.first); i < all.size(); i += static_cast<std::size_t>(shard.second))
    files.push_back(std::move(all[i]));

  // Two inputs with one output (a.jpg and a.png under tn_%s.jpg) would race for it: the later
  // ones fail, naming the first. In the cache only a file named twice shares an entry: it is made
  // once.
  std::vector<std::string> outputs, clashes(files.size());
  std::vector<TCacheTarget> targets;
  std::vector<bool> repeated(files.size());
  if (cache) {
    const std::filesystem::path root = ThumbnailCacheRoot();
    const std::filesystem::path folder = root / b.CacheFolder;
    const std::filesystem::path failFolder = root / "fail" / ("pixmora-" + std::string(PIXMORA_VERSION));
    const std::string inCache = (root.lexically_normal() / "").string();
    std::map<std::string, std::size_t> first;
    for (std::size_t i = 0; i < files.size(); ++i) {
      TCacheTarget& t = targets.emplace_back();
      if (files[i].empty()) continue;
      t.Path = std::filesystem::absolute(files[i]).lexically_normal().string();
      t.Uri = FileUriOfPath(t.Path);
      t.Entry = CacheEntryPath(folder, t.Uri);
      t.FailEntry = CacheEntryPath(failFolder, t.Uri);
      // The cache's own files get no entries of their own.
      repeated[i] = !first.emplace(t.Path, i).second || t.Path.rfind(inCache, 0) == 0;
    }
  } else {
    std::map<std::string, std::size_t> first;
    for (std::size_t i = 0; i < files.size(); ++i) {
      outputs.push_back(OutputPathFor(b.Output, files[i]));
      const std::string key = std::filesystem::path(outputs[i]).lexically_normal().string();
      const auto [it, fresh] = first.emplace(key, i);
      if (!fresh) clashes[i] = files[i] + ": its output " + outputs[i] + " is also that of " + files[it->second];
    }
  }

  // Each file on one thread: the parallelism is over files.
  PxGlobalSettings().ImageProcMaxThreads = 1;
  TReporter reporter(files.size(), ::isatty(STDERR_FILENO) == 1);
  std::atomic<std::size_t> next{0};
  const auto worker = [&] {
    TPxColourConverter converter;  // one a thread: it keeps the transforms it made
    for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
      TOutcome outcome = TOutcome::Failed;
      std::string failure;
      try {
        if (!clashes[i].empty()) throw EFailure(clashes[i]);
        if (!cache)
          outcome = MakeOne(b, converter, files[i], outputs[i]);
        else if (repeated[i])
          outcome = TOutcome::Skipped;
        else if (files[i].empty())
          throw EFailure("an empty file name in the list");
        else
          outcome = MakeCacheEntry(b, converter, targets[i]);
      } catch (const std::bad_alloc&) {
        failure = files[i] + ": out of memory";
      } catch (const std::exception& e) {
        failure = e.what();
      } catch (...) {
        failure = files[i] + ": unexpected error";
      }
      reporter.Done(outcome, failure);
    }
  };
  {
    std::vector<std::jthread> threads;
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(jobs), files.size());
    try {
      for (std::size_t t = 1; t < n; ++t) threads.emplace_back(worker);
    } catch (const std::system_error&) {
      // Fewer threads than asked for: those there are (and this one) share the files.
    }
    worker();
  }
  return reporter.Finish() ? 0 : 1;
}

[[maybe_unused]] const bool registered = RegisterCommand({
    "thumbnail",
    "FILE... -s SIZE",
    "make thumbnails of many files in one run, parallel over files",
    "Makes a thumbnail of the first image of every FILE (and of every name --files-from lists) that\n"
    "fits a box of SIZE (128: 128 x 128; 128x96), by method 4 (read at a size suited to the box,\n"
    "then converted), 5 (read so, then resampled) or 3 (the whole image decoded, then converted),\n"
    "with the EXIF orientation applied. Images smaller than the box keep their size.\n"
    "\n"
    "Colours are managed: an image with an embedded ICC profile is converted to sRGB (after the\n"
    "resize) and written without a profile. A profile that cannot be used leaves the thumbnail\n"
    "unconverted, without a message. --no-colour-manage skips the conversion; --keep-profile\n"
    "skips it too and embeds the image's profile in a PNG, JPEG or TIFF output instead.\n"
    "\n"
    "The output pattern: %s is the input's name without folder and extension; a relative pattern is\n"
    "taken from each input's own folder (out/%s.png makes out/ beside the input), an absolute one\n"
    "as it stands; a trailing [Q=N] sets the JPEG or WebP quality (tn_%s.jpg[Q=80]; Q=100 makes\n"
    "WebP lossless). Outputs are written atomically; missing folders are made. Two inputs with one\n"
    "output fail but the first.\n"
    "--shard K/N takes the files K, K + N, K + 2N, ... of the list (the FILE arguments, then the\n"
    "--files-from names), so N runs with K = 0 ... N-1 make every file once.\n"
    "\n"
    "On a terminal a progress bar shows the files done, the rate and the time left. Each file that\n"
    "fails gets one line naming it and the reason; the run goes on and ends with a summary line\n"
    "(files, failed, skipped, seconds) on stderr. Exit code 1 when any file failed.\n"
    "\n"
    "--xdg-cache fills the desktop's thumbnail cache instead ($XDG_CACHE_HOME/thumbnails, else\n"
    "~/.cache/thumbnails), in the folder of the --xdg-size class: normal (128 x 128, the default),\n"
    "large (256), x-large (512) or xx-large (1024). Each entry is a PNG named by the MD5 of the\n"
    "file's file:// URI, written atomically with mode 0600 (folders 0700), with the Thumb::URI,\n"
    "Thumb::MTime, Thumb::Size, Thumb::Mimetype and Thumb::Image::Width and ::Height chunks. An\n"
    "entry made from the file as it is now is kept (skipped); one with another modification time\n"
    "is made again. A file that cannot be read fails and gets a fail entry in\n"
    "fail/pixmora-" PIXMORA_VERSION "/, so it is skipped until it changes. -s, -o and\n"
    "--skip-existing do not apply.",
    {
        {"--size", "SIZE", "the box: N (N x N) or WxH, 1 ... 65535 (required unless --xdg-cache)", false, "-s"},
        {"--output", "PATTERN", "where each result goes (default tn_%s.jpg)", false, "-o"},
        {"--method", "N", "thumbnail method 3, 4 or 5 (default 4)"},
        {"--filter", "F", "resample filter, rfNone ... rfWICCubicHQ or 0 ... 18 (default rfLanczos3)"},
        {"--no-rotate", "", "keep the image as stored, ignoring its EXIF orientation"},
        {"--jobs", "N", "files made at once (default: the processor cores)"},
        {"--files-from", "FILE", "read more input names from FILE, one a line; - reads standard input"},
        {"--null", "", "the --files-from names are separated by NUL bytes", false, "-0"},
        {"--skip-existing", "", "keep an output that is newer than its input"},
        {"--shard", "K/N", "make only every N-th file, starting at file K (0 ... N-1)"},
        {"--no-colour-manage", "", "keep the pixels as stored, without converting to sRGB"},
        {"--keep-profile", "", "no conversion; embed the image's ICC profile in the output"},
        {"--xdg-cache", "", "fill the desktop's thumbnail cache instead of writing outputs"},
        {"--xdg-size", "CLASS", "the cache's size class: normal, large, x-large or xx-large (default normal)"},
    },
    0,
    -1,
    RunThumbnail,
});

}  // namespace

}  // namespace pixmora::cli
