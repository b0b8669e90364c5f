#pragma once
// The window that lets the user pick the first cluster of a deleted FAT32
// file whose high word was lost: the candidate clusters, and the first bytes
// of the selected one as a hex and text dump. It reaches the file's reader
// only through the engine's reader table.
#include <QDialog>

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/e_uTypes.h"
#include "kit/uControls.h"

class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTableWidget;
class QWidget;

// Modal results besides OK (1) and Cancel (2): save every candidate.
constexpr int mrSaveAll = 14;

class TfChangeFirstCluster : public QDialog {
 public:
  explicit TfChangeFirstCluster(QWidget* parent = nullptr);

  void SetChangeFile(TFile* AFile);
  void SetDontShow(bool AValue);
  void SetChangePreview(bool AValue) { FChangePreview = AValue; }
  // Ends the window with a modal result; Cancel restores the first cluster.
  void Finish(int AResult);

  TListBox* lbClusters = nullptr;
  TStringGrid* sgData = nullptr;
  QCheckBox* cbDontShow = nullptr;
  QWidget* laDontShow = nullptr;
  QPushButton* btnHelp = nullptr;
  QPushButton* btnSaveAll = nullptr;
  QPushButton* btnNext = nullptr;
  QPushButton* btnCancel = nullptr;
  QLabel* lblFileBeginning = nullptr;
  QLabel* lblFileContent = nullptr;
  const std::vector<uint8_t>& FileData() const { return FFileData; }

 protected:
  void reject() override { Finish(2); }
  void closeEvent(QCloseEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  void ClustersChange();
  void FillDump();

  TFile* FChangeFile = nullptr;
  int64_t FFirstCluster = 0;
  bool FChangePreview = false;
  bool FFilling = false;
  bool FClosed = false;
  std::vector<uint8_t> FFileData;
};

// The rows of the dump: eight bytes each as "XX XX ..", and their
// characters, printable ASCII as itself and anything else as a dot.
struct TClusterDumpRow {
  QString Bytes;
  QString Text;
};
std::vector<TClusterDumpRow> ClusterDumpRows(const std::vector<uint8_t>& AData);

// Shows the window modally; its result (the previews reach it through
// ShowChangeFirstCluster, which this installs). While a window is open, or when the
// caller allows the don't-show choice and the user made it, the last result
// comes back at once.
int ExecuteChangeFirstCluster(TFile& AFile, bool AShowDontShow, bool AChangePreview);
// The window while it is open (tests drive it), else nullptr.
TfChangeFirstCluster* ChangeFirstClusterDialog();
// Installs the window where the previews and the save ask for it; AOpenHelp
// opens the program's help (the Help button hides without it).
void InstallChangeFirstCluster(std::function<void()> AOpenHelp = {});
// Back to a fresh start: last result Cancel, don't-show off.
void ResetChangeFirstCluster();
