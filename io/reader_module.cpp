/*
 * Recognises TIFF, PDF, SVG, HEIF and camera raw by their leading bytes and passes the reading on
 * to a decoder fetched at first use. A static TModuleFormat per format pairs a signature test,
 * which needs no module, with the decoder that Load finds. Count and Decode go through Decoder(),
 * which keeps the outcome of Load, so later calls get the same decoder or the same stored reason.
 * Load either opens a shared object in ReaderModuleFolder() or picks a linked entry function; both
 * ways end in the same version check.
 */
#include "io/reader_module.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "io/file_formats.h"

#if PIXMORA_READER_MODULES
#include <dlfcn.h>
#else
extern "C" {
const pixmora::TPxFormatDecoder* pixmora_reader_tiff(const char* Version);
const pixmora::TPxFormatDecoder* pixmora_reader_pdf(const char* Version);
const pixmora::TPxFormatDecoder* pixmora_reader_svg(const char* Version);
const pixmora::TPxFormatDecoder* pixmora_reader_heif(const char* Version);
const pixmora::TPxFormatDecoder* pixmora_reader_raw(const char* Version);
}
#endif

namespace pixmora {

// ---------------------------------------------------------------- signatures

bool LooksLikeTiff(TPxBytes Data) {
  // Covers the reads of bytes 0 to 3 below. The number after the byte order mark is 42 for classic
  // TIFF and 43 for BigTIFF, stored in that byte order.
  if (Data.size() < 8) return false;
  const bool ii = Data[0] == 'I' && Data[1] == 'I' && (Data[2] == 42 || Data[2] == 43) && Data[3] == 0;
  const bool mm = Data[0] == 'M' && Data[1] == 'M' && Data[2] == 0 && (Data[3] == 42 || Data[3] == 43);
  return ii || mm;
}

bool LooksLikePdf(TPxBytes Data) {
  // The marker need not come first, but all five characters must lie within the window, so it can
  // start at offset 1019 at the latest.
  const std::size_t n = std::min<std::size_t>(Data.size(), 1024);
  return std::string_view(reinterpret_cast<const char*>(Data.data()), n).find("%PDF-") != std::string_view::npos;
}

bool LooksLikeSvg(TPxBytes Data) {
  const std::size_t n = std::min<std::size_t>(Data.size(), 4096);
  const std::string_view head(reinterpret_cast<const char*>(Data.data()), n);
  // The argument is a set of characters, so the three bytes of a UTF-8 byte order mark are skipped
  // along with white space.
  const std::size_t start = head.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
  if (start == std::string_view::npos || head[start] != '<') return false;
  // The root element may follow an XML declaration, comments or a doctype, so it is searched for
  // rather than expected at start.
  return head.find("<svg") != std::string_view::npos;
}

bool LooksLikeHeif(TPxBytes Data) {
  // Twelve bytes hold the box size, the box type and the major brand at offset 8, which is the
  // only brand compared.
  if (Data.size() < 12 || std::memcmp(&Data[4], "ftyp", 4) != 0) return false;
  // The major brands libheif reads or knows as HEIF (mif1 alone says too little).
  static constexpr std::string_view kBrands[] = {"heic", "heix", "hevc", "hevx", "heim", "heis",
                                                 "hevm", "hevs", "msf1", "avif", "avis", "vvic"};
  const std::string_view brand(reinterpret_cast<const char*>(&Data[8]), 4);
  return std::find(std::begin(kBrands), std::end(kBrands), brand) != std::end(kBrands);
}

bool LooksLikeCameraRaw(TPxBytes Data) {
  if (Data.size() < 16) return false;
  // Checks the length before comparing, so a signature that would run past the data is simply not
  // found.
  const auto Has = [&](std::size_t at, const char* s) {
    return Data.size() >= at + std::strlen(s) && std::memcmp(&Data[at], s, std::strlen(s)) == 0;
  };
  return Has(0, "FUJIFILM") || Has(4, "ftypcrx") || Has(6, "HEAPCCDR") || Has(0, "FOVb") || Has(1, "MRM") ||
         Has(0, "IIU\0") || Has(0, "IIRO") || Has(0, "IIRS");
}

// ---------------------------------------------------------------- loading

std::string ReaderModuleFolder() {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self);
  // readlink adds no terminator and cuts a long path silently. A result that fills the buffer may
  // be cut, so it counts as unknown.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof self) return {};
  const std::string path(self, static_cast<std::size_t>(n));
  // A program of the build tree takes the modules built beside it.
  const std::string_view tree = PIXMORA_BUILD_TREE;
  // The slash must follow the prefix: with a tree of /a/build, /a/build/x matches and /a/build2/x
  // does not. The size test comes first so that path[tree.size()] exists.
  if (path.size() > tree.size() && path.compare(0, tree.size(), tree) == 0 && path[tree.size()] == '/')
    return PIXMORA_BUILD_MODULE_FOLDER;
  // lexically_normal resolves dot-dot parts in the text alone, without looking at the disk.
  return (std::filesystem::path(path).parent_path() / PIXMORA_MODULE_FOLDER_FROM_PROGRAM).lexically_normal().string();
}

namespace {

// A null Decoder means the load failed, and Reason then says why.
struct TLoaded {
  const TPxFormatDecoder* Decoder = nullptr;
  std::string Reason;
};

// Failures are returned, not thrown, so that the caller can keep them and report them again.
TLoaded Load(const std::string& Name) {
  TLoaded loaded;
#if PIXMORA_READER_MODULES
  const std::string folder = ReaderModuleFolder();
  if (folder.empty()) {
    loaded.Reason = "the program's own folder is not known (/proc/self/exe)";
    return loaded;
  }
  const std::string file = folder + "/" + Name + ".so";
  // Never closed: the decoders and what they made may be in use until the program ends.
  void* module = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  // RTLD_NOW resolves the module's functions while it is opened, so a missing one is reported here
  // and not in the middle of a decode.
  if (module == nullptr) {
    const char* why = ::dlerror();
    loaded.Reason = why ? why : file + ": cannot be opened";
    return loaded;
  }
  // The name must match what PIXMORA_READER_ENTRY defines: "tiff" gives pixmora_reader_tiff.
  const std::string entryName = "pixmora_reader_" + Name;
  const auto entry = reinterpret_cast<TPxReaderEntry>(::dlsym(module, entryName.c_str()));
  if (entry == nullptr) {
    loaded.Reason = file + ": not a reader module of Pixmora";
    return loaded;
  }
#else
  TPxReaderEntry entry = Name == "tiff"   ? pixmora_reader_tiff
                         : Name == "pdf"  ? pixmora_reader_pdf
                         : Name == "svg"  ? pixmora_reader_svg
                         : Name == "heif" ? pixmora_reader_heif
                         : Name == "raw"  ? pixmora_reader_raw
                                          : nullptr;
  if (entry == nullptr) {
    loaded.Reason = "no reader module " + Name;
    return loaded;
  }
  // There is no file in this build; the name stands in for it in the version message below.
  const std::string file = Name;
#endif
  // The entry function compares versions itself and returns null on a mismatch. This must precede
  // any call on the decoder, whose C++ interface may differ between versions.
  loaded.Decoder = entry(PIXMORA_READER_VERSION);
  if (loaded.Decoder == nullptr)
    loaded.Reason = file + ": made for another version of Pixmora than " PIXMORA_READER_VERSION;
  return loaded;
}

// A format read by a module: detected here, read there once it is open.
class TModuleFormat : public TPxFormatDecoder {
 public:
  // Module and Format are kept as pointers, so they must live as long as the object; string
  // literals do. Module names the reader to load, Format heads the error messages.
  TModuleFormat(TIOFileType FileType, const char* Module, const char* Format, bool (*Signature)(TPxBytes))
      : fFileType(FileType), fModule(Module), fFormat(Format), fSignature(Signature) {}
  TIOFileType FileType() const override { return fFileType; }
  bool Sniff(TPxBytes Data) const override { return fSignature(Data); }
  int32_t Count(TPxBytes Data) const override { return Decoder().Count(Data); }
  void Decode(TPxBytes Data, const TIOParams& Options, int32_t First, bool Single, TPxImageSink& Sink) const override {
    Decoder().Decode(Data, Options, First, Single, Sink);
  }
  // Load returns normally even when it fails, so call_once counts the attempt as done and a
  // missing module is not looked for again. If Load throws, the flag stays unset and the next
  // caller tries again.
  const TPxFormatDecoder& Decoder() const {
    std::call_once(fOnce, [this] { fLoaded = Load(fModule); });
    if (fLoaded.Decoder == nullptr) DecodeFail(fFormat, "reader not available: " + fLoaded.Reason);
    return *fLoaded.Decoder;
  }

 private:
  TIOFileType fFileType;
  const char* fModule;
  const char* fFormat;
  bool (*fSignature)(TPxBytes);
  // Opened once per program, by whichever thread needs it first.
  mutable std::once_flag fOnce;
  mutable TLoaded fLoaded;
};

// The first call constructs all five objects, which opens no module. They are static because
// callers keep references and each object holds its own once_flag.
const TModuleFormat& ModuleFormat(const char* Name) {
  static const TModuleFormat tiff(ioTIFF, "tiff", "TIFF", LooksLikeTiff);
  static const TModuleFormat pdf(ioPDF, "pdf", "PDF", LooksLikePdf);
  static const TModuleFormat svg(ioSVG, "svg", "SVG", LooksLikeSvg);
  static const TModuleFormat heif(ioHEIF, "heif", "HEIF", LooksLikeHeif);
  static const TModuleFormat raw(ioRAW, "raw", "RAW", LooksLikeCameraRaw);
  const std::string_view name = Name;
  // Any other name falls through to raw, so a new format needs its own branch here.
  return name == "tiff" ? tiff : name == "pdf" ? pdf : name == "svg" ? svg : name == "heif" ? heif : raw;
}

}  // namespace

const TPxFormatDecoder& TiffDecoder() { return ModuleFormat("tiff"); }
const TPxFormatDecoder& PdfDecoder() { return ModuleFormat("pdf"); }
const TPxFormatDecoder& SvgDecoder() { return ModuleFormat("svg"); }
const TPxFormatDecoder& HeifDecoder() { return ModuleFormat("heif"); }
const TPxFormatDecoder& RawDecoder() { return ModuleFormat("raw"); }

}  // namespace pixmora
