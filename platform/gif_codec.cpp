#include "platform/gif_codec.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/giflib_glue.h"

namespace pixmora {

namespace {

// What one pass over the file meets, in order. The callbacks see each image's rows.
struct TImageFacts {
  int disposal = DISPOSAL_UNSPECIFIED;
  int transparent = NO_TRANSPARENT_COLOR;
  int32_t delay = 0;
  bool empty = false;  // no pixel data to read
  // The LZW code size, when above the 8 that giflib decodes (up to 11 is valid: codes stay
  // within 12 bits); the image's data is then decoded here. 0 otherwise.
  int wideCodeSize = 0;
};

// The code size byte of an image whose descriptor giflib refused only for its code size: giflib
// stops right after reading it. Start is the position just after the image separator.
int WideCodeSize(const GifFileType* gif, std::size_t Start) {
  const TPxGifFile& m = TPxGifFile::Of(gif);
  if (gif->Error != D_GIF_ERR_READ_FAILED || Start + 9 > m.Size()) return 0;
  const uint8_t flags = m.Data()[Start + 8];
  const std::size_t at = Start + 9 + ((flags & 0x80) ? 3 * (std::size_t{2} << (flags & 7)) : 0);
  if (m.Pos() != at + 1 || at >= m.Size()) return 0;
  const int size = m.Data()[at];
  return size >= 9 && size <= 11 ? size : 0;
}

}  // namespace

struct TPxGifReader::TImpl {
  const uint8_t* data = nullptr;
  std::size_t size = 0;
  bool scanned = false;
  bool noImage = false;
  std::vector<std::size_t> frameEnd;  // index of the image that ends each frame
  std::vector<int32_t> frameDelay;


  // Walks the records. OnImage(gif, facts) is called after each image descriptor and must read
  // the image's rows (returning false when they broke off, which ends the walk).
  template <typename F>
  void Walk(GifFileType* gif, bool& loops, F&& OnImage) const {
    GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    bool haveGcb = false;
    for (;;) {
      GifRecordType type = UNDEFINED_RECORD_TYPE;
      if (DGifGetRecordType(gif, &type) == GIF_ERROR) return;  // a missing trailer ends the file
      if (type == TERMINATE_RECORD_TYPE) return;
      if (type == EXTENSION_RECORD_TYPE) {
        int code = 0;
        GifByteType* ext = nullptr;
        if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return;
        bool first = true;
        while (ext) {
          if (first && code == GRAPHICS_EXT_FUNC_CODE && ext[0] >= 4) {
            DGifExtensionToGCB(ext[0], ext + 1, &gcb);
            haveGcb = true;
          }
          if (first && code == APPLICATION_EXT_FUNC_CODE && ext[0] == 11 &&
              (std::memcmp(ext + 1, "NETSCAPE2.0", 11) == 0 || std::memcmp(ext + 1, "ANIMEXTS1.0", 11) == 0))
            loops = true;
          first = false;
          if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return;
        }
        continue;
      }
      if (type != IMAGE_DESC_RECORD_TYPE) continue;
      const std::size_t start = TPxGifFile::Of(gif).Pos();
      int wide = 0;
      if (DGifGetImageDesc(gif) == GIF_ERROR && (wide = WideCodeSize(gif, start)) == 0) {
        // An empty image whose data is missing still counts: it draws nothing.
        if (gif->Image.Width == 0 || gif->Image.Height == 0) {
          TImageFacts facts;
          if (haveGcb) {
            facts.disposal = gcb.DisposalMode;
            facts.delay = gcb.DelayTime;
          }
          facts.empty = true;
          OnImage(gif, facts);
          return;
        }
        if (gif->ImageCount <= 1) throw EPxCodecError(GifErrorText(gif->Error, "bad image descriptor"));
        return;
      }
      TImageFacts facts;
      if (haveGcb) {
        facts.disposal = gcb.DisposalMode;
        facts.transparent = gcb.TransparentColor;
        facts.delay = gcb.DelayTime;
      }
      haveGcb = false;
      facts.empty = gif->Image.Width <= 0 || gif->Image.Height <= 0;
      facts.wideCodeSize = wide;
      if (!OnImage(gif, facts)) return;
    }
  }

  // Reads image Image of the file again up to its stream row Row, that one pixel by pixel, and
  // hands what it holds to Draw.
  template <typename F>
  void PartialRow(std::size_t Image, int64_t Row, std::vector<GifPixelType>& line, F&& Draw) const;
};

// Reads the rows of the current image in the order the file stores them, calling Row(y, line, n)
// for each with its first n pixels decoded (y in image coordinates). Rows are decoded whole; the
// stream row PixelRow, when given, is decoded pixel by pixel and ends the reading, so that a row
// where the data breaks off shows how far it got. False when the data broke off; *Broken is then
// the stream row that broke (not delivered when it was decoded whole).
template <typename F>
static bool ReadRows(GifFileType* gif, std::vector<GifPixelType>& line, F&& Row, int64_t* Broken = nullptr,
                     int64_t PixelRow = -1) {
  const GifImageDesc& d = gif->Image;
  if (d.Width <= 0 || d.Height <= 0) return true;
  line.assign(static_cast<std::size_t>(d.Width), 0);
  static const int32_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
  const int32_t passes = d.Interlace ? 4 : 1;
  int64_t stream = 0;
  const auto Defect = [&] {
    // A code the table does not hold is corrupt data, not data that ends early.
    if (gif->Error == D_GIF_ERR_IMAGE_DEFECT) throw EPxCodecError("GIF: corrupt image data");
  };
  for (int32_t pass = 0; pass < passes; ++pass) {
    for (int32_t r = d.Interlace ? kStart[pass] : 0; r < d.Height; r += d.Interlace ? kStep[pass] : 1, ++stream) {
      if (stream == PixelRow) {
        for (int32_t x = 0; x < d.Width; ++x) {
          if (DGifGetLine(gif, &line[static_cast<std::size_t>(x)], 1) == GIF_ERROR) {
            Defect();
            Row(r, line, x);
            return false;
          }
        }
        Row(r, line, d.Width);
        return true;
      }
      if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) {
        Defect();
        if (Broken) *Broken = stream;
        return false;
      }
      Row(r, line, d.Width);
    }
  }
  return true;
}

// Skips the data blocks of the current image unread; false when they break off.
static bool SkipData(GifFileType* gif) {
  int codeSize = 0;
  GifByteType* block = nullptr;
  if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR) return false;
  while (block)
    if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return false;
  return true;
}

// Rows of the current image like ReadRows, for a code size giflib does not take: the LZW
// stream is decoded here from the image's data blocks. A full table without a clear code keeps
// its codes (a deferred clear). A row where the data ends is delivered as far as it got.
template <typename F>
static bool ReadWideRows(GifFileType* gif, int CodeSize, std::vector<GifPixelType>& line, F&& Row) {
  const GifImageDesc& d = gif->Image;
  if (d.Width <= 0 || d.Height <= 0) return SkipData(gif);
  constexpr uint32_t kCodes = 4096;
  std::vector<uint16_t> prefix(kCodes), suffix(kCodes), first(kCodes), length(kCodes), stack(kCodes);
  const uint32_t clear = 1u << CodeSize, end = clear + 1;
  for (uint32_t c = 0; c < clear; ++c) {
    suffix[c] = first[c] = static_cast<uint16_t>(c);
    length[c] = 1;
  }
  line.assign(static_cast<std::size_t>(d.Width), 0);
  static const int32_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
  int32_t pass = 0, r = 0, x = 0;
  bool done = false;
  // One pixel into the row; a full row goes out and the next row of the pass order begins.
  const auto Put = [&](uint32_t index) {
    if (index > 255) throw EPxCodecError("GIF: colour index beyond the colour table");
    line[static_cast<std::size_t>(x)] = static_cast<GifPixelType>(index);
    if (++x < d.Width) return;
    Row(r, line, d.Width);
    x = 0;
    r += d.Interlace ? kStep[pass] : 1;
    while (d.Interlace && r >= d.Height && ++pass < 4) r = kStart[pass];
    done = r >= d.Height;
  };
  // The bits of the data blocks, first bit lowest.
  int codeSize = 0;
  GifByteType* block = nullptr;
  std::size_t blockPos = 0, blockLen = 0;
  bool blocksEnded = false;
  if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR) return false;
  if (block) blockLen = block[0];
  else blocksEnded = true;
  uint32_t bits = 0, bitCount = 0;
  const auto NextByte = [&](uint32_t& byte) {
    while (!blocksEnded && blockPos >= blockLen) {
      if (DGifGetCodeNext(gif, &block) == GIF_ERROR || !block) {
        blocksEnded = true;
        block = nullptr;
        return false;
      }
      blockPos = 0;
      blockLen = block[0];
    }
    if (blocksEnded) return false;
    byte = block[1 + blockPos++];
    return true;
  };
  uint32_t width = static_cast<uint32_t>(CodeSize) + 1, next = clear + 2;
  int64_t prev = -1;
  const auto Broken = [&] {
    if (x > 0) Row(r, line, x);
    return false;
  };
  while (!done) {
    while (bitCount < width) {
      uint32_t byte = 0;
      if (!NextByte(byte)) return Broken();
      bits |= byte << bitCount;
      bitCount += 8;
    }
    const uint32_t code = bits & ((1u << width) - 1);
    bits >>= width;
    bitCount -= width;
    if (code == clear) {
      width = static_cast<uint32_t>(CodeSize) + 1;
      next = clear + 2;
      prev = -1;
      continue;
    }
    if (code == end) return Broken();  // the stream ends before the image does
    if (prev < 0) {
      if (code > clear) throw EPxCodecError("GIF: corrupt image data");
      Put(code);
      prev = code;
      continue;
    }
    if (code > next || (code == next && next >= kCodes)) throw EPxCodecError("GIF: corrupt image data");
    if (next < kCodes) {
      const uint32_t p = static_cast<uint32_t>(prev);
      prefix[next] = static_cast<uint16_t>(p);
      first[next] = first[p];
      suffix[next] = code == next ? first[p] : first[code];
      length[next] = static_cast<uint16_t>(length[p] + 1);
      if (++next == (1u << width) && width < 12) ++width;
    }
    const uint32_t n = length[code];
    for (uint32_t c = code, i = n; i > 0; c = prefix[c]) stack[--i] = suffix[c];
    for (uint32_t i = 0; i < n && !done; ++i) Put(stack[i]);
    prev = code;
  }
  // The rest of the data, as giflib reads it after the last row.
  while (!blocksEnded && block)
    if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return false;
  return true;
}

template <typename F>
void TPxGifReader::TImpl::PartialRow(std::size_t Image, int64_t Row, std::vector<GifPixelType>& line, F&& Draw) const {
  const TPxGifFile gif(data, size);
  bool loops = false;
  std::size_t image = 0;
  Walk(gif.get(), loops, [&](GifFileType* g, const TImageFacts& f) {
    if (image++ < Image) return f.empty || SkipData(g);
    ReadRows(g, line, [&](int32_t r, const std::vector<GifPixelType>& px, int32_t n) {
      Draw(r, px, n);  // the rows before it again, unchanged, then the broken one
    }, nullptr, Row);
    return false;
  });
}

bool LooksLikeGif(const uint8_t* Data, std::size_t Size) {
  return Size >= 6 && (std::memcmp(Data, "GIF87a", 6) == 0 || std::memcmp(Data, "GIF89a", 6) == 0);
}

TPxGifReader::TPxGifReader(const uint8_t* Data, std::size_t Size, int64_t MaxPixels)
    : fImpl(std::make_unique<TImpl>()) {
  if (!LooksLikeGif(Data, Size)) throw EPxCodecError("GIF: not a GIF file");
  fImpl->data = Data;
  fImpl->size = Size;
  const TPxGifFile gif(fImpl->data, fImpl->size);
  fWidth = gif->SWidth;
  fHeight = gif->SHeight;
  CheckRasterSize("GIF", fWidth, fHeight, MaxPixels);
}

TPxGifReader::~TPxGifReader() = default;

void TPxGifReader::Scan() {
  if (fImpl->scanned) return;
  const TPxGifFile gif(fImpl->data, fImpl->size);
  std::vector<TImageFacts> images;
  std::vector<GifPixelType> line;
  bool loops = false;
  // The image data is skipped unread: frames are found from the image records alone. Data that
  // ends early ends the file after that image; corrupt data is found when the frame is composed.
  fImpl->Walk(gif.get(), loops, [&](GifFileType* g, const TImageFacts& f) {
    images.push_back(f);
    return f.empty || SkipData(g);
  });
  bool anyDelay = false;
  for (const TImageFacts& f : images) anyDelay = anyDelay || f.delay > 0;
  const bool eachImage = !anyDelay && loops;
  for (std::size_t i = 0; i < images.size(); ++i) {
    const TImageFacts& f = images[i];
    if (eachImage || f.delay > 0 || f.disposal == DISPOSE_BACKGROUND || f.disposal == DISPOSE_PREVIOUS ||
        i + 1 == images.size()) {
      fImpl->frameEnd.push_back(i);
      fImpl->frameDelay.push_back(f.delay);
    }
  }
  // No image at all: the screen alone, transparent.
  if (images.empty()) {
    fImpl->frameEnd.push_back(0);
    fImpl->frameDelay.push_back(0);
    fImpl->noImage = true;
  }
  fImpl->scanned = true;
}

int32_t TPxGifReader::FrameCount() {
  Scan();
  return static_cast<int32_t>(fImpl->frameEnd.size());
}

int32_t TPxGifReader::Delay(int32_t Index) {
  if (Index < 0 || Index >= FrameCount()) return 0;
  return fImpl->frameDelay[static_cast<std::size_t>(Index)];
}

void TPxGifReader::Frames(int32_t First, const std::function<TPxRasterTarget&(int32_t)>& TargetFor,
                          const std::function<bool(int32_t)>& Done) {
  if (First < 0 || First >= FrameCount()) throw EPxCodecError("GIF: frame " + std::to_string(First) + " out of range");
  const std::size_t w = static_cast<std::size_t>(fWidth);
  const std::size_t pixels = w * static_cast<std::size_t>(fHeight);
  // The canvas: BGR and opacity of the screen, transparent black to begin with.
  std::vector<uint8_t> bgr(pixels * 3, 0), alpha(pixels, 0), savedBgr, savedAlpha;
  std::vector<GifPixelType> line;
  const TPxGifFile gif(fImpl->data, fImpl->size);
  bool loops = false;
  std::size_t image = 0;
  std::size_t frame = 0;
  // Hands the canvas as it stands to the target of frame Index; false when no more are wanted.
  const auto Emit = [&](int32_t Index) {
    TPxRasterTarget& target = TargetFor(Index);
    TPxRasterInfo info;
    info.Width = fWidth;
    info.Height = fHeight;
    info.Kind = TPxRasterKind::BGR24;
    info.HasAlpha = true;
    target.Begin(info);
    for (int32_t y = 0; y < fHeight; ++y) {
      std::memcpy(target.Row(y), bgr.data() + 3 * w * static_cast<std::size_t>(y), 3 * w);
      std::memcpy(target.AlphaRow(y), alpha.data() + w * static_cast<std::size_t>(y), w);
    }
    return Done(Index);
  };
  fImpl->Walk(gif.get(), loops, [&](GifFileType* g, const TImageFacts& f) {
    const GifImageDesc& d = g->Image;
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : g->SColorMap;
    if (f.disposal == DISPOSE_PREVIOUS) {
      savedBgr = bgr;
      savedAlpha = alpha;
    }
    const auto Draw = [&](int32_t r, const std::vector<GifPixelType>& px, int32_t n) {
      const int32_t y = d.Top + r;
      if (y < 0 || y >= fHeight) return;
      const std::size_t row = static_cast<std::size_t>(y) * w;
      for (int32_t x = 0; x < n; ++x) {
        const int32_t cx = d.Left + x;
        if (cx < 0 || cx >= fWidth) continue;
        const int idx = px[static_cast<std::size_t>(x)];
        if (idx == f.transparent) continue;
        const std::size_t p = row + static_cast<std::size_t>(cx);
        if (map && idx >= map->ColorCount) throw EPxCodecError("GIF: colour index beyond the colour table");
        if (map) {
          bgr[3 * p] = map->Colors[idx].Blue;
          bgr[3 * p + 1] = map->Colors[idx].Green;
          bgr[3 * p + 2] = map->Colors[idx].Red;
        } else {
          // No colour table at all: black.
          bgr[3 * p] = bgr[3 * p + 1] = bgr[3 * p + 2] = 0;
        }
        alpha[p] = 255;
      }
    };
    int64_t broken = -1;
    const bool complete = f.empty || (f.wideCodeSize ? ReadWideRows(g, f.wideCodeSize, line, Draw)
                                                     : ReadRows(g, line, Draw, &broken));
    if (!complete && broken >= 0) {
      // The row where the data broke off, again pixel by pixel: what came of it is shown.
      std::vector<GifPixelType> partial;
      fImpl->PartialRow(image, broken, partial, Draw);
    }
    if (frame < fImpl->frameEnd.size() && fImpl->frameEnd[frame] == image) {
      if (frame >= static_cast<std::size_t>(First)) {
        if (!Emit(static_cast<int32_t>(frame))) return false;
      }
      ++frame;
    }
    ++image;
    if (f.disposal == DISPOSE_BACKGROUND) {
      for (int32_t y = d.Top; y < d.Top + d.Height; ++y) {
        if (y < 0 || y >= fHeight) continue;
        for (int32_t x = d.Left; x < d.Left + d.Width; ++x) {
          if (x < 0 || x >= fWidth) continue;
          const std::size_t p = static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x);
          bgr[3 * p] = bgr[3 * p + 1] = bgr[3 * p + 2] = 0;
          alpha[p] = 0;
        }
      }
    } else if (f.disposal == DISPOSE_PREVIOUS && !savedBgr.empty()) {
      bgr.swap(savedBgr);
      alpha.swap(savedAlpha);
    }
    return complete && frame < fImpl->frameEnd.size();
  });
  if (fImpl->noImage) Emit(0);
}

void TPxGifReader::Frame(int32_t Index, TPxRasterTarget& Target) {
  Frames(Index, [&](int32_t) -> TPxRasterTarget& { return Target; }, [](int32_t) { return false; });
}

TPxRaster DecodeGif(const uint8_t* Data, std::size_t Size, int64_t MaxPixels) {
  TPxRaster raster;
  TPxGifReader reader(Data, Size, MaxPixels);
  reader.Frame(0, raster);
  return raster;
}

}  // namespace pixmora
