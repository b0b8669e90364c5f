#pragma once
// Small pieces the tabs of the properties window share: a caption and a
// read-only text in a grid row, the settings of a details list, and the
// drive comparison of the sortable drive lists.
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QString>

#include <initializer_list>

#include "engine/e_uDrives.h"
#include "engine/uFunctionsUser.h"
#include "views/uFileView.h"

namespace propsui {

// A read-only text that looks like a label but can be selected and copied.
inline QLineEdit* MakeText(QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setReadOnly(true);
  e->setFrame(false);
  e->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
  return e;
}

inline QLabel* AddLabel(QGridLayout* g, int row, const QString& caption) {
  auto* l = new QLabel(caption, g->parentWidget());
  g->addWidget(l, row, 0);
  return l;
}

// Caption and text in the next row.
inline QLineEdit* AddRow(QGridLayout* g, int& row, const QString& caption, QLabel** label = nullptr) {
  QLabel* l = AddLabel(g, row, caption);
  if (label) *label = l;
  QLineEdit* e = MakeText(g->parentWidget());
  g->addWidget(e, row++, 1);
  return e;
}

// Caption and notes in the next row: each note on a line of its own,
// wrapped, never cut at the field's edge as a one-line field cuts a path.
inline QLabel* AddNotesRow(QGridLayout* g, int& row, const QString& caption, QLabel** label) {
  QLabel* l = AddLabel(g, row, caption);
  if (label) *label = l;
  l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  auto* e = new QLabel(g->parentWidget());
  e->setTextFormat(Qt::PlainText);
  e->setWordWrap(true);
  e->setTextInteractionFlags(Qt::TextSelectableByMouse);
  g->addWidget(e, row++, 1);
  return e;
}

// Caption and any control (or a pair of twins) in the next row.
inline QLabel* AddControls(QGridLayout* g, int& row, const QString& caption,
                           std::initializer_list<QWidget*> controls) {
  QLabel* l = AddLabel(g, row, caption);
  auto* box = new QWidget(g->parentWidget());
  auto* h = new QHBoxLayout(box);
  h->setContentsMargins(0, 0, 0, 0);
  for (QWidget* c : controls) {
    c->setParent(box);
    h->addWidget(c, 1);
  }
  g->addWidget(box, row++, 1);
  return l;
}

struct TColumn {
  float Width;
  Qt::Alignment Align;
  QString Caption;
};
inline void SetupDetailsList(TFileView* v, std::initializer_list<TColumn> columns) {
  v->SetMultiselect(false);
  v->SetShowGroups(false);
  v->SetViewStyle(vsDetails);
  v->DeleteColumns();
  for (const TColumn& c : columns) v->AddColumn(c.Width, c.Align, c.Caption);
}

// Column 1 by size, ties and column 0 by the captions' natural order.
inline int32_t CompareDrives(int32_t a, int32_t b, int32_t column) {
  if (!Drives) return 0;
  const TDriveInfo* da = Drives->Get(a);
  const TDriveInfo* db = Drives->Get(b);
  if (!da || !db) return (da ? 1 : 0) - (db ? 1 : 0);
  int32_t r = 0;
  if (column == 1) {
    const int64_t sa = Drives->GetSize(da), sb = Drives->GetSize(db);
    r = sa > sb ? 1 : sa < sb ? -1 : 0;
  }
  if (r == 0) r = CompareNatural(da->Caption, db->Caption);
  return r;
}

// A click on the sort column reverses it; on another column sorts it ascending.
inline void ClickSortColumn(int32_t& column, int32_t& direction, int32_t clicked) {
  if (clicked == column) {
    direction = -direction;
  } else {
    column = clicked;
    direction = 1;
  }
}

}  // namespace propsui
