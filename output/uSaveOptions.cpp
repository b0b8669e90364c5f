/*
 * Lets the user pick the target folder and the save switches, and settles the questions that come
 * before a save. PrepareInfo loads the form from Settings and measures the chosen files; after
 * that, edits of the path refresh the free space and the streams box refreshes the space needed.
 * CanProcess compares those two figures and checks the folder as it stands in the box. The choices
 * go back to Settings through ApplySettings(false), and the save works from Settings, not from
 * this form.
 */
#include "output/uSaveOptions.h"

#include <QCheckBox>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <cstring>

#include "engine/e_uFiles.h"
#include "output/uSaveWalk.h"
#include "kit/uLanguage.h"
#include "kit/uSettings.h"
#include "kit/uShellFunctions.h"
#include "kit/uUIHelpers.h"

QString GetDefaultSaveFolder() {
  QString name = TextOf("MasterSaveOptions", 8);
  // Without a translated name the English one is used: a home of /home/u then gives
  // /home/u/Recovered files/.
  if (name.isEmpty()) name = "Recovered files";
  return QDir::homePath() + "/" + name + "/";
}

namespace {
}  // namespace

TfrmSaveOptions::TfrmSaveOptions(QWidget* parent) : TWizardPage(parent) {
  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(24, 16, 24, 16);
  auto* row = new QHBoxLayout();
  lblPath = new QLabel(this);
  edPath = new QLineEdit(this);
  // The folder picture says what the button opens; the theme's where the
  // desktop has one.
  btnPath = new QPushButton(this);
  btnPath->setIcon(QIcon::fromTheme(QStringLiteral("folder-open"), style()->standardIcon(QStyle::SP_DirOpenIcon)));
  btnPath->setFixedWidth(32);
  row->addWidget(lblPath);
  row->addWidget(edPath, 1);
  row->addWidget(btnPath);
  main->addLayout(row);
  cbRestoreFolders = new QCheckBox(this);
  cbRecoveryADS = new QCheckBox(this);
  connect(cbRecoveryADS, &QCheckBox::toggled, this, [this] { ShowSpaceRequired(); });
  auto* replace = new QHBoxLayout();
  cbReplaceSymbols = new QCheckBox(this);
  edUnknownSymbols = new QLineEdit("_", this);
  edUnknownSymbols->setFixedWidth(32);
  edUnknownSymbols->setEnabled(false);
  edUnknownSymbols->installEventFilter(this);
  replace->addWidget(cbReplaceSymbols);
  replace->addSpacing(8);
  replace->addWidget(edUnknownSymbols);
  replace->addStretch(1);
  main->addSpacing(8);
  main->addWidget(cbRestoreFolders);
  main->addWidget(cbRecoveryADS);
  main->addLayout(replace);
  main->addSpacing(16);
  lblSpaceRequired = new QLabel(this);
  lblSpaceAvailable = new QLabel(this);
  main->addWidget(lblSpaceRequired);
  main->addWidget(lblSpaceAvailable);
  main->addStretch(1);

  connect(edPath, &QLineEdit::textChanged, this, [this] { PathChanged(); });
  connect(btnPath, &QPushButton::clicked, this, [this] { PathClick(); });
  connect(cbReplaceSymbols, &QCheckBox::toggled, this, [this](bool on) {
    edUnknownSymbols->setEnabled(on);
    // The settings can tick this box as well; on a hidden page that must not move the focus.
    if (isVisible() && on) edUnknownSymbols->setFocus();
  });
}

void TfrmSaveOptions::ChangeLanguage() {
  lblPath->setText(TextOf("MasterSaveOptions", 2));
  cbRestoreFolders->setText(TextOf("MasterSaveOptions", 4));
  cbRecoveryADS->setText(TextOf("MasterSaveOptions", 5));
  cbReplaceSymbols->setText(TextOf("MasterSaveOptions", 6));
}

void TfrmSaveOptions::PrepareInfo(const TRecoveryFiles& files) {
  // -1 means not measured yet; CanProcess compares only a figure above zero, so this value raises
  // no question about space.
  FSpaceAvailable = -1;
  FSpaceRequired = 0;
  // Forgetting the volume makes PathChanged read the free space again even when the folder is the
  // one shown last time.
  FLastPath.clear();
  ChangeLanguage();
  ApplySettings(true);
  // Called outright because setText sends no textChanged when the saved path equals the text
  // already in the box.
  PathChanged();
  // Setting the streams box above may already have shown a sum from the previous selection; the
  // figures read here and the call below replace it.
  FFilesSize = RecoveryFilesSize(files);
  FStreamsSize = RecoveryStreamsSize(files);
  ShowSpaceRequired();
}

void TfrmSaveOptions::ShowSpaceRequired() {
  // With 700 MB of files and 20 MB of streams this gives 720 MB while the box is ticked and 700 MB
  // otherwise.
  FSpaceRequired = FFilesSize + (cbRecoveryADS->isChecked() ? FStreamsSize : 0);
  lblSpaceRequired->setText(FormatText(TextOf("MasterSaveOptions", 9),
                                       {QString::fromStdString(RecoverySizeText(FSpaceRequired))}));
}

void TfrmSaveOptions::ApplySettings(bool toForm) {
  if (toForm) {
    edPath->setText(Settings.RecoveryPath);
    if (edPath->text().trimmed().isEmpty()) edPath->setText(GetDefaultSaveFolder());
    cbRestoreFolders->setChecked(Settings.RecoveryFolders);
    cbRecoveryADS->setChecked(Settings.RecoveryADS);
    cbReplaceSymbols->setChecked(Settings.ReplaceSymbols);
    edUnknownSymbols->setEnabled(Settings.ReplaceSymbols);
    edUnknownSymbols->setText(Settings.UnknownSymbols.left(1));
  } else {
    // Stored expanded: the progress page only trims this path before it hands it to the walk.
    Settings.RecoveryPath = ExpandUserPath(edPath->text());
    Settings.RecoveryFolders = cbRestoreFolders->isChecked();
    Settings.RecoveryADS = cbRecoveryADS->isChecked();
    Settings.ReplaceSymbols = cbReplaceSymbols->isChecked();
    Settings.UnknownSymbols = edUnknownSymbols->text();
  }
}

void TfrmSaveOptions::PostInfo() {
  SetNextEnabled(!edPath->text().trimmed().isEmpty());
}

void TfrmSaveOptions::PathChanged() {
  PostInfo();
  const QString path = ExpandUserPath(edPath->text());
  // Free space belongs to the mounted volume the folder lies on (the
  // nearest existing ancestor, as the folder may not exist yet); it is read
  // again only when typing moves the path to another volume.
  const std::string at = ExistingAncestor(path.toStdString());
  const QString volume = at.empty() || path.isEmpty()
                             ? QString()
                             : FindMountOfPath(QString::fromStdString(at)).MountPoint;
  if (volume.isEmpty()) {
    FLastPath.clear();
    lblSpaceAvailable->clear();
    return;
  }
  if (volume == FLastPath) return;
  int64_t free = 0;
  if (GetDiskFreeSpace(at, free)) {
    FSpaceAvailable = free;
    FLastPath = volume;
    lblSpaceAvailable->setText(
        FormatText(TextOf("MasterSaveOptions", 10), {QString::fromStdString(RecoverySizeText(free))}));
  } else {
    FLastPath.clear();
    lblSpaceAvailable->clear();
  }
}

void TfrmSaveOptions::PathClick() {
  QString path = edPath->text().trimmed();
  if (SelectFolder(TextOf("MasterSaveOptions", 7), QString(), path, true) && !path.isEmpty())
    edPath->setText(path);
}

bool SourcesReadable(const TRecoveryFiles& files) {
  // A drive whose image is gone would give zeros for every file: nothing
  // is saved from it until it can be read again.
  std::string source;
  int error = 0;
  // error holds the errno of the failed open, which strerror turns into the reason shown below;
  // the search stops at the first source that fails.
  if (FindUnreadableSource(files, source, error)) {
    QString text = TextOf("e_Message", 19);
    if (text.isEmpty())
      text = "The disk or disk image \"%s\" cannot be read (%s). Put it back in its place, or add it again, "
             "before saving files from it.";
    ShowMessage(FormatText(text, {QString::fromStdString(source), QString::fromLocal8Bit(std::strerror(error))}),
                mtError, {mbOK});
    return false;
  }
  return true;
}

bool TfrmSaveOptions::CanProcess(const TRecoveryFiles& files) {
  // The folder as it will be written to: the box shows it so, the save, the
  // Done page and the folder opener get it so.
  const QString expanded = ExpandUserPath(edPath->text());
  if (expanded != edPath->text()) edPath->setText(expanded);
  const std::string path = expanded.toStdString();
  if (!SourcesReadable(files)) return false;
  for (const TRecoveryFile& r : files) {
    const TFile* f = Files ? Files->Get(r.FileNumber) : nullptr;
    if (!f) continue;
    if (IsTargetOnSourceDrive(path, f->FileInfo.aDriveNumber)) {
      if (!ConfirmWarning(TextOf("e_Message", 2))) return false;
      // One yes covers the whole selection: the loop ends here rather than asking again for the
      // next file on such a drive.
      break;
    }
  }
  // Asks only when a measured figure falls short: 500 MB free for 700 MB needed asks, 700 for 700
  // does not.
  if (FSpaceAvailable > 0 && FSpaceAvailable < FSpaceRequired &&
      !ConfirmWarning(TextOf("s_SaveImage", 8)))
    return false;
  // The file sizes are checked first, so the target's file system is looked up only when some file
  // is over the limit; this last answer decides the result.
  if (AnyFileAboveFATLimit(files) && IsTargetFAT(path))
    return ConfirmWarning(TextOf("e_Message", 18));
  return true;
}

bool TfrmSaveOptions::eventFilter(QObject* watched, QEvent* e) {
  if (watched == edUnknownSymbols && e->type() == QEvent::KeyPress) {
    const QString text = static_cast<QKeyEvent*>(e)->text();
    if (!text.isEmpty() && text.at(0).isPrint()) {
      // The box always holds at most one character, the last allowed one.
      if (TFiles::RightName(text.toStdString()) == 0) edUnknownSymbols->setText(text.left(1));
      // Swallowed whether accepted or not: passed on, the key would be inserted a second time
      // beside the character just set.
      return true;
    }
  }
  return TWizardPage::eventFilter(watched, e);
}
