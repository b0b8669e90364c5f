#pragma once
// The spreadsheet preview: a workbook's sheets as HTML tables, one tab per
// sheet, opening on the sheet that was active when it was saved; the number
// of sheets and the active sheet's size as details; a card of the first
// sheet that holds something. An encrypted workbook shows a padlock and, when
// the preview can decrypt it (Office 2007 and later), a button to type the
// password.
#include <QImage>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "preview/uPreviewEngine.h"
#include "preview/uPreviewFrame.h"
#include "preview/uSheetReaders.h"

class QAction;
class QFrame;
class QTabBar;
class QToolButton;
class QStackedWidget;
class TPasswordNotice;
class TSafeHtmlView;

// The displayed HTML and the card's are cut here.
constexpr size_t kSheetHtmlLimit = 1048576;
constexpr size_t kSheetThumbHtmlLimit = 129024;
// A sheet whose HTML is no longer than this shows nothing worth a card.
constexpr size_t kSheetThumbMinHtml = 260;

// The password typed for a spreadsheet and the found file it belongs to:
// written on the interface thread only; emptied when another file shows.
struct TSheetPassword {
  int32_t FileIndex = -1;
  std::string Password;
};
TSheetPassword& SheetPassword();

// "Microsoft Excel", "Microsoft Excel 97-2003" or empty, by extension.
std::string SpreadsheetFormatName(const std::string& AExt);
TDetails SpreadsheetDetails(const std::string& AExt, const TWorkbook& ABook);
// The HTML of the card: the active sheet, or the first sheet with more to
// show when the active one is (nearly) empty.
std::string SpreadsheetThumbnailHtml(const TWorkbook& ABook);
QImage SpreadsheetThumbnail(const std::string& AHtml, double AScale);

class TPreviewSpreadsheet {
 public:
  bool GetData(int32_t AFileIndex, const std::string& AExt, TPreviewData& AData, TPreviewThreadTypes ATypes,
               const TOnPreviewCanAbort& OnCanAbort);
  TPreviewSyncCall SyncCall;

 private:
  int32_t FFileIndex = -1;
  bool FPasswordProtected = false;
};

class TfrmPreviewSpreadsheet : public TPreviewFrame {
 public:
  explicit TfrmPreviewSpreadsheet(QWidget* parent = nullptr);
  void Preview(int32_t AFileIndex, PPreviewData AData) override;
  float GetButtonsHeight() const override;
  void ChangeLanguage() override;
  void SetShowButtons(bool AValue) override;

  QWidget* laMain = nullptr;
  QTabBar* tcMain = nullptr;
  TSafeHtmlView* HtmlView = nullptr;
  TPasswordNotice* laPassword = nullptr;
  QFrame* laButtons = nullptr;
  QAction* actFirstCluster = nullptr;
  // The state the last load left: a shown workbook, the padlock, or neither.
  bool PasswordShown() const;
  bool SheetsShown() const;
  // Tests and the button: ask for the password and load again.
  void PasswordClick();
  void LoadWorkbook();

 private:
  void ShowSheet(int AIndex);
  void FirstClusterClick();
  QStackedWidget* FBody = nullptr;
  QWidget* FEmpty = nullptr;
  QToolButton* btnFirstCluster = nullptr;
  bool FShowButtons = true;
  bool FUpdating = false;
  std::vector<uint8_t> FStream;
  int32_t FFileIndex = -1;
  bool FPasswordProtected = false;
  std::string FExt;
  TWorkbook FBook;
};
