// Every result of the result strip as it was made: a copy taken when the result is appended, with
// what made it, so that what a comparison shows never depends on Tile (which stretches the strip's
// entries) or on a later command (method 3 converts its source entry). The figures of a result
// against the exact reference of its source come from here too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "app/thumb_settings.h"
#include "thumbnail/convert_to_thumb.h"
#include "thumbnail/fidelity.h"

namespace pixmora {

// A file's size and modification time, to tell whether it has been written since.
struct TFileStamp {
  std::filesystem::file_time_type Time;
  std::uintmax_t Size = 0;
  bool operator==(const TFileStamp&) const = default;
};

// The stamp of the file a loader would read for FileName (an image selector "::N" left off);
// nothing when the file cannot be examined.
std::optional<TFileStamp> FileStampOf(const std::string& FileName);

struct TKeptResult {
  std::unique_ptr<TPxBitmap> Bitmap;  // the result as appended
  int32_t Method = 0;                 // 1 ... 5
  std::string Name;                   // the method list's item
  // The settings as the method applied them: methods 1, 4 and 5 draw neither frame nor shadow
  // (those fields are off, radius and offset 0), method 1 of Resample uses rfFastLinear and
  // method 4 rfLanczos3 whatever the filter list says.
  TThumbSettings Settings;
  double TimeMs = 0;        // the method's engine work alone
  bool Failed = false;      // the method could not read its file: the result is what the preview held
  std::string SourceFile;   // the source as loaded: file and image
  int32_t SourceImage = 0;
  // The source file as it was when the result was made: figures are only measured against the
  // same file, never against one written since.
  std::optional<TFileStamp> SourceStamp;
  bool ColoursConverted = false;  // made with Convert Colours to sRGB on: its source is read so too
  TThumbPicture Picture;    // where the picture lies in Bitmap
};

// The results as they stand at one moment, for work on another thread: the entries are shared and
// never change, so clearing or appending to the list later leaves a snapshot as it was.
using TKeptSnapshot = std::vector<std::shared_ptr<const TKeptResult>>;

class TKeptResults {
 public:
  // Keeps a copy of Result (its pixels only; the strip's entry is not touched).
  void Append(const TPxBitmap& Result, TKeptResult What);
  void Clear() { fResults.clear(); }
  int32_t Count() const { return static_cast<int32_t>(fResults.size()); }
  const TKeptResult& operator[](int32_t Index) const { return *fResults.at(static_cast<std::size_t>(Index)); }
  TKeptSnapshot Snapshot() const { return fResults; }

 private:
  TKeptSnapshot fResults;
};

// The figures of results, each against the exact reference of Source (the source as loaded) at its
// picture's size; one reference serves every result of the same size. Nothing for a result whose
// picture leaves no area.
class TFigures {
 public:
  explicit TFigures(TPxBitmap& Source) : fSource(Source) {}
  std::optional<TFidelity> Of(const TKeptResult& Result);
  // The reference at a size, made once.
  TPxBitmap& Reference(int32_t Width, int32_t Height);

 private:
  TPxBitmap& fSource;
  struct TSized {
    int32_t Width, Height;
    std::unique_ptr<TPxBitmap> Bitmap;
  };
  std::vector<TSized> fReferences;
};

// Reads the source of a kept result again, as the source strip loaded it (converted to sRGB when the
// result's colours were). False with a reason when the file cannot be read any more.
bool LoadKeptSource(const TKeptResult& Result, TPxBitmap& Source, std::string& Reason);

}  // namespace pixmora
