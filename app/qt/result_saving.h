// Saving results from the window: the result strip's right-click entries Save Result..., Save All
// Results..., Save Tile Grid... and Copy Result, and saving any picture through the window's save
// dialog. A result is saved as it was made (the kept copy), not as Tile left its strip entry; the
// grid is made of the strip's entries as they are now. Names and the grid follow
// app/result_files.h. The file type follows the chosen name's extension, else the chosen filter:
// PNG, JPEG and WebP with a quality asked after the name (remembered while the window is open;
// WebP 100 is lossless), TIFF. A file is written whole or not at all, and an existing one is
// replaced only when the user said so.
#pragma once

#include <QFileDialog>
#include <QImage>
#include <QMenu>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "image/bitmap.h"
#include "io/image_file.h"

namespace pixmora {

class TMainWindow;

struct TSaveFormat {
  TImageFileType Type = TImageFileType::Png;
  int Quality = 90;  // JPEG and WebP
};

// Writes Bitmap to Path as Format: encoded first, then through a temporary file in Path's folder
// renamed over Path when complete, so that a failure leaves neither a partial file nor the
// temporary, and an existing file as it was. False with a reason on failure.
bool WriteImageAtomically(TPxBitmap& Bitmap, const QString& Path, const TSaveFormat& Format, QString& Error);

class TResultSaving {
 public:
  explicit TResultSaving(TMainWindow& Window);

  // Adds the saving entries to the result strip's menu over entry Index.
  void ExtendMenu(QMenu& Menu, int Index);

  bool SaveResult(int Index);
  // The number of files written (0 when cancelled or refused).
  int SaveAllResults();
  bool SaveTileGrid();
  void CopyResult(int Index);

  // Saves a picture through the window's save dialog, DefaultName proposed (a full path puts the
  // dialog in its folder). True when a file was written. The comparison view's Save View comes
  // here.
  bool SaveImage(const QImage& Image, const QString& DefaultName);
  bool SaveBitmap(TPxBitmap& Bitmap, const QString& DefaultName);
  // SaveImage of a picture of the results (a comparison view), proposed as
  // "NAME_thumbnail-view.png" beside the first result's source.
  bool SaveView(const QImage& View);

  // Replaceable so that tests need no one at the keyboard. Each returns nothing (or false) for
  // Cancel. Failures are shown through the window's ShowMessage.
  std::function<bool(QFileDialog& Dialog)> RunSaveDialog;  // true: Dialog.selectedFiles() holds the name
  std::function<QString(const QString& StartFolder)> ChooseFolder;
  std::function<std::optional<TImageFileType>()> ChooseFormat;
  std::function<std::optional<int>(TImageFileType Type, int Current)> AskQuality;
  std::function<bool(const QString& Question)> AskYesNo;

  int JpegQuality = 90;  // the last answers, proposed next time
  int WebPQuality = 90;

 private:
  // The kept result Index as made (the strip's entry when none was kept), as a copy of its own.
  std::unique_ptr<TPxBitmap> ResultBitmap(int Index, std::string& SourceFile);
  std::optional<int> Quality(TImageFileType Type);
  bool Write(TPxBitmap& Bitmap, const QString& Path, const TSaveFormat& Format);

  TMainWindow& fWindow;
  int fLastFormat = 0;  // Save All's format list
};

}  // namespace pixmora
