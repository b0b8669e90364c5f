/*
 * Offers the filters for size, date and picture type, and decides for the engine and the result
 * page which files pass. The type table is turned into a list, the list into a checkable tree of
 * two groups, and the tree's tags lead back to the list. PostInfo copies the controls into stored
 * options, and CanFileBeAdded tests files against that copy, so it must run before a changed
 * choice counts. The broader tests used during the analysis look only at the list of offered types
 * and ignore the user's choices. The tree is first filled by PrepareInfo, while the list is there
 * from construction on.
 */
#include "shell/uMasterAnalyseOptions.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QRadioButton>
#include <QToolButton>
#include <QScopeGuard>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>

#include "engine/e_uFiles.h"
#include "engine/e_uIcons.h"
#include "preview/uPreviewEngine.h"
#include "kit/uControls.h"
#include "kit/uLanguage.h"
#include "views/inner/uViewKit.h"
#include "views/uTreeView.h"

namespace {

// Used on both sides of every extension comparison here, so case never matters. The cast to
// unsigned char is needed because toupper is undefined for negative values, which bytes above 127
// can be where char is signed.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The extension of a file name with its dot ("" when it has none).
std::string DotExtension(const std::string& name) {
  // Only the last dot counts: "a.tar.gz" gives ".gz" and ".jpg" gives ".jpg". A dot at the very
  // end gives "", so a result that is not empty has at least two characters.
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot + 1 >= name.size()) return {};
  // A separator after the dot means that the dot belongs to a folder: "dir.old/photo" has no
  // extension.
  if (name.find_first_of("/\\", dot) != std::string::npos) return {};
  return name.substr(dot);
}

// One offered type. The group is the position of its parent among the tree's groups, 0 for images
// and 1 for RAW, and the extension is written without a dot.
struct TTypeRow {
  int group;
  const char* ext;
  const char* caption;
};

// The types the page offers, images first, then RAW photos.
constexpr TTypeRow kTypes[] = {
    {0, "BW", "Silicon Graphics image file (*.bw)"},
    {0, "BMP", "Windows OS/2 Bitmap Graphics (*.bmp)"},
    {0, "CEL", "Autodesk Animator Cel (*.cel)"},
    {0, "CUT", "Dr. Halo Bitmap (*.cut)"},
    {0, "DIB", "Device Independent Bitmap (*.dib)"},
    {0, "EMF", "Enhanced Windows Metafile (*.emf)"},
    {0, "FAX", "Fax Image (*.fax)"},
    {0, "GIF", "Graphics Interchange Format (*.gif)"},
    {0, "ICB", "Truevision Targa Image (*.icb)"},
    {0, "ICO", "Windows Icon (*.ico)"},
    {0, "JPE", "JPEG Image (*.jpe)"},
    {0, "JPEG", "JPEG Image (*.jpeg)"},
    {0, "JPG", "JPEG Image (*.jpg)"},
    {0, "PAL", "Compressed File (*.pal)"},
    {0, "PBM", "Portable Bitmap Image (*.pbm)"},
    {0, "PCC", "PC Paintbrush Image (*.pcc)"},
    {0, "PCD", "Kodak Photo CD Image (*.pcd)"},
    {0, "PCX", "PC Paintbrush Bitmap Image (*.pcx)"},
    {0, "PDD", "Adobe PhotoDeluxe Image (*.pdd)"},
    {0, "PGM", "Portable Graymap Image (*.pgm)"},
    {0, "PIC", "PICT Image (*.pic)"},
    {0, "PNG", "Portable Network Graphics (*.png)"},
    {0, "PPM", "Portable Pixmap Image (*.ppm)"},
    {0, "PSD", "Adobe Photoshop Document (*.psd)"},
    {0, "PSP", "Paint Shop Pro Image (*.psp)"},
    {0, "RGB", "Silicon Graphics RGB Image (*.rgb)"},
    {0, "RGBA", "Silicon Graphics RGBA Image (*.rgba)"},
    {0, "RLA", "Wavefront RLA Image (*.rla)"},
    {0, "RLE", "Run Length Encoded Bitmap (*.rle)"},
    {0, "RPF", "Rich Pixel Format Image (*.rpf)"},
    {0, "SCR", "Screen Saver (*.scr)"},
    {0, "SGI", "Silicon Graphics Image (*.sgi)"},
    {0, "TGA", "Truevision Targa Image (*.tga)"},
    {0, "TIF", "Tagged Image Format File (*.tif)"},
    {0, "TIFF", "Tagged Image Format File (*.tiff)"},
    {0, "VDA", "Truevision Targa Image (*.vda)"},
    {0, "VST", "Truevision Targa Image (*.vst)"},
    {0, "WIN", "Truevision Targa Image (*.win)"},
    {0, "WMF", "Windows Metafile (*.wmf)"},
    {1, "032", "Apple II RAW Image File (*.032)"},
    {1, "3FR", "Hasselblad RAW Image (*.3fr)"},
    {1, "ARW", "Sony Alpha RAW Image (*.arw)"},
    {1, "BAY", "Casio RAW Image (*.bay)"},
    {1, "BMQ", "Re-Volt Texture File (*.bmq)"},
    {1, "CR2", "Canon Raw Image Format (*.cr2)"},
    {1, "CRW", "Canon RAW Image (*.crw)"},
    {1, "CS1", "Sinar CaptureShop RAW Image (*.cs1)"},
    {1, "DC2", "Kodak DC25 RAW Image (*.dc2)"},
    {1, "DCR", "Kodak RAW Image (*.dcr)"},
    {1, "DNG", "Adobe Digital Negative Format (*.dng)"},
    {1, "ERF", "Epson RAW Image (*.erf)"},
    {1, "FFF", "DefFax Fax Document (*.fff)"},
    {1, "K25", "Kodak DC25 RAW Image (*.k25)"},
    {1, "KDC", "Kodak Digital Camera RAW Image (*.kdc)"},
    {1, "MEF", "Mamiya RAW Image (*.mef)"},
    {1, "MOS", "Leaf Camera RAW Image (*.mos)"},
    {1, "MRW", "Minolta RAW Image (*.mrw)"},
    {1, "NEF", "Nikon Electronic Format RAW Image (*.nef)"},
    {1, "ORF", "Olympus RAW Image (*.orf)"},
    {1, "PEF", "Pentax Electronic RAW Image (*.pef)"},
    {1, "PXN", "Logitech RAW Image (*.pxn)"},
    {1, "QTK", "Apple QuickTake RAW Image (*.qtk)"},
    {1, "RAF", "Fujifilm RAW Image (*.raf)"},
    {1, "RAW", "RAW Image Data (*.raw)"},
    {1, "RDC", "Idrisi Raster Format Description (*.rdc)"},
    {1, "SR2", "Sony RAW Image (*.sr2)"},
    {1, "SRF", "Sony RAW Image (*.srf)"},
    {1, "X3F", "Sigma RAW Picture File (*.x3f)"},
};

QIcon IconOf(int32_t index) {
  // A missing bitmap becomes an empty icon, so the row is still shown, only without a picture.
  // BuildTree relies on this when it has no icon number and passes -1.
  const QImage img = ViewKit::IconBitmap(index, 16);
  return img.isNull() ? QIcon() : QIcon(QPixmap::fromImage(img));
}

// TDateTime (days since 30 December 1899) to its calendar day; invalid for
// values no calendar holds.
QDate DayOf(TDateTime value) {
  // The finite test and the bounds come before the conversion to a whole number, which would be
  // undefined for NaN or huge values.
  if (!std::isfinite(value) || value < -693593.0 || value > 2958466.0) return {};
  // The fraction is the time of day and is cut off: 25569.75 is 18:00 on 1 January 1970 and gives
  // that day. A stamp of 0 is a valid day here, 30 December 1899, not a missing one.
  return QDate(1899, 12, 30).addDays(static_cast<qint64>(std::floor(value)));
}

}  // namespace

bool IsPictureExtension(const std::string& ext) {
  // The preview's three picture lists: images, camera RAW and the stills the
  // media library decodes.
  std::string low = ext;
  // IsImageKey is asked in lower case and without the dot; CanFileBeAdded strips the dot before it
  // calls.
  for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return IsImageKey(low);
}

// Builds the controls, links them and fills the type list, but not the tree, which waits for
// PrepareInfo. The English captions set here stay only until ApplyTexts puts in those of the
// current language.
TfrmMasterAnalyseOptions::TfrmMasterAnalyseOptions(QWidget* parent) : TWizardPage(parent) {
  setObjectName("frmMasterAnalyseOptions");
  auto* main = new QHBoxLayout(this);
  main->setContentsMargins(0, 0, 0, 0);
  auto* left = new QVBoxLayout();

  // Size box.
  auto* sizeBox = new QGroupBox(this);
  auto* sg = new QGridLayout(sizeBox);
  cbSize = new QCheckBox(QStringLiteral("Filter by Size"), sizeBox);
  rbSizeSmall = new QRadioButton(QStringLiteral("Small (less than 100 KB)"), sizeBox);
  rbSizeNotBig = new QRadioButton(QStringLiteral("Not Big (less than 1 MB)"), sizeBox);
  rbSizeBig = new QRadioButton(QStringLiteral("Big (more than 1 MB)"), sizeBox);
  rbSizeSpecify = new QRadioButton(QStringLiteral("Specify a size (in KB)"), sizeBox);
  auto* sizeGroup = new QButtonGroup(sizeBox);
  for (QRadioButton* rb : {rbSizeSmall, rbSizeNotBig, rbSizeBig, rbSizeSpecify}) sizeGroup->addButton(rb);
  rbSizeSmall->setChecked(true);
  cmbSizeSpecify = new QComboBox(sizeBox);
  // PostInfo reads the choice by position, with entry 0 meaning at least, so the order of these
  // two must not change.
  cmbSizeSpecify->addItems({QStringLiteral("at Least"), QStringLiteral("at Most")});
  cmbSizeSpecify->setCurrentIndex(0);
  sbSizeSpecify = new TSpinBox(sizeBox);
  sbSizeSpecify->setRange(0, 2147483647);
  sbSizeSpecify->setValue(0);
  lblSizeKb = new QLabel(QStringLiteral("KB"), sizeBox);
  sg->addWidget(cbSize, 0, 0, 1, 3);
  sg->addWidget(rbSizeSmall, 1, 0, 1, 3);
  sg->addWidget(rbSizeNotBig, 2, 0, 1, 3);
  sg->addWidget(rbSizeBig, 3, 0, 1, 3);
  sg->addWidget(rbSizeSpecify, 4, 0, 1, 3);
  sg->addWidget(cmbSizeSpecify, 5, 0);
  sg->addWidget(sbSizeSpecify, 5, 1);
  sg->addWidget(lblSizeKb, 5, 2);
  left->addWidget(sizeBox);

  // Date box.
  auto* dateBox = new QGroupBox(this);
  auto* dg = new QGridLayout(dateBox);
  cbDate = new QCheckBox(QStringLiteral("Filter by Date"), dateBox);
  cmbDateCreated = new QComboBox(dateBox);
  // The order matters twice: PostInfo takes 1 as modified, 2 as accessed and the rest as created,
  // and ApplyTexts fills the three entries from consecutive texts.
  cmbDateCreated->addItems({QStringLiteral("Created"), QStringLiteral("Modified"), QStringLiteral("Accessed")});
  rbDateWeek = new QRadioButton(QStringLiteral("Last Week"), dateBox);
  rbDateMonth = new QRadioButton(QStringLiteral("Last Month"), dateBox);
  rbDateYear = new QRadioButton(QStringLiteral("Last Year"), dateBox);
  rbDateSpecify = new QRadioButton(QStringLiteral("Specify a date"), dateBox);
  auto* dateGroup = new QButtonGroup(dateBox);
  for (QRadioButton* rb : {rbDateWeek, rbDateMonth, rbDateYear, rbDateSpecify}) dateGroup->addButton(rb);
  rbDateWeek->setChecked(true);
  lblDateFrom = new QLabel(QStringLiteral("from"), dateBox);
  lblDateTo = new QLabel(QStringLiteral("to"), dateBox);
  deDateFrom = new QDateEdit(dateBox);
  deDateTo = new QDateEdit(dateBox);
  deDateFrom->setCalendarPopup(true);
  deDateTo->setCalendarPopup(true);
  deDateFrom->setDisplayFormat(QString::fromLatin1(kDateFormat));
  deDateTo->setDisplayFormat(QString::fromLatin1(kDateFormat));
  dg->addWidget(cbDate, 0, 0, 1, 2);
  dg->addWidget(cmbDateCreated, 0, 2, 1, 2);
  dg->addWidget(rbDateWeek, 1, 0, 1, 4);
  dg->addWidget(rbDateMonth, 2, 0, 1, 4);
  dg->addWidget(rbDateYear, 3, 0, 1, 4);
  dg->addWidget(rbDateSpecify, 4, 0, 1, 4);
  dg->addWidget(lblDateFrom, 5, 0);
  dg->addWidget(deDateFrom, 5, 1);
  dg->addWidget(lblDateTo, 5, 2);
  dg->addWidget(deDateTo, 5, 3);
  left->addWidget(dateBox);
  left->addStretch(1);
  main->addLayout(left, 1);

  // Types box.
  auto* typesBox = new QVBoxLayout();
  cbTypes = new QCheckBox(QStringLiteral("Filter by Types"), this);
  tvTypes = new TTreeView(this);
  tvTypes->SetShowCheckboxes(true);
  tvTypes->SelectWithRightButton = true;
  // The type filter starts unchecked, and toggled is sent only on a change, so the matching
  // disabled state of the tree and its actions has to be set by hand.
  tvTypes->setEnabled(false);
  actSelect = new QAction(QStringLiteral("Select"), this);
  actSelectAll = new QAction(QStringLiteral("Select All"), this);
  actClearSelection = new QAction(QStringLiteral("Clear Selection"), this);
  actInvertSelection = new QAction(QStringLiteral("Invert Selection"), this);
  actExpandAll = new QAction(QStringLiteral("Expand All"), this);
  actCollapseAll = new QAction(QStringLiteral("Expand"), this);
  for (QAction* a : {actSelectAll, actClearSelection, actInvertSelection}) a->setEnabled(false);
  pmMain_ = new QMenu(this);
  pmMain_->addAction(actSelect);
  pmMain_->addSeparator();
  pmMain_->addAction(actSelectAll);
  pmMain_->addAction(actClearSelection);
  pmMain_->addAction(actInvertSelection);
  pmMain_->addSeparator();
  pmMain_->addAction(actExpandAll);
  pmMain_->addAction(actCollapseAll);
  tvTypes->setContextMenuPolicy(Qt::CustomContextMenu);
  // For a scrolling view Qt reports this point relative to the viewport, so it is the viewport
  // that maps it to the screen.
  connect(tvTypes, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pt) { pmMain_->popup(tvTypes->viewport()->mapToGlobal(pt)); });
  connect(actSelect, &QAction::triggered, this, [this]() { ActSelect(); });
  connect(actSelectAll, &QAction::triggered, this, [this]() { ActSelectAll(); });
  connect(actClearSelection, &QAction::triggered, this, [this]() { ActClearSelection(); });
  connect(actInvertSelection, &QAction::triggered, this, [this]() { ActInvertSelection(); });
  connect(actExpandAll, &QAction::triggered, this, [this]() { ActExpandAll(); });
  connect(actCollapseAll, &QAction::triggered, this, [this]() { ActCollapseAll(); });
  auto* buttons = new QHBoxLayout();
  // The buttons take text, enabled state and click from the actions, so RefreshActions and
  // ApplyTexts need not touch them.
  for (QAction* a : {actSelectAll, actClearSelection, actInvertSelection}) {
    auto* b = new QToolButton(this);
    b->setDefaultAction(a);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    buttons->addWidget(b);
  }
  buttons->addStretch(1);
  typesBox->addWidget(cbTypes);
  typesBox->addWidget(tvTypes, 1);
  typesBox->addLayout(buttons);
  main->addLayout(typesBox, 1);

  // Check marks, selection and folding all end in RefreshActions, which works out the state of the
  // actions afresh from the tree instead of tracking single changes.
  tvTypes->OnChangeCheck = [this](TTreeViewItem* item) { ChangeCheck(item); };
  tvTypes->OnChange = [this](TTreeViewItem*) { RefreshActions(); };
  tvTypes->OnExpanded = [this](TTreeViewItem*) { RefreshActions(); };
  tvTypes->OnCollapsed = [this](TTreeViewItem*) { RefreshActions(); };
  // Compares captions without regard to case and by the rules of the user's locale.
  tvTypes->OnCompare = [](TTreeViewItem* a, TTreeViewItem* b) {
    return QString::localeAwareCompare(a->text(0).toLower(), b->text(0).toLower());
  };
  connect(cbTypes, &QCheckBox::toggled, this, [this](bool) { RefreshActions(); });
  // The other radio buttons need no link: each group is exclusive, so choosing one of them
  // switches the "Specify" button off, and that sends its toggled signal.
  for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{cbSize, rbSizeSpecify, cbDate, rbDateSpecify})
    connect(b, &QAbstractButton::toggled, this, [this](bool) { UpdateEnabling(); });
  UpdateEnabling();
  // The engine's filters may ask before the page is first prepared; with an
  // empty list they would refuse every file.
  BuildTypeList();
}

// ---- building ------------------------------------------------------------------------

void TfrmMasterAnalyseOptions::BuildTypeList() {
  // Both lists are emptied first because the constructor and every PrepareInfo call this;
  // otherwise each type would appear once more each time.
  fileTypeGroupsLanguageID_.clear();
  fileTypes_.clear();
  // The order of these two calls fixes the group positions: images at 0 and RAW at 1. The table's
  // group numbers, the tree and GetSelectedTypes all count on it.
  TFileSignatures::AddFileTypeGroup(fileTypeGroupsLanguageID_, 0);
  TFileSignatures::AddFileTypeGroup(fileTypeGroupsLanguageID_, 1);
  for (const TTypeRow& r : kTypes) TFileSignatures::AddFileType(fileTypes_, r.group, r.ext, r.caption);
}

// Rebuilds the tree from the lists with every item checked, so earlier check marks are lost.
void TfrmMasterAnalyseOptions::BuildTree() {
  tvTypes->BeginUpdate();
  // The guard ends the update on every way out. If the tree were left updating, ChangeCheck would
  // ignore all later check marks.
  const auto updated = qScopeGuard([this] { tvTypes->EndUpdate(); });
  tvTypes->clear();
  std::vector<TTreeViewItem*> groups;
  for (size_t g = 0; g < fileTypeGroupsLanguageID_.size(); ++g) {
    TTreeViewItem* item = tvTypes->AddItem(nullptr, TextOf("MasterOptions", fileTypeGroupsLanguageID_[g]));
    item->setIcon(0, IconOf(StandardIcons.FolderNormal));
    item->SetIsChecked(true);
    // A group's tag is its position in the group list, while a type's tag is its position in
    // fileTypes_. PostInfo uses only the tags of the types to get back to the extensions.
    item->SetTag(static_cast<int32_t>(g));
    groups.push_back(item);
  }
  for (size_t i = 0; i < fileTypes_.size(); ++i) {
    const TMasterFileType& t = fileTypes_[i];
    // A type whose group does not exist gets no row, but it stays in fileTypes_, so the tests that
    // search that list still know it.
    if (t.Group < 0 || t.Group >= static_cast<int32_t>(groups.size())) continue;
    TTreeViewItem* item = tvTypes->AddItem(groups[static_cast<size_t>(t.Group)], QString::fromStdString(t.Caption));
    // The icon is looked up by a made-up file name that ends in the extension, as no real file is
    // at hand; without the icon service the number is -1.
    const int32_t icon = SystemIcons.GetFileIcon ? SystemIcons.GetFileIcon("a" + t.Ext, false) : -1;
    item->setIcon(0, IconOf(icon));
    item->SetIsChecked(true);
    item->SetTag(static_cast<int32_t>(i));
  }
}

// Sets the page up for a new visit. The order counts: the tree is built from the list, and
// RefreshActions reads the finished tree. The type check marks and both dates are reset, while the
// size controls and the type filter's own check box keep their state.
void TfrmMasterAnalyseOptions::PrepareInfo(bool fullAnalyse) {
  BuildTypeList();
  BuildTree();
  ApplyTexts();
  // With both ends set to today, a specified range lets only today's files through until the user
  // widens it.
  deDateFrom->setDate(Now().date());
  deDateTo->setDate(Now().date());
  fullAnalyse_ = fullAnalyse;
  RefreshActions();
}

void TfrmMasterAnalyseOptions::ChangeLanguage() {
  ApplyTexts();
  // Only the group captions are translated; the captions of the types come from the table and stay
  // as they are. Group g of the tree is taken to be entry g of the list, so the groups must keep
  // their order.
  for (int g = 0; g < tvTypes->Count() && g < static_cast<int>(fileTypeGroupsLanguageID_.size()); ++g)
    tvTypes->CustomItemByIndex(g)->setText(0, TextOf("MasterOptions", fileTypeGroupsLanguageID_[static_cast<size_t>(g)]));
  RefreshActions();
}

void TfrmMasterAnalyseOptions::ApplyTexts() {
  // The numbers are positions in the language's text sections. The caption of actSelect is left
  // out here, because it depends on the selected item and is set by RefreshActions.
  auto mfo = [](int i) { return TextOf("MasterFileOptions", i); };
  cbSize->setText(mfo(5));
  rbSizeSmall->setText(mfo(6));
  rbSizeNotBig->setText(mfo(7));
  rbSizeBig->setText(mfo(8));
  rbSizeSpecify->setText(mfo(9));
  cmbSizeSpecify->setItemText(0, mfo(10));
  cmbSizeSpecify->setItemText(1, mfo(11));
  lblSizeKb->setText(TextOf("e_General", 1));
  cbDate->setText(mfo(12));
  // Texts 13, 14 and 15 go to created, modified and accessed.
  for (int i = 0; i < 3; ++i) cmbDateCreated->setItemText(i, mfo(13 + i));
  rbDateWeek->setText(mfo(16));
  rbDateMonth->setText(mfo(17));
  rbDateYear->setText(mfo(18));
  rbDateSpecify->setText(mfo(19));
  lblDateFrom->setText(mfo(20));
  lblDateTo->setText(mfo(21));
  cbTypes->setText(TextOf("MasterOptions", 2));
  actSelectAll->setText(TextOf("e_Controls", 27));
  actClearSelection->setText(TextOf("e_Controls", 28));
  actInvertSelection->setText(TextOf("e_Controls", 26));
  actExpandAll->setText(TextOf("e_Controls", 29));
  actCollapseAll->setText(TextOf("e_Controls", 30));
}

// The fields for an exact size or date are usable only while both the filter and its "Specify"
// button are on. Switching a filter off leaves the choice below it as it was, so it returns when
// the filter is switched on again.
void TfrmMasterAnalyseOptions::UpdateEnabling() {
  const bool size = cbSize->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{rbSizeSmall, rbSizeNotBig, rbSizeBig, rbSizeSpecify})
    w->setEnabled(size);
  const bool sizeSpecify = size && rbSizeSpecify->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{cmbSizeSpecify, sbSizeSpecify, lblSizeKb})
    w->setEnabled(sizeSpecify);
  const bool date = cbDate->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{cmbDateCreated, rbDateWeek, rbDateMonth, rbDateYear, rbDateSpecify})
    w->setEnabled(date);
  const bool dateSpecify = date && rbDateSpecify->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{deDateFrom, deDateTo, lblDateFrom, lblDateTo})
    w->setEnabled(dateSpecify);
}

// ---- reading the controls ------------------------------------------------------------

void TfrmMasterAnalyseOptions::PostInfo() {
  fileOptions_.FilterBySize = cbSize->isChecked();
  fileOptions_.SizeType = rbSizeSmall->isChecked()    ? stSmall
                          : rbSizeNotBig->isChecked() ? stNotBig
                          : rbSizeBig->isChecked()    ? stBig
                                                      : stSpecified;
  fileOptions_.SizeAtLeast = cmbSizeSpecify->currentIndex() == 0;
  fileOptions_.SizeInKB = sbSizeSpecify->value();
  fileOptions_.FilterByDate = cbDate->isChecked();
  const int attr = cmbDateCreated->currentIndex();
  fileOptions_.DateAttribute = attr == 1 ? daModified : attr == 2 ? daAccessed : daCreated;
  fileOptions_.DateType = rbDateWeek->isChecked()    ? dtLastWeek
                          : rbDateMonth->isChecked() ? dtLastMonth
                          : rbDateYear->isChecked()  ? dtLastYear
                                                     : dtSpecify;
  fileOptions_.DateFrom = deDateFrom->date();
  fileOptions_.DateTo = deDateTo->date();
  file_.FileChoice = cbTypes->isChecked() ? fcTypes : fcAll;
  // The list is emptied first so that types from the last snapshot do not linger; with fcAll it
  // stays empty and is not consulted.
  file_.FileTypes.clear();
  if (file_.FileChoice == fcTypes)
    for (int g = 0; g < tvTypes->Count(); ++g) {
      TTreeViewItem* group = tvTypes->CustomItemByIndex(g);
      for (int c = 0; c < group->childCount(); ++c) {
        TTreeViewItem* child = group->CustomItemByIndex(c);
        const int32_t tag = child->Tag();
        // Only the types count, never the mark of the group itself. The tag is checked before it
        // is used as an index into fileTypes_.
        if (!child->IsChecked() || tag < 0 || tag >= static_cast<int32_t>(fileTypes_.size())) continue;
        file_.FileTypes.push_back(fileTypes_[static_cast<size_t>(tag)].Ext);
      }
    }
}

// ---- the tests the engine and the result page call -----------------------------------

bool TfrmMasterAnalyseOptions::CanFileBeAdded(int32_t fileNumber) const {
  if (!Files || Files->IsWrongNumber(fileNumber)) return false;
  const TFileInfo& f = Files->List[static_cast<size_t>(fileNumber)].FileInfo;
  const TMasterFileOptions& o = fileOptions_;
  if (o.FilterBySize) {
    const int64_t size = f.aSize;
    bool pass = false;
    switch (o.SizeType) {
      // The fixed bounds are in bytes and inclusive: 102400 is 100 KB and 1048576 is 1 MB. A file
      // of exactly 1048576 bytes therefore passes as not big and as big.
      case stSmall: pass = size <= 102400; break;
      case stNotBig: pass = size >= 102400 && size <= 1048576; break;
      case stBig: pass = size >= 1048576; break;
      case stSpecified: {
        // A size near the top of the spin box's range must not wrap.
        const int64_t limit = std::min<int64_t>(o.SizeInKB, INT64_MAX / 1024) * 1024;
        // With 100 KB entered the limit is 102400 bytes, and a file of exactly that size passes
        // both at least and at most.
        pass = o.SizeAtLeast ? size >= limit : size <= limit;
        break;
      }
    }
    if (!pass) return false;
  }
  // Carved files carry no dates: they always pass the date test.
  if (o.FilterByDate && !f.aDeepAnalyse) {
    const TDateTime stamp = o.DateAttribute == daModified   ? f.TimeStamp.dtModified
                            : o.DateAttribute == daAccessed ? f.TimeStamp.dtAccessed
                                                            : f.TimeStamp.dtCreated;
    const QDate day = DayOf(stamp);
    // A file whose chosen stamp gives no calendar day cannot be placed in time, so an active date
    // filter refuses it.
    if (!day.isValid()) return false;
    if (o.DateType == dtSpecify) {
      // Both ends belong to the range. If the first date lies after the second, no file passes.
      if (day < o.DateFrom || day > o.DateTo) return false;
    } else {
      // The age is counted from midnight of the file's day up to now. At noon on 10 March, a file
      // of 4 March is 6.5 days old and passes as last week, while one of 3 March is 7.5 days old
      // and fails, whatever its time of day.
      const double ms = std::fabs(static_cast<double>(QDateTime(day, QTime(0, 0)).msecsTo(Now())));
      constexpr double kDay = 86400000.0;
      // A month is a twelfth of a year of 365.25 days, which makes 30.4375 days, and not a
      // calendar month.
      const double limit = o.DateType == dtLastWeek ? 7 * kDay : o.DateType == dtLastMonth ? 30.4375 * kDay
                                                                                           : 365.25 * kDay;
      if (!(ms < limit)) return false;
    }
  }
  const std::string ext = DotExtension(f.strName);
  // This holds whatever types are chosen: a file without a picture extension is refused even when
  // the type filter is off.
  if (ext.size() < 2 || !IsPictureExtension(ext.substr(1))) return false;
  if (file_.FileChoice == fcAll) return true;
  const std::string up = Upper(ext);
  for (const std::string& t : file_.FileTypes)
    if (Upper(t) == up) return true;
  return false;
}

// Tells whether the page offers this type at all, whatever is checked at the moment. The engine
// filters with it while it collects files, so narrowing the choice later needs no second look at
// the drive for other reasons than the type list.
bool TfrmMasterAnalyseOptions::CanFileBeAddedByAllAnalysingTypes(const std::string& ext) const {
  if (fileTypes_.empty() || ext.empty()) return false;
  // The extension may come with or without its dot: "jpg" and ".jpg" both become ".JPG".
  const std::string key = Upper(ext[0] == '.' ? ext : "." + ext);
  for (const TMasterFileType& t : fileTypes_)
    if (Upper(t.Ext) == key) return true;
  return false;
}

bool TfrmMasterAnalyseOptions::CanFileBeAddedByAllAnalysingTypes(const TFileInfo& fileInfo) const {
  // Folders pass without a test, as they have no type of their own and the files below them need
  // their place in the tree.
  if (fileInfo.blnFolder) return true;
  return CanFileBeAddedByAllAnalysingTypes(DotExtension(fileInfo.strName));
}

// Reads the live controls, unlike CanFileBeAdded. A group counts as chosen when its own mark is
// set, which ChangeCheck keeps equal to having at least one checked type.
void TfrmMasterAnalyseOptions::GetSelectedTypes(bool& images, bool& raw) const {
  const bool off = !cbTypes->isChecked();
  TTreeViewItem* g0 = tvTypes->CustomItemByIndex(0);
  TTreeViewItem* g1 = tvTypes->CustomItemByIndex(1);
  images = off || (g0 && g0->IsChecked());
  raw = off || (g1 && g1->IsChecked());
  // A group that is not in the tree is reported as not chosen, even with the type filter off;
  // before the first PrepareInfo both answers are false.
  if (!g0) images = false;
  if (!g1) raw = false;
}

// Gives the group of a file by its extension: "a.bmp" is in 0, "b.CR2" in 1, and "notes.txt" gives
// -1, as does a wrong number or a name without an extension.
int32_t TfrmMasterAnalyseOptions::GetFileGroup(int32_t fileNumber) const {
  if (!Files || Files->IsWrongNumber(fileNumber) || fileTypes_.empty()) return -1;
  const std::string ext = Upper(DotExtension(Files->List[static_cast<size_t>(fileNumber)].FileInfo.strName));
  if (ext.empty()) return -1;
  for (const TMasterFileType& t : fileTypes_)
    if (Upper(t.Ext) == ext) return t.Group;
  return -1;
}

// ---- check marks and actions -----------------------------------------------------------

void TfrmMasterAnalyseOptions::ChangeCheck(TTreeViewItem* item) {
  // Changes made during an update are skipped. This keeps the marks set below, and those set by
  // the actions for the whole tree, from starting the same work again.
  if (!item || tvTypes->IsUpdating()) return;
  {
    tvTypes->BeginUpdate();
    const auto updated = qScopeGuard([this] { tvTypes->EndUpdate(); });
    // Upward: a parent is checked exactly while one of its children is.
    for (TTreeViewItem* p = item->ParentItem(); p; p = p->ParentItem()) {
      bool any = false;
      // The search stops at the first checked child. Unchecking one of two checked types leaves
      // the group checked; unchecking the second clears it too.
      for (int i = 0; i < p->childCount() && !any; ++i) any = p->CustomItemByIndex(i)->IsChecked();
      p->SetIsChecked(any);
    }
    // Downward: every descendant follows the item.
    std::vector<TTreeViewItem*> work{item};
    // The state is read once and handed down to all levels, with a work list in place of
    // recursion.
    const bool state = item->IsChecked();
    while (!work.empty()) {
      TTreeViewItem* i = work.back();
      work.pop_back();
      for (int c = 0; c < i->childCount(); ++c) {
        TTreeViewItem* child = i->CustomItemByIndex(c);
        child->SetIsChecked(state);
        work.push_back(child);
      }
    }
  }
  RefreshActions();
}

template <class F>
void TfrmMasterAnalyseOptions::ForEachItem(F&& fn) const {
  // Visits each group before its own types and goes just two levels deep, which is all that
  // BuildTree makes.
  for (int g = 0; g < tvTypes->Count(); ++g) {
    TTreeViewItem* group = tvTypes->CustomItemByIndex(g);
    fn(group);
    for (int c = 0; c < group->childCount(); ++c) fn(group->CustomItemByIndex(c));
  }
}

// Works out everything that depends on the tree: whether it can be used, the actions' states and
// whether Next is allowed. It must be called after each change to the tree or to the type filter.
void TfrmMasterAnalyseOptions::RefreshActions() {
  // This comes first because the enabled state is read back below.
  tvTypes->setEnabled(cbTypes->isChecked());
  TTreeViewItem* sel = tvTypes->Selected();
  // The caption names what a click would do: text 25 for a checked item, and 24 for an unchecked
  // one or when nothing is selected.
  actSelect->setText(TextOf("e_Controls", sel && sel->IsChecked() ? 25 : 24));
  bool someUnchecked = false, someChecked = false, someCollapsed = false, someExpanded = false;
  const bool enabled = tvTypes->isEnabled() && tvTypes->Count() > 0;
  // With the filter off the tree is not searched and all the flags stay false, which disables
  // every action tied to them.
  if (enabled)
    ForEachItem([&](TTreeViewItem* i) {
      if (i->IsChecked()) someChecked = true;
      else someUnchecked = true;
      // Only items with children count as expanded or collapsed; otherwise the types themselves
      // would keep "Expand All" enabled for good.
      if (i->childCount() > 0) {
        if (i->isExpanded()) someExpanded = true;
        else someCollapsed = true;
      }
    });
  actSelectAll->setEnabled(enabled && someUnchecked);
  actClearSelection->setEnabled(enabled && someChecked);
  actInvertSelection->setEnabled(enabled);
  actExpandAll->setEnabled(enabled && someCollapsed);
  actCollapseAll->setEnabled(enabled && someExpanded);
  // With the type filter on and nothing checked there is nothing to look for.
  SetNextEnabled(!cbTypes->isChecked() || someChecked);
}

void TfrmMasterAnalyseOptions::ActSelect() {
  // No update is opened here, so that ChangeCheck is not turned away when the tree reports the
  // change and can bring group and types into line.
  if (TTreeViewItem* sel = tvTypes->Selected()) sel->SetIsChecked(!sel->IsChecked());
  RefreshActions();
}

void TfrmMasterAnalyseOptions::ActSelectAll() {
  tvTypes->BeginUpdate();
  // Groups and types all get the same mark, so the rule between a group and its types holds
  // without ChangeCheck, which does nothing during the update.
  ForEachItem([](TTreeViewItem* i) { i->SetIsChecked(true); });
  tvTypes->EndUpdate();
  RefreshActions();
}

void TfrmMasterAnalyseOptions::ActClearSelection() {
  tvTypes->BeginUpdate();
  // Afterwards nothing is checked, so RefreshActions blocks Next until a type is checked again or
  // the type filter is switched off.
  ForEachItem([](TTreeViewItem* i) { i->SetIsChecked(false); });
  tvTypes->EndUpdate();
  RefreshActions();
}

void TfrmMasterAnalyseOptions::ActInvertSelection() {
  tvTypes->BeginUpdate();
  for (int g = 0; g < tvTypes->Count(); ++g) {
    TTreeViewItem* group = tvTypes->CustomItemByIndex(g);
    // A group without types has nothing to derive its mark from, so its own mark is turned over.
    if (group->childCount() == 0) {
      group->SetIsChecked(!group->IsChecked());
      continue;
    }
    // The group's mark is worked out from the new marks and not turned over itself. If one of
    // three types was checked, the other two are checked afterwards and the group stays checked;
    // only if all three were checked does it become unchecked.
    bool any = false;
    for (int c = 0; c < group->childCount(); ++c) {
      TTreeViewItem* child = group->CustomItemByIndex(c);
      child->SetIsChecked(!child->IsChecked());
      any = any || child->IsChecked();
    }
    group->SetIsChecked(any);
  }
  tvTypes->EndUpdate();
  RefreshActions();
}

void TfrmMasterAnalyseOptions::ActExpandAll() {
  tvTypes->BeginUpdate();
  ForEachItem([](TTreeViewItem* i) { i->setExpanded(true); });
  // The selected item is fetched before the selection is cleared, since it could not be found
  // afterwards, and is then selected again.
  TTreeViewItem* sel = tvTypes->Selected();
  if (sel) {
    tvTypes->clearSelection();
    tvTypes->SetSelected(sel);
  }
  tvTypes->EndUpdate();
  RefreshActions();
}

void TfrmMasterAnalyseOptions::ActCollapseAll() {
  tvTypes->BeginUpdate();
  // Collapsing leaves the check marks alone, so types hidden in a closed group still count in
  // PostInfo.
  ForEachItem([](TTreeViewItem* i) { i->setExpanded(false); });
  tvTypes->EndUpdate();
  RefreshActions();
}
