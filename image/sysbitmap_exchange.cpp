// TPxBitmap's exchange with system bitmaps: copying in by the system bitmap's depth, copying out
// by the bitmap's format, and assignment from system bitmaps and other graphics.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "image/bitmap.h"
#include "platform/sysbitmap.h"

namespace pixmora {
namespace {

// The two types order their parts differently: TRGB lists blue, green, red, while RGBQuad takes
// red first. ToRGB drops the fourth byte.
TRGB ToRGB(TRGBQuad q) { return TRGB{q.b, q.g, q.r}; }
TRGBQuad ToQuad(TRGB c) { return RGBQuad(c.r, c.g, c.b); }

// Trunc(v x 255) as a byte: the low 8 bits, and 0 for what no integer can hold.
uint8_t ScaledFloatByte(float v) {
  const long double t = static_cast<long double>(v) * 255;
  // The negated test also catches NaN, for which the comparison is false. The bound lies below
  // 2^63, so the conversion in Trunc stays defined. For example, 0.5 gives 127, 1.5 gives 382 and
  // so 126, and -0.1 gives -25 and so 231.
  if (!(std::fabs(t) < 9.0e18L)) return 0;
  return static_cast<uint8_t>(static_cast<uint64_t>(Trunc(t)));
}

}  // namespace

// The storage decides the outcome as much as the source's depth: on system bitmap storage the
// result is 1, 24 or 32 bits, while elsewhere 4-bit and 8-bit sources become px8p. With SyncRGBA,
// a 32-bit result goes on to SynchronizeRGBA, which moves the opacity bytes into the companion.
void TPxBitmap::CopyFromTBitmap(TBitmap& Source, bool SyncRGBA) {
  if (fLocation == pxTBitmap) {
    // Into this bitmap's own system bitmap, kept at 1, 24 or 32 bits.
    auto copy = std::make_unique<TBitmap>();
    // Depth changes are made on this copy, so Source keeps its own format and may even be this
    // bitmap's own system bitmap.
    copy->Assign(Source);
    const TPixelFormat depth = copy->PixelFormat();
    if (depth != pf1bit && depth != pf24bit && depth != pf32bit) copy->SetPixelFormat(pf24bit);
    if (HoldsSystemBitmap()) {
      // Assigning into the existing object keeps it in place, so a pointer obtained earlier from
      // VclBitmap() still refers to this bitmap's storage.
      fStore.SystemBitmap()->Assign(*copy);
    } else {
      fStore.Release();
      // The move leaves copy null, so the code below goes through fStore.SystemBitmap().
      fStore.AdoptSystemBitmap(std::move(copy));
    }
    // Must precede the fPixelFormat tests below, which rely on the format following the new system
    // bitmap.
    SyncFromSystemBitmap();
    // The depth decides: a 1-bit bitmap is black and white whatever its palette said.
    if (fStore.SystemBitmap()->PixelFormat() == pf1bit)
      fStore.SystemBitmap()->SetPalette(std::vector<TRGBQuad>{RGBQuad(0, 0, 0), RGBQuad(255, 255, 255)});
    if (fPixelFormat == px32RGB) fAlphaLocation = iaRGBA;
    fFull = false;
    if (SyncRGBA && fPixelFormat == px32RGB)
      SynchronizeRGBA(true, true);
    else
      Changed();
    return;
  }
  const int32_t w = Source.Width(), h = Source.Height();
  const auto uw = static_cast<std::size_t>(w);
  const auto shorter = [&](int64_t sourceBytes) {
    // RowLen() is read at each call, so this may be used only after Allocate has set the new row
    // size. Taking the smaller size keeps memcpy inside both rows.
    return static_cast<std::size_t>(std::min(sourceBytes, RowLen()));
  };
  switch (Source.PixelFormat()) {
    case pfDevice: {
      // The device layout is turned into 24 bits on a copy, and the repeated call takes the
      // pf24bit case. That inner call also sends the notification, hence the return.
      TBitmap copy;
      copy.Assign(Source);
      copy.SetPixelFormat(pf24bit);
      CopyFromTBitmap(copy, SyncRGBA);
      return;
    }
    case pf1bit:
      // Only a black and white bitmap can share the one-bit rows of px1g; another pair of colours
      // needs px8p and its palette. A failed Allocate leaves the switch before any row is written.
      if (Source.Monochrome()) {
        if (!Allocate(w, h, px1g, -1, 255)) break;
        for (int32_t y = 0; y < h; ++y) std::memcpy(Scanline(y), Source.ScanLine(y), shorter(Source.RowBytes()));
      } else {
        if (!Allocate(w, h, px8p, -1, 255)) break;
        for (int32_t i = 0; i < 2; ++i) SetPalette(i, ToRGB(Source.Palette()[static_cast<std::size_t>(i)]));
        for (int32_t y = 0; y < h; ++y) {
          const uint8_t* s = Source.ScanLine(y);
          uint8_t* d = Scanline(y);
          // The leftmost pixel is the highest bit: x = 10 reads byte 1 and shifts it right by 5.
          for (std::size_t x = 0; x < uw; ++x) d[x] = static_cast<uint8_t>((s[x >> 3] >> (7 - (x & 7))) & 1);
        }
      }
      break;
    case pf4bit:
      if (!Allocate(w, h, px8p, -1, 255)) break;
      for (int32_t i = 0; i < 16; ++i) SetPalette(i, ToRGB(Source.Palette()[static_cast<std::size_t>(i)]));
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = Source.ScanLine(y);
        uint8_t* d = Scanline(y);
        // Even columns take the high half of a byte and odd ones the low half: 0x31 gives indices
        // 3 and 1.
        for (std::size_t x = 0; x < uw; ++x) d[x] = static_cast<uint8_t>(x % 2 == 0 ? s[x / 2] >> 4 : s[x / 2] & 15);
      }
      break;
    case pf8bit:
      if (!Allocate(w, h, px8p, -1, 255)) break;
      for (int32_t i = 0; i < 256; ++i) SetPalette(i, ToRGB(Source.Palette()[static_cast<std::size_t>(i)]));
      for (int32_t y = 0; y < h; ++y) std::memcpy(Scanline(y), Source.ScanLine(y), shorter(Source.RowBytes()));
      break;
    case pf15bit:
    case pf16bit: {
      if (!Allocate(w, h, px24RGB, -1, 255)) break;
      const bool five = Source.PixelFormat() == pf15bit;
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = Source.ScanLine(y);
        TRGB* d = reinterpret_cast<TRGB*>(Scanline(y));
        for (std::size_t x = 0; x < uw; ++x) {
          const uint32_t p = s[2 * x] | (uint32_t{s[2 * x + 1]} << 8);
          // The short fields are shifted up without filling the low bits, so full red is 31 << 3 =
          // 248 and 6-bit green reaches 63 << 2 = 252. The 15-bit masks ignore the top bit.
          d[x] = five ? TRGB{uint8_t((p & 31) << 3), uint8_t(((p >> 5) & 31) << 3), uint8_t(((p >> 10) & 31) << 3)}
                      : TRGB{uint8_t((p & 31) << 3), uint8_t(((p >> 5) & 63) << 2), uint8_t((p >> 11) << 3)};
        }
      }
      break;
    }
    case pf24bit:
      if (!Allocate(w, h, px24RGB, -1, 255)) break;
      for (int32_t y = 0; y < h; ++y) std::memcpy(Scanline(y), Source.ScanLine(y), shorter(Source.RowBytes()));
      break;
    case pf32bit:
      if (!Allocate(w, h, px32RGB, -1, 255)) break;
      fAlphaLocation = iaRGBA;
      for (int32_t y = 0; y < h; ++y) std::memcpy(Scanline(y), Source.ScanLine(y), shorter(Source.RowBytes()));
      break;
    case pfCustom:
      // A layout nothing reads: the pixels stay as they are.
      Changed();
      return;
  }
  fFull = false;
  if (SyncRGBA && fPixelFormat == px32RGB)
    SynchronizeRGBA(true, true);
  else
    Changed();
}

// Picks Dest's depth and palette from the format, then fills it row by row. The refusals come
// first, so Dest is untouched when they are thrown.
void TPxBitmap::CopyToTBitmap(TBitmap& Dest, bool AlphaToRGBA) {
  switch (fPixelFormat) {
    case pxCMYK: throw EPxException("CMYK to TBitmap not supported");
    case px48RGB: throw EPxException("RGB48 to TBitmap not supported");
    case pxCIELab: throw EPxException("CIELab to TBitmap not supported");
    default: break;
  }
  // This converts the bitmap itself to px32RGB, not just the output, so the switch below picks 32
  // bits and the opacity goes out in the fourth bytes.
  if (AlphaToRGBA && fPixelFormat == px24RGB && HasAlphaChannel(false)) SynchronizeRGBA(false, true);

  std::vector<TRGBQuad> palette;
  TPixelFormat target = pf24bit;
  switch (fPixelFormat) {
    case px1g:
      target = pf1bit;
      palette = {RGBQuad(0, 0, 0), RGBQuad(255, 255, 255)};
      break;
    case px8p:
      target = pf8bit;
      for (int32_t i = 0; i < 256; ++i) palette.push_back(ToQuad(GetPalette(i)));
      break;
    case px8g: case px16g: case px32f:
      target = pf8bit;
      for (int i = 0; i < 256; ++i) palette.push_back(RGBQuad(uint8_t(i), uint8_t(i), uint8_t(i)));
      break;
    case px32RGB: target = pf32bit; break;
    default: target = pf24bit; break;
  }
  // Emptying Dest first means the format change has no old pixels to convert. An empty source
  // still leaves Dest with the matching format and palette.
  Dest.SetSize(0, 0);
  Dest.SetPixelFormat(target, palette);
  if (IsEmpty()) return;
  Dest.SetSize(fWidth, fHeight);

  const TPxAccessScope readOnly(*this, pxdRead);
  const auto uw = static_cast<std::size_t>(fWidth);
  const auto bytes = static_cast<std::size_t>(std::min(RowLen(), Dest.RowBytes()));
  for (int32_t y = 0; y < fHeight; ++y) {
    const uint8_t* s = Scanline(y);
    // A throw here leaves Dest resized, with the rows before y already filled.
    if (s == nullptr) throw EPxException("Row " + std::to_string(y) + " cannot be read");
    uint8_t* d = Dest.ScanLine(y);
    if (fPixelFormat == px16g) {
      // The high byte is the second one: 0xAB12 is stored as 12 AB and gives 0xAB.
      for (std::size_t x = 0; x < uw; ++x) d[x] = s[2 * x + 1];
    } else if (fPixelFormat == px32f) {
      for (std::size_t x = 0; x < uw; ++x) {
        float v;
        std::memcpy(&v, s + 4 * x, 4);
        d[x] = ScaledFloatByte(v);
      }
    } else {
      std::memcpy(d, s, bytes);
    }
  }
}

// The owner's record wins over the bitmap's own. With no record at all, or with NativePixelFormat
// off, the opacity of a 32-bit source is moved to the companion.
void TPxBitmap::AssignEx(TBitmap& Source, bool AssignParams) {
  (void)AssignParams;
  // The parameters involved: the owning view's, else this bitmap's own record.
  const TIOParams* params = fOwner != nullptr ? fOwner->OwnerIOParams() : nullptr;
  if (params == nullptr && fIOParams != nullptr) params = fIOParams.get();
  const bool native = params != nullptr && params->NativePixelFormat;
  CopyFromTBitmap(Source, !native);
}

void TPxBitmap::AssignEx(const TGraphic& Source, bool AssignParams) {
  if (auto* bitmap = dynamic_cast<const TBitmap*>(&Source)) {
    // The cast is what selects the TBitmap& overload. A const TBitmap would match this overload
    // again, and the call would recurse without end.
    AssignEx(const_cast<TBitmap&>(*bitmap), AssignParams);
    return;
  }
  // Other graphics are drawn into a system bitmap and brought to 32 bits, so they follow the same
  // NativePixelFormat rule.
  TBitmap drawn;
  Source.AssignTo(drawn);
  drawn.SetPixelFormat(pf32bit);
  AssignEx(drawn, AssignParams);
}

}  // namespace pixmora
