// What the fast linear files share: the held quotient of their scale factors and the progress
// of their rows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/types.h"

namespace pixmora {

// A quotient kept in a double: formed in extended precision, then rounded to double.
inline double HeldQuotient(long double n, long double d) { return static_cast<double>(n / d); }

inline std::size_t Count(int64_t n) { return static_cast<std::size_t>(n); }

// Rows of the horizontal pass and target rows of the vertical pass, each worth P percent.
class TRowProgress {
 public:
  TRowProgress(TObject* Sender, const TPxProgressEvent& OnProgress, int32_t SH, int32_t DH)
      : fSender(Sender), fEvent(OnProgress), fSourceRows(SH), fPercent(HeldQuotient(100.0L, SH + DH + 0.5L)) {}
  void SourceRow(int32_t y) { Report(y); }
  void TargetRow(int32_t o) { Report(static_cast<int64_t>(fSourceRows) + o); }

 private:
  void Report(int64_t n) {
    if (fEvent)
      ReportProgress(fSender, static_cast<int32_t>(Trunc(static_cast<long double>(n) * fPercent)), fLast, fEvent);
  }
  TObject* fSender;
  const TPxProgressEvent& fEvent;
  int32_t fSourceRows;
  double fPercent;
  int32_t fLast = -1;
};

}  // namespace pixmora
