// The format registry: one record per file type the reading layer knows, in the order it was
// filled, with lookups by id and by extension. The open dialog's filter string lives here too,
// as data the window puts into its dialog.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "image/io_params.h"
#include "io/decoder.h"

namespace pixmora {

// File-type ids of the registry beyond those the decoders read (io/decoder.h).
inline constexpr TIOFileType ioPCX = 4;
inline constexpr TIOFileType ioICO = 6;
inline constexpr TIOFileType ioCUR = 7;
inline constexpr TIOFileType ioWMF = 9;
inline constexpr TIOFileType ioEMF = 10;
inline constexpr TIOFileType ioTGA = 11;
inline constexpr TIOFileType ioJP2 = 13;
inline constexpr TIOFileType ioJ2K = 14;
inline constexpr TIOFileType ioAVI = 15;  // a video file: known by extension, never in the registry
inline constexpr TIOFileType ioWBMP = 16;
inline constexpr TIOFileType ioPS = 17;
inline constexpr TIOFileType ioPDF = 18;
inline constexpr TIOFileType ioDCX = 19;
inline constexpr TIOFileType ioRAW = 20;
inline constexpr TIOFileType ioBMPRAW = 21;
inline constexpr TIOFileType ioPSD = 24;
inline constexpr TIOFileType ioPXV = 25;
inline constexpr TIOFileType ioPXN = 26;
inline constexpr TIOFileType ioALL = 27;
inline constexpr TIOFileType ioDICOM = 28;
inline constexpr TIOFileType ioSVG = 31;
inline constexpr TIOFileType ioHEIF = 33;

struct TIOFileTypeRecord {
  TIOFileType Id = ioUnknown;
  std::string_view Name;        // "JPEG Image"
  std::string_view Extensions;  // "JPEG;JPG;JPE;JIF;JFIF": upper case, no dots, ';' between
  bool CanRead = false;
  bool CanWrite = false;
  // "image/jpeg": the usual MIME type first, then its aliases, ';' between; empty when the
  // format has none.
  std::string_view MimeTypes;
};

// Every record, in registry order.
const std::vector<TIOFileTypeRecord>& IOFileTypes();

// The record of Id, or nullptr.
const TIOFileTypeRecord* FindFileType(TIOFileType Id);

// The first record (in registry order) listing Extension; the extension may be given in any case,
// with or without its dot. nullptr when none lists it.
const TIOFileTypeRecord* FindFileTypeByExtension(std::string_view Extension);

// The format a file name announces: a few fixed extension patterns first (the Netpbm forms the
// registry does not list, video files), then the registry. ioUnknown when neither names one.
// A "::N" image suffix must already be removed.
TIOFileType FileTypeFromName(std::string_view FileName);

// The extension of a file name without its dot ("" when it has none); the folder part is ignored.
std::string_view FileExtension(std::string_view FileName);

// The picture-file open dialog's filter: "All (*.jpg;...)|*.jpg;...|JPEG Image File (*.jpg)|*.jpg|..."
std::string OpenPictureDialogFilter();
// Its default extension.
constexpr std::string_view OpenPictureDialogDefaultExt = "png";

}  // namespace pixmora
