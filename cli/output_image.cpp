/*
 * Picks the output type from the file name and writes the bitmap through a TAtomicFile that is
 * committed only after the writer has succeeded. WriteOutputImage repeats the path check with no
 * inputs, so comparing the output with the inputs rests on the command's own CheckOutputPath call.
 */
#include "cli/output_image.h"

#include <sys/stat.h>

#include <cstring>
#include <new>

#include "cli/atomic_file.h"
#include "cli/command.h"

namespace pixmora::cli {

TImageFileType CheckOutputPath(const std::string& Path, const std::vector<std::string>& Inputs) {
  if (Path.empty()) throw EUsage("the output file name is empty");
  const auto type = ImageFileTypeOfPath(Path);
  if (!type) throw EUsage(Path + ": unknown output type (use " + std::string(OutputExtensionsText()) + ")");
  struct stat out {};
  // If stat fails there is no existing file to compare with; an input that cannot be examined is
  // skipped likewise.
  if (::stat(Path.c_str(), &out) == 0) {
    for (const std::string& in : Inputs) {
      struct stat st {};
      if (::stat(in.c_str(), &st) == 0 && st.st_dev == out.st_dev && st.st_ino == out.st_ino)
        throw EUsage(Path + ": the output would overwrite the input " + in);
    }
  }
  return *type;
}

void WriteOutputImage(TPxBitmap& Bitmap, const std::string& Path, int Quality, std::span<const uint8_t> IccProfile) {
  const TImageFileType type = CheckOutputPath(Path, {});
  // Tested before the TAtomicFile is created, so an empty result never starts a write.
  if (Bitmap.IsEmpty()) throw EFailure(Path + ": the result is an empty image; nothing written");
  TAtomicFile file(Path);
  try {
    WriteImageFile(Bitmap, type, file.Stream(), Quality, IccProfile);
  } catch (const EPxException& e) {
    // A failed write says why when the system told us.
    std::string message = Path + ": " + e.what();
    if (file.Error() != 0) message += std::string(": ") + std::strerror(file.Error());
    throw EFailure(message);
  } catch (const std::bad_alloc&) {
    throw EFailure(Path + ": out of memory while writing");
  }
  file.Commit();
}

}  // namespace pixmora::cli
