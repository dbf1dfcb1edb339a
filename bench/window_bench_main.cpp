// window_bench: what the window costs on top of its controller, on the offscreen platform.
//   window_bench run IMAGE        Open, Resample All and Tile through the window's buttons, every
//                                 change painted; the whole process is timed against
//                                 `pixmora-cli compare` by window_compare.sh.
//   window_bench pair IMAGE [N]   the same commands N times in one process, alternately on the
//                                 headless controller and through the window: medians and ratio.
//   window_bench open FILE        Open of a (long) multi-image file through the window: the load and
//                                 the first paint of the window after it, in milliseconds.
//   window_bench responsive IMAGE how the window answers while Open and Resample All of a large
//                                 image run: the longest gap between two turns of its event loop,
//                                 the turns taken and the progress reports it showed.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "app/qt/main_window.h"
#include "app/qt/preview.h"
#include "app/qt/thumb_strip.h"
#include "resample/resample.h"

namespace {

using pixmora::TForm1;
using pixmora::TMainWindow;

void Answer(TForm1& form, const std::string& path) {
  form.OpenDialog = [path] { return std::optional<std::string>(path); };
}

// The window shown at its design size, ready for clicks.
struct TShownWindow {
  TForm1 form;
  TMainWindow window;
  explicit TShownWindow(const std::string& path) : window((Answer(form, path), form)) {
    window.ShowMessage = [](const QString& m) { std::fprintf(stderr, "%s\n", qPrintable(m)); };
    window.resize(1600, 900);
    window.show();
    QApplication::processEvents();
  }
  // Every pending paint done now.
  void Paint() { window.repaint(); }
};

double Ms(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e6; }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct TTimes {
  double All = 0;            // Open + Resample All + Tile
  double ResampleTile = 0;   // Resample All + Tile
  double InterfaceCpu = 0;   // CPU time of the interface thread over all three (the window only)
};

// CPU time the calling thread has used, in milliseconds.
double ThreadCpuMs() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return (static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
          static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3);
}

// The commands through the window's buttons, each followed by its paint; returns their time.
TTimes WindowRun(const std::string& path) {
  TShownWindow w(path);
  QElapsedTimer t;
  const double cpu = ThreadCpuMs();
  t.start();
  w.window.Open1->click();
  w.Paint();
  const double opened = Ms(t);
  w.window.ResampleAllModes1->click();
  w.Paint();
  w.window.MakeTile1->click();
  w.Paint();
  return {Ms(t), Ms(t) - opened, ThreadCpuMs() - cpu};
}

// The same commands on the controller alone, its work at once on this thread.
TTimes HeadlessRun(const std::string& path) {
  TForm1 form;
  Answer(form, path);
  form.PxView1.SetClientSize(1311, 675);  // the preview's client area in a 1600 x 900 window
  QElapsedTimer t;
  t.start();
  form.Open1Click();
  const double opened = Ms(t);
  form.ResampleAllModes1Click();
  form.MakeTile1Click();
  return {Ms(t), Ms(t) - opened};
}

int Pair(const std::string& path, int n) {
  std::vector<double> headless, window, headlessRT, windowRT, interfaceCpu;
  for (int i = 0; i < n; ++i) {
    // Turn about, so that neither side always runs just after the other's memory was let go.
    TTimes h, w;
    if (i % 2 == 0) {
      h = HeadlessRun(path);
      w = WindowRun(path);
    } else {
      w = WindowRun(path);
      h = HeadlessRun(path);
    }
    headless.push_back(h.All);
    window.push_back(w.All);
    headlessRT.push_back(h.ResampleTile);
    windowRT.push_back(w.ResampleTile);
    interfaceCpu.push_back(w.InterfaceCpu);
  }
  const double h = Median(headless), w = Median(window), hr = Median(headlessRT), wr = Median(windowRT);
  std::printf("Open + Resample All + Tile, median of %d: controller %.1f ms, window %.1f ms, window/controller %.3f\n", n,
              h, w, w / h);
  std::printf("Resample All + Tile, median of %d: controller %.1f ms, window %.1f ms, window/controller %.3f\n", n, hr,
              wr, wr / hr);
  std::printf("CPU time of the window's interface thread over the three commands (its work on the worker): median %.1f ms\n",
              Median(interfaceCpu));
  return 0;
}

// Turns of the event loop, timed by a timer that fires whenever the loop is free.
struct TLoopWatch {
  QTimer timer;
  QElapsedTimer clock;
  double last = 0, longest = 0;
  int64_t turns = 0;
  TLoopWatch() {
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      const double now = Ms(clock);
      longest = std::max(longest, now - last);
      last = now;
      ++turns;
    });
  }
  void Start() {
    clock.start();
    last = longest = 0;
    turns = 0;
    timer.start();
  }
  void Stop() {
    longest = std::max(longest, Ms(clock) - last);
    timer.stop();
  }
};

int Responsive(const std::string& path) {
  TShownWindow w(path);
  int reports = 0;
  const auto shown = w.form.OnProgress;
  w.form.OnProgress = [&reports, shown](const std::string& step, int32_t percent) {
    ++reports;  // on the worker: counted only after the command has ended
    shown(step, percent);
  };
  TLoopWatch watch;
  const auto measure = [&](const char* what, QPushButton* button) {
    reports = 0;
    watch.Start();
    button->click();
    watch.Stop();
    std::printf("%s: %.0f ms, longest gap between two turns of the event loop %.1f ms, %lld turns, %d progress reports\n",
                what, Ms(watch.clock), watch.longest, static_cast<long long>(watch.turns), reports);
  };
  measure("Open", w.window.Open1);
  measure("Resample All", w.window.ResampleAllModes1);
  measure("Tile", w.window.MakeTile1);
  return 0;
}

int Open(const std::string& path) {
  TShownWindow w(path);
  QElapsedTimer t;
  t.start();
  w.window.Open1->click();
  const double loaded = Ms(t);
  w.Paint();
  const double painted = Ms(t);
  std::printf("Open of %d images: loaded in %.1f ms, first paint done %.1f ms after the click (paint %.1f ms), %d thumbnails scaled\n",
              w.form.PxMView1.ImageCount(), loaded, painted, painted - loaded, w.window.PxMView1->CachedThumbnails());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (argc < 3) {
    std::fprintf(stderr, "usage: window_bench run|pair|open|responsive FILE [N]\n");
    return 2;
  }
  pixmora::InstallResampleEngine();
  QApplication app(argc, argv);
  const std::string mode = argv[1], path = argv[2];
  if (mode == "run") {
    (void)WindowRun(path);
    return 0;
  }
  if (mode == "responsive") return Responsive(path);
  if (mode == "pair") return Pair(path, argc > 3 ? std::max(1, std::atoi(argv[3])) : 7);
  if (mode == "open") return Open(path);
  std::fprintf(stderr, "window_bench: unknown mode %s\n", mode.c_str());
  return 2;
}
