// The desktop's shared thumbnail cache: where the entry of a file lives (the MD5 of its file://
// URI, in a folder per size class), the text chunks that tie an entry to the file it was made
// from, whether an entry is still fresh, and how entries and their folders are written (private,
// atomically). pixmora-thumbnailer and `pixmora-cli thumbnail --xdg-cache` share it.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "image/bitmap.h"
#include "image/io_params.h"
#include "io/png_writer.h"

namespace pixmora::cli {

// Lower-case hex MD5 digest of Text.
std::string Md5Hex(std::string_view Text);

// The size classes of the cache: the folder and the largest side of its entries.
struct TCacheSizeClass {
  std::string_view Folder;
  int32_t Pixels = 0;
};
// "normal" (128), "large" (256), "x-large" (512) or "xx-large" (1024); nothing for another name.
std::optional<TCacheSizeClass> CacheSizeClassNamed(std::string_view Name);

// $XDG_CACHE_HOME/thumbnails when XDG_CACHE_HOME is an absolute path, else $HOME/.cache/thumbnails.
// Raises EFailure when neither gives a folder.
std::filesystem::path ThumbnailCacheRoot();

// The entry of the file with this URI in Folder: Folder/MD5(Uri).png.
std::filesystem::path CacheEntryPath(const std::filesystem::path& Folder, std::string_view Uri);

// The first MIME type the format registry gives the file type, or application/octet-stream.
std::string_view MimeTypeOfFileType(TIOFileType Type);

// The chunks of an entry made from the file at AbsolutePath (its status Stat) as the load's Record
// describes it: Thumb::URI, Thumb::MTime, Thumb::Size, Thumb::Mimetype, Thumb::Image::Width and
// ::Height (the image as shown: turned when Rotated and its orientation swaps the sides), Software.
TPngText ThumbnailText(const std::string& AbsolutePath, const struct stat& Stat, const TIOParams& Record,
                       bool Rotated);
// The chunks of a fail entry: Thumb::URI, Thumb::MTime, Software.
TPngText FailEntryText(const std::string& AbsolutePath, const struct stat& Stat);

// The text chunks ahead of the image data of the PNG at Path, where every writer of the cache puts
// them; nothing when Path is no readable PNG.
std::optional<std::map<std::string, std::string>> ReadPngTextChunks(const std::filesystem::path& Path);

// True when the entry at Path was made from the file with this URI as it is now: its Thumb::URI is
// Uri, its Thumb::MTime the file's modification time in seconds and, when it has one, its
// Thumb::Size the file's size.
bool CacheEntryIsFresh(const std::filesystem::path& Path, std::string_view Uri, const struct stat& Stat);

// Makes Folder and any missing parent with mode 0700 (existing ones are left as they are).
// Raises EFailure naming the folder that could not be made.
void MakePrivateFolders(const std::filesystem::path& Folder);

// How thumbnails are deflated: several times faster to write than with libpng's default settings,
// within a few per cent of their size on photographs (on flat graphics about a tenth larger). With
// Z_RLE, zlib's level changes nothing; one filter on every row saves libpng trying all five, and
// Paeth is the one its adaptive choice takes for nearly every row of a photograph.
inline constexpr TPngCompression kThumbnailPngCompression{
    -1, TPngCompression::TStrategy::Rle, TPngCompression::TFilter::Paeth};

// Writes Bitmap as a PNG with Text (and IccProfile, when not empty) to Path atomically with mode
// 0600, deflated as kThumbnailPngCompression says, without syncing it to the disk. Raises EFailure
// naming Path.
void WriteCacheEntry(TPxBitmap& Bitmap, const std::filesystem::path& Path, const TPngText& Text,
                     std::span<const uint8_t> IccProfile = {});

}  // namespace pixmora::cli
