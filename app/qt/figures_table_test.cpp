/*
 * Drives the table widget with simulated mouse clicks and checks its row order, status line, CSV
 * export and behaviour when a run is replaced or destroyed. A PNG is written to a test folder, and
 * Results turns it into a snapshot whose pictures differ from the exact reference by a chosen
 * number of samples, so the ranking is known beforehand. Start takes that snapshot, and Done must
 * succeed before computed figures are read, since they arrive through the event loop. Results are
 * identified by their place in the snapshot, which sorting leaves alone.
 */
#include "app/qt/figures_table.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "io/png_writer.h"
#include "io/test_fixtures.h"

namespace pixmora {
namespace {

using fixtures::TTestFolder;

// The casts wrap modulo 256, so the picture is a repeating ramp: x = 37 gives 259, stored as 3.
std::string PngBytes(int32_t w, int32_t h) {
  TPxBitmap bmp(w, h, px24RGB, 0.0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      bmp.SetPixels_px24RGB(x, y, TRGB{static_cast<uint8_t>(x * 7), static_cast<uint8_t>(y * 5), 90});
  std::ostringstream out;
  WritePng(bmp, out);
  return out.str();
}

// Results of one source: the exact reference with Touched samples changed (none: infinite PSNR),
// and the method's time.
struct TMade {
  int32_t Touched;
  double TimeMs;
  bool Failed = false;
};

// Result i gets method number i + 1 and the name "method i+1", so snapshot index 1 appears as
// method 2.
TKeptSnapshot Results(const std::string& File, const std::vector<TMade>& Made) {
  TKeptResult k;
  k.SourceFile = File;
  TPxBitmap source, reference;
  std::string reason;
  EXPECT_TRUE(LoadKeptSource(k, source, reason)) << reason;
  ExactReference(source, 40, 30, reference);
  TKeptResults kept;
  for (std::size_t i = 0; i < Made.size(); ++i) {
    TPxBitmap b;
    b.AssignEx(&reference, false);
    // Flipping one bit always changes the sample, by 64. No byte is flipped twice: t = 0 and t =
    // 30 share row 0 but hit bytes 0 and 90. At three bytes a pixel a row holds 120, so Touched
    // may go up to 40 (t = 39 hits byte 117).
    for (int32_t t = 0; t < Made[i].Touched; ++t) b.Scanline(t % 30)[3 * t] ^= 0x40;
    TKeptResult r;
    r.Method = static_cast<int32_t>(i) + 1;
    r.Name = "method " + std::to_string(i + 1);
    r.TimeMs = Made[i].TimeMs;
    r.Failed = Made[i].Failed;
    r.SourceFile = File;
    r.SourceStamp = FileStampOf(File);
    r.Picture = {0, 0, 40, 30, false};
    kept.Append(b, std::move(r));
  }
  return kept.Snapshot();
}

// Waiting this way keeps processing events, without which the worker's queued calls would not
// arrive. It gives up after 20 seconds and returns false.
bool Done(const TFiguresTable& table) { return QTest::qWaitFor([&] { return !table.Computing(); }, 20000); }

std::vector<int32_t> ShownOrder(const TFiguresTable& table) {
  std::vector<int32_t> order;
  for (const TFiguresRow& r : table.ShownRows()) order.push_back(r.Index);
  return order;
}

void ClickHeader(TFiguresTable& table, int32_t Column) {
  QHeaderView* h = table.Table()->horizontalHeader();
  // A column scrolled out of sight would put the click point outside the header's viewport. The
  // index needs a row 0, so the table must not be empty.
  table.Table()->scrollTo(table.Table()->model()->index(0, Column));
  const QPoint at(h->sectionViewportPosition(Column) + h->sectionSize(Column) / 2, h->height() / 2);
  QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, at);
}

// Member order matters: file is written through dir, and table, declared last, is destroyed first,
// while the folder still exists.
struct TTableFixture {
  TTestFolder dir;
  std::string file = dir.File("a.png", PngBytes(120, 90));
  TFiguresTable table;
  TTableFixture() {
    table.resize(900, 300);
    table.show();
  }
};

TEST(FiguresTable, ComputesAndSortsInfAboveFiguresAndEmptyLast) {
  TTableFixture f;
  // 0 finite, 1 exact, 2 failed (no figures), 3 finite and closer than 0.
  f.table.Start(Results(f.file, {{40, 9.5}, {0, 10.25}, {0, 100, true}, {3, 0.5}}));
  // No event has been processed since Start, so the count is still 0 however fast the worker is.
  EXPECT_TRUE(f.table.Status()->text().startsWith("Computing figures: 0 of 4")) << f.table.Status()->text().toStdString();
  EXPECT_EQ(ShownOrder(f.table), (std::vector<int32_t>{0, 1, 2, 3}));  // the kept fields at once
  EXPECT_FALSE(f.table.ExportButton()->isEnabled());
  ASSERT_TRUE(Done(f.table));
  EXPECT_EQ(f.table.Status()->text(), "Figures of 4 results");
  EXPECT_TRUE(f.table.ExportButton()->isEnabled());
  const QAbstractItemModel* m = f.table.Table()->model();
  EXPECT_EQ(m->data(m->index(1, fcPsnr)).toString(), "inf");
  // Result 2 has no touched samples and would score inf by its pixels; the Failed flag is what
  // leaves the cell empty.
  EXPECT_EQ(m->data(m->index(2, fcPsnr)).toString(), "");
  EXPECT_EQ(m->data(m->index(2, fcNote)).toString(), kReasonFailed);

  struct TClick {
    int32_t Column;
    std::vector<int32_t> Order;
  };
  // The entries run in sequence on one table, so the second click on fcPsnr reverses the first.
  // The failed result still sorts by its time of 100, as that is a kept field and not a computed
  // figure.
  const TClick clicks[] = {
      {fcPsnr, {1, 3, 0, 2}},    // best first: inf, then the finite ones, the empty cell last
      {fcPsnr, {0, 3, 1, 2}},    // again: the other way, the empty cell still last
      {fcSsim, {1, 3, 0, 2}},    //
      {fcTimeMs, {3, 0, 1, 2}},  // 0.5 < 9.5 < 10.25 < 100 as numbers, not as texts
      {fcName, {0, 1, 2, 3}},
  };
  for (const TClick& c : clicks) {
    ClickHeader(f.table, c.Column);
    EXPECT_EQ(ShownOrder(f.table), c.Order) << FiguresColumnKey(c.Column);
  }
}

TEST(FiguresTable, PickedRowNamesItsResult) {
  TTableFixture f;
  f.table.Start(Results(f.file, {{40, 1}, {0, 2}, {3, 3}}));
  ASSERT_TRUE(Done(f.table));
  ClickHeader(f.table, fcPsnr);
  std::vector<int32_t> picked;
  // Set after the sorting click, so the list holds just the picks made below.
  f.table.OnResultActivated = [&](int32_t r) { picked.push_back(r); };
  QTableView* view = f.table.Table();
  for (const int row : {0, 2}) {
    const QRect cell = view->visualRect(view->model()->index(row, fcName));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
  }
  EXPECT_EQ(picked, (std::vector<int32_t>{1, 0}));  // sorted best first: 1 (inf), 2, 0
  // The order turns to 0, 2, 1: selected result 0 goes from row 2 to row 0, yet the list stays at
  // two picks.
  ClickHeader(f.table, fcPsnr);  // the selected result moves with its row, and is not picked again
  EXPECT_EQ(picked.size(), 2u);
}

TEST(FiguresTable, ExportWritesTheRowsAsShown) {
  TTableFixture f;
  f.table.Start(Results(f.file, {{40, 1}, {0, 2}, {0, 3, true}}));
  ASSERT_TRUE(Done(f.table));
  ClickHeader(f.table, fcPsnr);
  // A folder separate from the fixture's, so the listing below is not mixed with a.png.
  TTestFolder out;
  const QString csv = QString::fromStdString(out.File("figures.csv", "old contents"));
  std::optional<QString> answer = csv;
  // Captures answer by reference, so changing it later changes what the next click on Export gets.
  f.table.ChooseCsvFile = [&] { return answer; };
  std::vector<QString> messages;
  f.table.ShowMessage = [&](const QString& m) { messages.push_back(m); };

  QTest::mouseClick(f.table.ExportButton(), Qt::LeftButton);
  QFile written(csv);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  const QByteArray text = written.readAll();
  EXPECT_EQ(text.toStdString(), FiguresCsv(f.table.ShownRows()));
  EXPECT_TRUE(text.contains("\r\n2,2,method 2,"));  // the first row after the header: the exact one
  EXPECT_EQ(QDir(QFileInfo(csv).path()).entryList(QDir::Files), QStringList{"figures.csv"});  // nothing left beside it
  EXPECT_TRUE(messages.empty());

  // Cancelled: nothing written; a folder that is not there: said, nothing written.
  answer.reset();
  QTest::mouseClick(f.table.ExportButton(), Qt::LeftButton);
  answer = QFileInfo(csv).path() + "/no such folder/figures.csv";
  QTest::mouseClick(f.table.ExportButton(), Qt::LeftButton);
  // One message for two clicks: the cancelled export stayed silent and the failed one reported.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].startsWith("Cannot write " + *answer + ": ")) << messages[0].toStdString();
  EXPECT_FALSE(QFileInfo::exists(*answer));
}

TEST(FiguresTable, RestartedOrDestroyedWhileComputing) {
  TTestFolder dir;
  // A larger source, so the first run is still reading when the next begins.
  const std::string big = dir.File("big.png", PngBytes(1600, 1200)), small = dir.File("small.png", PngBytes(120, 90));
  TFiguresTable table;
  table.Start(Results(big, {{0, 1}, {5, 2}, {7, 3}}));
  table.Start(Results(small, {{0, 4}, {9, 5}}));
  ASSERT_TRUE(Done(table));
  // Two rows belong to the second snapshot; the dropped one had three.
  ASSERT_EQ(table.ShownRows().size(), 2u);
  for (const TFiguresRow& r : table.ShownRows()) {
    EXPECT_EQ(r.Result->SourceFile, small);
    EXPECT_TRUE(r.Figures);
  }
  EXPECT_EQ(table.Status()->text(), "Figures of 2 results");

  // Whatever the dropped runs still deliver finds no widget to touch.
  for (int32_t i = 0; i < 3; ++i) {
    auto gone = std::make_unique<TFiguresTable>();
    gone->Start(Results(big, {{0, 1}, {5, 2}}));
    gone.reset();
    // Gives calls still queued from the destroyed table's run their chance to be delivered now.
    QCoreApplication::processEvents();
  }
  // An empty snapshot leaves nothing to compute, so the state is checked at once, without Done.
  table.Start({});
  EXPECT_EQ(table.Status()->text(), "No results");
  EXPECT_FALSE(table.Computing());
}

}  // namespace
}  // namespace pixmora
