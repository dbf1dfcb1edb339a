#include "platform/png_codec.h"

#include <cstring>
#include <vector>

#include "platform/libpng_glue.h"

namespace pixmora {

struct TPxPngReader::TImpl {
  std::unique_ptr<TPxPngStruct> png;
  const uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t pos = 0;
  int passes = 1;
};

namespace {

using TImpl = TPxPngReader::TImpl;

void ReadData(png_structp png, png_bytep out, png_size_t n) {
  auto* impl = static_cast<TImpl*>(png_get_io_ptr(png));
  // Subtracting cannot wrap, because pos never exceeds size, whereas pos + n could overflow. A
  // request is met in full or fails; there are no short reads.
  if (impl->size - impl->pos < n) png_error(png, "premature end of data");
  std::memcpy(out, impl->data + impl->pos, n);
  impl->pos += n;
}

[[noreturn]] void Raise(const TImpl& impl) { throw EPxCodecError("PNG: " + impl.png->Error()); }

bool SetTransforms(TImpl& impl, int colorType, int bitDepth, bool trns) {
  return impl.png->Protected([&] {
    png_structp png = impl.png->Png();
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
      png_set_packing(png);
    } else {
      if (trns) png_set_tRNS_to_alpha(png);
      if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8 && (bitDepth > 1 || trns))
        png_set_expand_gray_1_2_4_to_8(png);
      if (bitDepth == 16) png_set_swap(png);
      if ((colorType & PNG_COLOR_MASK_COLOR) && bitDepth == 8) png_set_bgr(png);
    }
    impl.passes = png_set_interlace_handling(png);
    png_read_update_info(png, impl.png->Info());
  });
}

bool ReadRow(TImpl& impl, uint8_t* row) {
  return impl.png->Protected([&] { png_read_row(impl.png->Png(), row, nullptr); });
}

void ReadEnd(TImpl& impl) {
  // Chunks after the image data cannot change the pixels: their errors do not fail the load.
  impl.png->Protected([&] { png_read_end(impl.png->Png(), nullptr); });
}

// Splits a decoded row of samples with alpha into the pixel row and the opacity row.
void SplitAlpha(const uint8_t* in, int32_t width, int32_t colorSamples, bool sixteen, uint8_t* pixels,
                uint8_t* alpha) {
  const int32_t bytes = sixteen ? 2 : 1;
  // 8-bit BGR with alpha takes 4 bytes per pixel with alpha at p[3]; 16-bit RGB with alpha takes
  // 8, and p[7] is the high byte of alpha. Opacity is thus cut to 8 bits: 0x80FF becomes 0x80.
  const int32_t stride = (colorSamples + 1) * bytes;
  for (int32_t x = 0; x < width; ++x) {
    const uint8_t* p = in + static_cast<std::ptrdiff_t>(x) * stride;
    std::memcpy(pixels + static_cast<std::ptrdiff_t>(x) * colorSamples * bytes, p,
                static_cast<std::size_t>(colorSamples * bytes));
    // Native little-endian words after png_set_swap: the high byte is the second one.
    alpha[x] = sixteen ? p[colorSamples * 2 + 1] : p[colorSamples];
  }
}

}  // namespace

bool LooksLikePng(const uint8_t* Data, std::size_t Size) {
  return Size >= 8 && png_sig_cmp(Data, 0, 8) == 0;
}

TPxPngReader::TPxPngReader(const uint8_t* Data, std::size_t Size) : fImpl(std::make_unique<TImpl>()) {
  fImpl->data = Data;
  fImpl->size = Size;
}

TPxPngReader::~TPxPngReader() = default;

const TPxPngHeader& TPxPngReader::ReadHeader() {
  if (fHaveHeader) return fHeader;
  if (!LooksLikePng(fImpl->data, fImpl->size)) throw EPxCodecError("PNG: not a PNG file");
  fImpl->png = std::make_unique<TPxPngStruct>(TPxPngStruct::TDirection::Read);
  png_structp png = fImpl->png->Png();
  png_infop info = fImpl->png->Info();
  png_set_read_fn(png, fImpl.get(), ReadData);
  // Sizes are checked by the caller's limit; libpng's own default cap would refuse less.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  // Compressed ancillary chunks (iCCP, zTXt) may not expand beyond 8 MiB.
  png_set_chunk_malloc_max(png, 8u << 20);
  // Only the palette and its transparency are read from the chunks beside the image data: every
  // other chunk is skipped unread, so that no declared length (libpng reports one beyond the cap
  // above as a mere warning) is ever allocated.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  if (!fImpl->png->Protected([&] { png_read_info(png, info); })) Raise(*fImpl);
  fHeader.Width = static_cast<int32_t>(png_get_image_width(png, info));
  fHeader.Height = static_cast<int32_t>(png_get_image_height(png, info));
  fHeader.BitDepth = png_get_bit_depth(png, info);
  fHeader.ColorType = png_get_color_type(png, info);
  fHeader.Interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  fHeader.Transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  fHaveHeader = true;
  return fHeader;
}

void TPxPngReader::Decode(TPxRasterTarget& Target, int64_t MaxPixels) {
  ReadHeader();
  const TPxPngHeader& h = fHeader;
  CheckRasterSize("PNG", h.Width, h.Height, MaxPixels);
  const bool palette = h.ColorType == PNG_COLOR_TYPE_PALETTE;
  const bool color = (h.ColorType & PNG_COLOR_MASK_COLOR) != 0;
  const bool sixteen = h.BitDepth == 16;
  // Palette transparency is kept per index; tRNS of gray and RGB becomes an alpha channel.
  const bool alphaChannel = !palette && ((h.ColorType & PNG_COLOR_MASK_ALPHA) != 0 || h.Transparency);

  TPxRasterInfo info;
  info.Width = h.Width;
  info.Height = h.Height;
  info.HasAlpha = alphaChannel || (palette && h.Transparency);
  std::vector<uint8_t> paletteAlpha;
  if (palette) {
    info.Kind = TPxRasterKind::Index8;
    png_colorp pal = nullptr;
    int n = 0;
    if (png_get_PLTE(fImpl->png->Png(), fImpl->png->Info(), &pal, &n) != 0)
      for (int i = 0; i < n; ++i) info.Palette.push_back({pal[i].red, pal[i].green, pal[i].blue});
    paletteAlpha.assign(256, 255);
    png_bytep trans = nullptr;
    int nt = 0;
    if (h.Transparency && png_get_tRNS(fImpl->png->Png(), fImpl->png->Info(), &trans, &nt, nullptr) != 0 && trans)
      for (int i = 0; i < nt && i < 256; ++i) paletteAlpha[static_cast<std::size_t>(i)] = trans[i];
  } else if (color) {
    info.Kind = sixteen ? TPxRasterKind::RGB48 : TPxRasterKind::BGR24;
  } else {
    info.Kind = sixteen ? TPxRasterKind::Gray16 : (h.BitDepth == 1 && !h.Transparency) ? TPxRasterKind::Gray1
                                                                                          : TPxRasterKind::Gray8;
  }
  if (!SetTransforms(*fImpl, h.ColorType, h.BitDepth, h.Transparency)) Raise(*fImpl);
  const std::size_t decodedRow = png_get_rowbytes(fImpl->png->Png(), fImpl->png->Info());
  Target.Begin(info);

  const int32_t colorSamples = color ? 3 : 1;
  if (!alphaChannel) {
    // Rows go straight to the target; interlaced passes read back what earlier passes wrote.
    const std::size_t targetRow = static_cast<std::size_t>(RasterRowBytes(info.Kind, h.Width));
    std::vector<uint8_t> scratch(decodedRow > targetRow ? decodedRow : 0);
    for (int pass = 0; pass < fImpl->passes; ++pass) {
      for (int32_t y = 0; y < h.Height; ++y) {
        uint8_t* row = Target.Row(y);
        if (!scratch.empty()) {
          std::memcpy(scratch.data(), row, targetRow);
          if (!ReadRow(*fImpl, scratch.data())) Raise(*fImpl);
          std::memcpy(row, scratch.data(), targetRow);
        } else if (!ReadRow(*fImpl, row)) {
          Raise(*fImpl);
        }
        if (palette && info.HasAlpha && pass == fImpl->passes - 1) {
          uint8_t* a = Target.AlphaRow(y);
          row = Target.Row(y);
          for (int32_t x = 0; x < h.Width; ++x) a[x] = paletteAlpha[row[x]];
        }
      }
    }
  } else if (fImpl->passes == 1) {
    std::vector<uint8_t> buf(decodedRow);
    for (int32_t y = 0; y < h.Height; ++y) {
      if (!ReadRow(*fImpl, buf.data())) Raise(*fImpl);
      uint8_t* a = Target.AlphaRow(y);
      SplitAlpha(buf.data(), h.Width, colorSamples, sixteen, Target.Row(y), a);
    }
  } else {
    // Interlaced with alpha: the passes combine in a whole-image buffer of the decoded rows.
    std::vector<uint8_t> image(decodedRow * static_cast<std::size_t>(h.Height));
    for (int pass = 0; pass < fImpl->passes; ++pass)
      for (int32_t y = 0; y < h.Height; ++y)
        if (!ReadRow(*fImpl, image.data() + decodedRow * static_cast<std::size_t>(y))) Raise(*fImpl);
    for (int32_t y = 0; y < h.Height; ++y) {
      uint8_t* a = Target.AlphaRow(y);
      SplitAlpha(image.data() + decodedRow * static_cast<std::size_t>(y), h.Width, colorSamples, sixteen,
                 Target.Row(y), a);
    }
  }
  ReadEnd(*fImpl);
}

TPxRaster DecodePng(const uint8_t* Data, std::size_t Size, int64_t MaxPixels) {
  TPxRaster raster;
  TPxPngReader reader(Data, Size);
  reader.Decode(raster, MaxPixels);
  return raster;
}

}  // namespace pixmora
