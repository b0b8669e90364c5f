// The shell's small windows: the close confirmation, the balloon, the about
// and the community windows. Each is answered from inside its own modal loop.
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "kit/uLanguage.h"
#include "shell/uAbout.h"
#include "shell/uBalloon.h"
#include "shell/uCloseDialog.h"
#include "shell/uCommunity.h"
#include "shell/uLinks.h"
#include <gtest/gtest.h>

namespace qmt_dialogs_test {

namespace {

// Under Xvfb (QT_QPA_PLATFORM=xcb) with QM_SCREENSHOT_DIR set, the screen as
// it stands, for a person to look at; nothing otherwise.
void Snapshot(const char* name) {
  const QString dir = qEnvironmentVariable("QM_SCREENSHOT_DIR");
  if (dir.isEmpty()) return;
  QTest::qWait(300);
  if (QScreen* screen = QGuiApplication::primaryScreen())
    screen->grabWindow(0).save(dir + "/" + QLatin1String(name) + ".png");
}

class DialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearTexts();
    LoadFormTexts(QStringLiteral(QM_SOURCE_DIR "/resources/Language"), "English");
    SetMakerLinks(TMakerLinks{});
  }
  void TearDown() override { SetMakerLinks(TMakerLinks{}); }
};

TEST_F(DialogsTest, CloseDialogButtonsWidthAndTheBoxState) {
  enum TAnswer { aOK, aCancel, aCloseBox };
  const struct {
    const char* name;
    TMsgDlgButtons buttons;
    QString boxText;
    bool tick;
    TAnswer answer;
    int result;
    bool dontAskAfter;  // dontAsk starts false
  } cases[] = {
      {"OK takes the box", {mbOK, mbCancel}, "Do not ask again", true, aOK, mrOK, true},
      {"Cancel keeps the setting", {mbOK, mbCancel}, "Do not ask again", true, aCancel, mrCancel, false},
      {"the close box keeps it", {mbOK, mbCancel}, "Do not ask again", true, aCloseBox, mrCancel, false},
      {"OK alone", {mbOK}, "Do not ask again", false, aOK, mrOK, false},
      {"a long box text", {mbOK, mbCancel},
       "Never ask this question again, not even after the program has been updated", true, aOK, mrOK, true},
  };
  for (const auto& c : cases) {
    bool dontAsk = false;
    bool checkedLayout = false;
    QTimer::singleShot(0, [&]() {
      TfCloseDialog* d = OpenCloseDialog();
      if (!d) return;
      checkedLayout = true;
      const bool okOnly = c.buttons.size() == 1;
      EXPECT_EQ(d->btnCancel->isVisibleTo(d), !okOnly) << c.name;
      QPushButton* first = d->btnOk;  // visible in every case here
      if (okOnly) {
        // OK stands where Cancel would.
        EXPECT_EQ(d->btnOk->x() + d->btnOk->width(), d->width() - (380 - 288 - 80)) << c.name;
      }
      // The box always ends 16 units before the first button; a long text
      // widens the window instead of running under the buttons.
      EXPECT_LE(d->cbDontAsk->x() + d->cbDontAsk->width() + 16, first->x()) << c.name;
      EXPECT_GE(d->width(), 380) << c.name;
      EXPECT_EQ(d->cbDontAsk->text(), c.boxText) << c.name;
      // A second close dialog is refused while this one is open.
      bool other = false;
      EXPECT_EQ(ShowCloseDialog(nullptr, mtConfirmation, {mbOK}, other, "x", "y"), mrNone) << c.name;
      d->cbDontAsk->setChecked(c.tick);
      if (c.answer == aOK) d->btnOk->click();
      else if (c.answer == aCancel) d->btnCancel->click();
      else d->close();
    });
    const int r = ShowCloseDialog(nullptr, mtConfirmation, c.buttons, dontAsk, c.boxText, "Close the program?");
    EXPECT_TRUE(checkedLayout) << c.name;
    EXPECT_EQ(r, c.result) << c.name;
    EXPECT_EQ(dontAsk, c.dontAskAfter) << c.name;
  }
  // The long text made the window wider than its design width.
  bool dontAsk = false;
  int width = 0;
  QTimer::singleShot(0, [&]() {
    if (TfCloseDialog* d = OpenCloseDialog()) {
      width = d->width();
      d->btnOk->click();
    }
  });
  ShowCloseDialog(nullptr, mtConfirmation, {mbOK, mbCancel}, dontAsk, cases[4].boxText, "?");
  EXPECT_GT(width, 380);
}

TEST_F(DialogsTest, CommunityButtonsOnlyForSetLinksAndCentred) {
  const struct {
    const char* name;
    std::vector<int> kinds;  // networks with a link
  } cases[] = {
      {"no links", {}},
      {"two links", {1, 3}},
      {"all four", {0, 1, 2, 3}},
  };
  for (const auto& c : cases) {
    TMakerLinks links;
    for (int k : c.kinds) {
      links.Network[k] = QStringLiteral("https://example.org/net%1").arg(k);
      links.NetworkHint[k] = QStringLiteral("Network %1").arg(k);
    }
    SetMakerLinks(links);
    TfCommunity d;
    ASSERT_EQ(d.Buttons().size(), c.kinds.size()) << c.name;
    EXPECT_EQ(d.laSocialButtons->isVisibleTo(&d), !c.kinds.empty()) << c.name;
    for (size_t i = 0; i < c.kinds.size(); ++i) {
      EXPECT_EQ(d.Buttons()[i]->property("link").toString(), links.Network[c.kinds[i]]) << c.name;
      EXPECT_EQ(d.Buttons()[i]->toolTip(), links.NetworkHint[c.kinds[i]]) << c.name;
    }
    if (!c.kinds.empty()) {
      // Equal room left of the first and right of the last.
      const int left = d.Buttons().front()->x();
      const int right = d.width() - (d.Buttons().back()->x() + d.Buttons().back()->width());
      EXPECT_LE(std::abs(left - right), 1) << c.name;
    }
    EXPECT_FALSE(d.windowTitle().isEmpty());
  }
}

TEST_F(DialogsTest, AboutShowsOnlyTheAddressesThatAreSet) {
  {
    TfAbout d;
    EXPECT_FALSE(d.laWeb->isVisibleTo(&d));
    EXPECT_FALSE(d.laSupport->isVisibleTo(&d));
    EXPECT_EQ(d.windowTitle(), FormatText(TextOf("s_About", 0), {"Quenmark"}));
    EXPECT_TRUE(d.lblVersion->text().contains("6.8"));
    // The title is not cut: the window is wider than the title's text.
    EXPECT_GT(d.width(), d.fontMetrics().horizontalAdvance(d.windowTitle()));
  }
  TMakerLinks links;
  links.WebSite = "https://www.example.org/photos/";
  links.SupportMail = "help@example.org";
  SetMakerLinks(links);
  TfAbout d;
  EXPECT_TRUE(d.laWeb->isVisibleTo(&d));
  EXPECT_EQ(d.lblWeb->text(), "www.example.org/photos");
  EXPECT_TRUE(d.laSupport->isVisibleTo(&d));
  EXPECT_EQ(d.lblSupport->text(), "help@example.org");
  // One about window at a time: a second request returns at once.
  int opened = 0;
  QTimer::singleShot(0, [&]() {
    if (TfAbout* open = OpenAbout()) {
      ++opened;
      ShowAbout();  // returns at once instead of stacking a second window
      open->btnOk->click();
    }
  });
  ShowAbout();
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(OpenAbout(), nullptr);
}

TEST_F(DialogsTest, MakerLinksAddSchemesAndEmptyOnesStayEmpty) {
  const struct {
    QString site, about;
    QString siteUrl, siteLink, aboutUrl;
  } cases[] = {
      {"", "", "", "", ""},
      {"example.org/", "example.org/contact", "https://example.org/", "example.org", "http://example.org/contact"},
      {"http://example.org", "https://example.org/c", "http://example.org", "example.org", "https://example.org/c"},
  };
  for (const auto& c : cases) {
    TMakerLinks l;
    l.WebSite = c.site;
    l.AboutPage = c.about;
    SetMakerLinks(l);
    EXPECT_EQ(GetWebSiteURL(), c.siteUrl);
    EXPECT_EQ(GetWebSiteLink(), c.siteLink);
    EXPECT_EQ(GetAboutURL(), c.aboutUrl);
  }
  // The shipped file sets nothing, and reads as such.
  const TMakerLinks parsed = ParseMakerLinks("[Links]\nWebSite=\nNetwork2=https://x.example\nNetworkHint2=X\n[Other]\nWebSite=y\n");
  EXPECT_TRUE(parsed.WebSite.isEmpty());
  EXPECT_EQ(parsed.Network[2], "https://x.example");
  EXPECT_EQ(parsed.NetworkHint[2], "X");
  SetMakerLinks(TMakerLinks{});
  EXPECT_EQ(GetCommunityURL(7), QString());  // outside 0..3: the (empty) support address
  EXPECT_EQ(GetHelpTopicURL("master.htm"), QString());
}

TEST_F(DialogsTest, BalloonReportsItsBoxOnlyWhenShown) {
  QWidget owner;
  owner.resize(640, 480);
  owner.show();
  const struct {
    bool checkBox, startChecked, tick;
    bool expected;
  } cases[] = {
      {true, false, true, true},
      {true, true, false, false},
      {false, true, true, false},  // a hidden box is never "checked"
  };
  for (const auto& c : cases) {
    bool checked = c.startChecked;
    bool seen = false;
    QTimer::singleShot(0, [&]() {
      TfBalloon* b = OpenBalloon();
      if (!b) return;
      seen = true;
      if (c.checkBox && !c.startChecked) Snapshot("balloon");
      EXPECT_EQ(b->cbMain->isVisibleTo(b), c.checkBox);
      EXPECT_EQ(b->lblHeader->text(), "Folders");
      EXPECT_EQ(b->geometry().size(), owner.frameGeometry().size());
      b->cbMain->setChecked(c.tick);
      b->btnClose->click();
    });
    ShowBalloon(&owner, QPointF(20, 40), -1, "Folders", "The folders of the drive.", "Do not show again", true,
                c.checkBox, checked);
    EXPECT_TRUE(seen);
    EXPECT_EQ(checked, c.expected);
  }
}

// The folder balloon's sentence is its header: it wraps inside the balloon
// instead of running under the close button and out of sight, and what
// follows moves down with it.
TEST_F(DialogsTest, ALongBalloonHeaderWrapsAndPushesTheBoxDown) {
  QWidget owner;
  owner.resize(640, 480);
  owner.show();
  for (const QString& title : {QString("Folders"),
                               QString("Files of DCIM are shown in the folder tree, with every folder they lie in.")}) {
    bool checked = false;
    bool seen = false;
    QTimer::singleShot(0, [&]() {
      TfBalloon* b = OpenBalloon();
      if (!b) return;
      seen = true;
      Snapshot("balloon_long");
      const QRect header = b->lblHeader->geometry();
      EXPECT_LE(header.right(), b->btnClose->x()) << "the header runs under the close button";
      EXPECT_GE(header.height(), b->lblHeader->heightForWidth(header.width())) << "the header is cut";
      EXPECT_GT(b->cbMain->y(), header.bottom());
      EXPECT_LE(b->cbMain->geometry().bottom(), b->laMain->height());
      b->btnClose->click();
    });
    ShowBalloon(&owner, QPointF(20, 40), -1, title, QString(), "Do not show this again", false, true, checked);
    EXPECT_TRUE(seen);
  }
}

}  // namespace

}  // namespace qmt_dialogs_test
