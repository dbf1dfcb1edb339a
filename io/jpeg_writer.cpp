/*
 * Encodes a bitmap as JPEG into a stream through libjpeg. WriteJpeg installs the error and
 * destination callbacks, then Compress takes one converted row at a time from TJpegRows and hands
 * it to the library. Encoded bytes collect in the buffer of TJpegContext, which the destination
 * callbacks write to the stream when it fills and at the end. The callbacks find that context
 * through client_data, so it must be set before a library call can fail. A library error jumps
 * back into Compress, whose false result WriteJpeg turns into an exception.
 */
#include "io/jpeg_writer.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>

#include <csetjmp>
#include <ostream>
#include <string>
#include <vector>

#include "image/mono_bits.h"
#include "io/rgb_rows.h"

namespace pixmora {

namespace {

constexpr std::size_t kBufferSize = 65536;

struct TJpegContext {
  jpeg_error_mgr err{};
  std::jmp_buf jump{};
  char message[JMSG_LENGTH_MAX] = {};
  jpeg_destination_mgr dest{};
  std::ostream* out = nullptr;
  std::vector<JOCTET> buffer;
};

TJpegContext* ContextOf(j_common_ptr cinfo) { return static_cast<TJpegContext*>(cinfo->client_data); }

// Must not return, because libjpeg does not expect to continue after a fatal error. The text is
// formatted into the context before the jump, so WriteJpeg can still read it afterwards.
void OnJpegError(j_common_ptr cinfo) {
  TJpegContext* ctx = ContextOf(cinfo);
  (*cinfo->err->format_message)(cinfo, ctx->message);
  std::longjmp(ctx->jump, 1);
}

// Drops warnings and trace messages, which the default handler would print to stderr.
void OnJpegMessage(j_common_ptr, int) {}

void InitDestination(j_compress_ptr cinfo) {
  TJpegContext* ctx = ContextOf(reinterpret_cast<j_common_ptr>(cinfo));
  ctx->dest.next_output_byte = ctx->buffer.data();
  ctx->dest.free_in_buffer = ctx->buffer.size();
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  TJpegContext* ctx = ContextOf(reinterpret_cast<j_common_ptr>(cinfo));
  // Writes the whole buffer without consulting free_in_buffer: the library calls this when the
  // buffer is full, and its stored count may be out of date at that moment.
  ctx->out->write(reinterpret_cast<const char*>(ctx->buffer.data()), static_cast<std::streamsize>(ctx->buffer.size()));
  if (!*ctx->out) ERREXIT(cinfo, JERR_FILE_WRITE);
  ctx->dest.next_output_byte = ctx->buffer.data();
  ctx->dest.free_in_buffer = ctx->buffer.size();
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  TJpegContext* ctx = ContextOf(reinterpret_cast<j_common_ptr>(cinfo));
  // Only the filled part is written: with 65000 of 65536 bytes still free, that is 536 bytes.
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

  // Each call overwrites the same buffer, so the returned pointer is good only until the next
  // call.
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

// libjpeg leaves through longjmp on errors; this frame holds nothing that needs destroying.
bool Compress(jpeg_compress_struct& cinfo, TJpegContext& ctx, TJpegRows& rows, int32_t width, int32_t height,
              int quality) {
  // Set before the first library call, so that even a failure in jpeg_create_compress has a place
  // to land.
  if (setjmp(ctx.jump)) return false;
  jpeg_create_compress(&cinfo);
  cinfo.client_data = &ctx;
  cinfo.dest = &ctx.dest;
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = rows.Gray() ? 1 : 3;
  cinfo.in_color_space = rows.Gray() ? JCS_GRAYSCALE : JCS_RGB;
  // The defaults depend on the input colour space set above, and they reset the quantisation
  // tables, so the quality has to follow them.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = rows.Row(static_cast<int32_t>(cinfo.next_scanline));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  return true;
}

}  // namespace

void WriteJpeg(TPxBitmap& Bitmap, std::ostream& Out, int Quality) {
  if (Bitmap.IsEmpty() || Bitmap.PixelFormat() == pxNull) throw EPxException("cannot write an empty image");
  TJpegRows rows(Bitmap);
  TJpegContext ctx;
  ctx.out = &Out;
  ctx.buffer.resize(kBufferSize);
  ctx.dest.init_destination = InitDestination;
  ctx.dest.empty_output_buffer = EmptyOutputBuffer;
  ctx.dest.term_destination = TermDestination;

  // Zeroed so that the release below can run even if creation failed before the library had
  // allocated anything.
  jpeg_compress_struct cinfo{};
  cinfo.err = jpeg_std_error(&ctx.err);
  ctx.err.error_exit = OnJpegError;
  ctx.err.emit_message = OnJpegMessage;
  cinfo.client_data = &ctx;
  struct TRelease {
    jpeg_compress_struct& cinfo;
    ~TRelease() { jpeg_destroy_compress(&cinfo); }
  } release{cinfo};

  // Held here and not in Compress, so an error jump does not skip its destructor.
  TPxAccessScope scope(Bitmap, pxdRead);
  if (!Compress(cinfo, ctx, rows, Bitmap.Width(), Bitmap.Height(), Quality))
    throw EPxException(std::string("JPEG: ") + ctx.message);
}

}  // namespace pixmora
