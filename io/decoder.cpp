/*
 * Loads files into memory and sends their bytes to the decoder of the matching format, which can
 * be found by content or by file type. Decoded images travel through a chain of sinks: the outer
 * one applies the orientation, the inner one fills the caller's bitmap or hands a new bitmap to a
 * callback. The shared checks stop an image by throwing, and the entry points turn standard
 * exceptions into a false or zero result with a reason text. Pixel and memory limits come from the
 * global settings, where zero or less switches a limit off.
 */
#include "io/decoder.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "image/global_settings.h"
#include "io/format_decoder.h"

namespace pixmora {

// ---------------------------------------------------------------- file data

TPxFileData::~TPxFileData() { Close(); }

// Can be called repeatedly. munmap needs the mapped length, so fSize is cleared only after it.
// fData merely points into the mapping or the copy and is dropped with them.
void TPxFileData::Close() {
  if (fMapping) ::munmap(fMapping, fSize);
  fMapping = nullptr;
  fCopy.reset();
  fData = nullptr;
  fSize = 0;
}

// Any earlier content is released first, so a failed call leaves the object empty. An empty
// regular file succeeds with a null fData and size 0.
bool TPxFileData::Open(const std::string& Path, std::string& Reason) {
  Close();
  const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Reason = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  // Zeroed so that a failing fstat still leaves a defined mode for the S_ISDIR test below.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    Reason = S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file";
    ::close(fd);
    return false;
  }
  fSize = static_cast<std::size_t>(st.st_size);
  // mmap rejects a length of zero, so empty files skip this step.
  if (fSize > 0) {
    // The mapping stays valid after the descriptor is closed, so only fMapping has to be kept.
    void* m = ::mmap(nullptr, fSize, PROT_READ, MAP_PRIVATE, fd, 0);
    if (m != MAP_FAILED) {
      fMapping = m;
      fData = static_cast<const uint8_t*>(m);
    } else {
      // Some file systems cannot map: read the whole file instead.
      fCopy.reset(new (std::nothrow) uint8_t[fSize]);
      std::size_t got = 0;
      // read may return fewer bytes than asked for, hence the loop. It does not run at all if the
      // allocation gave null.
      while (fCopy && got < fSize) {
        const ssize_t n = ::read(fd, fCopy.get() + got, fSize - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      // A file that shrank after fstat ends the loop early and is reported as a read error.
      if (!fCopy || got != fSize) {
        Reason = fCopy ? "read error" : "out of memory";
        ::close(fd);
        Close();
        return false;
      }
      fData = fCopy.get();
    }
  }
  ::close(fd);
  return true;
}

// ---------------------------------------------------------------- shared checks

[[noreturn]] void DecodeFail(const char* Format, const std::string& Message) {
  throw EPxException(std::string(Format) + ": " + Message);
}

void CheckImageSize(const char* Format, int64_t Width, int64_t Height) {
  if (Width <= 0 || Height <= 0) DecodeFail(Format, "invalid image size " + std::to_string(Width) + "x" + std::to_string(Height));
  // The bound is 268435455 per side, so Width * Height stays below 2^56 and the product in the
  // next check cannot overflow.
  if (Width > INT32_MAX / 8 || Height > INT32_MAX / 8) DecodeFail(Format, "image too large");
  const int64_t limit = PxGlobalSettings().MaxImagePixels;
  if (limit > 0 && Width * Height > limit)
    DecodeFail(Format, "image of " + std::to_string(Width) + "x" + std::to_string(Height) +
                           " pixels exceeds MaxImagePixels (" + std::to_string(limit) + ")");
  // One image is a load of its own too.
  TPxLoadPixels(Format).Add(Width, Height);
}

void CheckLoadMemory(const char* Format, int64_t Bytes, const char* What) {
  const int64_t limit = PxGlobalSettings().MaxLoadMemory;
  if (limit > 0 && Bytes > limit)
    DecodeFail(Format, std::string(What) + " would take " + std::to_string(Bytes) + " bytes, more than MaxLoadMemory (" +
                           std::to_string(limit) + ")");
}

void TPxLoadPixels::Add(int64_t Width, int64_t Height, int64_t Count) {
  const int64_t limit = PxGlobalSettings().MaxLoadPixels;
  if (limit <= 0) return;
  // Sizes and counts are checked one by one so that no product can overflow.
  const int64_t left = limit - fTotal;
  // Each division is reached only when the earlier tests have passed, so Width * Height is already
  // known to fit in left. With a limit of 100 and 40 used, left is 60: 10x3 with Count 2 passes
  // (10 <= 60, 3 <= 6, 2 <= 2) and fills the limit, while Count 3 throws.
  if (Width > 0 && Height > 0 && Count > 0 &&
      (Width > left || Height > left / Width || Count > left / (Width * Height)))
    DecodeFail(fFormat, "the images of this file need more than MaxLoadPixels (" + std::to_string(limit) +
                            ") decoded pixels in one load");
  // Negative values count as zero, so the total never goes down.
  fTotal += std::max<int64_t>(Width, 0) * std::max<int64_t>(Height, 0) * std::max<int64_t>(Count, 0);
}

int64_t ImageBytes(int32_t Width, int32_t Height, TPxPixelFormat PixelFormat) {
  // Rows are rounded up to whole bytes before multiplying by the height: 10 pixels at 1 bit give
  // 17 / 8 = 2 bytes, so 3 rows take 6.
  return (static_cast<int64_t>(Width) * BitCountOf(PixelFormat) + 7) / 8 * Height;
}

// Both limits are checked before the old image is freed, so a rejected size leaves Bitmap as it
// was.
void AllocateImage(const char* Format, TPxBitmap& Bitmap, int32_t Width, int32_t Height, TPxPixelFormat PixelFormat) {
  CheckImageSize(Format, Width, Height);
  CheckLoadMemory(Format, ImageBytes(Width, Height, PixelFormat));
  Bitmap.FreeImage(true);
  if (!Bitmap.Allocate(Width, Height, PixelFormat) || Bitmap.Width() != Width || Bitmap.Height() != Height)
    DecodeFail(Format, "out of memory");
}

// Starts from the caller's options so that switches such as EnableAdjustOrientation reach
// TOrientingSink::Done. Orientation is reset to 0, which that sink ignores; a decoder that wants
// rotation must set it afterwards.
TIOParams ImageFacts(const TIOParams& Options, TIOFileType FileType, int32_t Index, int32_t Count,
                     const TPxBitmap& Bitmap, int32_t BitsPerSample, int32_t SamplesPerPixel) {
  TIOParams facts = Options;
  facts.FileType = FileType;
  facts.ImageIndex = Index;
  facts.ImageCount = Count;
  facts.Width = facts.OriginalWidth = Bitmap.Width();
  facts.Height = facts.OriginalHeight = Bitmap.Height();
  facts.BitsPerSample = BitsPerSample;
  facts.SamplesPerPixel = SamplesPerPixel;
  facts.Orientation = 0;
  return facts;
}

// ---------------------------------------------------------------- dispatch

namespace {

// Built on the first call. Moving an entry can change the result of FileTypeOfContent, which takes
// the first decoder whose Sniff accepts the data.
const std::vector<const TPxFormatDecoder*>& Decoders() {
  // Order of content detection: the formats with the most specific signatures first.
  static const std::vector<const TPxFormatDecoder*> decoders = {
      &PngDecoder(), &JpegDecoder(), &GifDecoder(), &WebpDecoder(), &TiffDecoder(), &BmpDecoder(), &PnmDecoder(),
      &Jp2Decoder(), &J2kDecoder(), &PsdDecoder(), &HeifDecoder(), &DcxDecoder(), &PcxDecoder(), &PdfDecoder(),
      &SvgDecoder(), &RawDecoder(), &IcoDecoder(), &CurDecoder(), &TgaDecoder(), &WbmpDecoder(),
  };
  return decoders;
}

const TPxFormatDecoder* DecoderOf(TIOFileType FileType) {
  for (const TPxFormatDecoder* d : Decoders())
    if (d->FileType() == FileType) return d;
  return nullptr;
}

// Applies the orientation the options ask for, then hands over.
class TOrientingSink : public TPxImageSink {
 public:
  explicit TOrientingSink(TPxImageSink& Inner) : fInner(Inner) {}
  TPxBitmap& Target(int32_t Index) override {
    // Remembered for Done, which has no bitmap argument. Each Done therefore relies on the Target
    // call before it.
    fLast = &fInner.Target(Index);
    // A reused bitmap must not keep the profile of the file it held before.
    fLast->SetColorProfile({});
    return *fLast;
  }
  bool Done(int32_t Index, TIOParams& Facts) override {
    // Values 0 and 1 leave the pixels alone. Afterwards the size is read back from the bitmap, as
    // turning can swap the sides; OriginalWidth and OriginalHeight keep the values from before.
    if (Facts.EnableAdjustOrientation && Facts.Orientation >= 2 && Facts.Orientation <= 8 && fLast) {
      ApplyOrientation(*fLast, Facts.Orientation);
      Facts.Width = fLast->Width();
      Facts.Height = fLast->Height();
    }
    return fInner.Done(Index, Facts);
  }

 private:
  TPxImageSink& fInner;
  TPxBitmap* fLast = nullptr;
};

// Decodes straight into the caller's bitmap. fDone tells ReadImage whether an image was delivered,
// since Decode can return normally without one.
class TSingleSink : public TPxImageSink {
 public:
  TSingleSink(TPxBitmap& Bitmap, TIOParams& Params) : fBitmap(Bitmap), fParams(Params) {}
  TPxBitmap& Target(int32_t) override { return fBitmap; }
  bool Done(int32_t, TIOParams& Facts) override {
    fParams.Assign(Facts);
    fDone = true;
    return false;
  }
  bool fDone = false;

 private:
  TPxBitmap& fBitmap;
  TIOParams& fParams;
};

// Makes a new bitmap for each Target call and moves it on in Done. It holds references to the
// callbacks, so they must outlive the sink.
class TCallbackSink : public TPxImageSink {
 public:
  TCallbackSink(const TPxImageCallback& OnImage, const TPxProgressEvent& OnRows) : fOnImage(OnImage), fOnRows(OnRows) {}
  TPxBitmap& Target(int32_t) override {
    fBitmap = std::make_unique<TPxBitmap>();
    fBitmap->OnProgress = fOnRows;
    return *fBitmap;
  }
  bool Done(int32_t, TIOParams& Facts) override {
    // Detached first, so that the receiver's bitmap no longer reports to the handler of this load.
    if (fBitmap) fBitmap->OnProgress = nullptr;
    return fOnImage(std::move(fBitmap), Facts);
  }

 private:
  const TPxImageCallback& fOnImage;
  const TPxProgressEvent& fOnRows;
  std::unique_ptr<TPxBitmap> fBitmap;
};

// Runs f and turns standard exceptions into a reason. bad_alloc derives from std::exception, so
// its handler must come first to give the fixed text.
template <typename F>
bool Guarded(std::string& Reason, F&& f) {
  try {
    f();
    return true;
  } catch (const std::bad_alloc&) {
    Reason = "out of memory";
  } catch (const std::exception& e) {
    Reason = e.what();
  }
  return false;
}

}  // namespace

TIOFileType FileTypeOfContent(TPxBytes Data) {
  for (const TPxFormatDecoder* d : Decoders())
    if (d->Sniff(Data)) return d->FileType();
  return ioUnknown;
}

bool CanDecode(TIOFileType FileType) { return DecoderOf(FileType) != nullptr; }

bool ReadImage(TIOFileType FileType, TPxBytes Data, TPxBitmap& Bitmap, TIOParams& Params, std::string& Reason) {
  const TPxFormatDecoder* d = DecoderOf(FileType);
  if (!d) {
    Reason = "no decoder for file type " + std::to_string(FileType);
    return false;
  }
  if (Params.ImageIndex < 0) {
    Reason = "invalid image index " + std::to_string(Params.ImageIndex);
    return false;
  }
  TSingleSink single(Bitmap, Params);
  TOrientingSink sink(single);
  // TSingleSink::Done writes into Params while Decode is still running, so the decoder reads from
  // this copy. The copy also keeps the requested index for the message below.
  const TIOParams options = Params;
  if (!Guarded(Reason, [&] { d->Decode(Data, options, options.ImageIndex, true, sink); })) return false;
  if (!single.fDone) {
    Reason = "image index " + std::to_string(options.ImageIndex) + " out of range";
    return false;
  }
  return true;
}

bool ReadImages(TIOFileType FileType, TPxBytes Data, const TIOParams& Params, const TPxImageCallback& OnImage,
                std::string& Reason, const TPxProgressEvent& OnRows) {
  const TPxFormatDecoder* d = DecoderOf(FileType);
  if (!d) {
    Reason = "no decoder for file type " + std::to_string(FileType);
    return false;
  }
  TCallbackSink callback(OnImage, OnRows);
  TOrientingSink sink(callback);
  // True means that Decode ended without an exception, not that OnImage was called. Params can be
  // passed directly because this sink chain does not write to it.
  return Guarded(Reason, [&] { d->Decode(Data, Params, 0, false, sink); });
}

// A result of 0 can be a failure or the decoder's own count; Reason is written only on failure.
int32_t CountImages(TIOFileType FileType, TPxBytes Data, std::string& Reason) {
  const TPxFormatDecoder* d = DecoderOf(FileType);
  if (!d) {
    Reason = "no decoder for file type " + std::to_string(FileType);
    return 0;
  }
  int32_t n = 0;
  if (!Guarded(Reason, [&] { n = d->Count(Data); })) return 0;
  return n;
}

}  // namespace pixmora
