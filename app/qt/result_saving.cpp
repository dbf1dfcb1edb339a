/*
 * Saves or copies the results shown in the main window's strip, one by one, all into a folder, or
 * joined as a grid. Single pictures go through SaveBitmap, which settles name, format and quality;
 * SaveAllResults settles these once for the whole set. Both then reach Write, which encodes in
 * memory, saves the file and reports a failure. Dialogs are reached through replaceable function
 * members, and a cancelled one ends the operation before anything is written. The last chosen
 * quality for each lossy format and the last format for a whole set are remembered between saves.
 */
#include "app/qt/result_saving.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <array>
#include <sstream>
#include <vector>

#include "app/qt/atomic_save.h"
#include "app/qt/bitmap_image.h"
#include "app/qt/main_window.h"
#include "app/qt/color_combo.h"
#include "app/result_files.h"
#include "components/mview.h"

namespace pixmora {

namespace {

// One row per format that can be written. Filter is both the text in the file dialog and the key
// by which the chosen row is found again; Extension has no dot.
struct TFormatItem {
  const char* Name;
  const char* Filter;
  TImageFileType Type;
  const char* Extension;
};
// The order counts: fLastFormat is an index into this table, and the first row is the fallback of
// both lookups below.
constexpr std::array<TFormatItem, 4> kFormats = {{
    {"PNG", "PNG image (*.png)", TImageFileType::Png, "png"},
    {"JPEG", "JPEG image (*.jpg *.jpeg)", TImageFileType::Jpeg, "jpg"},
    {"WebP", "WebP image (*.webp)", TImageFileType::WebP, "webp"},
    {"TIFF", "TIFF image (*.tif *.tiff)", TImageFileType::Tiff, "tif"},
}};

const TFormatItem& ItemOf(TImageFileType Type) {
  for (const TFormatItem& f : kFormats)
    if (f.Type == Type) return f;
  return kFormats[0];
}

const TFormatItem& ItemOfFilter(const QString& Filter) {
  // Compares the whole filter text, so the dialog must be given these strings unchanged.
  for (const TFormatItem& f : kFormats)
    if (Filter == QLatin1String(f.Filter)) return f;
  return kFormats[0];
}

bool HasQuality(TImageFileType Type) { return Type == TImageFileType::Jpeg || Type == TImageFileType::WebP; }

QString ReplaceQuestion(const QString& Path) {
  return QString("%1 already exists.\nDo you want to replace it?").arg(QFileInfo(Path).fileName());
}

}  // namespace

// Returns false with a message that starts with the path in Error. Error is only meaningful after
// a failure.
bool WriteImageAtomically(TPxBitmap& Bitmap, const QString& Path, const TSaveFormat& Format, QString& Error) {
  // Encoded in memory first: an image the format refuses never touches the folder.
  std::ostringstream out;
  // Just these two kinds of failure become messages; any other exception passes on to the caller.
  try {
    WriteImageFile(Bitmap, Format.Type, out, Format.Quality);
  } catch (const EPxException& e) {
    Error = Path + ": " + QString::fromStdString(e.what());
    return false;
  } catch (const std::bad_alloc&) {
    Error = Path + ": out of memory";
    return false;
  }
  // Moving the stream lets it hand over its buffer instead of copying the encoded file.
  const std::string data = std::move(out).str();
  if (!SaveFileAtomically(Path, data, Error)) {
    // SaveFileAtomically has put its reason into Error, and the path is set in front of it.
    Error = Path + ": " + Error;
    return false;
  }
  return true;
}

// The default dialogs, each stored in a member that can be replaced. They capture this object and
// use its window as parent, so both must still exist when one is called.
TResultSaving::TResultSaving(TMainWindow& Window) : fWindow(Window) {
  RunSaveDialog = [](QFileDialog& Dialog) { return Dialog.exec() == QDialog::Accepted; };
  ChooseFolder = [this](const QString& StartFolder) {
    return QFileDialog::getExistingDirectory(&fWindow, "Save All Results", StartFolder);
  };
  ChooseFormat = [this]() -> std::optional<TImageFileType> {
    QStringList names;
    for (const TFormatItem& f : kFormats) names << f.Name;
    bool ok = false;
    const QString chosen =
        QInputDialog::getItem(&fWindow, "Save All Results", "Format:", names, fLastFormat, false, &ok);
    if (!ok) return std::nullopt;
    // indexOf gives -1 for an unknown name, which max turns into the first row so that the index
    // below stays in range. The choice is preselected next time.
    fLastFormat = std::max(0, static_cast<int>(names.indexOf(chosen)));
    return kFormats[static_cast<std::size_t>(fLastFormat)].Type;
  };
  AskQuality = [this](TImageFileType Type, int Current) -> std::optional<int> {
    const bool webp = Type == TImageFileType::WebP;
    bool ok = false;
    const int q = QInputDialog::getInt(&fWindow, webp ? "WebP Quality" : "JPEG Quality",
                                       webp ? "Quality (1 to 100; 100 is lossless):" : "Quality (1 to 100):", Current,
                                       1, 100, 1, &ok);
    if (!ok) return std::nullopt;
    return q;
  };
  AskYesNo = [this](const QString& Question) {
    // Closing the box without an answer counts as no.
    return QMessageBox::question(&fWindow, QApplication::applicationDisplayName(), Question) == QMessageBox::Yes;
  };
}

void TResultSaving::ExtendMenu(QMenu& Menu, int Index) {
  Menu.addSeparator();
  // While a command runs it owns the strip and the kept results.
  const auto add = [&](const char* Text, std::function<void()> Run) {
    // Busy is asked again when the entry is chosen, since a command may have started after the
    // menu was built. Run is captured by value because the action outlives this call.
    QAction* a = Menu.addAction(Text, [this, Run] {
      if (!fWindow.Busy()) Run();
    });
    a->setEnabled(!fWindow.Busy());
  };
  add("Save Result...", [this, Index] { SaveResult(Index); });
  add("Save All Results...", [this] { SaveAllResults(); });
  add("Save Tile Grid...", [this] { SaveTileGrid(); });
  add("Copy Result", [this, Index] { CopyResult(Index); });
}

// Gives the caller a bitmap object of its own, or null for an index outside the strip, in which
// case SourceFile is left unchanged. With 5 entries and 3 kept results, indexes 0 to 2 come from
// the kept results, 3 and 4 from the strip.
std::unique_ptr<TPxBitmap> TResultSaving::ResultBitmap(int Index, std::string& SourceFile) {
  TForm1& form = fWindow.Form();
  if (Index < 0 || Index >= form.PxMView2.ImageCount()) return nullptr;
  // Kept results are appended with their strip entries, so the first Count() match index for index.
  if (Index < form.KeptResults.Count()) {
    const TKeptResult& kept = form.KeptResults[Index];
    SourceFile = kept.SourceFile;
    return std::make_unique<TPxBitmap>(*kept.Bitmap);
  }
  SourceFile = form.PxMView2.ImageParams(Index).FileName;
  // The lease must last until the new bitmap is built from it; it ends as the function returns.
  const TPxBitmapLease lease(form.PxMView2, Index, false);
  return std::make_unique<TPxBitmap>(lease.Bitmap());
}

// Expects a type that HasQuality accepts: whatever is not WebP is counted as JPEG.
std::optional<int> TResultSaving::Quality(TImageFileType Type) {
  int& remembered = Type == TImageFileType::WebP ? WebPQuality : JpegQuality;
  const std::optional<int> q = AskQuality(Type, remembered);
  // A replaced AskQuality may answer outside the range, so 250 is stored and returned as 100.
  // Cancelling keeps the old value.
  if (q) remembered = std::clamp(*q, 1, 100);
  return q ? std::optional<int>(remembered) : std::nullopt;
}

bool TResultSaving::Write(TPxBitmap& Bitmap, const QString& Path, const TSaveFormat& Format) {
  QString error;
  if (WriteImageAtomically(Bitmap, Path, Format, error)) return true;
  if (fWindow.ShowMessage) fWindow.ShowMessage("Cannot save " + error);
  return false;
}

// True only when the file was written. False covers an empty bitmap, a cancelled question and a
// failed write alike; only the last shows a message.
bool TResultSaving::SaveBitmap(TPxBitmap& Bitmap, const QString& DefaultName) {
  if (Bitmap.IsEmpty()) return false;
  QFileDialog& dialog = *fWindow.SavePictureDialog1;
  QStringList filters;
  for (const TFormatItem& f : kFormats) filters << f.Filter;
  dialog.setNameFilters(filters);
  // The filter first: choosing one changes the suffix of the name shown.
  const std::optional<TImageFileType> proposed = ImageFileTypeOfPath(DefaultName.toStdString());
  dialog.selectNameFilter(ItemOf(proposed.value_or(TImageFileType::Png)).Filter);
  dialog.selectFile(DefaultName);
  if (!RunSaveDialog(dialog)) return false;
  QString path = dialog.selectedFiles().value(0);
  if (path.isEmpty()) return false;

  TSaveFormat format;
  // A type recognised from the path wins over the selected filter. Otherwise the filter decides
  // and its extension is appended, not exchanged: if "scan.v2" has no known type, the TIFF filter
  // makes it "scan.v2.tif".
  if (const std::optional<TImageFileType> type = ImageFileTypeOfPath(path.toStdString())) {
    format.Type = *type;
  } else {
    // A name the dialog asked about, but not under the name written.
    const TFormatItem& item = ItemOfFilter(dialog.selectedNameFilter());
    path += QString(".") + item.Extension;
    format.Type = item.Type;
    if (QFileInfo::exists(path) && !AskYesNo(ReplaceQuestion(path))) return false;
  }
  // Asked last, once the format is final. Cancelling here gives up the whole save.
  if (HasQuality(format.Type)) {
    const std::optional<int> q = Quality(format.Type);
    if (!q) return false;
    format.Quality = *q;
  }
  return Write(Bitmap, path, format);
}

bool TResultSaving::SaveImage(const QImage& Image, const QString& DefaultName) {
  const std::unique_ptr<TPxBitmap> bitmap = FromQImage(Image);
  return SaveBitmap(*bitmap, DefaultName);
}

bool TResultSaving::SaveView(const QImage& View) {
  const TForm1& form = fWindow.Form();
  // The proposed name comes from the first kept result, or from a fixed word when there is none.
  const std::string source = form.KeptResults.Count() > 0 ? form.KeptResults[0].SourceFile : "pixmora";
  return SaveImage(View, QString::fromStdString(PictureOfResultsName(source, "view")));
}

bool TResultSaving::SaveResult(int Index) {
  std::string source;
  const std::unique_ptr<TPxBitmap> bitmap = ResultBitmap(Index, source);
  if (!bitmap) return false;
  return SaveBitmap(*bitmap, QString::fromStdString(DefaultResultName(source)));
}

// Returns the number of files written, 0 after any cancelled question. A failure part way leaves
// the earlier files in place and counts them.
int TResultSaving::SaveAllResults() {
  TForm1& form = fWindow.Form();
  const int count = form.PxMView2.ImageCount();
  if (count == 0) return 0;
  // Filled before the first dialog opens. What is saved later comes from these lists, not from the
  // strip, and both keep the strip's order.
  std::vector<std::unique_ptr<TPxBitmap>> bitmaps;
  std::vector<TResultOfSource> sources;
  for (int i = 0; i < count; ++i) {
    TResultOfSource r;
    bitmaps.push_back(ResultBitmap(i, r.SourceFile));
    // Strip entries beyond the kept results have no method recorded and get 0.
    r.Method = i < form.KeptResults.Count() ? form.KeptResults[i].Method : 0;
    sources.push_back(std::move(r));
  }
  const std::string start = FolderOf(sources.front().SourceFile);
  // Starts where the first result's source lies, or in the window's last folder when that source
  // has no folder.
  const QString folder = ChooseFolder(start.empty() ? fWindow.LastFolder() : QString::fromStdString(start));
  if (folder.isEmpty()) return 0;
  const std::optional<TImageFileType> type = ChooseFormat();
  if (!type) return 0;
  // The 90 stays only for formats without a quality; for the others the answer below replaces it.
  TSaveFormat format{*type, 90};
  if (HasQuality(*type)) {
    const std::optional<int> q = Quality(*type);
    if (!q) return 0;
    format.Quality = *q;
  }

  // Entry i names bitmap i, so the names must come back in the order of the sources and be no more
  // than them.
  const std::vector<std::string> names = AllResultNames(sources, ItemOf(*type).Extension);
  const QDir dir(folder);
  QStringList existing;
  for (const std::string& name : names)
    if (QFileInfo::exists(dir.filePath(QString::fromStdString(name)))) existing << QString::fromStdString(name);
  if (!existing.isEmpty()) {
    // One question for them all; a long list is cut short.
    constexpr int kListed = 10;
    QString list = QStringList(existing.mid(0, kListed)).join("\n");
    // With 13 existing files, 10 are listed and the line says 3 more.
    if (existing.size() > kListed) list += QString("\n... and %1 more").arg(existing.size() - kListed);
    // Both values go into one arg call, so a folder name that contains %2 is not taken for the
    // second placeholder.
    const QString question = QString("These files already exist in %1:\n%2\nDo you want to replace them?")
                                 .arg(QDir::toNativeSeparators(folder), list);
    if (!AskYesNo(question)) return 0;
  }
  int written = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // An empty result is passed over and not counted, and the rest are still saved.
    if (!bitmaps[i] || bitmaps[i]->IsEmpty()) continue;
    // Stops at the first failure, which Write has already reported, so a full disk does not bring
    // one message per file. If the third of five fails, 2 is returned.
    if (!Write(*bitmaps[i], dir.filePath(QString::fromStdString(names[i])), format)) break;
    ++written;
  }
  return written;
}

bool TResultSaving::SaveTileGrid() {
  TForm1& form = fWindow.Form();
  const int count = form.PxMView2.ImageCount();
  if (count == 0) return false;
  std::unique_ptr<TPxBitmap> grid;
  {
    // The entries are plain pointers into leased bitmaps, so the leases must last until the grid
    // is composed. The inner block then ends them before the save dialog opens.
    std::vector<std::unique_ptr<TPxBitmapLease>> leases;
    std::vector<TPxBitmap*> entries;
    for (int i = 0; i < count; ++i) {
      leases.push_back(std::make_unique<TPxBitmapLease>(form.PxMView2, i, false));
      entries.push_back(&leases.back()->Bitmap());
    }
    try {
      grid = ComposeTileGrid(entries, fWindow.BackgroundColor1->Selected());
    } catch (const EPxException& e) {
      if (fWindow.ShowMessage) fWindow.ShowMessage(QString::fromStdString(e.what()));
      return false;
    } catch (const std::bad_alloc&) {
      if (fWindow.ShowMessage) fWindow.ShowMessage("out of memory for the grid image");
      return false;
    }
  }
  // The kept results name the source only if they cover the whole strip. With 5 entries and 3 kept
  // results, the first strip entry's file name is used.
  std::string source = count <= form.KeptResults.Count() ? form.KeptResults[0].SourceFile
                                                         : form.PxMView2.ImageParams(0).FileName;
  return SaveBitmap(*grid, QString::fromStdString(PictureOfResultsName(source, "grid")));
}

// With an index outside the strip the clipboard keeps what it had. The source name is needed for
// the call but not used here.
void TResultSaving::CopyResult(int Index) {
  std::string source;
  if (const std::unique_ptr<TPxBitmap> bitmap = ResultBitmap(Index, source))
    QGuiApplication::clipboard()->setImage(ToQImage(*bitmap));
}

}  // namespace pixmora
