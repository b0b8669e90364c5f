// The volume tab and the physical-disk tab of the properties window.
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

#include "engine/e_uDrives.h"
#include "engine/e_uIcons.h"
#include "engine/uFunctionsUser.h"
#include "kit/uLanguage.h"
#include "kit/uUIHelpers.h"
#include "views/inner/uViewKit.h"
#include "views/uFileView.h"
#include "views/uProperties.h"
#include "views/uPropertiesLayout.h"

namespace {

// The widest piece of the text that a word-wrapped label cannot break: a
// path of no spaces or hyphens is one such piece whatever its length.
int WidestUnbreakable(const QString& text, const QFont& font) {
  qreal widest = 0;
  // QTextLayout lays out a single paragraph and does not break at '\n', so each line of the text
  // is measured by itself and the widest one wins.
  for (const QString& line : text.split('\n')) {
    QTextLayout layout(line, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    // Laid out at no width, each line holds one unbreakable piece; a line
    // holds at least one character, so the walk ends.
    for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine()) {
      l.setLineWidth(0);
      widest = std::max(widest, l.naturalTextWidth());
    }
    layout.endLayout();
  }
  // Rounded up, since a field even a fraction of a pixel narrower than the piece would cut it.
  return static_cast<int>(std::ceil(widest));
}

// A drive's notes, one a line, the row shown only when there are some. They
// name members and parents by their paths, which a label wraps only at
// spaces and hyphens and cuts at its edge: the field is made wide enough
// for the widest path, so the window widens to show each whole, as far as
// the screen allows.
void ShowNotes(QLabel* edit, QLabel* label, const std::string& drive) {
  std::string notes;
  if (Drives)
    for (const std::string& n : Drives->OpenNotesOf(drive)) notes += (notes.empty() ? "" : "\n") + n;
  edit->setText(Q(notes));
  edit->setToolTip(Q(notes));
  // The label keeps its margin on both sides of the text, hence twice the margin. Without notes
  // the width is 0.
  int wide = notes.empty() ? 0 : WidestUnbreakable(edit->text(), edit->font()) + 2 * edit->margin();
  // The cap is three quarters of the usable screen width: on 1920 pixels the field asks for at
  // most 1440. Whatever is then cut can still be read in the tooltip.
  if (const QScreen* screen = edit->screen()) wide = std::min(wide, screen->availableGeometry().width() * 3 / 4);
  // Set on every call, also to 0, because the disk tab reuses the same label for one disk after
  // another: a short note must not keep the width that a longer one needed.
  edit->setMinimumWidth(std::max(wide, 0));
  edit->setVisible(!notes.empty());
  label->setVisible(!notes.empty());
}

// Sort column and direction of the volume list. They stand outside the window object, so the
// chosen order outlives a closed window and the next one starts with it. The direction is a factor
// on the comparison's result.
int32_t volumesSortColumn = 0;
int32_t volumesSortDirection = 1;


// Refills a box without its change signal, so the handlers neither see a half-filled list nor take
// the filling for a user's edit. In return the caller must refresh whatever depends on the box:
// the read-only twins and the cluster size. A selected index of -1 leaves nothing chosen.
void FillNumberBox(QComboBox* box, const props::TNumberItems& items) {
  QSignalBlocker block(box);
  box->clear();
  // The plain number travels as item data, so later arithmetic never has to parse the formatted
  // text.
  for (int64_t v : items.Values) box->addItem(v == 0 ? QStringLiteral("0") : Q(FormatNumber(v)), QVariant::fromValue<qlonglong>(v));
  box->setCurrentIndex(items.Selected);
}

// Made without a parent; they get one when propsui::AddControls puts them into a row.
QComboBox* MakeBox() { return new QComboBox(); }
QLineEdit* MakeEdit() { return new QLineEdit(); }

}  // namespace

// Builds the volume tab once, with no drive data. Each value the user may correct gets two
// controls in one row, an editable one and a read-only twin, and FillHardDrive decides which of
// them shows. Row 0 holds the icon and the name; the helpers move the row number on from 1.
void TfProperties::BuildHardTab() {
  auto* g = new QGridLayout(tiHardDrive);
  imgHardIcon = new QLabel(tiHardDrive);
  imgHardIcon->setFixedSize(48, 48);
  g->addWidget(imgHardIcon, 0, 0);
  edHardName = propsui::MakeText(tiHardDrive);
  g->addWidget(edHardName, 0, 1);
  int row = 1;
  edHardType = propsui::AddRow(g, row, TextOf("s_Properties", 2));
  edHardSize = propsui::AddRow(g, row, TextOf("s_Properties", 9));
  imgHardUsed = new QLabel();
  imgHardUsed->setFixedHeight(16);
  edHardUsed = propsui::MakeText(nullptr);
  propsui::AddControls(g, row, TextOf("s_Properties", 3), {imgHardUsed, edHardUsed});
  edHardFree = propsui::AddRow(g, row, TextOf("s_Properties", 5));

  cmbHardFileSystem = MakeBox();
  edHardFileSystemReadOnly = propsui::MakeText(nullptr);
  propsui::AddControls(g, row, TextOf("s_Properties", 7), {cmbHardFileSystem, edHardFileSystemReadOnly});
  edHardFirstSector = MakeEdit();
  edHardFirstSectorReadOnly = propsui::MakeText(nullptr);
  propsui::AddControls(g, row, TextOf("s_Properties", 15), {edHardFirstSector, edHardFirstSectorReadOnly});
  edHardSectorsCount = MakeEdit();
  edHardSectorsCountReadOnly = propsui::MakeText(nullptr);
  propsui::AddControls(g, row, TextOf("s_Properties", 16), {edHardSectorsCount, edHardSectorsCountReadOnly});
  cmbHardBytesPerSector = MakeBox();
  edHardBytesPerSectorReadOnly = propsui::MakeText(nullptr);
  propsui::AddControls(g, row, TextOf("s_Properties", 18), {cmbHardBytesPerSector, edHardBytesPerSectorReadOnly});
  cmbHardSectorsPerCluster = MakeBox();
  edHardSectorsPerClusterReadOnly = propsui::MakeText(nullptr);
  // The captions of this row and the next are kept in fields, because cmbHardFileSystemChange
  // rewords them and FillHardDrive hides them for a drive without clusters.
  lblHardSectorsPerCluster = propsui::AddControls(g, row, TextOf("s_Properties", 17),
                                                  {cmbHardSectorsPerCluster, edHardSectorsPerClusterReadOnly});
  edHardClusterSize = propsui::AddRow(g, row, TextOf("s_Properties", 19), &lblHardClusterSize);
  edHardNotes = propsui::AddNotesRow(g, row, TextOf("s_Properties", 63), &lblHardNotes);
  // Set once, here: this text takes the bar's place whenever the usage can't be drawn, and it is
  // the same string the free-space field shows for a negative free size.
  edHardUsed->setText(TextOf("s_Properties", 4));
  g->setRowStretch(row, 1);
  g->setColumnStretch(1, 1);

  // The window watches these two number fields, so its eventFilter gets their events before the
  // fields do.
  for (QLineEdit* e : {edHardFirstSector, edHardSectorsCount}) e->installEventFilter(this);
  connect(cmbHardFileSystem, &QComboBox::currentIndexChanged, this, [this](int) { cmbHardFileSystemChange(); });
  for (QComboBox* b : {cmbHardBytesPerSector, cmbHardSectorsPerCluster})
    connect(b, &QComboBox::currentIndexChanged, this, [this](int) { cmbHardClusterChange(); });
}

// Shows the drive's record in the volume tab. The order counts: the registry first completes the
// record, then the editable controls are filled from it, then the read-only twins copy their
// texts, and the cluster size is worked out last from the two filled boxes.
void TfProperties::FillHardDrive(bool) {
  PDriveInfo r = FPropertiesInfo.DriveInfo;
  if (!r) return;
  btnReset->setVisible(FCanEdit);
  // The readers may complete what the partition table left open.
  if (Drives) Drives->GetInfo(r, false, false);
  // Asked only after GetInfo, which may have changed the record this answer depends on.
  const bool clusters = props::HasClusterRow(*r);
  AddCaption(tiHardDrive, FormatText(TextOf("s_Properties", 0), {Q(r->Caption)}));
  const QImage icon = ViewKit::IconBitmap(r->DriveIcon, 48);
  imgHardIcon->setPixmap(icon.isNull() ? QPixmap() : QPixmap::fromImage(icon));
  edHardName->setText(Q(TDrives::GetVolumeName(r)));
  edHardType->setText(Drives ? Q(Drives->GetDriveTypeCaption(r)) : QString());

  {
    // Clearing and adding would fire the change handler on a partial list; it is called once by
    // hand after the block instead.
    QSignalBlocker block(cmbHardFileSystem);
    cmbHardFileSystem->clear();
    // The unknown system is offered only while the record itself has it, so a drive with a known
    // system can't be set to unknown. Its item data is a literal 0, which must stay equal to
    // fsUnknown for findData below to find it.
    if (r->FileSystem == fsUnknown)
      cmbHardFileSystem->addItem(Q(TDrives::GetSystemNameBySystem(fsUnknown, true)), 0);
    for (int f = fsFAT12; f < static_cast<int>(FileSystemCount()); ++f)
      cmbHardFileSystem->addItem(Q(TDrives::GetSystemNameBySystem(static_cast<TFileSystem>(f), true)), f);
    // Looked up by the enum value in the item data, not by position, since the optional first
    // entry shifts the rows by one.
    cmbHardFileSystem->setCurrentIndex(cmbHardFileSystem->findData(static_cast<int>(r->FileSystem)));
  }
  cmbHardFileSystemChange();

  const int64_t size = Drives ? Drives->GetSize(r) : 0;
  const int64_t free = r->aFreeSize;
  edHardSize->setText(Q(SizeToTextWithBytes(size)));
  // A bar needs a size above zero to divide by and a free size from 0 up to that size, which keeps
  // the fraction between 0 and 1. A free size larger than the drive is still shown as text, only
  // without a bar.
  const bool usage = size > 0 && free >= 0 && size >= free;
  if (free < 0) {
    edHardFree->setText(TextOf("s_Properties", 4));
  } else {
    edHardFree->setText(Q(SizeToTextWithBytes(free)));
    if (usage) {
      QImage bar(160, 16, QImage::Format_ARGB32_Premultiplied);
      bar.fill(Qt::transparent);
      QPainter p(&bar);
      // This is the free share, while the tooltip gives the used one: with 50 GB free of 200 GB
      // the fraction is 0.25 and the tooltip reads 75%.
      const double fraction = static_cast<double>(free) / static_cast<double>(size);
      DrawUsageBar(p, QRectF(0, 0, bar.width(), bar.height()), fraction);
      // The painter is closed before the image is turned into a pixmap, so the drawing is complete
      // by then.
      p.end();
      imgHardUsed->setPixmap(QPixmap::fromImage(bar));
      imgHardUsed->setToolTip(QStringLiteral("%1%").arg(std::lround((1 - fraction) * 100)));
    }
  }
  // The bar and the replacement text share a row, and exactly one of them shows.
  imgHardUsed->setVisible(usage);
  edHardUsed->setVisible(!usage);

  edHardFirstSector->setText(Q(FormatNumber(r->FirstSector)));
  edHardSectorsCount->setText(Q(FormatNumber(r->SectorsCount)));
  FillNumberBox(cmbHardBytesPerSector, props::NumberItems(props::OfferedBytesPerSector(), r->BytesPerSector));
  cmbHardSectorsPerCluster->clear();
  if (TDrives::HaveClustersOrBlocks(r->FileSystem)) {
    int64_t v = 0;
    // Without a sector size a block file system has no sectors per block:
    // the box then offers the values with none chosen.
    if (props::CurrentSectorsPerCluster(*r, v))
      FillNumberBox(cmbHardSectorsPerCluster, props::NumberItems(props::OfferedSectorsPerCluster(), v));
    else
      FillNumberBox(cmbHardSectorsPerCluster, {{props::OfferedSectorsPerCluster().begin(),
                                                props::OfferedSectorsPerCluster().end()}, -1});
  }

  // Editable controls or their read-only twins.
  for (QWidget* w : {static_cast<QWidget*>(cmbHardFileSystem), static_cast<QWidget*>(edHardFirstSector),
                     static_cast<QWidget*>(edHardSectorsCount), static_cast<QWidget*>(cmbHardBytesPerSector)})
    w->setVisible(FCanEdit);
  for (QWidget* w : {edHardFileSystemReadOnly, edHardFirstSectorReadOnly, edHardSectorsCountReadOnly,
                     edHardBytesPerSectorReadOnly})
    w->setVisible(!FCanEdit);
  lblHardSectorsPerCluster->setVisible(clusters);
  lblHardClusterSize->setVisible(clusters);
  edHardClusterSize->setVisible(clusters);
  cmbHardSectorsPerCluster->setVisible(clusters && FCanEdit);
  edHardSectorsPerClusterReadOnly->setVisible(clusters && !FCanEdit);
  // The two controls sit in a holder widget; hiding only them would leave the empty holder in the
  // row.
  cmbHardSectorsPerCluster->parentWidget()->setVisible(clusters);

  // The twins take the texts of the controls, hidden or not, so both forms show the same
  // formatting. A box with nothing chosen gives an empty twin.
  edHardFileSystemReadOnly->setText(cmbHardFileSystem->currentText());
  edHardFirstSectorReadOnly->setText(edHardFirstSector->text());
  edHardSectorsCountReadOnly->setText(edHardSectorsCount->text());
  edHardBytesPerSectorReadOnly->setText(cmbHardBytesPerSector->currentText());
  edHardSectorsPerClusterReadOnly->setText(cmbHardSectorsPerCluster->currentText());
  // With a disk page the notes stand there, once.
  if (FPhysicalDrives.empty()) {
    // FPhysicalDrives has to be settled before this method runs, as it decides which tab carries
    // the notes.
    ShowNotes(edHardNotes, lblHardNotes, r->Drive);
  } else {
    edHardNotes->hide();
    lblHardNotes->hide();
  }
  // The boxes were filled with their signals blocked, so the cluster size is computed here. The
  // call also raises FPropertiesChanged, as a user's choice does; code that wants the flag down
  // after a fill must lower it afterwards.
  cmbHardClusterChange();
}

void TfProperties::cmbHardClusterChange() {
  // Both factors must be chosen, for an empty choice would read as 0. With 512 bytes per sector
  // and 8 sectors the field shows the text for 4096 bytes.
  if (cmbHardBytesPerSector->currentIndex() >= 0 && cmbHardSectorsPerCluster->currentIndex() >= 0) {
    const int64_t bytes = cmbHardBytesPerSector->currentData().toLongLong() *
                          cmbHardSectorsPerCluster->currentData().toLongLong();
    edHardClusterSize->setText(Q(SizeToTextWithBytes(bytes)));
  } else {
    edHardClusterSize->clear();
  }
  FPropertiesChanged = true;
}

// Switches the captions of the two cluster rows between the block wording (60, 61) and the cluster
// wording (17, 19) for the chosen system. The numbers and the visibility of the rows stay as
// FillHardDrive set them from the record.
void TfProperties::cmbHardFileSystemChange() {
  const int i = cmbHardFileSystem->currentIndex();
  const bool blocks = i >= 0 && TDrives::HaveBlocks(static_cast<TFileSystem>(cmbHardFileSystem->currentData().toInt()));
  lblHardSectorsPerCluster->setText(TextOf("s_Properties", blocks ? 60 : 17));
  lblHardClusterSize->setText(TextOf("s_Properties", blocks ? 61 : 19));
}

// ---- physical disk ---------------------------------------------------------------------

void TfProperties::BuildPhysicalTab() {
  auto* g = new QGridLayout(tiPhysicalDrive);
  imgPhysicalIcon = new QLabel(tiPhysicalDrive);
  imgPhysicalIcon->setFixedSize(48, 48);
  g->addWidget(imgPhysicalIcon, 0, 0);
  // The box and the text field share this cell; FillPhysicalDrives shows the box for several disks
  // and the text otherwise.
  auto* nameBox = new QWidget(tiPhysicalDrive);
  auto* h = new QHBoxLayout(nameBox);
  h->setContentsMargins(0, 0, 0, 0);
  cmbPhysicalName = new QComboBox(nameBox);
  edPhysicalName = propsui::MakeText(nameBox);
  h->addWidget(cmbPhysicalName, 1);
  h->addWidget(edPhysicalName, 1);
  g->addWidget(nameBox, 0, 1);
  int row = 1;
  edPhysicalType = propsui::AddRow(g, row, TextOf("s_Properties", 2));
  edPhysicalSize = propsui::AddRow(g, row, TextOf("s_Properties", 9));
  edPhysicalSectorsCount = MakeEdit();
  edPhysicalSectorsCountReadOnly = propsui::MakeText(nullptr);
  propsui::AddControls(g, row, TextOf("s_Properties", 16), {edPhysicalSectorsCount, edPhysicalSectorsCountReadOnly});
  cmbPhysicalBytesPerSector = MakeBox();
  edPhysicalBytesPerSectorReadOnly = propsui::MakeText(nullptr);
  propsui::AddControls(g, row, TextOf("s_Properties", 18), {cmbPhysicalBytesPerSector, edPhysicalBytesPerSectorReadOnly});
  edPhysicalSerialNumber = propsui::AddRow(g, row, TextOf("s_Properties", 24));
  edPhysicalNotes = propsui::AddNotesRow(g, row, TextOf("s_Properties", 63), &lblPhysicalNotes);
  lblPhysicalDrives = new QLabel(TextOf("s_Properties", 20), tiPhysicalDrive);
  g->addWidget(lblPhysicalDrives, row++, 0, 1, 2);
  fvPhysicalDrives = new TFileView(tiPhysicalDrive);
  g->addWidget(fvPhysicalDrives, row, 0, 1, 2);
  g->setRowStretch(row, 1);
  g->setColumnStretch(1, 1);
  propsui::SetupDetailsList(fvPhysicalDrives, {{210, Qt::AlignLeft, TextOf("s_Properties", 21)},
                                               {100, Qt::AlignRight, TextOf("s_Properties", 22)}});
  fvPhysicalDrives->SetShowIcons(true);
  // Item tags are indices of PhysicalVolumes.
  const auto volumeAt = [this](int32_t tag) -> const TDriveInfo* {
    const auto& v = FPropertiesInfo.PhysicalVolumes;
    // A tag outside the list gives nullptr, which the callbacks below answer with no text or a
    // substitute icon.
    return tag >= 0 && static_cast<size_t>(tag) < v.size() ? v[static_cast<size_t>(tag)] : nullptr;
  };
  fvPhysicalDrives->OnGetData = [volumeAt](int32_t tag, int32_t column, bool&, QString& text) {
    const TDriveInfo* d = volumeAt(tag);
    if (!d) return;
    text = column == 0 ? Q(d->Caption) : Q(SizeToText(Drives ? Drives->GetSize(d) : 0));
  };
  fvPhysicalDrives->OnGetImageIndex = [volumeAt](int32_t tag) {
    const TDriveInfo* d = volumeAt(tag);
    return d ? d->DriveIcon : StandardIcons.DiskDeleted;
  };
  fvPhysicalDrives->OnCompare = [this](int32_t a, int32_t b, bool) {
    const auto& v = FPropertiesInfo.PhysicalVolumes;
    // The tags are positions in PhysicalVolumes, but the comparison works on registry numbers, so
    // both are translated first; -1 stands for a volume that can't be looked up.
    const int32_t na = Drives && a >= 0 && static_cast<size_t>(a) < v.size() ? Drives->IndexOf(v[size_t(a)]) : -1;
    const int32_t nb = Drives && b >= 0 && static_cast<size_t>(b) < v.size() ? Drives->IndexOf(v[size_t(b)]) : -1;
    return propsui::CompareDrives(na, nb, volumesSortColumn) * volumesSortDirection;
  };
  fvPhysicalDrives->OnColumnClick = [this](int32_t column) {
    // The sort state must change before Sort, because OnCompare reads it during the sort.
    propsui::ClickSortColumn(volumesSortColumn, volumesSortDirection, column);
    fvPhysicalDrives->Sort(true);
  };
  edPhysicalSectorsCount->installEventFilter(this);
  connect(cmbPhysicalName, &QComboBox::currentIndexChanged, this, [this](int i) {
    // Box rows follow the order of FPhysicalDrives, so the row is the index. The range check also
    // drops the -1 of an empty box.
    if (i >= 0 && i < static_cast<int>(FPhysicalDrives.size())) FillPhysicalDrive(FPhysicalDrives[size_t(i)]);
  });
  connect(cmbPhysicalBytesPerSector, &QComboBox::currentIndexChanged, this, [this](int) {
    edPhysicalBytesPerSectorReadOnly->setText(cmbPhysicalBytesPerSector->currentText());
    FPropertiesChanged = true;
  });
}

// Prepares the disk tab for all disks behind the object, then shows the first; the name box brings
// up the others through FillPhysicalDrive.
void TfProperties::FillPhysicalDrives() {
  btnReset->setVisible(FCanEdit);
  // Only a single disk can be edited. With two disks the read-only twins show even when FCanEdit
  // is set.
  const bool editable = FCanEdit && FPhysicalDrives.size() == 1;
  edPhysicalSectorsCount->setVisible(editable);
  cmbPhysicalBytesPerSector->setVisible(editable);
  edPhysicalSectorsCountReadOnly->setVisible(!editable);
  edPhysicalBytesPerSectorReadOnly->setVisible(!editable);
  {
    // An empty combo box selects the first item it is given, which would already run
    // FillPhysicalDrive; blocked, the fill happens just once, at the end.
    QSignalBlocker block(cmbPhysicalName);
    cmbPhysicalName->clear();
    for (PDriveInfo d : FPhysicalDrives) cmbPhysicalName->addItem(Q(TDrives::GetVolumeName(d)));
    cmbPhysicalName->setCurrentIndex(FPhysicalDrives.empty() ? -1 : 0);
  }
  edPhysicalName->setVisible(FPhysicalDrives.size() < 2);
  cmbPhysicalName->setVisible(FPhysicalDrives.size() > 1);
  if (!FPhysicalDrives.empty()) FillPhysicalDrive(FPhysicalDrives.front());
}

// Shows one disk, called for the first fill and again whenever another name is picked, so it must
// reset everything the previous disk left: the texts, the notes row and the visibility of the
// volume list.
void TfProperties::FillPhysicalDrive(PDriveInfo d) {
  if (!d) return;
  AddCaption(tiPhysicalDrive, FormatText(TextOf("s_Properties", 0), {Q(d->Caption)}));
  edPhysicalName->setText(Q(TDrives::GetVolumeName(d)));
  const QImage icon = ViewKit::IconBitmap(d->DriveIcon, 48);
  imgPhysicalIcon->setPixmap(icon.isNull() ? QPixmap() : QPixmap::fromImage(icon));
  edPhysicalType->setText(Drives ? Q(Drives->GetDriveTypeCaption(d)) : QString());
  edPhysicalSize->setText(Q(SizeToTextWithBytes(Drives ? Drives->GetSize(d) : 0)));
  edPhysicalSectorsCount->setText(Q(FormatNumber(d->SectorsCount)));
  FillNumberBox(cmbPhysicalBytesPerSector, props::NumberItems(props::OfferedBytesPerSector(), d->BytesPerSector));
  edPhysicalSectorsCountReadOnly->setText(edPhysicalSectorsCount->text());
  // Copied by hand, since FillNumberBox kept the box from signalling the handler that otherwise
  // updates this twin.
  edPhysicalBytesPerSectorReadOnly->setText(cmbPhysicalBytesPerSector->currentText());
  edPhysicalSerialNumber->setText(d->Serial.empty() ? TextOf("s_Properties", 4) : Q(d->Serial));
  ShowNotes(edPhysicalNotes, lblPhysicalNotes, d->Drive);
  // A mounted drive gets no volume list. For other drives the list is shown again explicitly
  // below, as an earlier mounted one may have hidden it.
  if (TDrives::IsMounted(d)) {
    lblPhysicalDrives->hide();
    fvPhysicalDrives->hide();
    return;
  }
  // A reference on purpose: the list's callbacks look their tags up in
  // FPropertiesInfo.PhysicalVolumes, so volumes found here must land there. Volumes the info
  // already holds are kept and no search is made.
  auto& volumes = FPropertiesInfo.PhysicalVolumes;
  if (volumes.empty() && Drives) {
    for (int32_t n : Drives->GetPhysicalDriveVolumes(d, false)) {
      PDriveInfo v = Drives->Get(n);
      // Left out are numbers without a record, entries for unallocated space and hidden drives.
      if (!v || v->ReceivedType == rtByUnallocatedSpace || TDrives::IsHidden(v)) continue;
      volumes.push_back(v);
    }
  }
  fvPhysicalDrives->DeleteGroups();
  fvPhysicalDrives->AddGroup(0, QString());
  std::vector<int32_t> tags;
  // Three volumes get the tags 0, 1 and 2. Sorting rearranges only the view; reordering the vector
  // itself while the list shows would make the tags point to other volumes.
  for (size_t i = 0; i < volumes.size(); ++i) tags.push_back(static_cast<int32_t>(i));
  fvPhysicalDrives->AddItems(tags, 0);
  fvPhysicalDrives->Sort(true);
  fvPhysicalDrives->Update();
  lblPhysicalDrives->show();
  fvPhysicalDrives->show();
}
