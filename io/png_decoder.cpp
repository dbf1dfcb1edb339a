// PNG: every colour type and depth straight into the bitmap (16-bit samples as px16g and
// px48RGB, palettes as px8p, tRNS and alpha in the companion), and APNG animations composed
// frame by frame as a browser shows them. An animation whose chunks are out of order or
// inconsistent shows its default image only, as browsers do.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "image/mono_bits.h"
#include "io/bitmap_target.h"
#include "io/colour_management.h"
#include "io/format_decoder.h"
#include "platform/png_codec.h"

namespace pixmora {

namespace {

// Needs four readable bytes at p. Each byte is widened before its shift, so a top byte of 0x80 or
// more does not shift into the sign bit of an int.
uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void PutBe32(std::vector<uint8_t>& v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(x >> s));
}

// One fcTL chunk plus the pieces of image data that belong to it. The pieces are views into the
// input, so the file's bytes must outlive the frame.
struct TFrameControl {
  uint32_t width = 0, height = 0, x = 0, y = 0;
  uint8_t dispose = 0, blend = 0;
  std::vector<TPxBytes> data;  // zlib data of the frame, in chunk order
};

// What the chunk walk finds.
struct TPngLayout {
  TPxBytes ihdr;
  std::vector<TPxBytes> keep;  // PLTE and tRNS, whole chunks, for the frames' own streams
  TPxBytes exif;
  TPxBytes iccp;               // the iCCP chunk's body, before the image data
  bool animated = false;       // a consistent APNG
  // Set when an fcTL comes before the first IDAT: the default image is then also frame 0.
  bool defaultIsFrame = false;
  uint32_t canvasWidth = 0, canvasHeight = 0;
  std::vector<TFrameControl> frames;
};

TPngLayout Walk(TPxBytes data) {
  TPngLayout L;
  const uint8_t* d = data.data();
  const std::size_t n = data.size();
  std::size_t pos = 8;
  bool seenIdat = false, seenActl = false, broken = false;
  uint32_t declaredFrames = 0, nextSeq = 0;
  bool inDefault = false;  // the IDAT chunks belong to the frame of a preceding fcTL
  while (pos + 12 <= n) {
    const uint32_t len = Be32(d + pos);
    if (len > n - pos - 12) break;
    const uint8_t* type = d + pos + 4;
    const uint8_t* body = d + pos + 8;
    const TPxBytes whole = data.subspan(pos, 12 + static_cast<std::size_t>(len));
    auto Is = [&](const char* t) { return std::memcmp(type, t, 4) == 0; };
    if (Is("IHDR") && len == 13 && L.ihdr.empty()) {
      // The first header is the one the image is read by; a later one is out of place.
      L.ihdr = data.subspan(pos + 8, 13);
      L.canvasWidth = Be32(body);
      L.canvasHeight = Be32(body + 4);
    } else if ((Is("PLTE") || Is("tRNS")) && !seenIdat) {
      L.keep.push_back(whole);
    } else if (Is("iCCP") && !seenIdat && L.iccp.empty()) {
      L.iccp = data.subspan(pos + 8, len);
    } else if (Is("eXIf") && L.exif.empty()) {
      L.exif = data.subspan(pos + 8, len);
    } else if (Is("acTL")) {
      if (seenIdat || seenActl || len != 8) broken = true;
      seenActl = true;
      declaredFrames = Be32(body);
    } else if (Is("fcTL") && seenActl) {
      if (len != 26 || Be32(body) != nextSeq++) {
        broken = true;
      } else {
        TFrameControl f;
        f.width = Be32(body + 4);
        f.height = Be32(body + 8);
        f.x = Be32(body + 12);
        f.y = Be32(body + 16);
        f.dispose = body[24];
        f.blend = body[25];
        if (!seenIdat) L.defaultIsFrame = true;
        inDefault = !seenIdat;
        L.frames.push_back(std::move(f));
      }
    } else if (Is("IDAT")) {
      seenIdat = true;
      if (inDefault && !L.frames.empty()) L.frames.back().data.push_back(data.subspan(pos + 8, len));
    } else if (Is("fdAT") && seenActl) {
      inDefault = false;
      if (len < 4 || Be32(body) != nextSeq++ || L.frames.empty() || (L.defaultIsFrame && L.frames.size() == 1))
        broken = true;
      else
        L.frames.back().data.push_back(data.subspan(pos + 12, len - 4));
    } else if (Is("IEND")) {
      break;
    }
    pos += 12 + static_cast<std::size_t>(len);
  }
  if (!seenActl || broken || L.frames.empty() || declaredFrames != L.frames.size()) {
    L.frames.clear();
    return L;
  }
  for (const TFrameControl& f : L.frames) {
    if (f.data.empty() || f.width == 0 || f.height == 0 || f.x > L.canvasWidth || f.y > L.canvasHeight ||
        f.width > L.canvasWidth - f.x || f.height > L.canvasHeight - f.y || f.dispose > 2 || f.blend > 1) {
      L.frames.clear();
      return L;
    }
  }
  if (L.defaultIsFrame) {
    const TFrameControl& f = L.frames.front();
    if (f.x != 0 || f.y != 0 || f.width != L.canvasWidth || f.height != L.canvasHeight) {
      L.frames.clear();
      return L;
    }
  }
  L.animated = true;
  return L;
}

// The ICC profile of an iCCP chunk body (name, NUL, method 0, zlib data), or empty when it is
// damaged or would inflate beyond the profile cap. libpng never reads the chunk: the chunk walk
// has already checked its length against the file, and inflating here stops at the cap.
std::vector<uint8_t> InflateIccp(TPxBytes body) {
  if (body.empty()) return {};
  const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(body.data(), 0, std::min<std::size_t>(body.size(), 80)));
  if (nul == nullptr || nul == body.data()) return {};
  const std::size_t start = static_cast<std::size_t>(nul - body.data()) + 2;
  if (start > body.size() || nul[1] != 0) return {};
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return {};
  z.next_in = const_cast<Bytef*>(body.data() + start);
  z.avail_in = static_cast<uInt>(body.size() - start);
  std::vector<uint8_t> out;
  int rc = Z_OK;
  while (rc == Z_OK && out.size() < kPxMaxIccProfileBytes) {
    const std::size_t have = out.size();
    out.resize(std::min(kPxMaxIccProfileBytes + 1, std::max<std::size_t>(have * 2, 4096)));
    z.next_out = out.data() + have;
    z.avail_out = static_cast<uInt>(out.size() - have);
    rc = inflate(&z, Z_NO_FLUSH);
    out.resize(out.size() - z.avail_out);
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END || out.size() > kPxMaxIccProfileBytes) return {};
  return out;
}

// A standalone PNG stream of one frame: the header with the frame's size, the palette chunks,
// the frame's data as one IDAT.
std::vector<uint8_t> FrameStream(const TPngLayout& L, const TFrameControl& f) {
  std::vector<uint8_t> s = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Appends one chunk: length, type, prefix, parts, CRC. The prefix carries bytes built here, the
  // parts carry views into the file.
  auto Chunk = [&](const char* type, const std::vector<TPxBytes>& parts, const uint8_t* prefix, std::size_t prefixLen) {
    std::size_t len = prefixLen;
    for (const TPxBytes p : parts) len += p.size();
    PutBe32(s, static_cast<uint32_t>(len));
    // The CRC covers type and body but not the length, hence the start is taken after the length
    // is written.
    const std::size_t start = s.size();
    s.insert(s.end(), type, type + 4);
    s.insert(s.end(), prefix, prefix + prefixLen);
    for (const TPxBytes p : parts) s.insert(s.end(), p.begin(), p.end());
    PutBe32(s, static_cast<uint32_t>(crc32(0, s.data() + start, static_cast<uInt>(s.size() - start))));
  };
  // Only width and height, the first eight bytes, are replaced, big-endian: 300 becomes 0, 0, 1,
  // 44. Depth, colour type and interlacing stay those of the file.
  std::vector<uint8_t> ihdr(L.ihdr.begin(), L.ihdr.end());
  for (int i = 0; i < 4; ++i) {
    ihdr[static_cast<std::size_t>(i)] = static_cast<uint8_t>(f.width >> (24 - 8 * i));
    ihdr[static_cast<std::size_t>(4 + i)] = static_cast<uint8_t>(f.height >> (24 - 8 * i));
  }
  Chunk("IHDR", {}, ihdr.data(), ihdr.size());
  for (const TPxBytes k : L.keep) s.insert(s.end(), k.begin(), k.end());
  Chunk("IDAT", f.data, nullptr, 0);
  Chunk("IEND", {}, nullptr, 0);
  return s;
}

// A decoded frame as 8-bit b, g, r, a.
void ToBgra(const TPxRaster& r, std::vector<uint8_t>& out) {
  const int32_t w = r.Info.Width, h = r.Info.Height;
  // The output rows are packed at four bytes a pixel, whatever the stride of the raster; Decode
  // indexes them by the frame's width.
  out.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = r.Pixels.data() + r.Stride * y;
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* o = out.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 4;
      switch (r.Info.Kind) {
        case TPxRasterKind::Gray1: o[0] = o[1] = o[2] = MonoBitAt(row, static_cast<int64_t>(x)) ? 255 : 0; break;
        case TPxRasterKind::Gray8: o[0] = o[1] = o[2] = row[x]; break;
        // Takes the second byte of each sample, the high one in little-endian order: 0x1234 gives
        // 0x12. RGB48 below does the same for its three samples.
        case TPxRasterKind::Gray16: o[0] = o[1] = o[2] = row[2 * x + 1]; break;
        case TPxRasterKind::Index8: {
          // An index beyond the palette gives a default entry instead of reading past the end.
          const TPxPaletteEntry e = row[x] < r.Info.Palette.size() ? r.Info.Palette[row[x]] : TPxPaletteEntry{};
          o[0] = e.b; o[1] = e.g; o[2] = e.r;
          break;
        }
        case TPxRasterKind::BGR24: std::memcpy(o, row + 3 * x, 3); break;
        case TPxRasterKind::RGB48: o[2] = row[6 * x + 1]; o[1] = row[6 * x + 3]; o[0] = row[6 * x + 5]; break;
        // PNG has no CMYK colour type; the case only completes the switch.
        case TPxRasterKind::CMYK32: o[0] = o[1] = o[2] = 0; break;
      }
      // The alpha plane is indexed by the width alone, unlike the pixel rows, which use Stride.
      o[3] = r.Info.HasAlpha ? r.Alpha[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)] : 255;
    }
  }
}

// Source over destination, unassociated 8-bit samples.
inline void Over(const uint8_t* s, uint8_t* d) {
  const uint32_t sa = s[3];
  if (sa == 255) {
    std::memcpy(d, s, 4);
    return;
  }
  // Also keeps the division below from a zero divisor: from here on sa is at least 1, so oa255 is
  // at least 255.
  if (sa == 0) return;
  const uint32_t da = d[3];
  // Example: source 200 at alpha 128 over 100 at alpha 255. dw is 255 * 127 = 32385 and oa255 is
  // 32640 + 32385 = 65025, so the colour comes to 150 and the alpha to 255. The largest sum is
  // near 16.6 million and fits 32 bits.
  const uint32_t dw = da * (255 - sa);          // destination weight, scaled by 255
  const uint32_t oa255 = sa * 255 + dw;          // output alpha, scaled by 255
  for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>((s[c] * sa * 255 + d[c] * dw + oa255 / 2) / oa255);
  d[3] = static_cast<uint8_t>((oa255 + 127) / 255);
}

// A palette image counts as one sample, its index. Alpha that comes from tRNS is not counted.
int32_t SamplesOf(int colorType) {
  switch (colorType) {
    case 0: case 3: return 1;
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 0;
  }
}

class TPngDecoder : public TPxFormatDecoder {
 public:
  TIOFileType FileType() const override { return ioPNG; }
  bool Sniff(TPxBytes Data) const override { return LooksLikePng(Data.data(), Data.size()); }
  int32_t Count(TPxBytes Data) const override {
    TPxPngReader reader(Data.data(), Data.size());
    reader.ReadHeader();
    const TPngLayout L = Walk(Data);
    return L.animated ? static_cast<int32_t>(L.frames.size()) : 1;
  }
  void Decode(TPxBytes Data, const TIOParams& Options, int32_t First, bool Single, TPxImageSink& Sink) const override {
    TPxPngReader reader(Data.data(), Data.size());
    const TPxPngHeader h = reader.ReadHeader();
    CheckImageSize("PNG", h.Width, h.Height);
    const TPngLayout L = Walk(Data);
    TIOParams facts = Options;
    facts.FileType = ioPNG;
    facts.OriginalWidth = h.Width;
    facts.OriginalHeight = h.Height;
    facts.BitsPerSample = h.BitDepth;
    facts.SamplesPerPixel = SamplesOf(h.ColorType);
    facts.Orientation = ExifOrientation(L.exif);
    const std::vector<uint8_t> icc = InflateIccp(L.iccp);
    if (!L.animated) {
      facts.ImageCount = 1;
      if (First > 0) return;
      TPxBitmap& bmp = Sink.Target(0);
      TPxBitmapTarget target(bmp, "PNG");
      reader.Decode(target, 0);
      target.Finish();
      AttachIccProfile(bmp, icc);
      facts.ImageIndex = 0;
      facts.Width = bmp.Width();
      facts.Height = bmp.Height();
      Sink.Done(0, facts);
      return;
    }
    const int32_t count = static_cast<int32_t>(L.frames.size());
    facts.ImageCount = count;
    const std::size_t cw = L.canvasWidth, ch = L.canvasHeight;
    CheckImageSize("PNG", L.canvasWidth, L.canvasHeight);
    // The canvas, its saved copy, the frame as decoded and in b, g, r, a, and the image handed over.
    CheckLoadMemory("PNG", static_cast<int64_t>(cw * ch) * 22, "the canvas and its frames");
    TPxLoadPixels load("PNG");
    load.Add(L.canvasWidth, L.canvasHeight, Single ? std::min(First + 1, count) : count);
    std::vector<uint8_t> canvas(cw * ch * 4, 0), saved, frame;
    for (int32_t i = 0; i < count; ++i) {
      const TFrameControl& f = L.frames[static_cast<std::size_t>(i)];
      const std::vector<uint8_t> stream = FrameStream(L, f);
      TPxRaster raster;
      TPxPngReader frameReader(stream.data(), stream.size());
      frameReader.Decode(raster, 0);
      ToBgra(raster, frame);
      // The first frame's "previous" is the empty canvas.
      const uint8_t dispose = (f.dispose == 2 && i == 0) ? 1 : f.dispose;
      if (dispose == 2) saved = canvas;
      for (uint32_t y = 0; y < f.height; ++y) {
        for (uint32_t x = 0; x < f.width; ++x) {
          const uint8_t* s = frame.data() + (static_cast<std::size_t>(y) * f.width + x) * 4;
          uint8_t* d = canvas.data() + ((static_cast<std::size_t>(f.y) + y) * cw + f.x + x) * 4;
          if (f.blend == 0) std::memcpy(d, s, 4);
          else Over(s, d);
        }
      }
      if (i >= First) {
        TPxBitmap& bmp = Sink.Target(i);
        TPxBitmapTarget target(bmp, "PNG");
        TPxRasterInfo info;
        info.Width = static_cast<int32_t>(cw);
        info.Height = static_cast<int32_t>(ch);
        info.Kind = TPxRasterKind::BGR24;
        info.HasAlpha = true;
        target.Begin(info);
        for (std::size_t y = 0; y < ch; ++y) {
          uint8_t* row = target.Row(static_cast<int32_t>(y));
          uint8_t* a = target.AlphaRow(static_cast<int32_t>(y));
          const uint8_t* c = canvas.data() + y * cw * 4;
          for (std::size_t x = 0; x < cw; ++x) {
            std::memcpy(row + 3 * x, c + 4 * x, 3);
            a[x] = c[4 * x + 3];
          }
        }
        target.Finish();
        AttachIccProfile(bmp, icc);
        TIOParams frameFacts = facts;
        frameFacts.ImageIndex = i;
        frameFacts.Width = bmp.Width();
        frameFacts.Height = bmp.Height();
        if (!Sink.Done(i, frameFacts) || Single) return;
      }
      if (dispose == 1) {
        for (uint32_t y = 0; y < f.height; ++y)
          std::memset(canvas.data() + ((static_cast<std::size_t>(f.y) + y) * cw + f.x) * 4, 0,
                      static_cast<std::size_t>(f.width) * 4);
      } else if (dispose == 2) {
        canvas.swap(saved);
      }
    }
  }
};

}  // namespace

// The decoder has no state of its own, so one object, built on the first call, serves all callers.
const TPxFormatDecoder& PngDecoder() {
  static const TPngDecoder d;
  return d;
}

}  // namespace pixmora
