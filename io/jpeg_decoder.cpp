// JPEG: baseline, progressive and arithmetic-coded files, gray, colour, CMYK and YCCK, decoded
// at 1/1 ... 1/8 as the loading options ask, or the EXIF thumbnail instead; the further images
// of a multi-picture (MPO) file follow the first.
#include <cstring>
#include <vector>

#include <libexif/exif-data.h>

#include "image/global_settings.h"
#include "io/bitmap_target.h"
#include "io/colour_management.h"
#include "io/format_decoder.h"
#include "platform/jpeg_codec.h"

namespace pixmora {

namespace {

uint32_t Get(const uint8_t* p, int n, bool le) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v |= static_cast<uint32_t>(p[le ? i : n - 1 - i]) << (8 * i);
  return v;
}

// The byte ranges of the images of a multi-picture file, the first one included. A plain JPEG
// gives one range: the whole data.
std::vector<TPxBytes> PictureRanges(TPxBytes data) {
  std::vector<TPxBytes> out{data};
  const uint8_t* d = data.data();
  const std::size_t n = data.size();
  std::size_t pos = 2;
  while (pos + 4 <= n) {
    if (d[pos] != 0xFF) break;
    const uint8_t marker = d[pos + 1];
    if (marker == 0xFF) {
      ++pos;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) break;  // image data or end: no MP header before it
    const std::size_t len = static_cast<std::size_t>(d[pos + 2] << 8 | d[pos + 3]);
    if (len < 2 || pos + 2 + len > n) break;
    const uint8_t* seg = d + pos + 4;
    const std::size_t segLen = len - 2;
    if (marker == 0xE2 && segLen >= 12 && std::memcmp(seg, "MPF\0", 4) == 0) {
      // The MP header is a TIFF structure; offsets count from its first byte.
      const uint8_t* t = seg + 4;
      const std::size_t tn = segLen - 4;
      const std::size_t base = pos + 8;
      bool le;
      if (t[0] == 'I' && t[1] == 'I') le = true;
      else if (t[0] == 'M' && t[1] == 'M') le = false;
      else break;
      const uint32_t ifd = Get(t + 4, 4, le);
      if (ifd > tn || tn - ifd < 2) break;
      const uint32_t count = Get(t + ifd, 2, le);
      uint32_t entries = 0, entriesOffset = 0;
      for (uint32_t i = 0; i < count; ++i) {
        const std::size_t e = ifd + 2 + 12 * static_cast<std::size_t>(i);
        if (e + 12 > tn) break;
        const uint32_t tag = Get(t + e, 2, le);
        if (tag == 0xB002) {
          entries = Get(t + e + 4, 4, le) / 16;
          entriesOffset = Get(t + e + 8, 4, le);
        }
      }
      if (entriesOffset > tn) break;
      for (uint32_t i = 1; i < entries && entriesOffset + 16 * (i + 1) <= tn; ++i) {
        const uint8_t* e = t + entriesOffset + 16 * i;
        const uint32_t size = Get(e + 4, 4, le);
        const uint32_t offset = Get(e + 8, 4, le);
        if (offset == 0 || base + offset >= n || size > n - (base + offset)) continue;
        const TPxBytes pic = data.subspan(base + offset, size);
        if (LooksLikeJpeg(pic.data(), pic.size())) out.push_back(pic);
      }
      break;
    }
    pos += 2 + len;
  }
  return out;
}

// The EXIF thumbnail (a JPEG) inside the TIFF structure of an EXIF segment, or empty.
std::vector<uint8_t> ExifThumbnail(const std::vector<uint8_t>& tiff) {
  std::vector<uint8_t> out;
  if (tiff.empty()) return out;
  std::vector<uint8_t> app1(6 + tiff.size());
  std::memcpy(app1.data(), "Exif\0\0", 6);
  std::memcpy(app1.data() + 6, tiff.data(), tiff.size());
  ExifData* ed = exif_data_new();
  if (!ed) return out;
  exif_data_unset_option(ed, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_load_data(ed, app1.data(), static_cast<unsigned int>(app1.size()));
  if (ed->data && ed->size > 0) out.assign(ed->data, ed->data + ed->size);
  exif_data_unref(ed);
  return out;
}

TPxJpegDct DctOf(TIOJPEGDCTMethod m) {
  return m == ioJPEG_IFAST ? TPxJpegDct::IntegerFast : m == ioJPEG_FLOAT ? TPxJpegDct::Float : TPxJpegDct::IntegerSlow;
}

// Decodes one JPEG stream, its header read, into Bitmap at the scale the options give for its size.
void DecodeStream(TPxJpegReader& reader, const TIOParams& options, TPxBitmap& bitmap) {
  const TPxJpegHeader& h = reader.ReadHeader();
  CheckImageSize("JPEG", h.Width, h.Height);
  CheckLoadMemory("JPEG", h.CoefficientBytes, "the coefficients of its scans");
  const int32_t f = JpegScaleDenominator(options.JPEG_Scale, h.Width, h.Height, options.LoadToWidth, options.LoadToHeight);
  TPxBitmapTarget target(bitmap, "JPEG");
  // A scan visits each block (64 pixels) of its components: a quarter of the budget in blocks
  // leaves room for any encoder's script over the largest image (a gigapixel in 14 scans of its
  // components), while thousands of empty scans over a huge one are cut short.
  reader.SetMaxScanBlocks(PxGlobalSettings().MaxLoadPixels / 4, "a quarter of MaxLoadPixels");
  reader.Decode(target, f, DctOf(options.JPEG_DCTMethod), 0);
  AttachIccProfile(bitmap, h.Icc);
}

class TJpegDecoder : public TPxFormatDecoder {
 public:
  TIOFileType FileType() const override { return ioJPEG; }
  bool Sniff(TPxBytes Data) const override { return LooksLikeJpeg(Data.data(), Data.size()); }
  int32_t Count(TPxBytes Data) const override {
    TPxJpegReader reader(Data.data(), Data.size());
    reader.ReadHeader();
    return static_cast<int32_t>(PictureRanges(Data).size());
  }
  void Decode(TPxBytes Data, const TIOParams& Options, int32_t First, bool Single, TPxImageSink& Sink) const override {
    if (!LooksLikeJpeg(Data.data(), Data.size())) DecodeFail("JPEG", "not a JPEG file");
    const std::vector<TPxBytes> pictures = PictureRanges(Data);
    const int32_t count = static_cast<int32_t>(pictures.size());
    TPxLoadPixels load("JPEG");
    for (int32_t i = First; i < count; ++i) {
      TPxBitmap& bmp = Sink.Target(i);
      TIOParams facts = Options;
      facts.FileType = ioJPEG;
      facts.ImageIndex = i;
      facts.ImageCount = count;
      const TPxBytes pic = pictures[static_cast<std::size_t>(i)];
      TPxJpegReader reader(pic.data(), pic.size());
      const TPxJpegHeader& h = reader.ReadHeader();
      bool done = false;
      if (Options.JPEG_GetExifThumbnail) {
        const std::vector<uint8_t> thumb = ExifThumbnail(h.Exif);
        if (!thumb.empty() && LooksLikeJpeg(thumb.data(), thumb.size())) {
          try {
            TPxJpegReader thumbReader(thumb.data(), thumb.size());
            DecodeStream(thumbReader, Options, bmp);
            // The camera's small rendering of the same picture: the main image's profile describes
            // it when it brings none of its own.
            if (bmp.ColorProfile().empty()) AttachIccProfile(bmp, h.Icc);
            done = true;
          } catch (const std::exception&) {
            // A broken thumbnail: the main image serves instead.
          }
        }
      }
      if (!done) DecodeStream(reader, Options, bmp);
      facts.Width = bmp.Width();
      facts.Height = bmp.Height();
      facts.OriginalWidth = h.Width;
      facts.OriginalHeight = h.Height;
      facts.BitsPerSample = 8;
      facts.SamplesPerPixel = h.Components;
      facts.Orientation = ExifOrientation(TPxBytes(h.Exif.data(), h.Exif.size()));
      load.Add(bmp.Width(), bmp.Height());
      if (!Sink.Done(i, facts) || Single) return;
    }
  }
};

}  // namespace

const TPxFormatDecoder& JpegDecoder() {
  static const TJpegDecoder d;
  return d;
}

}  // namespace pixmora
