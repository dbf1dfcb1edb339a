/*
 * Encodes a bitmap as a PNG through libpng, one row at a time, into a caller's stream. TPngRows
 * decides colour type and bit depth once, in its constructor, and the same decision then sizes the
 * row buffer, fills the header and selects the conversion in Row. WritePng does its own checks
 * first, then sets up libpng and runs the header, rows and trailer inside Protected. A failure in
 * there, including one reported by the stream callback, comes back as false and is turned into an
 * EPxException.
 */
#include "io/png_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "image/mono_bits.h"
#include "io/rgb_rows.h"
#include "platform/libpng_glue.h"

namespace pixmora {

namespace {

// png_error does not return, so a stream that has gone bad ends the encoding at this write;
// Protected then yields false and WritePng throws with this text.
void OnPngWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::ostream*>(png_get_io_ptr(png));
  out->write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(length));
  if (!*out) png_error(png, "write error");
}

void OnPngFlush(png_structp png) { static_cast<std::ostream*>(png_get_io_ptr(png))->flush(); }

// How the bitmap goes into the file and how each of its rows is turned into PNG samples.
class TPngRows {
 public:
  explicit TPngRows(TPxBitmap& bmp) : fBmp(bmp) {
    const int32_t w = bmp.Width();
    fFormat = bmp.PixelFormat();
    fRgba = fFormat == px32RGB && bmp.AlphaLocation() == iaRGBA;
    // Alpha in the fourth byte takes precedence: the companion is looked up only when fRgba is
    // false. It is fetched at the bitmap's own size as px8g, so Row can index both scanlines with
    // the same x and y.
    if (!fRgba && bmp.AlphaChannelOpt() != nullptr)
      fAlpha = bmp.AlphaChannelOpt()->GetAtSize(w, bmp.Height(), px8g, false, true);
    const bool a = fRgba || fAlpha != nullptr;
    // PNG allows an alpha channel only at 8 or 16 bits and never beside palette indexes. That is
    // why px1g with alpha widens to 8-bit gray and px8p with alpha becomes RGBA.
    switch (fFormat) {
      case px1g:
        fColorType = a ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY;
        fBitDepth = a ? 8 : 1;
        break;
      case px8g:
        fColorType = a ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY;
        break;
      case px16g:
        fColorType = a ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY;
        fBitDepth = 16;
        break;
      case px8p:
        fColorType = a ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_PALETTE;
        break;
      case px48RGB:
        fColorType = a ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
        fBitDepth = 16;
        break;
      default:
        fColorType = a ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
        break;
    }
    int channels = 1;
    if (fColorType == PNG_COLOR_TYPE_GRAY_ALPHA) channels = 2;
    if (fColorType == PNG_COLOR_TYPE_RGB) channels = 3;
    if (fColorType == PNG_COLOR_TYPE_RGB_ALPHA) channels = 4;
    // Rounded up to whole bytes, which matters below 8 bits: 9 pixels of px1g without alpha are 9
    // bits and take 2 bytes.
    const std::size_t bits = static_cast<std::size_t>(w) * static_cast<std::size_t>(channels * fBitDepth);
    fRow.resize((bits + 7) / 8);
    if (fFormat != px24RGB && fFormat != px48RGB) fRgb.resize(static_cast<std::size_t>(w) * 3);
  }

  int ColorType() const { return fColorType; }
  int BitDepth() const { return fBitDepth; }
  bool Palette() const { return fColorType == PNG_COLOR_TYPE_PALETTE; }

  // Samples of row y in PNG order (16-bit samples big-endian).
  uint8_t* Row(int32_t y) {
    // The result points into fRow, which the next call overwrites, so a row must be consumed
    // before the next is asked for. The bytes written here must match the channels and depth
    // chosen in the constructor, or the buffer is overrun.
    const int32_t w = fBmp.Width();
    const uint8_t* a = fAlpha != nullptr ? fAlpha->Scanline(y) : nullptr;
    uint8_t* out = fRow.data();
    switch (fFormat) {
      case px1g:
        if (a == nullptr) {
          // The packed bits are copied as they are, since px1g already has the most significant
          // bit first and 1 as white, as PNG gray does.
          std::memcpy(out, fBmp.Scanline(y), fRow.size());
        } else {
          const uint8_t* src = fBmp.Scanline(y);
          for (int32_t x = 0; x < w; ++x) {
            *out++ = MonoBitAt(src, x) ? 255 : 0;
            *out++ = a[x];
          }
        }
        break;
      case px8g: {
        const uint8_t* src = fBmp.Scanline(y);
        for (int32_t x = 0; x < w; ++x) {
          *out++ = src[x];
          if (a != nullptr) *out++ = a[x];
        }
        break;
      }
      case px8p:
        if (a == nullptr) {
          std::memcpy(out, fBmp.Scanline(y), static_cast<std::size_t>(w));
        } else {
          const uint8_t* src = fBmp.Scanline(y);
          for (int32_t x = 0; x < w; ++x) {
            const TRGB c = fBmp.GetPalette(src[x]);
            *out++ = c.r;
            *out++ = c.g;
            *out++ = c.b;
            *out++ = a[x];
          }
        }
        break;
      case px16g: {
        const uint8_t* src = fBmp.Scanline(y);
        for (int32_t x = 0; x < w; ++x) {
          uint16_t v;
          // Samples are stored in the machine's byte order; loading through uint16_t and splitting
          // in Put16 gives big-endian on every platform.
          std::memcpy(&v, src + 2 * static_cast<std::size_t>(x), 2);
          Put16(out, v);
          // Multiplying by 257 repeats the byte, so the full range is kept: 255 becomes 65535 and
          // 3 becomes 0x0303.
          if (a != nullptr) Put16(out, a[x] * 257u);
        }
        break;
      }
      case px48RGB: {
        const uint8_t* src = fBmp.Scanline(y);
        for (int32_t x = 0; x < w; ++x) {
          uint16_t v[3];
          std::memcpy(v, src + 6 * static_cast<std::size_t>(x), 6);
          // The three samples are already in r, g, b order here, unlike px24RGB below, which is
          // stored as b, g, r and has to be reversed.
          for (const uint16_t c : v) Put16(out, c);
          if (a != nullptr) Put16(out, a[x] * 257u);
        }
        break;
      }
      case px24RGB: {
        const uint8_t* src = fBmp.Scanline(y);
        for (int32_t x = 0; x < w; ++x, src += 3) {
          *out++ = src[2];
          *out++ = src[1];
          *out++ = src[0];
          if (a != nullptr) *out++ = a[x];
        }
        break;
      }
      default: {
        ReadRgbRow(fBmp, y, fRgb.data());
        const uint8_t* src = fRgb.data();
        // Points at the alpha of the first pixel; stepping by 4 bytes then reaches that of each
        // following one.
        const uint8_t* fourth = fRgba ? fBmp.Scanline(y) + 3 : nullptr;
        for (int32_t x = 0; x < w; ++x, src += 3) {
          out = std::copy_n(src, 3, out);
          if (fourth != nullptr) *out++ = fourth[4 * static_cast<std::size_t>(x)];
          else if (a != nullptr) *out++ = a[x];
        }
        break;
      }
    }
    return fRow.data();
  }

 private:
  // Takes the pointer by reference and moves it on by two bytes, so consecutive calls append.
  static void Put16(uint8_t*& p, uint32_t v) {
    *p++ = static_cast<uint8_t>(v >> 8);
    *p++ = static_cast<uint8_t>(v & 0xFF);
  }

  TPxBitmap& fBmp;
  TPxPixelFormat fFormat = pxNull;
  TPxBitmap* fAlpha = nullptr;
  bool fRgba = false;
  int fColorType = PNG_COLOR_TYPE_RGB;
  int fBitDepth = 8;
  std::vector<uint8_t> fRow;
  // One row of 8-bit r, g, b, filled by ReadRgbRow for formats without a case of their own in Row.
  std::vector<uint8_t> fRgb;
};

// Only what Compression sets is passed on, so a default one writes what libpng writes by itself.
void SetCompression(png_structp png, const TPngCompression& c) {
  // Indexed by the enumerations, Default (nothing set) first.
  constexpr int strategies[] = {-1, Z_FILTERED, Z_RLE, Z_HUFFMAN_ONLY};
  // The position is the enumerator's value, so both tables must keep the order of the enumerations
  // in the header. Entries of -1 fail the s >= 0 and f >= 0 tests and leave libpng's setting
  // alone.
  constexpr int filters[] = {-1, PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH};
  // Levels above 9 are clamped, so 12 acts as 9; 0 is a real level and is passed on, while a
  // negative one is not.
  if (c.Level >= 0) png_set_compression_level(png, std::min(c.Level, 9));
  if (const int s = strategies[static_cast<int>(c.Strategy)]; s >= 0) png_set_compression_strategy(png, s);
  if (const int f = filters[static_cast<int>(c.Filter)]; f >= 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, f);
}

}  // namespace

void WritePng(TPxBitmap& Bitmap, std::ostream& Out, const TPngText& Text, std::span<const uint8_t> IccProfile,
              const TPngCompression& Compression) {
  if (Bitmap.IsEmpty() || Bitmap.PixelFormat() == pxNull) throw EPxException("cannot write an empty image");
  TPngRows rows(Bitmap);
  std::vector<png_color> palette;
  if (rows.Palette()) {
    // The table is filled up to 256 entries with black, so whatever index byte a pixel holds has
    // an entry in the file.
    for (int32_t i = 0; i < 256; ++i) {
      const TRGB c = i < Bitmap.GetPaletteLen() ? Bitmap.GetPalette(i) : TRGB{0, 0, 0};
      palette.push_back(png_color{c.r, c.g, c.b});
    }
  }

  // libpng keeps pointers into these until the header is written.
  std::vector<png_text> chunks;
  // Bound by reference because c_str() must point into the caller's strings; pointers into a
  // copied pair would dangle once the loop moved on.
  for (const auto& [key, value] : Text) {
    if (key.empty() || key.size() > 79) throw EPxException("PNG: a text key must have 1 to 79 characters");
    png_text t{};
    t.compression = PNG_TEXT_COMPRESSION_NONE;
    t.key = const_cast<char*>(key.c_str());
    t.text = const_cast<char*>(value.c_str());
    t.text_length = value.size();
    chunks.push_back(t);
  }

  // The optional lets construction sit inside the try block while the writer outlives it.
  std::optional<TPxPngStruct> writer;
  try {
    writer.emplace(TPxPngStruct::TDirection::Write);
  } catch (const std::bad_alloc&) {
    throw EPxException("cannot create the PNG writer");
  }
  png_structp png = writer->Png();
  png_infop info = writer->Info();
  png_set_write_fn(png, &Out, OnPngWrite, OnPngFlush);
  // libpng's own default stops at a million pixels a side; the format allows 2^31 - 1.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  SetCompression(png, Compression);

  // Lives until the function returns, so it spans every scanline read of the row loop.
  TPxAccessScope scope(Bitmap, pxdRead);
  const bool written = writer->Protected([&] {
    // The header comes first, and palette, text and profile must be set before png_write_info,
    // which writes them ahead of the pixels.
    png_set_IHDR(png, info, static_cast<png_uint_32>(Bitmap.Width()), static_cast<png_uint_32>(Bitmap.Height()),
                 rows.BitDepth(), rows.ColorType(), PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), 256);
    if (!chunks.empty()) png_set_text(png, info, chunks.data(), static_cast<int>(chunks.size()));
    // A profile libpng finds fault with is left out (its complaint a warning), not the image.
    if (!IccProfile.empty()) {
      png_set_benign_errors(png, 1);
      png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, IccProfile.data(),
                   static_cast<png_uint_32>(IccProfile.size()));
    }
    png_write_info(png, info);
    // Without interlacing one pass from top to bottom is enough, and libpng expects exactly the
    // number of rows given in the header.
    for (int32_t y = 0; y < Bitmap.Height(); ++y) png_write_row(png, rows.Row(y));
    png_write_end(png, info);
  });
  if (!written) {
    const std::string& warning = writer->Warning();
    throw EPxException("PNG: " + writer->Error() + (warning.empty() ? "" : " (" + warning + ")"));
  }
  // Data may still sit in the stream's buffer; flushing before the test lets a late failure raise
  // an exception too.
  Out.flush();
  if (!Out) throw EPxException("write error");
}

}  // namespace pixmora
