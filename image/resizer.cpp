#include "image/resizer.h"

#include <atomic>

#include "image/bitmap.h"
#include "image/stretch.h"

namespace pixmora {
namespace {
// Written once, when the engine registers itself at start-up; read afterwards.
std::atomic<TPxResizeFunction> g_resizer{nullptr};
std::atomic<const TPxRenderResamplers*> g_renderRoutes{nullptr};
}  // namespace

void InstallResizer(TPxResizeFunction fn) { g_resizer.store(fn); }

void InstallRenderResamplers(const TPxRenderResamplers* Routes) { g_renderRoutes.store(Routes); }

const TPxRenderResamplers* RenderResamplers() { return g_renderRoutes.load(); }

bool ResizerInstalled() { return g_resizer.load() != nullptr; }

void ResizeBitmapTo(TPxBitmap& Source, TPxBitmap& Target, TResampleFilter Filter) {
  const TPxResizeFunction fn = g_resizer.load();
  if (fn != nullptr && Filter != rfNone)
    fn(Source, Target, Filter);
  else
    UnfilteredStretch(&Source, &Target);
}

}  // namespace pixmora
