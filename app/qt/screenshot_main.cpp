// pixmora-screenshot [--scene NAME] IMAGE OUT.png: opens IMAGE in the maximised window, sets up a
// scene and saves a picture of the whole screen. Made for the README's screenshots under a virtual
// display. The scenes:
//   tile         (the default) Resample All and Tile (Lanczos, with border and shadow), the mouse
//                resting on the second result so that its hint shows;
//   preview-800  Resample All likewise, the second result shown in the preview at 800 % and the
//                pointer resting on one of its pixels so that the status bar reads it out;
//   busy         the window during Resample All of IMAGE (a large one), its progress and Cancel in
//                the status bar, taken once three results are made;
//   compare      Resample All likewise, then the comparison window over the whole screen: the
//                reference and the five results, enlarged, the loupe on a pixel of the second;
//   compare-difference  the same window comparing method 1 with the reference as a heat map.
#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "app/main_form.h"
#include "app/qt/compare_window.h"
#include "app/qt/main_window.h"
#include "app/qt/preview.h"
#include "app/qt/thumb_strip.h"
#include "resample/resample.h"

namespace {

// A filter, a border and a soft shadow, so that the five methods show what sets them apart.
void ResampleAll(pixmora::TMainWindow& window, const char* image) {
  window.ResampleFilter1->setCurrentIndex(pixmora::rfLanczos3);
  window.Border1->setChecked(true);
  window.Shadow1->setChecked(true);
  window.OpenFile(QString::fromLocal8Bit(image));
  window.ResampleAllModes1->click();
}

void TileScene(pixmora::TMainWindow& window) {
  window.MakeTile1->click();
  pixmora::TThumbStrip* results = window.PxMView2;
  QCursor::setPos(results->viewport()->mapToGlobal(results->CellRect(1).center()));
}

void PreviewScene(pixmora::TMainWindow& window) {
  // The second result, as a click on it shows it, then enlarged.
  window.Form().PxMView2.UserSelectImage(1);
  window.ShowState();
  pixmora::TPreview* preview = window.PxView1;
  preview->ZoomTo(800);
  QCursor::setPos(preview->viewport()->mapToGlobal(preview->viewport()->rect().center()));
}

// The comparison window over the whole screen once its reference is made, then Done.
void ShowCompare(pixmora::TMainWindow& window, std::function<void(pixmora::TCompareWindow&)> Done) {
  window.OpenCompare();
  pixmora::TCompareWindow* c = window.CompareWindow();
  c->setGeometry(c->screen()->availableGeometry());
  auto* poll = new QTimer(c);
  QObject::connect(poll, &QTimer::timeout, [c, poll, Done] {
    if (c->ReferenceMaking()) return;
    poll->stop();
    Done(*c);
  });
  poll->start(20);
}

void CompareScene(pixmora::TMainWindow& window) {
  ShowCompare(window, [](pixmora::TCompareWindow& c) {
    c.ZoomTo(300);
    // The pointer on the second result's picture, a little off its middle, for the loupe.
    pixmora::TComparePane* pane = c.Pane(2);
    const QPoint at = pane->ImageArea().center() + QPoint(-40, 25);
    QCursor::setPos(pane->mapToGlobal(at));
  });
}

void CompareDifferenceScene(pixmora::TMainWindow& window) {
  ShowCompare(window, [](pixmora::TCompareWindow& c) {
    c.SetMode(pixmora::TCompareWindow::TMode::Difference);
    c.SetPair(1, pixmora::TCompareWindow::kReference);
    c.SetDifferenceView(pixmora::TDifferenceView::Heat, 8);
    c.ZoomTo(400);
    pixmora::TComparePane* pane = c.Pane(2);
    QCursor::setPos(pane->mapToGlobal(pane->ImageArea().center() + QPoint(30, -20)));
  });
}

}  // namespace

int main(int argc, char** argv) {
  void (*scene)(pixmora::TMainWindow&) = TileScene;
  int first = 1;
  bool busy = false;
  if (argc == 5 && std::strcmp(argv[1], "--scene") == 0) {
    if (std::strcmp(argv[2], "preview-800") == 0)
      scene = PreviewScene;
    else if (std::strcmp(argv[2], "compare") == 0)
      scene = CompareScene;
    else if (std::strcmp(argv[2], "compare-difference") == 0)
      scene = CompareDifferenceScene;
    else if (std::strcmp(argv[2], "busy") == 0)
      busy = true;
    else if (std::strcmp(argv[2], "tile") != 0)
      scene = nullptr;
    first = 3;
  }
  if (argc - first != 2 || scene == nullptr) {
    std::fprintf(stderr, "usage: pixmora-screenshot [--scene tile|preview-800|busy|compare|compare-difference] IMAGE OUT.png\n");
    return 2;
  }
  const char* image = argv[first];
  const char* out = argv[first + 1];
  pixmora::InstallResampleEngine();
  QApplication app(argc, argv);
  QApplication::setApplicationName("Pixmora");
  QApplication::setApplicationDisplayName("Pixmora");
  pixmora::TForm1 form;
  pixmora::TMainWindow window(form);
  window.showMaximized();
  // A bare virtual display has no window manager to maximise the window: fill the screen ourselves.
  window.setGeometry(window.screen()->availableGeometry());
  int status = 1;
  const auto grab = [&] {
    const QPixmap shot = window.screen()->grabWindow(0);
    status = shot.save(QString::fromLocal8Bit(out)) ? 0 : 1;
  };
  if (busy) {
    QTimer::singleShot(500, [&] {
      // Taken while it works: three results made, the fourth method under way.
      QTimer poll;
      bool taken = false;
      QObject::connect(&poll, &QTimer::timeout, [&] {
        if (taken || !window.ProgressText->text().contains("4 of 5") || form.PxMView2.ImageCount() < 3) return;
        taken = true;
        grab();
      });
      poll.start(10);
      ResampleAll(window, image);
      QApplication::quit();
    });
    QApplication::exec();
    return status;
  }
  QTimer::singleShot(500, [&] {
    ResampleAll(window, image);
    scene(window);
    QTimer::singleShot(700, [&] {
      grab();
      QApplication::quit();
    });
  });
  QApplication::exec();
  return status;
}
