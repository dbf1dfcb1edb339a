// HEIF files (HEIC, AVIF and their sequences' still images) through libheif: every top-level
// image is an image of the file. 8-bit images come out as px24RGB, deeper ones as px48RGB, alpha
// in the companion. For a display box the stored thumbnail serves when it still covers the
// fitted box. The file's rotation and mirroring (irot, imir) are applied when
// EnableAdjustOrientation asks; they are part of the image's description, so the facts record no
// further orientation.
#include <libheif/heif.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "image/global_settings.h"
#include "io/bitmap_target.h"
#include "io/colour_management.h"
#include "io/file_formats.h"
#include "io/format_decoder.h"
#include "io/reader_module.h"

namespace pixmora {

namespace {

// The image's ICC profile ('prof' or 'rICC'; an nclx description is not one), or empty.
std::vector<uint8_t> Iccp(const heif_image_handle* handle) {
  const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
  if (type != heif_color_profile_type_prof && type != heif_color_profile_type_rICC) return {};
  const std::size_t size = heif_image_handle_get_raw_color_profile_size(handle);
  if (size == 0 || size > kPxMaxIccProfileBytes) return {};
  std::vector<uint8_t> icc(size);
  if (heif_image_handle_get_raw_color_profile(handle, icc.data()).code != heif_error_Ok) return {};
  return icc;
}

struct TContextFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct THandleFree {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct TImageFree {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
struct TOptionsFree {
  void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};
using THandle = std::unique_ptr<heif_image_handle, THandleFree>;

void Check(const heif_error& e) {
  if (e.code != heif_error_Ok) DecodeFail("HEIF", e.message ? e.message : "cannot decode");
}

uint32_t Be(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

// Reads the bits of an H.265 parameter set (emulation prevention bytes taken out).
class TBits {
 public:
  explicit TBits(TPxBytes nal) {
    for (std::size_t i = 0; i < nal.size(); ++i) {
      if (i >= 2 && nal[i] == 3 && nal[i - 1] == 0 && nal[i - 2] == 0 && fBytes.size() >= 2 &&
          fBytes[fBytes.size() - 1] == 0 && fBytes[fBytes.size() - 2] == 0)
        continue;
      fBytes.push_back(nal[i]);
    }
  }
  uint32_t Bit() {
    if (fPos >= fBytes.size() * 8) throw EPxException("HEIF: truncated parameter set");
    const uint32_t b = fBytes[fPos / 8] >> (7 - fPos % 8) & 1;
    ++fPos;
    return b;
  }
  uint32_t Bits(int n) {
    uint32_t v = 0;
    while (n-- > 0) v = v << 1 | Bit();
    return v;
  }
  uint64_t Golomb() {
    int zeros = 0;
    while (Bit() == 0)
      if (++zeros > 32) throw EPxException("HEIF: bad parameter set");
    return ((uint64_t{1} << zeros) - 1) + Bits(zeros);
  }

 private:
  std::vector<uint8_t> fBytes;
  std::size_t fPos = 0;
};

// The picture size an H.265 sequence parameter set codes.
std::pair<uint64_t, uint64_t> SpsSize(TPxBytes nal) {
  TBits b(nal);
  b.Bits(16 + 4);  // NAL unit header, sps_video_parameter_set_id
  const uint32_t subLayers = b.Bits(3);
  b.Bits(1 + 96);  // temporal id nesting, the general profile, tier and level
  std::vector<std::pair<uint32_t, uint32_t>> present;
  for (uint32_t i = 0; i < subLayers; ++i) present.emplace_back(b.Bit(), b.Bit());
  if (subLayers > 0) b.Bits(2 * static_cast<int>(8 - subLayers));
  for (const auto& [profile, level] : present) b.Bits((profile ? 88 : 0) + (level ? 8 : 0));
  b.Golomb();  // sps_seq_parameter_set_id
  if (b.Golomb() == 3) b.Bit();  // chroma_format_idc, separate_colour_plane_flag
  const uint64_t w = b.Golomb();
  return {w, b.Golomb()};
}

// What the item properties of a HEIF file declare: the largest image size (ispe) and the
// picture sizes of the H.265 parameter sets (hvcC).
struct TDeclared {
  uint64_t width = 0, height = 0;
  std::vector<std::pair<uint64_t, uint64_t>> coded;
};

void ScanBoxes(TPxBytes d, TDeclared& out, int depth) {
  std::size_t pos = 0;
  while (depth < 4 && d.size() - pos >= 8) {
    uint64_t size = Be(&d[pos], 4);
    std::size_t head = 8;
    if (size == 1 && d.size() - pos >= 16) {
      size = static_cast<uint64_t>(Be(&d[pos + 8], 4)) << 32 | Be(&d[pos + 12], 4);
      head = 16;
    } else if (size == 0) {
      size = d.size() - pos;
    }
    if (size < head || size > d.size() - pos) return;
    const TPxBytes body = d.subspan(pos + head, static_cast<std::size_t>(size) - head);
    const auto Is = [&](const char* t) { return std::memcmp(&d[pos + 4], t, 4) == 0; };
    if (Is("meta") && body.size() >= 4) {
      ScanBoxes(body.subspan(4), out, depth + 1);
    } else if (Is("iprp") || Is("ipco")) {
      ScanBoxes(body, out, depth + 1);
    } else if (Is("ispe") && body.size() >= 12) {
      out.width = std::max<uint64_t>(out.width, Be(&body[4], 4));
      out.height = std::max<uint64_t>(out.height, Be(&body[8], 4));
    } else if (Is("hvcC") && body.size() >= 23) {
      std::size_t p = 23;
      for (uint32_t a = 0, arrays = body[22]; a < arrays && body.size() - p >= 3; ++a) {
        const uint32_t type = body[p] & 0x3F, count = Be(&body[p + 1], 2);
        p += 3;
        for (uint32_t n = 0; n < count && body.size() - p >= 2; ++n) {
          const std::size_t len = Be(&body[p], 2);
          if (body.size() - p - 2 < len) break;
          if (type == 33) out.coded.push_back(SpsSize(body.subspan(p + 2, len)));
          p += 2 + len;
        }
      }
    }
    pos += static_cast<std::size_t>(size);
  }
}

// The library allocates a coded picture at the size its parameter set gives, whatever the item
// declares: such sizes are checked before anything is decoded.
void CheckCodedSizes(TPxBytes data) {
  TDeclared declared;
  ScanBoxes(data, declared, 0);
  for (const auto& [w, h] : declared.coded) {
    CheckImageSize("HEIF", static_cast<int64_t>(std::min<uint64_t>(w, INT32_MAX)),
                   static_cast<int64_t>(std::min<uint64_t>(h, INT32_MAX)));
    // A coded picture is the image rounded up to whole coding blocks of at most 64 pixels.
    if (w > declared.width + 64 || h > declared.height + 64)
      DecodeFail("HEIF", "a coded picture of " + std::to_string(w) + "x" + std::to_string(h) +
                             " is larger than any image the file declares");
    // The decoder's pictures (luma and chroma, and those it keeps for reference) and the
    // converted image.
    CheckLoadMemory("HEIF", static_cast<int64_t>(w * h) * 6, "decoding its coded picture");
  }
}

class THeif {
 public:
  explicit THeif(TPxBytes data) {
    CheckCodedSizes(data);
    fContext.reset(heif_context_alloc());
    if (!fContext) DecodeFail("HEIF", "out of memory");
    // The library's own bound on image sides, from the same limit.
    const int64_t maxPixels = PxGlobalSettings().MaxImagePixels;
    heif_context_set_maximum_image_size_limit(
        fContext.get(), static_cast<int>(std::min<int64_t>(maxPixels > 0 ? maxPixels : INT32_MAX / 8, INT32_MAX / 8)));
    const heif_error read = heif_context_read_from_memory_without_copy(fContext.get(), data.data(), data.size(), nullptr);
    if (read.subcode == heif_suberror_Security_limit_exceeded)
      DecodeFail("HEIF", std::string(read.message ? read.message : "too large") + " (a side of at most MaxImagePixels, " +
                             std::to_string(maxPixels) + ")");
    Check(read);
    const int n = heif_context_get_number_of_top_level_images(fContext.get());
    if (n <= 0) DecodeFail("HEIF", "no images");
    fIds.resize(static_cast<std::size_t>(n));
    heif_context_get_list_of_top_level_image_IDs(fContext.get(), fIds.data(), n);
  }
  int32_t Count() const { return static_cast<int32_t>(fIds.size()); }
  THandle Handle(int32_t i) const {
    heif_image_handle* h = nullptr;
    Check(heif_context_get_image_handle(fContext.get(), fIds[static_cast<std::size_t>(i)], &h));
    return THandle(h);
  }

 private:
  std::unique_ptr<heif_context, TContextFree> fContext;
  std::vector<heif_item_id> fIds;
};

// The stored thumbnail of Handle that covers the box FitW x FitH, smallest first; null if none.
THandle Thumbnail(heif_image_handle* handle, int64_t fitW, int64_t fitH) {
  const int n = heif_image_handle_get_number_of_thumbnails(handle);
  if (n <= 0) return nullptr;
  std::vector<heif_item_id> ids(static_cast<std::size_t>(n));
  heif_image_handle_get_list_of_thumbnail_IDs(handle, ids.data(), n);
  THandle best;
  for (const heif_item_id id : ids) {
    heif_image_handle* t = nullptr;
    if (heif_image_handle_get_thumbnail(handle, id, &t).code != heif_error_Ok) continue;
    THandle th(t);
    const int w = heif_image_handle_get_width(t), h = heif_image_handle_get_height(t);
    if (w < fitW || h < fitH) continue;
    if (!best || w < heif_image_handle_get_width(best.get())) best = std::move(th);
  }
  return best;
}

// Decodes Handle into Bitmap; returns the stored bit depth.
int32_t DecodeHandle(heif_image_handle* handle, bool orient, TPxBitmap& bmp) {
  CheckImageSize("HEIF", heif_image_handle_get_width(handle), heif_image_handle_get_height(handle));
  const bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
  const int bits = heif_image_handle_get_luma_bits_per_pixel(handle);
  const bool wide = bits > 8;
  const heif_chroma chroma = wide ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                  : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
  std::unique_ptr<heif_decoding_options, TOptionsFree> options(heif_decoding_options_alloc());
  if (!options) DecodeFail("HEIF", "out of memory");
  options->ignore_transformations = orient ? 0 : 1;
  heif_image* raw = nullptr;
  Check(heif_decode_image(handle, &raw, heif_colorspace_RGB, chroma, options.get()));
  std::unique_ptr<heif_image, TImageFree> img(raw);
  const int w = heif_image_get_width(img.get(), heif_channel_interleaved);
  const int h = heif_image_get_height(img.get(), heif_channel_interleaved);
  int stride = 0;
  const uint8_t* data = heif_image_get_plane_readonly(img.get(), heif_channel_interleaved, &stride);
  if (!data || w <= 0 || h <= 0) DecodeFail("HEIF", "no pixels decoded");
  const int depth = wide ? heif_image_get_bits_per_pixel_range(img.get(), heif_channel_interleaved) : 8;
  if (depth < 9 && wide) DecodeFail("HEIF", "unexpected sample depth");
  const std::size_t samples = alpha ? 4 : 3;
  if (static_cast<std::size_t>(stride) < static_cast<std::size_t>(w) * samples * (wide ? 2 : 1))
    DecodeFail("HEIF", "unexpected row layout");
  TPxRasterInfo info;
  info.Width = w;
  info.Height = h;
  info.Kind = wide ? TPxRasterKind::RGB48 : TPxRasterKind::BGR24;
  info.HasAlpha = alpha;
  TPxBitmapTarget target(bmp, "HEIF");
  target.Begin(info);
  const uint32_t shift = static_cast<uint32_t>(16 - std::min(depth, 16));
  // Samples of fewer than 16 bits widened by repeating their top bits.
  const auto Widen = [&](uint32_t v) {
    return static_cast<uint16_t>(v << shift | v >> (static_cast<uint32_t>(depth) - shift));
  };
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = data + static_cast<std::size_t>(stride) * static_cast<std::size_t>(y);
    uint8_t* row = target.Row(y);
    uint8_t* a = alpha ? target.AlphaRow(y) : nullptr;
    for (std::size_t x = 0; x < static_cast<std::size_t>(w); ++x) {
      if (wide) {
        uint16_t v[4];
        std::memcpy(v, s + 2 * samples * x, 2 * samples);
        const uint16_t out[3] = {Widen(v[0]), Widen(v[1]), Widen(v[2])};
        std::memcpy(row + 6 * x, out, 6);
        if (a) a[x] = static_cast<uint8_t>(Widen(v[3]) >> 8);
      } else {
        const uint8_t* p = s + samples * x;
        row[3 * x] = p[2];
        row[3 * x + 1] = p[1];
        row[3 * x + 2] = p[0];
        if (a) a[x] = p[3];
      }
    }
  }
  target.Finish();
  return bits;
}

class THeifDecoder : public TPxFormatDecoder {
 public:
  THeifDecoder() { heif_init(nullptr); }
  TIOFileType FileType() const override { return ioHEIF; }
  bool Sniff(TPxBytes Data) const override { return LooksLikeHeif(Data); }
  int32_t Count(TPxBytes Data) const override { return THeif(Data).Count(); }
  void Decode(TPxBytes Data, const TIOParams& Options, int32_t First, bool Single, TPxImageSink& Sink) const override {
    const THeif heif(Data);
    const int32_t count = heif.Count();
    TPxLoadPixels load("HEIF");
    for (int32_t i = First; i < count; ++i) {
      THandle handle = heif.Handle(i);
      const int32_t width = heif_image_handle_get_width(handle.get()), height = heif_image_handle_get_height(handle.get());
      CheckImageSize("HEIF", width, height);
      load.Add(width, height);
      TPxBitmap& bmp = Sink.Target(i);
      int64_t fitW = 0, fitH = 0;
      THandle thumb;
      if (Options.AutoScaleImport && FittedBoxSize(width, height, Options.LoadToWidth, Options.LoadToHeight, fitW, fitH))
        thumb = Thumbnail(handle.get(), fitW, fitH);
      int32_t bits = 0;
      bool done = false;
      if (thumb) {
        try {
          bits = DecodeHandle(thumb.get(), Options.EnableAdjustOrientation, bmp);
          done = true;
        } catch (const EPxException&) {
          // A broken thumbnail: the image itself serves instead.
        }
      }
      if (!done) bits = DecodeHandle(handle.get(), Options.EnableAdjustOrientation, bmp);
      AttachIccProfile(bmp, Iccp(handle.get()));
      const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
      TIOParams facts = ImageFacts(Options, ioHEIF, i, count, bmp, bits, alpha ? 4 : 3);
      facts.OriginalWidth = width;
      facts.OriginalHeight = height;
      if (!Sink.Done(i, facts) || Single) return;
    }
  }
};

}  // namespace
}  // namespace pixmora

PIXMORA_READER_ENTRY(heif, pixmora::THeifDecoder)
