// HEIF files (HEIC, AVIF and their sequences' still images) through libheif: every top-level
// image is an image of the file. 8-bit images come out as px24RGB, deeper ones as px48RGB, alpha
// in the companion. For a display box the stored thumbnail serves when it still covers the
// fitted box. The file's rotation and mirroring (irot, imir) are applied when
// EnableAdjustOrientation asks; they are part of the image's description, so the facts record no
// further orientation.
#include <libheif/heif.h>

#include <cstring>
#include <memory>
#include <vector>

#include "io/bitmap_target.h"
#include "io/file_formats.h"
#include "io/format_decoder.h"

namespace pixmora {

namespace {

// Opens a HEIF container held in memory and turns its images into bitmaps through libheif. Decode
// builds a THeif over the data, takes one handle per image, lets Thumbnail look for a smaller
// picture when a display box is set, and gives the chosen handle to DecodeHandle, which asks
// libheif for interleaved RGB and copies it row by row into the target. The libheif objects made
// on the way sit in unique_ptrs with deleters like this one, so a failure raised halfway still
// releases them.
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

// libheif reports failure by return value; this turns it into the decoder's own failure. The
// message pointer may be null, hence the fallback text.
void Check(const heif_error& e) {
  if (e.code != heif_error_Ok) DecodeFail("HEIF", e.message ? e.message : "cannot decode");
}

class THeif {
 public:
  explicit THeif(TPxBytes data) {
    fContext.reset(heif_context_alloc());
    if (!fContext) DecodeFail("HEIF", "out of memory");
    // The context goes on reading from the caller's bytes, so they must outlive this object and
    // the decoding done through its handles.
    Check(heif_context_read_from_memory_without_copy(fContext.get(), data.data(), data.size(), nullptr));
    const int n = heif_context_get_number_of_top_level_images(fContext.get());
    if (n <= 0) DecodeFail("HEIF", "no images");
    // The list call fills a buffer that the caller provides, so fIds must have its full size
    // first.
    fIds.resize(static_cast<std::size_t>(n));
    heif_context_get_list_of_top_level_image_IDs(fContext.get(), fIds.data(), n);
  }
  int32_t Count() const { return static_cast<int32_t>(fIds.size()); }
  // The index is not checked here: i must lie in 0 ... Count() - 1. The returned handle belongs to
  // the caller.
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
    // A thumbnail is only a shortcut, so one that cannot be opened is passed over instead of
    // failing the image.
    if (heif_image_handle_get_thumbnail(handle, id, &t).code != heif_error_Ok) continue;
    THandle th(t);
    const int w = heif_image_handle_get_width(t), h = heif_image_handle_get_height(t);
    // Both sides must reach the box, since a smaller picture would have to be enlarged. For a 200
    // x 150 box, 160 x 120 is passed over, and of 640 x 480 and 320 x 240 the latter wins. With
    // equal widths the earlier one stays.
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
  // The interleaved layouts put all samples of a pixel side by side in one plane, so the copy loop
  // below needs a single pointer and stride. The deep layouts use two bytes per sample, low byte
  // first.
  const heif_chroma chroma = wide ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                  : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
  std::unique_ptr<heif_decoding_options, TOptionsFree> options(heif_decoding_options_alloc());
  if (!options) DecodeFail("HEIF", "out of memory");
  options->ignore_transformations = orient ? 0 : 1;
  heif_image* raw = nullptr;
  Check(heif_decode_image(handle, &raw, heif_colorspace_RGB, chroma, options.get()));
  std::unique_ptr<heif_image, TImageFree> img(raw);
  // The size comes from the decoded image, not the handle, because it has to match the plane that
  // is about to be read.
  const int w = heif_image_get_width(img.get(), heif_channel_interleaved);
  const int h = heif_image_get_height(img.get(), heif_channel_interleaved);
  int stride = 0;
  const uint8_t* data = heif_image_get_plane_readonly(img.get(), heif_channel_interleaved, &stride);
  if (!data || w <= 0 || h <= 0) DecodeFail("HEIF", "no pixels decoded");
  const int depth = wide ? heif_image_get_bits_per_pixel_range(img.get(), heif_channel_interleaved) : 8;
  // Widen shifts right by depth - shift, which would wrap below zero for depths under 8. From 9
  // bits up the difference is at least 2.
  if (depth < 9 && wide) DecodeFail("HEIF", "unexpected sample depth");
  const std::size_t samples = alpha ? 4 : 3;
  // Guards the reads in the loop: a row must hold every sample. 100 pixels of 16-bit RGBA need 100
  // * 4 * 2 = 800 bytes.
  if (static_cast<std::size_t>(stride) < static_cast<std::size_t>(w) * samples * (wide ? 2 : 1))
    DecodeFail("HEIF", "unexpected row layout");
  TPxRasterInfo info;
  info.Width = w;
  info.Height = h;
  info.Kind = wide ? TPxRasterKind::RGB48 : TPxRasterKind::BGR24;
  info.HasAlpha = alpha;
  TPxBitmapTarget target(bmp, "HEIF");
  target.Begin(info);
  // At 10 bits the shift is 6, and Widen(1023) gives 65472 | 63 = 65535, so full white stays full
  // white; a plain shift would stop at 65472. At 16 bits the shift is 0 and the value is
  // unchanged.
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
        // v[3] is filled only when there is alpha, and is read only then. memcpy is used since the
        // byte rows promise no alignment for uint16_t.
        uint16_t v[4];
        std::memcpy(v, s + 2 * samples * x, 2 * samples);
        const uint16_t out[3] = {Widen(v[0]), Widen(v[1]), Widen(v[2])};
        std::memcpy(row + 6 * x, out, 6);
        // The companion holds 8 bits, so the top byte of the widened alpha is kept: 512 of 10 bits
        // widens to 32800 and gives 128.
        if (a) a[x] = static_cast<uint8_t>(Widen(v[3]) >> 8);
      } else {
        const uint8_t* p = s + samples * x;
        // 8-bit rows are stored blue first, so red and blue change places; the 16-bit branch keeps
        // the RGB order.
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
  bool Sniff(TPxBytes Data) const override {
    // The first box has a 4-byte size, then its type "ftyp" at offset 4, then the 4-byte major
    // brand: 12 bytes at least.
    if (Data.size() < 12 || std::memcmp(&Data[4], "ftyp", 4) != 0) return false;
    // Capping the length at 64 KiB also keeps the cast to int in range for huge files.
    const heif_filetype_result r = heif_check_filetype(Data.data(), static_cast<int>(std::min<std::size_t>(Data.size(), 1 << 16)));
    return r == heif_filetype_yes_supported || r == heif_filetype_yes_unsupported;
  }
  int32_t Count(TPxBytes Data) const override { return THeif(Data).Count(); }
  void Decode(TPxBytes Data, const TIOParams& Options, int32_t First, bool Single, TPxImageSink& Sink) const override {
    const THeif heif(Data);
    const int32_t count = heif.Count();
    for (int32_t i = First; i < count; ++i) {
      THandle handle = heif.Handle(i);
      const int32_t width = heif_image_handle_get_width(handle.get()), height = heif_image_handle_get_height(handle.get());
      CheckImageSize("HEIF", width, height);
      TPxBitmap& bmp = Sink.Target(i);
      int64_t fitW = 0, fitH = 0;
      THandle thumb;
      // Without a display box thumb stays null and the image itself is decoded.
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
      // Reached without a usable thumbnail or after its decoding failed; the second attempt begins
      // the same bitmap anew.
      if (!done) bits = DecodeHandle(handle.get(), Options.EnableAdjustOrientation, bmp);
      const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
      TIOParams facts = ImageFacts(Options, ioHEIF, i, count, bmp, bits, alpha ? 4 : 3);
      // bmp may hold just the thumbnail, so the size is set from the main image: 4000 x 3000 read
      // through a 320 x 240 thumbnail still reports 4000 x 3000.
      facts.OriginalWidth = width;
      facts.OriginalHeight = height;
      if (!Sink.Done(i, facts) || Single) return;
    }
  }
};

}  // namespace

// The decoder is built on the first call, which is also when heif_init runs.
const TPxFormatDecoder& HeifDecoder() {
  static const THeifDecoder d;
  return d;
}

}  // namespace pixmora
