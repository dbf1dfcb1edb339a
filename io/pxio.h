// TPxIO: the input/output component for one image. It loads one image of a file into its bitmap
// (its own, or the free-standing bitmap it was created for) and keeps the image's parameter
// record: the loading options going in, the facts of the loaded image coming out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "image/bitmap.h"
#include "image/io_params.h"
#include "image/types.h"
#include "io/decoder.h"

namespace pixmora {

class TPxIO : public TObject {
 public:
  // A component with a bitmap of its own.
  TPxIO();
  // A component bound to Bitmap, which it does not own and which must outlive it.
  explicit TPxIO(TPxBitmap& Bitmap);
  static std::unique_ptr<TPxIO> CreateFromBitmap(TPxBitmap& Bitmap) { return std::make_unique<TPxIO>(Bitmap); }
  ~TPxIO() override;
  TPxIO(const TPxIO&) = delete;
  TPxIO& operator=(const TPxIO&) = delete;

  TPxBitmap& Bitmap() { return *fBitmap; }
  TIOParams& Params() { return fParams; }
  const TIOParams& Params() const { return fParams; }

  // Fast loading would hand PNG files and full-size JPEG files to a second, system decoder; this
  // platform has none, so every load goes through the built-in decoders whatever the switch says.
  bool WicFastLoading() const { return fWicFastLoading; }
  void SetWicFastLoading(bool v) { fWicFastLoading = v; }

  // Loads image Params().ImageIndex of the file; a name ending in "::N" loads image N and stores N
  // in ImageIndex. The format comes from the extension; when that names none or the load fails
  // and bCheckUnknown is set, the content decides, and a different format found there gets one
  // more attempt. On success the bitmap holds the image and Params() its facts (FileName and
  // FileType included). False on any failure, with LastError() saying why; the bitmap's content
  // is then undefined.
  bool LoadFromFile(std::string_view FileName, bool bCheckUnknown = true);
  // The same for bytes in memory; FileType stands for the format the extension would name.
  bool LoadFromMemory(TPxBytes Data, TIOFileType FileType, bool bCheckUnknown = true);

  // Why the last load failed: the decoder's reason ("JPEG: premature end of data").
  const std::string& LastError() const { return fLastError; }

 private:
  bool Load(const std::string& FileName, TPxBytes Data, TIOFileType Guess, bool bCheckUnknown);
  bool Attempt(const std::string& FileName, TPxBytes Data, TIOFileType FileType, std::string& Reason);

  std::unique_ptr<TPxBitmap> fOwnBitmap;
  TPxBitmap* fBitmap;
  TIOParams fParams;
  bool fWicFastLoading = false;
  std::string fLastError;
};

// Splits a trailing "::N" image selector off FileName. Returns false when there is none; Index
// is -1 when the number does not fit an image index.
bool SplitImageSuffix(std::string_view FileName, std::string_view& Path, int32_t& Index);

// The formats a load of Data tries, for both loaders: Guess (the extension's) first; when it is
// unknown or its attempt fails and CheckUnknown is set, the content's format, once, when it
// differs. Attempt(FileType, Reason) loads as one format. True at the first success; otherwise
// Reason says why the load failed.
bool TryFileTypes(TPxBytes Data, TIOFileType Guess, bool CheckUnknown, std::string& Reason,
                  const std::function<bool(TIOFileType, std::string&)>& Attempt);

// Runs Load for both loaders: the file (when FileName is given) is opened and its extension
// named as the format to try first; Data and Guess stand for it otherwise. Any exception becomes
// false with its message in Reason.
bool RunGuardedLoad(std::string_view FileName, TPxBytes Data, TIOFileType Guess, std::string& Reason,
                    const std::function<bool(const std::string&, TPxBytes, TIOFileType)>& Load);

}  // namespace pixmora
