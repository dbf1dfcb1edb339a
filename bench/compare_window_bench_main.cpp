// compare_window_bench IMAGE [N]: how long the comparison window takes to open, on the offscreen
// platform. IMAGE is opened in the window and Resample All makes its five results (border and
// shadow on); then, from the open request to the first frame painted by every pane:
//   - the first opening through the main window (the comparison window made then);
//   - N more openings of a fresh comparison window on the same results (median, min, max).
// The reference is made on a worker meanwhile; the time until it shows is printed beside.
#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "app/qt/compare_window.h"
#include "app/qt/main_window.h"
#include "resample/resample.h"

namespace {

using pixmora::TCompareWindow;

double Ms(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e6; }

bool Painted(const TCompareWindow& c) {
  if (c.PaneCount() == 0) return false;
  for (int i = 0; i < c.PaneCount(); ++i)
    if (c.Pane(i)->Paints() == 0) return false;
  return true;
}

struct TOpening {
  double FirstFrame = 0;  // ms from the request to every pane painted
  bool ReferenceStillMaking = false;
  double Reference = 0;  // ms from the request to the reference shown
};

// Turns the event loop until the window has painted, then until its reference is made.
TOpening Measure(TCompareWindow& c, const QElapsedTimer& t) {
  TOpening o;
  while (!Painted(c) && t.elapsed() < 20000) QApplication::processEvents(QEventLoop::AllEvents, 1);
  o.FirstFrame = Ms(t);
  o.ReferenceStillMaking = c.ReferenceMaking();
  while (c.ReferenceMaking() && t.elapsed() < 60000) QApplication::processEvents(QEventLoop::AllEvents, 5);
  o.Reference = Ms(t);
  return o;
}

void Print(const char* what, const TOpening& o) {
  std::printf("%-34s first frame %8.2f ms   reference %s, shown after %8.1f ms\n", what, o.FirstFrame,
              o.ReferenceStillMaking ? "still in the making" : "made already", o.Reference);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (argc < 2) {
    std::fprintf(stderr, "usage: compare_window_bench IMAGE [N]\n");
    return 2;
  }
  const std::string path = argv[1];
  const int n = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  pixmora::InstallResampleEngine();
  QApplication app(argc, argv);
  pixmora::TForm1 form;
  form.OpenDialog = [path] { return std::optional<std::string>(path); };
  pixmora::TMainWindow window(form);
  window.ShowMessage = [](const QString& m) { std::fprintf(stderr, "%s\n", qPrintable(m)); };
  window.resize(1600, 900);
  window.show();
  QApplication::processEvents();
  window.Border1->setChecked(true);
  window.Shadow1->setChecked(true);
  window.Open1->click();
  window.ResampleAllModes1->click();
  if (form.KeptResults.Count() != 5) {
    std::fprintf(stderr, "Resample All made %d results\n", form.KeptResults.Count());
    return 1;
  }
  QApplication::processEvents();

  QElapsedTimer t;
  t.start();
  window.OpenCompare();
  TCompareWindow* first = window.CompareWindow();
  first->resize(1600, 900);
  Print("through the main window, first", Measure(*first, t));
  first->close();

  std::vector<double> frames;
  int making = 0;
  for (int i = 0; i < n; ++i) {
    TCompareWindow c;
    c.resize(1600, 900);
    t.restart();
    c.ShowResults(form.KeptResults.Snapshot());
    c.show();
    const TOpening o = Measure(c, t);
    frames.push_back(o.FirstFrame);
    making += o.ReferenceStillMaking ? 1 : 0;
  }
  std::sort(frames.begin(), frames.end());
  std::printf("a fresh window, %d openings:       first frame median %.2f ms, min %.2f, max %.2f; "
              "the reference still in the making at %d of them\n",
              n, frames[frames.size() / 2], frames.front(), frames.back(), making);
  return 0;
}
