// Camera raw files through LibRaw. Which picture loads is up to the options, in this order: the
// small EXIF thumbnail (RAW_GetExifThumbnail, where it still covers the display box), the
// embedded preview JPEG (RAW_GetEmbeddedJpeg, when it is at least RAW_EmbeddedJpegMinWidth x
// RAW_EmbeddedJpegMinHeight; decoded at the automatic JPEG scale with pxrlScaled), else the
// demosaiced sensor image, at half size with RAW_HalfSize. Every path gives px24RGB (or px8g for
// a gray preview). OriginalWidth/Height are the sensor image's size; the orientation is the
// camera's.
#include <libraw/libraw.h>

#include <cstring>
#include <memory>

#include "io/bitmap_target.h"
#include "io/file_formats.h"
#include "io/format_decoder.h"
#include "io/reader_module.h"

namespace pixmora {

namespace {

uint32_t Get16(const uint8_t* p, bool le) {
  return le ? static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 : static_cast<uint32_t>(p[0]) << 8 | p[1];
}
uint32_t Get32(const uint8_t* p, bool le) {
  return le ? Get16(p, true) | Get16(p + 2, true) << 16 : Get16(p, false) << 16 | Get16(p + 2, false);
}

// The JPEG thumbnail of the second directory of a TIFF-structured raw file (the EXIF thumbnail
// place), or empty.
TPxBytes SecondDirectoryJpeg(TPxBytes d) {
  if (d.size() < 8) return {};
  const bool le = d[0] == 'I' && d[1] == 'I';
  if (!le && !(d[0] == 'M' && d[1] == 'M')) return {};
  const auto Entries = [&](std::size_t ifd) -> std::size_t {
    return ifd + 2 <= d.size() ? Get16(&d[ifd], le) : 0;
  };
  std::size_t ifd0 = Get32(&d[4], le);
  const std::size_t n0 = Entries(ifd0);
  if (n0 == 0 || ifd0 + 2 + 12 * n0 + 4 > d.size()) return {};
  const std::size_t ifd1 = Get32(&d[ifd0 + 2 + 12 * n0], le);
  const std::size_t n1 = Entries(ifd1);
  if (n1 == 0 || ifd1 + 2 + 12 * n1 > d.size()) return {};
  std::size_t offset = 0, length = 0;
  for (std::size_t i = 0; i < n1; ++i) {
    const uint8_t* e = &d[ifd1 + 2 + 12 * i];
    const uint32_t tag = Get16(e, le), type = Get16(e + 2, le);
    const uint32_t value = type == 3 ? Get16(e + 8, le) : Get32(e + 8, le);
    if (tag == 0x201) offset = value;
    if (tag == 0x202) length = value;
  }
  if (offset == 0 || length < 4 || offset > d.size() || length > d.size() - offset) return {};
  const TPxBytes jpeg = d.subspan(offset, length);
  if (jpeg[0] != 0xff || jpeg[1] != 0xd8) return {};
  return jpeg;
}

// EXIF orientation of LibRaw's flip (bit 0 mirrors, bit 1 flips, bit 2 transposes).
int32_t OrientationOfFlip(int flip) {
  static constexpr int32_t kOrientation[8] = {1, 2, 4, 3, 5, 8, 6, 7};
  return kOrientation[flip & 7];
}

// Decodes a JPEG picture of the raw file into Bitmap, at the automatic scale when Scaled. False
// when the picture does not decode or comes out smaller than MinWidth x MinHeight.
bool LoadJpeg(TPxBytes jpeg, const TIOParams& o, bool scaled, int64_t minWidth, int64_t minHeight, TPxBitmap& bmp) {
  TIOParams j;
  j.JPEG_Scale = scaled ? ioJPEG_AUTOCALC : ioJPEG_FULLSIZE;
  j.JPEG_DCTMethod = o.JPEG_DCTMethod;
  j.LoadToWidth = o.LoadToWidth;
  j.LoadToHeight = o.LoadToHeight;
  TPxOneImageSink sink(bmp);
  try {
    JpegDecoder().Decode(jpeg, j, 0, true, sink);
  } catch (const EPxException&) {
    return false;
  }
  return sink.fDone && sink.fFacts.OriginalWidth >= minWidth && sink.fFacts.OriginalHeight >= minHeight;
}

struct TMemImageFree {
  void operator()(libraw_processed_image_t* p) const { LibRaw::dcraw_clear_mem(p); }
};

void QuietDataError(void*, const char*, int) {}

// Copies an 8-bit RGB or gray picture of LibRaw's into Bitmap.
void CopyPicture(const uint8_t* data, int32_t width, int32_t height, int32_t colours, TPxBitmap& bmp) {
  TPxRasterInfo info;
  info.Width = width;
  info.Height = height;
  info.Kind = colours == 1 ? TPxRasterKind::Gray8 : TPxRasterKind::BGR24;
  TPxBitmapTarget target(bmp, "RAW");
  target.Begin(info);
  const std::size_t w = static_cast<std::size_t>(width), stride = w * static_cast<std::size_t>(colours);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* s = data + stride * static_cast<std::size_t>(y);
    uint8_t* row = target.Row(y);
    if (colours == 1) {
      std::memcpy(row, s, w);
      continue;
    }
    for (std::size_t x = 0; x < w; ++x) {
      row[3 * x] = s[3 * x + 2];
      row[3 * x + 1] = s[3 * x + 1];
      row[3 * x + 2] = s[3 * x];
    }
  }
}

class TRawDecoder : public TPxFormatDecoder {
 public:
  TIOFileType FileType() const override { return ioRAW; }
  bool Sniff(TPxBytes Data) const override { return LooksLikeCameraRaw(Data); }
  int32_t Count(TPxBytes Data) const override {
    auto raw = Open(Data);
    return 1;
  }
  void Decode(TPxBytes Data, const TIOParams& Options, int32_t First, bool, TPxImageSink& Sink) const override {
    std::unique_ptr<LibRaw> raw = Open(Data);
    if (First > 0) return;
    // The sensor image's size and orientation, before processing changes them.
    const int32_t sensorW = raw->imgdata.sizes.width, sensorH = raw->imgdata.sizes.height;
    const int32_t orientation = OrientationOfFlip(raw->imgdata.sizes.flip);
    CheckImageSize("RAW", sensorW, sensorH);
    TPxBitmap& bmp = Sink.Target(0);
    int64_t fitW = 0, fitH = 0;
    const bool box = Options.AutoScaleImport &&
                     FittedBoxSize(sensorW, sensorH, Options.LoadToWidth, Options.LoadToHeight, fitW, fitH);
    bool done = false;
    if (Options.RAW_GetExifThumbnail) {
      const TPxBytes thumb = SecondDirectoryJpeg(Data);
      // The thumbnail serves only where it covers the fitted box, in either orientation.
      done = !thumb.empty() && LoadJpeg(thumb, Options, false, 1, 1, bmp) &&
             (!box || (bmp.Width() >= fitW && bmp.Height() >= fitH) || (bmp.Width() >= fitH && bmp.Height() >= fitW));
    }
    if (!done && Options.RAW_GetEmbeddedJpeg && raw->unpack_thumb() == LIBRAW_SUCCESS) {
      const libraw_thumbnail_t& t = raw->imgdata.thumbnail;
      const int64_t minW = Options.RAW_EmbeddedJpegMinWidth, minH = Options.RAW_EmbeddedJpegMinHeight;
      if (t.tformat == LIBRAW_THUMBNAIL_JPEG && t.thumb && t.tlength > 0 && (t.twidth == 0 || t.twidth >= minW) &&
          (t.theight == 0 || t.theight >= minH)) {
        done = LoadJpeg(TPxBytes(reinterpret_cast<const uint8_t*>(t.thumb), t.tlength), Options,
                        Options.RAW_EmbeddedJpegLoading == pxrlScaled, minW, minH, bmp);
      } else if (t.tformat == LIBRAW_THUMBNAIL_BITMAP && t.thumb && t.twidth >= minW && t.theight >= minH &&
                 (t.tcolors == 1 || t.tcolors == 3) &&
                 static_cast<uint64_t>(t.twidth) * t.theight * static_cast<uint64_t>(t.tcolors) <= t.tlength) {
        CheckImageSize("RAW", t.twidth, t.theight);
        CopyPicture(reinterpret_cast<const uint8_t*>(t.thumb), t.twidth, t.theight, t.tcolors, bmp);
        done = true;
      }
    }
    // Half size only where it still covers the fitted box.
    if (!done) Demosaic(*raw, Options.RAW_HalfSize && (!box || (sensorW / 2 >= fitW && sensorH / 2 >= fitH)), bmp);
    TIOParams facts = ImageFacts(Options, ioRAW, 0, 1, bmp, 8, bmp.PixelFormat() == px8g ? 1 : 3);
    facts.OriginalWidth = sensorW;
    facts.OriginalHeight = sensorH;
    facts.Orientation = orientation;
    Sink.Done(0, facts);
  }

 private:
  static std::unique_ptr<LibRaw> Open(TPxBytes Data) {
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    raw->set_dataerror_handler(QuietDataError, nullptr);
    // LibRaw's own buffers stay within what the largest sensors need.
    raw->imgdata.params.max_raw_memory_mb = 1024;
    const int rc = raw->open_buffer(const_cast<uint8_t*>(Data.data()), Data.size());
    if (rc != LIBRAW_SUCCESS) DecodeFail("RAW", libraw_strerror(rc));
    const libraw_image_sizes_t& s = raw->imgdata.sizes;
    CheckImageSize("RAW", s.raw_width, s.raw_height);
    return raw;
  }

  static void Demosaic(LibRaw& raw, bool half, TPxBitmap& bmp) {
    libraw_output_params_t& p = raw.imgdata.params;
    p.half_size = half ? 1 : 0;
    p.use_camera_wb = 1;
    p.output_bps = 8;
    p.user_flip = 0;  // the orientation is applied by the loader, on request
    int rc = raw.unpack();
    if (rc == LIBRAW_SUCCESS) rc = raw.dcraw_process();
    if (rc != LIBRAW_SUCCESS) DecodeFail("RAW", libraw_strerror(rc));
    int err = 0;
    std::unique_ptr<libraw_processed_image_t, TMemImageFree> img(raw.dcraw_make_mem_image(&err));
    if (!img || err != LIBRAW_SUCCESS) DecodeFail("RAW", img ? libraw_strerror(err) : "out of memory");
    if (img->type != LIBRAW_IMAGE_BITMAP || img->bits != 8 || (img->colors != 1 && img->colors != 3))
      DecodeFail("RAW", "unexpected output layout");
    CheckImageSize("RAW", img->width, img->height);
    CopyPicture(img->data, img->width, img->height, img->colors, bmp);
  }
};

}  // namespace
}  // namespace pixmora

PIXMORA_READER_ENTRY(raw, pixmora::TRawDecoder)
