// pixmora-screenshot IMAGE OUT.png: opens IMAGE in the window, runs Resample All and Tile (Lanczos,
// with border and shadow), rests the
// mouse on the second result so that its hint shows, and saves a picture of the whole screen (the
// maximised window). Made for the README's screenshot under a virtual display.
#include <QApplication>
#include <QCursor>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <optional>
#include <string>

#include "app/main_form.h"
#include "app/qt/main_window.h"
#include "app/qt/thumb_strip.h"
#include "resample/resample.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pixmora-screenshot IMAGE OUT.png\n");
    return 2;
  }
  pixmora::InstallResampleEngine();
  QApplication app(argc, argv);
  QApplication::setApplicationName("Pixmora");
  QApplication::setApplicationDisplayName("Pixmora");
  pixmora::TForm1 form;
  const std::string image = argv[1];
  form.OpenDialog = [image] { return std::optional<std::string>(image); };
  pixmora::TMainWindow window(form);
  window.showMaximized();
  // A bare virtual display has no window manager to maximise the window: fill the screen ourselves.
  window.setGeometry(window.screen()->availableGeometry());
  int status = 1;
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
      const QPixmap shot = window.screen()->grabWindow(0);
      status = shot.save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
      QApplication::quit();
    });
  });
  QApplication::exec();
  return status;
}
