// pixmora's command line: FILE... to open, --help and --version answered on the terminal before any
// display is needed.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace pixmora {

struct TCommandLine {
  bool Help = false;
  bool Version = false;
  QStringList Files;  // as given: paths or file URLs
  QString Error;      // an option pixmora does not know
};

// Arguments after the program name. "--" ends the options; a lone "-" is a file name.
TCommandLine ParseCommandLine(const QStringList& Arguments);
QString HelpText();
QString VersionText();

// The absolute local path an argument or a dropped URL names: a file:// URL decoded, a relative
// path made absolute against the working folder. Empty for URLs of other schemes.
QString LocalFileOf(const QString& ArgumentOrUrl);
QStringList LocalFilesOf(const QList<QUrl>& Urls);

}  // namespace pixmora
