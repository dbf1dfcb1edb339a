/*
 * Maps file names, extensions and ids to format records, and builds an open dialog's filter text.
 * The lookups scan one constant table from the top, so its order decides which record wins when
 * two list the same extension. A file name passes through extension cutting, upper-casing, a short
 * fixed list and then that table. The filter comes from a separate table, so a format added to the
 * registry does not appear in the dialog by itself.
 */
#include "io/file_formats.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace pixmora {

namespace {

// No system codec set on this platform, so the single WebP record, read and write, closes the list.
const std::vector<TIOFileTypeRecord> kRegistry = {
    {ioTIFF, "TIFF Image", "TIFF;TIF;FAX;G3F;G3N", true, true, "image/tiff"},
    {ioGIF, "GIF Image", "GIF", true, true, "image/gif"},
    {ioJPEG, "JPEG Image", "JPEG;JPG;JPE;JIF;JFIF", true, true, "image/jpeg"},
    {ioPCX, "PaintBrush", "PCX", true, true, "image/vnd.zbrush.pcx;image/x-pcx"},
    {ioBMP, "Windows Bitmap", "BMP;DIB;RLE", true, true, "image/bmp"},
    {ioBMPRAW, "Raw Bitmap", "", true, true, ""},
    {ioICO, "Windows Icon", "ICO", true, true, "image/vnd.microsoft.icon;image/x-icon"},
    {ioCUR, "Windows Cursor", "CUR", true, false, "image/x-win-bitmap"},
    {ioPNG, "Portable Network Graphics", "PNG", true, true, "image/png"},
    {ioDICOM, "DICOM Medical Image", "DICOM;DCM;DIC;V2", true, true, "application/dicom"},
    {ioWMF, "Windows Metafile", "WMF", true, false, "image/wmf"},
    {ioEMF, "Enhanced Metafile", "EMF", true, false, "image/emf"},
    {ioTGA, "Targa Image", "TARGA;TGA;VDA;ICB;VST", true, true, "image/x-tga"},
    {ioPXM, "Portable Pixmap", "PXM;PBM;PGM;PPM", true, true,
     "image/x-portable-anymap;image/x-portable-bitmap;image/x-portable-graymap;image/x-portable-pixmap"},
    {ioWBMP, "Wireless Bitmap", "WBMP", true, true, "image/vnd.wap.wbmp"},
    {ioJP2, "JPEG2000", "JP2", true, true, "image/jp2"},
    {ioJ2K, "JPEG2000 Code Stream", "J2K;JPC;J2C", true, true, "image/x-jp2-codestream"},
    {ioPS, "PostScript", "PS;EPS", false, true, "application/postscript"},
    {ioPDF, "Adobe PDF", "PDF;PDFA;EPDF", true, true, "application/pdf"},
    {ioDCX, "Multipage PCX", "DCX", true, true, "image/x-dcx"},
    {ioRAW, "Camera Raw Image",
     "CRW;CR2;CR3;DNG;NEF;RAW;RAF;X3F;ORF;SRF;MRW;DCR;BAY;PEF;SR2;ARW;KDC;MEF;3FR;K25;ERF;CAM;CS1;DC2;DCS;FFF;"
     "MDC;MOS;NRW;PTX;PXN;RDC;RW2;RWL;IIQ;SRW",
     true, false,
     "image/x-dcraw;image/x-adobe-dng;image/x-canon-cr2;image/x-canon-cr3;image/x-canon-crw;image/x-nikon-nef;"
     "image/x-sony-arw;image/x-olympus-orf;image/x-panasonic-rw2;image/x-fuji-raf;image/x-pentax-pef"},
    {ioPSD, "Photoshop PSD", "PSD;PSB", true, true, "image/vnd.adobe.photoshop"},
    {ioPXV, "Vector Objects File", "PXV", true, true, ""},
    {ioALL, "Vector Advanced File", "ALL", true, true, ""},
    {ioPXN, "PixKit Layers", "PXN;PIXKIT;LYR", true, true, ""},
    {ioSVG, "Scalable Vector Graphics", "SVG", true, true, "image/svg+xml"},
    {ioWEBP, "WebP", "WEBP", true, true, "image/webp"},
    // Added after WebP because phones write these files.
    {ioHEIF, "High Efficiency Image File", "HEIC;HEIF;HEICS;AVCS;HEIFS;AVIF;AVIFS", true, true,
     "image/heif;image/avif"},
};

// Extensions known before the registry is asked: the Netpbm forms its Portable Pixmap record does
// not list, and video files, which are not images of the registry.
constexpr std::array<std::pair<std::string_view, TIOFileType>, 3> kFixedExtensions = {{
    {"PAM", ioPXM},
    {"PNM", ioPXM},
    {"AVI", ioAVI},
}};

// The lambda takes unsigned char because std::toupper is undefined for negative values, which a
// plain char holding a non-ASCII byte can be.
std::string Upper(std::string_view s) {
  std::string r(s);
  std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return r;
}

// Compares whole items, case-sensitively, so ext must already be upper case. For "TIF" in
// "TIFF;TIF" the first item differs, five characters are dropped and the second matches. An empty
// list matches nothing, which keeps Raw Bitmap out of extension lookups.
bool ListHas(std::string_view list, std::string_view ext) {
  while (!list.empty()) {
    const std::size_t semi = list.find(';');
    // On the last item semi is npos, and substr then takes all that remains.
    if (list.substr(0, semi) == ext) return true;
    if (semi == std::string_view::npos) break;
    list.remove_prefix(semi + 1);
  }
  return false;
}

// Extension goes into the filter verbatim after "*.", so it carries no dot. Neither field may
// contain '|', which separates the filter's parts.
struct TDialogEntry {
  std::string_view Extension;
  std::string_view Description;
};

// The dialog lists the graphic classes newest registration first.
constexpr std::array<TDialogEntry, 10> kDialogEntries = {{
    {"jpg", "JPEG Image File"},
    {"jpeg", "JPEG Image File"},
    {"gif", "GIF Image"},
    {"png", "Portable Network Graphics"},
    {"bmp", "Bitmaps"},
    {"ico", "Icons"},
    {"emf", "Enhanced Metafiles"},
    {"wmf", "Metafiles"},
    {"tif", "TIFF Images"},
    {"tiff", "TIFF Images"},
}};

}  // namespace

const std::vector<TIOFileTypeRecord>& IOFileTypes() { return kRegistry; }

// The pointer refers to an element of the constant table, so callers neither free it nor copy the
// record to keep it.
const TIOFileTypeRecord* FindFileType(TIOFileType Id) {
  for (const TIOFileTypeRecord& r : kRegistry)
    if (r.Id == Id) return &r;
  return nullptr;
}

// Table order matters here: "PXN" stands in both the Camera Raw and the PixKit Layers lists, and
// the earlier Camera Raw record is returned.
const TIOFileTypeRecord* FindFileTypeByExtension(std::string_view Extension) {
  // Just one leading dot is dropped, so "." ends up empty and yields nullptr.
  if (!Extension.empty() && Extension.front() == '.') Extension.remove_prefix(1);
  if (Extension.empty()) return nullptr;
  const std::string ext = Upper(Extension);
  for (const TIOFileTypeRecord& r : kRegistry)
    if (ListHas(r.Extensions, ext)) return &r;
  return nullptr;
}

// The result is a view into FileName's characters and must not outlive them. "a.tar.gz" gives
// "gz", while "name." gives an empty view, the same as no dot at all.
std::string_view FileExtension(std::string_view FileName) {
  const std::size_t slash = FileName.rfind('/');
  const std::size_t dot = FileName.rfind('.');
  // A dot before the last slash belongs to a folder, as in "a.b/c". The npos test on slash is
  // needed because npos is the largest value, so dot < slash would otherwise reject every name
  // without a folder.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return FileName.substr(dot + 1);
}

// An id returned here need not have a record: "clip.avi" gives ioAVI, for which FindFileType
// returns nullptr.
TIOFileType FileTypeFromName(std::string_view FileName) {
  const std::string_view ext = FileExtension(FileName);
  if (ext.empty()) return ioUnknown;
  const std::string upper = Upper(ext);
  for (const auto& [pattern, id] : kFixedExtensions)
    if (upper == pattern) return id;
  const TIOFileTypeRecord* r = FindFileTypeByExtension(upper);
  return r != nullptr ? r->Id : ioUnknown;
}

std::string OpenPictureDialogFilter() {
  std::string patterns;
  std::string entries;
  for (const TDialogEntry& e : kDialogEntries) {
    const std::string pattern = "*." + std::string(e.Extension);
    // patterns is empty just on the first pass, so separators fall between entries and none
    // trails. After two passes it holds "*.jpg;*.jpeg".
    if (!patterns.empty()) {
      patterns += ';';
      entries += '|';
    }
    patterns += pattern;
    entries += std::string(e.Description) + " (" + pattern + ")|" + pattern;
  }
  // With more than one entry an "All" entry of every pattern stands ahead of them.
  if (kDialogEntries.size() > 1) return "All (" + patterns + ")|" + patterns + "|" + entries;
  // Reached only if the table is cut to a single entry, where an "All" line would repeat it.
  return entries;
}

}  // namespace pixmora
