/*
 * Compresses a bitmap into a JPEG stream through libjpeg, one row at a time. WriteJpeg pulls gray
 * or RGB rows from TJpegRows and hands them to the compressor, whose output collects in the buffer
 * of a TJpegContext and goes to the stream through three destination callbacks. The callbacks find
 * that context through client_data, so it has to be set before compression starts. A failed write
 * or libjpeg error ends the compression and comes out as an EPxException.
 */
#include "io/jpeg_writer.h"

#include <ostream>
#include <string>
#include <vector>

#include "image/mono_bits.h"
#include "io/rgb_rows.h"
#include "platform/libjpeg_glue.h"

#include <jerror.h>

namespace pixmora {

namespace {

constexpr std::size_t kBufferSize = 65536;

struct TJpegContext {
  jpeg_destination_mgr dest{};
  std::ostream* out = nullptr;
  std::vector<JOCTET> buffer;
};

TJpegContext* ContextOf(j_common_ptr cinfo) { return static_cast<TJpegContext*>(cinfo->client_data); }

void InitDestination(j_compress_ptr cinfo) {
  TJpegContext* ctx = ContextOf(reinterpret_cast<j_common_ptr>(cinfo));
  ctx->dest.next_output_byte = ctx->buffer.data();
  ctx->dest.free_in_buffer = ctx->buffer.size();
}

// Writes the whole buffer and ignores free_in_buffer, which libjpeg doesn't keep current at this
// call. Returning TRUE tells it the space is free again; FALSE would suspend compression.
boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  TJpegContext* ctx = ContextOf(reinterpret_cast<j_common_ptr>(cinfo));
  ctx->out->write(reinterpret_cast<const char*>(ctx->buffer.data()), static_cast<std::streamsize>(ctx->buffer.size()));
  if (!*ctx->out) ERREXIT(cinfo, JERR_FILE_WRITE);
  ctx->dest.next_output_byte = ctx->buffer.data();
  ctx->dest.free_in_buffer = ctx->buffer.size();
  return TRUE;
}

// Runs from jpeg_finish_compress and writes just the filled part: with 65000 of 65536 bytes free,
// 536 go out.
void TermDestination(j_compress_ptr cinfo) {
  TJpegContext* ctx = ContextOf(reinterpret_cast<j_common_ptr>(cinfo));
  const std::size_t used = ctx->buffer.size() - ctx->dest.free_in_buffer;
  ctx->out->write(reinterpret_cast<const char*>(ctx->buffer.data()), static_cast<std::streamsize>(used));
  ctx->out->flush();
  if (!*ctx->out) ERREXIT(cinfo, JERR_FILE_WRITE);
}

// Rows as the compressor takes them: gray for the gray formats, r, g, b for everything else.
class TJpegRows {
 public:
  explicit TJpegRows(TPxBitmap& bmp) : fBmp(bmp) {
    const TPxPixelFormat f = bmp.PixelFormat();
    fGray = f == px1g || f == px8g || f == px16g;
    fRow.resize(static_cast<std::size_t>(bmp.Width()) * (fGray ? 1 : 3));
  }
  bool Gray() const { return fGray; }

  // The pointer leads to the one shared row buffer, so the next call overwrites its samples.
  JSAMPLE* Row(int32_t y) {
    if (!fGray) {
      ReadRgbRow(fBmp, y, fRow.data());
      return fRow.data();
    }
    const int32_t w = fBmp.Width();
    const uint8_t* src = fBmp.Scanline(y);
    for (std::size_t x = 0; x < static_cast<std::size_t>(w); ++x) {
      switch (fBmp.PixelFormat()) {
        case px1g: fRow[x] = MonoBitAt(src, static_cast<int64_t>(x)) ? 255 : 0; break;
        case px16g: fRow[x] = src[2 * x + 1]; break;  // the high byte of the little-endian sample
        default: fRow[x] = src[x]; break;
      }
    }
    return fRow.data();
  }

 private:
  TPxBitmap& fBmp;
  bool fGray = false;
  std::vector<JSAMPLE> fRow;
};

}  // namespace

void WriteJpeg(TPxBitmap& Bitmap, std::ostream& Out, int Quality, std::span<const uint8_t> IccProfile) {
  if (Bitmap.IsEmpty() || Bitmap.PixelFormat() == pxNull) throw EPxException("cannot write an empty image");
  TJpegRows rows(Bitmap);
  // Declared before the compressor, so it is destroyed after it: cinfo keeps pointers into it.
  TJpegContext ctx;
  ctx.out = &Out;
  ctx.buffer.resize(kBufferSize);
  ctx.dest.init_destination = InitDestination;
  ctx.dest.empty_output_buffer = EmptyOutputBuffer;
  ctx.dest.term_destination = TermDestination;

  TPxJpegCompressor jpeg;
  jpeg_compress_struct& cinfo = jpeg.Info();
  cinfo.client_data = &ctx;
  cinfo.dest = &ctx.dest;
  cinfo.image_width = static_cast<JDIMENSION>(Bitmap.Width());
  cinfo.image_height = static_cast<JDIMENSION>(Bitmap.Height());
  cinfo.input_components = rows.Gray() ? 1 : 3;
  cinfo.in_color_space = rows.Gray() ? JCS_GRAYSCALE : JCS_RGB;

  TPxAccessScope scope(Bitmap, pxdRead);
  const bool written = jpeg.Errors().Protected([&] {
    // Needs in_color_space set already, as the defaults derive the file's colour space from it; it
    // also resets the quality, so jpeg_set_quality follows.
    jpeg_set_defaults(&cinfo);
    // TRUE caps the quantization values at 255, which keeps low qualities baseline-compatible.
    jpeg_set_quality(&cinfo, Quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // The markers go right after the JFIF header; libjpeg splits the profile into segments.
    if (!IccProfile.empty())
      jpeg_write_icc_profile(&cinfo, IccProfile.data(), static_cast<unsigned int>(IccProfile.size()));
    // jpeg_write_scanlines advances next_scanline, which ends the loop.
    while (cinfo.next_scanline < cinfo.image_height) {
      JSAMPROW row = rows.Row(static_cast<int32_t>(cinfo.next_scanline));
      jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
  });
  if (!written) throw EPxException(std::string("JPEG: ") + jpeg.Errors().Message());
}

}  // namespace pixmora
