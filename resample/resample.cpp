/*
 * Works out target sizes and routes a resample to the code that can do it, chosen by filter and
 * pixel format. ResampleInPlace builds a second bitmap through ResampleBitmapTo, which sends 1-bit
 * sources to ResampleMono and the rest to ResampleFiltered, then handles colour profile and alpha
 * companion. ResampleFiltered passes gray-to-gray work on to the gray routers, and these call back
 * into it for the interpolated filters. The routers may change the target's pixel format, so
 * callers must read it afterwards. InstallResampleEngine hands these routes to the image model as
 * function pointers.
 */
#include "resample/resample.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "image/global_settings.h"
#include "image/pixel_format.h"
#include "image/resizer.h"
#include "image/stretch.h"
#include "resample/contributors.h"
#include "resample/fast_linear.h"
#include "resample/interpolated.h"
#include "resample/kernel.h"
#include "resample/projection.h"
#include "resample/system_scaler.h"

namespace pixmora {

namespace {

// A range test on the enum order: a filter inserted between rfTriangle and rfLinear counts as a
// kernel filter at once, so ResampleFilterKernels has to know it. IsSystemScaler depends on the
// order in the same way.
bool IsKernelFilter(TResampleFilter f) { return f >= rfTriangle && f <= rfLinear; }
bool IsProjection(TResampleFilter f) { return f == rfProjectBW || f == rfProjectWB; }
bool IsInterpolated(TResampleFilter f) { return f == rfBilinear || f == rfBicubic; }
bool IsSystemScaler(TResampleFilter f) { return f >= rfWICNearestNeighbor && f <= rfWICCubicHQ; }

[[noreturn]] void NoRoute(TResampleFilter f, TPxPixelFormat format) {
  throw EPxException(std::string(ResampleFilterName(f)) + " cannot resample " + std::string(PixelFormatName(format)) +
                     " images");
}

// Gives Target the pixel format a route writes, keeping its size and its alpha companion; the
// pixels are about to be overwritten, so nothing is converted.
void SetTargetFormat(TPxBitmap& Target, TPxPixelFormat format) {
  if (Target.PixelFormat() == format) return;
  // The companion is taken off before Allocate and put back afterwards, so a change of format does
  // not cost the target its alpha.
  std::unique_ptr<TPxBitmap> alpha = Target.DetachAlphaChannel(false);
  Target.Allocate(Target.Width(), Target.Height(), format, -1, 255);
  if (alpha) Target.ReplaceAlphaChannel(std::move(alpha));
}

// A target that could not be allocated would silently come out empty; say so instead.
void RequireAllocated(const TPxBitmap& Target, int32_t Width, int32_t Height) {
  if (Target.Width() != Width || Target.Height() != Height || Target.IsEmpty())
    throw EPxException("Cannot allocate a bitmap of " + std::to_string(Width) + " x " + std::to_string(Height) +
                       " pixels");
}

int32_t Product32(int32_t a, int32_t b) {
  // 32-bit product, low bits kept.
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// Plain negation, so it gives the magnitude only for negative input, which is all the callers
// pass. Going through unsigned keeps the lowest int32 value defined: it comes back unchanged,
// still negative, and the caller's "< 1" test turns it into 1.
int32_t Abs32(int32_t v) { return static_cast<int32_t>(0u - static_cast<uint32_t>(v)); }

}  // namespace

// ---------------------------------------------------------------- size rules

std::pair<int32_t, int32_t> ScaledResampleSize(int32_t CurrentWidth, int32_t CurrentHeight, double ScaleBy) {
  // Halves follow the current rounding mode, by default to the even neighbour: 5 x 7 scaled by 0.5
  // gives 2.5 and 3.5, hence 2 x 4. Zero and negative results are returned as they are.
  const long double w = std::nearbyintl(static_cast<long double>(CurrentWidth) * ScaleBy);
  const long double h = std::nearbyintl(static_cast<long double>(CurrentHeight) * ScaleBy);
  // Refused before it is converted.
  constexpr long double lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
  // Written as a negated "in range" test so that NaN, for which every comparison is false, is
  // refused as well.
  if (!(w >= lo && w <= hi && h >= lo && h <= hi)) throw EPxException("Invalid resample scale factor");
  return {static_cast<int32_t>(w), static_cast<int32_t>(h)};
}

// Resolves the special values in place: -1 derives a side from the other one by the current
// proportions, 0 takes the current side, and another negative number stands for its magnitude.
// Width is settled first, so a Height of -1 is derived from the final Width. From 800 x 600, a
// request of -1 x 300 gives 800 * 300 / 600 = 400 wide.
void ResolveResampleSize(int32_t& Width, int32_t& Height, int32_t CurrentWidth, int32_t CurrentHeight,
                         bool MaintainAspectRatio) {
  // Must be read before the values below are replaced: the aspect fit applies only when the caller
  // passed two explicit sizes.
  const bool keep = MaintainAspectRatio && Width >= 1 && Height >= 1;
  // With both sides negative there is nothing to derive from, and the values go back to the caller
  // unchanged.
  if (Width < 0 && Height < 0) return;
  const int32_t passedHeight = Height;

  if (Width == -1)
    Width = Product32(CurrentWidth, passedHeight) / CurrentHeight;
  else if (Width == 0)
    Width = CurrentWidth;
  else if (Width < 0)
    Width = Abs32(Width);
  if (Width < 1) Width = 1;

  if (Height == -1)
    Height = Product32(CurrentHeight, Width) / CurrentWidth;
  else if (Height == 0)
    Height = CurrentHeight;
  else if (Height < 0)
    Height = Abs32(Height);
  if (Height < 1) Height = 1;

  // The two sizes now act as a box: 800 x 600 asked to become 400 x 400 ends as 400 x 300. A very
  // thin image can round to 0 on its short side, hence the floor of 1.
  if (keep) {
    const auto [w, h] = FitSizeWithinBox(CurrentWidth, CurrentHeight, Width, Height, true, false);
    Width = w < 1 ? 1 : w;
    Height = h < 1 ? 1 : h;
  }
}

TRect FitRectWithinBox(int32_t ImageWidth, int32_t ImageHeight, int32_t BoxWidth, int32_t BoxHeight,
                       int32_t BoxLeft, int32_t BoxTop, bool CanStretch, bool CanShrink, bool CenterHorz,
                       bool CenterVert, int32_t CropPercent, bool FillBox) {
  // Guards the divisions below; the answer is an empty rectangle at the box corner.
  if (ImageWidth == 0 || ImageHeight == 0 || BoxWidth == 0 || BoxHeight == 0)
    return TRect{BoxLeft, BoxTop, BoxLeft, BoxTop};

  // Every ratio and scale is a double; products with them are rounded from extended precision.
  const long double iw = ImageWidth, ih = ImageHeight, bw = BoxWidth, bh = BoxHeight;
  const double ratioW = static_cast<double>(iw / bw);
  const double ratioH = static_cast<double>(ih / bh);
  // The axis with the larger image-to-box ratio is the one that hits the box first. FillBox picks
  // the other, so the image covers the box and sticks out: 800 x 600 in 400 x 200 gives 267 x 200
  // normally but 400 x 300 with FillBox, and CenterVert then puts the top at 100 - 150 = -50.
  bool byWidth = ratioW > ratioH;  // a tie goes to the height
  if (FillBox) byWidth = !byWidth;

  bool scale;
  // Only the main axis decides whether this is an enlargement or a reduction. If the matching flag
  // is off, the image keeps its own size and is merely placed.
  if (byWidth)
    scale = ImageWidth > BoxWidth ? CanShrink : CanStretch;
  else
    scale = ImageHeight > BoxHeight ? CanShrink : CanStretch;

  int64_t rw = ImageWidth, rh = ImageHeight;
  if (scale) {
    // Scale along the main axis (a, the one the box limits) and check the other one (b).
    const long double a = byWidth ? iw : ih, b = byWidth ? ih : iw;
    const long double boxA = byWidth ? bw : bh, boxB = byWidth ? bh : bw;
    const int32_t imageA = byWidth ? ImageWidth : ImageHeight;
    double s = static_cast<double>(boxA / a);
    // Lets the main axis overshoot until CropPercent of it lies outside the box. For 800 x 600 in
    // 400 x 400 with 20 percent, s = 400 / 640 = 0.625 and the result is 500 x 375. With 50
    // percent s would be 1 and the height 600, so the check on the other axis cuts s back to 400 /
    // 600, giving 533 x 400. At 100 percent the divisor would be zero, so a large fixed scale is
    // used and left to that same check.
    if (CropPercent > 0) {
      if (CropPercent == 100)
        s = 1000;
      else
        s = static_cast<double>(boxA / (static_cast<long double>(static_cast<int64_t>(100 - CropPercent) * imageA) / 100.0L));
      if (Round(b * s) > boxB) s = static_cast<double>(boxB / b);
    }
    const int64_t ra = Round(a * s), rb = Round(b * s);
    rw = byWidth ? ra : rb;
    rh = byWidth ? rb : ra;
  }

  int64_t left = BoxLeft, top = BoxTop;
  if (CenterHorz) left += Trunc(static_cast<double>(BoxWidth) / 2 - static_cast<double>(rw) / 2);
  if (CenterVert) top += Trunc(static_cast<double>(BoxHeight) / 2 - static_cast<double>(rh) / 2);
  return TRect{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(left + rw),
               static_cast<int32_t>(top + rh)};
}

std::pair<int32_t, int32_t> FitSizeWithinBox(int32_t ImageWidth, int32_t ImageHeight, int32_t BoxWidth,
                                             int32_t BoxHeight, bool CanStretch, bool FillBox) {
  // With the box at 0, 0 and no centring, Right and Bottom are the width and height themselves.
  // Shrinking is always allowed; a zero side in the image or the box gives 0 x 0.
  const TRect r = FitRectWithinBox(ImageWidth, ImageHeight, BoxWidth, BoxHeight, 0, 0, CanStretch, true, false, false,
                                   0, FillBox);
  return {r.Right, r.Bottom};
}

// ---------------------------------------------------------------- entry points

void ResampleInPlace(TPxBitmap& Bitmap, TResampleFilter FilterType, int32_t NewWidth, int32_t NewHeight,
                     const TPxProgressEvent& OnProgress, TObject* Sender) {
  // Comes before the size check, so asking an empty bitmap for its own size is no error.
  if (Bitmap.Width() == NewWidth && Bitmap.Height() == NewHeight) return;
  if (NewWidth < 1 || NewHeight < 1)
    throw EPxException("Invalid resample size " + std::to_string(NewWidth) + " x " + std::to_string(NewHeight));
  // The result is built aside and switched in only when complete, so a failure leaves Bitmap as it was.
  // The switch hands over the companion mark too, so a companion is resampled into a companion.
  std::unique_ptr<TPxBitmap> temp =
      Bitmap.IsAlpha() ? TPxBitmap::CreateAsAlphaChannel(NewWidth, NewHeight, Bitmap.Location())
                       : std::make_unique<TPxBitmap>(NewWidth, NewHeight, Bitmap.PixelFormat(), -1, 255);
  RequireAllocated(*temp, NewWidth, NewHeight);
  ResampleBitmapTo(Bitmap, *temp, FilterType, OnProgress, Sender);
  temp->SwitchTo(Bitmap);
}

void ResampleBitmapTo(TPxBitmap& Source, TPxBitmap& Target, TResampleFilter FilterType,
                      const TPxProgressEvent& OnProgress, TObject* Sender) {
  // Equal sizes bypass the filter altogether, projections included, and with it the profile and
  // companion steps below.
  if (Source.Width() == Target.Width() && Source.Height() == Target.Height()) {
    Target.AssignEx(&Source, false);
    return;
  }
  if (FilterType == rfNone) {
    UnfilteredStretch(&Source, &Target, Sender, OnProgress);
  } else if (Source.PixelFormat() == px1g) {
    // The 1-bit route takes no progress event, so OnProgress stays silent here.
    ResampleMono(Source, Target, FilterType);
  } else {
    ResampleFiltered(Source, Target, Source.AlphaChannelOpt(), FilterType, OnProgress, Sender, nullptr);
  }
  // Set after the pixels: a CMYK source is read through its own profile, never the target's.
  Target.SetColorProfile(Source.ColorProfile());

  // The companion always goes through the 8-bit gray path (or the plain stretch), whatever path
  // the colour took; its Full flag is passed on, not recomputed.
  if (!Source.HasAlphaChannel(false)) return;
  TPxBitmap* sourceAlpha = Source.AlphaChannelOpt();
  TPxBitmap* targetAlpha = Target.AlphaChannel();
  if (sourceAlpha == nullptr || targetAlpha == nullptr) return;
  if (FilterType == rfNone)
    UnfilteredStretch(sourceAlpha, targetAlpha);
  else
    ResampleGray8(*sourceAlpha, *targetAlpha, FilterType);
  targetAlpha->SetFull(sourceAlpha->Full());
}

// The order of the tests matters: empty and single-pixel sources first, then the interpolated
// filters and system scalers, then gray to gray, and last the 24-bit colour path. TargetRect
// matters only to the fast linear resamplers; the other routes ignore it.
void ResampleFiltered(TPxBaseBitmap& Source, TPxBitmap& Target, TPxBitmap* SourceAlpha, TResampleFilter FilterType,
                      const TPxProgressEvent& OnProgress, TObject* Sender, const TRect* TargetRect) {
  if (Source.Width() == 0 || Source.Height() == 0) return;
  // Null when the source is another kind of TPxBaseBitmap. The system scalers and, for px24RGB,
  // the kernel filters take the base type and still run; the other routes then write no pixels.
  auto* source = dynamic_cast<TPxBitmap*>(&Source);
  const TPxPixelFormat format = Source.PixelFormat();

  if (Source.Width() == 1 && Source.Height() == 1) {
    if (source != nullptr) FillFromSinglePixel(*source, Target);
    return;
  }

  if (IsInterpolated(FilterType)) {
    const bool bicubic = FilterType == rfBicubic;
    if (format == Target.PixelFormat() && (format == px8g || format == px24RGB || format == px32RGB)) {
      if (source != nullptr) ResampleInterpolated8(*source, Target, SourceAlpha, bicubic, OnProgress, Sender);
      return;
    }
    if (format == Target.PixelFormat() && (format == px48RGB || format == px16g)) {
      if (source != nullptr) ResampleInterpolated16(*source, Target, bicubic, OnProgress, Sender);
      return;
    }
    // Reached when the two formats differ or have no interpolated resampler. The replacement is
    // not tested against the branches above, so the default has to be a kernel, projection or fast
    // linear filter; otherwise NoRoute throws.
    FilterType = PxGlobalSettings().DefaultResampleFilter;
  } else if (IsSystemScaler(FilterType)) {
    ResampleWithSystemScaler(Source, Target, SourceAlpha, FilterType, OnProgress, Sender);
    return;
  }

  // Gray stays gray only if the target already is gray of the same depth. With another target
  // format the source takes the 24-bit path below.
  if (format == px8g && Target.PixelFormat() == px8g) {
    if (source != nullptr) ResampleGray8(*source, Target, FilterType, TargetRect);
    return;
  }
  if (format == px16g && Target.PixelFormat() == px16g) {
    if (source != nullptr) ResampleGray16(*source, Target, FilterType);
    return;
  }

  if (!(FilterType == rfFastLinear || IsProjection(FilterType) || IsKernelFilter(FilterType)))
    NoRoute(FilterType, format);

  // Lists too large to build are refused before the source is converted.
  if (IsKernelFilter(FilterType)) {
    CheckContributorLists(Source.Width(), Target.Width(), ResampleFilterKernels(FilterType));
    CheckContributorLists(Source.Height(), Target.Height(), ResampleFilterKernels(FilterType));
  }
  // Working source: the 24-bit colour the colour resamplers read.
  TPxBaseBitmap* work = &Source;
  std::unique_ptr<TPxBitmap> converted;
  // Deeper or differently laid out sources lose their extra precision here: a px48RGB image under
  // a kernel filter is reduced to 24 bits first, and the target becomes px24RGB too.
  if (format != px24RGB) {
    if (source == nullptr) return;
    converted = std::make_unique<TPxBitmap>(Source.Width(), Source.Height(), px24RGB, -1, 255);
    RequireAllocated(*converted, Source.Width(), Source.Height());
    converted->CopyAndConvertFormat(*source);
    work = converted.get();
  }
  // The colour resamplers write 24-bit pixels whatever Target held, the projections 1-bit ones.
  SetTargetFormat(Target, IsProjection(FilterType) ? px1g : px24RGB);

  if (IsProjection(FilterType)) {
    auto* workBitmap = dynamic_cast<TPxBitmap*>(work);
    if (workBitmap != nullptr) ProjectRGBToMono(*workBitmap, Target, FilterType == rfProjectWB, Sender, OnProgress);
  } else if (FilterType == rfFastLinear) {
    auto* workBitmap = dynamic_cast<TPxBitmap*>(work);
    if (workBitmap != nullptr) ResampleFastLinearRGB(*workBitmap, Target, Sender, TargetRect, OnProgress);
  } else {
    KernelResample(*work, Target, FilterType, OnProgress, Sender);
  }
}

// ---------------------------------------------------------------- low-depth routers

void ResampleGray8(TPxBitmap& Source, TPxBitmap& Target, TResampleFilter FilterType, const TRect* UpdateRect) {
  // Has to come before the dispatch: with px8g on both sides, ResampleFiltered finishes an
  // interpolated filter in its own branch and does not fall back to the default filter.
  SetTargetFormat(Target, px8g);
  if (IsInterpolated(FilterType)) {
    ResampleFiltered(Source, Target, Source.AlphaChannelOpt(), FilterType, {}, nullptr, nullptr);
  } else if (FilterType == rfFastLinear || IsProjection(FilterType)) {
    // Gray images are never projected to 1 bit.
    ResampleFastLinearGray(Source, Target, nullptr, UpdateRect, {});
  } else if (IsSystemScaler(FilterType)) {
    ResampleWithSystemScaler(Source, Target, nullptr, FilterType);
  } else if (IsKernelFilter(FilterType)) {
    KernelResampleGray8(Source, Target, FilterType);
  } else if (FilterType == rfNone) {
    UnfilteredStretch(&Source, &Target);
  } else {
    NoRoute(FilterType, px8g);
  }
}

// Same routing as ResampleGray8 at 16 bits, but without an update rectangle, so the fast linear
// path is given none.
void ResampleGray16(TPxBitmap& Source, TPxBitmap& Target, TResampleFilter FilterType) {
  SetTargetFormat(Target, px16g);
  if (IsInterpolated(FilterType)) {
    ResampleFiltered(Source, Target, Source.AlphaChannelOpt(), FilterType, {}, nullptr, nullptr);
  } else if (FilterType == rfFastLinear || IsProjection(FilterType)) {
    ResampleFastLinearGray(Source, Target, nullptr, nullptr, {});
  } else if (IsSystemScaler(FilterType)) {
    ResampleWithSystemScaler(Source, Target, nullptr, FilterType);
  } else if (IsKernelFilter(FilterType)) {
    KernelResampleGray16(Source, Target, FilterType);
  } else if (FilterType == rfNone) {
    UnfilteredStretch(&Source, &Target);
  } else {
    NoRoute(FilterType, px16g);
  }
}

void ResampleMono(TPxBitmap& Source, TPxBitmap& Target, TResampleFilter FilterType) {
  if (FilterType == rfNone) {
    SetTargetFormat(Target, px1g);
    UnfilteredStretch(&Source, &Target);
    return;
  }
  // Blending black and white pixels gives shades that 1 bit cannot hold, so the filters other than
  // projections get a 24-bit target. It is set before the single-pixel fill, so that fill also
  // lands in the format the filter implies.
  SetTargetFormat(Target, IsProjection(FilterType) ? px1g : px24RGB);
  // One pixel fills the target whatever the filter, before any projection or scaler.
  if (Source.Width() == 1 && Source.Height() == 1) {
    FillFromSinglePixel(Source, Target);
  } else if (IsInterpolated(FilterType) || FilterType == rfFastLinear) {
    // Interpolated filters have no 1-bit version of their own here and share the fast linear one.
    ResampleFastLinearMono(Source, Target, nullptr, {});
  } else if (IsProjection(FilterType)) {
    ProjectMono(Source, Target, FilterType == rfProjectWB);
  } else if (IsSystemScaler(FilterType)) {
    // The target ends in the format of the scaler's output.
    ResampleWithSystemScaler(Source, Target, nullptr, FilterType);
  } else if (IsKernelFilter(FilterType)) {
    KernelResampleMono(Source, Target, FilterType);
  } else {
    NoRoute(FilterType, px1g);
  }
}

// ---------------------------------------------------------------- the image model's resize hook

namespace {

void EngineResize(TPxBitmap& Source, TPxBitmap& Target, TResampleFilter Filter) {
  ResampleBitmapTo(Source, Target, Filter);
}

// The routes filtered rendering takes.
constexpr TPxRenderResamplers kRenderRoutes{
    [](TPxBitmap& Source, TPxBitmap& Target, TResampleFilter Filter, const TRect* TargetRect) {
      // Rendering enters below ResampleBitmapTo, so the equal-size shortcut, the profile copy and
      // the separate companion pass do not run; the source's alpha is handed over as an argument
      // instead.
      ResampleFiltered(Source, Target, Source.AlphaChannelOpt(), Filter, {}, nullptr, TargetRect);
    },
    [](TPxBitmap& Source, TPxBitmap& Target, TResampleFilter Filter, const TRect* UpdateRect) {
      ResampleGray8(Source, Target, Filter, UpdateRect);
    },
    [](TPxBitmap& Source, TPxBitmap& Target, TResampleFilter Filter) { ResampleMono(Source, Target, Filter); },
    &ShrinkMonoToGray,
};

}  // namespace

void InstallResampleEngine() {
  InstallResizer(&EngineResize);
  // Passes an address, which stays valid because kRenderRoutes has static storage; a local table
  // would not outlive this call.
  InstallRenderResamplers(&kRenderRoutes);
}

}  // namespace pixmora
