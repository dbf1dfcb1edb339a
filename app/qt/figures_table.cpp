/*
 * Shows the figures of a set of results in a sortable table that fills in while a run computes
 * them, and exports the rows as CSV. Start lists the rows as pending and begins a run, whose
 * callbacks are queued to the widget's thread. Each queued call carries the generation it belongs
 * to and is ignored once a newer Start has raised the number. The model holds the rows in sorted
 * order, so the table and the CSV agree. A run is detached before its successor starts or the
 * widget goes.
 */
#include "app/qt/figures_table.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "app/qt/atomic_save.h"

namespace pixmora {

// The rows in the order shown; sorting keeps what is selected on the same results.
class TFiguresModel : public QAbstractTableModel {
 public:
  // The table is flat: just the invisible root has rows, so a valid parent gets 0.
  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(fRows.size());
  }
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : fcColumnCount; }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    const TFiguresRow& row = fRows.at(static_cast<std::size_t>(index.row()));
    switch (role) {
      case Qt::DisplayRole:
      case Qt::ToolTipRole: return QString::fromStdString(FiguresCell(row, index.column()).Text);
      case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::AlignVCenter |
                                   (FiguresCell(row, index.column()).Number ? Qt::AlignRight : Qt::AlignLeft));
      default: return {};
    }
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation == Qt::Horizontal && section >= 0 && section < fcColumnCount) {
      if (role == Qt::DisplayRole) return QString::fromUtf8(FiguresColumnTitle(section));
      // The figures sort best first at the first click.
      if (role == Qt::InitialSortOrderRole)
        return static_cast<int>(section == fcPsnr || section == fcSsim ? Qt::DescendingOrder : Qt::AscendingOrder);
    }
    return QAbstractTableModel::headerData(section, orientation, role);
  }

  // Column and direction are remembered, so rows that arrive later are put in the same order.
  void sort(int column, Qt::SortOrder order) override {
    fSortColumn = column;
    fDescending = order == Qt::DescendingOrder;
    Resort();
  }

  void Reset(std::vector<TFiguresRow> Rows) {
    beginResetModel();
    // A model reset invalidates the persistent indexes, so plain Order is enough here and nothing
    // has to be carried over as in Resort.
    fRows = std::move(Rows);
    Order();
    endResetModel();
  }

  // The figures of one result have come: its row changes and may move.
  void Update(const TFiguresRow& Row) {
    const auto it =
        std::find_if(fRows.begin(), fRows.end(), [&](const TFiguresRow& r) { return r.Index == Row.Index; });
    // A row for a result that is not in the table is dropped.
    if (it == fRows.end()) return;
    *it = Row;
    // The change is announced at the old place, before Resort may move the row.
    const int r = static_cast<int>(it - fRows.begin());
    Q_EMIT dataChanged(index(r, 0), index(r, fcColumnCount - 1));
    Resort();
  }

  const std::vector<TFiguresRow>& Rows() const { return fRows; }

 private:
  void Order() {
    // Stable, so rows that compare equal keep the order they had before.
    std::stable_sort(fRows.begin(), fRows.end(), [this](const TFiguresRow& a, const TFiguresRow& b) {
      return FiguresRowBefore(a, b, fSortColumn, fDescending);
    });
  }

  // Selections are kept as persistent indexes, which name rows and not results. The result behind
  // each one is noted before sorting and looked up afterwards: if row 0 held result 5 and result 5
  // now stands in row 2, the index moves from row 0 to row 2.
  void Resort() {
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Read after the signal above, because views and selection models may create persistent
    // indexes in answer to it.
    const QModelIndexList before = persistentIndexList();
    std::vector<int32_t> results;
    for (const QModelIndex& p : before) results.push_back(fRows.at(static_cast<std::size_t>(p.row())).Index);
    Order();
    QModelIndexList after;
    for (std::size_t i = 0; i < results.size(); ++i) {
      // Sorting just reorders the rows, so the result is found again; this relies on Index being
      // unique within the table.
      const auto it = std::find_if(fRows.begin(), fRows.end(),
                                   [&](const TFiguresRow& r) { return r.Index == results[i]; });
      after.push_back(index(static_cast<int>(it - fRows.begin()), before[static_cast<qsizetype>(i)].column()));
    }
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
  }

  std::vector<TFiguresRow> fRows;
  // Matches the sort indicator set in the constructor.
  int32_t fSortColumn = fcResult;
  bool fDescending = false;
};

TFiguresTable::TFiguresTable(QWidget* Parent) : QWidget(Parent), fModel(std::make_unique<TFiguresModel>()) {
  fTable = new QTableView(this);
  fTable->setModel(fModel.get());
  fTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  fTable->setSelectionMode(QAbstractItemView::SingleSelection);
  fTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  fTable->verticalHeader()->hide();
  // In result order until a header is clicked.
  fTable->horizontalHeader()->setSortIndicator(fcResult, Qt::AscendingOrder);
  // Enabling sorting sorts at once by the current indicator, so the indicator has to be set first.
  fTable->setSortingEnabled(true);
  // The figures right after the name, where they are seen without scrolling; the model (and so the
  // CSV) keeps the order of the command line's fields.
  QHeaderView* header = fTable->horizontalHeader();
  int place = header->visualIndex(fcName);
  // The visual index is looked up afresh for each column, since earlier moves may have shifted it.
  // The logical column numbers stay the same.
  for (const int32_t column : {fcPsnr, fcSsim, fcTimeMs}) header->moveSection(header->visualIndex(column), ++place);
  fStatus = new QLabel(this);
  fExport = new QPushButton("Export CSV...", this);
  fExport->setEnabled(false);

  auto* bar = new QHBoxLayout;
  bar->addWidget(fStatus, 1);
  bar->addWidget(fExport);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(fTable, 1);
  layout->addLayout(bar);

  connect(fExport, &QPushButton::clicked, this, [this] { ExportCsvClick(); });
  // Turns a table row into its result number and reports it. A sort can change the current row
  // while the result stays the same, so that signal passes false and repeats are dropped.
  // Activating a row passes true and reports it again even if it was the last one.
  const auto pick = [this](const QModelIndex& index, bool always) {
    if (!index.isValid()) return;
    const int32_t result = fModel->Rows().at(static_cast<std::size_t>(index.row())).Index;
    if (!always && result == fLastActivated) return;  // the same result, moved by a sort
    fLastActivated = result;
    if (OnResultActivated) OnResultActivated(result);
  };
  connect(fTable->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [pick](const QModelIndex& current, const QModelIndex&) { pick(current, false); });
  connect(fTable, &QAbstractItemView::activated, this, [pick](const QModelIndex& index) { pick(index, true); });

  // A replaceable function, so the export can run without a dialog; no value means the user
  // cancelled.
  ChooseCsvFile = [this]() -> std::optional<QString> {
    QFileDialog dialog(this, "Export CSV");
    dialog.setAcceptMode(QFileDialog::AcceptSave);  // asks before replacing a file
    dialog.setNameFilter("CSV files (*.csv)");
    dialog.setDefaultSuffix("csv");
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front();
  };
  ShowMessage = [this](const QString& message) {
    QMessageBox::warning(this, QApplication::applicationDisplayName(), message);
  };
}

TFiguresTable::~TFiguresTable() { StopRun(); }

void TFiguresTable::StopRun() {
  // After Detach no callback of the run can post to this widget; what it posted before is ignored
  // by its generation, or removed with the widget.
  if (fRun) fRun->Detach();
  fRun.reset();
  // Calls already waiting in the event queue now carry an old number and do nothing when they
  // arrive.
  ++fGeneration;
}

void TFiguresTable::Start(TKeptSnapshot Snapshot) {
  // Comes first, so that the generation captured below is the new one.
  StopRun();
  // No result has been reported yet, so the first selection in the new rows counts even if it has
  // the same number as before.
  fLastActivated = -1;
  fModel->Reset(PendingRows(Snapshot));
  fTable->resizeColumnsToContents();
  fExport->setEnabled(false);
  // The rows and the count are taken before Snapshot is moved into the run.
  const auto total = static_cast<int32_t>(Snapshot.size());
  Progress(fGeneration, 0, total);
  // Without results no run is started; Finished is called directly to set the final status.
  if (total == 0) {
    Finished(fGeneration, false);
    return;
  }
  // Captured by value: comparing fGeneration with itself on arrival would let calls of an old run
  // through.
  const uint64_t generation = fGeneration;
  TFiguresCallbacks callbacks;
  // The row is copied into the queued call, because the reference need not outlive the callback.
  callbacks.Row = [this, generation](const TFiguresRow& row) {
    QMetaObject::invokeMethod(this, [this, generation, row] { Deliver(generation, row); }, Qt::QueuedConnection);
  };
  callbacks.Progress = [this, generation](int32_t done, int32_t all) {
    QMetaObject::invokeMethod(this, [this, generation, done, all] { Progress(generation, done, all); },
                              Qt::QueuedConnection);
  };
  callbacks.Finished = [this, generation](bool cancelled) {
    QMetaObject::invokeMethod(this, [this, generation, cancelled] { Finished(generation, cancelled); },
                              Qt::QueuedConnection);
  };
  fRun = TFiguresRun::Start(std::move(Snapshot), std::move(callbacks));
}

void TFiguresTable::Deliver(uint64_t Generation, const TFiguresRow& Row) {
  if (Generation == fGeneration) fModel->Update(Row);
}

void TFiguresTable::Progress(uint64_t Generation, int32_t Done, int32_t Total) {
  if (Generation != fGeneration) return;
  fStatus->setText(QString("Computing figures: %1 of %2").arg(Done).arg(Total));
}

void TFiguresTable::Finished(uint64_t Generation, bool Cancelled) {
  if (Generation != fGeneration) return;
  // For a started run this executes from the event queue and not inside the run's callback, so the
  // run is not released beneath its own caller.
  fRun.reset();
  fTable->resizeColumnsToContents();  // the figures and notes are in now
  const auto total = static_cast<int32_t>(fModel->Rows().size());
  if (total == 0)
    fStatus->setText("No results");
  else if (Cancelled)
    fStatus->setText("Figures stopped before the last result");
  else
    fStatus->setText(QString("Figures of %1 result%2").arg(total).arg(total == 1 ? "" : "s"));
  // Also enabled after a cancelled run; the CSV then holds the figures that had come by then.
  fExport->setEnabled(total > 0);
}

std::vector<TFiguresRow> TFiguresTable::ShownRows() const { return fModel->Rows(); }

bool TFiguresTable::ExportCsv(const QString& File, QString& Error) const {
  const std::string text = FiguresCsv(fModel->Rows());
  // A failed export leaves File as it was.
  return SaveFileAtomically(File, text, Error);
}

void TFiguresTable::ExportCsvClick() {
  if (!ChooseCsvFile) return;
  const std::optional<QString> file = ChooseCsvFile();
  // An empty name counts as cancelled, like no name at all.
  if (!file || file->isEmpty()) return;
  QString error;
  if (!ExportCsv(*file, error) && ShowMessage) ShowMessage("Cannot write " + *file + ": " + error);
}

}  // namespace pixmora
