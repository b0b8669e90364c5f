#pragma once
// The filter panel of the result page: six groups of criteria (main,
// content-aware analysis, dimensions, size, date, type) and the Apply and
// Reset strip. Changing a control only changes the panel's look; Apply asks
// the page to build its list again, and the page then asks CanFileBeFiltered
// for every found item.
//
// The test itself is a plain function over a plain record of the choices
// (TFilterChoice) and of the file (TFilterFile), so that it runs without a
// window.
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

#include "engine/e_uTypes.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QVBoxLayout;
class TComboBox;
class TExpander;

// The three items of the comparison boxes.
enum TFilterCompare : int { fcNoLess = 0, fcNoMore = 1, fcOnly = 2 };
enum TFilterSizeKind : int { skAny, skSmall, skNotBig, skBig, skSpecified };
enum TFilterDateKind : int { dkCreated, dkModified, dkAccessed };
enum TFilterPeriod : int { fpLastWeek, fpLastMonth, fpLastYear };
enum TFilterTypeKind : int { tkAll, tkChosen, tkMask };

// What the panel's controls say.
struct TFilterChoice {
  bool Existing = true;
  bool Deleted = true;
  // The content-aware group counts only while it is shown (after a full analysis).
  bool ContentAwareShown = false;
  bool ContentAware = true;
  bool Other = true;
  bool DimensionsSpecified = false;
  int WidthCompare = fcNoLess;
  QString WidthText = QStringLiteral("0");
  int HeightCompare = fcNoLess;
  QString HeightText = QStringLiteral("0");
  int SizeKind = skAny;
  int SizeCompare = fcNoLess;
  QString SizeText = QStringLiteral("0");
  bool DateSpecified = false;
  int DateKind = dkCreated;
  int Period = fpLastWeek;
  int TypeKind = tkAll;
  bool Images = true;
  bool RAW = true;
  QString Mask = QStringLiteral("*.*");
};

// What the test needs of one found file.
struct TFilterFile {
  bool Deleted = false;  // its own flag, or the chosen folder counts as deleted
  bool Carved = false;   // found by the carving pass: no dates
  int64_t Size = 0;
  TDateTime Created = 0, Modified = 0, Accessed = 0;
  std::string Name;
  int Group = -1;  // 0 images, 1 RAW files, others further groups; -1 unknown
  bool HasDimensions = false;
  int32_t Width = 0, Height = 0;
};

// Small files end and big files start here (bytes).
constexpr int64_t kFilterSmallMax = 102400;
constexpr int64_t kFilterBigMin = 1048576;

// True when the file passes every criterion. Now is the present moment as a
// day number with its fraction (the same scale as the file's times).
bool FilterPasses(const TFilterChoice& choice, const TFilterFile& file, TDateTime now);
// A file mask: '*' any run, '?' one character, "[a-c]" / "[!a]" sets.
// Case as given; the filter lower-cases both sides first.
bool MatchesFileMask(const std::string& name, const std::string& mask);
// The present moment as a day number (days since 1899-12-30 and the time of day).
TDateTime NowAsDateTime();

class TfrmFilter : public QWidget {
  Q_OBJECT
 public:
  explicit TfrmFilter(QWidget* parent = nullptr);

  void PrepareInfo(bool fullAnalyse);
  void ResetToDefaults();
  void ChangeLanguage();
  // The file passes the choices as the controls show them; a test that
  // raises makes the file fail.
  bool CanFileBeFiltered(int32_t fileNumber, bool deleted) const;
  // The controls as a record.
  TFilterChoice Choice() const;
  // Bold captions, enabled rows and the Reset button after a change.
  void UpdateLook();

  std::function<void()> OnApplyFilter;
  std::function<void()> OnResetFilter;
  std::function<bool()> OnGetIsFiltered;
  std::function<void(bool& images, bool& raw)> OnGetEnabledTypes;
  std::function<int(int32_t fileNumber)> OnGetFileGroup;
  std::function<bool(int32_t fileNumber, int32_t& width, int32_t& height)> OnGetImageDimensions;
  // The clock of the date test; tests set it.
  std::function<TDateTime()> Now = [] { return NowAsDateTime(); };

  // --- for the tests
  QCheckBox* cbExisting = nullptr;
  QCheckBox* cbDeleted = nullptr;
  QCheckBox* cbContentAware = nullptr;
  QCheckBox* cbOther = nullptr;
  QRadioButton* rbDimAny = nullptr;
  QRadioButton* rbDimSpecify = nullptr;
  TComboBox* cmbWidth = nullptr;
  QLineEdit* edWidth = nullptr;
  TComboBox* cmbHeight = nullptr;
  QLineEdit* edHeight = nullptr;
  QRadioButton* rbSizeAny = nullptr;
  QRadioButton* rbSizeSmall = nullptr;
  QRadioButton* rbSizeNotBig = nullptr;
  QRadioButton* rbSizeBig = nullptr;
  QRadioButton* rbSizeSpecify = nullptr;
  TComboBox* cmbSize = nullptr;
  QLineEdit* edSize = nullptr;
  QRadioButton* rbDateAny = nullptr;
  QRadioButton* rbDateSpecify = nullptr;
  TComboBox* cmbDateKind = nullptr;
  QRadioButton* rbLastWeek = nullptr;
  QRadioButton* rbLastMonth = nullptr;
  QRadioButton* rbLastYear = nullptr;
  QRadioButton* rbTypeAll = nullptr;
  QRadioButton* rbTypeChosen = nullptr;
  QCheckBox* cbImages = nullptr;
  QCheckBox* cbRAW = nullptr;
  QRadioButton* rbTypeMask = nullptr;
  QLineEdit* edMask = nullptr;
  QPushButton* btnApply = nullptr;
  QPushButton* btnReset = nullptr;
  TExpander* expMain = nullptr;
  TExpander* expContentAware = nullptr;
  TExpander* expDimensions = nullptr;
  TExpander* expSize = nullptr;
  TExpander* expDate = nullptr;
  TExpander* expType = nullptr;

 private:
  void Changed();
  static void SetBold(TExpander* e, bool bold);

  QScrollArea* scroll_ = nullptr;
  class QLabel* lblWidth_ = nullptr;
  class QLabel* lblHeight_ = nullptr;
  bool FUpdating = false;
  bool FImages = true;
  bool FRAW = true;
};
