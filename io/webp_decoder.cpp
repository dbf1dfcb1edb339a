// WebP through libwebp: still images (lossy, lossless, with alpha) and animations composed by
// libwebp's animation decoder; alpha in the companion.
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <vector>

#include "io/bitmap_target.h"
#include "io/colour_management.h"
#include "io/format_decoder.h"

namespace pixmora {

namespace {

// The ICCP chunk's bytes (they lie in the file's data), or empty.
TPxBytes Iccp(WebPDemuxer* demux) {
  WebPChunkIterator chunk;
  if (!WebPDemuxGetChunk(demux, "ICCP", 1, &chunk)) return {};
  const TPxBytes bytes(chunk.chunk.bytes, chunk.chunk.size);
  // Only the iterator is released here. The view points into the file bytes given to WebPDemux, so
  // it stays valid as long as the caller keeps those.
  WebPDemuxReleaseChunkIterator(&chunk);
  return bytes;
}

// The four bytes between the two tags are the RIFF size, which is not checked here; requiring 12
// bytes keeps both compares inside the data.
bool LooksLikeWebp(TPxBytes d) {
  return d.size() >= 12 && std::memcmp(d.data(), "RIFF", 4) == 0 && std::memcmp(d.data() + 8, "WEBP", 4) == 0;
}

struct TDemuxCloser {
  void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
struct TAnimCloser {
  void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

// Fills Bitmap from rows of b, g, r, a.
void FromBgra(const uint8_t* px, int32_t w, int32_t h, std::size_t stride, bool alpha, TPxBitmap& bmp) {
  TPxBitmapTarget target(bmp, "WebP");
  TPxRasterInfo info;
  info.Width = w;
  info.Height = h;
  info.Kind = TPxRasterKind::BGR24;
  info.HasAlpha = alpha;
  target.Begin(info);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = px + stride * static_cast<std::size_t>(y);
    uint8_t* o = target.Row(y);
    uint8_t* a = alpha ? target.AlphaRow(y) : nullptr;
    for (int32_t x = 0; x < w; ++x) {
      // Splits four interleaved bytes into colour and opacity: pixel x = 2 takes bytes 8 to 10 for
      // colour, written at 6 to 8, and byte 11 for alpha.
      std::memcpy(o + 3 * x, s + 4 * x, 3);
      if (a) a[x] = s[4 * x + 3];
    }
  }
  target.Finish();
}

class TWebpDecoder : public TPxFormatDecoder {
 public:
  TIOFileType FileType() const override { return ioWEBP; }
  bool Sniff(TPxBytes Data) const override { return LooksLikeWebp(Data); }
  int32_t Count(TPxBytes Data) const override {
    const WebPData wd{Data.data(), Data.size()};
    std::unique_ptr<WebPDemuxer, TDemuxCloser> demux(WebPDemux(&wd));
    if (!demux) DecodeFail("WebP", "not a valid WebP file");
    const uint32_t n = WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT);
    if (n == 0) DecodeFail("WebP", "no frames");
    return static_cast<int32_t>(n);
  }
  // The demuxer supplies what both paths share: canvas size, flags, frame count and metadata. A
  // still image is then decoded straight from Data, while an animation is composed frame by frame
  // from the start. First is the first index delivered, and Single stops after that one.
  void Decode(TPxBytes Data, const TIOParams& Options, int32_t First, bool Single, TPxImageSink& Sink) const override {
    if (!LooksLikeWebp(Data)) DecodeFail("WebP", "not a WebP file");
    const WebPData wd{Data.data(), Data.size()};
    std::unique_ptr<WebPDemuxer, TDemuxCloser> demux(WebPDemux(&wd));
    if (!demux) DecodeFail("WebP", "not a valid WebP file");
    const int32_t cw = static_cast<int32_t>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH));
    const int32_t ch = static_cast<int32_t>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT));
    const uint32_t flags = WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS);
    const int32_t count = static_cast<int32_t>(WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT));
    CheckImageSize("WebP", cw, ch);
    if (count <= 0) DecodeFail("WebP", "no frames");
    TIOParams facts = Options;
    facts.FileType = ioWEBP;
    facts.ImageCount = count;
    facts.OriginalWidth = cw;
    facts.OriginalHeight = ch;
    facts.BitsPerSample = 8;
    WebPChunkIterator chunk;
    if (WebPDemuxGetChunk(demux.get(), "EXIF", 1, &chunk)) {
      TPxBytes exif(chunk.chunk.bytes, chunk.chunk.size);
      // The chunk may begin with a six-byte Exif marker. It is cut off so that ExifOrientation
      // gets the same layout either way; the chunk is released only after it has been read.
      if (exif.size() > 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0) exif = exif.subspan(6);
      facts.Orientation = ExifOrientation(exif);
      WebPDemuxReleaseChunkIterator(&chunk);
    }

    if (!(flags & ANIMATION_FLAG)) {
      // A still image has index 0 only, so a later start delivers nothing and is no error.
      if (First > 0) return;
      WebPBitstreamFeatures features;
      if (WebPGetFeatures(Data.data(), Data.size(), &features) != VP8_STATUS_OK) DecodeFail("WebP", "bad bitstream");
      const bool alpha = features.has_alpha != 0;
      TPxBitmap& bmp = Sink.Target(0);
      const int32_t w = features.width, h = features.height;
      // The size read from the bitstream is checked on its own, before buffers are sized from it;
      // the earlier check covered the canvas.
      CheckImageSize("WebP", w, h);
      WebPDecoderConfig config;
      if (!WebPInitDecoderConfig(&config)) DecodeFail("WebP", "library version mismatch");
      std::vector<uint8_t> buf;
      if (!alpha) {
        // Colour straight into the bitmap's rows when they lie in one block at a fixed stride.
        AllocateImage("WebP", bmp, w, h, px24RGB);
        // A single row has no Scanline(1) to compare, so h == 1 is tested first. If the rows do
        // not follow each other at RowLen, libwebp fills a packed buffer that is copied row by
        // row.
        const bool contiguous = bmp.MemoryBlock() != nullptr && (h == 1 || bmp.Scanline(1) - bmp.Scanline(0) == bmp.RowLen());
        config.output.colorspace = MODE_BGR;
        // Makes libwebp write into the memory given below instead of allocating its own, so
        // WebPFreeDecBuffer later leaves that memory alone.
        config.output.is_external_memory = 1;
        if (contiguous) {
          config.output.u.RGBA.rgba = bmp.Scanline(0);
          config.output.u.RGBA.stride = static_cast<int>(bmp.RowLen());
          config.output.u.RGBA.size = static_cast<std::size_t>(bmp.RowLen()) * static_cast<std::size_t>(h);
        } else {
          // Packed rows without padding: 5 x 2 pixels take 30 bytes at a stride of 15.
          buf.resize(static_cast<std::size_t>(w) * 3 * static_cast<std::size_t>(h));
          config.output.u.RGBA.rgba = buf.data();
          config.output.u.RGBA.stride = w * 3;
          config.output.u.RGBA.size = buf.size();
        }
        if (WebPDecode(Data.data(), Data.size(), &config) != VP8_STATUS_OK) DecodeFail("WebP", "corrupt image data");
        if (!contiguous)
          for (int32_t y = 0; y < h; ++y)
            std::memcpy(bmp.Scanline(y), buf.data() + static_cast<std::size_t>(w) * 3 * static_cast<std::size_t>(y),
                        static_cast<std::size_t>(w) * 3);
      } else {
        buf.resize(static_cast<std::size_t>(w) * 4 * static_cast<std::size_t>(h));
        // MODE_BGRA gives colour not multiplied by alpha. The four-byte pixels go through a buffer
        // because FromBgra puts colour and alpha into separate rows.
        config.output.colorspace = MODE_BGRA;
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = buf.data();
        config.output.u.RGBA.stride = w * 4;
        config.output.u.RGBA.size = buf.size();
        if (WebPDecode(Data.data(), Data.size(), &config) != VP8_STATUS_OK) DecodeFail("WebP", "corrupt image data");
        FromBgra(buf.data(), w, h, static_cast<std::size_t>(w) * 4, true, bmp);
      }
      WebPFreeDecBuffer(&config.output);
      facts.ImageIndex = 0;
      facts.Width = bmp.Width();
      facts.Height = bmp.Height();
      facts.SamplesPerPixel = alpha ? 4 : 3;
      AttachIccProfile(bmp, Iccp(demux.get()));
      Sink.Done(0, facts);
      return;
    }

    WebPAnimDecoderOptions opts;
    if (!WebPAnimDecoderOptionsInit(&opts)) DecodeFail("WebP", "library version mismatch");
    opts.color_mode = MODE_BGRA;
    opts.use_threads = 0;
    std::unique_ptr<WebPAnimDecoder, TAnimCloser> anim(WebPAnimDecoderNew(&wd, &opts));
    if (!anim) DecodeFail("WebP", "bad animation");
    facts.SamplesPerPixel = 4;
    // The library's canvas and its previous state, and the frame handed over.
    CheckLoadMemory("WebP", static_cast<int64_t>(cw) * ch * 12, "the canvas and its frames");
    TPxLoadPixels load("WebP");
    for (int32_t i = 0; i < count; ++i) {
      // Every frame up to the one asked for is composed.
      load.Add(cw, ch);
      // GetNext points px at a canvas that the decoder owns and overwrites on the next call, so
      // FromBgra has to copy it within the same round.
      uint8_t* px = nullptr;
      int timestamp = 0;
      if (!WebPAnimDecoderHasMoreFrames(anim.get()) || !WebPAnimDecoderGetNext(anim.get(), &px, &timestamp))
        DecodeFail("WebP", "corrupt frame " + std::to_string(i));
      // A frame may cover only part of the canvas or blend with what is there, so earlier ones
      // cannot be left undecoded. With First = 3, frames 0 to 2 are composed and dropped, and 3 is
      // the first delivered.
      if (i < First) continue;
      TPxBitmap& bmp = Sink.Target(i);
      FromBgra(px, cw, ch, static_cast<std::size_t>(cw) * 4, true, bmp);
      AttachIccProfile(bmp, Iccp(demux.get()));
      TIOParams f = facts;
      f.ImageIndex = i;
      f.Width = bmp.Width();
      f.Height = bmp.Height();
      // Done runs before Single is tested, so the frame asked for is handed over in either case; a
      // false from Done ends the loop early.
      if (!Sink.Done(i, f) || Single) return;
    }
  }
};

}  // namespace

const TPxFormatDecoder& WebpDecoder() {
  static const TWebpDecoder d;
  return d;
}

}  // namespace pixmora
