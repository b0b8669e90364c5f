/*
 * Builds the page that collects the archive's name, compression, password and volume size, and
 * checks the target before anything is written. PrepareInfo fills the boxes from the language
 * texts and the settings; the getters read the widgets directly, so the widgets hold the page's
 * state, and this page writes the settings only in ApplySettings(false). CanProcess comes last
 * before the run and is no mere query: it can rewrite the path box, delete an old archive after a
 * question, and create folders and a short-lived test file.
 */
#include "output/uZIPOptions.h"

#include <fcntl.h>
#include <unistd.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>
#include <cerrno>
#include <cmath>
#include <set>

#include "engine/e_uFiles.h"
#include "engine/uFunctions.h"
#include "engine/uFunctionsUser.h"
#include "kit/uShellFunctions.h"
#include "kit/uLanguage.h"
#include "kit/uSettings.h"
#include "kit/uUIHelpers.h"
#include "output/uSaveOptions.h"
#include "output/uSaveWalk.h"
#include "output/uZIPWriter.h"
#include "views/inner/uViewKit.h"

namespace {

// Indexed by the position in the unit box, so the order must stay that of the items PrepareInfo
// adds: bytes, KB, MB, GB.
constexpr int64_t kUnit[] = {1, 1024, 1048576, 1073741824};
// "%s.%.3d" up to this number: an older set is deleted up to its first gap.
constexpr int kMaxOldVolumes = 9999;

// access follows links and must be able to reach the path: a link to nothing, or a name in a
// folder that cannot be searched, counts as absent.
bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// A text missing from the language shows in English instead of leaving a label empty.
QString Or(const QString& text, const char* fallback) { return text.isEmpty() ? QString(fallback) : text; }

// The drives the chosen files come from, at every level.
void DrivesOf(const TRecoveryFiles& files, std::set<int32_t>& drives, int depth) {
  // Bounds the recursion; drives that occur only below this depth are not collected.
  if (depth > 1024) return;
  for (const TRecoveryFile& r : files) {
    const TFile* f = Files ? Files->Get(r.FileNumber) : nullptr;
    // An entry without a file behind its number adds no drive, but its children are still visited.
    if (f) drives.insert(f->FileInfo.aDriveNumber);
    DrivesOf(r.Children, drives, depth + 1);
  }
}

}  // namespace

int64_t ZIPVolumeSizeOf(const QString& text, int unitIndex, const QLocale& locale) {
  // A combo box with nothing selected has index -1, which lands on MB here instead of reading
  // outside the table.
  const int64_t unit = unitIndex >= 0 && unitIndex < 4 ? kUnit[unitIndex] : kUnit[2];
  QString t = text.trimmed();
  const qsizetype blank = t.indexOf(' ');
  // A list entry such as "100 KB" is cut to "100"; the unit comes from unitIndex alone, never from
  // the text.
  if (blank >= 0) t = t.left(blank);
  // Must go before the number is parsed: in an English locale "4,095" becomes "4095", which in MB
  // gives 4095 * 1048576 = 4293918720 bytes.
  t.remove(locale.groupSeparator());
  if (t.isEmpty()) return 0;
  bool ok = false;
  if (!t.contains(locale.decimalPoint())) {
    const qlonglong n = t.toLongLong(&ok);
    // Dividing the limit tests for overflow without causing it: for GB the largest number accepted
    // is INT64_MAX / 1073741824 = 8589934591.
    if (!ok || n <= 0 || n > INT64_MAX / unit) return 0;
    return n * unit;
  }
  const double d = locale.toDouble(t, &ok);
  // Written as a negated comparison so that NaN is refused too.
  if (!ok || !(d > 0)) return 0;
  // "1.5" in MB gives 1572864. A fraction of a byte rounds to the nearest whole one, so "0.4"
  // bytes becomes 0, which again means no split.
  const double bytes = std::round(d * static_cast<double>(unit));
  // The bound lies just under 2^63 (about 9.223e18), so the cast below cannot overflow; infinity
  // fails the test as well.
  if (!(bytes < 9.2e18)) return 0;
  return static_cast<int64_t>(bytes);
}

bool IsVolumeSizeChar(QChar c, const QLocale& locale) {
  // Comes before the separator tests, so a locale that groups with U+202F cannot have that
  // character typed; the number reads the same without it.
  if (c.unicode() > 255) return false;
  return (c >= '0' && c <= '9') || QString(c) == locale.decimalPoint() || QString(c) == locale.groupSeparator();
}

QString ZIPFileNameOf(const QString& chosen) {
  if (chosen.isEmpty()) return chosen;
  // "photos" becomes "photos.zip", while "photos.2024" stays as it is, since whatever follows the
  // last point of the file name counts as its extension.
  return QFileInfo(chosen).suffix().isEmpty() ? chosen + ".zip" : chosen;
}

TfrmZIPOptions::TfrmZIPOptions(QWidget* parent) : TWizardPage(parent) {
  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(24, 16, 24, 16);
  auto* row = new QHBoxLayout();
  lblPath = new QLabel("Path:", this);
  edPath = new QLineEdit(this);
  btnPath = new QPushButton(this);
  btnPath->setIcon(QIcon::fromTheme(QStringLiteral("document-save-as"), style()->standardIcon(QStyle::SP_DialogSaveButton)));
  btnPath->setFixedWidth(32);
  row->addWidget(lblPath);
  row->addWidget(edPath, 1);
  row->addWidget(btnPath);
  main->addLayout(row);
  main->addSpacing(8);
  cbRestoreFolders = new QCheckBox("Restore folders structure", this);
  main->addWidget(cbRestoreFolders);
  auto* replace = new QHBoxLayout();
  cbReplaceSymbols = new QCheckBox("Replace all unknown symbols in filename with", this);
  edUnknownSymbols = new QLineEdit("_", this);
  edUnknownSymbols->setFixedWidth(32);
  edUnknownSymbols->installEventFilter(this);
  replace->addWidget(cbReplaceSymbols);
  replace->addSpacing(8);
  replace->addWidget(edUnknownSymbols);
  replace->addStretch(1);
  main->addLayout(replace);
  main->addSpacing(12);
  lblCompression = new QLabel("Compression method:", this);
  main->addWidget(lblCompression);
  auto* methods = new QHBoxLayout();
  auto* group = new QButtonGroup(this);
  rbCompressionStore = new QRadioButton("Store", this);
  rbCompressionFast = new QRadioButton("Fast", this);
  rbCompressionNormal = new QRadioButton("Normal", this);
  rbCompressionBest = new QRadioButton("Best", this);
  for (QRadioButton* rb : {rbCompressionStore, rbCompressionFast, rbCompressionNormal, rbCompressionBest}) {
    group->addButton(rb);
    methods->addWidget(rb);
  }
  methods->addStretch(1);
  // ApplySettings does not store the method, so this choice holds for a new page and a later one
  // lasts as long as the page does.
  rbCompressionNormal->setChecked(true);
  main->addLayout(methods);
  main->addSpacing(12);
  auto* additional = new QGridLayout();
  cbVolumes = new QCheckBox("Split to volumes", this);
  cmeVolumes = new QComboBox(this);
  cmeVolumes->setEditable(true);
  // An editable combo box keeps the focus itself and hands typed keys
  // straight to its line edit's event(), past any filter on the edit: the
  // keys are sifted on the box.
  cmeVolumes->installEventFilter(this);
  cmeVolumes->lineEdit()->installEventFilter(this);
  cmeVolumes->setMinimumWidth(160);
  cmbVolumesType = new QComboBox(this);
  cbPassword = new QCheckBox("Set password", this);
  edPassword = new QLineEdit(this);
  edPassword->setEchoMode(QLineEdit::Password);
  additional->addWidget(cbVolumes, 0, 0);
  additional->addWidget(cmeVolumes, 0, 1);
  additional->addWidget(cmbVolumesType, 0, 2);
  additional->addWidget(cbPassword, 1, 0);
  additional->addWidget(edPassword, 1, 1, 1, 2);
  additional->setColumnStretch(3, 1);
  main->addLayout(additional);
  main->addStretch(1);

  connect(edPath, &QLineEdit::textChanged, this, [this] { PostInfo(); });
  connect(btnPath, &QPushButton::clicked, this, [this] { PathClick(); });
  connect(cbPassword, &QCheckBox::toggled, this, [this] { UpdateEnabled(); });
  connect(cbVolumes, &QCheckBox::toggled, this, [this] { UpdateEnabled(); });
  // ApplySettings also fires this signal when it sets the box, hence the visibility test: a hidden
  // page must not pull the focus. UpdateEnabled has to run first, because the edit can take the
  // focus only once it is enabled.
  connect(cbReplaceSymbols, &QCheckBox::toggled, this, [this](bool on) {
    UpdateEnabled();
    if (isVisible() && on && edUnknownSymbols->isEnabled()) edUnknownSymbols->setFocus();
  });
  // activated is emitted for a choice by the user, not for setCurrentIndex, so SelectVolumeEntry
  // does not trigger itself.
  connect(cmeVolumes, qOverload<int>(&QComboBox::activated), this, [this](int i) { SelectVolumeEntry(i); });
  SaveDialog = [this](const QString& start, const QString& filter) {
    QFileDialog d(this, QString(), start, filter);
    d.setAcceptMode(QFileDialog::AcceptSave);
    // The dialog adds no extension of its own; PathClick does that through ZIPFileNameOf.
    d.setDefaultSuffix(QString());
    // The old archive is handled by the page's own question before writing.
    d.setOption(QFileDialog::DontConfirmOverwrite);
    return d.exec() == QDialog::Accepted && !d.selectedFiles().isEmpty() ? d.selectedFiles().first() : QString();
  };
  UpdateEnabled();
}

void TfrmZIPOptions::ChangeLanguage() {
  lblPath->setText(Or(TextOf("MasterZIPOptions", 2), "Path:"));
  cbRestoreFolders->setText(Or(TextOf("MasterZIPOptions", 3), "Restore folders structure"));
  cbReplaceSymbols->setText(Or(TextOf("MasterZIPOptions", 4), "Replace all unknown symbols in filename with"));
  lblCompression->setText(Or(TextOf("MasterZIPOptions", 5), "Compression method:"));
  rbCompressionStore->setText(Or(TextOf("MasterZIPOptions", 6), "Store"));
  rbCompressionFast->setText(Or(TextOf("MasterZIPOptions", 7), "Fast"));
  rbCompressionNormal->setText(Or(TextOf("MasterZIPOptions", 8), "Normal"));
  rbCompressionBest->setText(Or(TextOf("MasterZIPOptions", 9), "Best"));
  cbVolumes->setText(Or(TextOf("MasterZIPOptions", 10), "Split to volumes"));
  cbPassword->setText(Or(TextOf("MasterZIPOptions", 11), "Set password"));
}

void TfrmZIPOptions::PrepareInfo() {
  {
    FUpdating = true;
    const ViewKit::TAtExit done([this] { FUpdating = false; });
    ChangeLanguage();
    const QString kb = Or(TextOf("e_General", 1), "KB"), mb = Or(TextOf("e_General", 2), "MB");
    // The page can be prepared more than once, so the lists are emptied before they are filled.
    // The six entries must keep the order of the table in SelectVolumeEntry.
    cmeVolumes->clear();
    cmeVolumes->addItems({QString("100 %1").arg(kb), QString("512 %1").arg(kb), QString("1 %1").arg(mb),
                          QString("5 %1").arg(mb), QString("100 %1").arg(mb),
                          QString("%1 %2 (FAT32)").arg(QLocale().toString(4095), mb)});
    cmbVolumesType->clear();
    for (int i = 0; i < 4; ++i) cmbVolumesType->addItem(Or(TextOf("e_General", i), i == 0 ? "bytes" : i == 1 ? "KB" : i == 2 ? "MB" : "GB"));
    // Starts at 1 MB; this also replaces the edit text, which the new items have changed.
    SelectVolumeEntry(2);
  }
  ApplySettings(true);
  UpdateEnabled();
}

void TfrmZIPOptions::SelectVolumeEntry(int index) {
  static const struct {
    const char* number;
    // Position in the unit box. The null number stands for 4095, formatted at run time because its
    // thousands separator depends on the locale.
    int unit;
  } entries[] = {{"100", 1}, {"512", 1}, {"1", 2}, {"5", 2}, {"100", 2}, {nullptr, 2}};
  if (index < 0 || index > 5) return;
  // This puts the whole entry, such as "100 KB", into the edit, so the bare number has to be set
  // after it. Entry 5 gives 4293918720 bytes, under the FAT limit of 4294967295; 4096 MB would be
  // one byte over.
  cmeVolumes->setCurrentIndex(index);
  cmeVolumes->setEditText(entries[index].number ? QString(entries[index].number)
                                                : QLocale().toString(4095));
  cmbVolumesType->setCurrentIndex(entries[index].unit);
}

void TfrmZIPOptions::ApplySettings(bool toForm) {
  if (toForm) {
    edPath->setText(Settings.ZIPFile.trimmed());
    cbRestoreFolders->setChecked(Settings.RecoveryFolders);
    cbReplaceSymbols->setChecked(Settings.ReplaceSymbols);
    edUnknownSymbols->setText(Settings.UnknownSymbols.left(1));
  } else {
    // Stored expanded, in the same form FileName returns.
    Settings.ZIPFile = ExpandUserPath(edPath->text());
    Settings.RecoveryFolders = cbRestoreFolders->isChecked();
    Settings.ReplaceSymbols = cbReplaceSymbols->isChecked();
    Settings.UnknownSymbols = edUnknownSymbols->text();
  }
}

// A name made of blanks counts as empty and keeps Next disabled.
void TfrmZIPOptions::PostInfo() { SetNextEnabled(!edPath->text().trimmed().isEmpty()); }

void TfrmZIPOptions::UpdateEnabled() {
  cmeVolumes->setEnabled(cbVolumes->isChecked());
  cmbVolumesType->setEnabled(cbVolumes->isChecked());
  edPassword->setEnabled(cbPassword->isChecked());
  edUnknownSymbols->setEnabled(cbReplaceSymbols->isChecked());
}

QString TfrmZIPOptions::FileName() const { return ExpandUserPath(edPath->text()); }

TZIPCompressionMethod TfrmZIPOptions::CompressionMethod() const {
  if (rbCompressionStore->isChecked()) return cmStore;
  if (rbCompressionFast->isChecked()) return cmFast;
  if (rbCompressionBest->isChecked()) return cmBest;
  return cmNormal;
}

// 0 stands both for no split wanted and for a size that cannot be read; CanProcess tells them
// apart by the check box.
int64_t TfrmZIPOptions::VolumeSize() const {
  if (!cbVolumes->isChecked()) return 0;
  return ZIPVolumeSizeOf(cmeVolumes->currentText(), cmbVolumesType->currentIndex());
}

// Blanks at either end are not part of the password. An unticked box gives an empty string
// whatever the edit still holds, and the writer encrypts only for a non-empty one.
QString TfrmZIPOptions::Password() const { return cbPassword->isChecked() ? edPassword->text().trimmed() : QString(); }

void TfrmZIPOptions::PathClick() {
  const QString filter = QString("%1 (ZIP) (*.zip)").arg(Or(TextOf("MasterZIPOptions", 12), "ZIP archives"));
  const QString chosen = SaveDialog ? SaveDialog(edPath->text().trimmed(), filter) : QString();
  if (!chosen.isEmpty()) edPath->setText(ZIPFileNameOf(chosen));
}

bool TfrmZIPOptions::CanProcess(const TRecoveryFiles& files) {
  // Asked first, before the path box or anything on the disk is touched.
  if (!SourcesReadable(files)) return false;
  // The name as it will be written: the box shows it so, the Done page and
  // the settings get it so.
  const QString expanded = ExpandUserPath(edPath->text());
  if (expanded != edPath->text()) edPath->setText(expanded);
  const std::string name = expanded.toStdString();
  if (name.empty()) return false;
  const int64_t volume = VolumeSize();
  // A size that cannot be read (pasted text) means one file: said before
  // the archive is written, not found out afterwards.
  if (cbVolumes->isChecked() && volume == 0 &&
      ShowMessage(Or(TextOf("MasterZIPOptions", 15),
                     "The volume size cannot be read, so the archive will not be split. Continue?"),
                  mtWarning, {mbOK, mbCancel}) != mrOK) {
    cmeVolumes->setFocus();
    return false;
  }
  // A split archive never exists under its plain name: "a.zip" starts with "a.zip.001", so that is
  // the file to look for and to test with.
  const std::string first = volume > 0 ? ZIPVolumeName(name, 1) : name;
  if (Exists(first)) {
    if (ShowMessage(Or(TextOf("MasterZIPOptions", 13), "The archive exists already. Overwrite it?"), mtWarning,
                    {mbOK, mbCancel}) != mrOK)
      return false;
    // Stays true only if every unlink succeeds. In the volume loop the unlink stands left of the
    // &&, so the remaining volumes are still tried after one fails. With .001, .002 and .004
    // present the loop ends at .003 and .004 stays.
    bool removed = true;
    if (volume > 0) {
      for (int n = 1; n <= kMaxOldVolumes && Exists(ZIPVolumeName(name, n)); ++n)
        removed = ::unlink(ZIPVolumeName(name, n).c_str()) == 0 && removed;
    } else {
      removed = ::unlink(name.c_str()) == 0;
    }
    // An old archive that stays would be written over only in part.
    if (!removed) {
      ShowMessage(Or(TextOf("MasterZIPOptions", 14), "The archive cannot be created."), mtInformation, {mbOK});
      edPath->setFocus();
      return false;
    }
  } else {
    const QString folder = QFileInfo(QString::fromStdString(first)).absolutePath();
    CreateFolder(folder.toStdString());
    // Tries out whether the target can be written by creating the file. O_EXCL makes sure that it
    // is a new one, so the unlink below cannot remove a file that was there before.
    const int fd = ::open(first.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      ::close(fd);
      ::unlink(first.c_str());
    } else if (errno != EEXIST) {
      ShowMessage(Or(TextOf("MasterZIPOptions", 14), "The archive cannot be created."), mtInformation, {mbOK});
      edPath->setFocus();
      return false;
    }
  }
  std::set<int32_t> drives;
  DrivesOf(files, drives, 0);
  // One question is enough: the first drive that shares its place with the target asks, and the
  // answer decides for the whole run.
  for (int32_t d : drives)
    if (IsTargetOnSourceDrive(first, d)) return ConfirmWarning(TextOf("e_Message", 2));
  return true;
}

bool TfrmZIPOptions::eventFilter(QObject* watched, QEvent* e) {
  // Sifts typed keys only. Pasted text does not pass here, which is why ZIPVolumeSizeOf has to
  // cope with any text.
  if (e->type() == QEvent::KeyPress) {
    const auto* k = static_cast<QKeyEvent*>(e);
    const QString text = k->text();
    if (watched == edUnknownSymbols && !text.isEmpty() && text.at(0).isPrint()) {
      // The box always holds one character, the last allowed one typed.
      if (TFiles::RightName(text.toStdString()) == 0) edUnknownSymbols->setText(text.left(1));
      // Consumed whether the character was taken or not; otherwise the edit would insert it a
      // second time beside the one just set.
      return true;
    }
    if ((watched == cmeVolumes || watched == cmeVolumes->lineEdit()) && !text.isEmpty() && text.at(0).isPrint() &&
        !IsVolumeSizeChar(text.at(0)))
      return true;
  }
  return TWizardPage::eventFilter(watched, e);
}
