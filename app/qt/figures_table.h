// The figures of every kept result as a sortable table, computed on a worker while the interface
// goes on, with a line saying how far the work has come and an export to CSV.
#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/result_figures.h"

class QLabel;
class QPushButton;
class QTableView;

namespace pixmora {

class TFiguresModel;

class TFiguresTable : public QWidget {
 public:
  explicit TFiguresTable(QWidget* Parent = nullptr);
  ~TFiguresTable() override;

  // Shows the results of Snapshot at once and computes their figures; a run still going for an
  // earlier snapshot is dropped.
  void Start(TKeptSnapshot Snapshot);
  bool Computing() const { return fRun != nullptr; }

  // The rows in the order shown.
  std::vector<TFiguresRow> ShownRows() const;

  // A row picked (clicked, or reached by the keys): the result's place in the snapshot.
  std::function<void(int32_t ResultIndex)> OnResultActivated;
  // The file to export to; nothing when the user cancels. A save dialog unless replaced (tests do).
  std::function<std::optional<QString>()> ChooseCsvFile;
  // Says why an export failed; a message box unless replaced.
  std::function<void(const QString& Message)> ShowMessage;

  // Writes the rows as shown to File, replacing it only once the whole text is written.
  bool ExportCsv(const QString& File, QString& Error) const;
  void ExportCsvClick();

  QTableView* Table() const { return fTable; }
  QLabel* Status() const { return fStatus; }
  QPushButton* ExportButton() const { return fExport; }

 private:
  void Deliver(uint64_t Generation, const TFiguresRow& Row);
  void Progress(uint64_t Generation, int32_t Done, int32_t Total);
  void Finished(uint64_t Generation, bool Cancelled);
  void StopRun();

  std::unique_ptr<TFiguresModel> fModel;
  QTableView* fTable = nullptr;
  QLabel* fStatus = nullptr;
  QPushButton* fExport = nullptr;
  std::shared_ptr<TFiguresRun> fRun;
  // Which Start the queued calls belong to: those of a dropped run may still be waiting.
  uint64_t fGeneration = 0;
  int32_t fLastActivated = -1;
};

}  // namespace pixmora
