#pragma once
// The mail preview frame: the messages of a mail file in a list (for bases
// and mailboxes), the chosen message's sender, recipients and subject, its
// body as text or as a safe HTML page with its inline pictures, and its
// attachments, which the user saves one by one or all at once.
#include <QImage>
#include <QString>

#include <functional>
#include <string>
#include <vector>

#include "preview/uPreviewFrame.h"
#include "preview/uPreviewMailGeneral.h"
#include "kit/uControls.h"

class QAction;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QSplitter;
class QToolButton;
class TFileView;
class TSafeHtmlView;

// The kind a frame shows, by the found file's extension: anything that is
// not a The Bat! base or a file without extension is one message.
TPreviewMailType MailFrameKindOf(const std::string& AFileName);
// Which attachment answers a picture request of the page: the first whose
// ID equals the source after its first ":", else the one in request order
// (ACandidate); -1 when that is past the attachments.
int32_t InlinePictureAttachment(const std::string& ASource, int32_t ACandidate,
                                const std::vector<TPreviewMailAttachName>& ANames);
// An attachment's name as a plain file name: its last path part, made safe.
std::string AttachmentFileName(const std::string& AName);
// Where "Save all" writes an attachment in AFolder: its name made safe, kept
// inside the folder, and a free "name (n)" when the name is taken; empty
// when no such path can be had.
std::string AttachmentTargetPath(const std::string& AFolder, const std::string& AName);

class TfrmPreviewMail : public TPreviewFrame {
 public:
  explicit TfrmPreviewMail(QWidget* parent = nullptr);
  ~TfrmPreviewMail() override;
  void Preview(int32_t AFileIndex, PPreviewData AData) override;
  float GetButtonsHeight() const override;
  void ChangeLanguage() override;

  // The bytes of attachment k of the shown message (empty for a header
  // base, which holds no contents).
  std::vector<uint8_t> AttachmentBytes(int32_t AIndex) const;
  // Saves attachment k to a file; false when nothing was written, after a
  // message that names the file and the system's reason.
  bool SaveAttachment(int32_t AIndex, const std::string& APath, bool AReplace) const;
  void SaveAttachClick();
  void SaveAllAttachesClick();

  // How the frame asks for a target; the tests answer for the user.
  std::function<QString(const QString& suggestedName)> OnAskFileName;
  std::function<QString()> OnAskFolder;

  TFileView* fvMails = nullptr;
  TFileView* fvAttach = nullptr;
  TSafeHtmlView* FHtml = nullptr;
  TMemo* meText = nullptr;
  QWidget* laMails = nullptr;
  QWidget* laBody = nullptr;
  QWidget* laAttach = nullptr;
  QFrame* laInfo = nullptr;
  QLabel* lblInfo = nullptr;
  QLabel* lblNoBody = nullptr;
  QLabel *lblFrom = nullptr, *lblTo = nullptr, *lblSubject = nullptr;
  QLineEdit *edFrom = nullptr, *edTo = nullptr, *edSubject = nullptr;
  QToolButton* btnAttach = nullptr;
  QMenu* pmAttach = nullptr;
  QAction* actSaveAttach = nullptr;
  QAction* actSaveAllAttaches = nullptr;
  QSplitter* spMails = nullptr;
  QSplitter* spAttach = nullptr;

  TPreviewMailType FShownType = pmUnknown;
  int32_t FMailNumber = -1;
  TPreviewMails FMails;

 private:
  void ShowSelectedMail();
  void UpdateInfo();
  void UpdateActions();
  void LoadInlinePictures(const TPreviewMail& AMail);
  const TPreviewMail* ShownMail() const;

  TPreviewMailGeneral FGeneral;
  std::vector<uint8_t> FData;
  bool FUpdating = false;
  QImage FAttachImage;
};
