// Colour-managed CMYK: the two transforms between a bitmap's CMYK ICC profile and sRGB.
// CMYK samples are stored inverted (255 = no ink), colour pixels as TRGB (blue, green, red).
// A transform is built once per profile and kept with the bitmap until its profile changes.
#pragma once

#include <cstdint>
#include <vector>

#include "image/pixel_format.h"

namespace pixmora {

class TPxBitmap;

class TPxCMYKTransform {
 public:
  // Builds both directions from an ICC profile. Either may be missing (a profile without the
  // tables for one direction, a profile that is not CMYK, damaged bytes): CanToRGB / CanFromRGB.
  explicit TPxCMYKTransform(const std::vector<uint8_t>& icc);
  ~TPxCMYKTransform();
  TPxCMYKTransform(const TPxCMYKTransform&) = delete;
  TPxCMYKTransform& operator=(const TPxCMYKTransform&) = delete;

  // True when this transform was built from exactly these profile bytes.
  bool Matches(const std::vector<uint8_t>& icc) const;
  bool CanToRGB() const { return fToRGB != nullptr; }
  bool CanFromRGB() const { return fFromRGB != nullptr; }

  // count pixels; only valid when the matching Can... is true.
  void ToRGB(const TCMYK* src, TRGB* dst, int32_t count) const;
  void FromRGB(const TRGB* src, TCMYK* dst, int32_t count) const;

 private:
  std::vector<uint8_t> fProfile;
  void* fToRGB = nullptr;    // cmsHTRANSFORM
  void* fFromRGB = nullptr;  // cmsHTRANSFORM
};

// The transform for the bitmap's colour profile when UseCMYKProfile is on and the bitmap has a
// profile; cached in the bitmap. nullptr otherwise. Check CanToRGB / CanFromRGB before use.
const TPxCMYKTransform* CMYKTransformOf(const TPxBitmap& bitmap);

}  // namespace pixmora
