/*
 * Measures kept results against their sources and turns the outcome into table cells and CSV text.
 * ComputeFigures groups the snapshot by source file and image, and a TSourceGroup reads that
 * source at most once and delivers a row per member, holding either figures or a reason.
 * TFiguresRun does the same on a pool worker, with its callbacks behind a mutex so that Detach can
 * drop them. FiguresCell is the one place where a row becomes text, and both the sort order and
 * the CSV are built on it.
 */
#include "app/result_figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <utility>

#include "image/resample_filter.h"

namespace pixmora {

std::vector<TFiguresRow> PendingRows(const TKeptSnapshot& Snapshot) {
  std::vector<TFiguresRow> rows;
  rows.reserve(Snapshot.size());
  for (std::size_t i = 0; i < Snapshot.size(); ++i) rows.push_back({static_cast<int32_t>(i), Snapshot[i], {}, {}});
  return rows;
}

namespace {

// False without a bitmap, and also when the frame uses up the picture: a framed picture 2 pixels
// wide has an area 0 wide.
bool HasArea(const TKeptResult& k) {
  const TArea a = ResultArea(k);
  return k.Bitmap && a.Width > 0 && a.Height > 0;
}

// The figures of the results of one source (Members, all of the same file and image), the source
// read once and only when a result needs it.
class TSourceGroup {
 public:
  TSourceGroup(const TKeptSnapshot& Snapshot, std::vector<std::size_t> Members)
      : fSnapshot(Snapshot), fMembers(std::move(Members)) {}

  // False when cancelled before every member was delivered.
  template <class Deliver>
  bool Run(const std::atomic<bool>& Cancelled, const Deliver& deliver) {
    for (const std::size_t i : fMembers) {
      // Checked before the row is built, so a cancelled group delivers nothing more, not even rows
      // that need no measuring.
      if (Cancelled) return false;
      TFiguresRow row{static_cast<int32_t>(i), fSnapshot[i], {}, {}};
      const TKeptResult& k = *row.Result;
      if (k.Failed)
        row.Reason = kReasonFailed;
      else if (!HasArea(k))
        row.Reason = kReasonNoArea;
      else
        Measure(k, row);
      deliver(row);
    }
    return true;
  }

 private:
  // Fills in either Figures or Reason. A result without a SourceStamp skips the comparison of
  // stamps and is measured against the file as it reads now.
  void Measure(const TKeptResult& k, TFiguresRow& row) {
    // Reading waits until here, so a group of failed or empty results never opens its source.
    if (!fRead) Read(k);
    if (!fReadReason.empty()) {
      row.Reason = fReadReason;
      return;
    }
    // The file as read must be the one the result was made from, unchanged while it was read.
    if (k.SourceStamp && (!fBefore || !fAfter || *fBefore != *k.SourceStamp || *fAfter != *fBefore)) {
      row.Reason = kReasonSourceChanged;
      return;
    }
    try {
      row.Figures = fFigures->Of(k);
      if (!row.Figures) row.Reason = kReasonNoArea;
    } catch (const std::exception& e) {
      row.Reason = e.what();
    }
  }

  // The file is stamped before and after loading, so a write during the load shows up as two
  // different stamps. fRead is set first, which keeps a failed read from being tried again for the
  // next member; all of them get the same fReadReason.
  void Read(const TKeptResult& k) {
    fRead = true;
    fBefore = FileStampOf(k.SourceFile);
    std::string reason;
    try {
      if (LoadKeptSource(k, fSource, reason)) {
        fAfter = FileStampOf(k.SourceFile);
        fFigures = std::make_unique<TFigures>(fSource);
        return;
      }
    } catch (const std::exception& e) {
      reason = e.what();
    }
    // Also reached when building TFigures throws, as that happens inside the same try.
    fReadReason = kReasonSourceUnreadable + (reason.empty() ? std::string("unknown error") : reason);
  }

  const TKeptSnapshot& fSnapshot;
  const std::vector<std::size_t> fMembers;
  bool fRead = false;
  std::string fReadReason;
  std::optional<TFileStamp> fBefore, fAfter;
  // Declared before fFigures, which is built from it, so that it is destroyed after it.
  TPxBitmap fSource;
  std::unique_ptr<TFigures> fFigures;
};

}  // namespace

void ComputeFigures(const TKeptSnapshot& Snapshot, const std::atomic<bool>& Cancelled,
                    const TFiguresCallbacks& Callbacks) {
  const auto total = static_cast<int32_t>(Snapshot.size());
  int32_t done = 0;
  const auto deliver = [&](const TFiguresRow& row) {
    if (Callbacks.Row) Callbacks.Row(row);
    ++done;
    if (Callbacks.Progress) Callbacks.Progress(done, total);
  };
  // The groups in the order of their first result; the source and its references live only
  // while their group is measured.
  std::vector<bool> grouped(Snapshot.size(), false);
  bool finished = true;
  for (std::size_t i = 0; i < Snapshot.size() && finished; ++i) {
    if (grouped[i]) continue;
    std::vector<std::size_t> members;
    // Starts at i, so the group holds at least that result. For sources A, B, A the groups are {0,
    // 2} and {1}, and the rows arrive in the order 0, 2, 1; a receiver must go by Index, not by
    // arrival.
    for (std::size_t j = i; j < Snapshot.size(); ++j)
      if (!grouped[j] && Snapshot[j]->SourceFile == Snapshot[i]->SourceFile &&
          Snapshot[j]->SourceImage == Snapshot[i]->SourceImage) {
        grouped[j] = true;
        members.push_back(j);
      }
    finished = TSourceGroup(Snapshot, std::move(members)).Run(Cancelled, deliver);
  }
  // Judged by the rows delivered, not by the flag: a cancel that comes after the last row still
  // reports false, and so does an empty snapshot.
  if (Callbacks.Finished) Callbacks.Finished(done < total);
}

// Public because make_shared has to call it, yet TKey is private, so outside code has to go
// through Start.
TFiguresRun::TFiguresRun(TKey, TKeptSnapshot Snapshot, TFiguresCallbacks Callbacks)
    : fSnapshot(std::move(Snapshot)), fCallbacks(std::move(Callbacks)) {}

TFiguresRun::~TFiguresRun() = default;

std::shared_ptr<TFiguresRun> TFiguresRun::Start(TKeptSnapshot Snapshot, TFiguresCallbacks Callbacks) {
  auto run = std::make_shared<TFiguresRun>(TKey{}, std::move(Snapshot), std::move(Callbacks));
  // The work holds the run (and so the snapshot) until it returns, whoever lets go of it first.
  run->fJob = WorkerPool().Run([run] { run->Work(); });
  return run;
}

// Each wrapper tests its callback after taking the lock, since Detach may have emptied it since
// the previous call.
void TFiguresRun::Work() {
  // Every callback runs under the mutex, so that Detach can wait for one in progress.
  TFiguresCallbacks guarded;
  guarded.Row = [this](const TFiguresRow& row) {
    const std::lock_guard lock(fMutex);
    if (fCallbacks.Row) fCallbacks.Row(row);
  };
  guarded.Progress = [this](int32_t done, int32_t total) {
    const std::lock_guard lock(fMutex);
    if (fCallbacks.Progress) fCallbacks.Progress(done, total);
  };
  guarded.Finished = [this](bool cancelled) {
    const std::lock_guard lock(fMutex);
    if (fCallbacks.Finished) fCallbacks.Finished(cancelled);
  };
  ComputeFigures(fSnapshot, fCancelled, guarded);
}

void TFiguresRun::Detach() {
  // Set before waiting for the mutex, so the computation stops at its next check even if a
  // callback is still running.
  fCancelled = true;
  // Declared outside the locked block so that the captures are destroyed after the mutex is
  // released.
  TFiguresCallbacks dropped;
  {
    const std::lock_guard lock(fMutex);
    std::swap(dropped, fCallbacks);
  }
  // What the callbacks captured goes here, on the caller's thread.
}

// fJob is assigned before Start returns the run, so a caller holding the result of Start finds it
// set.
void TFiguresRun::Wait() { fJob->Wait(); }

namespace {

std::string Formatted(double v, const char* format) {
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

}  // namespace

// Infinity is spelled out because printf may write it as "inf" or "infinity", depending on the C
// library.
std::string PsnrText(double Psnr) { return std::isinf(Psnr) ? "inf" : Formatted(Psnr, "%.4f"); }
std::string SsimText(double Ssim) { return Formatted(Ssim, "%.6f"); }
std::string TimeText(double Ms) { return Formatted(Ms, "%.3f"); }

// Red 255, green 128 and blue 0 give "#FF8000"; a negative value is written as a plain decimal
// number.
std::string ColorText(TColor Color) {
  if (Color < 0) return std::to_string(Color);
  char text[16];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", RedOf(Color), GreenOf(Color), BlueOf(Color));
  return text;
}

// The frame takes one pixel on each side: a framed 100 by 80 picture at (10, 5) gives (11, 6, 98,
// 78). Sizes stop at 0, so a framed picture 1 pixel wide does not come out as -1.
TArea ResultArea(const TKeptResult& Result) {
  const TThumbPicture& p = Result.Picture;
  const int32_t frame = p.Framed ? 1 : 0;
  return {p.Left + frame, p.Top + frame, std::max(p.Width - 2 * frame, 0), std::max(p.Height - 2 * frame, 0)};
}

namespace {

struct TColumn {
  const char* Key;
  const char* Title;
};

// Indexed by TFiguresColumn, so the rows must stay in the order of that enum. A surplus row fails
// to compile, but a forgotten one leaves null pointers at the end.
constexpr TColumn kColumns[fcColumnCount] = {
    {"result", "#"},
    {"method", "Method"},
    {"name", "Name"},
    {"filter", "Filter"},
    {"stretch", "Stretch"},
    {"border", "Border"},
    {"border_color", "Border colour"},
    {"shadow", "Shadow"},
    {"blur_radius", "Blur radius"},
    {"shadow_offset", "Shadow offset"},
    {"shadow_color", "Shadow colour"},
    {"background", "Background"},
    {"time_ms", "Time (ms)"},
    {"width", "Width"},
    {"height", "Height"},
    {"area_x", "Area x"},
    {"area_y", "Area y"},
    {"area_width", "Area width"},
    {"area_height", "Area height"},
    {"psnr", "PSNR (dB)"},
    {"ssim", "SSIM"},
    {"note", "Note"},
};

TFiguresCell Integer(int32_t v) { return {std::to_string(v), static_cast<double>(v)}; }
// Carries no Number, so flags sort as text, "false" before "true".
TFiguresCell Flag(bool b) { return {b ? "true" : "false", {}}; }

}  // namespace

// Column is not checked here or in FiguresColumnTitle: it must lie from 0 to fcColumnCount - 1.
const char* FiguresColumnKey(int32_t Column) { return kColumns[Column].Key; }
const char* FiguresColumnTitle(int32_t Column) { return kColumns[Column].Title; }

// Row.Result must be set. A result without a bitmap shows 0 for width and height, and an unknown
// column gives an empty cell.
TFiguresCell FiguresCell(const TFiguresRow& Row, int32_t Column) {
  const TKeptResult& k = *Row.Result;
  const TThumbSettings& s = k.Settings;
  const TArea a = ResultArea(k);
  const int32_t width = k.Bitmap ? k.Bitmap->Width() : 0, height = k.Bitmap ? k.Bitmap->Height() : 0;
  switch (Column) {
    case fcResult: return Integer(Row.Index + 1);
    case fcMethod: return Integer(k.Method);
    case fcName: return {k.Name, {}};
    case fcFilter: return {std::string(ResampleFilterName(s.Filter)), {}};
    case fcStretch: return Flag(s.Stretch);
    case fcBorder: return Flag(s.Border);
    case fcBorderColor: return {ColorText(s.BorderColor), {}};
    case fcShadow: return Flag(s.Shadow);
    case fcBlurRadius: return Integer(s.BlurRadius);
    case fcShadowOffset: return Integer(s.ShadowOffset);
    case fcShadowColor: return {ColorText(s.ShadowColor), {}};
    case fcBackground: return {ColorText(s.BackgroundColor), {}};
    case fcTimeMs: return {TimeText(k.TimeMs), k.TimeMs};
    case fcWidth: return Integer(width);
    case fcHeight: return Integer(height);
    case fcAreaX: return Integer(a.X);
    case fcAreaY: return Integer(a.Y);
    case fcAreaWidth: return Integer(a.Width);
    case fcAreaHeight: return Integer(a.Height);
    case fcPsnr:
      // The empty cell puts rows without figures last when sorting and leaves their CSV field
      // blank.
      if (!Row.Figures) return {};
      return {PsnrText(Row.Figures->Psnr), Row.Figures->Psnr};
    case fcSsim:
      if (!Row.Figures) return {};
      return {SsimText(Row.Figures->Ssim), Row.Figures->Ssim};
    case fcNote: return {Row.Reason, {}};
    default: return {};
  }
}

bool FiguresRowBefore(const TFiguresRow& A, const TFiguresRow& B, int32_t Column, bool Descending) {
  const TFiguresCell a = FiguresCell(A, Column), b = FiguresCell(B, Column);
  const bool aEmpty = a.Text.empty(), bEmpty = b.Text.empty();
  // Decided before Descending is looked at, which keeps empty cells last in both directions.
  if (aEmpty != bEmpty) return bEmpty;
  if (!aEmpty) {
    // Infinity compares above every finite number as it is.
    const bool less = a.Number && b.Number ? *a.Number < *b.Number : a.Text < b.Text;
    // Worked out separately rather than as the negation of less, because for equal cells both must
    // be false. Two rows with a PSNR of 40 then fall through to Index and keep their order even
    // when descending, whereas a negation would put each before the other and break the ordering
    // that a sort requires.
    const bool greater = a.Number && b.Number ? *b.Number < *a.Number : b.Text < a.Text;
    if (less || greater) return Descending ? greater : less;
  }
  return A.Index < B.Index;
}

namespace {

// Quotes a field only if it holds a comma, a quote or a line break, and doubles the quotes inside:
// a "b", c becomes "a ""b"", c".
void AppendCsvField(std::string& out, const std::string& field) {
  if (field.find_first_of(",\"\r\n") == std::string::npos) {
    out += field;
    return;
  }
  out += '"';
  for (const char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

// Rows are written in the order given. The fields are the cells' texts, so numbers carry the
// rounding of the table, not full precision.
std::string FiguresCsv(const std::vector<TFiguresRow>& Rows) {
  std::string out;
  for (int32_t c = 0; c < fcColumnCount; ++c) {
    if (c > 0) out += ',';
    out += FiguresColumnKey(c);
  }
  out += "\r\n";
  for (const TFiguresRow& row : Rows) {
    for (int32_t c = 0; c < fcColumnCount; ++c) {
      if (c > 0) out += ',';
      AppendCsvField(out, FiguresCell(row, c).Text);
    }
    out += "\r\n";
  }
  return out;
}

}  // namespace pixmora
