// The file tab, the details tab and the data-streams tab of the properties
// window.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

#include "engine/e_uAllFS.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uIcons.h"
#include "engine/uFunctionsUser.h"
#include "kit/uLanguage.h"
#include "kit/uSettings.h"
#include "kit/uUIHelpers.h"
#include "views/hexviewer/ATBinHex.h"
#include "views/inner/uViewKit.h"
#include "views/uFileBytes.h"
#include "views/uFileView.h"
#include "views/uProperties.h"
#include "views/uPropertiesLayout.h"

namespace {

// Fills three tabs from one file record and keeps the stream list, its buttons and the byte pane
// in step. The Build methods create the widgets and must run before the Fill methods; FillFile
// then fills the grid and goes on to FillDetails and FillAds. List rows carry a tag that indexes
// FDetailItems or FAds, and the OnGetData callbacks look the text up there, so those vectors must
// match the rows. The selected stream steers the rest: UpdateAdsViewer opens the pane, the pane
// pulls its bytes through ReadAdsBuffer, and saving uses the same selection. The sort state is
// shared by all windows.
int32_t adsSortColumn = 0;
// 1 is ascending and -1 descending. OnCompare multiplies its result by this, so a 0 here would
// make all streams compare equal.
int32_t adsSortDirection = 1;


// The date formats of the file tab: the date with the time, and the date alone.
constexpr const char* kDateAndTime = kDateTimeFormatC;
constexpr const char* kDateOnly = "%Y-%m-%d";

}  // namespace

// Gives the record itself, not a copy: the window's own one for a file given by buffer, otherwise
// the entry in the shared list. It is null when there is no list or the number is out of range, so
// callers test it and fetch it again on each use.
TFile* TfProperties::GetFile() {
  if (FPropertiesInfo.PropertiesObject == poFileByBuffer) return &FPropertiesInfo.aFile;
  if (!Files || Files->IsWrongNumber(FPropertiesInfo.FileNumber)) return nullptr;
  return &Files->List[static_cast<size_t>(FPropertiesInfo.FileNumber)];
}

// A drive entry is told by its icon index alone. The test for i >= 0 keeps an entry with a
// negative index from matching a standard icon whose own index is negative.
bool TfProperties::IsDriveEntry(const TFile& f) const {
  const int32_t i = f.FileInfo.IconIndex;
  return i >= 0 && (i == StandardIcons.DiskNormal || i == StandardIcons.DiskDeleted);
}

// The propsui helpers take row by reference and advance it, so the order of these calls is the
// order on screen. The size row holds two fields in one cell, a plain text and an editor, and
// btnFileSizeClick swaps them.
void TfProperties::BuildFileTab() {
  auto* g = new QGridLayout(tiFile);
  imgFileIcon = new QLabel(tiFile);
  imgFileIcon->setFixedSize(48, 48);
  g->addWidget(imgFileIcon, 0, 0);
  edFileName = propsui::MakeText(tiFile);
  g->addWidget(edFileName, 0, 1);
  int row = 1;
  edFileType = propsui::AddRow(g, row, TextOf("s_Properties", 2));
  edFileStatus = propsui::AddRow(g, row, TextOf("s_Properties", 6));
  edFileLocation = propsui::AddRow(g, row, TextOf("s_Properties", 8));
  // The three controls of this row need no parent yet, because AddControls moves them into a box
  // of its own.
  edFileSize = propsui::MakeText(nullptr);
  edFileSizeEdit = new QLineEdit();
  btnFileSize = new QPushButton(QStringLiteral("..."));
  btnFileSize->setFixedWidth(32);
  btnFileSize->setToolTip(TextOf("s_Properties", 34));
  propsui::AddControls(g, row, TextOf("s_Properties", 9), {edFileSize, edFileSizeEdit, btnFileSize});
  // parentWidget() is the box made by AddControls, so this line and the next must stay after that
  // call. The cast to QHBoxLayout holds because AddControls gives the box that layout.
  btnFileSize->parentWidget()->layout()->setAlignment(btnFileSize, Qt::AlignRight);
  // AddControls gives each control a stretch of 1; with 0 the button leaves the free width to
  // whichever size field is showing.
  static_cast<QHBoxLayout*>(btnFileSize->parentWidget()->layout())->setStretchFactor(btnFileSize, 0);
  edFileOnDisk = propsui::AddRow(g, row, TextOf("s_Properties", 10), &lblFileOnDisk);
  edFileCreated = propsui::AddRow(g, row, TextOf("s_Properties", 11));
  edFileModified = propsui::AddRow(g, row, TextOf("s_Properties", 12));
  edFileAccessed = propsui::AddRow(g, row, TextOf("s_Properties", 13));
  lblFileAttributes = propsui::AddLabel(g, row, TextOf("s_Properties", 14));
  lblFileAttributesValue = new QLabel(tiFile);
  lblFileAttributesValue->setWordWrap(true);
  g->addWidget(lblFileAttributesValue, row++, 1);
  // row now stands one past the last used row, so the empty space collects below the fields
  // instead of spreading them apart.
  g->setRowStretch(row, 1);
  g->setColumnStretch(1, 1);
  edFileSizeEdit->installEventFilter(this);
  connect(btnFileSize, &QPushButton::clicked, this, [this] { btnFileSizeClick(); });
}

void TfProperties::BuildDetailsTab() {
  auto* v = new QVBoxLayout(tiDetails);
  fvDetails = new TFileView(tiDetails);
  v->addWidget(fvDetails);
  propsui::SetupDetailsList(fvDetails, {{150, Qt::AlignLeft, TextOf("s_Properties", 51)},
                                        {160, Qt::AlignLeft, TextOf("s_Properties", 52)}});
  // SetupDetailsList turns groups off, so this has to come after it.
  fvDetails->SetShowGroups(true);
  fvDetails->SetColumnClick(false);
  fvDetails->SetShowIcons(false);
  fvDetails->OnGetData = [this](int32_t tag, int32_t column, bool&, QString& text) {
    // A tag outside the vector leaves the text as it was passed in.
    if (tag < 0 || static_cast<size_t>(tag) >= FDetailItems.size()) return;
    const TDetailItem& i = FDetailItems[static_cast<size_t>(tag)];
    text = Q(column == 0 ? i.Caption : i.Value);
  };
}

// The tab stacks the splitter, a label for an empty list and the check box for system streams.
// FillAdsList shows either the splitter or the label, so both get the same stretch and fill the
// same room.
void TfProperties::BuildAdsTab() {
  auto* v = new QVBoxLayout(tiAds);
  spAds = new QSplitter(Qt::Vertical, tiAds);
  laAds = new QWidget(spAds);
  auto* la = new QVBoxLayout(laAds);
  la->setContentsMargins(0, 0, 0, 0);
  fvAds = new TFileView(laAds);
  la->addWidget(fvAds);
  laAdsViewer = new QWidget(spAds);
  auto* lv = new QVBoxLayout(laAdsViewer);
  lv->setContentsMargins(0, 0, 0, 0);
  laAdsMenu = new QWidget(laAdsViewer);
  auto* menu = new QHBoxLayout(laAdsMenu);
  menu->setContentsMargins(0, 0, 0, 0);
  btnAdsGoTo = new QPushButton(laAdsMenu);
  btnAdsSave = new QPushButton(laAdsMenu);
  cmbAdsEncoding = new QComboBox(laAdsMenu);
  menu->addWidget(btnAdsGoTo);
  menu->addWidget(btnAdsSave);
  menu->addStretch(1);
  menu->addWidget(cmbAdsEncoding);
  lv->addWidget(laAdsMenu);
  bhADS = new TATBinHex(laAdsViewer);
  lv->addWidget(bhADS, 1);
  spAds->addWidget(laAds);
  spAds->addWidget(laAdsViewer);
  // The byte pane keeps the share it is given: sized by its contents it
  // shrank to a sliver for a stream shorter than one character.
  spAds->setChildrenCollapsible(false);
  spAds->setStretchFactor(0, 2);
  spAds->setStretchFactor(1, 3);
  spAds->setSizes({200, 300});
  v->addWidget(spAds, 1);
  lblAdsEmpty = new QLabel(TextOf("s_Properties", 36), tiAds);
  lblAdsEmpty->setAlignment(Qt::AlignCenter);
  v->addWidget(lblAdsEmpty, 1);
  cbAdsSystem = new QCheckBox(TextOf("s_Properties", 37), tiAds);
  // Set before the toggled signal is connected, so that restoring the setting does not run
  // cbAdsSystemChange while the tab is only half built.
  cbAdsSystem->setChecked(Settings.SystemAttributes);
  v->addWidget(cbAdsSystem);
  connect(cbAdsSystem, &QCheckBox::toggled, this, [this](bool) { cbAdsSystemChange(); });

  propsui::SetupDetailsList(fvAds, {{50, Qt::AlignLeft, TextOf("s_Properties", 41)},
                                    {230, Qt::AlignLeft, TextOf("s_Properties", 42)},
                                    {120, Qt::AlignRight, TextOf("s_Properties", 43)},
                                    {200, Qt::AlignLeft, TextOf("s_Properties", 44)}});
  fvAds->SetShowIcons(false);
  fvAds->OnGetData = [this](int32_t tag, int32_t column, bool&, QString& text) {
    if (tag < 0 || static_cast<size_t>(tag) >= FAds.size()) return;
    const TADS& s = FAds[static_cast<size_t>(tag)];
    switch (column) {
      // toUpper also turns the prefix into "0X", which the replace puts back: type 176 goes from
      // "0xb0" through "0XB0" to "0xB0".
      case 0: text = QStringLiteral("0x%1").arg(static_cast<qulonglong>(s.aType), 0, 16).toUpper().replace("0X", "0x"); break;
      case 1: text = Q(s.Name); break;
      case 2: text = Q(SizeToText(s.aSize)); break;
      case 3: text = Q(s.sType); break;
      default: break;
    }
  };
  // Column 0 and ties in the other columns fall through to the stream type. The direction is
  // applied last, so ties are reversed too: sizes 10 and 20 give -1, which a direction of -1 turns
  // into 1, and the larger stream comes first.
  fvAds->OnCompare = [this](int32_t a, int32_t b, bool) {
    // Tags outside FAds compare as equal, so no element is read for them.
    if (a < 0 || b < 0 || static_cast<size_t>(a) >= FAds.size() || static_cast<size_t>(b) >= FAds.size()) return 0;
    const TADS& x = FAds[static_cast<size_t>(a)];
    const TADS& y = FAds[static_cast<size_t>(b)];
    int r = 0;
    if (adsSortColumn == 1) r = CompareNatural(x.Name, y.Name);
    if (adsSortColumn == 3) r = CompareNatural(x.sType, y.sType);
    if (adsSortColumn == 2) r = x.aSize > y.aSize ? 1 : x.aSize < y.aSize ? -1 : 0;
    if (r == 0) r = x.aType > y.aType ? 1 : x.aType < y.aType ? -1 : 0;
    return r * adsSortDirection;
  };
  fvAds->OnColumnClick = [this](int32_t column) {
    propsui::ClickSortColumn(adsSortColumn, adsSortDirection, column);
    fvAds->Sort(true);
  };
  fvAds->OnSelChanged = [this](QObject*) { UpdateAdsViewer(); };

  // OpenBuf is told only the size of the stream, so this callback is where the pane gets the bytes
  // it shows.
  bhADS->OnReadBuffer = [this](uint8_t* dest, int32_t count, int32_t& read, int64_t pos) {
    return ReadAdsBuffer(dest, count, read, pos);
  };
  bhADS->FillEncodingsList(cmbAdsEncoding);
  bhADS->SetLanguagePopup(vpCmdSelectLine, TextOf("e_Controls", 39));
  bhADS->SetLanguagePopup(vpCmdSelectAll, TextOf("e_Controls", 27));
  bhADS->SetLanguagePopup(vpCmdClearSelection, TextOf("e_Controls", 40));
  bhADS->SetLanguagePopup(vpCmdCopyText, TextOf("e_Controls", 41));
  bhADS->SetLanguagePopup(vpCmdCopyHex, TextOf("e_Controls", 42));
  bhADS->SetLanguagePopup(vpCmdEncoding, TextOf("e_Controls", 43));

  // Both actions fall back to an English caption when the language has no text for them, so the
  // buttons are not left blank.
  actAdsGoTo = new QAction(TextOf("s_Goto", 0).isEmpty() ? QStringLiteral("Goto") : TextOf("s_Goto", 0), this);
  actAdsSave = new QAction(TextOf("s_Properties", 38).isEmpty() ? QStringLiteral("Save to file") : TextOf("s_Properties", 38), this);
  actAdsSave->setToolTip(TextOf("s_Properties", 39));
  btnAdsGoTo->setText(actAdsGoTo->text());
  btnAdsSave->setText(actAdsSave->text());
  btnAdsSave->setToolTip(actAdsSave->toolTip());
  connect(btnAdsGoTo, &QPushButton::clicked, actAdsGoTo, &QAction::trigger);
  connect(btnAdsSave, &QPushButton::clicked, actAdsSave, &QAction::trigger);
  connect(actAdsGoTo, &QAction::triggered, this, [this] { actAdsGoToExecute(); });
  connect(actAdsSave, &QAction::triggered, this, [this] { actAdsSaveExecute(); });
  // The buttons follow their actions' enabled state, so UpdateAdsViewer only has to switch the
  // actions.
  connect(actAdsGoTo, &QAction::enabledChanged, btnAdsGoTo, &QWidget::setEnabled);
  connect(actAdsSave, &QAction::enabledChanged, btnAdsSave, &QWidget::setEnabled);
  pmAds = new QMenu(this);
  pmAds->addAction(actAdsSave);
  fvAds->SetPopupMenu(pmAds);
}

// ---- the file tab ---------------------------------------------------------------------------

void TfProperties::FillFile(bool ADefault) {
  // Without a file the tab is left as it stands, and neither the details nor the streams are
  // refilled.
  TFile* f = GetFile();
  if (!f) return;
  const TFileInfo& i = f->FileInfo;
  const TDriveInfo* r = FPropertiesInfo.DriveInfo;
  // ADefault changes nothing but the size shown in the size row. The size on disk, the dates and
  // the details rows come from the current record either way.
  const int64_t z = ADefault ? i.DefaultSize : i.aSize;
  const bool byBuffer = FPropertiesInfo.PropertiesObject == poFileByBuffer;
  // Reset can only bring back the size, and a folder shows none, so a folder does not offer it. A
  // file given by buffer does not either.
  btnReset->setVisible(!byBuffer && FCanEdit && !i.blnFolder);
  AddCaption(tiFile, FormatText(TextOf("s_Properties", 0), {Q(i.strName)}));
  const QImage icon = ViewKit::IconBitmap(i.IconIndex, 48);
  imgFileIcon->setPixmap(icon.isNull() ? QPixmap() : QPixmap::fromImage(icon));
  edFileName->setText(Q(i.strName));
  const bool drive = IsDriveEntry(*f);
  // Only the branch for plain files fills the editor, so it is cleared here for the other two.
  edFileSizeEdit->clear();
  // The drive test comes before the folder test, so a drive entry that is also flagged as a folder
  // is still shown as a drive.
  if (drive) {
    lblFileOnDisk->hide();
    edFileType->setText(TextOf("e_Drives", 6));
    // A drive of unknown or zero size gets an empty text, and the loop near the end then hides the
    // field.
    edFileSize->setText(z > 0 ? Q(SizeToTextWithBytes(z)) : QString());
    edFileOnDisk->clear();
  } else if (i.blnFolder) {
    lblFileOnDisk->show();
    edFileType->setText(TextOf("e_General", 6));
    edFileSize->clear();
    edFileOnDisk->clear();
  } else {
    lblFileOnDisk->show();
    edFileType->setText(Q(GetFileTypeDescription(i.strName)));
    edFileSize->setText(Q(SizeToTextWithBytes(z)));
    edFileSizeEdit->setText(Q(FormatNumber(z)));
    // Without a file list nothing can work out the allocated size, so the plain size stands in for
    // it.
    edFileOnDisk->setText(Q(SizeToTextWithBytes(Files ? Files->GetSizeOnDisk(*f) : i.aSize)));
  }
  edFileLocation->setText(Q(FPropertiesInfo.Location));
  edFileStatus->setText(TextOf("e_Files", FPropertiesInfo.IsFileDeleted ? 1 : 0));
  edFileCreated->setText(Q(DateTimeToText(kDateAndTime, i.TimeStamp.dtCreated)));
  edFileModified->setText(Q(DateTimeToText(kDateAndTime, i.TimeStamp.dtModified)));
  // A file without a drive is treated as being on an unknown file system, so the two lookups below
  // always have a value to work with.
  const TFileSystem fs = r ? r->FileSystem : fsUnknown;
  const bool attributes = TDrives::FilesHaveAttributes(fs);
  lblFileAttributes->setVisible(attributes);
  lblFileAttributesValue->setVisible(attributes);
  // File systems keep the access time with different precision. Showing a time where only the date
  // is kept would invent a midnight, and where nothing is kept the empty text gets the field
  // hidden below.
  switch (FileSystemFacts(fs).AccessTime) {
    case TAccessTime::Date: edFileAccessed->setText(Q(DateTimeToText(kDateOnly, i.TimeStamp.dtAccessed))); break;
    case TAccessTime::DateTime:
      edFileAccessed->setText(Q(DateTimeToText(kDateAndTime, i.TimeStamp.dtAccessed)));
      break;
    case TAccessTime::None: edFileAccessed->clear(); break;
  }
  lblFileAttributesValue->setText(Q(TFiles::GetProperties(*f)));

  FillDetails();
  // Details of a folder are the file tab itself.
  if (!i.blnFolder) AddTab(tiDetails);
  FillAds();

  // This must stay after all the setText calls above. It also shows fields again that an earlier
  // fill had hidden, since the window can be filled more than once.
  for (QLineEdit* e : {edFileStatus, edFileLocation, edFileSize, edFileOnDisk, edFileCreated, edFileModified,
                       edFileAccessed})
    e->setVisible(!e->text().trimmed().isEmpty());
  // The row starts in reading mode; btnFileSizeClick takes the hidden editor as the sign of that
  // mode.
  edFileSizeEdit->hide();
  // A folder needs no test of its own: its size text was cleared above, so the last condition
  // fails for it.
  btnFileSize->setVisible(FCanEdit && FPropertiesInfo.PropertiesObject == poFile && !drive &&
                          !edFileSize->text().trimmed().isEmpty());
}

// One button does both steps: the first click opens the editor, the second takes the number over
// and closes it. isHidden() is asked rather than isVisible(), because it reports the field's own
// state even while its tab or window is not showing.
void TfProperties::btnFileSizeClick() {
  if (edFileSizeEdit->isHidden()) {
    edFileSize->hide();
    edFileSizeEdit->show();
    edFileSizeEdit->setFocus();
    return;
  }
  // The editor was filled with a formatted number, so the thousands separator is passed along for
  // reading it back. Text that does not parse leaves the shown size as it was. Only the widgets
  // change here, not the file record.
  int64_t v = 0;
  if (props::ParseNumberText(edFileSizeEdit->text().toStdString(), props::ThousandsSeparator(), v)) {
    edFileSize->setText(Q(SizeToTextWithBytes(v)));
    edFileSizeEdit->setText(Q(FormatNumber(v)));
  }
  edFileSizeEdit->hide();
  edFileSize->show();
}

// ---- details -------------------------------------------------------------------------------------

void TfProperties::FillDetails() {
  // Group numbers and tags start again from 0, so the old groups must go together with the old
  // items, or old rows would show the new file's text. The rows known at once are added first; the
  // preview's answer joins them later through DetailsReceived.
  fvDetails->setUpdatesEnabled(false);
  fvDetails->DeleteGroups();
  FDetailGroups = 0;
  FDetailItems.clear();
  AddFileDetails();
  fvDetails->Update();
  fvDetails->setUpdatesEnabled(true);
  // Only a file of the list has a number to ask the preview by. A file given by buffer keeps just
  // its own rows.
  if (FPropertiesInfo.PropertiesObject == poFile && PropertiesHooks().RequestDetails) {
    // The lambda holds this as a bare pointer, so the weak pointer has to be tested before any
    // member is touched. FAlive belongs to the window and expires with it.
    const std::weak_ptr<int> alive = FAlive;
    const int32_t wanted = FPropertiesInfo.FileNumber;
    PropertiesHooks().RequestDetails(wanted, [this, alive, wanted](int32_t index, const TDetails& details) {
      // The preview answers when it is done, which may be after the window
      // has gone: only a living window for the same file takes the answer.
      if (alive.expired() || index != wanted) return;
      // The test above only matches an answer to its own request; DetailsReceived compares with
      // the file shown now. If the window has moved from file 7 to file 9, a late answer for 7
      // passes here and is dropped there.
      DetailsReceived(index, details);
    });
  }
}

// Adds the first group. After the reset in FillDetails it is group 0, and its six rows get the
// tags 0 to 5.
void TfProperties::AddFileDetails() {
  TFile* f = GetFile();
  if (!f) return;
  const TFileInfo& i = f->FileInfo;
  const int32_t group = FDetailGroups++;
  fvDetails->AddGroup(group, TextOf("s_Properties", 53));
  // The number in each pair picks the caption from the language texts; the string is the value.
  const std::vector<std::pair<int, std::string>> rows{
      {54, i.strName},
      {55, GetFileTypeDescription(i.strName)},
      {56, FPropertiesInfo.Location},
      {57, DateTimeToText(kDateAndTime, i.TimeStamp.dtCreated)},
      {58, DateTimeToText(kDateAndTime, i.TimeStamp.dtModified)},
      {59, SizeToText(i.aSize)}};
  for (const auto& r : rows) {
    FDetailItems.push_back({TextOf("s_Properties", r.first).toStdString(), r.second});
    // The tag is the index of the item just pushed, so the push has to come first.
    fvDetails->AddItem(static_cast<int32_t>(FDetailItems.size() - 1), group);
  }
}

// Adds the preview's groups to the list without touching the rows already there. An empty answer,
// or one for another file, changes nothing. Tags carry on from the current end of FDetailItems:
// after the six own rows the first new item has tag 6.
void TfProperties::DetailsReceived(int32_t index, const TDetails& details) {
  if (index != FPropertiesInfo.FileNumber || details.empty()) return;
  fvDetails->setUpdatesEnabled(false);
  // The groups are taken from last to first while the numbers go up: of three groups after the
  // file's own 0, the third becomes 1 and the first becomes 3.
  for (auto it = details.rbegin(); it != details.rend(); ++it) {
    const int32_t group = FDetailGroups++;
    fvDetails->InsertGroup(group, Q(it->Caption));
    for (const TDetailItem& item : it->Items) {
      FDetailItems.push_back(item);
      fvDetails->AddItem(static_cast<int32_t>(FDetailItems.size() - 1), group);
    }
  }
  fvDetails->Update();
  fvDetails->setUpdatesEnabled(true);
}

// ---- data streams --------------------------------------------------------------------------------

void TfProperties::FillAds() {
  // Cleared before any return below, so a file without streams does not keep those of the file
  // shown before it.
  FAds.clear();
  TFile* f = GetFile();
  const TDriveInfo* r = FPropertiesInfo.DriveInfo;
  if (!f || !r || !Drives) return;
  const TFileInfo& i = f->FileInfo;
  bool ask = FPropertiesInfo.PropertiesObject == poFileByBuffer;
  // A file given by buffer is always asked. A listed one needs a usable cluster, or the marker
  // FC_NTFS_NO_NUMBER, and must come neither from the deep analysis nor from the lost-and-found
  // folder. A journal position overrides all that: a deep-analysis record is skipped at position 0
  // but asked at 4096.
  if (!ask)
    ask = (!i.aDeepAnalyse && (i.FirstCluster >= 0 || i.FirstCluster == FC_NTFS_NO_NUMBER) &&
           f->ParentCluster != FC_LOST_AND_FOUND) ||
          i.JournalPosition > 0;
  // Readers has an entry for each file system, but FillADS can be unset in it, which the next line
  // tests before the call.
  const TFileSystemReader& reader = Drives->Readers[r->FileSystem];
  if (!ask || !reader.FillADS) return;
  reader.FillADS(*f, FAds);
  if (FAds.empty()) return;
  // The old selection is not restored, because its tags were indexes into the previous file's
  // streams.
  FillAdsList(false);
  AddTab(tiAds);
}

// Rebuilds the rows from FAds without reading the streams again. Tags are positions in FAds, not
// in the list, so they survive the filter: with streams 0 and 1 hidden, stream 2 still has tag 2,
// and a selection can be put back by tag.
void TfProperties::FillAdsList(bool restoreSelection) {
  // Read before DeleteGroups empties the list.
  const std::vector<int32_t> sel = fvAds->SelectedItems();
  fvAds->setUpdatesEnabled(false);
  fvAds->DeleteGroups();
  fvAds->AddGroup(0, QString());
  std::vector<int32_t> tags;
  for (size_t i = 0; i < FAds.size(); ++i)
    if (!FAds[i].IsSystem || cbAdsSystem->isChecked()) tags.push_back(static_cast<int32_t>(i));
  fvAds->AddItems(tags, 0);
  fvAds->Sort(false);
  fvAds->Update();
  const bool any = !tags.empty();
  laAds->setVisible(any);
  spAds->setVisible(any);
  laAdsViewer->setVisible(any);
  lblAdsEmpty->setVisible(!any);
  if (restoreSelection) fvAds->SetSelectedItems(sel);
  fvAds->setUpdatesEnabled(true);
  // Brings the pane and the actions in line with what is selected now, which may be nothing, for
  // instance when the selected stream has just been filtered out.
  UpdateAdsViewer();
}

// The choice goes into the shared settings, where BuildAdsTab finds it for the next window.
// FillAdsList reads the check box itself.
void TfProperties::cbAdsSystemChange() {
  Settings.SystemAttributes = cbAdsSystem->isChecked();
  FillAdsList(true);
}

// The pane, its menu row and the actions are available only for exactly one stream with a valid
// tag. Any other selection closes the pane.
void TfProperties::UpdateAdsViewer() {
  const std::vector<int32_t> sel = fvAds->SelectedItems();
  const bool one = sel.size() == 1 && sel[0] >= 0 && static_cast<size_t>(sel[0]) < FAds.size();
  if (one) {
    const TADS& s = FAds[static_cast<size_t>(sel[0])];
    const TDriveInfo* r = FPropertiesInfo.DriveInfo;
    // Sector positions only mean something for the data itself.
    bhADS->SetBytesPerSector(s.aType == 0x80 && r ? r->BytesPerSector : 0);
    // Only the length is handed over. The selection must already be the new one, because
    // ReadAdsBuffer looks it up again for each block.
    bhADS->OpenBuf(s.aSize, true);
    bhADS->show();
  } else {
    bhADS->hide();
    bhADS->Close(true);
  }
  actAdsSave->setEnabled(one);
  // Going to a position also needs the hook that asks for it.
  actAdsGoTo->setEnabled(one && static_cast<bool>(PropertiesHooks().GoTo));
  laAdsMenu->setVisible(one);
}

// Serves the byte pane. On failure it returns false with read at 0 and leaves dest alone.
bool TfProperties::ReadAdsBuffer(uint8_t* dest, int32_t count, int32_t& read, int64_t pos) {
  read = 0;
  const std::vector<int32_t> sel = fvAds->SelectedItems();
  TFile* f = GetFile();
  if (sel.empty() || count <= 0 || !dest || !f || !General) return false;
  // If the tag no longer lies in FAds, the end of the request serves as the stream size, so the
  // whole block counts as inside: position 4096 and count 512 give 4608.
  const int64_t size =
      (static_cast<size_t>(sel[0]) < FAds.size()) ? FAds[static_cast<size_t>(sel[0])].aSize : pos + count;
  // What could not be read is zeros in the buffer, never the previous bytes,
  // and the pane marks it as not read.
  std::vector<uint8_t> bytes;
  const TByteRanges lost = ReadFileBytes(bytes, *f, sel[0], pos, count, size);
  // Copies count bytes whatever could be read, so this relies on ReadFileBytes returning at least
  // that many.
  std::memcpy(dest, bytes.data(), static_cast<size_t>(count));
  for (const auto& [a, b] : lost) bhADS->MarkUnread(a, b);
  // Lost ranges still count as read; the pane learns about them only through MarkUnread.
  read = count;
  return read > 0;
}

// Does nothing unless the streams tab is in front and the pane is open, since the positions refer
// to the stream shown there.
void TfProperties::actAdsGoToExecute() {
  if (!isVisible() || tcMain->currentWidget() != tiAds || bhADS->isHidden() || !PropertiesHooks().GoTo) return;
  int64_t position = 0;
  int type = 0, offset = 0;
  // The hook fills in the three values; false leaves the pane where it is.
  if (!PropertiesHooks().GoTo(position, type, offset)) return;
  // An offset of 0 makes the position absolute. Type 1 counts in sectors, 2 in lines, and any
  // other value in bytes.
  const bool absolute = offset == 0;
  if (type == 1)
    bhADS->GoToSector(position, absolute);
  else if (type == 2)
    bhADS->GoToLine(position, absolute);
  else
    bhADS->GoToByte(position, absolute);
}

// Checks the selection again itself rather than relying on the caller. True means that the whole
// stream was written with no damage.
bool TfProperties::SaveAds(const std::string& fileName, std::string& why) {
  const std::vector<int32_t> sel = fvAds->SelectedItems();
  TFile* f = GetFile();
  if (sel.size() != 1 || !f || !General || sel[0] < 0 || static_cast<size_t>(sel[0]) >= FAds.size()) {
    why = "the stream is no longer listed";
    return false;
  }
  const TADS& s = FAds[static_cast<size_t>(sel[0])];
  if (!General->Recovery(*f, fileName, sel[0], s.aSize, 0, 0)) {
    // The reason stays empty when no system error was recorded, and the caller's message copes
    // with that.
    if (General->LastRecoveryError != 0) why = std::strerror(General->LastRecoveryError);
    return false;
  }
  // A stream with bytes that could not be read is kept marked as partial,
  // never reported as saved.
  if (General->LastRecoveryDamage > 0) {
    why = FormatNumber(General->LastRecoveryDamage) + " bytes could not be read";
    return false;
  }
  return true;
}

// Returns an empty name unless exactly one valid stream is selected. A nameless system stream is
// called by its type.
QString TfProperties::SuggestedStreamFileName() const {
  const std::vector<int32_t> sel = fvAds->SelectedItems();
  const TFile* f = const_cast<TfProperties*>(this)->GetFile();
  if (sel.size() != 1 || !f || sel[0] < 0 || static_cast<size_t>(sel[0]) >= FAds.size()) return {};
  const TADS& s = FAds[static_cast<size_t>(sel[0])];
  // Named as the save beside the file names a stream: the file's name, a
  // colon and the stream's; the file's unnamed data is the file's name.
  const std::string stream = !s.Name.empty() ? s.Name : s.IsSystem ? s.sType : std::string();
  // The two parts go through SafeFileName separately, so the colon between them is not exposed to
  // it. For report.txt, a stream "note" gives "report.txt:note" and the unnamed data gives
  // "report.txt".
  std::string name = SafeFileName(f->FileInfo.strName);
  if (!stream.empty()) name += ":" + SafeFileName(stream);
  return QString::fromStdString(name);
}

void TfProperties::actAdsSaveExecute() {
  // Clears the shared running flag on each way out, early returns included. It runs at the end of
  // the method, so the flag can still be tested after the save.
  const ViewKit::TAtExit done([] { RecoveryRunning = false; });
  if (tcMain->currentWidget() != tiAds || fvAds->SelectedItems().size() != 1) return;
  const QString filter = TextOf("s_Properties", 40).isEmpty() ? QStringLiteral("All files (*)")
                                                               : TextOf("s_Properties", 40);
  // The filter is given as "text|pattern" pairs.
  const QStringList parts = filter.split(QLatin1Char('|'));
  QStringList filters;
  // "Text|*.txt;*.log" becomes "Text (*.txt *.log)", the form Qt expects. A last part without a
  // partner is dropped.
  for (int i = 0; i + 1 < parts.size(); i += 2)
    filters << QStringLiteral("%1 (%2)").arg(parts[i], QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' ')));
  // A filter without any bar yields no pairs and is used as it stands, as with the fallback text
  // above.
  if (filters.isEmpty()) filters << filter;
  const QString suggested = SuggestedStreamFileName();
  QString name;
  if (PropertiesHooks().AskStreamFileName) {
    name = PropertiesHooks().AskStreamFileName(this, filters.join(QStringLiteral(";;")), suggested);
  } else {
    QFileDialog dialog(this);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters(filters);
    dialog.selectFile(suggested);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) name = dialog.selectedFiles().first();
  }
  // An empty name means that the choice was cancelled.
  if (name.isEmpty()) return;
  RecoveryRunning = true;
  bool ok = false;
  std::string why;
  const std::string target = name.toStdString();
  // The save's edge: what the reading or the writing throws is the reason
  // the message gives.
  const auto run = [this, &ok, &why, target] {
    try {
      ok = SaveAds(target, why);
    } catch (const std::exception& e) {
      ok = false;
      why = e.what();
    }
  };
  // Cancelling only clears the flag. The test after the save reads the same flag to tell a
  // cancelled save from a failed one.
  const auto cancel = [] {
    RecoveryRunning = false;
    ApplicationProcessMessages(true);
  };
  // run writes to ok and why on this stack frame, and they are read right after, so
  // RunWithProgress must not return before run has ended.
  if (PropertiesHooks().RunWithProgress)
    PropertiesHooks().RunWithProgress(this, TextOf("s_Properties", 45), run, cancel);
  else
    run();
  // A cancelled save says nothing; a failed one (a full disk, a short
  // write, a folder that cannot be written) must not read as saved.
  if (RecoveryRunning) {
    if (ok)
      ShowMessage(TextOf("s_Properties", 46), mtInformation, {mbOK});
    else
      ShowMessage(FormatText(TextOf("s_PropertiesCheck", 3), {name}) +
                      (why.empty() ? QString() : QStringLiteral("\n") + QString::fromStdString(why)),
                  mtError, {mbOK});
  }
}
