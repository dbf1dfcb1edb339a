#include "cli/image_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "cli/atomic_file.h"
#include "cli/command.h"
#include "io/jpeg_writer.h"
#include "io/pam.h"
#include "io/png_writer.h"
#include "io/pxio.h"

namespace pixmora::cli {

namespace {

std::string LowerExtension(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = path.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

}  // namespace

std::unique_ptr<TPxBitmap> LoadInputImage(const std::string& Path, int32_t Index) {
  auto bitmap = std::make_unique<TPxBitmap>();
  const std::unique_ptr<TPxIO> io = TPxIO::CreateFromBitmap(*bitmap);
  io->Params().ImageIndex = Index;
  if (!io->LoadFromFile(Path, true)) throw EFailure(Path + ": " + io->LastError());
  return bitmap;
}

TOutputKind CheckOutputPath(const std::string& Path, const std::vector<std::string>& Inputs) {
  const std::string ext = LowerExtension(Path);
  TOutputKind kind;
  if (ext == ".png")
    kind = TOutputKind::Png;
  else if (ext == ".jpg" || ext == ".jpeg")
    kind = TOutputKind::Jpeg;
  else if (ext == ".pam")
    kind = TOutputKind::Pam;
  else
    throw EUsage(Path + ": unknown output type (use .png, .jpg, .jpeg or .pam)");
  struct stat out {};
  if (::stat(Path.c_str(), &out) == 0) {
    for (const std::string& in : Inputs) {
      struct stat st {};
      if (::stat(in.c_str(), &st) == 0 && st.st_dev == out.st_dev && st.st_ino == out.st_ino)
        throw EUsage(Path + ": the output would overwrite the input " + in);
    }
  }
  return kind;
}

void WriteOutputImage(TPxBitmap& Bitmap, const std::string& Path) {
  const TOutputKind kind = CheckOutputPath(Path, {});
  if (Bitmap.IsEmpty()) throw EFailure(Path + ": the result is an empty image; nothing written");
  TAtomicFile file(Path);
  try {
    switch (kind) {
      case TOutputKind::Png: WritePng(Bitmap, file.Stream()); break;
      case TOutputKind::Jpeg: WriteJpeg(Bitmap, file.Stream()); break;
      case TOutputKind::Pam: WritePam(Bitmap, file.Stream()); break;
    }
  } catch (const EPxException& e) {
    throw EFailure(Path + ": " + e.what());
  }
  file.Commit();
}

}  // namespace pixmora::cli
