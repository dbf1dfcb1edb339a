/*
 * Finds, describes, checks and writes entries of the shared thumbnail cache. A file's URI is
 * hashed into the entry's name, and the same URI goes into the entry's text chunks together with
 * the file's time. The freshness check reads those chunks back and compares them as text with
 * values formatted by the same code, so writer and checker must keep one format. Folders have to
 * exist before an entry is written, as writing does not make them. Failures to find the root, make
 * a folder or encode an entry are raised as EFailure, whereas an unreadable entry merely counts as
 * not fresh.
 */
#include "cli/thumbnail_cache.h"

#include <nettle/md5.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "cli/atomic_file.h"
#include "cli/command.h"
#include "cli/file_uri.h"
#include "io/file_formats.h"
#include "platform/libpng_glue.h"

namespace pixmora::cli {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSoftware = "Pixmora";

// Whole seconds, the fraction dropped. ThumbnailText, FailEntryText and CacheEntryIsFresh share
// this, so a stored time and a checked one compare equal as strings.
std::string Seconds(const struct stat& Stat) { return std::to_string(static_cast<long long>(Stat.st_mtim.tv_sec)); }

}  // namespace

std::string Md5Hex(std::string_view Text) {
  md5_ctx ctx;
  md5_init(&ctx);
  md5_update(&ctx, Text.size(), reinterpret_cast<const uint8_t*>(Text.data()));
  std::array<uint8_t, MD5_DIGEST_SIZE> digest{};
  md5_digest(&ctx, digest.size(), digest.data());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // The high half of a byte comes first: 0x0c gives "0c". The 16 bytes make 32 characters, leading
  // zeros kept.
  for (const uint8_t b : digest) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

// The match is exact and case-sensitive. Folder in the returned copy views a string literal, so it
// stays valid after the call.
std::optional<TCacheSizeClass> CacheSizeClassNamed(std::string_view Name) {
  static constexpr std::array<TCacheSizeClass, 4> kClasses = {
      {{"normal", 128}, {"large", 256}, {"x-large", 512}, {"xx-large", 1024}}};
  for (const TCacheSizeClass& c : kClasses)
    if (c.Folder == Name) return c;
  return std::nullopt;
}

fs::path ThumbnailCacheRoot() {
  // A relative XDG_CACHE_HOME is not valid and is ignored, as the base directory rules ask.
  const char* cache = std::getenv("XDG_CACHE_HOME");
  // An empty value fails this test as well, its first character being the terminator, and HOME is
  // tried next.
  if (cache != nullptr && cache[0] == '/') return fs::path(cache) / "thumbnails";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return fs::path(home) / ".cache" / "thumbnails";
  throw EFailure("no thumbnail cache folder: neither XDG_CACHE_HOME nor HOME names an absolute folder");
}

fs::path CacheEntryPath(const fs::path& Folder, std::string_view Uri) { return Folder / (Md5Hex(Uri) + ".png"); }

std::string_view MimeTypeOfFileType(TIOFileType Type) {
  const TIOFileTypeRecord* r = FindFileType(Type);
  if (r == nullptr) return "application/octet-stream";
  const std::string_view types = r->MimeTypes;
  // Without a ';' find gives npos and substr takes the whole list; "image/a;image/b" gives
  // "image/a".
  const std::string_view first = types.substr(0, types.find(';'));
  return first.empty() ? std::string_view("application/octet-stream") : first;
}

TPngText ThumbnailText(const std::string& AbsolutePath, const struct stat& Stat, const TIOParams& Record,
                       bool Rotated) {
  // The record keeps the stored size; a turned image is shown the other way round.
  int32_t width = Record.OriginalWidth, height = Record.OriginalHeight;
  // EXIF orientations 5 to 8 include a quarter turn: a stored 4000 x 3000 image with orientation 6
  // is recorded as 3000 x 4000. Values 1 to 4 keep the sides.
  if (Rotated && Record.Orientation >= 5 && Record.Orientation <= 8) std::swap(width, height);
  return {
      {"Thumb::URI", FileUriOfPath(AbsolutePath)},
      {"Thumb::MTime", Seconds(Stat)},
      {"Thumb::Size", std::to_string(static_cast<long long>(Stat.st_size))},
      {"Thumb::Mimetype", std::string(MimeTypeOfFileType(Record.FileType))},
      {"Thumb::Image::Width", std::to_string(width)},
      {"Thumb::Image::Height", std::to_string(height)},
      {"Software", std::string(kSoftware)},
  };
}

// There is no Thumb::Size here, which CacheEntryIsFresh allows, so a fail entry can be checked in
// the same way as a thumbnail.
TPngText FailEntryText(const std::string& AbsolutePath, const struct stat& Stat) {
  return {
      {"Thumb::URI", FileUriOfPath(AbsolutePath)},
      {"Thumb::MTime", Seconds(Stat)},
      {"Software", std::string(kSoftware)},
  };
}

std::optional<std::map<std::string, std::string>> ReadPngTextChunks(const fs::path& Path) {
  const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(Path.c_str(), "rbe"), std::fclose);
  if (!file) return std::nullopt;
  std::array<uint8_t, 8> signature{};
  // Checking the signature by hand turns away short files and other formats before libpng is set
  // up.
  if (std::fread(signature.data(), 1, signature.size(), file.get()) != signature.size() ||
      png_sig_cmp(signature.data(), 0, signature.size()) != 0)
    return std::nullopt;
  TPxPngStruct png(TPxPngStruct::TDirection::Read);
  png_textp text = nullptr;
  int count = 0;
  FILE* const f = file.get();
  // Only the chunks ahead of the pixels are read: the image itself is never decoded.
  const bool read = png.Protected([&] {
    png_init_io(png.Png(), f);
    // The signature has already been consumed from the stream; without this libpng would look for
    // it again and reject the file.
    png_set_sig_bytes(png.Png(), 8);
    png_read_info(png.Png(), png.Info());
    count = png_get_text(png.Png(), png.Info(), &text, nullptr);
  });
  if (!read) return std::nullopt;
  std::map<std::string, std::string> chunks;
  // The text array belongs to the PNG structures, so keys and values are copied out before png is
  // destroyed. When a key occurs twice, the later chunk wins.
  for (int i = 0; i < count; ++i)
    if (text[i].key != nullptr && text[i].text != nullptr)
      chunks[text[i].key] = std::string(text[i].text, text[i].text_length);
  return chunks;
}

bool CacheEntryIsFresh(const fs::path& Path, std::string_view Uri, const struct stat& Stat) {
  const auto chunks = ReadPngTextChunks(Path);
  if (!chunks) return false;
  const auto value = [&](const char* key) -> const std::string* {
    const auto it = chunks->find(key);
    return it == chunks->end() ? nullptr : &it->second;
  };
  const std::string* uri = value("Thumb::URI");
  const std::string* mtime = value("Thumb::MTime");
  // The time is compared for equality, not order: a file replaced by an older copy makes the entry
  // stale too.
  if (uri == nullptr || *uri != Uri || mtime == nullptr || *mtime != Seconds(Stat)) return false;
  const std::string* size = value("Thumb::Size");
  return size == nullptr || *size == std::to_string(static_cast<long long>(Stat.st_size));
}

void MakePrivateFolders(const fs::path& Folder) {
  fs::path path;
  for (const fs::path& part : Folder) {
    path /= part;
    // Exactly 0700 whatever the umask: the cache shows what the user has looked at.
    if (::mkdir(path.c_str(), 0700) == 0) {
      ::chmod(path.c_str(), 0700);
      continue;
    }
    // An existing folder is fine, including one that another process made a moment ago. A plain
    // file gives EEXIST too, which is why the result is checked after the loop.
    if (errno == EEXIST) continue;
    throw EFailure(path.string() + ": cannot make the folder: " + std::strerror(errno));
  }
  // Catches a last component that exists but is no folder, and an empty Folder, for which the loop
  // does nothing.
  struct stat st {};
  if (::stat(Folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw EFailure(Folder.string() + ": not a folder");
}

void WriteCacheEntry(TPxBitmap& Bitmap, const fs::path& Path, const TPngText& Text,
                     std::span<const uint8_t> IccProfile) {
  // An entry that a power cut spoils is taken for a missing one and made again.
  TAtomicFile out(Path.string(), 0600, TAtomicFile::TDurability::Regenerable);
  try {
    WritePng(Bitmap, out.Stream(), Text, IccProfile, kThumbnailPngCompression);
  } catch (const EPxException& e) {
    std::string message = Path.string() + ": " + e.what();
    // The encoder's message may not say why a write failed, so the stream's system error, such as
    // a full disk, is added when there is one.
    if (out.Error() != 0) message += std::string(": ") + std::strerror(out.Error());
    throw EFailure(message);
  }
  // Reached only when the whole PNG was written; an exception above leaves without committing.
  out.Commit();
}

}  // namespace pixmora::cli
