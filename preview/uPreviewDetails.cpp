/*
 * Shows a file's details as grouped caption and value rows, and copies them to the clipboard.
 * FDetailItems holds the rows' texts; the view stores only a tag per row, which is an index into
 * that list, and asks for the text through OnGetData. PreviewFile therefore rebuilds both
 * together, and code that gets a tag back from the view checks its range first. Receiver wraps
 * PreviewFile in a callback that may outlive the widget.
 */
#include "preview/uPreviewDetails.h"
#include "kit/uUIHelpers.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QMenu>
#include <QVBoxLayout>

#include <algorithm>

#include "engine/e_uAllFS.h"
#include "engine/e_uFiles.h"
#include "engine/uFunctionsUser.h"
#include "kit/uLanguage.h"
#include "views/inner/uDetailView.h"
#include "views/uFileView.h"

namespace {


}  // namespace

TfrmPreviewDetails::TfrmPreviewDetails(QWidget* parent) : QWidget(parent) {
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  FFileView = new TFileView(this);
  l->addWidget(FFileView);
  FFileView->SetViewStyle(vsDetails);
  FFileView->SetShowIcons(false);
  FFileView->SetBorder(false);
  FFileView->SetMultiselect(false);
  FFileView->SetColumnClick(false);
  FFileView->SetColumnResize(false);
  FFileView->SetAutoSizeLastColumn(true);
  FFileView->setStyleSheet(QStringLiteral("background: #FBFBFC;"));
  FFileView->AddColumn(150, Qt::AlignLeft, TextOr("s_Properties", 51, "Property"));
  FFileView->AddColumn(200, Qt::AlignLeft, TextOr("s_Properties", 52, "Value"));
  // Called by the view for each cell it needs; column 0 is the caption, any other the value. A tag
  // outside the list leaves the text as it was.
  FFileView->OnGetData = [this](int32_t tag, int32_t column, bool&, QString& text) {
    if (tag < 0 || static_cast<size_t>(tag) >= FDetailItems.size()) return;
    const TDetailItem& r = FDetailItems[static_cast<size_t>(tag)];
    text = Q(column == 0 ? r.Caption : r.Value);
  };
  FFileView->OnSelChanged = [this](QObject*) { UpdateActions(); };
  actCopyValue = new QAction(QStringLiteral("Copy value"), this);
  actCopyAllValues = new QAction(QStringLiteral("Copy all values"), this);
  connect(actCopyValue, &QAction::triggered, this, [this] { CopyValue(); });
  connect(actCopyAllValues, &QAction::triggered, this, [this] { CopyAllValues(); });
  FMenu = new QMenu(this);
  FMenu->addAction(actCopyValue);
  FMenu->addAction(actCopyAllValues);
  FFileView->SetPopupMenu(FMenu);
  // Replaces the English action texts given above, so both actions must exist by now.
  ChangeLanguage();
  PreviewFile(-1, {});
}

// Lists the given groups first and then adds one about the file itself, if the index leads to a
// file.
void TfrmPreviewDetails::PreviewFile(int32_t AFileIndex, const TDetails& AValue) {
  FDetailItems.clear();
  FFileView->DeleteGroups();
  int32_t g = 0;
  for (const TDetail& d : AValue) {
    FFileView->AddGroup(g, Q(d.Caption));
    for (const TDetailItem& item : d.Items) {
      FDetailItems.push_back(item);
      // The tag is the index of the row just added. Tags run on across groups: if the first group
      // has two items, they get 0 and 1, and the next group starts at 2.
      FFileView->AddItem(static_cast<int32_t>(FDetailItems.size()) - 1, g);
    }
    ++g;
  }
  const TFile* f = Files ? Files->Get(AFileIndex) : nullptr;
  if (f) {
    // g has been raised once per group, so it is the next free number: after groups 0 and 1 the
    // file's group is 2.
    FFileView->AddGroup(g, TextOr("s_Properties", 53, "File"));
    auto add = [&](int index, const char* fallback, const QString& value) {
      FDetailItems.push_back({TextOr("s_Properties", index, fallback).toStdString(), value.toStdString()});
      FFileView->AddItem(static_cast<int32_t>(FDetailItems.size()) - 1, g);
    };
    const TFileInfo& fi = f->FileInfo;
    add(54, "Name", Q(fi.strName));
    add(55, "Type", Q(GetFileTypeDescription(fi.strName)));
    // The location comes from a callback, and the row is left out when none is set.
    if (OnGetFileLocation) add(56, "Location", OnGetFileLocation(AFileIndex));
    add(57, "Created", Q(DateTimeToText(kDateTimeFormatC, fi.TimeStamp.dtCreated)));
    add(58, "Modified", Q(DateTimeToText(kDateTimeFormatC, fi.TimeStamp.dtModified)));
    add(59, "Size", Q(SizeToText(fi.aSize)));
    // The caption column fits the widest caption, the column's own
    // caption included.
    const QFontMetricsF fm(FFileView->font());
    // Starts from the column's own caption and grows to the widest row, each with 32 added, so no
    // caption is cut off.
    double w = fm.horizontalAdvance(TextOr("s_Properties", 51, "Property")) + 32;
    for (const TDetailItem& r : FDetailItems) w = std::max(w, fm.horizontalAdvance(Q(r.Caption)) + 32);
    FFileView->ResizeColumn(0, static_cast<float>(w));
  }
  FFileView->Update();
  // Details without a valid file are never shown.
  FFileView->setVisible(f != nullptr);
  // Rebuilding changes the rows and may drop the selection, so the menu has to be brought in line
  // afterwards.
  UpdateActions();
}

// Runs on each selection change and after each rebuild. The copy methods test the same conditions
// again, and also that the view is visible.
void TfrmPreviewDetails::UpdateActions() {
  actCopyValue->setEnabled(FFileView->SelCount() == 1);
  actCopyAllValues->setEnabled(FFileView->Count() > 0);
}

void TfrmPreviewDetails::ChangeLanguage() {
  actCopyValue->setText(TextOr("s_PreviewDetails", 54, "Copy value"));
  actCopyAllValues->setText(TextOr("s_PreviewDetails", 55, "Copy all values"));
  FFileView->RenameColumn(0, TextOr("s_Properties", 51, "Property"));
  FFileView->RenameColumn(1, TextOr("s_Properties", 52, "Value"));
}

void TfrmPreviewDetails::CopyValue() {
  if (!FFileView->isVisible() || FFileView->SelCount() != 1) return;
  const int32_t tag = FFileView->FirstSelectedItem();
  if (tag < 0 || static_cast<size_t>(tag) >= FDetailItems.size()) return;
  const TDetailItem& r = FDetailItems[static_cast<size_t>(tag)];
  // Caption and value go in through one arg call, so a "%2" inside a caption is copied as it
  // stands and not replaced by the value.
  QApplication::clipboard()->setText(QStringLiteral("%1 = %2").arg(Q(r.Caption), Q(r.Value)));
}

// Goes through the rows in the order the view returns them and leaves out those where caption and
// value are both blank. "Name" with "a.vcf", a blank row and "Size" with "1 KB" give two lines,
// "Name: a.vcf" and "Size: 1 KB".
QString TfrmPreviewDetails::AllValuesText() const {
  QString out;
  bool first = true;
  for (int32_t tag : FFileView->Items()) {
    if (tag < 0 || static_cast<size_t>(tag) >= FDetailItems.size()) continue;
    const TDetailItem& r = FDetailItems[static_cast<size_t>(tag)];
    const QString c = Q(r.Caption), v = Q(r.Value);
    if ((c + v).trimmed().isEmpty()) continue;
    // A break only between kept rows: skipped rows at the top leave no
    // empty first line.
    if (!first) out += QLatin1Char('\n');
    first = false;
    out += QStringLiteral("%1: %2").arg(c, v);
  }
  return out.trimmed();
}

void TfrmPreviewDetails::CopyAllValues() {
  if (!FFileView->isVisible() || FFileView->Count() == 0) return;
  QApplication::clipboard()->setText(AllValuesText());
}

// The callback holds a QPointer, which turns null when the widget is destroyed, so details that
// arrive late are dropped. It must be called on the interface thread, because PreviewFile changes
// widgets.
TOnDetailsReceived TfrmPreviewDetails::Receiver() {
  QPointer<TfrmPreviewDetails> self(this);
  return [self](int32_t AFileIndex, const TDetails& ADetails) {
    if (self) self->PreviewFile(AFileIndex, ADetails);
  };
}
