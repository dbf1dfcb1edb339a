// Pixmora's window: the application object, the main window opened maximised, the message loop.
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "app/main_form.h"
#include "app/qt/main_window.h"
#include "resample/resample.h"

int main(int argc, char** argv) {
  // Without a display Qt would abort; say so in one line instead.
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if ((platform == nullptr || *platform == '\0') && std::getenv("DISPLAY") == nullptr &&
      std::getenv("WAYLAND_DISPLAY") == nullptr) {
    std::fprintf(stderr, "pixmora: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are unset)\n");
    return 1;
  }
  pixmora::InstallResampleEngine();
  QApplication app(argc, argv);
  QApplication::setApplicationName("Pixmora");
  QApplication::setApplicationDisplayName("Pixmora");
  // The desktop finds the launcher's icon through the installed pixmora.desktop.
  QGuiApplication::setDesktopFileName("pixmora");
  pixmora::TForm1 form;
  pixmora::TMainWindow window(form);
  window.showMaximized();
  return QApplication::exec();
}
