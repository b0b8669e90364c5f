#include "shell/uFindPartitionsResults.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "engine/e_uDrives.h"
#include "engine/e_uIcons.h"
#include "engine/uFunctions.h"
#include "engine/uFunctionsUser.h"
#include "kit/uLanguage.h"
#include "kit/uUIHelpers.h"
#include "views/uFileView.h"

namespace {
constexpr int kProgressMax = 1000;
constexpr int kGroup = 0;
}  // namespace

TfrmFindPartitionsResults::TfrmFindPartitionsResults(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("frmFindPartitionsResults"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  fvMain = new TFileView(this);
  fvMain->SetViewStyle(vsDetails);
  fvMain->SetShowGroups(false);
  fvMain->SetColumnClick(false);
  fvMain->SetShowIcons(true);
  fvMain->AddColumn(180, Qt::AlignLeft, TextOf("s_FindPartitions", 4));
  fvMain->AddColumn(90, Qt::AlignLeft, TextOf("s_FindPartitions", 5));
  fvMain->AddColumn(90, Qt::AlignRight, TextOf("s_FindPartitions", 6));
  fvMain->AddGroup(kGroup, QString());
  fvMain->OnGetData = [](int32_t tag, int32_t col, bool&, QString& text) {
    const TDriveInfo* d = Drives ? Drives->Get(tag) : nullptr;
    if (!d) return;
    if (col == 0) text = QString::fromStdString(d->Caption);
    else if (col == 1) text = QString::fromStdString(TDrives::GetSystemNameBySystem(d, true));
    else if (col == 2) text = QString::fromStdString(SizeToText(Drives->GetSize(tag)));
  };
  fvMain->OnGetImageIndex = [](int32_t tag) {
    const TDriveInfo* d = Drives ? Drives->Get(tag) : nullptr;
    return d ? d->DriveIcon : StandardIcons.DiskDeleted;
  };
  fvMain->OnDblClick = [this](QObject*) { PickSelected(); };
  fvMain->OnKeyDown = [this](QObject*, int& key, const QString&, Qt::KeyboardModifiers) {
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      key = 0;
      PickSelected();
    }
  };
  column->addWidget(fvMain, 1);

  laProgress = new QWidget(this);
  laProgress->setFixedHeight(20);
  auto* row = new QHBoxLayout(laProgress);
  row->setContentsMargins(0, 0, 0, 0);
  pbMain = new QProgressBar(laProgress);
  pbMain->setRange(0, kProgressMax);
  pbMain->setTextVisible(false);
  lblProgress = new QLabel(QStringLiteral("0%"), laProgress);
  lblProgress->setFixedWidth(36);
  lblProgress->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  row->addWidget(pbMain, 1, Qt::AlignVCenter);
  row->addWidget(lblProgress);
  laProgress->setVisible(false);
  column->addWidget(laProgress);
}

TfrmFindPartitionsResults::~TfrmFindPartitionsResults() {
  // A frame that goes while the engine still holds its reports would be
  // called after it is gone.
  TakeBackEngineEvents();
}

void TfrmFindPartitionsResults::TakeBackEngineEvents() {
  if (!hooked_) return;
  hooked_ = false;
  if (Drives) {
    Drives->OnFound = std::move(previousFound_);
    Drives->OnFindProgressChanged = std::move(previousProgress_);
  }
  previousFound_ = nullptr;
  previousProgress_ = nullptr;
}

void TfrmFindPartitionsResults::ChangeSearchingStatus(bool searching) {
  if (Drives) Drives->CanSearch = searching;
  searching_ = searching;
  if (searching) {
    fvMain->ClearItems();
    fvMain->Update();
    pbMain->setValue(0);
    lblProgress->setText(QStringLiteral("0%"));
    if (Drives && !hooked_) {
      previousFound_ = Drives->OnFound;
      previousProgress_ = Drives->OnFindProgressChanged;
      hooked_ = true;
      Drives->OnFound = [this](int32_t n) { Found(n); };
      Drives->OnFindProgressChanged = [this](double p) { ProgressChanged(p); };
    }
    TaskbarProgressBegin();
  } else {
    TakeBackEngineEvents();
    TaskbarProgressEnd();
  }
  laProgress->setVisible(searching);
  ApplicationProcessMessages(true);
}

void TfrmFindPartitionsResults::Found(int32_t driveNumber) {
  const std::vector<int32_t> items = Items();
  // The engine reports a partition again when a later pass meets it.
  if (std::find(items.begin(), items.end(), driveNumber) != items.end()) return;
  fvMain->AddItem(driveNumber, kGroup);
  fvMain->Update();
  if (fvMain->SelCount() == 0) fvMain->ScrollToItem(driveNumber);
}

void TfrmFindPartitionsResults::ProgressChanged(double fraction) {
  if (!std::isfinite(fraction)) fraction = 0;
  fraction = std::clamp(fraction, 0.0, 1.0);
  const int value = static_cast<int>(fraction * kProgressMax);
  if (value != pbMain->value()) {
    pbMain->setValue(value);
    TaskbarProgressSet(fraction);
  }
  lblProgress->setText(QStringLiteral("%1%").arg(static_cast<int>(fraction * 100)));
}

std::vector<int32_t> TfrmFindPartitionsResults::Items() const {
  std::vector<int32_t> out;
  for (const auto& g : fvMain->Groups()) out.insert(out.end(), g.Items.begin(), g.Items.end());
  return out;
}

void TfrmFindPartitionsResults::PickSelected() {
  if (fvMain->SelCount() == 0) return;
  const int32_t picked = fvMain->FirstSelectedItem();
  if (searching_ && ShowMessage(TextOf("e_Message", 4), mtConfirmation, {mbOK, mbCancel}) != mrOK) return;
  if (Drives) Drives->CanSearch = false;
  ApplicationProcessMessages(true);
  if (OnLastFoundDriveNumberChange) OnLastFoundDriveNumberChange(picked);
}
