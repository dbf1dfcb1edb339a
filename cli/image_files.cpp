/*
 * Loads input images and writes output images for the commands, turning system and engine errors
 * into EUsage or EFailure. CheckOutputPath takes the input paths and belongs before any loading,
 * so that a bad output name costs no work; WriteOutputImage calls it again without inputs to get
 * the file type. The result goes through a TAtomicFile that is committed only after the write has
 * raised nothing.
 */
#include "cli/image_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "cli/atomic_file.h"
#include "cli/command.h"

namespace pixmora::cli {

std::unique_ptr<TPxBitmap> LoadInputImage(const std::string& Path, int32_t Index) {
  if (Path.empty()) throw EUsage("the input file name is empty");
  struct stat st {};
  if (::stat(Path.c_str(), &st) != 0) throw EFailure(Path + ": cannot open: " + std::strerror(errno));
  // Tested separately because opening a directory for reading can succeed and then fail only at
  // the first read, with a less clear message.
  if (S_ISDIR(st.st_mode)) throw EFailure(Path + ": is a directory");
  std::ifstream file(Path, std::ios::binary);
  if (!file) throw EFailure(Path + ": cannot open: " + std::strerror(errno));
  auto bitmap = std::make_unique<TPxBitmap>();
  try {
    if (S_ISREG(st.st_mode)) {
      ReadImageStream(file, *bitmap, Index);
    } else {
      // A pipe cannot go back to the start after the type is recognised: hold it in memory.
      std::string data(std::istreambuf_iterator<char>(file), {});
      if (file.bad()) throw EFailure(Path + ": read error: " + std::strerror(errno));
      std::istringstream in(std::move(data));
      ReadImageStream(in, *bitmap, Index);
    }
  } catch (const EPxException& e) {
    throw EFailure(Path + ": " + e.what());
  } catch (const std::bad_alloc&) {
    throw EFailure(Path + ": out of memory");
  }
  return bitmap;
}

TImageFileType CheckOutputPath(const std::string& Path, const std::vector<std::string>& Inputs) {
  if (Path.empty()) throw EUsage("the output file name is empty");
  const auto type = ImageFileTypeOfPath(Path);
  if (!type) throw EUsage(Path + ": unknown output type (use " + std::string(OutputExtensionsText()) + ")");
  struct stat out {};
  if (::stat(Path.c_str(), &out) == 0) {
    for (const std::string& in : Inputs) {
      struct stat st {};
      // Device and inode are compared instead of names, so a.png and ./a.png, or a link and its
      // target, count as the same file. An input that stat cannot find is passed over here and
      // fails when it is loaded.
      if (::stat(in.c_str(), &st) == 0 && st.st_dev == out.st_dev && st.st_ino == out.st_ino)
        throw EUsage(Path + ": the output would overwrite the input " + in);
    }
  }
  return *type;
}

void WriteOutputImage(TPxBitmap& Bitmap, const std::string& Path) {
  const TImageFileType type = CheckOutputPath(Path, {});
  // Raised before the TAtomicFile is constructed, so an empty result does not touch the output.
  if (Bitmap.IsEmpty()) throw EFailure(Path + ": the result is an empty image; nothing written");
  TAtomicFile file(Path);
  try {
    WriteImageFile(Bitmap, type, file.Stream());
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
