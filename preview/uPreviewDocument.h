#pragma once
// The document preview: the text of Word, OpenDocument, PalmDoc, RTF,
// WordPerfect and Write files for the frame's text box, up to three groups
// of details with the summary information, and a card with the beginning
// of the text. Word 2007 and RTF files are shown formatted when they give
// more than one line; a protected document shows a padlock.
#include <QTextDocument>

#include <cstdint>
#include <string>

#include "preview/uDocReaders.h"
#include "preview/uPreviewEngine.h"
#include "preview/uPreviewFrame.h"
#include "kit/uControls.h"

class QAction;
class QFrame;
class QPlainTextEdit;
class QStackedWidget;
class QToolButton;
class TPasswordNotice;
class TSafeHtmlView;

class TPreviewDocument {
 public:
  bool GetData(int32_t AFileIndex, const std::string& AExt, TPreviewData& AData, TPreviewThreadTypes ATypes,
               const TOnPreviewCanAbort& OnCanAbort);
  // The found-file name and the screen scale live on the interface thread.
  TPreviewSyncCall SyncCall;
};

// The detail groups of a document: ANameWithoutExt is the found file's
// name without its extension.
TDetails DocumentDetails(const std::string& ANameWithoutExt, TDocKind AKind, const TDocContent& AContent);
// Formatted paragraphs into a text document (bold, italic, underline, size).
void FillRichDocument(QTextDocument& ADoc, const TDocParagraphs& AParas);

class TfrmPreviewDocument : public TPreviewFrame {
 public:
  explicit TfrmPreviewDocument(QWidget* parent = nullptr);
  void Preview(int32_t AFileIndex, PPreviewData AData) override;
  float GetButtonsHeight() const override;
  void ChangeLanguage() override;
  void SetShowButtons(bool AValue) override;

  QWidget* laMain = nullptr;
  QStackedWidget* FStack = nullptr;
  TMemo* meText = nullptr;
  TSafeHtmlView* FRichView = nullptr;
  TPasswordNotice* laPassword = nullptr;
  QFrame* laButtons = nullptr;
  QAction* actFirstCluster = nullptr;
  // What shows now: the formatted view or the text box.
  bool RichShown() const;

 private:
  void FirstClusterClick();
  QToolButton* btnFirstCluster = nullptr;
  bool FShowButtons = true;
  int32_t FFileIndex = -1;
};
