// Pixmora's window: the command line, the application object, the main window (where it was left,
// or maximised the first time), the files named on the command line, the message loop.
#include <QApplication>
#include <QSettings>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "app/main_form.h"
#include "app/qt/command_line.h"
#include "app/qt/main_window.h"
#include "app/qt/window_settings.h"
#include "resample/resample.h"

int main(int argc, char** argv) {
  // --help and --version answer without a display. Qt's own options (-platform ...) are only known
  // once the application object has taken them out, so an unknown option is reported after that.
  QStringList raw;
  for (int i = 1; i < argc; ++i) raw << QString::fromLocal8Bit(argv[i]);
  const pixmora::TCommandLine early = pixmora::ParseCommandLine(raw);
  if (early.Help || early.Version) {
    std::fputs((early.Help ? pixmora::HelpText() : pixmora::VersionText()).toLocal8Bit().constData(), stdout);
    return 0;
  }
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
  QApplication::setOrganizationName("Pixmora");
  QApplication::setApplicationDisplayName("Pixmora");
  // The desktop finds the launcher's icon through the installed pixmora.desktop.
  QGuiApplication::setDesktopFileName("pixmora");
  const pixmora::TCommandLine args = pixmora::ParseCommandLine(QApplication::arguments().mid(1));
  if (!args.Error.isEmpty()) {
    std::fprintf(stderr, "pixmora: %s\n", args.Error.toLocal8Bit().constData());
    return 2;
  }
  QStringList files;
  for (const QString& a : args.Files) {
    const QString path = pixmora::LocalFileOf(a);
    if (path.isEmpty())
      std::fprintf(stderr, "pixmora: %s is not a local file; skipped\n", a.toLocal8Bit().constData());
    else
      files << path;
  }

  pixmora::TForm1 form;
  pixmora::TMainWindow window(form);
  QSettings settings;  // $XDG_CONFIG_HOME/Pixmora/Pixmora.conf
  const bool placed = pixmora::RestoreWindowSettings(window, settings);
  window.OnClosing = [&] { pixmora::SaveWindowSettings(window, settings); };
  if (placed)
    window.show();
  else
    window.showMaximized();
  // Once the window is up, so that it shows while the files load.
  QTimer::singleShot(0, &window, [&window, files] { window.OpenFiles(files); });
  return QApplication::exec();
}
