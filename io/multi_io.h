// TPxMIO: the loader of a multi-image list (the thumbnail strip's). It reads every image of a
// file, in file order, into new entries placed after the selected one, and gives access to each
// entry's parameter record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "image/io_params.h"
#include "image/types.h"
#include "io/decoder.h"
#include "io/image_list.h"

namespace pixmora {

class TPxMIO : public TObject {
 public:
  explicit TPxMIO(TPxImageList& Target) : fTarget(Target) {}
  TPxMIO(const TPxMIO&) = delete;
  TPxMIO& operator=(const TPxMIO&) = delete;

  // Reads every image of the file into new entries, the first right after the selected entry
  // (at the end when none is selected); nothing is removed first. The format comes from the
  // extension; when that names none or the first image fails and bCheckUnknown is set, the
  // content decides, with one more attempt when it names another format. Each entry's record
  // holds FileName, FileType, its ImageIndex in the file and the facts of its image. When an
  // image fails, the images before it stay, no entry is made for it and reading stops. True when
  // every image of the file was read; LastError() says why not.
  bool LoadFromFile(std::string_view FileName, bool bCheckUnknown);
  bool LoadFromMemory(TPxBytes Data, TIOFileType FileType, bool bCheckUnknown);

  // The loading options every image is read with: a fresh record, full size, unless the caller
  // sets them (OptimizeLoadingParams for a display box).
  TIOParams& Options() { return fOptions; }

  // The record of entry Index of the list.
  TIOParams& Params(int32_t Index) { return fTarget.ImageParams(Index); }
  int32_t ParamsCount() const { return fTarget.ImageCount(); }

  const std::string& LastError() const { return fLastError; }

  // The progress of each image while its rows are read (not called for formats whose decoder
  // hands out no rows).
  TPxProgressEvent OnProgress;

 private:
  bool Load(const std::string& FileName, TPxBytes Data, TIOFileType Guess, bool bCheckUnknown);

  TPxImageList& fTarget;
  TIOParams fOptions;
  std::string fLastError;
};

}  // namespace pixmora
