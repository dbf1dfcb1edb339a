/*
 * Chooses the writer for an output path by its extension and the reader for an input stream by its
 * first bytes. ReadImageStream peeks at the stream, rewinds it and hands it whole to ReadPnm.
 */
#include "io/image_file.h"

#include <algorithm>
#include <cctype>
#include <istream>

#include "io/jpeg_writer.h"
#include "io/pam.h"
#include "io/png_writer.h"

namespace pixmora {

namespace {

std::string LowerExtension(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a directory: "out.v2/picture" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = path.substr(dot);
  // The parameter is unsigned char because std::tolower is undefined for negative values, which a
  // plain char may hold.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

}  // namespace

std::optional<TImageFileType> ImageFileTypeOfPath(const std::string& Path) {
  const std::string ext = LowerExtension(Path);
  if (ext == ".png") return TImageFileType::Png;
  if (ext == ".jpg" || ext == ".jpeg") return TImageFileType::Jpeg;
  if (ext == ".pam") return TImageFileType::Pam;
  return std::nullopt;
}

std::string_view OutputExtensionsText() { return ".png, .jpg, .jpeg or .pam"; }

void WriteImageFile(TPxBitmap& Bitmap, TImageFileType Type, std::ostream& Out) {
  switch (Type) {
    case TImageFileType::Png: WritePng(Bitmap, Out); break;
    case TImageFileType::Jpeg: WriteJpeg(Bitmap, Out); break;
    case TImageFileType::Pam: WritePam(Bitmap, Out); break;
  }
}

bool IsReadableImage(const uint8_t* Data, std::size_t Size) { return LooksLikePnm(Data, Size); }

std::string_view ReadableTypesText() { return "PAM, PBM, PGM and PPM"; }

void ReadImageStream(std::istream& In, TPxBitmap& Bitmap, int32_t Index) {
  const auto start = In.tellg();
  char magic[2] = {};
  In.read(magic, 2);
  const auto got = static_cast<std::size_t>(In.gcount());
  // A one-byte file sets the end and fail flags, and seekg would then fail; they must be cleared
  // before rewinding.
  In.clear();
  In.seekg(start);
  if (got == 0) throw EPxException("empty file");
  if (!IsReadableImage(reinterpret_cast<const uint8_t*>(magic), got))
    throw EPxException("unsupported file format (" + std::string(ReadableTypesText()) + " can be read)");
  ReadPnm(In, Bitmap, Index);
}

}  // namespace pixmora
