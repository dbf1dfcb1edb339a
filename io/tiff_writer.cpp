/*
 * Writes a bitmap as a single-page, deflate-compressed TIFF. Gray bitmaps stay gray at 8 or 16
 * bits, and other formats are converted to 8-bit colour rows; alpha, when there is one, follows as
 * an unassociated extra sample. libtiff writes through callbacks into a growing buffer, and the
 * tags must be set before the first row fixes the layout. The buffer goes to the output stream
 * only after the directory is written and no error has been recorded, so a failure before that
 * leaves the stream untouched.
 */
#include "io/tiff_writer.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "image/mono_bits.h"
#include "io/libtiff_glue.h"
#include "io/rgb_rows.h"

namespace pixmora {

namespace {

// The file grows in memory: libtiff seeks back to link its directory, which a stream to a
// temporary file need not allow.
struct TGrowing {
  std::vector<uint8_t> data;
  toff_t pos = 0;
  std::string error;
};

tmsize_t ReadProc(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<TGrowing*>(h);
  if (n <= 0 || m->pos >= m->data.size()) return 0;
  const toff_t got = std::min<toff_t>(static_cast<toff_t>(n), m->data.size() - m->pos);
  std::memcpy(buf, m->data.data() + m->pos, static_cast<std::size_t>(got));
  m->pos += got;
  return static_cast<tmsize_t>(got);
}
tmsize_t WriteProc(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<TGrowing*>(h);
  if (n < 0) return -1;
  const auto count = static_cast<std::size_t>(n);
  try {
    // A write inside the data overwrites it, and one beyond the end grows it. With 100 bytes held
    // and pos at 120, writing 10 gives 130 bytes, and resize fills the gap with zeros.
    if (m->pos + count > m->data.size()) m->data.resize(static_cast<std::size_t>(m->pos) + count);
  } catch (const std::bad_alloc&) {
    // Running out of memory is reported as a failed write, because an exception must not pass
    // through libtiff's C code.
    return -1;
  }
  std::memcpy(m->data.data() + m->pos, buf, count);
  m->pos += count;
  return n;
}
toff_t SeekProc(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<TGrowing*>(h);
  const toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : m->data.size();
  if (off > UINT64_MAX - base) return static_cast<toff_t>(-1);
  // Seeking past the end does not grow the data; the next write does.
  m->pos = base + off;
  return m->pos;
}
int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t h) { return static_cast<TGrowing*>(h)->data.size(); }
// Declines mapping: a resize can move the buffer, which would leave a mapped pointer dangling.
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

}  // namespace

void WriteTiff(TPxBitmap& Bitmap, std::ostream& Out, std::span<const uint8_t> IccProfile) {
  if (Bitmap.IsEmpty() || Bitmap.PixelFormat() == pxNull) throw EPxException("cannot write an empty image");
  const int32_t w = Bitmap.Width(), h = Bitmap.Height();
  const TPxPixelFormat format = Bitmap.PixelFormat();
  const bool gray = format == px1g || format == px8g || format == px16g;
  // px1g is written with 8 bits too, each pixel widened to 0 or 255.
  const int bits = format == px16g ? 16 : 8;

  TPxAccessScope scope(Bitmap, pxdRead);
  std::optional<TRgbaRows> rgba;  // colour rows, with their alpha
  TPxBitmap* alpha = nullptr;     // gray rows' alpha
  if (!gray)
    rgba.emplace(Bitmap);
  else if (Bitmap.AlphaChannelOpt() != nullptr)
    alpha = Bitmap.AlphaChannelOpt()->GetAtSize(w, h, px8g, false, true);
  const int samples = gray ? (alpha != nullptr ? 2 : 1) : rgba->Channels();

  // Declared before the handle so that it is destroyed after it, as closing may still use the
  // callbacks.
  TGrowing file;
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(opts, TiffKeepFirstError, &file.error);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, TiffIgnoreWarning, nullptr);
  const TTiffHandle tif(
      TIFFClientOpenExt("memory", "w", &file, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc, UnmapProc, opts));
  TIFFOpenOptionsFree(opts);
  const auto fail = [&](const char* what) {
    throw EPxException("TIFF: " + (file.error.empty() ? std::string(what) : file.error));
  };
  if (!tif) fail("cannot create the writer");
  TIFF* t = tif.get();
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(w));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(h));
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, gray ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  // The predictor tag belongs to the deflate codec, so libtiff knows it only once the compression
  // has been set.
  TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  // An even sample count means alpha is present: gray with alpha is 2, RGB with alpha is 4.
  if (samples == 2 || samples == 4) {
    const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  if (!IccProfile.empty())
    TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(IccProfile.size()), IccProfile.data());
  // libtiff derives the default from the row size, so width, samples and bits must be set by now.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));

  const std::size_t rowBytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(samples) * static_cast<std::size_t>(bits / 8);
  std::vector<uint8_t> row(rowBytes);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* data = nullptr;
    if (!gray) {
      data = rgba->Row(y);
    } else {
      const uint8_t* src = Bitmap.Scanline(y);
      const uint8_t* a = alpha != nullptr ? alpha->Scanline(y) : nullptr;
      uint8_t* out = row.data();
      for (int32_t x = 0; x < w; ++x) {
        if (format == px16g) {
          // Native byte order, as libtiff expects of the samples it is given.
          std::memcpy(out, src + 2 * static_cast<std::size_t>(x), 2);
          out += 2;
          if (a != nullptr) {
            // Multiplying by 257 repeats the byte, so 255 becomes 65535 and 128 becomes 32896,
            // with full opacity kept exact.
            const uint16_t v = static_cast<uint16_t>(a[x] * 257u);
            std::memcpy(out, &v, 2);
            out += 2;
          }
          continue;
        }
        *out++ = format == px1g ? (MonoBitAt(src, x) ? 255 : 0) : src[x];
        if (a != nullptr) *out++ = a[x];
      }
      data = row.data();
    }
    if (TIFFWriteScanline(t, const_cast<uint8_t*>(data), static_cast<uint32_t>(y), 0) < 0) fail("write error");
  }
  if (!TIFFWriteDirectory(t)) fail("write error");
  TIFFFlush(t);
  // The flush result is not tested, but a failure there leaves its message in file.error. This has
  // to come before the copy, since the handle is closed only on return, too late to reach Out.
  if (!file.error.empty()) fail("write error");
  Out.write(reinterpret_cast<const char*>(file.data.data()), static_cast<std::streamsize>(file.data.size()));
  Out.flush();
  if (!Out) throw EPxException("write error");
}

}  // namespace pixmora
