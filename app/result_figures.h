// The figures of every kept result, worked out off the interface thread, and their texts as a table
// shows them and a CSV file holds them.
//
// A run reads each distinct source (file and image) once, again from its file: the source entry
// itself may have been converted by method 3 since. A result whose file has been written since it
// was made gets no figures (its reason says so), never figures against another picture.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/kept_results.h"
#include "platform/colors.h"
#include "platform/worker_pool.h"

namespace pixmora {

// One result with its figures, or the reason it has none.
struct TFiguresRow {
  int32_t Index = 0;  // the result's place in the snapshot
  std::shared_ptr<const TKeptResult> Result;
  std::optional<TFidelity> Figures;
  std::string Reason;  // empty while the figures are still to come
};

// The rows of a snapshot before anything is computed: the kept fields alone.
std::vector<TFiguresRow> PendingRows(const TKeptSnapshot& Snapshot);

// Why a result has no figures.
inline constexpr const char* kReasonFailed = "the method could not read its file";
inline constexpr const char* kReasonNoArea = "no picture area";
inline constexpr const char* kReasonSourceChanged = "the source file has changed since the result was made";
// Followed by the reader's reason.
inline constexpr const char* kReasonSourceUnreadable = "cannot read the source: ";

// What a run hands back, on its worker thread. Each may be empty.
struct TFiguresCallbacks {
  std::function<void(const TFiguresRow&)> Row;                 // one per result, grouped by source
  std::function<void(int32_t Done, int32_t Total)> Progress;   // after every row
  std::function<void(bool Cancelled)> Finished;                // last, once
};

// Computes every row of Snapshot on the calling thread, stopping early once Cancelled is set
// (checked before each source is read and before each result, so before each reference too).
void ComputeFigures(const TKeptSnapshot& Snapshot, const std::atomic<bool>& Cancelled,
                    const TFiguresCallbacks& Callbacks);

// A computation of figures on a worker of the process's pool. It holds the snapshot's entries
// and nothing else of its caller: clearing or appending to the kept results meanwhile changes
// nothing in it.
class TFiguresRun {
  struct TKey {
    explicit TKey() = default;
  };

 public:
  static std::shared_ptr<TFiguresRun> Start(TKeptSnapshot Snapshot, TFiguresCallbacks Callbacks);
  TFiguresRun(TKey, TKeptSnapshot Snapshot, TFiguresCallbacks Callbacks);
  ~TFiguresRun();
  TFiguresRun(const TFiguresRun&) = delete;
  TFiguresRun& operator=(const TFiguresRun&) = delete;

  // Stops at the next check; Finished still comes, with Cancelled set.
  void Cancel() { fCancelled = true; }
  // Cancels and drops the callbacks: once it returns none is running and none will run again, so
  // whatever they point to may go. Not to be called from a callback.
  void Detach();
  // Until the work has returned.
  void Wait();

 private:
  void Work();

  const TKeptSnapshot fSnapshot;
  std::atomic<bool> fCancelled{false};
  std::mutex fMutex;  // held while a callback runs and while they are dropped
  TFiguresCallbacks fCallbacks;
  std::shared_ptr<TPxWorkerPool::TJob> fJob;
};

// The texts of a result's fields, the same as `pixmora-cli compare --metrics` prints them.
std::string PsnrText(double Psnr);  // 4 places, "inf" when the picture equals the reference
std::string SsimText(double Ssim);  // 6 places
std::string TimeText(double Ms);    // 3 places
std::string ColorText(TColor Color);  // "#RRGGBB", or the number of a system colour
// The compared picture inside a result: x, y, width, height (the frame left out).
struct TArea {
  int32_t X, Y, Width, Height;
};
TArea ResultArea(const TKeptResult& Result);

// The columns of the figures' table and of its CSV file, in order.
enum TFiguresColumn : int32_t {
  fcResult,  // the result's place in the strip, from 1
  fcMethod,
  fcName,
  fcFilter,
  fcStretch,
  fcBorder,
  fcBorderColor,
  fcShadow,
  fcBlurRadius,
  fcShadowOffset,
  fcShadowColor,
  fcBackground,
  fcTimeMs,
  fcWidth,
  fcHeight,
  fcAreaX,
  fcAreaY,
  fcAreaWidth,
  fcAreaHeight,
  fcPsnr,
  fcSsim,
  fcNote,
  fcColumnCount
};

const char* FiguresColumnKey(int32_t Column);    // the CSV header: "psnr"
const char* FiguresColumnTitle(int32_t Column);  // the table's header: "PSNR (dB)"

struct TFiguresCell {
  std::string Text;              // as shown and exported; empty when there is nothing
  std::optional<double> Number;  // set in the numeric columns: sorts as a number (+inf above all)
};
TFiguresCell FiguresCell(const TFiguresRow& Row, int32_t Column);

// The order of the table sorted by Column: numbers as numbers, texts as texts, rows with an empty
// cell last in either direction; equal cells keep the result order.
bool FiguresRowBefore(const TFiguresRow& A, const TFiguresRow& B, int32_t Column, bool Descending);

// The rows as CSV: a header row, then one row per result, fields quoted where they need it,
// lines ended by CR LF.
std::string FiguresCsv(const std::vector<TFiguresRow>& Rows);

}  // namespace pixmora
