/*
 * Runs the saving code against a shown main window with five results of a generated photo, and
 * checks what ends up on disk. The fixture opens the photo, clicks the window's own buttons to
 * make the results, and puts lambdas in place of the dialogs that hand out preset answers and
 * record what was proposed or asked. A test sets those answers, calls a saving method, then reads
 * the written file back and compares it with the kept result, the strip's entry or the picture
 * handed in. The last test needs no window: it calls WriteImageAtomically directly and compares
 * folder listings and old file contents before and after failures.
 */
#include "app/qt/result_saving.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QMessageBox>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include "app/qt/bitmap_image.h"
#include "app/qt/color_combo.h"
#include "app/qt/main_window.h"
#include "app/qt/thumb_strip.h"
#include "app/result_files.h"
#include "components/mview.h"
#include "io/pxio.h"
#include "io/test_fixtures.h"
#include "io/webp_writer.h"

namespace pixmora {
namespace {

namespace fs = std::filesystem;

// Gives the raw bytes. A file that can't be opened reads as an empty string, so comparing with
// "old" also fails when the file is gone.
std::string ReadAll(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Sorted because a directory is walked in no promised order; expected lists must be in sorted
// order too. Subfolders are listed as well, and so is a temporary file left behind, which is what
// the callers look for.
std::vector<std::string> Listing(const std::string& Folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(Folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The largest channel difference between two bitmaps of one size, alpha included; 256 when the
// sizes differ or one has an alpha the other lacks.
int Difference(TPxBitmap& A, TPxBitmap& B) {
  if (A.Width() != B.Width() || A.Height() != B.Height()) return 256;
  TPxBitmap* aa = A.AlphaChannelOpt();
  TPxBitmap* ba = B.AlphaChannelOpt();
  // An alpha channel that reports Full counts as no alpha, so a bitmap that carries one can still
  // match a bitmap without.
  if (aa != nullptr && aa->Full()) aa = nullptr;
  if (ba != nullptr && ba->Full()) ba = nullptr;
  if ((aa == nullptr) != (ba == nullptr)) return 256;
  int worst = 0;
  for (int32_t y = 0; y < A.Height(); ++y)
    for (int32_t x = 0; x < A.Width(); ++x) {
      // Colour is compared even where alpha is 0, so a file that lost the colour under transparent
      // pixels would not pass with tolerance 0.
      const TRGB p = A.Pixels(x, y), q = B.Pixels(x, y);
      worst = std::max({worst, std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)});
      if (aa != nullptr) worst = std::max(worst, std::abs(aa->Pixels_px8(x, y) - ba->Pixels_px8(x, y)));
    }
  return worst;
}

// A shown window with five results of a photo; every dialog of the saving replaced by an answer
// the test sets, every question recorded.
struct TSavingFixture {
  // Members are destroyed in reverse order: the window goes before the form it refers to, and the
  // folder goes after both.
  fixtures::TTestFolder dir;
  std::string folder;  // dir's path with a trailing "/"
  TForm1 form;
  std::unique_ptr<TMainWindow> window;
  std::vector<QString> messages;
  // The answers.
  QString saveAs;  // empty: the save dialog is cancelled
  QString chosenFolder;
  std::optional<TImageFileType> format;
  // The default lets a JPEG or WebP save go through; an empty value stands for Cancel.
  std::optional<int> quality = 90;
  bool replace = false;
  // What was asked.
  QString proposed;  // the name the save dialog proposed
  std::vector<QString> questions;
  std::vector<std::pair<TImageFileType, int>> qualities;  // type, the value proposed

  // The order matters: the dialogs are replaced before the first click, so that nothing waits for
  // a user, and the photo is opened before the results are made from it.
  TSavingFixture() {
    const std::string photo = dir.File("my.photo.jpg", fixtures::JpegBytes(64, 48));
    folder = FolderOf(photo);
    // The path is captured by value, as the constructor's local is gone by the time a later call
    // could ask for it.
    form.OpenDialog = [photo]() -> std::optional<std::string> { return photo; };
    window = std::make_unique<TMainWindow>(form);
    window->ShowMessage = [this](const QString& m) { messages.push_back(m); };
    window->show();
    QApplication::processEvents();
    TResultSaving& s = Saving();
    // The lambdas hold this, so the fixture must stay where it was built and not be copied or
    // moved.
    s.RunSaveDialog = [this](QFileDialog& d) {
      // Read before selectFile replaces it, and before the cancel check, so the proposal is
      // recorded even when the dialog is cancelled.
      proposed = d.selectedFiles().value(0);
      if (saveAs.isEmpty()) return false;
      d.selectFile(saveAs);
      return true;
    };
    s.ChooseFolder = [this](const QString&) { return chosenFolder; };
    s.ChooseFormat = [this] { return format; };
    s.AskQuality = [this](TImageFileType t, int current) {
      // Recorded before answering, so a cancelled question counts as asked too.
      qualities.emplace_back(t, current);
      return quality;
    };
    s.AskYesNo = [this](const QString& q) {
      questions.push_back(q);
      return replace;
    };
    // The tests use the results straight after construction, so they rely on both clicks having
    // done their work when they return.
    window->Open1->click();
    window->ResampleAllModes1->click();
  }
  TMainWindow& w() { return *window; }
  TResultSaving& Saving() { return *window->Saving; }
  // Refers into form.KeptResults, so the reference must not be used after that list is cleared.
  TPxBitmap& Kept(int i) { return *form.KeptResults[i].Bitmap; }
  std::unique_ptr<TPxIO> Read(const std::string& Path) {
    auto io = std::make_unique<TPxIO>();
    // A failed read is reported but does not stop the test; the caller still gets an object to
    // compare.
    EXPECT_TRUE(io->LoadFromFile(Path, true)) << Path << ": " << io->LastError();
    return io;
  }
};

TEST(ResultSaving, TheStripMenuOffersTheSavingEntries) {
  TSavingFixture f;
  ASSERT_EQ(f.form.PxMView2.ImageCount(), 5);
  TThumbStrip* strip = f.w().PxMView2;
  // Builds the menu for the second cell without showing it, so no popup has to be closed.
  const std::unique_ptr<QMenu> menu = strip->CreateContextMenu(strip->CellRect(1).center());
  ASSERT_NE(menu, nullptr);
  QStringList texts;
  // Disabled entries are left out, so the list below also proves that the saving entries can be
  // chosen, and in which order.
  for (QAction* a : menu->actions())
    if (!a->isSeparator() && a->isEnabled()) texts << a->text();
  EXPECT_EQ(texts, (QStringList{"Copy Image", "Show at 100 %", "Compare Results...", "Save Result...",
                                "Save All Results...", "Save Tile Grid...", "Copy Result"}));
  // Save Result... of that entry proposes its default name beside the source.
  for (QAction* a : menu->actions())
    if (a->text() == "Save Result...") a->trigger();
  // saveAs is empty here, so the dialog is cancelled once its proposal is recorded. From
  // "my.photo.jpg" only "my" is kept, then "_thumbnail.jpg" follows.
  EXPECT_EQ(f.proposed, QString::fromStdString(f.folder + "my_thumbnail.jpg"));
}

TEST(ResultSaving, SavedResultsReadBackAsMadeInEveryFormat) {
  TSavingFixture f;
  f.w().MakeTile1->click();  // the strip's entries become 103 x 103; the kept results do not
  struct TCase {
    const char* name;
    std::optional<int> quality;  // asked when set
    int tolerance;
  };
  // The upper-case a.TIFF checks that the extension's case does not matter. WebP at 100 must match
  // exactly, while quality 95 may be off by up to 40 in a channel.
  const TCase cases[] = {{"a.png", std::nullopt, 0}, {"a.tif", std::nullopt, 0}, {"a.TIFF", std::nullopt, 0},
                         {"a.webp", 100, 0},        {"b.webp", 95, 40},          {"a.jpg", 95, 40}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    f.saveAs = QString::fromStdString(f.folder + c.name);
    f.qualities.clear();
    f.quality = c.quality;
    ASSERT_TRUE(f.Saving().SaveResult(3));
    // For PNG and TIFF the answer is empty, which means Cancel, so a needless quality question
    // would also make the save above fail.
    EXPECT_EQ(f.qualities.size(), c.quality ? 1u : 0u);
    const auto io = f.Read(f.folder + c.name);
    // Compared with the kept result, not the tiled entry: a file made from the 103 x 103 entry
    // would differ in size and give 256.
    EXPECT_LE(Difference(io->Bitmap(), f.Kept(3)), c.tolerance);
  }
  EXPECT_TRUE(f.messages.empty());
  EXPECT_TRUE(f.questions.empty());
}

TEST(ResultSaving, QualityIsAskedAfterTheNameAndRemembered) {
  TSavingFixture f;
  f.saveAs = QString::fromStdString(f.folder + "q.jpg");
  f.quality = 70;
  ASSERT_TRUE(f.Saving().SaveResult(0));
  f.quality = 80;
  ASSERT_TRUE(f.Saving().SaveResult(0));
  f.saveAs = QString::fromStdString(f.folder + "q.webp");
  ASSERT_TRUE(f.Saving().SaveResult(0));
  // The second JPEG save proposes 70, the first one's answer. WebP still proposes 90 although JPEG
  // has reached 80, so the two values are remembered apart.
  const std::vector<std::pair<TImageFileType, int>> asked = {
      {TImageFileType::Jpeg, 90}, {TImageFileType::Jpeg, 70}, {TImageFileType::WebP, 90}};
  EXPECT_EQ(f.qualities, asked);
  // Cancelling the quality writes nothing.
  f.quality.reset();
  f.saveAs = QString::fromStdString(f.folder + "none.jpg");
  EXPECT_FALSE(f.Saving().SaveResult(0));
  EXPECT_FALSE(fs::exists(f.folder + "none.jpg"));
  // And so does cancelling the dialog.
  f.saveAs.clear();
  EXPECT_FALSE(f.Saving().SaveResult(0));
}

TEST(ResultSaving, TheFilterDecidesWhenTheExtensionNamesNoType) {
  TSavingFixture f;
  // Fixed filters, so that the one chosen below is known to be in the list.
  f.w().SavePictureDialog1->setNameFilters({"PNG image (*.png)", "WebP image (*.webp)"});
  QFileDialog& dialog = *f.w().SavePictureDialog1;
  f.Saving().RunSaveDialog = [&](QFileDialog& d) {
    d.selectNameFilter("WebP image (*.webp)");
    // The extension .gif names none of the types that can be saved, so the WebP filter decides and
    // its extension is added: pic.gif becomes pic.gif.webp.
    d.selectFile(QString::fromStdString(f.folder + "pic.gif"));
    return true;
  };
  // Quality 100 is lossless for WebP, which allows the exact comparison below.
  f.quality = 100;
  ASSERT_TRUE(f.Saving().SaveResult(1));
  const auto io = f.Read(f.folder + "pic.gif.webp");
  EXPECT_EQ(io->Params().FileType, ioWEBP);
  EXPECT_EQ(Difference(io->Bitmap(), f.Kept(1)), 0);
  EXPECT_TRUE(f.questions.empty());
  // That name was not the one the dialog asked about: replacing it is asked here.
  const std::string before = ReadAll(f.folder + "pic.gif.webp");
  f.replace = false;
  EXPECT_FALSE(f.Saving().SaveResult(2));
  // Only the second save asks: during the first one pic.gif.webp did not exist yet.
  ASSERT_EQ(f.questions.size(), 1u);
  EXPECT_TRUE(f.questions[0].startsWith("pic.gif.webp already exists.")) << f.questions[0].toStdString();
  EXPECT_EQ(ReadAll(f.folder + "pic.gif.webp"), before);
  // The window's save dialog keeps its own settings.
  EXPECT_EQ(dialog.defaultSuffix(), "png");
  EXPECT_FALSE(dialog.testOption(QFileDialog::DontConfirmOverwrite));
}

// The dialog's own question about an existing file, answered by a click on its button.
TEST(ResultSaving, TheDialogAsksBeforeReplacingAndNoLeavesTheFile) {
  TSavingFixture f;
  const std::string target = f.folder + "old.png";
  {
    std::ofstream(target, std::ios::binary) << "old";
  }
  // Runs the real dialog. Its exec spins an event loop, and that loop is what fires the timers set
  // up below.
  f.Saving().RunSaveDialog = [](QFileDialog& d) { return d.exec() == QDialog::Accepted; };
  // No comes first, because the file must still hold "old" when Yes is tried.
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "yes" : "no");
    bool asked = false;
    QFileDialog& dialog = *f.w().SavePictureDialog1;
    // Queued before SaveResult is called, so it fires once the dialog's loop runs. SaveResult is
    // expected to run this very dialog of the window.
    QTimer::singleShot(0, &dialog, [&] {
      dialog.selectFile(QString::fromStdString(target));
      // Answer the question the accept raises, then close the dialog if it is still open.
      QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
          asked = true;
          box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
        }
      });
      // This call blocks while the question is open. The inner timer, queued just before, fires in
      // the question's own loop and clicks the button.
      static_cast<QDialog&>(dialog).accept();  // QFileDialog's own, through the public slot
      // After No the dialog stays open, and without this reject exec would not return. After Yes
      // it is already closed.
      if (dialog.isVisible()) dialog.reject();
    });
    EXPECT_EQ(f.Saving().SaveResult(0), yes);
    EXPECT_TRUE(asked);
    if (!yes) {
      EXPECT_EQ(ReadAll(target), "old");
    } else {
      const auto io = f.Read(target);
      EXPECT_EQ(Difference(io->Bitmap(), f.Kept(0)), 0);
    }
  }
  // Neither the refused nor the accepted save leaves a temporary file beside the target.
  EXPECT_EQ(Listing(f.folder), (std::vector<std::string>{"my.photo.jpg", "old.png"}));
}

TEST(ResultSaving, SaveAllNamesEveryResultAndAsksOnceAboutExistingFiles) {
  TSavingFixture f;
  const std::string out = f.folder + "out/";
  fs::create_directory(out);
  // Numbered from 1 in the order of the results, so result 0 gets "-1-". The number comes before
  // the method's name, which keeps the list in the sorted order Listing returns.
  const std::vector<std::string> names = {
      "my_thumbnail-1-view-resample.png", "my_thumbnail-2-bitmap-convert.png", "my_thumbnail-3-mview-convert.png",
      "my_thumbnail-4-load-as-thumbnail.png", "my_thumbnail-5-bitmap-resample.png"};
  // Puts old files in the way of the second and fourth results.
  for (const int i : {1, 3}) std::ofstream(out + names[static_cast<std::size_t>(i)], std::ios::binary) << "old";
  f.chosenFolder = QString::fromStdString(out);
  f.format = TImageFileType::Png;

  f.replace = false;
  // A refusal stops the whole batch: the three results whose names are free are not written
  // either.
  EXPECT_EQ(f.Saving().SaveAllResults(), 0);
  ASSERT_EQ(f.questions.size(), 1u);
  // Both names stand in one question, each on its own line; names that are free are not mentioned.
  EXPECT_TRUE(f.questions[0].contains(QString::fromStdString(names[1]) + "\n" + QString::fromStdString(names[3])))
      << f.questions[0].toStdString();
  EXPECT_FALSE(f.questions[0].contains(QString::fromStdString(names[0])));
  EXPECT_EQ(Listing(out), (std::vector<std::string>{names[1], names[3]}));
  EXPECT_EQ(ReadAll(out + names[1]), "old");

  f.replace = true;
  EXPECT_EQ(f.Saving().SaveAllResults(), 5);
  // One more question for the second run, not one for each of the two existing files.
  EXPECT_EQ(f.questions.size(), 2u);
  EXPECT_EQ(Listing(out), names);
  for (int i = 0; i < 5; ++i) {
    const auto io = f.Read(out + names[static_cast<std::size_t>(i)]);
    EXPECT_EQ(Difference(io->Bitmap(), f.Kept(i)), 0) << i;
  }
  // Nothing is asked when nothing is in the way; a cancelled folder or format writes nothing.
  fs::remove_all(out);
  fs::create_directory(out);
  f.format = TImageFileType::Tiff;
  // The count of questions stays at 2, since the emptied folder has nothing to replace.
  EXPECT_EQ(f.Saving().SaveAllResults(), 5);
  EXPECT_EQ(f.questions.size(), 2u);
  f.format.reset();
  EXPECT_EQ(f.Saving().SaveAllResults(), 0);
  f.chosenFolder.clear();
  EXPECT_EQ(f.Saving().SaveAllResults(), 0);
  // Still the five TIFF files of the last complete run.
  EXPECT_EQ(Listing(out).size(), 5u);
  EXPECT_TRUE(f.messages.empty());
}

TEST(ResultSaving, TheTileGridIsTheStripAsItIsNow) {
  TSavingFixture f;
  // A colour that is easy to tell from the photo, so that the empty cell can be recognised.
  f.w().BackgroundColor1->SetSelected(clFuchsia);
  f.saveAs = QString::fromStdString(f.folder + "grid.png");
  // Before Tile: cells of the largest result's size, each result centred over the background.
  std::vector<std::pair<int32_t, int32_t>> sizes;
  for (int i = 0; i < 5; ++i) {
    const TPxBitmapLease e(f.form.PxMView2, i);
    sizes.emplace_back(e->Width(), e->Height());
  }
  ASSERT_TRUE(f.Saving().SaveTileGrid());
  EXPECT_EQ(QFileInfo(f.proposed).fileName(), "my_thumbnail-grid.png");
  // The grid is computed from the sizes with the same function the saving uses, so the test checks
  // the placing of pixels and not the layout arithmetic.
  const TTileGrid grid = TileGridOf(sizes);
  {
    const auto io = f.Read(f.folder + "grid.png");
    TPxBitmap& b = io->Bitmap();
    ASSERT_EQ(b.Width(), grid.Width());
    ASSERT_EQ(b.Height(), grid.Height());
    for (int i = 0; i < 5; ++i) {
      const TPxBitmapLease e(f.form.PxMView2, i);
      // The origin is the top left corner of the entry itself, already centred in its cell. Adding
      // half its size gives the pixel that must equal the entry's own middle.
      const auto [x, y] = TileCellOrigin(grid, i, e->Width(), e->Height());
      EXPECT_EQ(b.Pixels(static_cast<int32_t>(x) + e->Width() / 2, static_cast<int32_t>(y) + e->Height() / 2),
                e->Pixels(e->Width() / 2, e->Height() / 2))
          << i;
    }
    // The sixth cell is empty.
    EXPECT_EQ(b.Pixels(static_cast<int32_t>(grid.Width()) - 1, static_cast<int32_t>(grid.Height()) - 1),
              (TRGB{255, 0, 255}));
  }
  // After Tile: the 103 x 103 squares, three by two.
  f.w().MakeTile1->click();
  ASSERT_TRUE(f.Saving().SaveTileGrid());
  const auto io = f.Read(f.folder + "grid.png");
  // 3 * 103 = 309 across and 2 * 103 = 206 down, so the cells touch with no gap between them.
  EXPECT_EQ(io->Bitmap().Width(), 309);
  EXPECT_EQ(io->Bitmap().Height(), 206);
  const TPxBitmapLease last(f.form.PxMView2, 4);
  // Entry 4 is in column 4 % 3 = 1 and row 4 / 3 = 1. Its cell starts at (103, 103), and (50, 50)
  // is a point inside it.
  EXPECT_EQ(io->Bitmap().Pixels(103 + 50, 103 + 50), last->Pixels(50, 50));
}

TEST(ResultSaving, CopyAndSaveTakeTheKeptResultAndFallBackToTheEntry) {
  TSavingFixture f;
  f.w().MakeTile1->click();
  f.Saving().CopyResult(2);
  const QImage copied = QGuiApplication::clipboard()->image();
  // Tile has made the entries 103 x 103, so the size tells which of the two pictures was copied.
  EXPECT_EQ(copied.size(), QSize(f.Kept(2).Width(), f.Kept(2).Height()));
  EXPECT_NE(copied.size(), QSize(103, 103));
  // Without a kept result the strip's entry is what there is.
  f.form.KeptResults.Clear();
  f.saveAs = QString::fromStdString(f.folder + "entry.png");
  ASSERT_TRUE(f.Saving().SaveResult(2));
  const auto io = f.Read(f.folder + "entry.png");
  EXPECT_EQ(io->Bitmap().Width(), 103);
  EXPECT_FALSE(f.Saving().SaveResult(5));  // past the strip
}

TEST(ResultSaving, APictureOfTheWindowIsSavedWithItsAlpha) {
  TSavingFixture f;
  // Not premultiplied, so the pixels keep their colour even where alpha is 0.
  QImage image(7, 5, QImage::Format_ARGB32);
  // Alpha rises from 0 in the first column to 40 * 6 = 240 in the last, so no column is fully
  // opaque.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) image.setPixel(x, y, qRgba(30 * x, 50 * y, 9, x == 0 ? 0 : 40 * x));
  f.saveAs = QString::fromStdString(f.folder + "view.png");
  ASSERT_TRUE(f.Saving().SaveView(image));
  EXPECT_EQ(f.proposed, QString::fromStdString(f.folder + "my_thumbnail-view.png"));
  const auto io = f.Read(f.folder + "view.png");
  const std::unique_ptr<TPxBitmap> want = FromQImage(image);
  EXPECT_EQ(Difference(io->Bitmap(), *want), 0);
  EXPECT_EQ(io->Bitmap().AlphaChannelOpt()->Pixels_px8(0, 0), 0);
  // At (6, 4) red is 30 * 6 = 180, green 50 * 4 = 200 and blue 9. TRGB lists blue first, so
  // mixed-up channels would show here.
  EXPECT_EQ(io->Bitmap().Pixels(6, 4), (TRGB{9, 200, 180}));
}

TEST(ResultSaving, AFailedWriteLeavesNothingBehind) {
  fixtures::TTestFolder dir;
  const std::string folder = FolderOf(dir.File("old.png", "old"));
  fs::create_directory(folder + "sub.png");
  dir.File("file", "x");
  TPxBitmap small(4, 3, px24RGB, -1, 255);
  // One pixel more than WebP can hold, so the encoding itself must fail.
  TPxBitmap wide(WebPMaxDimension + 1, 1, px24RGB, -1, 255);
  struct TCase {
    const char* name;
    TPxBitmap* bitmap;
    TImageFileType type;
  };
  const TCase cases[] = {
      {"sub.png", &small, TImageFileType::Png},     // a folder where the file would go
      {"file/a.png", &small, TImageFileType::Png},  // a file where the folder would be
      {"missing/a.png", &small, TImageFileType::Png},
      {"old.png", &wide, TImageFileType::WebP},  // too wide for WebP: the old file stays
  };
  // Taken once all the obstacles are in place; the failures in the loop must leave exactly this
  // list.
  const std::vector<std::string> before = Listing(folder);
  for (const TCase& c : cases) {
    QString error;
    EXPECT_FALSE(WriteImageAtomically(*c.bitmap, QString::fromStdString(folder + c.name), {c.type, 90}, error)) << c.name;
    // The message starts with the full path that was asked for, not with the temporary file's
    // name.
    EXPECT_TRUE(error.startsWith(QString::fromStdString(folder + c.name) + ": ")) << error.toStdString();
    EXPECT_EQ(Listing(folder), before) << c.name;
  }
  EXPECT_EQ(ReadAll(folder + "old.png"), "old");
  {
    // The disk fills up halfway through: a file-size limit makes the write itself fail.
    TPxBitmap noisy(300, 300, px24RGB, -1, 255);
    // A fixed start value gives the same noise on every run; the unsigned arithmetic wraps by
    // definition. Noise hardly compresses, so the 270000 bytes of pixels stay far above the
    // 4096-byte limit below.
    uint32_t state = 1;
    for (int32_t y = 0; y < 300; ++y)
      for (int32_t x = 0; x < 300; ++x) {
        state = state * 1664525u + 1013904223u;
        noisy.SetPixels(x, y, TRGB{static_cast<uint8_t>(state >> 24), static_cast<uint8_t>(state >> 16),
                                   static_cast<uint8_t>(state >> 8)});
      }
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Passing the limit raises SIGXFSZ, which would end the process by default. Ignored, it lets
    // the write return an error instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // Only the soft limit is lowered, so the old value can be set again without privileges.
    limited.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    QString error;
    const bool written = WriteImageAtomically(noisy, QString::fromStdString(folder + "old.png"), {}, error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    // Checked after the limit and the handler are back, so that reporting a failure is not itself
    // cut short by the limit.
    EXPECT_FALSE(written);
    EXPECT_EQ(Listing(folder), before);
    EXPECT_EQ(ReadAll(folder + "old.png"), "old");
  }
  // A folder that may not be written (not for root, who may write anywhere).
  fs::create_directory(folder + "locked");
  // The folder can still be listed and entered, but no file can be created in it.
  fs::permissions(folder + "locked", fs::perms::owner_read | fs::perms::owner_exec);
  if (::access((folder + "locked").c_str(), W_OK) != 0) {
    QString error;
    EXPECT_FALSE(WriteImageAtomically(small, QString::fromStdString(folder + "locked/a.png"), {}, error));
    EXPECT_TRUE(Listing(folder + "locked").empty());
  }
  fs::permissions(folder + "locked", fs::perms::owner_all);
}

}  // namespace
}  // namespace pixmora
