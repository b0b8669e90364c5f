/*
 * Runs a modal dialog in which the user picks one of a file's candidate first clusters and sees
 * that cluster's first bytes. InstallChangeFirstCluster puts ExecuteChangeFirstCluster behind two
 * hooks; a call builds the window, hands it the file and blocks in exec(). A selection goes
 * through ClustersChange, which writes the cluster into the TFile at once, reads its data and
 * refills the dump, so Finish has to put the old value back on Cancel. The last result and the
 * don't-show choice are file-level variables that outlast the window.
 */
#include "preview/uChangeFirstCluster.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "kit/uLanguage.h"
#include "kit/uUIHelpers.h"
#include "preview/uFirstCluster.h"

namespace {

// Set only while exec() runs; it both blocks a second dialog and gives ChangeFirstClusterDialog
// its answer.
QPointer<TfChangeFirstCluster> OpenWindow;
int LastResult = mrCancel;
bool DontShowFlag = false;
// Read when a window is built, to show or hide Help, and again on the click, so it has to be
// installed before the dialog opens.
std::function<void()> OpenHelp;

// The first cluster's bytes are all the dump shows.
constexpr int64_t kDumpAsk = 512;

}  // namespace

// Ten bytes give two rows, the second with two bytes; empty input gives no rows.
std::vector<TClusterDumpRow> ClusterDumpRows(const std::vector<uint8_t>& d) {
  std::vector<TClusterDumpRow> rows;
  for (size_t at = 0; at < d.size(); at += 8) {
    TClusterDumpRow r;
    for (size_t i = at; i < std::min(d.size(), at + 8); ++i) {
      if (i > at) r.Bytes += QLatin1Char(' ');
      r.Bytes += QStringLiteral("%1").arg(d[i], 2, 16, QLatin1Char('0')).toUpper();
      r.Text += d[i] >= 32 && d[i] <= 126 ? QChar(d[i]) : QChar('.');
    }
    rows.push_back(r);
  }
  return rows;
}

// Builds the controls, their captions and signals; the file comes later through SetChangeFile.
TfChangeFirstCluster::TfChangeFirstCluster(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Beginning of file"));
  resize(560, 400);
  auto* outer = new QVBoxLayout(this);
  auto* main = new QHBoxLayout;
  lbClusters = new TListBox(this);
  lbClusters->setFixedWidth(140);
  QFont mono(QStringLiteral("monospace"));
  mono.setStyleHint(QFont::TypeWriter);
  lbClusters->setFont(mono);
  main->addWidget(lbClusters);
  auto* right = new QVBoxLayout;
  auto* captions = new QHBoxLayout;
  lblFileBeginning = new QLabel(this);
  lblFileContent = new QLabel(this);
  captions->addWidget(lblFileBeginning, 1);
  captions->addWidget(lblFileContent);
  right->addLayout(captions);
  sgData = new TStringGrid(this);
  sgData->setRowCount(1);
  sgData->setColumnCount(2);
  // The list already took its own copy of the font, so the larger size applies to the dump alone.
  mono.setPointSize(12);
  sgData->setFont(mono);
  sgData->horizontalHeader()->hide();
  sgData->verticalHeader()->hide();
  sgData->setEditTriggers(QAbstractItemView::NoEditTriggers);
  sgData->setSelectionMode(QAbstractItemView::NoSelection);
  sgData->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  sgData->horizontalHeader()->setStretchLastSection(true);
  right->addWidget(sgData, 1);
  main->addLayout(right, 1);
  outer->addLayout(main, 1);

  laDontShow = new QWidget(this);
  auto* ds = new QHBoxLayout(laDontShow);
  ds->setContentsMargins(0, 0, 0, 0);
  cbDontShow = new QCheckBox(laDontShow);
  ds->addWidget(cbDontShow);
  ds->addStretch(1);
  outer->addWidget(laDontShow);

  auto* buttons = new QHBoxLayout;
  btnHelp = new QPushButton(this);
  btnSaveAll = new QPushButton(this);
  btnNext = new QPushButton(this);
  btnNext->setDefault(true);
  btnCancel = new QPushButton(this);
  buttons->addWidget(btnHelp);
  buttons->addWidget(btnSaveAll);
  buttons->addStretch(1);
  buttons->addWidget(btnNext);
  buttons->addWidget(btnCancel);
  outer->addLayout(buttons);

  btnNext->setText(TextOr("e_Controls", 0, "OK"));
  btnCancel->setText(TextOr("e_Controls", 1, "Cancel"));
  btnHelp->setText(TextOr("e_Controls", 2, "Help"));
  btnSaveAll->setText(TextOr("e_Controls", 4, "Save All"));
  cbDontShow->setText(TextOr("s_ChangeFirstCluster", 1, "Don't show in this session"));
  lblFileBeginning->setText(TextOr("s_ChangeFirstCluster", 2, "Beginning of the file"));
  lblFileContent->setText(TextOr("s_ChangeFirstCluster", 3, "Beginning of the file"));
  btnSaveAll->setMinimumWidth(static_cast<int>(std::max<double>(btnHelp->sizeHint().width(),
                                                                 GetTextWidth(btnSaveAll, 8))));

  connect(lbClusters, &QListWidget::currentRowChanged, this, [this] { ClustersChange(); });
  connect(btnNext, &QPushButton::clicked, this, [this] { Finish(mrOK); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { Finish(mrCancel); });
  connect(btnSaveAll, &QPushButton::clicked, this, [this] { Finish(mrSaveAll); });
  connect(btnHelp, &QPushButton::clicked, this, [] {
    if (OpenHelp) OpenHelp();
  });
  btnHelp->setVisible(static_cast<bool>(OpenHelp));
  // The don't-show row and Save All start hidden until the caller asks for them.
  SetDontShow(false);
}

// Shows or hides both the check box and Save All; the box takes the choice stored for the session,
// not AValue.
void TfChangeFirstCluster::SetDontShow(bool AValue) {
  laDontShow->setVisible(AValue);
  btnSaveAll->setVisible(AValue);
  cbDontShow->setChecked(DontShowFlag);
}

// Remembers the file's current cluster for Cancel, then lists the candidates and selects the
// current one. A null file is stored and nothing else changes.
void TfChangeFirstCluster::SetChangeFile(TFile* AFile) {
  FChangeFile = AFile;
  if (!AFile) return;
  FFirstCluster = AFile->FileInfo.FirstCluster;
  setWindowTitle(FormatText(TextOr("s_ChangeFirstCluster", 0, "Beginning of file %s"),
                            {QString::fromStdString(AFile->FileInfo.strName)}));
  // Clearing, adding and selecting rows emit currentRowChanged; the flag keeps ClustersChange from
  // reading clusters or altering the file for those passing selections.
  FFilling = true;
  lbClusters->clear();
  int selected = -1;
  for (int64_t c : AFile->FileInfo.FirstClusters) {
    // Twelve upper-case hex digits: cluster 0x12345 shows as 000000012345.
    auto* item = new QListWidgetItem(QStringLiteral("%1").arg(static_cast<quint64>(c), 12, 16, QLatin1Char('0')).toUpper());
    item->setData(Qt::UserRole, static_cast<qlonglong>(c));
    lbClusters->addItem(item);
    // With duplicate candidates the first match is selected.
    if (selected < 0 && c == AFile->FileInfo.FirstCluster) selected = lbClusters->count() - 1;
  }
  // If the current cluster is not among the candidates, the first one is selected, and the
  // ClustersChange call below writes it into the file.
  if (selected < 0 && lbClusters->count() > 0) selected = 0;
  lbClusters->setCurrentRow(selected);
  FFilling = false;
  ClustersChange();
}

// Reads the selected cluster through the reader of the file's drive and shows it. Without a
// selection, a drive or a reader function the dump comes out blank.
void TfChangeFirstCluster::ClustersChange() {
  if (FFilling) return;
  FFileData.clear();
  QListWidgetItem* item = lbClusters->currentItem();
  if (item && FChangeFile) {
    const int64_t c = item->data(Qt::UserRole).toLongLong();
    const PDriveInfo d = Drives ? Drives->Get(FChangeFile->FileInfo.aDriveNumber) : nullptr;
    if (d && Drives->Readers[d->FileSystem].GetClusterData)
      FFileData = Drives->Readers[d->FileSystem].GetClusterData(d, c, kDumpAsk);
    // Bytes past the file's end belong to something else and are cut: a 100-byte file shows 100 of
    // the 512 asked for. A negative size cuts nothing.
    if (FChangeFile->FileInfo.aSize >= 0 && static_cast<int64_t>(FFileData.size()) > FChangeFile->FileInfo.aSize)
      FFileData.resize(static_cast<size_t>(FChangeFile->FileInfo.aSize));
    // The preview or save that follows reads from the chosen cluster.
    if (c != FChangeFile->FileInfo.FirstCluster) FChangeFile->FileInfo.FirstCluster = c;
  }
  FillDump();
}

// Keeps at least one row, so an empty dump still shows an empty line. The grid owns the items and
// deletes the old ones in clearContents.
void TfChangeFirstCluster::FillDump() {
  const std::vector<TClusterDumpRow> rows = ClusterDumpRows(FFileData);
  sgData->clearContents();
  sgData->setRowCount(std::max<int>(1, static_cast<int>(rows.size())));
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    sgData->setItem(r, 0, new QTableWidgetItem(rows[static_cast<size_t>(r)].Bytes));
    sgData->setItem(r, 1, new QTableWidgetItem(rows[static_cast<size_t>(r)].Text));
  }
  sgData->scrollToTop();
}

// The buttons, reject() and the title bar all end here. FClosed lets only the first call act and
// is not reset, so a window object serves one run.
void TfChangeFirstCluster::Finish(int AResult) {
  if (FClosed) return;
  FClosed = true;
  if (AResult == mrCancel && FChangeFile && FChangeFile->FileInfo.FirstCluster != FFirstCluster)
    FChangeFile->FileInfo.FirstCluster = FFirstCluster;
  done(AResult);
}

void TfChangeFirstCluster::closeEvent(QCloseEvent* e) {
  // The title bar's close is a Cancel.
  e->ignore();
  Finish(mrCancel);
}

// Focus goes to the list so that the arrow keys step through the candidates at once.
void TfChangeFirstCluster::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  lbClusters->setFocus();
}

TfChangeFirstCluster* ChangeFirstClusterDialog() { return OpenWindow.data(); }

void ResetChangeFirstCluster() {
  LastResult = mrCancel;
  DontShowFlag = false;
}

int ExecuteChangeFirstCluster(TFile& AFile, bool AShowDontShow, bool AChangePreview) {
  // Returns before a window exists, so AFile keeps its first cluster.
  if (OpenWindow || (AShowDontShow && DontShowFlag)) return LastResult;
  TfChangeFirstCluster w;
  OpenWindow = &w;
  w.SetChangeFile(&AFile);
  w.SetDontShow(AShowDontShow);
  w.SetChangePreview(AChangePreview);
  int result = w.exec();
  OpenWindow = nullptr;
  // Any other code from exec() counts as Cancel, so callers see three results.
  if (result != mrOK && result != mrSaveAll) result = mrCancel;
  // The box is read whatever the result, so ticking it and cancelling makes Cancel the answer for
  // later calls that offer the choice.
  if (AShowDontShow) DontShowFlag = w.cbDontShow->isChecked();
  LastResult = result;
  return result;
}

void InstallChangeFirstCluster(std::function<void()> AOpenHelp) {
  OpenHelp = std::move(AOpenHelp);
  OnShowChangeFirstCluster = [](TFile& f, bool dontShow, bool changePreview) {
    return ExecuteChangeFirstCluster(f, dontShow, changePreview);
  };
  // This hook is set only if General already exists. It offers the don't-show choice and passes
  // false for the preview.
  if (General)
    General->OnChooseFirstCluster = [](TFile& f) { return ExecuteChangeFirstCluster(f, true, false); };
}
