/*
 * Loads one image into a bitmap, first as the format the caller or the file name suggests, then as
 * the one its bytes show. Both public loads go through RunGuardedLoad, which supplies the bytes
 * and turns exceptions into a reason; Load then gives TryFileTypes a callback to Attempt, which
 * does the decoding. fParams carries the options into an attempt and takes the facts back after a
 * success, while fLastError is the one reason string shared along the way.
 */
#include "io/pxio.h"

#include <charconv>
#include <new>

#include "io/file_formats.h"

namespace pixmora {

bool SplitImageSuffix(std::string_view FileName, std::string_view& Path, int32_t& Index) {
  const std::size_t at = FileName.rfind("::");
  // The last "::" counts, so "/x/c::d.tif::10" splits into "/x/c::d.tif" and 10. On false Path and
  // Index stay untouched, and LoadFromFile relies on that: it presets them to the whole name and
  // 0.
  if (at == std::string_view::npos || at + 2 == FileName.size()) return false;
  const std::string_view digits = FileName.substr(at + 2);
  for (const char c : digits)
    if (c < '0' || c > '9') return false;
  Path = FileName.substr(0, at);
  int32_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // On overflow from_chars leaves n at 0, which is a valid index, so ec has to be checked. -1
  // cannot come from the text, as a minus sign was refused above.
  Index = (ec == std::errc() && end == digits.data() + digits.size()) ? n : -1;
  return true;
}

bool TryFileTypes(TPxBytes Data, TIOFileType Guess, bool CheckUnknown, std::string& Reason,
                  const std::function<bool(TIOFileType, std::string&)>& Attempt) {
  Reason.clear();
  if (Guess != ioUnknown) {
    if (!CanDecode(Guess)) {
      const TIOFileTypeRecord* r = FindFileType(Guess);
      Reason = r != nullptr ? std::string(r->Name) + " files cannot be read" : "this file type cannot be read";
    } else if (Attempt(Guess, Reason)) {
      return true;
    }
  }
  if (!CheckUnknown) {
    if (Guess == ioUnknown) Reason = "the file name's extension names no known image format";
    return false;
  }
  const TIOFileType found = FileTypeOfContent(Data);
  // Trying the same format again would only repeat the failure, so the first attempt's reason is
  // kept.
  if (found == ioUnknown || found == Guess) {
    if (Reason.empty()) Reason = "unknown image format";
    return false;
  }
  return Attempt(found, Reason);
}

// fOwnBitmap is declared before fBitmap and so is initialised first; swapping the members would
// read it too early.
TPxIO::TPxIO() : fOwnBitmap(std::make_unique<TPxBitmap>()), fBitmap(fOwnBitmap.get()) {}

TPxIO::TPxIO(TPxBitmap& Bitmap) : fBitmap(&Bitmap) {}

TPxIO::~TPxIO() = default;

bool TPxIO::Attempt(const std::string& FileName, TPxBytes Data, TIOFileType FileType, std::string& Reason) {
  // The options go in as they are; the facts come back only from a load that worked.
  TIOParams facts = fParams;
  if (!ReadImage(FileType, Data, *fBitmap, facts, Reason)) return false;
  facts.FileName = FileName;
  facts.FileType = FileType;
  fParams.Assign(facts);
  return true;
}

bool TPxIO::Load(const std::string& FileName, TPxBytes Data, TIOFileType Guess, bool bCheckUnknown) {
  return TryFileTypes(Data, Guess, bCheckUnknown, fLastError, [&](TIOFileType type, std::string& reason) {
    return Attempt(FileName, Data, type, reason);
  });
}

bool RunGuardedLoad(std::string_view FileName, TPxBytes Data, TIOFileType Guess, std::string& Reason,
                    const std::function<bool(const std::string&, TPxBytes, TIOFileType)>& Load) {
  try {
    Reason.clear();
    if (FileName.empty()) return Load(std::string(), Data, Guess);
    const std::string name(FileName);
    TPxFileData file;
    if (!file.Open(name, Reason)) return false;
    return Load(name, file.Bytes(), FileTypeFromName(name));
  } catch (const std::bad_alloc&) {
    Reason = "out of memory";
  } catch (const std::exception& e) {
    Reason = e.what();
  }
  return false;
}

bool TPxIO::LoadFromFile(std::string_view FileName, bool bCheckUnknown) {
  std::string_view path = FileName;
  int32_t index = 0;
  if (SplitImageSuffix(FileName, path, index)) {
    if (index < 0) {
      fLastError = "image index out of range";
      return false;
    }
    // Attempt copies fParams, which is how the index reaches the decoder. It is not rolled back if
    // the load fails.
    fParams.ImageIndex = index;
  }
  // "::3" leaves an empty path. RunGuardedLoad would take an empty name for a load from memory, so
  // it has to stop here.
  if (path.empty()) {
    fLastError = "no file name";
    return false;
  }
  const auto load = [&](const std::string& name, TPxBytes data, TIOFileType guess) {
    return Load(name, data, guess, bCheckUnknown);
  };
  return RunGuardedLoad(path, {}, ioUnknown, fLastError, load);
}

bool TPxIO::LoadFromMemory(TPxBytes Data, TIOFileType FileType, bool bCheckUnknown) {
  return RunGuardedLoad({}, Data, FileType, fLastError, [&](const std::string& name, TPxBytes data, TIOFileType guess) {
    return Load(name, data, guess, bCheckUnknown);
  });
}

}  // namespace pixmora
