// Small shared types of the engine: the object root, rectangles, progress callbacks, the
// engine's exception and the rounding words the pixel arithmetic is written in.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "platform/geometry.h"

namespace pixmora {

// Root of every object that can be handed back as an event's Sender.
class TObject {
 public:
  virtual ~TObject() = default;
};

// Progress: (Sender, percentage). An empty function means no reports.
using TPxProgressEvent = std::function<void(TObject* Sender, int32_t per)>;
using TNotifyEvent = std::function<void(TObject* Sender)>;

// Calls OnProgress when per differs from Last, then remembers it. Last starts at -1.
inline void ReportProgress(TObject* Sender, int32_t per, int32_t& Last, const TPxProgressEvent& OnProgress) {
  if (OnProgress && per != Last) {
    OnProgress(Sender, per);
    Last = per;
  }
}

// Raised by the image model and the resampling engine for invalid requests.
class EPxException : public std::runtime_error {
 public:
  explicit EPxException(const std::string& message) : std::runtime_error(message) {}
};

// The one error for a bitmap row that cannot be read, and for one that cannot be written
// (storage that cannot be mapped or read back), wherever the engine meets it.
inline EPxException RowReadError(int64_t row) {
  return EPxException("Cannot read row " + std::to_string(row) + " of the source bitmap");
}
inline EPxException RowWriteError(int64_t row) {
  return EPxException("Cannot write row " + std::to_string(row) + " of the target bitmap");
}

// Round: nearest, halves to even (the default rounding mode). llrint rounds and converts in one
// step; nearbyint would give the same value but saves and restores the floating-point
// environment on every call. Trunc: toward zero. Callers keep the values in range.
inline int64_t Round(long double v) { return static_cast<int64_t>(std::llrintl(v)); }
inline int64_t Round(double v) { return static_cast<int64_t>(std::llrint(v)); }
inline int64_t Trunc(long double v) { return static_cast<int64_t>(v); }
inline int64_t Trunc(double v) { return static_cast<int64_t>(v); }

}  // namespace pixmora
