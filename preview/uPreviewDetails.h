#pragma once
// The details of one found file as a two-column table in groups: first what
// the preview readers extracted from its content, then the facts of the
// found file itself. One value or all of them can be copied.
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>

#include "engine/e_uTypes.h"
#include "preview/uPreview.h"

class QAction;
class QMenu;
class TFileView;

using TOnGetFileLocation = std::function<QString(int32_t AFileIndex)>;

class TfrmPreviewDetails : public QWidget {
 public:
  explicit TfrmPreviewDetails(QWidget* parent = nullptr);

  void PreviewFile(int32_t AFileIndex, const TDetails& AValue);
  void ClearPreview() { PreviewFile(-1, {}); }
  void ChangeLanguage();
  void CopyValue();
  void CopyAllValues();
  // The text Copy all values hands to the clipboard.
  QString AllValuesText() const;
  // A details callback that reaches this panel only while it exists, so
  // details delivered after it closed go nowhere.
  TOnDetailsReceived Receiver();

  TOnGetFileLocation OnGetFileLocation;
  TFileView* FileView() const { return FFileView; }
  const TDetailItems& Rows() const { return FDetailItems; }
  QAction* actCopyValue = nullptr;
  QAction* actCopyAllValues = nullptr;

 private:
  void UpdateActions();

  TFileView* FFileView = nullptr;
  QMenu* FMenu = nullptr;
  TDetailItems FDetailItems;
};
