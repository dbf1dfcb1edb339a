// BMP, DIB and RLE files: palette images as px8p, the others as px24RGB with alpha in the
// companion when the bit fields carry it.
#include "image/global_settings.h"
#include "io/bitmap_target.h"
#include "io/format_decoder.h"
#include "platform/bmp_codec.h"

namespace pixmora {

namespace {

class TBmpDecoder : public TPxFormatDecoder {
 public:
  TIOFileType FileType() const override { return ioBMP; }
  bool Sniff(TPxBytes Data) const override { return LooksLikeBmp(Data.data(), Data.size()); }
  int32_t Count(TPxBytes Data) const override {
    ReadBmpHeader(Data.data(), Data.size());
    return 1;
  }
  void Decode(TPxBytes Data, const TIOParams& Options, int32_t First, bool, TPxImageSink& Sink) const override {
    const TPxBmpHeader h = ReadBmpHeader(Data.data(), Data.size());
    if (First > 0) return;
    CheckImageSize("BMP", h.Width, h.Height);
    TPxBitmap& bmp = Sink.Target(0);
    TPxBitmapTarget target(bmp, "BMP");
    DecodeBmp(Data.data(), Data.size(), target, 0);
    target.Finish();
    TIOParams facts = Options;
    facts.FileType = ioBMP;
    facts.ImageIndex = 0;
    facts.ImageCount = 1;
    facts.Width = facts.OriginalWidth = bmp.Width();
    facts.Height = facts.OriginalHeight = bmp.Height();
    facts.BitsPerSample = h.BitCount <= 8 ? h.BitCount : 8;
    facts.SamplesPerPixel = h.BitCount <= 8 ? 1 : h.HasAlpha ? 4 : 3;
    Sink.Done(0, facts);
  }
};

}  // namespace

const TPxFormatDecoder& BmpDecoder() {
  static const TBmpDecoder d;
  return d;
}

}  // namespace pixmora
