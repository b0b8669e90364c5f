#pragma once
// The second frame of the partition search: the partitions found so far
// and, while the search runs, its progress.
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

class QLabel;
class QProgressBar;
class TFileView;

class TfrmFindPartitionsResults : public QWidget {
  Q_OBJECT
 public:
  explicit TfrmFindPartitionsResults(QWidget* parent = nullptr);
  ~TfrmFindPartitionsResults() override;

  // True: empties the list, lets the search run and takes the engine's
  // found and progress reports; false: stops taking them (the engine's
  // previous receivers come back) and ends the taskbar progress.
  void ChangeSearchingStatus(bool searching);
  bool Searching() const { return searching_; }
  // The engine's reports.
  void Found(int32_t driveNumber);
  void ProgressChanged(double fraction);
  // The listed drive numbers, in order.
  std::vector<int32_t> Items() const;
  // Double click or Enter on the list: the first selected partition is
  // handed on (after the stop question while the search runs).
  void PickSelected();

  std::function<void(int32_t driveNumber)> OnLastFoundDriveNumberChange;

  QWidget* laProgress;
  QLabel* lblProgress;
  QProgressBar* pbMain;
  TFileView* fvMain;

 private:
  void TakeBackEngineEvents();
  bool searching_ = false;
  bool hooked_ = false;
  std::function<void(int32_t)> previousFound_;
  std::function<void(double)> previousProgress_;
};
