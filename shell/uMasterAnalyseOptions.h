#pragma once
// Wizard page 3: which found files a run keeps. Three independent filters,
// each behind its own check box: a size class, a date range of one of the
// file's time stamps, and the picture and RAW-photo types picked in a tree.
// The page filters nothing itself; it answers the engine's filters (is the
// extension one of the page's types at all) and the result page's intake
// test (size, date, chosen types).
#include <QDate>
#include <QDateTime>

#include <functional>
#include <string>
#include <vector>

#include "engine/e_uSignatures.h"
#include "engine/e_uTypes.h"
#include "kit/uWizardPage.h"

class QAction;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QMenu;
class QRadioButton;
class QToolButton;
class TSpinBox;
class TTreeView;
class TTreeViewItem;

enum TMasterSizeType { stSmall, stNotBig, stBig, stSpecified };
enum TMasterDateAttribute { daCreated, daModified, daAccessed };
enum TMasterDateType { dtLastWeek, dtLastMonth, dtLastYear, dtSpecify };
enum TMasterFileChoice { fcAll, fcTypes };

struct TMasterFileOptions {
  bool FilterBySize = false;
  TMasterSizeType SizeType = stSmall;
  bool SizeAtLeast = true;
  int64_t SizeInKB = 0;
  bool FilterByDate = false;
  TMasterDateAttribute DateAttribute = daCreated;
  TMasterDateType DateType = dtLastWeek;
  QDate DateFrom;
  QDate DateTo;
};

struct TMasterFile {
  TMasterFileChoice FileChoice = fcAll;
  std::vector<std::string> FileTypes;  // ".jpg"-style Ext values of the checked types
};

// Whether an extension (without the dot, any case) is one the picture
// previews decode: images, RAW photos and the media library's still images.
bool IsPictureExtension(const std::string& ext);

class TfrmMasterAnalyseOptions : public TWizardPage {
  Q_OBJECT
 public:
  explicit TfrmMasterAnalyseOptions(QWidget* parent = nullptr);

  void PrepareInfo(bool fullAnalyse);
  void PostInfo() override;
  void ChangeLanguage() override;
  bool CanFileBeAdded(int32_t fileNumber) const;
  bool CanFileBeAddedByAllAnalysingTypes(const std::string& ext) const;
  bool CanFileBeAddedByAllAnalysingTypes(const TFileInfo& fileInfo) const;
  void GetSelectedTypes(bool& images, bool& raw) const;
  int32_t GetFileGroup(int32_t fileNumber) const;

  const TMasterFileTypes& FileTypes() const { return fileTypes_; }
  const TMasterFileOptions& FileOptions() const { return fileOptions_; }
  const TMasterFile& File() const { return file_; }
  // The present moment of the date tests, replaceable in tests.
  std::function<QDateTime()> Now = [] { return QDateTime::currentDateTime(); };

  // The tree actions.
  void ActSelect();
  void ActSelectAll();
  void ActClearSelection();
  void ActInvertSelection();
  void ActExpandAll();
  void ActCollapseAll();

  // Controls, for the tests.
  QCheckBox* cbSize = nullptr;
  QRadioButton *rbSizeSmall = nullptr, *rbSizeNotBig = nullptr, *rbSizeBig = nullptr, *rbSizeSpecify = nullptr;
  QComboBox* cmbSizeSpecify = nullptr;
  TSpinBox* sbSizeSpecify = nullptr;
  QLabel* lblSizeKb = nullptr;
  QCheckBox* cbDate = nullptr;
  QComboBox* cmbDateCreated = nullptr;
  QRadioButton *rbDateWeek = nullptr, *rbDateMonth = nullptr, *rbDateYear = nullptr, *rbDateSpecify = nullptr;
  QLabel *lblDateFrom = nullptr, *lblDateTo = nullptr;
  QDateEdit *deDateFrom = nullptr, *deDateTo = nullptr;
  QCheckBox* cbTypes = nullptr;
  TTreeView* tvTypes = nullptr;
  QAction *actSelect = nullptr, *actSelectAll = nullptr, *actClearSelection = nullptr,
          *actInvertSelection = nullptr, *actExpandAll = nullptr, *actCollapseAll = nullptr;

 private:
  void BuildTypeList();
  void BuildTree();
  void ApplyTexts();
  void ChangeCheck(TTreeViewItem* item);
  void RefreshActions();
  void UpdateEnabling();
  template <class F>
  void ForEachItem(F&& fn) const;

  bool fullAnalyse_ = false;
  std::vector<int32_t> fileTypeGroupsLanguageID_;
  TMasterFileTypes fileTypes_;
  TMasterFileOptions fileOptions_;
  TMasterFile file_;
  QMenu* pmMain_ = nullptr;
};
