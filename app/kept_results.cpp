/*
 * Keeps finished results with what made them and measures them against their source. Append stores
 * each as a shared constant entry, LoadKeptSource reads a source file again, and TFigures builds
 * one reference per size and compares results with it.
 */
#include "app/kept_results.h"

#include <string_view>
#include <system_error>

#include "io/colour_management.h"
#include "io/pxio.h"

namespace pixmora {

std::optional<TFileStamp> FileStampOf(const std::string& FileName) {
  std::string_view path = FileName;
  int32_t index = 0;
  // The whole name is used when no suffix is split off, whatever the call left in path.
  if (!SplitImageSuffix(FileName, path, index)) path = FileName;
  const std::filesystem::path file{std::string(path)};
  std::error_code ec;
  TFileStamp stamp;
  stamp.Time = std::filesystem::last_write_time(file, ec);
  if (ec) return std::nullopt;
  stamp.Size = std::filesystem::file_size(file, ec);
  if (ec) return std::nullopt;
  return stamp;
}

void TKeptResults::Append(const TPxBitmap& Result, TKeptResult What) {
  What.Bitmap = std::make_unique<TPxBitmap>();
  What.Bitmap->AssignEx(&Result, false);
  fResults.push_back(std::make_shared<const TKeptResult>(std::move(What)));
}

TPxBitmap& TFigures::Reference(int32_t Width, int32_t Height) {
  for (TSized& r : fReferences)
    if (r.Width == Width && r.Height == Height) return *r.Bitmap;
  auto bitmap = std::make_unique<TPxBitmap>();
  ExactReference(fSource, Width, Height, *bitmap);
  // Each bitmap sits on the heap, so references handed out earlier stay valid when the vector
  // grows.
  fReferences.push_back({Width, Height, std::move(bitmap)});
  return *fReferences.back().Bitmap;
}

std::optional<TFidelity> TFigures::Of(const TKeptResult& Result) {
  const TThumbPicture& p = Result.Picture;
  // A frame takes one pixel on each side: a framed width of 2 leaves 0, so there are no figures.
  const int32_t f = p.Framed ? 1 : 0;
  if (!Result.Bitmap || p.Width - 2 * f < 1 || p.Height - 2 * f < 1) return std::nullopt;
  return Fidelity(*Result.Bitmap, p, Reference(p.Width, p.Height));
}

bool LoadKeptSource(const TKeptResult& Result, TPxBitmap& Source, std::string& Reason) {
  const std::unique_ptr<TPxIO> io = TPxIO::CreateFromBitmap(Source);
  io->Params().ImageIndex = Result.SourceImage;
  if (io->LoadFromFile(Result.SourceFile, true)) {
    if (Result.ColoursConverted) ConvertToSRGB(Source);
    return true;
  }
  Reason = io->LastError();
  return false;
}

}  // namespace pixmora
