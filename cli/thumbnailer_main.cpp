// pixmora-thumbnailer: the desktop's thumbnailer hook. It makes one PNG thumbnail of at most
// SIZE x SIZE with the text chunks thumbnail caches check (source URI, modification time, size,
// MIME type, image size), and with --mime-types lists the types it reads, for its
// .thumbnailer file.
#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <optional>
#include <vector>

#include "cli/atomic_file.h"
#include "cli/command.h"
#include "cli/file_uri.h"
#include "cli/image_files.h"
#include "cli/thumbnail_cache.h"
#include "components/thumbnail_loading.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "image/io_params.h"
#include "io/file_formats.h"
#include "io/png_writer.h"

namespace pixmora::cli {
namespace {

constexpr int kMaxSize = 4096;

constexpr std::string_view kHelp =
    "Usage: pixmora-thumbnailer -s SIZE INPUT OUTPUT\n"
    "  or:  pixmora-thumbnailer --mime-types\n"
    "Writes a PNG thumbnail of INPUT (a path or a file:// URI) of at most SIZE x SIZE pixels to\n"
    "OUTPUT, with the Thumb::URI, Thumb::MTime, Thumb::Size, Thumb::Mimetype, Thumb::Image::Width\n"
    "and Thumb::Image::Height text chunks of the desktop thumbnail cache. EXIF orientation is\n"
    "applied.\n"
    "\n"
    "  -s, --size SIZE   the longest side of the thumbnail, 1 to 4096\n"
    "  --mime-types      print the MIME types read, ';' after each, and exit\n"
    "  --help            print this help and exit\n"
    "\n"
    "Exit status: 0 when the thumbnail was written, 1 when the input could not be read or the\n"
    "output not written (nothing is left at OUTPUT), 2 for a usage error.\n";

// The MIME types of the readable formats in registry order, each once, each followed by ';'.
std::string MimeTypeList() {
  std::string list;
  std::set<std::string_view> seen;
  for (const TIOFileTypeRecord& r : IOFileTypes()) {
    if (!r.CanRead) continue;
    std::string_view types = r.MimeTypes;
    while (!types.empty()) {
      const std::size_t end = types.find(';');
      const std::string_view type = types.substr(0, end);
      if (!type.empty() && seen.insert(type).second) (list += type) += ';';
      types = end == std::string_view::npos ? std::string_view() : types.substr(end + 1);
    }
  }
  return list;
}

int ParseSize(std::string_view Text) {
  int size = 0;
  const auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), size);
  if (ec != std::errc() || end != Text.data() + Text.size() || size < 1 || size > kMaxSize)
    throw EUsage("-s: the size must be a whole number from 1 to " + std::to_string(kMaxSize) + ", not '" +
                 std::string(Text) + "'");
  return size;
}

void MakeThumbnail(int Size, const std::string& Input, const std::string& Output) {
  const std::optional<std::string> decoded = PathOfFileArgument(Input);
  if (!decoded || decoded->empty()) throw EFailure(Input + ": not a local file path or file:// URI");
  const std::filesystem::path path = std::filesystem::absolute(*decoded).lexically_normal();
  const std::string in = path.string();
  const struct stat inStat = StatInputAndOutput(in, Output);

  // A method-4 thumbnail, whose load's record gives the image size and type.
  TPxBitmap bitmap;
  TIOParams record;
  std::string reason;
  if (!LoadFromFileAsThumbnail(bitmap, in, Size, Size, false, true, rfLanczos3, false, clBlack, false, 4, 4, clBlack,
                               clWhite, &reason, &record))
    throw EFailure(in + ": " + (reason.empty() ? std::string("cannot be read") : reason));
  if (bitmap.IsEmpty()) throw EFailure(in + ": made an empty thumbnail");

  const TPngText text = ThumbnailText(in, inStat, record, true);
  // The caller reads OUTPUT back and puts the thumbnail into its cache itself; one lost to a power
  // cut is asked for again.
  TAtomicFile out(Output, std::nullopt, TAtomicFile::TDurability::Regenerable);
  try {
    WritePng(bitmap, out.Stream(), text, {}, kThumbnailPngCompression);
  } catch (const std::exception& e) {
    throw EFailure(Output + ": " + e.what());
  }
  out.Commit();
}

int Run(int argc, char** argv) {
  std::optional<int> size;
  std::vector<std::string> files;
  bool mimeTypes = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--help") {
      std::fwrite(kHelp.data(), 1, kHelp.size(), stdout);
      return 0;
    }
    if (a == "--mime-types") {
      mimeTypes = true;
    } else if (a == "-s" || a == "--size") {
      if (i + 1 >= argc) throw EUsage(std::string(a) + ": a size is needed");
      size = ParseSize(argv[++i]);
    } else if (a.size() > 2 && a.substr(0, 2) == "-s" && a[2] != '-') {
      size = ParseSize(a.substr(2));
    } else if (a == "--") {
      for (++i; i < argc; ++i) files.emplace_back(argv[i]);
    } else if (a.size() > 1 && a[0] == '-') {
      throw EUsage(std::string(a) + ": unknown option");
    } else {
      files.emplace_back(a);
    }
  }
  if (mimeTypes) {
    if (size || !files.empty()) throw EUsage("--mime-types takes no other arguments");
    std::puts(MimeTypeList().c_str());
    return 0;
  }
  if (!size) throw EUsage("-s SIZE is needed");
  if (files.size() != 2) throw EUsage("one INPUT and one OUTPUT are needed");
  // One file on the calling thread: the fit from a shrunk decode is tiny, and even a 4096-pixel
  // fit of a full-size decode is a small part of the decoding, so workers cost more to start and
  // join than they save.
  PxGlobalSettings().ImageProcMaxThreads = 1;
  MakeThumbnail(*size, files[0], files[1]);
  return 0;
}

}  // namespace
}  // namespace pixmora::cli

int main(int argc, char** argv) {
  using namespace pixmora::cli;
  try {
    return Run(argc, argv);
  } catch (const EUsage& e) {
    std::fprintf(stderr, "pixmora-thumbnailer: %s (see --help)\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pixmora-thumbnailer: %s\n", e.what());
    return 1;
  }
}
