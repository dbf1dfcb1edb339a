// Photoshop documents (PSD and the large form PSB), our own reader of the merged composite image
// that follows the layers: raw or PackBits-compressed, 1, 8 and 16 bits. Bitmap mode comes out as
// px1g, gray and duotone as px8g/px16g, indexed as px8p, RGB as px24RGB/px48RGB, CMYK as pxCMYK;
// the first channel beyond the colour channels is the alpha companion. Layers are not read.
#include <cstring>
#include <vector>

#include "io/bitmap_target.h"
#include "io/file_formats.h"
#include "io/format_decoder.h"

namespace pixmora {

namespace {

enum : uint32_t { kBitmap = 0, kGray = 1, kIndexed = 2, kRGB = 3, kCMYK = 4, kDuotone = 8 };

uint32_t Be16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }
uint32_t Be32(const uint8_t* p) { return Be16(p) << 16 | Be16(p + 2); }
uint64_t Be64(const uint8_t* p) { return static_cast<uint64_t>(Be32(p)) << 32 | Be32(p + 4); }

// The header fields and the two places in the file that Decode needs. colourData is a view, so the
// input must outlive it.
struct TPsd {
  bool big = false;
  uint32_t channels = 0, depth = 0, mode = 0;
  int64_t width = 0, height = 0;
  TPxBytes colourData;
  std::size_t imageData = 0;  // offset of the compression field of the composite
};

// Skips a section of 4-byte (or, for the layer section of PSB, 8-byte) length.
std::size_t SkipSection(TPxBytes d, std::size_t pos, bool wide) {
  // Takes the position of a length field and returns the position just after the section.
  const std::size_t lenBytes = wide ? 8 : 4;
  if (pos + lenBytes > d.size()) DecodeFail("PSD", "file cut short");
  const uint64_t len = wide ? Be64(&d[pos]) : Be32(&d[pos]);
  pos += lenBytes;
  // Compared with what remains after the length field, so even a 64-bit length near the maximum
  // cannot wrap, and the cast below loses nothing.
  if (len > d.size() - pos) DecodeFail("PSD", "section beyond the end of the file");
  return pos + static_cast<std::size_t>(len);
}

// Checks the header and steps over the sections up to the composite. On return the mode and depth
// fit together, there are enough channels for the mode, and two bytes are readable at imageData;
// Decode relies on all three.
TPsd ReadPsd(TPxBytes d) {
  if (d.size() < 26 || std::memcmp(d.data(), "8BPS", 4) != 0) DecodeFail("PSD", "not a Photoshop file");
  TPsd p;
  const uint32_t version = Be16(&d[4]);
  if (version != 1 && version != 2) DecodeFail("PSD", "unknown version " + std::to_string(version));
  p.big = version == 2;
  p.channels = Be16(&d[12]);
  p.height = Be32(&d[14]);
  p.width = Be32(&d[18]);
  p.depth = Be16(&d[22]);
  p.mode = Be16(&d[24]);
  if (p.channels < 1 || p.channels > 56) DecodeFail("PSD", "invalid channel count " + std::to_string(p.channels));
  if (p.depth != 1 && p.depth != 8 && p.depth != 16)
    DecodeFail("PSD", "unsupported depth " + std::to_string(p.depth));
  // The fewest channels the mode can do with; those beyond are extra ones, of which Decode may
  // take the first as alpha.
  const uint32_t needed = p.mode == kRGB ? 3 : p.mode == kCMYK ? 4 : 1;
  if ((p.mode != kBitmap && p.mode != kGray && p.mode != kIndexed && p.mode != kRGB && p.mode != kCMYK &&
       p.mode != kDuotone) ||
      p.channels < needed || (p.mode == kBitmap) != (p.depth == 1) || (p.mode == kIndexed && p.depth != 8))
    DecodeFail("PSD", "unsupported colour mode " + std::to_string(p.mode) + " at depth " + std::to_string(p.depth));
  std::size_t pos = 26;
  const std::size_t colourEnd = SkipSection(d, pos, false);
  // The section without its length field. With 768 palette bytes it starts at 26, the next section
  // at 26 + 4 + 768 = 798, and the view covers bytes 30 to 797.
  p.colourData = d.subspan(pos + 4, colourEnd - pos - 4);
  if (p.mode == kIndexed && p.colourData.size() < 768) DecodeFail("PSD", "palette cut short");
  pos = SkipSection(d, colourEnd, false);  // image resources
  pos = SkipSection(d, pos, p.big);        // layers and masks
  // Room for the compression field, which Decode reads without a further check.
  if (pos + 2 > d.size()) DecodeFail("PSD", "composite image missing");
  p.imageData = pos;
  return p;
}

// PackBits: n < 128 copies n + 1 bytes, n > 128 repeats the next byte 257 - n times, 128 is skipped.
void UnpackBits(TPxBytes src, uint8_t* out, std::size_t outSize) {
  std::size_t i = 0, o = 0;
  // Stops when the row is full and ignores input left over. Each turn consumes at least one byte,
  // so a run of 128s ends at the size check.
  while (o < outSize) {
    if (i >= src.size()) DecodeFail("PSD", "compressed row cut short");
    const uint32_t n = src[i++];
    // For example 2 copies the next three bytes, while 254 repeats the next byte three times. Both
    // branches check input and output before they touch either.
    if (n < 128) {
      const std::size_t len = n + 1;
      if (i + len > src.size() || o + len > outSize) DecodeFail("PSD", "compressed row overruns");
      std::memcpy(out + o, &src[i], len);
      i += len;
      o += len;
    } else if (n > 128) {
      const std::size_t len = 257 - n;
      if (i >= src.size() || o + len > outSize) DecodeFail("PSD", "compressed row overruns");
      std::memset(out + o, src[i++], len);
      o += len;
    }
  }
}

class TPsdDecoder : public TPxFormatDecoder {
 public:
  TIOFileType FileType() const override { return ioPSD; }
  bool Sniff(TPxBytes Data) const override {
    // Byte 4 must be 0 and byte 5 either 1 or 2: the big-endian version number that ReadPsd
    // accepts.
    return Data.size() >= 26 && std::memcmp(Data.data(), "8BPS", 4) == 0 && (Data[5] == 1 || Data[5] == 2) && Data[4] == 0;
  }
  int32_t Count(TPxBytes Data) const override {
    // The result is dropped; the call is there to raise an error for a header or sections that
    // cannot be read.
    ReadPsd(Data);
    return 1;
  }
  void Decode(TPxBytes Data, const TIOParams& Options, int32_t First, bool, TPxImageSink& Sink) const override {
    const TPsd p = ReadPsd(Data);
    if (First > 0) return;
    CheckImageSize("PSD", p.width, p.height);
    const uint32_t colourChannels = p.mode == kRGB ? 3 : p.mode == kCMYK ? 4 : 1;
    // In bitmap and indexed modes extra channels are ignored.
    const bool hasAlpha = p.channels > colourChannels && p.mode != kBitmap && p.mode != kIndexed;
    const uint32_t used = colourChannels + (hasAlpha ? 1 : 0);
    const std::size_t w = static_cast<std::size_t>(p.width), h = static_cast<std::size_t>(p.height);
    // Bytes in one row of one channel: 9 pixels take 2 bytes at depth 1, 9 at depth 8 and 18 at
    // depth 16.
    const std::size_t rowBytes = p.depth == 1 ? (w + 7) / 8 : w * p.depth / 8;
    std::size_t pos = p.imageData;
    const uint32_t compression = Be16(&Data[pos]);
    pos += 2;
    // Where each row of each used channel starts, and its stored length. A PackBits run gives at
    // most 128 bytes: a short file cannot declare a huge picture.
    if (compression == 0 && rowBytes * h * used > Data.size() - pos) DecodeFail("PSD", "image data cut short");
    // A picture of 1000 by 1000 with three 8-bit channels unpacks to 3,000,000 bytes, so the file
    // must have at least 23,437. The second test asks for two bytes of row length for each row of
    // every channel. Both come before the tables below are allocated.
    if (compression == 1 && (rowBytes * h * used / 128 > Data.size() || h * p.channels * 2 > Data.size() - pos))
      DecodeFail("PSD", "image data cut short");
    // Indexed by channel * h + row, since the file stores one whole channel after another. For raw
    // data the preset length is already right.
    std::vector<std::size_t> starts(used * h), lengths(used * h, rowBytes);
    if (compression == 0) {
      for (std::size_t i = 0; i < used * h; ++i) starts[i] = pos + i * rowBytes;
    } else if (compression == 1) {
      const std::size_t countBytes = p.big ? 4 : 2;
      const std::size_t rows = static_cast<std::size_t>(p.channels) * h;
      if (rows * countBytes > Data.size() - pos) DecodeFail("PSD", "row lengths cut short");
      // The table of lengths covers all channels, also those not used, so the packed data starts
      // after the full table.
      std::size_t at = pos + rows * countBytes;
      // The used channels come first in the file, so the lengths of the rest need not be read.
      for (std::size_t i = 0; i < rows && i < used * h; ++i) {
        const std::size_t len = p.big ? Be32(&Data[pos + 4 * i]) : Be16(&Data[pos + 2 * i]);
        // Checked before at moves on, so at never passes the end of the data and the subtraction
        // cannot wrap.
        if (len > Data.size() - at) DecodeFail("PSD", "compressed rows cut short");
        starts[i] = at;
        lengths[i] = len;
        at += len;
      }
    } else {
      DecodeFail("PSD", "unsupported compression " + std::to_string(compression));
    }

    TPxRasterInfo info;
    info.Width = static_cast<int32_t>(w);
    info.Height = static_cast<int32_t>(h);
    info.HasAlpha = hasAlpha;
    const bool wide = p.depth == 16;
    switch (p.mode) {
      case kBitmap: info.Kind = TPxRasterKind::Gray1; break;
      case kIndexed: {
        info.Kind = TPxRasterKind::Index8;
        const uint8_t* c = p.colourData.data();
        // The palette is stored as three runs of 256 bytes, one for each component, not as
        // triples. ReadPsd has made sure that all 768 are there.
        for (std::size_t i = 0; i < 256; ++i) info.Palette.push_back({c[i], c[256 + i], c[512 + i]});
        break;
      }
      case kRGB: info.Kind = wide ? TPxRasterKind::RGB48 : TPxRasterKind::BGR24; break;
      // The CMYK target holds 8 bits a channel, also for documents of 16 bits.
      case kCMYK: info.Kind = TPxRasterKind::CMYK32; break;
      default: info.Kind = wide ? TPxRasterKind::Gray16 : TPxRasterKind::Gray8; break;
    }
    TPxBitmap& bmp = Sink.Target(0);
    TPxBitmapTarget target(bmp, "PSD");
    target.Begin(info);
    // Holds one row of each used channel, one behind the other, so the channels can be interleaved
    // pixel by pixel.
    std::vector<uint8_t> buffer(rowBytes * used);
    for (std::size_t y = 0; y < h; ++y) {
      for (std::size_t c = 0; c < used; ++c) {
        const std::size_t i = c * h + y;
        uint8_t* out = buffer.data() + c * rowBytes;
        if (compression == 0) std::memcpy(out, &Data[starts[i]], rowBytes);
        else UnpackBits(Data.subspan(starts[i], lengths[i]), out, rowBytes);
      }
      uint8_t* row = target.Row(static_cast<int32_t>(y));
      const uint8_t* b = buffer.data();
      // 16-bit samples: big-endian in the file, native in the bitmap; CMYK and alpha keep the top byte.
      const auto Sample = [&](std::size_t c, std::size_t x) -> uint32_t {
        return wide ? Be16(b + c * rowBytes + 2 * x) : b[c * rowBytes + x];
      };
      // The top byte is the first of a big-endian pair, so 0x1234 gives 0x12; this cuts off and
      // does not round.
      const auto Byte = [&](std::size_t c, std::size_t x) -> uint8_t {
        return static_cast<uint8_t>(wide ? b[c * rowBytes + 2 * x] : b[c * rowBytes + x]);
      };
      switch (p.mode) {
        case kBitmap:
          // Set bits are black here, white in px1g.
          for (std::size_t x = 0; x < rowBytes; ++x) row[x] = static_cast<uint8_t>(~b[x]);
          break;
        // Copies w bytes, as indexed mode is accepted only at depth 8.
        case kIndexed: std::memcpy(row, b, w); break;
        case kRGB:
          for (std::size_t x = 0; x < w; ++x) {
            if (wide) {
              const uint16_t v[3] = {uint16_t(Sample(0, x)), uint16_t(Sample(1, x)), uint16_t(Sample(2, x))};
              std::memcpy(row + 6 * x, v, 6);
            } else {
              // BGR24 wants blue first, and blue is the third channel of the file.
              row[3 * x] = b[2 * rowBytes + x];
              row[3 * x + 1] = b[rowBytes + x];
              row[3 * x + 2] = b[x];
            }
          }
          break;
        case kCMYK:
          // The four channels are interleaved in file order, with their values unchanged.
          for (std::size_t x = 0; x < w; ++x)
            for (std::size_t c = 0; c < 4; ++c) row[4 * x + c] = Byte(c, x);
          break;
        default:
          for (std::size_t x = 0; x < w; ++x) {
            if (wide) {
              const uint16_t v = static_cast<uint16_t>(Sample(0, x));
              std::memcpy(row + 2 * x, &v, 2);
            } else {
              row[x] = b[x];
            }
          }
          break;
      }
      if (hasAlpha) {
        uint8_t* alpha = target.AlphaRow(static_cast<int32_t>(y));
        // The first channel after the colours has exactly the index colourChannels.
        for (std::size_t x = 0; x < w; ++x) alpha[x] = Byte(colourChannels, x);
      }
    }
    target.Finish();
    // Depth is the file's, even where the bitmap holds less; the sample count includes alpha but
    // not ignored channels.
    TIOParams facts = ImageFacts(Options, ioPSD, 0, 1, bmp, static_cast<int32_t>(p.depth), static_cast<int32_t>(used));
    Sink.Done(0, facts);
  }
};

}  // namespace

// Built on the first call and shared afterwards, which works because the decoder keeps everything
// about a file in local variables.
const TPxFormatDecoder& PsdDecoder() {
  static const TPsdDecoder d;
  return d;
}

}  // namespace pixmora
