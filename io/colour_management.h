// Colour management over lcms2: the ICC profile a file embeds, kept with the bitmap as loaded
// (TPxBitmap::ColorProfile), and the conversion of the bitmap's pixels from that profile to sRGB.
// Profiles come from untrusted files: their size is capped, lcms2's errors are caught per call,
// and a profile that cannot be used leaves the pixels as they were, with the reason.
// Nothing converts on its own: loading only attaches the profile; callers convert when asked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "image/bitmap.h"

namespace pixmora {

// A profile larger than this is ignored by the loaders (real ones are a few kilobytes; the
// largest printer profiles a few megabytes).
inline constexpr std::size_t kPxMaxIccProfileBytes = 4u << 20;

// Attaches Profile to Bitmap as its embedded ICC profile; an empty or oversized one attaches nothing.
void AttachIccProfile(TPxBitmap& Bitmap, std::span<const uint8_t> Profile);

enum class TPxColourResult {
  Converted,    // the pixels are now sRGB and the bitmap carries no profile any more
  AlreadySRGB,  // the profile is sRGB: pixels and profile untouched
  NoProfile,    // nothing attached: pixels untouched
  Unsupported,  // a valid profile that does not fit the pixel format: bitmap untouched
  Invalid,      // lcms2 refused the profile: bitmap untouched
};

struct TPxColourOutcome {
  TPxColourResult Result = TPxColourResult::NoProfile;
  std::string Reason;  // why, for Unsupported and Invalid ("ICC: ..."); empty otherwise
};

// Converts Bitmap's pixels in place from its ColorProfile() to sRGB (perceptual intent).
// px24RGB, px32RGB (the fourth byte kept) and px48RGB with an RGB profile; px8g with a gray
// profile (to the sRGB tone curve); pxCMYK with a CMYK profile becomes px24RGB. The alpha
// companion is kept. After Converted the profile is cleared, since it no longer describes the
// pixels; a caller that wants to write it out keeps a copy first. Thread-safe; never raises for
// a bad profile. Makes its transform afresh each call: a caller converting many images keeps a
// TPxColourConverter instead.
TPxColourOutcome ConvertToSRGB(TPxBitmap& Bitmap);

// The same conversion with what it learnt of each profile kept: the sRGB check and the transform
// are made once per distinct profile and pixel format (the last 8), which is most of the cost
// for a small image. One converter per thread; it is not shared.
class TPxColourConverter {
 public:
  TPxColourConverter();
  ~TPxColourConverter();
  TPxColourConverter(const TPxColourConverter&) = delete;
  TPxColourConverter& operator=(const TPxColourConverter&) = delete;
  TPxColourOutcome ToSRGB(TPxBitmap& Bitmap);

  struct TEntry;

 private:
  std::vector<std::unique_ptr<TEntry>> fCache;
};

// True when Profile renders as sRGB does: every colour of a test grid (and every level of each
// channel alone) maps to itself within one level in 8 bits. RGB and gray profiles only.
bool IsSRGBProfile(std::span<const uint8_t> Profile);

// The profile's description ("Adobe RGB (1998)"), or empty when it has none or cannot be read.
std::string IccProfileDescription(std::span<const uint8_t> Profile);

}  // namespace pixmora
