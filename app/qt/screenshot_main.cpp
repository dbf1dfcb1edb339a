// pixmora-screenshot IMAGE OUT.png: opens IMAGE in the window, runs Resample All and Tile (Lanczos,
// with border and shadow), rests the mouse on the second result so that its hint shows, and saves a
// picture of the whole screen (the maximised window).
// pixmora-screenshot --busy IMAGE OUT.png: the same window during Resample All of IMAGE (a large
// one), its progress and Cancel in the status bar, taken once three results are made.
// Made for the README's screenshots under a virtual display.
#include <QApplication>
#include <QCursor>
#include <QScreen>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <cstdio>
#include <optional>
#include <string>

#include "app/main_form.h"
#include "app/qt/main_window.h"
#include "app/qt/thumb_strip.h"
#include "resample/resample.h"

int main(int argc, char** argv) {
  const bool busy = argc == 4 && std::string(argv[1]) == "--busy";
  if (argc != 3 && !busy) {
    std::fprintf(stderr, "usage: pixmora-screenshot [--busy] IMAGE OUT.png\n");
    return 2;
  }
  const std::string image = argv[argc - 2];
  const QString out = QString::fromLocal8Bit(argv[argc - 1]);
  pixmora::InstallResampleEngine();
  QApplication app(argc, argv);
  QApplication::setApplicationName("Pixmora");
  QApplication::setApplicationDisplayName("Pixmora");
  pixmora::TForm1 form;
  form.OpenDialog = [image] { return std::optional<std::string>(image); };
  pixmora::TMainWindow window(form);
  window.showMaximized();
  // A bare virtual display has no window manager to maximise the window: fill the screen ourselves.
  window.setGeometry(window.screen()->availableGeometry());
  int status = 1;
  const auto grab = [&] {
    const QPixmap shot = window.screen()->grabWindow(0);
    status = shot.save(out) ? 0 : 1;
  };
  if (busy) {
    QTimer::singleShot(500, [&] {
      window.ResampleFilter1->setCurrentIndex(pixmora::rfLanczos3);
      window.Border1->setChecked(true);
      window.Shadow1->setChecked(true);
      window.Open1->click();
      // Taken while it works: three results made, the fourth method under way.
      QTimer poll;
      bool taken = false;
      QObject::connect(&poll, &QTimer::timeout, [&] {
        if (taken || !window.ProgressText->text().contains("4 of 5") || form.PxMView2.ImageCount() < 3) return;
        taken = true;
        grab();
      });
      poll.start(10);
      window.ResampleAllModes1->click();
      QApplication::quit();
    });
    QApplication::exec();
    return status;
  }
  QTimer::singleShot(500, [&] {
    // A filter, a border and a soft shadow, so that the five methods show what sets them apart.
    window.ResampleFilter1->setCurrentIndex(pixmora::rfLanczos3);
    window.Border1->setChecked(true);
    window.Shadow1->setChecked(true);
    window.Open1->click();
    window.ResampleAllModes1->click();
    window.MakeTile1->click();
    pixmora::TThumbStrip* results = window.PxMView2;
    const QRect second = results->CellRect(1);
    QCursor::setPos(results->viewport()->mapToGlobal(second.center()));
    QTimer::singleShot(700, [&] {
      grab();
      QApplication::quit();
    });
  });
  QApplication::exec();
  return status;
}
