/*
 * Encodes a bitmap as WebP in memory and writes the finished bytes to the stream in one go. Pixels
 * pass from the bitmap's rows into one packed RGB or RGBA block, are imported into libwebp's
 * picture, and the encoder's output gathers in a memory writer. Picture and writer share one owner
 * object, which frees both when a later step fails. Nothing reaches the stream before encoding has
 * succeeded.
 */
#include "io/webp_writer.h"

#include <webp/encode.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "io/rgb_rows.h"

namespace pixmora {

namespace {

// The encoder's picture and its output buffer, freed also when a step raises.
struct TWebPPicture {
  WebPPicture picture{};
  WebPMemoryWriter writer{};
  TWebPPicture() {
    // If this throws, the destructor does not run; nothing has been allocated by then.
    if (!WebPPictureInit(&picture)) throw EPxException("WebP: the encoder library does not match");
    WebPMemoryWriterInit(&writer);
  }
  ~TWebPPicture() {
    WebPPictureFree(&picture);
    WebPMemoryWriterClear(&writer);
  }
  // A copy would free the same buffers a second time.
  TWebPPicture(const TWebPPicture&) = delete;
  TWebPPicture& operator=(const TWebPPicture&) = delete;
};

std::string EncodingError(WebPEncodingError e) {
  switch (e) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "out of memory";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
    case VP8_ENC_ERROR_PARTITION_OVERFLOW: return "the picture is too detailed for one lossy partition";
    case VP8_ENC_ERROR_BAD_DIMENSION: return "bad picture size";
    case VP8_ENC_ERROR_FILE_TOO_BIG: return "the file would exceed 4 GiB";
    default: return "encoding failed (" + std::to_string(static_cast<int>(e)) + ")";
  }
}

}  // namespace

void WriteWebP(TPxBitmap& Bitmap, std::ostream& Out, int Quality, bool Lossless) {
  if (Bitmap.IsEmpty() || Bitmap.PixelFormat() == pxNull) throw EPxException("cannot write an empty image");
  const int32_t w = Bitmap.Width(), h = Bitmap.Height();
  if (w > WebPMaxDimension || h > WebPMaxDimension)
    throw EPxException("WebP: the image is " + std::to_string(w) + " x " + std::to_string(h) +
                       " pixels; WebP holds at most " + std::to_string(WebPMaxDimension) + " a side");
  // Clamping comes first, so 150 becomes 100 and then selects lossless, while 0 becomes 1 and
  // stays lossy unless Lossless is set.
  Quality = std::clamp(Quality, 1, 100);
  Lossless = Lossless || Quality == 100;

  WebPConfig config;
  if (!WebPConfigInit(&config)) throw EPxException("WebP: the encoder library does not match");
  // For lossless the quality is the effort, kept at the library's default.
  config.quality = Lossless ? 75.0f : static_cast<float>(Quality);
  config.lossless = Lossless ? 1 : 0;
  // What the bitmap holds under alpha 0 is kept as well (the encoder would otherwise replace it).
  config.exact = 1;
  if (!WebPValidateConfig(&config)) throw EPxException("WebP: invalid settings");

  TPxAccessScope scope(Bitmap, pxdRead);
  TRgbaRows rows(Bitmap);
  const int channels = rows.Channels();
  const std::size_t stride = static_cast<std::size_t>(w) * static_cast<std::size_t>(channels);
  std::vector<uint8_t> pixels(stride * static_cast<std::size_t>(h));
  for (int32_t y = 0; y < h; ++y) std::copy_n(rows.Row(y), stride, pixels.data() + stride * static_cast<std::size_t>(y));

  TWebPPicture pic;
  // Set before the import, which it steers: with 1 the pixels are kept as ARGB, with 0 they are
  // converted to YUV, which loses colour detail that lossless must keep.
  pic.picture.use_argb = Lossless ? 1 : 0;
  pic.picture.width = w;
  pic.picture.height = h;
  pic.picture.writer = WebPMemoryWrite;
  // WebPMemoryWrite expects custom_ptr to be the WebPMemoryWriter it appends to.
  pic.picture.custom_ptr = &pic.writer;
  const int imported = channels == 4 ? WebPPictureImportRGBA(&pic.picture, pixels.data(), static_cast<int>(stride))
                                     : WebPPictureImportRGB(&pic.picture, pixels.data(), static_cast<int>(stride));
  if (!imported) throw EPxException("WebP: out of memory");
  pixels = {};
  if (!WebPEncode(&config, &pic.picture)) throw EPxException("WebP: " + EncodingError(pic.picture.error_code));
  Out.write(reinterpret_cast<const char*>(pic.writer.mem), static_cast<std::streamsize>(pic.writer.size));
  // Flushing before the test brings out write errors that buffering could otherwise hide until
  // later.
  Out.flush();
  if (!Out) throw EPxException("write error");
}

}  // namespace pixmora
