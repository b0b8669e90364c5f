#include "shell/uDiskImageWizard.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "engine/e_uDrives.h"
#include "engine/e_uIcons.h"
#include "engine/uFunctions.h"
#include "engine/uFunctionsUser.h"
#include "kit/uApplication.h"
#include "kit/uLanguage.h"
#include "kit/uSettings.h"
#include "kit/uUIHelpers.h"
#include "output/uDiskImagePages.h"
#include "output/uFTPBrowser.h"
#include "output/uFTPOptions.h"
#include "output/uFTPUpload.h"
#include "preview/uSystemIcons.h"
#include "shell/uDiskSize.h"
#include "shell/uRecoveryImage.h"
#include "views/uFileView.h"

int TfrmSaveImageSelect::SortColumn = 0;
int TfrmSaveImageSelect::SortDirection = 1;

namespace {

enum { pgSelect, pgType, pgDiskOptions, pgDiskProcess, pgFTPOptions, pgFTPClient, pgFTPUpload, pgCount };

bool gWizardOpen = false;

int64_t BytesOf(const TSaveDiskImage& im) { return DiskImagesSize({im}); }

template <class T>
int Sign(T a, T b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

}  // namespace

// ---------------------------------------------------------------- select page

TfrmSaveImageSelect::TfrmSaveImageSelect(QWidget* parent) : TWizardPage(parent) {
  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(16, 8, 16, 8);
  FFileView = new TFileView(this);
  FFileView->SetMultiselect(false);
  FFileView->SetShowGroups(false);
  FFileView->SetShowIcons(true);
  FFileView->SetViewStyle(vsDetails);
  FFileView->AddColumn(200, Qt::AlignLeft, QString());
  FFileView->AddColumn(160, Qt::AlignLeft, QString());
  FFileView->AddColumn(145, Qt::AlignRight, QString());
  FFileView->AddColumn(145, Qt::AlignRight, QString());
  main->addWidget(FFileView, 1);
  gbSize = new QGroupBox(" Size ", this);
  auto* box = new QVBoxLayout(gbSize);
  box->setContentsMargins(16, 28, 16, 8);
  frmDiskSize = new TfrmDiskSize(gbSize);
  box->addWidget(frmDiskSize);
  main->addWidget(gbSize);
  tmrSort = new QTimer(this);
  tmrSort->setSingleShot(true);
  connect(tmrSort, &QTimer::timeout, this, [this] { FFileView->Sort(true); });

  FFileView->OnGetData = [this](int32_t tag, int32_t col, bool&, QString& text) {
    if (tag < 0 || tag >= static_cast<int32_t>(FDiskImages.size()) || !Drives) return;
    const TSaveDiskImage& im = FDiskImages[static_cast<size_t>(tag)];
    const PDriveInfo d = Drives->Get(im.DriveNumber);
    if (!d) return;
    switch (col) {
      case 0: text = DriveCaptionWithDevice(*d); break;
      case 1: text = QString::fromStdString(Drives->GetDriveTypeCaption(d)); break;
      case 2: text = QString::fromStdString(FormatNumber(im.FirstSector)); break;
      case 3: text = QString::fromStdString(UnsignedSizeToText(BytesOf(im))); break;
      default: break;
    }
  };
  FFileView->OnGetImageIndex = [this](int32_t tag) -> int32_t {
    if (tag < 0 || tag >= static_cast<int32_t>(FDiskImages.size()) || !Drives) return -1;
    const PDriveInfo d = Drives->Get(FDiskImages[static_cast<size_t>(tag)].DriveNumber);
    return d ? d->DriveIcon : -1;
  };
  FFileView->OnCompare = [this](int32_t a, int32_t b, bool) { return Compare(a, b); };
  FFileView->OnColumnClick = [this](int32_t c) { ColumnClick(c); };
  FFileView->OnSelChanged = [this](QObject*) { SelChanged(); };
  FFileView->OnDblClick = [this](QObject*) {
    if (FFileView->SelCount() > 0) NextClick();
  };
  FFileView->OnKeyDown = [this](QObject*, int& key, const QString&, Qt::KeyboardModifiers) {
    if (key == Qt::Key_Return || key == Qt::Key_Enter) NextClick();
  };
  frmDiskSize->OnChanged = [this] { SizeChanged(); };
}

void TfrmSaveImageSelect::ChangeLanguage() {
  for (int i = 0; i < 4; ++i) FFileView->RenameColumn(i, TextOf("s_SaveImage", 3 + i));
  gbSize->setTitle(" " + TextOf("s_SaveImage", 6) + " ");
}

void TfrmSaveImageSelect::PrepareInfo(const std::vector<int32_t>& driveNumbers) {
  ChangeLanguage();
  {
    // The selection below is the program's, not the user's: the size
    // panel follows once filling has ended, however it ends.
    const QScopedValueRollback<bool> filling(FFilling, true);
    FDiskImages.clear();
    FFileView->ClearItems();
    for (int32_t n : driveNumbers) {
      const PDriveInfo d = Drives ? Drives->Get(n) : nullptr;
      // Only a drive whose sectors can be copied is offered.
      if (!d || !Drives->CanBeSaved(n)) continue;
      FDiskImages.push_back({n, 0, d->SectorsCount});
      FFileView->AddItem(static_cast<int32_t>(FDiskImages.size() - 1), -1);
    }
    FFileView->SetSortIndex(SortColumn);
    FFileView->SetSortReverse(SortDirection);
    FFileView->Sort(false);
    FFileView->SelectFirstItem();
    frmDiskSize->PrepareInfo(true);
  }
  SelChanged();
}

int32_t TfrmSaveImageSelect::Compare(int32_t a, int32_t b) const {
  if (!Drives || a < 0 || b < 0 || a >= static_cast<int32_t>(FDiskImages.size()) ||
      b >= static_cast<int32_t>(FDiskImages.size()))
    return 0;
  const TSaveDiskImage &x = FDiskImages[static_cast<size_t>(a)], &y = FDiskImages[static_cast<size_t>(b)];
  const PDriveInfo dx = Drives->Get(x.DriveNumber), dy = Drives->Get(y.DriveNumber);
  if (!dx || !dy) return 0;
  int r = 0;
  switch (SortColumn) {
    case 1: r = CompareNatural(Drives->GetDriveTypeCaption(dx), Drives->GetDriveTypeCaption(dy)); break;
    case 2: r = Sign(x.FirstSector, y.FirstSector); break;
    case 3: r = Sign(BytesOf(x), BytesOf(y)); break;
    default: break;
  }
  if (r == 0) r = CompareNatural(dx->Caption, dy->Caption);
  return (r < 0 ? -1 : r > 0 ? 1 : 0) * SortDirection;
}

void TfrmSaveImageSelect::ColumnClick(int column) {
  if (column == SortColumn) SortDirection = -SortDirection;
  else {
    SortColumn = column;
    SortDirection = 1;
  }
  FFileView->SetSortIndex(SortColumn);
  FFileView->SetSortReverse(SortDirection);
  FFileView->Sort(true);
}

void TfrmSaveImageSelect::SelChanged() {
  if (FFilling) return;
  FFilling = true;
  const int32_t tag = FFileView->FirstSelectedItem();
  const PDriveInfo d = tag >= 0 && tag < static_cast<int32_t>(FDiskImages.size()) && Drives
                           ? Drives->Get(FDiskImages[static_cast<size_t>(tag)].DriveNumber)
                           : nullptr;
  if (d) {
    const TSaveDiskImage& im = FDiskImages[static_cast<size_t>(tag)];
    const int32_t bps = Drives->GetBytesPerSector(d);
    frmDiskSize->SetDiskSize(d->SectorsCount * bps);
    frmDiskSize->SetBytesPerSector(bps);
    frmDiskSize->SetFirstSector(im.FirstSector);
    frmDiskSize->SetSectorsCount(im.SectorsCount);
    frmDiskSize->SetFullData(im.FirstSector == 0 && im.SectorsCount == d->SectorsCount);
  } else {
    frmDiskSize->SetDiskSize(0);
    frmDiskSize->SetBytesPerSector(512);
    frmDiskSize->SetFirstSector(0);
    frmDiskSize->SetSectorsCount(0);
    frmDiskSize->SetFullData(true);
  }
  FFilling = false;
  SetNextEnabled(d && frmDiskSize->SectorsCount() > 0);
}

void TfrmSaveImageSelect::SizeChanged() {
  if (FFilling) return;
  const int32_t tag = FFileView->FirstSelectedItem();
  if (tag < 0 || tag >= static_cast<int32_t>(FDiskImages.size())) {
    SetNextEnabled(false);
    return;
  }
  FDiskImages[static_cast<size_t>(tag)].FirstSector = frmDiskSize->FirstSector();
  FDiskImages[static_cast<size_t>(tag)].SectorsCount = frmDiskSize->SectorsCount();
  FFileView->Update();
  if (SortColumn == 2 || SortColumn == 3) tmrSort->start(300);
  SetNextEnabled(frmDiskSize->SectorsCount() > 0);
}

// ---------------------------------------------------------------- the wizard

TfSaveImage::TfSaveImage(const std::vector<int32_t>& driveNumbers, QWidget* parent)
    : QDialog(parent), FDriveNumbers(driveNumbers) {
  setWindowTitle(TextOf("s_SaveImage", 0).isEmpty() ? QStringLiteral("Save Image") : TextOf("s_SaveImage", 0));
  resize(760, 560);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* top = new QWidget(this);
  top->setObjectName("pnTop");
  top->setAutoFillBackground(true);
  QPalette pal = top->palette();
  pal.setColor(QPalette::Window, Qt::white);
  top->setPalette(pal);
  auto* header = new QHBoxLayout(top);
  header->setContentsMargins(16, 10, 16, 10);
  auto* texts = new QVBoxLayout();
  lblHeading = new QLabel(top);
  QFont bold = lblHeading->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.2);
  lblHeading->setFont(bold);
  lblComments = new QLabel(top);
  lblComments->setWordWrap(true);
  texts->addWidget(lblHeading);
  texts->addWidget(lblComments);
  header->addLayout(texts, 1);
  FRecoveryImage = new TRecoveryImage(top);
  FRecoveryImage->setFixedSize(64, 64);
  header->addWidget(FRecoveryImage);
  column->addWidget(top);
  tcMain = new QStackedWidget(this);
  for (int i = 0; i < pgCount; ++i) {
    auto* tab = new QWidget(tcMain);
    auto* l = new QVBoxLayout(tab);
    l->setContentsMargins(0, 0, 0, 0);
    tcMain->addWidget(tab);
    FTabs.push_back(tab);
  }
  column->addWidget(tcMain, 1);
  QHBoxLayout* row = AddDialogFoot(this, column);
  QWidget* laButtons = row->parentWidget();
  row->addStretch(1);
  btnBack = new QPushButton(laButtons);
  btnNext = new QPushButton(laButtons);
  btnCancel = new QPushButton(laButtons);
  for (QPushButton* b : {btnBack, btnNext, btnCancel}) {
    b->setMinimumWidth(90);
    b->setAutoDefault(false);
    row->addWidget(b);
  }
  connect(btnBack, &QPushButton::clicked, this, [this] { BackClick(); });
  connect(btnNext, &QPushButton::clicked, this, [this] { NextClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { CancelClick(); });

  const TRecoveryType t = Settings.RecoveryType == rtCreateZIP   ? rtCreateZIP
                          : Settings.RecoveryType == rtUploadFTP ? rtUploadFTP
                                                                 : rtSave;
  FRecoveryImage->SetRecoveryType(t, false);
  frmSelect = new TfrmSaveImageSelect();
  Place(pgSelect, frmSelect);
  frmSelect->OnNextClick = [this](QObject*) {
    if (FActivePage == pgSelect && btnNext->isEnabled()) NextClick();
  };
}

TfSaveImage::~TfSaveImage() {
  if (frmFTPClient) frmFTPClient->Disconnect();
}

void TfSaveImage::Place(int index, TWizardPage* page) {
  FTabs[static_cast<size_t>(index)]->layout()->addWidget(page);
  page->OnSetNextEnabled = [this](QObject* sender, bool on) { SetNextEnabled(sender, on); };
}

void TfSaveImage::SetNextEnabled(QObject* sender, bool enabled) {
  const bool mine = (sender == frmSelect && FActivePage == pgSelect) ||
                    (sender == frmDiskOptions && FActivePage == pgDiskOptions) ||
                    (sender == frmFTPOptions && FActivePage == pgFTPOptions) ||
                    (sender == frmFTPClient && FActivePage == pgFTPClient);
  if (mine) btnNext->setEnabled(enabled);
}

template <class Page>
void TfSaveImage::CopyConnection(Page& page) {
  if (!frmFTPOptions) return;
  page.SetServerName(frmFTPOptions->ServerName());
  page.SetUserName(frmFTPOptions->UserName());
  page.SetPassword(frmFTPOptions->Password());
  page.SetPassiveMode(frmFTPOptions->PassiveMode());
  page.SetUseProxy(frmFTPOptions->UseProxy());
  page.SetProxyServerName(frmFTPOptions->ProxyServerName());
  page.SetProxyUserName(frmFTPOptions->ProxyUserName());
  page.SetProxyPassword(frmFTPOptions->ProxyPassword());
}

void TfSaveImage::FormShow() {
  frmSelect->PrepareInfo(FDriveNumbers);
  ShowPage(pgSelect);
  if (btnNext->isVisible() && btnNext->isEnabled()) btnNext->setFocus();
}

void TfSaveImage::ShowPage(int index) {
  if (index < 0 || index >= pgCount) return;
  FEnded = false;
  FActivePage = index;
  tcMain->setCurrentIndex(index);
  // The page before a run names what Next starts: saving (as the main
  // wizard's save pages do) or the upload.
  btnNext->setText(index == pgDiskOptions ? TextOf("e_Controls", 21)
                   : index == pgFTPClient ? TextOf("e_Controls", 23)
                                          : TextOf("e_Controls", 18) + " >");
  btnBack->setText("< " + TextOf("e_Controls", 17));
  btnCancel->setText(TextOf("e_Controls", 1));
  btnBack->setVisible(index != pgSelect);
  btnBack->setEnabled(index != pgDiskProcess && index != pgFTPUpload);
  bool next = index != pgDiskProcess && index != pgFTPUpload;
  if (index == pgFTPOptions && frmFTPOptions) next = !frmFTPOptions->ServerName().trimmed().isEmpty();
  if (index == pgSelect) next = frmSelect->frmDiskSize->SectorsCount() > 0 && !frmSelect->Images().empty();
  btnNext->setEnabled(next);
  btnNext->setDefault(next);
  btnCancel->setEnabled(true);
  static const struct {
    const char* section;
    int heading, comment;
  } texts[pgCount] = {{"s_SaveImage", 1, 2},      {"MasterRecoverType", 0, 1}, {"MasterSaveOptions", 0, 1},
                      {"MasterSaveProgress", 0, 1}, {"MasterFTPOptions", 0, 1},  {"MasterFTPClient", 0, 1},
                      {"MasterFTPFinalAction", 0, 1}};
  lblHeading->setText(TextOf(texts[index].section, texts[index].heading));
  lblComments->setText(TextOf(texts[index].section, texts[index].comment));
  ApplicationProcessMessages(true);
}

void TfSaveImage::EndState() {
  FEnded = true;
  // Finish closes this wizard and nothing more: the text says so, and names
  // the folder the images went to.
  QString comment = FActivePage == pgDiskProcess && frmDiskProcess ? frmDiskProcess->ResultText() : QString();
  if (comment.isEmpty() && FActivePage == pgFTPUpload && frmFTPUpload) {
    // Uploaded images went to the server's folder, not to any local one
    // (the disk options page may hold an earlier run's, or none).
    comment = FormatText(TextOf("s_SaveImage", 13),
                         {frmFTPUpload->TargetText(), TextOf("e_Controls", 19), TextOf("e_Controls", 17)});
  } else if (comment.isEmpty()) {
    comment = FormatText(TextOf("s_SaveImage", 12), {frmDiskOptions ? frmDiskOptions->GetPath() : QString(),
                                                     TextOf("e_Controls", 19), TextOf("e_Controls", 17)});
  }
  lblComments->setText(comment);
  btnBack->setEnabled(true);
  btnNext->setEnabled(true);
  btnNext->setText(TextOf("e_Controls", 19));
  btnNext->setDefault(true);
  btnCancel->setEnabled(false);
}

void TfSaveImage::NextClick() {
  if (FRunning) {
    CancelClick();
    return;
  }
  try {
    if (FEnded) {
      accept();
      return;
    }
    switch (FActivePage) {
      case pgSelect:
        if (!frmType) {
          frmType = new TfrmSaveImageType();
          Place(pgType, frmType);
          frmType->OnTypeChanged = [this] {
            FRecoveryImage->SetRecoveryType(frmType->rbFTP->isChecked() ? rtUploadFTP : rtSave, true);
          };
        }
        frmType->PrepareInfo(frmSelect->Images());
        ShowPage(pgType);
        break;
      case pgType:
        frmType->ApplySettings(false);
        if (DiskImageRecoveryType == rtUploadFTP) {
          if (!frmFTPOptions) {
            frmFTPOptions = new TfrmFTPOptions();
            Place(pgFTPOptions, frmFTPOptions);
            frmFTPOptions->OnNextClick = [this](QObject*) {
              if (FActivePage == pgFTPOptions && btnNext->isEnabled()) NextClick();
            };
          }
          frmFTPOptions->PrepareInfo();
          ShowPage(pgFTPOptions);
        } else {
          if (!frmDiskOptions) {
            frmDiskOptions = new TfrmSaveImageDiskOptions();
            Place(pgDiskOptions, frmDiskOptions);
          }
          ShowPage(pgDiskOptions);
          frmDiskOptions->PrepareInfo(frmSelect->Images());
        }
        break;
      case pgDiskOptions: {
        if (!frmDiskOptions->CanProcess(frmSelect->Images())) return;
        if (!frmDiskProcess) {
          frmDiskProcess = new TfrmSaveImageDiskProcess();
          Place(pgDiskProcess, frmDiskProcess);
        }
        frmDiskProcess->PrepareInfo();
        ShowPage(pgDiskProcess);
        FRunning = true;
        const bool ok = frmDiskProcess->DoActions(frmSelect->Images(), frmDiskOptions->GetPath());
        FRunning = false;
        EndState();
        // The page's own result names failed files and stops; a run that
        // failed without one must still not read as saved.
        if (!ok && frmDiskProcess->ResultText().isEmpty()) EndNotDone(QString());
        break;
      }
      case pgFTPOptions:
        frmFTPOptions->ApplySettings(false);
        if (!frmFTPClient) {
          frmFTPClient = new TfrmFTPClient();
          Place(pgFTPClient, frmFTPClient);
          frmFTPClient->OnGetIcon = [](int kind, const std::string& name) -> int32_t {
            if (kind == 0) return StandardIcons.Up;
            if (kind == 1) return StandardIcons.FolderNormal;
            return SystemIconsThreaded ? SystemIconsThreaded->GetFileIcon(name, false) : -1;
          };
        }
        CopyConnection(*frmFTPClient);
        frmFTPClient->SetRemoteDir(frmFTPOptions->RemoteDir().trimmed());
        frmFTPClient->PrepareInfo();
        ShowPage(pgFTPClient);
        ApplicationProcessMessages(true);
        frmFTPClient->Connect();
        break;
      case pgFTPClient: {
        if (!frmFTPUpload) {
          frmFTPUpload = new TfrmFTPUpload();
          Place(pgFTPUpload, frmFTPUpload);
        }
        CopyConnection(*frmFTPUpload);
        frmFTPUpload->SetRemoteDir(frmFTPClient->DestPath());
        frmFTPClient->Disconnect();
        frmFTPUpload->PrepareInfo(false);
        ShowPage(pgFTPUpload);
        ApplicationProcessMessages(true);
        FRunning = true;
        const bool ok = frmFTPUpload->UploadDiskImages(frmSelect->Images());
        FRunning = false;
        EndState();
        if (!ok) EndNotDone(QString());
        break;
      }
      default: accept(); break;
    }
  } catch (const std::exception& e) {
    // Writing or sending stopped half way: the wizard ends there and says
    // why. A throw on the way to those pages ends only the click, told by
    // the application.
    const bool running = FRunning;
    FRunning = false;
    if (!running) throw;
    EndState();
    EndNotDone(ErrorReason(e));
  }
}

void TfSaveImage::EndNotDone(const QString& why) {
  QString text = FActivePage == pgFTPUpload ? QStringLiteral("The disk images were not all sent.")
                                            : QStringLiteral("The disk images were not all saved.");
  if (!why.isEmpty()) text += QStringLiteral(" What stopped it: %1.").arg(why);
  lblComments->setText(text);
}

void TfSaveImage::BackClick() {
  if (FRunning) return;
  switch (FActivePage) {
    case pgType:
    case pgDiskProcess:
    case pgFTPUpload: ShowPage(pgSelect); break;
    case pgDiskOptions:
    case pgFTPOptions: ShowPage(pgType); break;
    case pgFTPClient:
      frmFTPClient->Disconnect();
      ApplicationProcessMessages(true);
      ShowPage(pgFTPOptions);
      break;
    default: break;
  }
}

bool TfSaveImage::ConfirmStop() {
  return ShowMessage(TextOf("e_Message", 4), mtConfirmation, {mbOK, mbCancel}) == mrOK;
}

void TfSaveImage::CancelClick() {
  if (FActivePage == pgDiskProcess && frmDiskProcess && frmDiskProcess->IsWorking()) {
    frmDiskProcess->TimePause();
    if (ConfirmStop()) frmDiskProcess->AbortActions();
    frmDiskProcess->TimeContinue();
    return;
  }
  if (FActivePage == pgFTPUpload && frmFTPUpload && frmFTPUpload->IsWorking()) {
    frmFTPUpload->TimeReset();
    if (ConfirmStop()) frmFTPUpload->AbortActions();
    return;
  }
  if (FActivePage == pgFTPClient && frmFTPClient) frmFTPClient->Disconnect();
  QDialog::reject();
}

void TfSaveImage::reject() {
  // Escape and the close box are the Cancel button.
  CancelClick();
}

void TfSaveImage::closeEvent(QCloseEvent* e) {
  if (FRunning) {
    e->ignore();
    CancelClick();
    return;
  }
  QDialog::closeEvent(e);
}

void ShowSaveImageDialog(const std::vector<int32_t>& driveNumbers, QWidget* parent) {
  if (gWizardOpen) return;
  const QScopedValueRollback<bool> open(gWizardOpen, true);
  TfSaveImage w(driveNumbers, parent);
  w.FormShow();
  w.exec();
}
