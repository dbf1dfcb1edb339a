#include "image/resizer.h"

#include <atomic>
#include <string>

#include "image/bitmap.h"
#include "image/stretch.h"

namespace pixmora {
namespace {
// Written once, when the program registers the engine at start; read afterwards.
std::atomic<TPxResizeFunction> g_resizer{nullptr};
std::atomic<const TPxRenderResamplers*> g_renderRoutes{nullptr};
}  // namespace

void InstallResizer(TPxResizeFunction fn) { g_resizer.store(fn); }

void InstallRenderResamplers(const TPxRenderResamplers* Routes) { g_renderRoutes.store(Routes); }

const TPxRenderResamplers* RenderResamplers() { return g_renderRoutes.load(); }

bool ResizerInstalled() { return g_resizer.load() != nullptr; }

void ResizeBitmapTo(TPxBitmap& Source, TPxBitmap& Target, TResampleFilter Filter) {
  if (Filter == rfNone) {
    UnfilteredStretch(&Source, &Target);
    return;
  }
  const TPxResizeFunction fn = g_resizer.load();
  // Handing back unfiltered pixels for a filtered request would pass off the wrong image as done.
  if (fn == nullptr)
    throw EPxException(std::string(ResampleFilterName(Filter)) +
                       " needs the resampling engine, and this program has not installed it");
  fn(Source, Target, Filter);
}

}  // namespace pixmora
