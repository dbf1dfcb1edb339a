// Wireless bitmaps (type 0), our own reader: one bit per pixel, 1 = white, as px1g.
#include <cstring>

#include "io/bitmap_target.h"
#include "io/file_formats.h"
#include "io/format_decoder.h"

namespace pixmora {

namespace {

struct TWbmpHeader {
  int64_t width = 0, height = 0;
  std::size_t dataStart = 0;
};

// A multi-byte integer: 7 bits per byte, the top bit set on every byte but the last.
bool ReadMultiByte(TPxBytes d, std::size_t& pos, int64_t& value) {
  value = 0;
  for (int i = 0; i < 5; ++i) {
    if (pos >= d.size()) return false;
    const uint8_t b = d[pos++];
    value = (value << 7) | (b & 0x7f);
    if (!(b & 0x80)) return true;
  }
  return false;
}

bool ParseHeader(TPxBytes d, TWbmpHeader& h) {
  std::size_t pos = 0;
  int64_t type = 0;
  if (!ReadMultiByte(d, pos, type) || type != 0) return false;
  if (pos >= d.size() || (d[pos] & 0x9f) != 0) return false;  // fixed header: no extension headers
  ++pos;
  if (!ReadMultiByte(d, pos, h.width) || !ReadMultiByte(d, pos, h.height)) return false;
  h.dataStart = pos;
  return true;
}

TWbmpHeader ReadHeader(TPxBytes d) {
  TWbmpHeader h;
  if (!ParseHeader(d, h)) DecodeFail("WBMP", "not a type 0 wireless bitmap");
  return h;
}

class TWbmpDecoder : public TPxFormatDecoder {
 public:
  TIOFileType FileType() const override { return ioWBMP; }
  // The format has no signature: only a header whose rows fill the rest of the file exactly.
  bool Sniff(TPxBytes Data) const override {
    TWbmpHeader h;
    if (!ParseHeader(Data, h) || h.width <= 0 || h.height <= 0) return false;
    return static_cast<uint64_t>((h.width + 7) / 8) * static_cast<uint64_t>(h.height) == Data.size() - h.dataStart;
  }
  int32_t Count(TPxBytes Data) const override {
    ReadHeader(Data);
    return 1;
  }
  void Decode(TPxBytes Data, const TIOParams& Options, int32_t First, bool, TPxImageSink& Sink) const override {
    const TWbmpHeader h = ReadHeader(Data);
    if (First > 0) return;
    CheckImageSize("WBMP", h.width, h.height);
    const std::size_t rowBytes = static_cast<std::size_t>((h.width + 7) / 8);
    if (rowBytes * static_cast<std::size_t>(h.height) > Data.size() - h.dataStart) DecodeFail("WBMP", "image data cut short");
    TPxBitmap& bmp = Sink.Target(0);
    TPxBitmapTarget target(bmp, "WBMP");
    TPxRasterInfo info;
    info.Width = static_cast<int32_t>(h.width);
    info.Height = static_cast<int32_t>(h.height);
    info.Kind = TPxRasterKind::Gray1;
    target.Begin(info);
    for (int32_t y = 0; y < info.Height; ++y)
      std::memcpy(target.Row(y), &Data[h.dataStart + rowBytes * static_cast<std::size_t>(y)], rowBytes);
    TIOParams facts = ImageFacts(Options, ioWBMP, 0, 1, bmp, 1, 1);
    Sink.Done(0, facts);
  }
};

}  // namespace

const TPxFormatDecoder& WbmpDecoder() {
  static const TWbmpDecoder d;
  return d;
}

}  // namespace pixmora
