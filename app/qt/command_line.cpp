/*
 * Sorts the program's arguments into flags, files and an error, and turns file arguments or
 * dropped URLs into absolute local paths. Parsing neither prints nor opens anything: it leaves the
 * files as given, for LocalFileOf to resolve later.
 */
#include "app/qt/command_line.h"

#include <QDir>
#include <QFileInfo>

namespace pixmora {

TCommandLine ParseCommandLine(const QStringList& Arguments) {
  TCommandLine c;
  // Cleared by the first "--"; from then on every argument is a file, a second "--" included.
  bool options = true;
  for (const QString& a : Arguments) {
    if (options && a == "--") {
      options = false;
    } else if (options && (a == "-h" || a == "--help")) {
      c.Help = true;
    } else if (options && a == "--version") {
      c.Version = true;
    } else if (options && a.startsWith('-') && a != "-") {
      // Only the first unknown option is reported; parsing goes on, so a later --help is still
      // noted.
      if (c.Error.isEmpty()) c.Error = "unknown option " + a + " (pixmora --help lists the options)";
    } else {
      c.Files << a;
    }
  }
  return c;
}

QString HelpText() {
  return "Usage: pixmora [OPTION]... [FILE]...\n"
         "Opens the Pixmora window, which makes thumbnails of a picture five ways and shows them side by side.\n"
         "Each FILE (a path or a file:// URL) is opened in turn, as the Open button opens a chosen file.\n"
         "\n"
         "  -h, --help     show this help and exit\n"
         "      --version  show the version and exit\n"
         "      --         what follows are files, even when they begin with '-'\n"
         "\n"
         "The window needs a display (DISPLAY or WAYLAND_DISPLAY); pixmora-cli runs the engine without one.\n"
         "The window's size and place, the last folder and the thumbnail settings are remembered\n"
         "in $XDG_CONFIG_HOME/Pixmora/Pixmora.conf (~/.config by default).\n";
}

QString VersionText() { return QString("pixmora ") + PIXMORA_VERSION + "\n"; }

QString LocalFileOf(const QString& ArgumentOrUrl) {
  if (ArgumentOrUrl.startsWith("file:", Qt::CaseInsensitive)) return QUrl(ArgumentOrUrl).toLocalFile();
  // A URL of another scheme (http://...) names nothing on this machine.
  const qsizetype colon = ArgumentOrUrl.indexOf("://");
  if (colon > 1 && !ArgumentOrUrl.left(colon).contains('/')) return {};
  return QFileInfo(ArgumentOrUrl).absoluteFilePath();
}

QStringList LocalFilesOf(const QList<QUrl>& Urls) {
  QStringList files;
  // URLs that are not local files are skipped, so the list can be shorter than the one given.
  for (const QUrl& u : Urls)
    if (u.isLocalFile()) files << QFileInfo(u.toLocalFile()).absoluteFilePath();
  return files;
}

}  // namespace pixmora
