// GIF: every frame composed on the logical screen as a browser shows it, transparency in the
// alpha companion.
#include "image/global_settings.h"
#include "io/bitmap_target.h"
#include "io/format_decoder.h"
#include "platform/gif_codec.h"

namespace pixmora {

namespace {

class TGifDecoder : public TPxFormatDecoder {
 public:
  TIOFileType FileType() const override { return ioGIF; }
  bool Sniff(TPxBytes Data) const override { return LooksLikeGif(Data.data(), Data.size()); }
  int32_t Count(TPxBytes Data) const override {
    TPxGifReader reader(Data.data(), Data.size(), PxGlobalSettings().MaxImagePixels);
    return reader.FrameCount();
  }
  void Decode(TPxBytes Data, const TIOParams& Options, int32_t First, bool Single, TPxImageSink& Sink) const override {
    TPxGifReader reader(Data.data(), Data.size(), PxGlobalSettings().MaxImagePixels);
    const int32_t count = reader.FrameCount();
    if (First >= count) return;
    TIOParams facts = Options;
    facts.FileType = ioGIF;
    facts.ImageCount = count;
    facts.OriginalWidth = reader.ScreenWidth();
    facts.OriginalHeight = reader.ScreenHeight();
    facts.BitsPerSample = 8;
    facts.SamplesPerPixel = 4;
    // The canvas with its saved copy and the frame handed over, b, g, r and opacity each.
    const int64_t screen = static_cast<int64_t>(reader.ScreenWidth()) * reader.ScreenHeight();
    CheckLoadMemory("GIF", screen * 12, "the canvas and its frames");
    // Every frame up to the last one asked for is composed.
    TPxLoadPixels load("GIF");
    load.Add(reader.ScreenWidth(), reader.ScreenHeight(), Single ? First + 1 : count);
    std::unique_ptr<TPxBitmapTarget> target;
    TPxBitmap* bmp = nullptr;
    reader.Frames(
        First,
        [&](int32_t index) -> TPxRasterTarget& {
          bmp = &Sink.Target(index);
          target = std::make_unique<TPxBitmapTarget>(*bmp, "GIF");
          return *target;
        },
        [&](int32_t index) {
          target->Finish();
          TIOParams f = facts;
          f.ImageIndex = index;
          f.Width = bmp->Width();
          f.Height = bmp->Height();
          return Sink.Done(index, f) && !Single;
        });
  }
};

}  // namespace

const TPxFormatDecoder& GifDecoder() {
  static const TGifDecoder d;
  return d;
}

}  // namespace pixmora
