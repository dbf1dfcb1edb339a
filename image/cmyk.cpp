#include "image/cmyk.h"

#include <lcms2.h>

#include <cstring>
#include <limits>

#include "image/bitmap.h"
#include "image/global_settings.h"

namespace pixmora {

namespace {

// Closes an lcms2 profile handle when the scope ends.
struct ProfileHandle {
  cmsHPROFILE h;
  explicit ProfileHandle(cmsHPROFILE p) : h(p) {}
  ~ProfileHandle() {
    if (h != nullptr) cmsCloseProfile(h);
  }
  ProfileHandle(const ProfileHandle&) = delete;
  ProfileHandle& operator=(const ProfileHandle&) = delete;
};

// Our CMYK bytes are inverted (255 = no ink), which is lcms2's reversed flavour; TRGB is BGR.
// No per-transform pixel cache, so one transform may serve several bitmaps and threads.
constexpr cmsUInt32Number kCMYK = TYPE_CMYK_8_REV;
constexpr cmsUInt32Number kRGB = TYPE_BGR_8;
constexpr cmsUInt32Number kFlags = cmsFLAGS_NOCACHE;

}  // namespace

TPxCMYKTransform::TPxCMYKTransform(const std::vector<uint8_t>& icc) : fProfile(icc) {
  if (icc.empty() || icc.size() > std::numeric_limits<cmsUInt32Number>::max()) return;
  const ProfileHandle cmyk(cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
  if (cmyk.h == nullptr || cmsGetColorSpace(cmyk.h) != cmsSigCmykData) return;
  const ProfileHandle srgb(cmsCreate_sRGBProfile());
  if (srgb.h == nullptr) return;
  fToRGB = cmsCreateTransform(cmyk.h, kCMYK, srgb.h, kRGB, INTENT_PERCEPTUAL, kFlags);
  fFromRGB = cmsCreateTransform(srgb.h, kRGB, cmyk.h, kCMYK, INTENT_PERCEPTUAL, kFlags);
}

TPxCMYKTransform::~TPxCMYKTransform() {
  if (fToRGB != nullptr) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(fToRGB));
  if (fFromRGB != nullptr) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(fFromRGB));
}

bool TPxCMYKTransform::Matches(const std::vector<uint8_t>& icc) const {
  return icc.size() == fProfile.size() && (icc.empty() || std::memcmp(icc.data(), fProfile.data(), icc.size()) == 0);
}

void TPxCMYKTransform::ToRGB(const TCMYK* src, TRGB* dst, int32_t count) const {
  if (count > 0) cmsDoTransform(static_cast<cmsHTRANSFORM>(fToRGB), src, dst, static_cast<cmsUInt32Number>(count));
}

void TPxCMYKTransform::FromRGB(const TRGB* src, TCMYK* dst, int32_t count) const {
  if (count > 0)
    cmsDoTransform(static_cast<cmsHTRANSFORM>(fFromRGB), src, dst, static_cast<cmsUInt32Number>(count));
}

const TPxCMYKTransform* CMYKTransformOf(const TPxBitmap& bitmap) {
  if (!PxGlobalSettings().UseCMYKProfile) return nullptr;
  const std::vector<uint8_t>& icc = bitmap.ColorProfile();
  if (icc.empty()) return nullptr;
  // The profile can be replaced or copied in many ways; comparing the bytes keeps the cache honest.
  if (!bitmap.fCMYKTransform || !bitmap.fCMYKTransform->Matches(icc))
    bitmap.fCMYKTransform = std::make_shared<const TPxCMYKTransform>(icc);
  return bitmap.fCMYKTransform.get();
}

}  // namespace pixmora
