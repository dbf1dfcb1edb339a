/*
 * Loads the images of a file or memory block into the target list. Both public loaders give
 * RunGuardedLoad a callback into Load, where TryFileTypes proposes formats and ReadImages delivers
 * the decoded bitmaps one by one. Each bitmap enters the list as it arrives, so a later failure
 * does not take it out again.
 */
#include "io/multi_io.h"

#include <new>

#include "io/file_formats.h"
#include "io/pxio.h"

namespace pixmora {

bool TPxMIO::Load(const std::string& FileName, TPxBytes Data, TIOFileType Guess, bool bCheckUnknown) {
  const int32_t selected = fTarget.SelectedImage();
  // Fixed before the first insertion, because the count and the selection may change with it: with
  // entry 2 selected, the images take positions 3, 4, 5 and so on.
  const int32_t first = selected >= 0 ? selected + 1 : fTarget.ImageCount();
  int32_t loaded = 0;
  bool complete = false;
  const bool any = TryFileTypes(Data, Guess, bCheckUnknown, fLastError, [&](TIOFileType type, std::string& reason) {
    complete = ReadImages(type, Data, fOptions,
                          [&](std::unique_ptr<TPxBitmap> bitmap, const TIOParams& facts) {
                            TIOParams p = facts;
                            p.FileName = FileName;
                            p.FileType = type;
                            p.ImageIndex = loaded;
                            fTarget.InsertImage(first + loaded, std::move(bitmap), p);
                            ++loaded;
                            return true;
                          },
                          reason, OnProgress);
    if (complete && loaded == 0) {
      complete = false;
      reason = "the file holds no image";
    }
    // Once images of the file are in the list, another format's attempt would add them again.
    return complete || loaded > 0;
  });
  // The callback also reports success after a partial load, to stop further attempts; complete
  // tells that case from a full one.
  return any && complete;
}

bool TPxMIO::LoadFromFile(std::string_view FileName, bool bCheckUnknown) {
  if (FileName.empty()) {
    fLastError = "no file name";
    return false;
  }
  const auto load = [&](const std::string& name, TPxBytes data, TIOFileType guess) {
    return Load(name, data, guess, bCheckUnknown);
  };
  return RunGuardedLoad(FileName, {}, ioUnknown, fLastError, load);
}

bool TPxMIO::LoadFromMemory(TPxBytes Data, TIOFileType FileType, bool bCheckUnknown) {
  return RunGuardedLoad({}, Data, FileType, fLastError, [&](const std::string& name, TPxBytes data, TIOFileType guess) {
    return Load(name, data, guess, bCheckUnknown);
  });
}

}  // namespace pixmora
