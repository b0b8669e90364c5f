/*
 * Shows the messages of a mail file as a list, with the headers, body and attachments of the
 * selected one below. Preview keeps a copy of the file's bytes and parsed messages, sets which
 * panes fit the container, and selects the top row; ShowSelectedMail then turns the selection into
 * FMailNumber, through which the attachment list, the inline pictures and the saving find their
 * message. Attachment contents are cut from the kept bytes only when needed, so bytes, messages
 * and FShownType must come from the same Preview call. Column widths are shared by the live
 * frames.
 */
#include "preview/uPreviewMailFrame.h"

#include <QAction>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSet>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QTextCursor>
#include <QUrl>
#include <QVBoxLayout>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "engine/e_uFiles.h"
#include "engine/uFunctionsUser.h"
#include "kit/uLanguage.h"
#include "kit/uUIHelpers.h"
#include "preview/uPreviewListShared.h"
#include "preview/uSafeHtmlView.h"
#include "preview/uSystemIcons.h"
#include "views/uFileView.h"
#include "views/inner/uViewKit.h"

namespace {

constexpr int kColumns = 4;

// The mail list's column widths, shared by every mail frame while the
// program runs, and the frames that share them.
struct TMailShared {
  float Widths[kColumns] = {26, 150, 150, 300};
  std::vector<TfrmPreviewMail*> Live;
};
TMailShared& Shared() {
  static TMailShared s;
  return s;
}


// Writes the bytes; a file that exists is replaced only when asked, and
// never through a link planted where the file goes.
// The system's reason when the bytes are not all written; empty when they
// are. A file cut short is removed: it would look like a saved attachment.
std::string WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes, bool replace) {
  // O_EXCL makes open fail when the name exists, even as a link; with O_TRUNC that check is
  // absent, so O_NOFOLLOW refuses a link in the last part of the path. Links in the folders above
  // it are still followed.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (replace ? O_TRUNC : O_EXCL);
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return std::strerror(errno);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // The reason is copied before close and unlink, either of which may change errno.
    if (n <= 0) {
      // A write of 0 bytes sets no errno: the volume took no more.
      const std::string why = std::strerror(n < 0 ? errno : ENOSPC);
      ::close(fd);
      ::unlink(path.c_str());
      return why;
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so the file counts as saved after this
  // call succeeds and not before.
  if (::close(fd) != 0) {
    const std::string why = std::strerror(errno);
    ::unlink(path.c_str());
    return why;
  }
  return {};
}

}  // namespace

// This choice must agree with PreviewMailTypeOf, by which the reader parses the same file: the
// kind found here decides the panes shown and how attachment bytes are located. A name with an
// empty key is taken as a Thunderbird mailbox, and a key not listed here as a single message.
TPreviewMailType MailFrameKindOf(const std::string& name) {
  const std::string key = PreviewKey(name);
  if (key == "tbn") return pmTheBatTBN;
  if (key == "tbb") return pmTheBatTBB;
  if (key.empty()) return pmThunderbird;
  return pmSingleMail;
}

// Finds the attachment for a picture's source: the part after the first colon is compared with the
// IDs, and if none matches, the picture's position on the page is used. With IDs a and b, cid:b
// gives 1; cid:x as the second picture also gives 1, and as the third gives -1, since there is no
// attachment 2.
int32_t InlinePictureAttachment(const std::string& source, int32_t candidate,
                                const std::vector<TPreviewMailAttachName>& names) {
  const size_t colon = source.find(':');
  const std::string id = colon == std::string::npos ? source : source.substr(colon + 1);
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i].ID == id) return static_cast<int32_t>(i);
  return candidate >= 0 && static_cast<size_t>(candidate) < names.size() ? candidate : -1;
}

std::string AttachmentFileName(const std::string& name) {
  // A message may name its attachment with a path of the sender's computer
  // (or one that climbs out of the folder): only the last part is a name.
  const size_t cut = name.find_last_of("/\\");
  // Both separators count on every system: C:\Docs\a.txt and ../../a.txt both become a.txt before
  // SafeFileName sees them.
  return SafeFileName(cut == std::string::npos ? name : name.substr(cut + 1));
}

// Returns a path in the folder whose name was free when looked at, or an empty string when none
// can be formed. The file is not created here, so the caller must write without replacing.
std::string AttachmentTargetPath(const std::string& folder, const std::string& name) {
  const std::string safe = AttachmentFileName(name);
  std::string path = SafeJoinPath(folder, {safe});
  if (path.empty()) return {};
  std::error_code ec;
  // symlink_status looks at the link itself, so a link to nothing also counts as taken; exists on
  // the path would call it free.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return path;
  const std::string free = FreeFileName(folder, safe);
  return free.empty() ? std::string() : SafeJoinPath(folder, {free});
}

TfrmPreviewMail::TfrmPreviewMail(QWidget* parent) : TPreviewFrame(parent) {
  resize(600, 400);
  FGeneral.JoinFormat = TextOf("s_PreviewMain", 50).toStdString();
  if (FGeneral.JoinFormat.empty()) FGeneral.JoinFormat = "%s, %s";
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  spMails = new QSplitter(Qt::Vertical, this);
  spMails->setHandleWidth(4);
  spMails->setChildrenCollapsible(false);
  laMails = new QWidget(spMails);
  laMails->setMinimumHeight(30);
  auto* ml = new QVBoxLayout(laMails);
  ml->setContentsMargins(0, 0, 0, 0);
  fvMails = new TFileView(laMails);
  fvMails->SetBorder(false);
  fvMails->SetColumnClick(false);
  fvMails->SetMultiselect(false);
  fvMails->SetShowGroups(false);
  fvMails->SetShowCheckboxes(false);
  fvMails->AddGroup(0, QString());
  for (int c = 0; c < kColumns; ++c) fvMails->AddColumn(Shared().Widths[c], Qt::AlignLeft, QString());
  fvMails->SetViewStyle(vsDetails);
  // Tags are indexes into FMails. Preview replaces FMails before it clears the rows, so a row
  // drawn in between may carry a tag past the end; it gets no text.
  fvMails->OnGetData = [this](int32_t tag, int32_t column, bool&, QString& text) {
    if (tag < 0 || static_cast<size_t>(tag) >= FMails.size()) return;
    const TPreviewMail& m = FMails[static_cast<size_t>(tag)];
    switch (column) {
      case 0: {
        std::vector<std::string> names;
        for (const TPreviewMailAttachName& n : m.Attach.Names) names.push_back(n.Text);
        text = Q(JoinPairwise(names, FGeneral.JoinFormat));
        break;
      }
      case 1: text = Q(m.Header.SendFrom); break;
      case 2: text = Q(m.Header.SendTo); break;
      case 3: text = Q(m.Header.Theme); break;
      default: break;
    }
  };
  // The attachment picture heads the first column and marks every message
  // that has attachments.
  fvMails->OnGetImage = [this](int32_t tag, bool header) -> QImage {
    const bool mark = header || (tag >= 0 && static_cast<size_t>(tag) < FMails.size() &&
                                 !FMails[static_cast<size_t>(tag)].Attach.Names.empty());
    if (!mark) return {};
    // btnAttach is created further down in this constructor, so its icon is taken only when the
    // list first asks; the picture is then kept for later rows.
    if (FAttachImage.isNull())
      FAttachImage = btnAttach->icon().pixmap(QSize(16, 16), devicePixelRatioF()).toImage();
    return FAttachImage;
  };
  fvMails->OnColumnResized = [this](int32_t column, float width) {
    if (column < 0 || column >= kColumns) return;
    Shared().Widths[column] = width;
    for (TfrmPreviewMail* f : Shared().Live)
      if (f != this && f->fvMails) f->fvMails->ResizeColumn(column, width);
  };
  // While Preview refills the rows, the list and FMails do not match yet, so selection changes are
  // ignored and Preview shows the message itself afterwards.
  fvMails->OnSelChanged = [this](QObject*) {
    if (FUpdating) return;
    ShowSelectedMail();
    UpdateInfo();
  };
  ml->addWidget(fvMails);

  auto* laMail = new QWidget(spMails);
  auto* mailLayout = new QVBoxLayout(laMail);
  mailLayout->setContentsMargins(0, 0, 0, 0);
  mailLayout->setSpacing(2);
  auto* laHeader = new QFrame(laMail);
  laHeader->setObjectName(QStringLiteral("laHeader"));
  laHeader->setFixedHeight(66);
  laHeader->setStyleSheet(QStringLiteral("#laHeader { background: #F3F4F8; border-bottom: 1px solid #EBECF0; }"
                                         " QLineEdit { background: transparent; border: none; }"));
  auto* hl = new QVBoxLayout(laHeader);
  hl->setContentsMargins(0, 0, 8, 0);
  hl->setSpacing(0);
  auto row = [&](QLabel*& label, QLineEdit*& edit) {
    auto* r = new QHBoxLayout;
    r->setSpacing(8);
    label = new QLabel(laHeader);
    label->setFixedWidth(65);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    edit = new QLineEdit(laHeader);
    edit->setReadOnly(true);
    edit->setFocusPolicy(Qt::ClickFocus);
    edit->setFixedHeight(22);
    r->addWidget(label);
    r->addWidget(edit, 1);
    hl->addLayout(r);
    return r;
  };
  row(lblFrom, edFrom);
  row(lblTo, edTo);
  QHBoxLayout* subjectRow = row(lblSubject, edSubject);
  btnAttach = new QToolButton(laHeader);
  btnAttach->setFixedSize(22, 22);
  btnAttach->setAutoRaise(true);
  btnAttach->setIcon(style()->standardIcon(QStyle::SP_FileLinkIcon));
  subjectRow->addWidget(btnAttach);
  mailLayout->addWidget(laHeader);

  pmAttach = new QMenu(this);
  actSaveAttach = pmAttach->addAction(QStringLiteral("Save attach to file"));
  actSaveAllAttaches = pmAttach->addAction(QStringLiteral("Save all"));
  connect(actSaveAttach, &QAction::triggered, this, [this] { SaveAttachClick(); });
  connect(actSaveAllAttaches, &QAction::triggered, this, [this] { SaveAllAttachesClick(); });
  connect(btnAttach, &QToolButton::pressed, this, [this] {
    UpdateActions();
    pmAttach->popup(btnAttach->mapToGlobal(QPoint(2, btnAttach->height() + 2)));
  });

  spAttach = new QSplitter(Qt::Horizontal, laMail);
  spAttach->setHandleWidth(4);
  spAttach->setChildrenCollapsible(false);
  // The same widget under a second name: hiding laBody hides the attachment list and the text
  // together.
  laBody = spAttach;
  laAttach = new QWidget(spAttach);
  laAttach->setMinimumWidth(30);
  auto* al = new QVBoxLayout(laAttach);
  al->setContentsMargins(0, 0, 0, 0);
  fvAttach = new TFileView(laAttach);
  fvAttach->SetBorder(false);
  fvAttach->SetMultiselect(false);
  fvAttach->SetShowGroups(false);
  fvAttach->SetShowCheckboxes(false);
  fvAttach->AddGroup(0, QString());
  fvAttach->SetViewStyle(vsIcons);
  fvAttach->SetPopupMenu(pmAttach);
  fvAttach->OnGetData = [this](int32_t tag, int32_t, bool&, QString& text) {
    const TPreviewMail* m = ShownMail();
    if (m && tag >= 0 && static_cast<size_t>(tag) < m->Attach.Names.size()) text = Q(m->Attach.Names[static_cast<size_t>(tag)].Text);
  };
  fvAttach->OnGetImageIndex = [this](int32_t tag) -> int32_t {
    const TPreviewMail* m = ShownMail();
    TSystemIcons* icons = SystemIconsThreaded;
    if (!icons || !m || tag < 0 || static_cast<size_t>(tag) >= m->Attach.Names.size()) return -1;
    return icons->GetFileIcon(m->Attach.Names[static_cast<size_t>(tag)].Text, false);
  };
  fvAttach->OnDblClick = [this](QObject*) {
    if (actSaveAttach->isEnabled()) SaveAttachClick();
  };
  fvAttach->OnKeyDown = [this](QObject*, int& key, const QString&, Qt::KeyboardModifiers) {
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && actSaveAttach->isEnabled()) {
      key = 0;
      SaveAttachClick();
    }
  };
  fvAttach->OnSelChanged = [this](QObject*) { UpdateActions(); };
  al->addWidget(fvAttach);

  // Both views must stay direct children of this stack, since ShowSelectedMail reaches it by
  // casting FHtml's parent.
  auto* laText = new QStackedWidget(spAttach);
  meText = new TMemo(laText);
  meText->setReadOnly(true);
  meText->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  FHtml = new TSafeHtmlView(laText);
  FHtml->setFrameShape(QFrame::NoFrame);
  laText->addWidget(meText);
  laText->addWidget(FHtml);
  spAttach->addWidget(laAttach);
  spAttach->addWidget(laText);
  spAttach->setStretchFactor(1, 1);
  spAttach->setSizes({100, 500});
  mailLayout->addWidget(spAttach, 1);

  lblNoBody = new QLabel(laMail);
  lblNoBody->setAlignment(Qt::AlignCenter);
  lblNoBody->setWordWrap(true);
  lblNoBody->setStyleSheet(QStringLiteral("color: #6D6D6D;"));
  lblNoBody->hide();
  mailLayout->addWidget(lblNoBody, 1);

  spMails->addWidget(laMails);
  spMails->addWidget(laMail);
  spMails->setStretchFactor(1, 1);
  spMails->setSizes({120, 280});
  outer->addWidget(spMails, 1);

  laInfo = NewPreviewInfoBar(this, lblInfo);
  outer->addWidget(laInfo);

  // The frame joins the list only when its widgets exist, since a resize in another frame reaches
  // into fvMails. The two calls after it fill the captions and set the empty state, and they need
  // the widgets made above.
  Shared().Live.push_back(this);
  ChangeLanguage();
  ShowSelectedMail();
}

// Without this, the next column resize in another frame would call into a destroyed one.
TfrmPreviewMail::~TfrmPreviewMail() {
  auto& live = Shared().Live;
  live.erase(std::remove(live.begin(), live.end(), this), live.end());
}

// The pointer leads into FMails and is valid until Preview replaces that vector; null means that
// no message is shown.
const TPreviewMail* TfrmPreviewMail::ShownMail() const {
  if (FMailNumber < 0 || static_cast<size_t>(FMailNumber) >= FMails.size()) return nullptr;
  return &FMails[static_cast<size_t>(FMailNumber)];
}

void TfrmPreviewMail::Preview(int32_t AFileIndex, PPreviewData AData) {
  if (!Files || Files->IsWrongNumber(AFileIndex) || !AData) return;
  FData = AData->Data;
  FMails = AData->Mail;
  const TFile* f = Files->Get(AFileIndex);
  FShownType = MailFrameKindOf(f ? f->FileInfo.strName : std::string());
  const bool list = FShownType != pmSingleMail;
  laMails->setVisible(list);
  laInfo->setVisible(list);
  laBody->setVisible(FShownType != pmTheBatTBN);
  lblNoBody->setVisible(FShownType == pmTheBatTBN);
  // The guard clears the flag even if filling the list throws; otherwise the frame would ignore
  // selections until the next Preview.
  FUpdating = true;
  const ViewKit::TAtExit updated([this] { FUpdating = false; });
  fvMails->ClearItems();
  std::vector<int32_t> tags;
  // Tags go in from the last to the first: three messages give 2, 1, 0, so the top row, selected
  // below, is the last message in the file.
  for (size_t i = FMails.size(); i-- > 0;) tags.push_back(static_cast<int32_t>(i));
  fvMails->AddItems(tags, 0);
  fvMails->Update();
  // Cleared before the selection so that OnSelChanged does its work for the chosen row. The direct
  // call after it covers a file without messages, where no row is selected.
  FUpdating = false;
  if (!tags.empty()) fvMails->SelectAndFocusRow(0);
  ShowSelectedMail();
  UpdateInfo();
  if (OnButtonsHeightChanged) OnButtonsHeightChanged();
  if (FFullScreen) {
    if (laMails->isVisibleTo(this)) fvMails->SetFocus();
    else if (FHtml->isVisibleTo(this)) FHtml->setFocus();
    else if (meText->isVisibleTo(this)) meText->setFocus();
  }
}

void TfrmPreviewMail::ShowSelectedMail() {
  const std::vector<int32_t> sel = fvMails->SelectedItems();
  FMailNumber = sel.empty() ? -1 : sel.front();
  // A single message has no list row to select.
  if (FMailNumber < 0 && FShownType == pmSingleMail && !FMails.empty()) FMailNumber = 0;
  const TPreviewMail* m = ShownMail();
  // Two messages may use the same picture ID, so the last one's pictures must go before the next
  // page is loaded.
  FHtml->ClearResources();
  if (!m) {
    edFrom->clear();
    edTo->clear();
    edSubject->clear();
    FHtml->SetHtml(QString());
    meText->clear();
    FHtml->hide();
    meText->hide();
  } else {
    edFrom->setText(Q(m->Header.SendFrom));
    edTo->setText(Q(m->Header.SendTo));
    edSubject->setText(Q(m->Header.Theme));
    edFrom->setCursorPosition(0);
    edTo->setCursorPosition(0);
    edSubject->setCursorPosition(0);
    auto* stack = static_cast<QStackedWidget*>(FHtml->parentWidget());
    if (m->Text.IsHtml) {
      // Must come before SetHtml: a page set first would find no pictures to lay out.
      LoadInlinePictures(*m);
      FHtml->SetHtml(Q(m->Text.Body));
      // A new page opens at its top, wherever the last one was read.
      FHtml->moveCursor(QTextCursor::Start);
      meText->clear();
      stack->setCurrentWidget(FHtml);
    } else {
      FHtml->SetHtml(QString());
      meText->setPlainText(Q(m->Text.Body));
      meText->moveCursor(QTextCursor::Start);
      stack->setCurrentWidget(meText);
    }
    // The branch for no message hides both views, and the stack does not show a page again that is
    // already its current one, so the visibility is set here as well.
    FHtml->setVisible(m->Text.IsHtml);
    meText->setVisible(!m->Text.IsHtml);
  }
  fvAttach->ClearItems();
  const bool attachments = m && !m->Attach.Names.empty();
  if (attachments) {
    std::vector<int32_t> tags;
    for (size_t i = 0; i < m->Attach.Names.size(); ++i) tags.push_back(static_cast<int32_t>(i));
    fvAttach->AddItems(tags, 0);
  }
  fvAttach->Update();
  btnAttach->setVisible(attachments);
  laAttach->setVisible(attachments);
  UpdateActions();
}

// Hands FHtml the bytes of the attachments that the page shows as pictures. AttachmentBytes takes
// them from the shown message, so FMailNumber must already point at m.
void TfrmPreviewMail::LoadInlinePictures(const TPreviewMail& m) {
  if (m.Attach.Names.empty() || FShownType == pmTheBatTBN) return;
  // The page asks for each picture once, in the order it lays them out;
  // the answers are prepared in that order before it does.
  static const QRegularExpression src(QStringLiteral("<img\\b[^>]*?\\bsrc\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s>]+))"),
                                      QRegularExpression::CaseInsensitiveOption);
  QSet<QString> seen;
  int32_t counter = 0;
  // A page with thousands of pictures gets the first ones.
  constexpr int kMaxPictures = 256;
  auto it = src.globalMatch(Q(m.Text.Body));
  while (it.hasNext() && seen.size() < kMaxPictures) {
    const QRegularExpressionMatch match = it.next();
    QString name = match.captured(1);
    if (name.isNull()) name = match.captured(2);
    if (name.isNull()) name = match.captured(3);
    if (name.isEmpty() || seen.contains(name)) continue;
    seen.insert(name);
    // The counter moves once per distinct source: for cid:a, cid:b, cid:a, cid:c the positions
    // offered are 0, 1 and 2, with the repeat skipped above.
    const int32_t k = InlinePictureAttachment(name.toStdString(), counter++, m.Attach.Names);
    if (k < 0) continue;
    const std::vector<uint8_t> bytes = AttachmentBytes(k);
    const QByteArray ba(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    FHtml->SetResource(name, ba);
    // The view may ask by the address as QUrl writes it, with the scheme in small letters: CID:a
    // is stored under cid:a too.
    const QString canonical = QUrl(name).toString();
    if (canonical != name) FHtml->SetResource(canonical, ba);
  }
}

// Cuts attachment k from the kept bytes. A single message spans the whole file, while in a mailbox
// the range comes from the message's Attach.Start and Attach.Size; a bad index or a header base
// gives an empty result.
std::vector<uint8_t> TfrmPreviewMail::AttachmentBytes(int32_t k) const {
  const TPreviewMail* m = ShownMail();
  if (!m || k < 0 || static_cast<size_t>(k) >= m->Attach.Names.size()) return {};
  switch (FShownType) {
    case pmSingleMail: return FGeneral.GetAttach(FData, 0, static_cast<int64_t>(FData.size()), k, false);
    case pmTheBatTBB: return FGeneral.GetAttach(FData, m->Attach.Start, m->Attach.Size, k, true);
    case pmThunderbird: return FGeneral.GetAttach(FData, m->Attach.Start, m->Attach.Size, k, false);
    default: return {};
  }
}

bool TfrmPreviewMail::SaveAttachment(int32_t k, const std::string& path, bool replace) const {
  if (path.empty()) return false;
  const std::string why = WriteBytes(path, AttachmentBytes(k), replace);
  if (!why.empty()) {
    QString format = TextOf("s_PreviewMain", 64);
    // FormatText gets two values, so a translation without exactly two %s is not used.
    if (format.count(QLatin1String("%s")) != 2) format = QStringLiteral("The attachment could not be saved to %s: %s.");
    ShowMessage(FormatText(format, {Q(path), Q(why)}), mtError, {mbOK});
    return false;
  }
  AfterFileCreate(path);
  AfterFileCreate2(path);
  return true;
}

void TfrmPreviewMail::SaveAttachClick() {
  UpdateActions();
  if (!actSaveAttach->isEnabled()) return;
  const TPreviewMail* m = ShownMail();
  const int32_t k = fvAttach->FirstSelectedItem();
  if (!m || k < 0 || static_cast<size_t>(k) >= m->Attach.Names.size()) return;
  // The name from the message is only a suggestion, made a plain name:
  // the dialog starts in its own folder, never one the message names.
  const QString suggested = Q(AttachmentFileName(m->Attach.Names[static_cast<size_t>(k)].Text));
  const QString path = OnAskFileName ? OnAskFileName(suggested)
                                     : QFileDialog::getSaveFileName(this, QString(), suggested);
  if (path.isEmpty()) return;
  // The dialog asked before replacing.
  SaveAttachment(k, path.toStdString(), true);
}

void TfrmPreviewMail::SaveAllAttachesClick() {
  UpdateActions();
  if (!actSaveAllAttaches->isEnabled()) return;
  const TPreviewMail* m = ShownMail();
  if (!m || m->Attach.Names.empty()) return;
  QString folder;
  if (OnAskFolder) folder = OnAskFolder();
  else if (!SelectFolder(TextOf("MasterSaveOptions", 7), QString(), folder, true)) folder.clear();
  if (folder.isEmpty()) return;
  // The target is worked out anew after each write, so of two attachments named a.txt the second
  // finds the first on disk and gets another name. The first failure ends the loop: files already
  // saved stay, and a full disk does not bring one message per attachment.
  for (size_t k = 0; k < m->Attach.Names.size(); ++k) {
    const std::string path = AttachmentTargetPath(folder.toStdString(), m->Attach.Names[k].Text);
    // Another writer may take the free name first: never replace.
    if (path.empty() || !SaveAttachment(static_cast<int32_t>(k), path, false)) break;
  }
}

void TfrmPreviewMail::UpdateActions() {
  // A header base knows its attachments' names but holds none of their
  // bytes: saving one would only make an empty file that looks recovered.
  const bool contents = FShownType != pmTheBatTBN;
  // Saving one needs a selected attachment; saving all needs only a filled list.
  actSaveAttach->setEnabled(contents && fvAttach->SelCount() > 0);
  actSaveAllAttaches->setEnabled(contents && fvAttach->Count() > 0);
}

void TfrmPreviewMail::UpdateInfo() {
  const int32_t row = fvMails->FocusedRow();
  const QString total = FormatText(TextOf("s_PreviewMain", 55), {Q(FormatNumber(fvMails->Count()))});
  // FocusedRow counts from 0, so the top row reads as 1; with no focused row only the total is
  // shown.
  if (row < 0) {
    lblInfo->setText(total);
    return;
  }
  lblInfo->setText(FormatText(TextOf("s_PreviewMain", 49), {Q(FormatNumber(row + 1))}) + QStringLiteral("    ") + total);
}

// isVisibleTo leaves out whether the frame itself is on screen, so the height is right before it
// is shown. Preview changes the bar's visibility first and then calls OnButtonsHeightChanged, so
// that this value can be read again.
float TfrmPreviewMail::GetButtonsHeight() const {
  return laInfo->isVisibleTo(this) ? static_cast<float>(laInfo->height()) : 0.0f;
}

void TfrmPreviewMail::ChangeLanguage() {
  actSaveAttach->setText(TextOf("s_PreviewMain", 51));
  actSaveAllAttaches->setText(TextOf("s_PreviewMain", 52));
  // Columns 1 to 3 take texts 43 to 45; column 0 has the attachment picture as its heading and no
  // text.
  for (int c = 1; c < kColumns; ++c) fvMails->RenameColumn(c, TextOf("s_PreviewMain", 42 + c));
  lblFrom->setText(TextOf("s_PreviewMain", 46));
  lblTo->setText(TextOf("s_PreviewMain", 47));
  lblSubject->setText(TextOf("s_PreviewMain", 48));
  // Has to follow the new texts, because the common width depends on them.
  EqualizeWidths({lblFrom, lblTo, lblSubject}, true, 8);
  lblNoBody->setText(TextOf("s_PreviewMain", 53));
  UpdateInfo();
}
