// JPEG 2000 files (JP2) and bare code streams (J2K) through OpenJPEG, at full resolution or at a
// reduced resolution level: J2000_Reduce n drops n levels, -1 drops as many as still cover the
// box LoadToWidth x LoadToHeight. Gray comes out as px8g/px16g, colour as px24RGB/px48RGB (sYCC,
// and unlabelled components with subsampled chroma, turned to RGB), CMYK as pxCMYK; samples of more than 8 bits go to the 16-bit formats, an alpha
// component into the companion. Code streams with HT (high-throughput) code blocks are refused:
// OpenJPEG's HT block decoder stops the whole process on a damaged block.
#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "io/bitmap_target.h"
#include "io/file_formats.h"
#include "io/format_decoder.h"
#include "io/jp2_ht_blocks.h"

namespace pixmora {

namespace {

// Decodes a JPEG 2000 code stream from memory, bare or wrapped in JP2, into a single bitmap. TJ2k
// feeds OpenJPEG through callbacks over a TMemory and reads the header on construction; Decode
// then checks the components, has ReduceFor choose how many resolution levels to drop, and only
// after that decodes the samples. TComponent brings each component to unsigned values on a common
// pixel grid, and To8 and To16 fit them to the bitmap's depth. The order matters: the header
// supplies the level count, and the reduction must be set before the samples are decoded.
constexpr uint8_t kJp2Signature[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0d, 0x0a, 0x87, 0x0a};
constexpr uint8_t kJ2kSignature[4] = {0xff, 0x4f, 0xff, 0x51};

// The read position and the first error message, shared by the callbacks through their user
// pointer.
struct TMemory {
  TPxBytes data;
  std::size_t pos = 0;
  std::string error;
};

OPJ_SIZE_T ReadProc(void* buffer, OPJ_SIZE_T n, void* user) {
  auto* m = static_cast<TMemory*>(user);
  // OpenJPEG takes -1, not 0, as the end of the stream. A request that runs past the end gets the
  // bytes that remain.
  if (m->pos >= m->data.size()) return static_cast<OPJ_SIZE_T>(-1);
  const std::size_t got = std::min<std::size_t>(n, m->data.size() - m->pos);
  std::memcpy(buffer, m->data.data() + m->pos, got);
  m->pos += got;
  return got;
}
// Returns the distance really moved, which is cut at either end of the data: at position 90 of 100
// bytes, a skip of 20 moves and returns 10.
OPJ_OFF_T SkipProc(OPJ_OFF_T n, void* user) {
  auto* m = static_cast<TMemory*>(user);
  if (n < 0) {
    const std::size_t back = std::min<std::size_t>(static_cast<std::size_t>(-n), m->pos);
    m->pos -= back;
    return -static_cast<OPJ_OFF_T>(back);
  }
  const std::size_t ahead = std::min<std::size_t>(static_cast<std::size_t>(n), m->data.size() - std::min(m->pos, m->data.size()));
  m->pos += ahead;
  return static_cast<OPJ_OFF_T>(ahead);
}
OPJ_BOOL SeekProc(OPJ_OFF_T n, void* user) {
  auto* m = static_cast<TMemory*>(user);
  // The position just past the last byte is allowed; the next read there reports the end.
  if (n < 0 || static_cast<uint64_t>(n) > m->data.size()) return OPJ_FALSE;
  m->pos = static_cast<std::size_t>(n);
  return OPJ_TRUE;
}
void ErrorProc(const char* message, void* user) {
  auto* m = static_cast<TMemory*>(user);
  // Only the first message is kept, so later ones cannot replace it. Trailing line breaks go
  // because the text ends up in an exception.
  if (m->error.empty() && message) {
    m->error = message;
    while (!m->error.empty() && (m->error.back() == '\n' || m->error.back() == ' ')) m->error.pop_back();
  }
}
void QuietProc(const char*, void*) {}

struct TCodecFree {
  void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct TStreamFree {
  void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct TImageFree {
  void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};

// Where the content of the first top-level code stream box starts, as OpenJPEG's box walk finds
// it (the size of the data when there is none).
std::size_t FirstCodestream(TPxBytes data) {
  std::size_t at = 0;
  while (at + 8 <= data.size()) {
    uint64_t length = uint64_t{data[at]} << 24 | uint64_t{data[at + 1]} << 16 | uint64_t{data[at + 2]} << 8 | data[at + 3];
    std::size_t header = 8;
    if (length == 1) {
      if (at + 16 > data.size()) break;
      length = 0;
      for (std::size_t i = 8; i < 16; ++i) length = length << 8 | data[at + i];
      header = 16;
    } else if (length == 0) {
      length = data.size() - at;
    }
    if (std::memcmp(data.data() + at + 4, "jp2c", 4) == 0) return at + header;
    if (length < header || length > data.size() - at) break;
    at += static_cast<std::size_t>(length);
  }
  return data.size();
}

// One open code stream, its header read.
class TJ2k {
 public:
  TJ2k(TPxBytes data, bool jp2, const char* format) : fFormat(format) {
    fMem.data = data;
    fStream.reset(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
    fCodec.reset(opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (!fStream || !fCodec) DecodeFail(format, "out of memory");
    opj_stream_set_user_data(fStream.get(), &fMem, nullptr);
    opj_stream_set_user_data_length(fStream.get(), data.size());
    opj_stream_set_read_function(fStream.get(), ReadProc);
    opj_stream_set_skip_function(fStream.get(), SkipProc);
    opj_stream_set_seek_function(fStream.get(), SeekProc);
    opj_set_error_handler(fCodec.get(), ErrorProc, &fMem);
    opj_set_warning_handler(fCodec.get(), QuietProc, nullptr);
    opj_set_info_handler(fCodec.get(), QuietProc, nullptr);
    opj_dparameters_t params;
    opj_set_default_decoder_parameters(&params);
    if (!opj_setup_decoder(fCodec.get(), &params)) Fail("cannot set up the decoder");
    opj_image_t* image = nullptr;
    const bool ok = opj_read_header(fStream.get(), fCodec.get(), &image);
    fImage.reset(image);
    if (!ok || !fImage) Fail("cannot read the header");
    if (fImage->numcomps == 0 || !fImage->comps) Fail("no components");
    RefuseHtBlocks(data, jp2);
  }
  [[noreturn]] void Fail(const std::string& what) const { DecodeFail(fFormat, fMem.error.empty() ? what : fMem.error); }
  opj_image_t& Image() const { return *fImage; }
  // Resolution levels every component has.
  uint32_t Resolutions() const {
    opj_codestream_info_v2_t* info = opj_get_cstr_info(fCodec.get());
    uint32_t levels = 1;
    if (info && info->m_default_tile_info.tccp_info) {
      levels = 33;
      for (uint32_t c = 0; c < info->nbcomps; ++c)
        levels = std::min(levels, info->m_default_tile_info.tccp_info[c].numresolutions);
    }
    if (info) opj_destroy_cstr_info(&info);
    return std::max<uint32_t>(levels, 1);
  }
  void Decode(uint32_t reduce) {
    if (reduce > 0 && !opj_set_decoded_resolution_factor(fCodec.get(), reduce)) Fail("cannot reduce");
    if (!opj_decode(fCodec.get(), fStream.get(), fImage.get()) || !opj_end_decompress(fCodec.get(), fStream.get()))
      Fail("cannot decode");
  }

 private:
  // HT code blocks are announced by the capabilities in SIZ (Rsiz bit 14), but OpenJPEG decodes
  // them wherever the code-block style of a COD or COC asks for them: in the main header (as
  // OpenJPEG read it) or in a tile-part header.
  void RefuseHtBlocks(TPxBytes data, bool jp2) {
    const std::size_t start = jp2 ? FirstCodestream(data) : 0;
    if (start + 8 > data.size() || data[start] != 0xff || data[start + 1] != 0x4f || data[start + 2] != 0xff ||
        data[start + 3] != 0x51)
      Fail("no code stream");
    bool ht = (data[start + 6] & 0x40) != 0;
    opj_codestream_info_v2_t* info = opj_get_cstr_info(fCodec.get());
    if (info && info->m_default_tile_info.tccp_info)
      for (uint32_t c = 0; c < info->nbcomps; ++c) ht = ht || (info->m_default_tile_info.tccp_info[c].cblksty & 0x40) != 0;
    if (info) opj_destroy_cstr_info(&info);
    if (ht || HtBlocksInTileParts(data.subspan(start)))
      DecodeFail(fFormat, "HTJ2K (high-throughput) code streams are not supported");
  }

  const char* fFormat;
  // OpenJPEG holds this member's address, so a TJ2k must not be moved. It is declared before the
  // stream and codec so that it is destroyed after them.
  TMemory fMem;
  std::unique_ptr<opj_stream_t, TStreamFree> fStream;
  std::unique_ptr<opj_codec_t, TCodecFree> fCodec;
  std::unique_ptr<opj_image_t, TImageFree> fImage;
};

// The number of levels to drop for the options, at most Levels - 1.
uint32_t ReduceFor(const TIOParams& o, int64_t width, int64_t height, uint32_t levels) {
  const uint32_t most = levels - 1;
  // An explicit count is capped: 7 with 6 levels gives 5. Any negative value goes on to the search
  // for the box.
  if (o.J2000_Reduce >= 0) return std::min<uint32_t>(static_cast<uint32_t>(o.J2000_Reduce), most);
  int64_t tw = 0, th = 0;
  if (!FittedBoxSize(static_cast<int32_t>(width), static_cast<int32_t>(height), o.LoadToWidth, o.LoadToHeight, tw, th))
    return 0;
  uint32_t r = 0;
  while (r < most) {
    const int64_t step = int64_t{1} << (r + 1);
    // Tests the size after one more drop, rounded up as Reduced does in Decode. For 4000 x 3000
    // and a fitted box of 800 x 600, 2000 x 1500 and 1000 x 750 pass, 500 x 375 does not, and r
    // stays 2.
    if ((width + step - 1) / step < tw || (height + step - 1) / step < th) break;
    ++r;
  }
  return r;
}

// A component's sample as an unsigned value of its precision.
struct TComponent {
  const opj_image_comp_t* c;
  uint32_t prec;
  // Moves signed samples to start at zero: for 8 bits it is 128, so -128 ... 127 becomes 0 ...
  // 255. It is 0 for unsigned components.
  int32_t offset;
  uint32_t max;
  // The sample covering pixel (x, y) of the image area that starts at (X0, Y0): a component of a
  // coarser grid (dx, dy) has one sample every dx pixels, its first at its own x0.
  int32_t At(std::size_t x, std::size_t y, std::size_t X0, std::size_t Y0) const {
    // With dx = 2 and all origins 0, pixels 4 and 5 both read sample 2. The clamps on the next
    // lines keep the index inside the component at its edges.
    const std::size_t gx = (X0 + x) / c->dx, gy = (Y0 + y) / c->dy;
    const std::size_t cx = std::min<std::size_t>(c->w - 1, gx > c->x0 ? gx - c->x0 : 0);
    const std::size_t cy = std::min<std::size_t>(c->h - 1, gy > c->y0 ? gy - c->y0 : 0);
    // Added in 64 bits so that the sum cannot overflow before it is clamped to 0 ... max.
    const int64_t v = static_cast<int64_t>(c->data[cy * c->w + cx]) + offset;
    return static_cast<int32_t>(std::clamp<int64_t>(v, 0, max));
  }
};

// Deep samples lose their low bits; shallow ones are scaled with rounding, so that the largest
// value becomes 255: for 5 bits, 16 gives (4080 + 15) / 31 = 132.
uint8_t To8(uint32_t v, uint32_t prec) {
  if (prec == 8) return static_cast<uint8_t>(v);
  if (prec > 8) return static_cast<uint8_t>(v >> (prec - 8));
  const uint32_t max = (1u << prec) - 1;
  return static_cast<uint8_t>((v * 255 + max / 2) / max);
}
// Widened by repeating the top bits, so that the top byte is the sample's top 8 bits.
uint16_t To16(uint32_t v, uint32_t prec) {
  if (prec >= 16) return static_cast<uint16_t>(v >> (prec - 16));
  // Split off because 2 * prec - 16 below would be negative for fewer than 8 bits. Multiplying by
  // 257 repeats the byte: 0xAB becomes 0xABAB.
  if (prec <= 8) return static_cast<uint16_t>(To8(v, prec) * 257u);
  // For 12 bits, 0xABC becomes 0xABC0 | 0xA = 0xABCA, and 0xFFF becomes 0xFFFF.
  return static_cast<uint16_t>(v << (16 - prec) | v >> (2 * prec - 16));
}

class TJp2Decoder : public TPxFormatDecoder {
 public:
  TJp2Decoder(TIOFileType Id, bool Jp2, const char* Format) : fId(Id), fJp2(Jp2), fFormat(Format) {}
  TIOFileType FileType() const override { return fId; }
  bool Sniff(TPxBytes Data) const override {
    return fJp2 ? Data.size() >= 12 && std::memcmp(Data.data(), kJp2Signature, 12) == 0
                : Data.size() >= 4 && std::memcmp(Data.data(), kJ2kSignature, 4) == 0;
  }
  int32_t Count(TPxBytes Data) const override {
    TJ2k j(Data, fJp2, fFormat);
    return 1;
  }
  void Decode(TPxBytes Data, const TIOParams& Options, int32_t First, bool, TPxImageSink& Sink) const override {
    if (!Sniff(Data)) DecodeFail(fFormat, "not a JPEG 2000 file");
    TJ2k j(Data, fJp2, fFormat);
    if (First > 0) return;
    const opj_image_t& head = j.Image();
    const int64_t width = static_cast<int64_t>(head.x1) - head.x0, height = static_cast<int64_t>(head.y1) - head.y0;
    CheckImageSize(fFormat, width, height);
    for (uint32_t c = 0; c < head.numcomps; ++c)
      if (head.comps[c].prec < 1 || head.comps[c].prec > 31 || head.comps[c].dx == 0 || head.comps[c].dy == 0)
        DecodeFail(fFormat, "invalid component");
    const uint32_t reduce = ReduceFor(Options, width, height, j.Resolutions());
    j.Decode(reduce);
    const opj_image_t& img = j.Image();
    // The colour components and an alpha component, by the image's own marks where it has them.
    uint32_t n = img.numcomps;
    int32_t alphaIndex = -1;
    for (uint32_t c = 0; c < n; ++c)
      if (img.comps[c].alpha && alphaIndex < 0) alphaIndex = static_cast<int32_t>(c);
    const bool cmyk = img.color_space == OPJ_CLRSPC_CMYK && n >= 4;
    const uint32_t colourCount = cmyk ? 4 : n >= 3 && alphaIndex != 1 && alphaIndex != 2 ? 3 : 1;
    if (alphaIndex < 0 && !cmyk && n > colourCount && (n == 2 || n == 4)) alphaIndex = static_cast<int32_t>(colourCount);
    std::vector<TComponent> comps;
    for (uint32_t c = 0; c < n; ++c) {
      const opj_image_comp_t& ic = img.comps[c];
      if (!ic.data || ic.w == 0 || ic.h == 0) DecodeFail(fFormat, "component without data");
      const uint32_t prec = ic.prec;
      comps.push_back({&ic, prec, ic.sgnd ? int32_t(1) << (prec - 1) : 0, prec >= 31 ? 0x7fffffffu : (1u << prec) - 1});
    }
    // The image area at the decoded resolution; components of a coarser grid are spread over it.
    const auto Reduced = [&](uint32_t a) { return (static_cast<uint64_t>(a) + (uint64_t{1} << reduce) - 1) >> reduce; };
    const std::size_t w = static_cast<std::size_t>(Reduced(img.x1) - Reduced(img.x0));
    const std::size_t h = static_cast<std::size_t>(Reduced(img.y1) - Reduced(img.y0));
    if (w == 0 || h == 0) DecodeFail(fFormat, "empty image area");
    const std::size_t x0 = static_cast<std::size_t>(Reduced(img.x0)), y0 = static_cast<std::size_t>(Reduced(img.y0));
    const uint32_t prec = comps[0].prec;
    const bool wide = prec > 8 && !cmyk;
    // Without a stated colour space, three components whose second and third share a coarser grid
    // than a full-resolution first are luma and chroma: nobody subsamples R, G and B that way.
    const bool unstated = img.color_space == OPJ_CLRSPC_UNSPECIFIED || img.color_space == OPJ_CLRSPC_UNKNOWN;
    const opj_image_comp_t* ic = img.comps;
    const bool chromaGrid = n >= 3 && ic[0].dx == 1 && ic[0].dy == 1 && ic[1].dx == ic[2].dx && ic[1].dy == ic[2].dy &&
                            (ic[1].dx > 1 || ic[1].dy > 1);
    const bool sycc = (img.color_space == OPJ_CLRSPC_SYCC || img.color_space == OPJ_CLRSPC_EYCC || (unstated && chromaGrid)) &&
                      colourCount == 3;
    TPxRasterInfo info;
    info.Width = static_cast<int32_t>(w);
    info.Height = static_cast<int32_t>(h);
    info.HasAlpha = alphaIndex >= 0;
    info.Kind = cmyk ? TPxRasterKind::CMYK32
                : colourCount == 3 ? (wide ? TPxRasterKind::RGB48 : TPxRasterKind::BGR24)
                                   : (wide ? TPxRasterKind::Gray16 : TPxRasterKind::Gray8);
    TPxBitmap& bmp = Sink.Target(0);
    TPxBitmapTarget target(bmp, fFormat);
    target.Begin(info);
    for (std::size_t y = 0; y < h; ++y) {
      uint8_t* row = target.Row(static_cast<int32_t>(y));
      for (std::size_t x = 0; x < w; ++x) {
        uint32_t v[4] = {0, 0, 0, 0};
        for (uint32_t c = 0; c < colourCount; ++c) v[c] = static_cast<uint32_t>(comps[c].At(x, y, x0, y0));
        if (sycc) {
          const double yy = v[0], cb = double(v[1]) - double(1u << (comps[1].prec - 1)),
                       cr = double(v[2]) - double(1u << (comps[2].prec - 1));
          const double maxv = comps[0].max;
          v[0] = static_cast<uint32_t>(std::clamp(yy + static_cast<int32_t>(1.402 * cr), 0.0, maxv));
          v[1] = static_cast<uint32_t>(std::clamp(yy - static_cast<int32_t>(0.344 * cb + 0.714 * cr), 0.0, maxv));
          v[2] = static_cast<uint32_t>(std::clamp(yy + static_cast<int32_t>(1.772 * cb), 0.0, maxv));
        }
        if (cmyk) {
          for (uint32_t c = 0; c < 4; ++c) row[4 * x + c] = static_cast<uint8_t>(255 - To8(v[c], comps[c].prec));
        } else if (colourCount == 3) {
          if (wide) {
            const uint16_t s[3] = {To16(v[0], prec), To16(v[1], sycc ? prec : comps[1].prec),
                                   To16(v[2], sycc ? prec : comps[2].prec)};
            std::memcpy(row + 6 * x, s, 6);
          } else {
            row[3 * x] = To8(v[2], sycc ? prec : comps[2].prec);
            row[3 * x + 1] = To8(v[1], sycc ? prec : comps[1].prec);
            row[3 * x + 2] = To8(v[0], prec);
          }
        } else if (wide) {
          const uint16_t s = To16(v[0], prec);
          std::memcpy(row + 2 * x, &s, 2);
        } else {
          row[x] = To8(v[0], prec);
        }
      }
      if (alphaIndex >= 0) {
        const TComponent& a = comps[static_cast<std::size_t>(alphaIndex)];
        uint8_t* alpha = target.AlphaRow(static_cast<int32_t>(y));
        for (std::size_t x = 0; x < w; ++x) alpha[x] = To8(static_cast<uint32_t>(a.At(x, y, x0, y0)), a.prec);
      }
    }
    target.Finish();
    TIOParams facts = ImageFacts(Options, fId, 0, 1, bmp, static_cast<int32_t>(prec), static_cast<int32_t>(n));
    facts.OriginalWidth = static_cast<int32_t>(width);
    facts.OriginalHeight = static_cast<int32_t>(height);
    Sink.Done(0, facts);
  }

 private:
  TIOFileType fId;
  bool fJp2;
  const char* fFormat;
};

}  // namespace

const TPxFormatDecoder& Jp2Decoder() {
  static const TJp2Decoder d(ioJP2, true, "JPEG 2000");
  return d;
}

const TPxFormatDecoder& J2kDecoder() {
  static const TJp2Decoder d(ioJ2K, false, "JPEG 2000");
  return d;
}

}  // namespace pixmora
