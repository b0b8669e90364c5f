#pragma once
// The PDF preview: one page at a time in a scroll box, with page and zoom
// steps, fit to width or page, page and zoom boxes, text selection by
// dragging or double click, copying, links inside the document and to the
// web, and a password panel for protected documents.
#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "preview/uPreviewFrame.h"
#include "preview/uPreviewPdf.h"

class QAction;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;

// One link area of a page, in the page's points.
struct TPdfLink {
  QRectF Area;
  QString Url;     // a web or mail address; empty for other kinds
  int Page = 0;    // a page of this document (1-based); 0 when none
};

class TPdfView : public QWidget {
 public:
  explicit TPdfView(QWidget* parent = nullptr);
  void SetPage(Poppler::Document* ADocument, int APage, double AScale);
  int PageNumber() const { return FPage; }
  // Character index at a point of the widget, within a tolerance in points;
  // -1 when none.
  int CharacterIndexAtPos(const QPointF& APos, double ATolerance) const;
  const TPdfLink* LinkAtPos(const QPointF& APos) const;
  const std::vector<TPdfChar>& Chars() const { return FChars; }
  void SetSelection(int AStart, int AEnd);
  const QImage& Picture() const { return FPicture; }

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QImage FPicture;
  std::vector<TPdfChar> FChars;
  std::vector<TPdfLink> FLinks;
  double FScale = 1;  // pixels per point
  int FPage = 0;
  int FSelStart = -1, FSelEnd = -1;
};

class TfrmPreviewPdf : public TPreviewFrame {
 public:
  explicit TfrmPreviewPdf(QWidget* parent = nullptr);
  ~TfrmPreviewPdf() override;

  void Preview(int32_t AFileIndex, PPreviewData AData) override;
  float GetButtonsHeight() const override;
  void ChangeLanguage() override;
  void SetFullScreen(bool AValue) override;
  void SetShowButtons(bool AValue) override;

  // Page, zoom and selection as the user drives them.
  void GoToPage(int64_t APage);
  void FirstPage() { GoToPage(1); }
  void LastPage() { GoToPage(PageCount()); }
  void NextPage() { GoToPage(PageNumber() + 1); }
  void PreviousPage() { GoToPage(PageNumber() - 1); }
  void ZoomIn();
  void ZoomOut();
  void FitWidth();
  void FitPage();
  void SetZoom(double AZoom);
  void Copy();
  void PasswordClick();

  bool Active() const { return FDoc != nullptr; }
  int PageNumber() const;
  int PageCount() const;
  double Zoom() const { return FZoom; }
  int SelectionStart() const { return FSelectionStart; }
  int SelectionEnd() const { return FSelectionEnd; }
  void SetSelection(int AStart, int AEnd);
  QString SelectedText() const;
  bool PasswordPanelShown() const;
  QString PasswordLabel() const;
  TPdfView* View() const { return FPdfView; }
  QLineEdit* PageEdit() const { return edPage; }
  QLineEdit* ZoomEdit() const { return edZoom; }
  QToolButton* PageButton() const { return btnPage; }
  QToolButton* ZoomButton() const { return btnZoom; }
  // Where links go; the desktop's opener unless a test replaces it.
  std::function<void(const QString&)> OnOpenLink;

  QAction* actFirstCluster = nullptr;
  QAction* actFirst = nullptr;
  QAction* actPrevious = nullptr;
  QAction* actNext = nullptr;
  QAction* actLast = nullptr;
  QAction* actZoomIn = nullptr;
  QAction* actZoomOut = nullptr;
  QAction* actFitWidth = nullptr;
  QAction* actFitPage = nullptr;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  bool Open(const QByteArray& AData);
  void ShowPanel(bool APassword);
  void SetPasswordLabel();
  void PageChanged();
  void ApplyZoom();
  void RefreshActions();
  void EditPage();
  void EditZoom();
  void EditKey(QLineEdit* AEdit, QKeyEvent* AKey, bool& AHandled);
  bool ViewKey(QKeyEvent* AKey);
  void ViewMouse(QEvent* AEvent);
  QSizeF PageSize() const;

  QScrollArea* sbMain = nullptr;
  QWidget* reMain = nullptr;
  QWidget* laPassword = nullptr;
  QLabel* imgPassword = nullptr;
  QLabel* lblPassword = nullptr;
  QPushButton* btnPassword = nullptr;
  QFrame* laButtons = nullptr;
  QWidget* laButtonsInner = nullptr;
  QToolButton* btnPage = nullptr;
  QToolButton* btnZoom = nullptr;
  QLineEdit* edPage = nullptr;
  QLineEdit* edZoom = nullptr;

  TPdfView* FPdfView = nullptr;
  std::unique_ptr<Poppler::Document> FDoc;
  int32_t FFileIndex = -1;
  QByteArray FData;
  bool FPasswordProtected = false;
  bool FShowButtons = true;
  double FPixelsPerInch = 96;
  double FZoom = 1;
  int FPage = 1;
  bool FSelecting = false;
  int FSelectionStart = -1, FSelectionEnd = -1;
};
