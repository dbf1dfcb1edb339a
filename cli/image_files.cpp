/*
 * Opens the inputs of commands and turns system and decoder failures into EFailure messages that
 * name the file. LoadInputImage hands ReadInput two callbacks around one TPxIO, and ReadInput
 * calls at most one of them, chosen by what stat reports. StatInputAndOutput works on file status
 * alone and reads no content.
 */
#include "cli/image_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

#include "cli/command.h"
#include "image/global_settings.h"
#include "io/file_formats.h"
#include "io/pxio.h"

namespace pixmora::cli {

bool ReadInput(const std::string& Path, const std::function<bool()>& FromFile,
               const std::function<bool(TPxBytes, TIOFileType)>& FromMemory) {
  if (Path.empty()) throw EUsage("the input file name is empty");
  struct stat st {};
  if (::stat(Path.c_str(), &st) != 0) throw EFailure(Path + ": cannot open: " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) throw EFailure(Path + ": is a directory");
  if (S_ISREG(st.st_mode)) return FromFile();
  // A pipe cannot be mapped or go back to the start: hold it in memory.
  std::ifstream file(Path, std::ios::binary);
  if (!file) throw EFailure(Path + ": cannot open: " + std::strerror(errno));
  // Held in memory, the input counts against what one load may take.
  const int64_t limit = PxGlobalSettings().MaxLoadMemory;
  std::string data;
  try {
    // Read in parts and joined once: a growing buffer would hold its old and new copies at once.
    std::vector<std::string> parts;
    int64_t total = 0;
    for (;;) {
      std::string part(std::size_t{1} << 20, '\0');
      file.read(part.data(), static_cast<std::streamsize>(part.size()));
      // The last read is usually short. A count of zero ends the loop at the end of input and on a
      // read error alike, which is why bad() is checked after the loop.
      part.resize(static_cast<std::size_t>(file.gcount()));
      if (part.empty()) break;
      total += static_cast<int64_t>(part.size());
      // A limit of zero or less turns the check off. With 1500000, the second full part brings
      // total to 2097152 and stops the read.
      if (limit > 0 && total > limit)
        throw EFailure(Path + ": the input is larger than MaxLoadMemory (" + std::to_string(limit) + " bytes)");
      parts.push_back(std::move(part));
    }
    data.reserve(static_cast<std::size_t>(total));
    for (std::string& part : parts) {
      data += part;
      // Swapping with a temporary releases the part's memory at once, which clear() need not do.
      std::string().swap(part);
    }
  } catch (const std::bad_alloc&) {
    throw EFailure(Path + ": out of memory");
  }
  if (file.bad()) throw EFailure(Path + ": read error: " + std::strerror(errno));
  if (data.empty()) throw EFailure(Path + ": empty file");
  // data is local, so FromMemory must finish with the bytes before it returns.
  return FromMemory(TPxBytes(reinterpret_cast<const uint8_t*>(data.data()), data.size()), FileTypeFromName(Path));
}

std::unique_ptr<TPxBitmap> LoadInputImage(const std::string& Path, int32_t Index) {
  auto bitmap = std::make_unique<TPxBitmap>();
  const std::unique_ptr<TPxIO> io = TPxIO::CreateFromBitmap(*bitmap);
  // The index has to be set before ReadInput runs, since the load happens inside its callbacks.
  io->Params().ImageIndex = Index;
  const bool ok = ReadInput(
      Path, [&] { return io->LoadFromFile(Path, true); },
      [&](TPxBytes data, TIOFileType guess) { return io->LoadFromMemory(data, guess, true); });
  if (!ok) throw EFailure(Path + ": " + io->LastError());
  return bitmap;
}

struct stat StatInputAndOutput(const std::string& In, const std::string& Out, std::optional<struct stat>* OutStat) {
  struct stat inStat {};
  if (::stat(In.c_str(), &inStat) != 0) throw EFailure(In + ": cannot open: " + std::strerror(errno));
  if (!S_ISREG(inStat.st_mode)) throw EFailure(In + ": not a regular file");
  struct stat outStat {};
  if (::stat(Out.c_str(), &outStat) == 0) {
    // Device and inode together identify a file, so a link or another spelling of the path is
    // recognised too.
    if (outStat.st_dev == inStat.st_dev && outStat.st_ino == inStat.st_ino)
      throw EFailure(Out + ": the output would overwrite the input " + In);
    if (OutStat != nullptr) *OutStat = outStat;
  }
  return inStat;
}

}  // namespace pixmora::cli
