// The bitmap's drawing surface: the canvas of the system bitmap that holds its pixels once it is
// asked for one, and the anti-aliased wrapper over the same canvas.
#pragma once

#include "platform/sysbitmap.h"

namespace pixmora {

// Anti-aliased drawing over a bitmap's canvas. Nothing in the system draws through it; it hands
// out the canvas it wraps.
class TPxCanvas {
 public:
  explicit TPxCanvas(TCanvas& Canvas) : fCanvas(Canvas) {}
  TPxCanvas(const TPxCanvas&) = delete;
  TPxCanvas& operator=(const TPxCanvas&) = delete;
  TCanvas& Canvas() const { return fCanvas; }

 private:
  TCanvas& fCanvas;
};

}  // namespace pixmora
