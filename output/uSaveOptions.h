#pragma once
// The save-options page: the target folder of the save road, rebuild the
// folder structure, write alternate data streams, repair forbidden
// characters without asking; the space the chosen files need and the free
// space of the target; and the confirmations asked before saving starts.
#include <functional>
#include <string>

#include "engine/e_uTypes.h"
#include "output/uSaveWalk.h"
#include "kit/uWizardPage.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The folder offered when none was chosen yet.
QString GetDefaultSaveFolder();
// False, after telling the user which disk or image and why, when a drive of
// the chosen files cannot be read now (its image moved away): every road
// that writes found files asks this before it starts.
bool SourcesReadable(const TRecoveryFiles& files);

class TfrmSaveOptions : public TWizardPage {
  Q_OBJECT
 public:
  explicit TfrmSaveOptions(QWidget* parent = nullptr);

  void PrepareInfo(const TRecoveryFiles& files);
  void ApplySettings(bool toForm) override;
  void PostInfo() override;
  bool CanProcess(const TRecoveryFiles& files);
  void ChangeLanguage() override;

  QLabel* lblPath;
  QLineEdit* edPath;
  QPushButton* btnPath;
  QCheckBox* cbRestoreFolders;
  QCheckBox* cbRecoveryADS;
  QCheckBox* cbReplaceSymbols;
  QLineEdit* edUnknownSymbols;
  QLabel* lblSpaceRequired;
  QLabel* lblSpaceAvailable;

  int64_t SpaceAvailable() const { return FSpaceAvailable; }
  int64_t SpaceRequired() const { return FSpaceRequired; }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void PathChanged();
  void PathClick();
  QString FLastPath;
  int64_t FSpaceAvailable = -1;
  int64_t FSpaceRequired = 0;
  // The chosen files' own bytes and their named streams', apart: the
  // streams count only while they are to be saved.
  int64_t FFilesSize = 0;
  int64_t FStreamsSize = 0;
  void ShowSpaceRequired();
};
