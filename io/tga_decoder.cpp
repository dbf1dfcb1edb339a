// Targa files, our own reader: colour-mapped, true-colour and gray images, raw or run-length
// encoded, 8 to 32 bits per pixel, colour maps of 15 to 32 bits, every origin (bottom-up by
// default, top-down and right-to-left by the descriptor bits). True-colour and colour-mapped
// images come out as px24RGB, gray ones as px8g; alpha goes into the companion.
#include <cstring>
#include <vector>

#include "io/bitmap_target.h"
#include "io/file_formats.h"
#include "io/format_decoder.h"

namespace pixmora {

namespace {

constexpr std::size_t kHeaderSize = 18;

uint32_t Le16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }

// A 5-bit sample widened to 8 bits, rounded.
uint8_t Expand5(uint32_t v) { return static_cast<uint8_t>((v * 255 + 15) / 31); }

struct TTgaHeader {
  uint32_t idLength = 0, mapType = 0, imageType = 0, mapFirst = 0, mapLength = 0, mapDepth = 0;
  int32_t width = 0, height = 0;
  uint32_t depth = 0, descriptor = 0;
  bool rle() const { return imageType >= 9; }
  uint32_t kind() const { return imageType & 7; }  // 1 colour-mapped, 2 true colour, 3 gray
};

TTgaHeader ReadHeader(TPxBytes d) {
  if (d.size() < kHeaderSize) DecodeFail("TGA", "file too short");
  TTgaHeader h;
  h.idLength = d[0];
  h.mapType = d[1];
  h.imageType = d[2];
  h.mapFirst = Le16(&d[3]);
  h.mapLength = Le16(&d[5]);
  h.mapDepth = d[7];
  h.width = static_cast<int32_t>(Le16(&d[12]));
  h.height = static_cast<int32_t>(Le16(&d[14]));
  h.depth = d[16];
  h.descriptor = d[17];
  const uint32_t kind = h.kind();
  if (h.mapType > 1 || (h.imageType != 1 && h.imageType != 2 && h.imageType != 3 && h.imageType != 9 &&
                        h.imageType != 10 && h.imageType != 11))
    DecodeFail("TGA", "unsupported image type " + std::to_string(h.imageType));
  const bool depthOk = kind == 1   ? (h.depth == 8 || h.depth == 16) && h.mapType == 1
                       : kind == 2 ? h.depth == 15 || h.depth == 16 || h.depth == 24 || h.depth == 32
                                   : h.depth == 8 || h.depth == 16;
  if (!depthOk) DecodeFail("TGA", "unsupported pixel depth " + std::to_string(h.depth));
  if (h.mapType == 1 && h.mapDepth != 15 && h.mapDepth != 16 && h.mapDepth != 24 && h.mapDepth != 32)
    DecodeFail("TGA", "unsupported colour map depth " + std::to_string(h.mapDepth));
  return h;
}

// Looks like a Targa header: no signature exists, so every field must be one the reader takes.
bool LooksLikeTga(TPxBytes d) {
  if (d.size() < kHeaderSize) return false;
  try {
    const TTgaHeader h = ReadHeader(d);
    if (h.width == 0 || h.height == 0) return false;
    if (h.mapType == 0 && (d[3] | d[4] | d[5] | d[6] | d[7]) != 0) return false;
    if (h.descriptor & 0xC0) return false;
    return true;
  } catch (const EPxException&) {
    return false;
  }
}

struct TColour {
  uint8_t b = 0, g = 0, r = 0, a = 255;
};

// One stored pixel or map entry of Depth bits. 16-bit values carry their top bit as opacity only
// when the image declares an alpha bit.
TColour ColourOf(const uint8_t* p, uint32_t depth, bool alpha16) {
  TColour c;
  switch (depth) {
    case 15:
    case 16: {
      const uint32_t v = Le16(p);
      c.b = Expand5(v & 31);
      c.g = Expand5((v >> 5) & 31);
      c.r = Expand5((v >> 10) & 31);
      if (depth == 16 && alpha16) c.a = (v & 0x8000) ? 255 : 0;
      break;
    }
    case 24: c = {p[0], p[1], p[2], 255}; break;
    case 32: c = {p[0], p[1], p[2], p[3]}; break;
    default: break;
  }
  return c;
}

class TTgaDecoder : public TPxFormatDecoder {
 public:
  TIOFileType FileType() const override { return ioTGA; }
  bool Sniff(TPxBytes Data) const override { return LooksLikeTga(Data); }
  int32_t Count(TPxBytes Data) const override {
    ReadHeader(Data);
    return 1;
  }
  void Decode(TPxBytes Data, const TIOParams& Options, int32_t First, bool, TPxImageSink& Sink) const override {
    const TTgaHeader h = ReadHeader(Data);
    if (First > 0) return;
    CheckImageSize("TGA", h.width, h.height);
    const uint32_t alphaBits = h.descriptor & 15;
    const bool gray = h.kind() == 3;
    const uint32_t pixelBytes = (h.depth + 7) / 8;
    std::size_t pos = kHeaderSize + h.idLength;

    // The colour map, as colours.
    std::vector<TColour> map;
    if (h.mapType == 1) {
      const std::size_t entryBytes = (h.mapDepth + 7) / 8;
      const std::size_t bytes = entryBytes * h.mapLength;
      if (pos + bytes > Data.size()) DecodeFail("TGA", "colour map cut short");
      map.resize(h.mapLength);
      for (std::size_t i = 0; i < h.mapLength; ++i)
        map[i] = ColourOf(&Data[pos + i * entryBytes], h.mapDepth, alphaBits == 1 || h.mapDepth == 16);
      pos += bytes;
    }
    bool hasAlpha = false;
    if (h.kind() == 1) {
      // 16-bit maps carry an opacity bit only with the image's alpha bit; 32-bit maps carry alpha.
      if (h.mapDepth == 16 && alphaBits == 0)
        for (TColour& c : map) c.a = 255;
      for (const TColour& c : map) hasAlpha = hasAlpha || c.a != 255;
    } else if (h.kind() == 2) {
      hasAlpha = h.depth == 32 || (h.depth == 16 && alphaBits == 1);
    } else {
      hasAlpha = h.depth == 16;
    }

    // Decode every stored pixel into rows in file order; rows are moved to their place after.
    const std::size_t w = static_cast<std::size_t>(h.width);
    const std::size_t count = w * static_cast<std::size_t>(h.height);
    std::vector<uint8_t> unpacked;
    const uint8_t* pixels = nullptr;
    if (!h.rle()) {
      if (pos + count * pixelBytes > Data.size()) DecodeFail("TGA", "image data cut short");
      pixels = &Data[pos];
    } else {
      // A packet gives at most 128 pixels: a short file cannot declare a huge picture.
      if (count / 128 > Data.size() - std::min(pos, Data.size())) DecodeFail("TGA", "run-length data cut short");
      unpacked.resize(count * pixelBytes);
      std::size_t out = 0;
      while (out < count) {
        if (pos >= Data.size()) DecodeFail("TGA", "run-length data cut short");
        const uint32_t packet = Data[pos++];
        const std::size_t n = std::min<std::size_t>((packet & 0x7f) + 1, count - out);
        if (packet & 0x80) {
          if (pos + pixelBytes > Data.size()) DecodeFail("TGA", "run-length data cut short");
          for (std::size_t i = 0; i < n; ++i) std::memcpy(&unpacked[(out + i) * pixelBytes], &Data[pos], pixelBytes);
          pos += pixelBytes;
        } else {
          const std::size_t bytes = ((packet & 0x7f) + 1) * pixelBytes;
          if (pos + bytes > Data.size()) DecodeFail("TGA", "run-length data cut short");
          std::memcpy(&unpacked[out * pixelBytes], &Data[pos], n * pixelBytes);
          pos += bytes;
        }
        out += n;
      }
      pixels = unpacked.data();
    }

    // Writers that do not use the attribute bit of 16-bit pixels leave it 0: a picture with no
    // opaque pixel at all is taken as opaque.
    if (hasAlpha && h.kind() == 2 && h.depth == 16) {
      bool anyOpaque = false;
      for (std::size_t i = 0; i < count && !anyOpaque; ++i) anyOpaque = (pixels[i * pixelBytes + 1] & 0x80) != 0;
      hasAlpha = anyOpaque;
    }
    TPxBitmap& bmp = Sink.Target(0);
    TPxBitmapTarget target(bmp, "TGA");
    TPxRasterInfo info;
    info.Width = h.width;
    info.Height = h.height;
    info.Kind = gray ? TPxRasterKind::Gray8 : TPxRasterKind::BGR24;
    info.HasAlpha = hasAlpha;
    target.Begin(info);
    const bool topDown = (h.descriptor & 0x20) != 0;
    const bool rightToLeft = (h.descriptor & 0x10) != 0;
    for (int32_t y = 0; y < h.height; ++y) {
      const std::size_t fileRow = static_cast<std::size_t>(topDown ? y : h.height - 1 - y);
      const uint8_t* s = &pixels[fileRow * w * pixelBytes];
      uint8_t* row = target.Row(y);
      uint8_t* alpha = hasAlpha ? target.AlphaRow(y) : nullptr;
      for (std::size_t x = 0; x < w; ++x) {
        const std::size_t dx = rightToLeft ? w - 1 - x : x;
        const uint8_t* p = s + x * pixelBytes;
        if (gray) {
          row[dx] = p[0];
          if (alpha) alpha[dx] = p[1];
          continue;
        }
        TColour c;
        if (h.kind() == 1) {
          const uint32_t index = h.depth == 8 ? p[0] : Le16(p);
          // Indices outside the map are black.
          if (index >= h.mapFirst && index - h.mapFirst < map.size()) c = map[index - h.mapFirst];
          else c = {0, 0, 0, 255};
        } else {
          c = ColourOf(p, h.depth, alphaBits == 1);
        }
        row[3 * dx] = c.b;
        row[3 * dx + 1] = c.g;
        row[3 * dx + 2] = c.r;
        if (alpha) alpha[dx] = c.a;
      }
    }
    target.Finish();
    TIOParams facts = ImageFacts(Options, ioTGA, 0, 1, bmp, h.depth == 15 || h.depth == 16 ? 5 : 8,
                                 gray ? (hasAlpha ? 2 : 1) : h.kind() == 1 ? 1 : hasAlpha ? 4 : 3);
    Sink.Done(0, facts);
  }
};

}  // namespace

const TPxFormatDecoder& TgaDecoder() {
  static const TTgaDecoder d;
  return d;
}

}  // namespace pixmora
