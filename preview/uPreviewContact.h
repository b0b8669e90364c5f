#pragma once
// The contact preview: vCard files and Windows Contacts files read into
// contacts, their details, a card of the first contact, and the frame that
// shows one contact's photo, titles and a page of its fields.
#include <QImage>
#include <QString>

#include <string>

#include "preview/uPreviewContactRead.h"
#include "preview/uPreviewEngine.h"
#include "preview/uPreviewFrame.h"
#include "kit/uControls.h"

class QFrame;
class QLabel;
class QListWidget;
class QSplitter;
class QTimer;
class TSafeHtmlView;

TDetails ContactDetails(const std::string& AExt, const TPreviewContacts& AContacts);
// The contact's photo cut to a centred square; a photo link is only ever
// text from the found file, so it is never opened. Null when there is no
// picture.
QImage ContactPhoto(const TPreviewContact& AContact);
// The photo, else the standard person icon at AFallbackSize.
QImage ContactPhotoOrIcon(const TPreviewContact& AContact, int AFallbackSize);
QImage ContactThumbnail(const TPreviewContact& AContact, double AScale);
// The page of a contact's phones, mail addresses, addresses, links and
// notes. Every value is escaped (markup in a card shows as text); links are
// made only of web and mail addresses.
QString ContactPageHtml(const TPreviewContact& AContact);

// The contact reader of one preview engine.
class TPreviewContactReader {
 public:
  bool GetData(const std::string& AExt, TPreviewData& AData, TPreviewThreadTypes ATypes,
               const TOnPreviewCanAbort& OnCanAbort);
  TPreviewSyncCall SyncCall;
};

class TfrmPreviewContact : public TPreviewFrame {
 public:
  explicit TfrmPreviewContact(QWidget* parent = nullptr);
  void Preview(int32_t AFileIndex, PPreviewData AData) override;
  float GetButtonsHeight() const override;
  void ChangeLanguage() override;

  TListBox* lbContacts = nullptr;
  QSplitter* spContacts = nullptr;
  QFrame* laHeader = nullptr;
  QLabel* imgMain = nullptr;
  QLabel *lblName = nullptr, *lblNickname = nullptr, *lblCompany = nullptr, *lblJobTitle = nullptr;
  TSafeHtmlView* FHtml = nullptr;
  QFrame* laInfo = nullptr;
  QLabel* lblInfo = nullptr;
  TPreviewContacts FContacts;

 private:
  void ShowSelectedContact();
  void UpdateInfo();
  void SetHints();
  bool FUpdating = false;
};
