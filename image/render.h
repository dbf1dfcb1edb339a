// Rendering a rectangle of one bitmap into a rectangle of a 24-bit bitmap: scaled to fit by
// nearest pixel or through a resampling filter, optionally blended by opacity, transparency and
// the source's alpha.
#pragma once

#include <cstdint>
#include <vector>

#include "image/bitmap.h"
#include "image/resample_filter.h"
#include "image/types.h"

namespace pixmora {

// How a source colour is combined with the destination colour. Only pxlNormal (the source colour
// replaces the destination colour) is rendered; the others raise EPxException.
enum TPxRenderOperation : int32_t {
  pxlNormal = 0, pxlAdd, pxlSub, pxlDiv, pxlMul, pxlOR, pxlAND, pxlXOR, pxlMAX, pxlMIN, pxlAverage, pxlScreen,
  pxlNegation, pxlExclusion, pxlOverlay, pxlHardLight, pxlSoftLight, pxlXFader, pxlColorEdge, pxlColorBurn,
  pxlInverseColorDodge, pxlInverseColorBurn, pxlSoftDodge, pxlSoftBurn, pxlReflect, pxlGlow, pxlFreeze, pxlEat,
  pxlSubtractive, pxlInterpolation, pxlStamp, pxlRed, pxlGreen, pxlBlue, pxlHue, pxlSaturation, pxlColor,
  pxlLuminosity, pxlStereoBW, pxlStereoColor, pxlStereoColorDubois, pxlStereoEven, pxlStereoOdd, pxlLuminosity2,
  pxlStereoRedGreen
};

// Source column (or row) of each rendered destination column (row), from the first one on.
using TPxLUT = std::vector<int32_t>;

// The general form. Tables that XLUT and YLUT hold are used when they fit the rendered
// rectangle; otherwise they are built and, unless FreeTables, handed back for reuse. UpdRect
// (inclusive bounds, nullptr for none) limits the destination pixels written. SolidBackground
// is accepted for the callers that pass it; a 24-bit destination is always solid.
void RenderToTPxBitmap(TPxBitmap& Source, TPxBitmap& Dest, TPxLUT& XLUT, TPxLUT& YLUT, const TRect* UpdRect,
                       int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst, int32_t xSrc, int32_t ySrc,
                       int32_t dxSrc, int32_t dySrc, bool EnableAlpha, bool SolidBackground, int32_t Transparency,
                       TResampleFilter Filter, bool FreeTables, TPxRenderOperation RenderOperation, double Opacity);

// No caller tables, no update rectangle, tables freed.
void RenderToTPxBitmapEx(TPxBitmap& Source, TPxBitmap& Dest, int32_t xDst, int32_t yDst, int32_t dxDst,
                         int32_t dyDst, int32_t xSrc, int32_t ySrc, int32_t dxSrc, int32_t dySrc, bool bEnableAlpha,
                         int32_t Transparency, TResampleFilter Filter, TPxRenderOperation RenderOperation,
                         double Opacity);

}  // namespace pixmora
