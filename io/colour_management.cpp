#include "io/colour_management.h"

#include <lcms2.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace pixmora {

namespace {

// One lcms2 context per call: its error handler records the first message for this call only,
// so concurrent conversions never share state.
class TLcms {
 public:
  TLcms() : fCtx(cmsCreateContext(nullptr, this)) {
    if (fCtx != nullptr) cmsSetLogErrorHandlerTHR(fCtx, OnError);
  }
  ~TLcms() {
    if (fCtx != nullptr) cmsDeleteContext(fCtx);
  }
  TLcms(const TLcms&) = delete;
  TLcms& operator=(const TLcms&) = delete;
  cmsContext Ctx() const { return fCtx; }
  // The first message lcms2 reported, or Fallback.
  std::string Error(const char* Fallback) const { return "ICC: " + (fError.empty() ? std::string(Fallback) : fError); }

 private:
  static void OnError(cmsContext Ctx, cmsUInt32Number, const char* Text) {
    auto* self = static_cast<TLcms*>(cmsGetContextUserData(Ctx));
    if (self != nullptr && self->fError.empty() && Text != nullptr) self->fError = Text;
  }
  cmsContext fCtx;
  std::string fError;
};

struct TProfileClose {
  void operator()(void* p) const { cmsCloseProfile(p); }
};
struct TTransformDelete {
  void operator()(void* t) const { cmsDeleteTransform(t); }
};
using TProfile = std::unique_ptr<void, TProfileClose>;
using TTransform = std::unique_ptr<void, TTransformDelete>;

TProfile Open(const TLcms& lcms, std::span<const uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > kPxMaxIccProfileBytes) return TProfile();
  return TProfile(
      cmsOpenProfileFromMemTHR(lcms.Ctx(), bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
}

// Gray with the sRGB tone curve: where a gray image lands when it is made sRGB.
TProfile GraySRGB(const TLcms& lcms) {
  const cmsFloat64Number params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
  cmsToneCurve* curve = cmsBuildParametricToneCurve(lcms.Ctx(), 4, params);
  if (curve == nullptr) return TProfile();
  TProfile p(cmsCreateGrayProfileTHR(lcms.Ctx(), cmsD50_xyY(), curve));
  cmsFreeToneCurve(curve);
  return p;
}

TTransform Transform(const TLcms& lcms, void* from, cmsUInt32Number inFormat, void* to, cmsUInt32Number outFormat) {
  // No pixel cache: the cache is one more piece of state a transform would carry between rows.
  return TTransform(cmsCreateTransformTHR(lcms.Ctx(), from, inFormat, to, outFormat, INTENT_PERCEPTUAL,
                                          cmsFLAGS_NOCACHE));
}

// True when the transform maps every sample of a grid (and every level of each channel alone)
// to itself within one level: converting would change nothing that can be seen.
bool IsIdentity(void* transform, std::size_t channels) {
  std::vector<uint8_t> in;
  if (channels == 1) {
    for (int v = 0; v < 256; ++v) in.push_back(static_cast<uint8_t>(v));
  } else {
    for (int r = 0; r < 256; r += 17)
      for (int g = 0; g < 256; g += 17)
        for (int b = 0; b < 256; b += 17) in.insert(in.end(), {uint8_t(r), uint8_t(g), uint8_t(b)});
    for (std::size_t c = 0; c < 3; ++c)
      for (int v = 0; v < 256; ++v) {
        uint8_t px[3] = {0, 0, 0};
        px[c] = static_cast<uint8_t>(v);
        in.insert(in.end(), px, px + 3);
      }
  }
  std::vector<uint8_t> out(in.size());
  cmsDoTransform(transform, in.data(), out.data(), static_cast<cmsUInt32Number>(in.size() / channels));
  for (std::size_t i = 0; i < in.size(); ++i)
    if (std::abs(int(in[i]) - int(out[i])) > 1) return false;
  return true;
}

// Whether profile (of colour space rgb or gray) already renders as sRGB; false when it cannot tell.
bool RendersAsSRGB(const TLcms& lcms, void* profile, bool gray) {
  const TProfile target = gray ? GraySRGB(lcms) : TProfile(cmsCreate_sRGBProfileTHR(lcms.Ctx()));
  if (!target) return false;
  const cmsUInt32Number format = gray ? TYPE_GRAY_8 : TYPE_RGB_8;
  const TTransform t = Transform(lcms, profile, format, target.get(), format);
  return t && IsIdentity(t.get(), gray ? 1u : 3u);
}

TPxColourOutcome Outcome(TPxColourResult result, std::string reason = {}) { return {result, std::move(reason)}; }

void TransformRows(void* transform, TPxBitmap& bitmap) {
  const auto width = static_cast<cmsUInt32Number>(bitmap.Width());
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    uint8_t* row = bitmap.Scanline(y);
    cmsDoTransform(transform, row, row, width);
  }
}

}  // namespace

void AttachIccProfile(TPxBitmap& Bitmap, std::span<const uint8_t> Profile) {
  if (Profile.empty() || Profile.size() > kPxMaxIccProfileBytes) return;
  Bitmap.SetColorProfile(std::vector<uint8_t>(Profile.begin(), Profile.end()));
}

// What one profile does to one pixel format: its outcome and, when it converts, the transform
// (made in the entry's own context, which outlives it).
struct TPxColourConverter::TEntry {
  std::vector<uint8_t> profile;
  TPxPixelFormat format = pxNull;
  TLcms lcms;
  TTransform transform;
  TPxColourOutcome outcome;
};

namespace {

// Decides what Profile does to pixels of Format; the transform is made only for Converted.
void Prepare(TPxColourConverter::TEntry& e) {
  TLcms& lcms = e.lcms;
  auto Fail = [&](TPxColourResult r, std::string reason) { e.outcome = Outcome(r, std::move(reason)); };
  if (lcms.Ctx() == nullptr) return Fail(TPxColourResult::Invalid, "ICC: out of memory");
  const TProfile profile = Open(lcms, e.profile);
  if (!profile) return Fail(TPxColourResult::Invalid, lcms.Error("not a readable ICC profile"));
  const cmsColorSpaceSignature space = cmsGetColorSpace(profile.get());
  const TPxPixelFormat format = e.format;
  TProfile target;
  cmsUInt32Number in = 0, out = 0;
  if (space == cmsSigRgbData && (format == px24RGB || format == px32RGB || format == px48RGB)) {
    if (RendersAsSRGB(lcms, profile.get(), false)) return Fail(TPxColourResult::AlreadySRGB, {});
    target.reset(cmsCreate_sRGBProfileTHR(lcms.Ctx()));
    in = out = format == px24RGB ? TYPE_BGR_8 : format == px32RGB ? TYPE_BGRA_8 : TYPE_RGB_16;
  } else if (space == cmsSigGrayData && format == px8g) {
    if (RendersAsSRGB(lcms, profile.get(), true)) return Fail(TPxColourResult::AlreadySRGB, {});
    target = GraySRGB(lcms);
    in = out = TYPE_GRAY_8;
  } else if (space == cmsSigCmykData && format == pxCMYK) {
    target.reset(cmsCreate_sRGBProfileTHR(lcms.Ctx()));
    // Our CMYK bytes are inverted (255 = no ink): lcms2's reversed flavour.
    in = TYPE_CMYK_8_REV;
    out = TYPE_BGR_8;
  } else {
    // The colour space by its four letters ("RGB ", "GRAY", "CMYK").
    std::string letters;
    for (int shift = 24; shift >= 0; shift -= 8) letters += static_cast<char>((space >> shift) & 0xFF);
    return Fail(TPxColourResult::Unsupported, "ICC: a profile of colour space '" + letters +
                                                  "' does not fit pixel format " +
                                                  std::string(PixelFormatName(format)));
  }
  if (target) e.transform = Transform(lcms, profile.get(), in, target.get(), out);
  if (!e.transform) return Fail(TPxColourResult::Invalid, lcms.Error("cannot convert this profile to sRGB"));
  e.outcome = Outcome(TPxColourResult::Converted);
}

// Runs the entry's transform over Bitmap: in place, or for CMYK into a new px24RGB image.
TPxColourOutcome Apply(const TPxColourConverter::TEntry& e, TPxBitmap& bitmap) {
  if (e.format != pxCMYK) {
    TransformRows(e.transform.get(), bitmap);
  } else {
    TPxBitmap rgb;
    if (!rgb.Allocate(bitmap.Width(), bitmap.Height(), px24RGB) || rgb.Width() != bitmap.Width() ||
        rgb.Height() != bitmap.Height())
      return Outcome(TPxColourResult::Invalid, "ICC: out of memory");
    const auto width = static_cast<cmsUInt32Number>(bitmap.Width());
    for (int32_t y = 0; y < bitmap.Height(); ++y)
      cmsDoTransform(e.transform.get(), bitmap.Scanline(y), rgb.Scanline(y), width);
    // The opacity belongs to the image, not to its colours: it moves across unchanged.
    std::unique_ptr<TPxBitmap> alpha = bitmap.HasAlphaChannel() ? bitmap.DetachAlphaChannel(false) : nullptr;
    rgb.SwitchTo(bitmap);
    if (alpha) bitmap.ReplaceAlphaChannel(std::move(alpha));
  }
  bitmap.SetColorProfile({});
  return e.outcome;
}

// Distinct profiles a converter remembers; a collection rarely holds more.
constexpr std::size_t kCachedProfiles = 8;

}  // namespace

TPxColourConverter::TPxColourConverter() = default;
TPxColourConverter::~TPxColourConverter() = default;

TPxColourOutcome TPxColourConverter::ToSRGB(TPxBitmap& Bitmap) {
  const std::vector<uint8_t>& icc = Bitmap.ColorProfile();
  if (icc.empty()) return Outcome(TPxColourResult::NoProfile);
  if (icc.size() > kPxMaxIccProfileBytes) return Outcome(TPxColourResult::Invalid, "ICC: the profile is too large");
  const TPxPixelFormat format = Bitmap.PixelFormat();
  auto it = std::find_if(fCache.begin(), fCache.end(),
                         [&](const std::unique_ptr<TEntry>& e) { return e->format == format && e->profile == icc; });
  if (it == fCache.end()) {
    auto e = std::make_unique<TEntry>();
    e->profile = icc;
    e->format = format;
    Prepare(*e);
    if (fCache.size() == kCachedProfiles) fCache.erase(fCache.begin());
    fCache.push_back(std::move(e));
    it = std::prev(fCache.end());
  }
  const TEntry& e = **it;
  if (e.outcome.Result != TPxColourResult::Converted) return e.outcome;
  return Apply(e, Bitmap);
}

TPxColourOutcome ConvertToSRGB(TPxBitmap& Bitmap) { return TPxColourConverter().ToSRGB(Bitmap); }

bool IsSRGBProfile(std::span<const uint8_t> Profile) {
  TLcms lcms;
  if (lcms.Ctx() == nullptr) return false;
  const TProfile profile = Open(lcms, Profile);
  if (!profile) return false;
  const cmsColorSpaceSignature space = cmsGetColorSpace(profile.get());
  if (space != cmsSigRgbData && space != cmsSigGrayData) return false;
  return RendersAsSRGB(lcms, profile.get(), space == cmsSigGrayData);
}

std::string IccProfileDescription(std::span<const uint8_t> Profile) {
  TLcms lcms;
  if (lcms.Ctx() == nullptr) return {};
  const TProfile profile = Open(lcms, Profile);
  if (!profile) return {};
  const cmsUInt32Number n = cmsGetProfileInfoASCII(profile.get(), cmsInfoDescription, "en", "US", nullptr, 0);
  if (n <= 1 || n > 4096) return {};
  std::string text(n, '\0');
  cmsGetProfileInfoASCII(profile.get(), cmsInfoDescription, "en", "US", text.data(), n);
  text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
  return text;
}

}  // namespace pixmora
