// Icon and cursor files, our own reader: every entry of the directory is an image of the file, in
// directory order. PNG entries go through the PNG decoder; bitmap entries (1, 4, 8, 24 and 32
// bits) come out as px24RGB with their opacity in the companion: the alpha bytes of 32-bit
// entries, or the AND mask (1 = transparent) where an entry has no alpha of its own.
#include <cstring>
#include <vector>

#include "io/bitmap_target.h"
#include "io/file_formats.h"
#include "io/format_decoder.h"

namespace pixmora {

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::size_t kMaxEntries = 1024;

uint32_t Le16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }
uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }

// The bytes of each entry of an icon (Type 1) or cursor (Type 2) directory.
std::vector<TPxBytes> Entries(TPxBytes d, uint32_t type, const char* format) {
  if (d.size() < 6 || Le16(&d[0]) != 0 || Le16(&d[2]) != type) DecodeFail(format, "not an icon directory");
  const std::size_t count = Le16(&d[4]);
  if (count == 0 || count > kMaxEntries) DecodeFail(format, "invalid entry count " + std::to_string(count));
  if (6 + 16 * count > d.size()) DecodeFail(format, "directory cut short");
  std::vector<TPxBytes> entries;
  for (std::size_t i = 0; i < count; ++i) {
    const uint8_t* e = &d[6 + 16 * i];
    std::size_t size = Le32(e + 8);
    const std::size_t offset = Le32(e + 12);
    if (offset > d.size() || d.size() - offset < 8) DecodeFail(format, "entry outside the file");
    // Some writers get the entry's size wrong: the entry then runs to the end of the file.
    if (size < 40 || size > d.size() - offset) size = d.size() - offset;
    entries.push_back(d.subspan(offset, size));
  }
  return entries;
}

bool LooksLikeIcon(TPxBytes d, uint32_t type) {
  if (d.size() < 22 || Le16(&d[0]) != 0 || Le16(&d[2]) != type) return false;
  const uint32_t count = Le16(&d[4]);
  if (count == 0 || count > kMaxEntries) return false;
  // The first entry's reserved byte is 0 and its data lie after the directory.
  const uint32_t offset = Le32(&d[18]);
  return d[9] == 0 && offset >= 6 + 16 * count;
}

// A bitmap entry: the header, the palette, the colour rows and the AND mask, all bottom-up.
void DecodeDibEntry(TPxBytes e, TPxBitmap& bmp, const char* format, int32_t& bits) {
  if (e.size() < 40) DecodeFail(format, "entry header cut short");
  const uint32_t headerSize = Le32(&e[0]);
  if (headerSize < 40 || headerSize > e.size()) DecodeFail(format, "unsupported entry header");
  const int64_t width = static_cast<int32_t>(Le32(&e[4]));
  const int64_t fullHeight = static_cast<int32_t>(Le32(&e[8]));
  const uint32_t bitCount = Le16(&e[14]);
  const uint32_t compression = Le32(&e[16]);
  uint32_t colours = Le32(&e[32]);
  if (compression != 0) DecodeFail(format, "compressed bitmap entries are not read");
  if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24 && bitCount != 32)
    DecodeFail(format, "unsupported bit count " + std::to_string(bitCount));
  const bool topDown = fullHeight < 0;
  const int64_t height = (topDown ? -fullHeight : fullHeight) / 2;
  CheckImageSize(format, width, height);
  if (bitCount <= 8 && (colours == 0 || colours > (1u << bitCount))) colours = 1u << bitCount;
  if (bitCount > 8) colours = 0;
  const std::size_t paletteAt = headerSize;
  const std::size_t colourAt = paletteAt + 4 * static_cast<std::size_t>(colours);
  const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
  const std::size_t colourStride = (w * bitCount + 31) / 32 * 4;
  const std::size_t maskStride = (w + 31) / 32 * 4;
  const std::size_t maskAt = colourAt + colourStride * h;
  if (maskAt > e.size()) DecodeFail(format, "entry pixels cut short");
  // Some writers leave the AND mask out of 32-bit entries: the alpha bytes serve alone.
  const bool haveMask = maskAt + maskStride * h <= e.size();
  if (!haveMask && bitCount != 32) DecodeFail(format, "entry mask cut short");
  bool useAlphaBytes = false;
  if (bitCount == 32) {
    for (std::size_t y = 0; y < h && !useAlphaBytes; ++y)
      for (std::size_t x = 0; x < w && !useAlphaBytes; ++x) useAlphaBytes = e[colourAt + y * colourStride + 4 * x + 3] != 0;
  }
  TPxRasterInfo info;
  info.Width = static_cast<int32_t>(width);
  info.Height = static_cast<int32_t>(height);
  info.Kind = TPxRasterKind::BGR24;
  info.HasAlpha = true;
  TPxBitmapTarget target(bmp, format);
  target.Begin(info);
  for (std::size_t y = 0; y < h; ++y) {
    const std::size_t fileRow = topDown ? y : h - 1 - y;
    const uint8_t* s = &e[colourAt + fileRow * colourStride];
    const uint8_t* m = haveMask ? &e[maskAt + fileRow * maskStride] : nullptr;
    uint8_t* row = target.Row(static_cast<int32_t>(y));
    uint8_t* alpha = target.AlphaRow(static_cast<int32_t>(y));
    for (std::size_t x = 0; x < w; ++x) {
      const uint8_t* c = nullptr;
      uint8_t a = 255;
      if (bitCount <= 8) {
        const uint32_t perByte = 8 / bitCount;
        const uint32_t shift = 8 - bitCount * static_cast<uint32_t>(x % perByte + 1);
        const uint32_t index = (static_cast<uint32_t>(s[x / perByte]) >> shift) & ((1u << bitCount) - 1);
        static constexpr uint8_t kBlack[3] = {0, 0, 0};
        c = index < colours ? &e[paletteAt + 4 * index] : kBlack;
      } else {
        c = s + x * (bitCount / 8);
        if (useAlphaBytes) a = c[3];
      }
      if (!useAlphaBytes && m && ((m[x / 8] >> (7 - x % 8)) & 1)) a = 0;
      row[3 * x] = c[0];
      row[3 * x + 1] = c[1];
      row[3 * x + 2] = c[2];
      alpha[x] = a;
    }
  }
  target.Finish();
  bits = static_cast<int32_t>(bitCount <= 8 ? bitCount : 8);
}

class TIconDecoder : public TPxFormatDecoder {
 public:
  TIconDecoder(TIOFileType Id, uint32_t Type, const char* Format) : fId(Id), fType(Type), fFormat(Format) {}
  TIOFileType FileType() const override { return fId; }
  bool Sniff(TPxBytes Data) const override { return LooksLikeIcon(Data, fType); }
  int32_t Count(TPxBytes Data) const override { return static_cast<int32_t>(Entries(Data, fType, fFormat).size()); }
  void Decode(TPxBytes Data, const TIOParams& Options, int32_t First, bool Single, TPxImageSink& Sink) const override {
    const std::vector<TPxBytes> entries = Entries(Data, fType, fFormat);
    const int32_t count = static_cast<int32_t>(entries.size());
    TPxLoadPixels load(fFormat);
    for (int32_t i = First; i < count; ++i) {
      const TPxBytes e = entries[static_cast<std::size_t>(i)];
      TPxBitmap& bmp = Sink.Target(i);
      int32_t bits = 8, samples = 4;
      if (std::memcmp(e.data(), kPngSignature, 8) == 0) {
        TIOParams pngOptions;
        TPxOneImageSink entrySink(bmp);
        PngDecoder().Decode(e, pngOptions, 0, true, entrySink);
        if (bmp.IsEmpty()) DecodeFail(fFormat, "empty PNG entry");
        bits = entrySink.fFacts.BitsPerSample;
        samples = entrySink.fFacts.SamplesPerPixel;
      } else {
        DecodeDibEntry(e, bmp, fFormat, bits);
      }
      load.Add(bmp.Width(), bmp.Height());
      TIOParams facts = ImageFacts(Options, fId, i, count, bmp, bits, samples);
      if (!Sink.Done(i, facts) || Single) return;
    }
  }

 private:
  TIOFileType fId;
  uint32_t fType;
  const char* fFormat;
};

}  // namespace

const TPxFormatDecoder& IcoDecoder() {
  static const TIconDecoder d(ioICO, 1, "ICO");
  return d;
}

const TPxFormatDecoder& CurDecoder() {
  static const TIconDecoder d(ioCUR, 2, "CUR");
  return d;
}

}  // namespace pixmora
