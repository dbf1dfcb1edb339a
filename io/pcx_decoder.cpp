// PCX files and multi-page DCX files, our own reader: 1, 2, 4 and 8 bits in 1 to 4 planes,
// run-length encoded or raw. Palette pictures (up to 8 bits in all) come out as px8p with the
// header's 16 colours or the 256-colour palette at the end of the file, black-and-white ones with
// black and white; 8 bits in 3 or 4 planes as px24RGB, the fourth plane as alpha.
#include <cstring>
#include <vector>

#include "io/bitmap_target.h"
#include "io/file_formats.h"
#include "io/format_decoder.h"

namespace pixmora {

namespace {

constexpr std::size_t kPcxHeader = 128;
constexpr uint32_t kDcxMagic = 0x3ADE68B1;
constexpr std::size_t kDcxMaxPages = 1023;

// Assembles the value byte by byte, so neither host byte order nor alignment matters. There is no
// bounds check: the caller must have made sure that two bytes, or four for Le32, are there.
uint32_t Le16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }
uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }

struct TPcxHeader {
  uint32_t version = 0, encoding = 0, bits = 0, planes = 0, bytesPerLine = 0;
  int32_t width = 0, height = 0;
};

// Raises on a header that the decoder cannot handle, so whatever it returns has a supported layout
// and lines long enough for the width. Sniffing, counting and decoding all pass through it.
TPcxHeader ReadPcxHeader(TPxBytes d) {
  if (d.size() < kPcxHeader || d[0] != 0x0A) DecodeFail("PCX", "not a PCX file");
  TPcxHeader h;
  h.version = d[1];
  h.encoding = d[2];
  h.bits = d[3];
  // The window's corners are inclusive, hence the + 1 below: xmin 0 and xmax 639 give a width of
  // 640. The largest result, 65536, still fits int32_t.
  const uint32_t xmin = Le16(&d[4]), ymin = Le16(&d[6]), xmax = Le16(&d[8]), ymax = Le16(&d[10]);
  h.planes = d[65];
  h.bytesPerLine = Le16(&d[66]);
  if (h.encoding > 1) DecodeFail("PCX", "unknown encoding " + std::to_string(h.encoding));
  if (xmax < xmin || ymax < ymin) DecodeFail("PCX", "invalid image window");
  h.width = static_cast<int32_t>(xmax - xmin + 1);
  h.height = static_cast<int32_t>(ymax - ymin + 1);
  const bool palette = (h.bits == 1 && h.planes >= 1 && h.planes <= 4) || ((h.bits == 2 || h.bits == 4) && h.planes == 1) ||
                       (h.bits == 8 && h.planes == 1);
  const bool colour = h.bits == 8 && (h.planes == 3 || h.planes == 4);
  if (!palette && !colour)
    DecodeFail("PCX", "unsupported layout of " + std::to_string(h.bits) + " bits in " + std::to_string(h.planes) + " planes");
  // Compared in bits, because pixels may share a byte: 10 pixels of 1 bit need 2 bytes per line,
  // as 1 * 8 < 10 fails and 2 * 8 does not. The row loops in DecodePcx index the line buffer
  // without further checks and rely on this.
  if (static_cast<uint64_t>(h.bytesPerLine) * 8 < static_cast<uint64_t>(h.width) * h.bits)
    DecodeFail("PCX", "scan line shorter than the image");
  return h;
}

bool LooksLikePcx(TPxBytes d) {
  // Stricter than ReadPcxHeader, which accepts any version byte: a first byte of 0x0A alone is
  // weak evidence when guessing a format.
  if (d.size() < kPcxHeader || d[0] != 0x0A || d[1] > 5 || d[2] > 1) return false;
  try {
    ReadPcxHeader(d);
    return true;
  } catch (const EPxException&) {
    return false;
  }
}

// Decodes one PCX picture into Bitmap; returns the facts' bits and samples.
void DecodePcx(TPxBytes d, TPxBitmap& bmp, int32_t& bitsPerSample, int32_t& samples) {
  const TPcxHeader h = ReadPcxHeader(d);
  CheckImageSize("PCX", h.width, h.height);
  // One decoded line holds all planes one after the other, so plane p starts at p * bytesPerLine.
  // Padding at the end of each plane is decoded too, but never copied to the bitmap.
  const std::size_t lineBytes = static_cast<std::size_t>(h.bytesPerLine) * h.planes;
  // A run gives at most 63 bytes: a short file cannot declare a huge picture.
  if (lineBytes * static_cast<std::size_t>(h.height) / 63 > d.size()) DecodeFail("PCX", "image data cut short");

  TPxRasterInfo info;
  info.Width = h.width;
  info.Height = h.height;
  // The bits matter as well as the planes: 3 or 4 planes of 1 bit are still a palette picture,
  // with 8 or 16 colours.
  const bool colour = h.planes >= 3 && h.bits == 8;
  info.Kind = colour ? TPxRasterKind::BGR24 : TPxRasterKind::Index8;
  info.HasAlpha = colour && h.planes == 4;
  if (!colour) {
    const uint32_t depth = h.bits * h.planes;
    if (depth == 1) {
      info.Palette = {{0, 0, 0}, {255, 255, 255}};
    } else if (depth <= 4) {
      for (uint32_t i = 0; i < (1u << depth); ++i) info.Palette.push_back({d[16 + 3 * i], d[17 + 3 * i], d[18 + 3 * i]});
    } else if (d.size() >= kPcxHeader + 769 && d[d.size() - 769] == 0x0C) {
      const uint8_t* p = &d[d.size() - 768];
      for (uint32_t i = 0; i < 256; ++i) info.Palette.push_back({p[3 * i], p[3 * i + 1], p[3 * i + 2]});
    } else {
      // No palette at the end: the indices are gray levels.
      for (uint32_t i = 0; i < 256; ++i) info.Palette.push_back({uint8_t(i), uint8_t(i), uint8_t(i)});
    }
  }
  TPxBitmapTarget target(bmp, "PCX");
  target.Begin(info);
  std::vector<uint8_t> line(lineBytes);
  std::size_t pos = kPcxHeader;
  uint32_t runLeft = 0;
  uint8_t runValue = 0;
  const std::size_t w = static_cast<std::size_t>(h.width);
  for (int32_t y = 0; y < h.height; ++y) {
    // Runs may go on from one scan line into the next.
    for (std::size_t i = 0; i < lineBytes; ++i) {
      if (h.encoding == 0) {
        if (pos >= d.size()) DecodeFail("PCX", "image data cut short");
        line[i] = d[pos++];
        continue;
      }
      if (runLeft == 0) {
        if (pos >= d.size()) DecodeFail("PCX", "image data cut short");
        const uint8_t b = d[pos++];
        // Both top bits set mark a run whose low six bits are the length: 0xC5 0x07 gives five
        // bytes of 7. A plain byte of 0xC0 or more therefore has to be stored as a run of one,
        // such as 0xC1 0xC8.
        if ((b & 0xC0) == 0xC0) {
          if (pos >= d.size()) DecodeFail("PCX", "image data cut short");
          runLeft = b & 0x3F;
          runValue = d[pos++];
        } else {
          runLeft = 1;
          runValue = b;
        }
        if (runLeft == 0) {
          // A run of length zero uses up two input bytes and yields nothing, so the same position
          // is tried again. At i = 0 the unsigned value wraps round, and the loop's ++i brings it
          // back to 0.
          --i;
          continue;
        }
      }
      line[i] = runValue;
      --runLeft;
    }
    uint8_t* row = target.Row(y);
    const std::size_t bpl = h.bytesPerLine;
    if (colour) {
      uint8_t* alpha = info.HasAlpha ? target.AlphaRow(y) : nullptr;
      for (std::size_t x = 0; x < w; ++x) {
        // The file stores the planes as red, green, blue, while the row wants blue first.
        row[3 * x] = line[2 * bpl + x];
        row[3 * x + 1] = line[bpl + x];
        row[3 * x + 2] = line[x];
        if (alpha) alpha[x] = line[3 * bpl + x];
      }
    } else if (h.bits == 8) {
      std::memcpy(row, line.data(), w);
    } else {
      // Each plane gives one bit (or the pixel's bits) of the index, plane 0 the lowest.
      const uint32_t perByte = 8 / h.bits, mask = (1u << h.bits) - 1;
      for (std::size_t x = 0; x < w; ++x) {
        uint32_t index = 0;
        for (uint32_t p = 0; p < h.planes; ++p) {
          const uint32_t byte = line[p * bpl + x / perByte];
          // The leftmost pixel sits in the highest bits. With 2 bits per pixel, x = 5 is the
          // second pixel of byte 1, so the shift is 8 - 2 * 2 = 4.
          const uint32_t shift = 8 - h.bits * static_cast<uint32_t>(x % perByte + 1);
          index |= ((byte >> shift) & mask) << (p * h.bits);
        }
        row[x] = static_cast<uint8_t>(index);
      }
    }
  }
  target.Finish();
  bitsPerSample = static_cast<int32_t>(h.bits);
  samples = static_cast<int32_t>(h.planes);
}

class TPcxDecoder : public TPxFormatDecoder {
 public:
  TIOFileType FileType() const override { return ioPCX; }
  bool Sniff(TPxBytes Data) const override { return LooksLikePcx(Data); }
  int32_t Count(TPxBytes Data) const override {
    ReadPcxHeader(Data);
    return 1;
  }
  void Decode(TPxBytes Data, const TIOParams& Options, int32_t First, bool, TPxImageSink& Sink) const override {
    ReadPcxHeader(Data);
    // There is only image 0; a later start delivers nothing, though a bad header has already
    // raised.
    if (First > 0) return;
    TPxBitmap& bmp = Sink.Target(0);
    int32_t bits = 0, samples = 0;
    DecodePcx(Data, bmp, bits, samples);
    TIOParams facts = ImageFacts(Options, ioPCX, 0, 1, bmp, bits, samples);
    Sink.Done(0, facts);
  }
};

// The pages of a DCX file: each from its offset to the next page's (or the end of the file).
std::vector<TPxBytes> DcxPages(TPxBytes d) {
  if (d.size() < 8 || Le32(&d[0]) != kDcxMagic) DecodeFail("DCX", "not a DCX file");
  std::vector<std::size_t> offsets;
  // The offset table follows the magic number and ends at a zero entry, after 1023 entries or
  // where the data stops.
  for (std::size_t i = 0; i < kDcxMaxPages && 4 + 4 * i + 4 <= d.size(); ++i) {
    const uint32_t off = Le32(&d[4 + 4 * i]);
    if (off == 0) break;
    if (off >= d.size()) DecodeFail("DCX", "page offset beyond the end of the file");
    offsets.push_back(off);
  }
  if (offsets.empty()) DecodeFail("DCX", "no pages");
  std::vector<TPxBytes> pages;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    // Offsets need not ascend: with 100, 500, 300 in 900 bytes, the pages are 100 to 500, 500 to
    // 900 and 300 to 900. The end matters because DecodePcx looks for the 256-colour palette
    // there.
    const std::size_t end = i + 1 < offsets.size() && offsets[i + 1] > offsets[i] ? offsets[i + 1] : d.size();
    pages.push_back(d.subspan(offsets[i], end - offsets[i]));
  }
  return pages;
}

class TDcxDecoder : public TPxFormatDecoder {
 public:
  TIOFileType FileType() const override { return ioDCX; }
  bool Sniff(TPxBytes Data) const override { return Data.size() >= 8 && Le32(&Data[0]) == kDcxMagic; }
  int32_t Count(TPxBytes Data) const override { return static_cast<int32_t>(DcxPages(Data).size()); }
  void Decode(TPxBytes Data, const TIOParams& Options, int32_t First, bool Single, TPxImageSink& Sink) const override {
    const std::vector<TPxBytes> pages = DcxPages(Data);
    const int32_t count = static_cast<int32_t>(pages.size());
    TPxLoadPixels load("DCX");
    for (int32_t i = First; i < count; ++i) {
      TPxBitmap& bmp = Sink.Target(i);
      int32_t bits = 0, samples = 0;
      DecodePcx(pages[static_cast<std::size_t>(i)], bmp, bits, samples);
      load.Add(bmp.Width(), bmp.Height());
      TIOParams facts = ImageFacts(Options, ioDCX, i, count, bmp, bits, samples);
      // Pages are handed over one at a time, so if a later page raises, the sink has already
      // received the earlier ones.
      if (!Sink.Done(i, facts) || Single) return;
    }
  }
};

}  // namespace

const TPxFormatDecoder& PcxDecoder() {
  // Created on the first call and shared by all callers, which works because the decoder has no
  // data members of its own and its methods are const.
  static const TPcxDecoder d;
  return d;
}

const TPxFormatDecoder& DcxDecoder() {
  static const TDcxDecoder d;
  return d;
}

}  // namespace pixmora
