// The previews and the first-cluster window draw their lists, grid and text
// with the control kit's looks: 24-pixel rows, a hover band, a selection that
// turns blue while the list has the focus, white grounds with a thin frame
// where one belongs, and memos whose text starts at the edge without a frame.
#include <QApplication>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

#include "kit/uControls.h"
#include "preview/uChangeFirstCluster.h"
#include "preview/uPreviewContact.h"
#include "preview/uPreviewDocument.h"
#include "preview/uPreviewMailFrame.h"
#include "preview/uPreviewTextFrame.h"

namespace qmt_kit_controls_test {

namespace {

QColor RowColour(QListWidget* list, int row) {
  const QRect r = list->visualItemRect(list->item(row));
  const QImage shot = list->viewport()->grab().toImage();
  return shot.pixelColor(r.right() - 3, r.center().y());
}

}  // namespace

TEST(KitControls, ListsHaveTheKitRowsAndSelectionColours) {
  TfChangeFirstCluster dialog;
  TfrmPreviewContact contact;
  struct Case {
    const char* name;
    QListWidget* list;
    bool border;
  };
  const Case cases[] = {{"first clusters", dialog.lbClusters, true}, {"contacts", contact.lbContacts, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* kit = qobject_cast<TListBox*>(c.list);
    ASSERT_NE(kit, nullptr);
    EXPECT_EQ(kit->Border(), c.border);
    EXPECT_EQ(kit->frameShape() == QFrame::NoFrame, !c.border);
    EXPECT_TRUE(kit->hasMouseTracking());  // the band under the mouse
    QWidget host;
    kit->setParent(&host);
    kit->setGeometry(0, 0, 200, 120);
    kit->clear();
    kit->addItem(QStringLiteral("one"));
    kit->addItem(QStringLiteral("two"));
    host.resize(220, 140);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    EXPECT_EQ(kit->visualItemRect(kit->item(0)).height(), 24);
    kit->setCurrentRow(1);
    host.activateWindow();
    QApplication::setActiveWindow(&host);
    kit->setFocus();
    QTest::qWait(20);
    ASSERT_TRUE(kit->hasFocus());
    EXPECT_EQ(RowColour(kit, 1), QColor(0xCC, 0xE8, 0xFF));
    kit->clearFocus();
    QTest::qWait(20);
    EXPECT_EQ(RowColour(kit, 1), QColor(0xD9, 0xD9, 0xD9));
    // The band under the mouse.
    QTest::mouseMove(kit->viewport(), kit->visualItemRect(kit->item(0)).center());
    QTest::qWait(20);
    EXPECT_EQ(RowColour(kit, 0), QColor(0xE5, 0xF3, 0xFF));
    kit->setParent(nullptr);
    delete kit;
  }
}

TEST(KitControls, TheClusterDumpIsAKitGrid) {
  TfChangeFirstCluster dialog;
  auto* grid = qobject_cast<TStringGrid*>(dialog.sgData);
  ASSERT_NE(grid, nullptr);
  EXPECT_TRUE(grid->Border());
  EXPECT_EQ(grid->columnCount(), 2);
}

TEST(KitControls, TextMemosHaveNoFrameAndStartAtTheEdge) {
  TfrmPreviewText text;
  TfrmPreviewDocument document;
  TfrmPreviewMail mail;
  const std::pair<const char*, QPlainTextEdit*> memos[] = {
      {"text", text.meText}, {"document", document.meText}, {"mail", mail.meText}};
  for (const auto& [name, memo] : memos) {
    SCOPED_TRACE(name);
    ASSERT_NE(qobject_cast<TMemo*>(memo), nullptr);
    EXPECT_EQ(memo->frameWidth(), 0);
    EXPECT_EQ(memo->document()->documentMargin(), 0);
    EXPECT_TRUE(memo->isReadOnly());
  }
}

}  // namespace qmt_kit_controls_test
