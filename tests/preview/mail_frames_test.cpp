// The mail and contact previews in the program: the engine hands mail files
// and cards to their readers, the details and cards they give, and the two
// frames under the offscreen platform: which parts show for each kind, the
// message list, inline pictures, saving attachments, and the contact page.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QToolButton>
#include <QUrl>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "kit/uLanguage.h"
#include "preview/uPreviewContact.h"
#include "preview/uPreviewGeneral.h"
#include "preview/uPreviewMail.h"
#include "preview/uPreviewMailFrame.h"
#include "preview/uSafeHtmlView.h"
#include "tests/preview/preview_testkit.h"
#include "tests/support/fat_fixture.h"
#include "tests/support/testkit.h"
#include "views/inner/uDetailView.h"
#include "views/uFileView.h"

namespace qmt_mail_frames_test {

namespace {

using TBytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Copies the bytes of the string object, so no closing zero is added and the result can be
// compared directly with the content of a saved file.
TBytes B(const std::string& s) { return TBytes(s.begin(), s.end()); }

// The texts are loaded once for the process. Tests that compare a label with TextOf need this to
// have run, which MailPreview::SetUp sees to.
void LoadTexts() {
  static bool done = false;
  if (done) return;
  done = true;
  LoadCommonTexts(QString::fromStdString(testkit::SourcePath("resources/Language")), "English");
}

// Every file of the mail image as the FAT reader finds it, made once.
const std::map<std::string, TBytes>& Found() {
  // An empty map doubles as the mark for not made yet. If the image cannot be added the map stays
  // empty, so the next call tries again. The returned reference stays good until the program ends.
  static std::map<std::string, TBytes> found;
  if (!found.empty()) return found;
  // The script path is quoted here because it may hold spaces, while $OUT is left for the shell to
  // fill in.
  const std::string dir = testkit::Fixture(
      "mail", "bash " + testkit::ShellQuote(testkit::SourcePath("tests/fixtures/make_mail.sh")) + " \"$OUT\"");
  // The engine lives only in this function. The contents are copied into the map, so they outlast
  // it.
  testkit::TEngine e;
  const int32_t n = e.AddImage(dir + "/mail.img");
  EXPECT_GE(n, 0);
  if (n < 0) return found;
  // The flag is up only while the analysis call runs and is down again before the contents are
  // read.
  AnalyseRunning = true;
  e.general.AnalyseSystem(n);
  AnalyseRunning = false;
  // Folders have no contents to compare and are left out. The key is what PathOf gives, and the
  // tests look files up by bare names such as Inbox.
  for (TFile& f : e.files.List)
    if (!f.FileInfo.blnFolder) found[e.PathOf(f)] = e.ReadAll(f);
  return found;
}

// A missing name is recorded as a failure and gives empty bytes. EXPECT does not stop the
// function, so the second test of the iterator is needed: reading through the end iterator would
// be undefined.
TBytes FoundFile(const std::string& name) {
  const auto& f = Found();
  const auto it = f.find(name);
  EXPECT_NE(it, f.end()) << name;
  return it == f.end() ? TBytes() : it->second;
}

// A PNG of a size, so that which picture went where shows.
std::string Png(int w, int h) {
  // One flat colour is enough, because the tests tell the pictures apart by their size alone, 3 x
  // 3 against 5 x 5.
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(Qt::red);
  const TBytes b = previewkit::Encode(img, "PNG");
  return std::string(b.begin(), b.end());
}

// Qt writes the encoding as one unbroken line, so the caller adds the line end that closes the
// part.
std::string Base64(const std::string& s) { return QByteArray::fromStdString(s).toBase64().toStdString(); }

// An HTML message whose pictures are its two attachments.
std::string InlineMail(const char* id1, const char* id2, const char* src1, const char* src2) {
  // Writes one attachment with its leading boundary. It ends with a line break, so the boundary
  // that follows starts on a line of its own, as MIME demands.
  auto part = [](const char* name, const char* id, const std::string& png) {
    std::string p = "--B\r\nContent-Type: image/png; name=\"" + std::string(name) +
                    "\"\r\nContent-Disposition: attachment; filename=\"" + name + "\"\r\nContent-Transfer-Encoding: base64\r\n";
    // Without an identifier an attachment can only be matched to its picture by order, which is
    // the second case of InlinePicturesComeFromTheirAttachments.
    if (id) p += "X-Attachment-Id: " + std::string(id) + "\r\n";
    return p + "\r\n" + Base64(png) + "\r\n";
  };
  // src1 is wrapped in a std::string because a literal and a char pointer cannot be added. From
  // there on each plus joins onto a string.
  return "From: a@example.com\r\nTo: b@example.com\r\nSubject: pictures\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\nContent-Type: text/html\r\n\r\n"
         "<html><body><img src=\"" + std::string(src1) + "\"><img src=\"" + src2 + "\"></body></html>\r\n" +
         part("three.png", id1, Png(3, 3)) + part("five.png", id2, Png(5, 5)) + "--B--\r\n";
}

// Ties the found bytes to the engine and a frame. A test takes bytes from FoundFile or writes its
// own, registers them with AddFile, and then either calls Run to look at the engine's data or Show
// to see that data in a frame.
class MailPreview : public previewkit::FoundFilesTest {
 protected:
  // This runs before the first SetUp, so the engine that Found uses is gone again before a test's
  // own state is built.
  static void SetUpTestSuite() { Found(); }
  void SetUp() override {
    // The base is set up first, since AddFile comes from it.
    FoundFilesTest::SetUp();
    LoadTexts();
  }
  // The engine's answer for a found file.
  TPreviewType Run(int32_t index, TPreviewThreadTypes types, TPreviewData* out = nullptr) {
    // Each call uses a fresh engine, so nothing carries over between the cases of a table. The
    // data is copied out before the engine ends, and a caller that only wants the kind may leave
    // out null.
    TPreviewEngine engine;
    TPreviewType got = ptNone;
    EXPECT_TRUE(engine.Preview(index, types, got, {}, nullptr));
    if (out) *out = engine.Data();
    return got;
  }
  // A frame showing a found file through the engine, as the host would.
  void Show(TPreviewFrame& frame, const std::string& name, const TBytes& bytes) {
    // A failed ASSERT here leaves only Show, not the test that called it. The data is local, so
    // the pointer given to the frame is good only until Show returns.
    const int32_t i = AddFile(name, bytes);
    TPreviewData d;
    ASSERT_NE(Run(i, TPreviewThreadTypes{ptPreview}, &d), ptNone);
    frame.Preview(i, &d);
    // Lets queued events run, so that the checks after Show see the frame in its settled state.
    QApplication::processEvents();
  }
};

TEST_F(MailPreview, TheEngineHandsMailAndCardsToTheirReaders) {
  struct Case {
    const char* file;
    TPreviewType kind;
    size_t records;
  } cases[] = {{"alt_plain_html.eml", ptMail, 1}, {"Inbox", ptMail, 3},      {"messages.tbb", ptMail, 3},
               {"headers.tbn", ptMail, 3},        {"people.vcf", ptContact, 2},
               // No sender, recipients or subject: the text preview shows it.
               {"blank.eml", ptText, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TPreviewData d;
    // The extension alone does not decide the kind: blank.eml ends in .eml and still has to come
    // back as text.
    EXPECT_EQ(Run(AddFile(c.file, FoundFile(c.file)), TPreviewThreadTypes{ptPreview}, &d), c.kind);
    // Cards and messages are kept in separate lists, so the kind picks the one to count. For
    // blank.eml this checks that the mail list stayed empty.
    EXPECT_EQ((c.kind == ptContact ? d.Contact.size() : d.Mail.size()), c.records);
  }
  TfrmPreviewGeneral host;
  // The cast gives null when the host answers with a frame of another class, so this checks the
  // class and not just that a frame exists.
  EXPECT_NE(dynamic_cast<TfrmPreviewMail*>(host.FrameOf(ptMail)), nullptr);
  EXPECT_NE(dynamic_cast<TfrmPreviewContact*>(host.FrameOf(ptContact)), nullptr);
}

// A group or row that is not there gives a marker instead of reading past the end. An entry that
// exists with an empty value gives an empty string, so the two can be told apart in a failure.
std::string Value(const TDetails& d, size_t group, int row) {
  if (group >= d.size() || row < 0 || static_cast<size_t>(row) >= d[group].Items.size()) return "<none>";
  return d[group].Items[static_cast<size_t>(row)].Value;
}

TEST_F(MailPreview, DetailsNameTheProgramCountAndFirstMessage) {
  struct Case {
    const char* file;
    std::string program, count, from, subject;
  } cases[] = {
      {"attachments.eml", TextOf("s_Properties", 4).toStdString(), "1", "Alice <alice@example.com>", "two attachments"},
      {"Inbox", "Mozilla Thunderbird", "3", "Alice <alice@example.com>", "first"},
      {"messages.tbb", "The Bat!", "3", "Alice <alice@example.com>", "two attachments"},
      {"headers.tbn", "The Bat!", "3", "Alice <alice@example.com>", "Привет"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TPreviewData d;
    ASSERT_EQ(Run(AddFile(c.file, FoundFile(c.file)), TPreviewThreadTypes{ptDetails}, &d), ptMail);
    ASSERT_EQ(d.Details.size(), 2u);
    // The first group holds the program in row 0 and the number of messages in row 1. The second
    // describes the first message, with the sender in row 0 and the subject in row 2. A single
    // .eml has no mailbox program, so a language text stands in row 0.
    EXPECT_EQ(Value(d.Details, 0, 0), c.program);
    EXPECT_EQ(Value(d.Details, 0, 1), c.count);
    EXPECT_EQ(Value(d.Details, 1, 0), c.from);
    EXPECT_EQ(Value(d.Details, 1, 2), c.subject);
  }
  TPreviewData d;
  ASSERT_EQ(Run(AddFile("people.vcf", FoundFile("people.vcf")), TPreviewThreadTypes{ptDetails}, &d), ptContact);
  ASSERT_EQ(d.Details.size(), 2u);
  // Cards use the same layout of two groups: format and count, then the first contact, with the
  // name in row 0 and a phone number in row 2.
  EXPECT_EQ(Value(d.Details, 0, 0), "VCard");
  EXPECT_EQ(Value(d.Details, 0, 1), "2");
  EXPECT_EQ(Value(d.Details, 1, 0), "Ann Example");
  EXPECT_EQ(Value(d.Details, 1, 2), "+1 555 0100");
}

TEST_F(MailPreview, CardsAre120UnitsAndDrawTheirBands) {
  for (const char* file : {"Inbox", "messages.tbb", "headers.tbn", "inline.eml", "people.vcf"}) {
    SCOPED_TRACE(file);
    TPreviewData d;
    ASSERT_NE(Run(AddFile(file, FoundFile(file)), TPreviewThreadTypes{ptThumbnail}, &d), ptNone);
    ASSERT_FALSE(d.Bitmap.isNull());
    // The bitmap is measured in device pixels, so the expected width grows with the ratio: 120 at
    // ratio 1, 180 at 1.5.
    const double s = d.Bitmap.devicePixelRatio();
    EXPECT_EQ(d.Bitmap.width(), static_cast<int>(std::lround(120 * s)));
    // One pixel near the top left and the one in the bottom right corner stand for the two bands.
    // pixel() returns the alpha as well, so both must be fully opaque.
    EXPECT_EQ(d.Bitmap.pixel(1, 1), 0xFFF3F4F8u);
    EXPECT_EQ(d.Bitmap.pixel(d.Bitmap.width() - 1, d.Bitmap.height() - 1), 0xFFF9F9F9u);
  }
}

TEST_F(MailPreview, AContactCardWithManyPhonesStopsAtTheBottomEdge) {
  TPreviewContact c;
  c.Name = "Busy";
  // Makes the numbers +1 555 0110 to +1 555 0129, more lines than a card 120 pixels high has room
  // for.
  for (int i = 0; i < 20; ++i) c.Phones.push_back("+1 555 01" + std::to_string(10 + i));
  c.Emails = {"never@example.com"};
  const QImage card = ContactThumbnail(c, 1);
  ASSERT_EQ(card.size(), QSize(120, 120));
  // The mail addresses come in blue after the phones: none may show.
  for (int y = 0; y < card.height(); ++y)
    for (int x = 0; x < card.width(); ++x) {
      // Black, white and grey have equal red and blue, so they can never meet this test; only a
      // clearly blue pixel does. ASSERT ends the test at the first such pixel instead of reporting
      // each one.
      const QColor px = card.pixelColor(x, y);
      ASSERT_FALSE(px.blue() > 150 && px.red() < 120) << x << "," << y;
    }
}

TEST_F(MailPreview, ASingleMessageShowsHeaderBodyAndAttachmentsDirectly) {
  TfrmPreviewMail frame;
  frame.resize(600, 400);
  frame.show();
  Show(frame, "attachments.eml", FoundFile("attachments.eml"));
  // isVisibleTo asks about the widget's state relative to the frame, so the answer does not depend
  // on the frame's own window being shown.
  EXPECT_FALSE(frame.laMails->isVisibleTo(&frame));
  EXPECT_FALSE(frame.laInfo->isVisibleTo(&frame));
  // With a single message there is neither a list nor an info bar, and the frame asks for no
  // button height.
  EXPECT_EQ(frame.GetButtonsHeight(), 0.0f);
  EXPECT_EQ(frame.edFrom->text(), "Alice <alice@example.com>");
  EXPECT_EQ(frame.edTo->text(), "Bob <bob@example.com>, Carol <carol@example.com>");
  EXPECT_EQ(frame.edSubject->text(), "two attachments");
  EXPECT_TRUE(frame.meText->isVisibleTo(&frame));
  // The text and HTML views are alternatives, so each body check looks at both.
  EXPECT_FALSE(frame.FHtml->isVisibleTo(&frame));
  EXPECT_EQ(frame.meText->toPlainText(), "See the files.");
  EXPECT_TRUE(frame.btnAttach->isVisibleTo(&frame));
  EXPECT_EQ(frame.fvAttach->Count(), 2);
}

TEST_F(MailPreview, PlainOrHtmlBodyByTheLastTextPart) {
  struct Case {
    const char* file;
    bool html;
  } cases[] = {{"alt_plain_html.eml", true}, {"alt_html_plain.eml", false}, {"enriched.eml", true}};
  // One frame serves all three files, so it has to go from HTML to plain and back again. A view
  // left over from the file before would show up here.
  TfrmPreviewMail frame;
  frame.resize(600, 400);
  frame.show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Show(frame, c.file, FoundFile(c.file));
    EXPECT_EQ(frame.FHtml->isVisibleTo(&frame), c.html);
    EXPECT_EQ(frame.meText->isVisibleTo(&frame), !c.html);
    EXPECT_FALSE(frame.btnAttach->isVisibleTo(&frame));
  }
}

TEST_F(MailPreview, AMailboxListsTheLastMessageFirstAndCountsItsRows) {
  TfrmPreviewMail frame;
  frame.resize(600, 400);
  frame.show();
  Show(frame, "Inbox", FoundFile("Inbox"));
  EXPECT_TRUE(frame.laMails->isVisibleTo(&frame));
  EXPECT_TRUE(frame.laInfo->isVisibleTo(&frame));
  EXPECT_GT(frame.GetButtonsHeight(), 0.0f);
  ASSERT_EQ(frame.fvMails->Count(), 3);
  // Items holds message indexes in row order. With three messages in the file the first row holds
  // index 2, the last one, and that is also the message shown at the start.
  EXPECT_EQ(frame.fvMails->Items().front(), 2);
  EXPECT_EQ(frame.edSubject->text(), "third");
  // The info line is two language texts with four spaces between them, one filled with 1 and the
  // other with the total of 3.
  const QString info = FormatText(TextOf("s_PreviewMain", 49), {"1"}) + "    " + FormatText(TextOf("s_PreviewMain", 55), {"3"});
  EXPECT_EQ(frame.lblInfo->text(), info);
  // Choosing another row shows that message.
  frame.fvMails->SetSelectedItems({0});
  QApplication::processEvents();
  EXPECT_EQ(frame.edSubject->text(), "first");
  EXPECT_FALSE(frame.btnAttach->isVisibleTo(&frame));
}

TEST_F(MailPreview, AHeaderBaseShowsTheNoteInPlaceOfTheBody) {
  TfrmPreviewMail frame;
  frame.resize(600, 400);
  frame.show();
  Show(frame, "headers.tbn", FoundFile("headers.tbn"));
  // The body panel and the note take turns: a base with headers only has no body to show.
  EXPECT_FALSE(frame.laBody->isVisibleTo(&frame));
  EXPECT_TRUE(frame.lblNoBody->isVisibleTo(&frame));
  EXPECT_EQ(frame.lblNoBody->text(), TextOf("s_PreviewMain", 53));
  // The last entry is the first row; the first names two attachments.
  frame.fvMails->SetSelectedItems({0});
  QApplication::processEvents();
  EXPECT_TRUE(frame.btnAttach->isVisibleTo(&frame));
  // A header base holds no contents: nothing to write, and no empty file
  // pretends to be the attachment.
  EXPECT_TRUE(frame.AttachmentBytes(0).empty());
  // The action is off, and the click handler is still called directly below, so the test covers
  // the handler itself and not just the disabled button.
  EXPECT_FALSE(frame.actSaveAllAttaches->isEnabled());
  const std::string dir = testkit::TempDir("tbn-save");
  // Answers the folder question in place of a dialog, which would wait for a person.
  frame.OnAskFolder = [&] { return QString::fromStdString(dir); };
  frame.SaveAllAttachesClick();
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST(InlinePictures, SourceToAttachmentTable) {
  const std::vector<TPreviewMailAttachName> names = {{"first", "a.png"}, {"", "b.png"}, {"third", "c.png"}};
  struct Case {
    const char* source;
    int32_t candidate, want;
  } cases[] = {{"cid:first", 2, 0}, {"cid:third", 0, 2}, {"cid:other", 1, 1}, {"cid:other", 3, -1},
               {"no-colon", 0, 0},  {"cid:", 1, 1},      {"x:y:first", 0, 0}, {"cid:FIRST", 2, 2}};
  // An identifier that matches wins over the candidate: cid:first with candidate 2 gives 0. With
  // no match the candidate is used, so cid:other with 1 gives 1, but candidate 3 lies past the
  // three names and gives -1. Case counts: cid:FIRST does not match first and falls back to 2.
  for (const Case& c : cases) EXPECT_EQ(InlinePictureAttachment(c.source, c.candidate, names), c.want) << c.source;
}

TEST_F(MailPreview, InlinePicturesComeFromTheirAttachments) {
  struct Case {
    const char* what;
    std::string mail;
    QSize first, second;  // the pictures of the first and second <img>
  } cases[] = {
      {"by identifier", InlineMail("one", "two", "cid:two", "cid:one"), QSize(5, 5), QSize(3, 3)},
      {"in request order", InlineMail(nullptr, nullptr, "cid:x", "cid:y"), QSize(3, 3), QSize(5, 5)},
  };
  TfrmPreviewMail frame;
  frame.resize(600, 400);
  frame.show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Show(frame, "pictures.eml", B(c.mail));
    ASSERT_TRUE(frame.FHtml->isVisibleTo(&frame));
    // Reads back from the mail text which sources this case used. The two cases share no source
    // name, so a picture left in the document by the first case cannot satisfy the second.
    const QString srcs[2] = {c.mail.find("cid:two") != std::string::npos ? "cid:two" : "cid:x",
                             c.mail.find("cid:one") != std::string::npos ? "cid:one" : "cid:y"};
    // The document is asked under the same address the page uses. An unknown address gives a null
    // image, whose size differs from both expected ones. In the first case cid:two names the
    // second attachment, so the first picture is the 5 x 5 one.
    const QImage a = frame.FHtml->document()->resource(QTextDocument::ImageResource, QUrl(srcs[0])).value<QImage>();
    const QImage b = frame.FHtml->document()->resource(QTextDocument::ImageResource, QUrl(srcs[1])).value<QImage>();
    EXPECT_EQ(a.size(), c.first);
    EXPECT_EQ(b.size(), c.second);
    // The list of refused addresses must stay empty, and its content is printed if it does not.
    EXPECT_TRUE(frame.FHtml->SafeDocument()->Refused().isEmpty()) << frame.FHtml->SafeDocument()->Refused().join(",").toStdString();
  }
}

TEST_F(MailPreview, SavingKeepsAttachmentsInsideTheChosenFolder) {
  TfrmPreviewMail frame;
  frame.resize(600, 400);
  frame.show();
  Show(frame, "traversal.eml", FoundFile("traversal.eml"));
  ASSERT_EQ(frame.fvAttach->Count(), 1);
  const std::string dir = testkit::TempDir("save");
  // The target lies two levels below the temporary folder, so a name that climbs two levels would
  // land in a place the checks below can see.
  const std::string inner = dir + "/a/b";
  fs::create_directories(inner);
  // Save all, twice: x.jpg inside the folder, then a second copy beside it.
  frame.OnAskFolder = [&] { return QString::fromStdString(inner); };
  frame.SaveAllAttachesClick();
  frame.SaveAllAttachesClick();
  EXPECT_FALSE(fs::exists(dir + "/x.jpg"));
  EXPECT_EQ(testkit::ReadFile(inner + "/x.jpg"), B("not really a jpeg"));
  EXPECT_EQ(testkit::ReadFile(inner + "/x (2).jpg"), B("not really a jpeg"));
  size_t saved = 0;
  // Adds one for each regular file and nothing for folders. A total of two shows that the two
  // saves left no stray file elsewhere under the temporary folder.
  for (const auto& e : fs::recursive_directory_iterator(dir)) saved += e.is_regular_file();
  EXPECT_EQ(saved, 2u);
  // One attachment: the dialog is offered the plain name.
  QString offered;
  // Records the suggested name but answers with another one, so the test can tell the suggestion
  // from the path finally written.
  frame.OnAskFileName = [&](const QString& name) {
    offered = name;
    return QString::fromStdString(inner + "/chosen.jpg");
  };
  frame.fvAttach->SetSelectedItems({0});
  frame.SaveAttachClick();
  EXPECT_EQ(offered, "x.jpg");
  EXPECT_EQ(testkit::ReadFile(inner + "/chosen.jpg"), B("not really a jpeg"));
}

TEST(AttachmentTarget, NameTable) {
  const std::string dir = testkit::TempDir("target");
  // A file of one byte is enough to make the name taken.
  testkit::WriteFile(dir + "/taken.txt", "x", 1);
  struct Case {
    const char* name;
    std::string want;
  } cases[] = {{"../../x.jpg", dir + "/x.jpg"}, {"/etc/passwd", dir + "/passwd"}, {"taken.txt", dir + "/taken (2).txt"},
               {"..", ""}, {"a/b/c.png", dir + "/c.png"}};
  for (const Case& c : cases) {
    // Only the last part of a name counts: a/b/c.png becomes c.png in the folder, and /etc/passwd
    // becomes passwd there. A name already in use gets a number before its extension, so taken.txt
    // gives taken (2).txt.
    const std::string got = AttachmentTargetPath(dir, c.name);
    // An empty wanted path marks the case where the exact name is left open and only the folder is
    // checked.
    if (c.want.empty()) {
      // A name that is nothing at all still gets a plain name inside.
      EXPECT_EQ(fs::path(got).parent_path(), fs::path(dir)) << c.name;
    } else {
      EXPECT_EQ(got, c.want) << c.name;
    }
  }
}

TEST_F(MailPreview, MailListColumnWidthsAreSharedByEveryFrame) {
  TfrmPreviewMail a, b;
  // The handler is called directly below, so it must be set first.
  ASSERT_TRUE(a.fvMails->OnColumnResized);
  // What the view reports when the user drags the subject column.
  a.fvMails->OnColumnResized(3, 222);
  // Frame b took no part in the change and already existed, so the width must have been passed on
  // to it.
  EXPECT_EQ(b.fvMails->DetailView()->ColumnWidth(3), 222);
  // A frame made later starts with the last widths.
  TfrmPreviewMail c;
  EXPECT_EQ(c.fvMails->DetailView()->ColumnWidth(3), 222);
  // The widths outlive the frames, so the test does not leave 222 behind for the tests after it.
  a.fvMails->OnColumnResized(3, 300);
}

TEST_F(MailPreview, AContactShowsItsHeaderAndAnEscapedPage) {
  TfrmPreviewContact frame;
  frame.resize(500, 400);
  frame.show();
  // Nearly every field carries something that would act as markup or as a link if it went into the
  // page unchanged.
  const std::string card = "BEGIN:VCARD\r\nFN:Bold <b>Name</b>\r\nORG:Acme\r\nEMAIL:x@example.com\r\n"
                           "URL:javascript:alert(1)\r\nURL:https://example.com/\r\nNOTE:see <img src=\"file:///etc/passwd\">\r\nEND:VCARD\r\n";
  Show(frame, "one.vcf", B(card));
  EXPECT_FALSE(frame.lbContacts->isVisibleTo(&frame));
  EXPECT_FALSE(frame.laInfo->isVisibleTo(&frame));
  EXPECT_EQ(frame.lblName->text(), "Bold <b>Name</b>");
  // As plain text the label shows the tags as letters instead of making the name bold.
  EXPECT_EQ(frame.lblName->textFormat(), Qt::PlainText);
  EXPECT_EQ(frame.lblCompany->text(), "Acme");
  EXPECT_TRUE(frame.lblCompany->isVisibleTo(&frame));
  EXPECT_FALSE(frame.lblNickname->isVisibleTo(&frame));
  const QString page = ContactPageHtml(frame.FContacts[0]);
  // The note's tag must arrive as text: the opening bracket is written as an entity, so no picture
  // element exists that could ask for the file.
  EXPECT_FALSE(page.contains("<img"));
  EXPECT_TRUE(page.contains("&lt;img"));
  EXPECT_TRUE(page.contains("href=\"mailto:x@example.com\""));
  EXPECT_TRUE(page.contains("href=\"https://example.com/\""));
  // Of the two URL lines in the card only the https one may become a link.
  EXPECT_FALSE(page.contains("href=\"javascript"));
  EXPECT_TRUE(frame.FHtml->SafeDocument()->Refused().isEmpty());
}

TEST_F(MailPreview, AContactPhotoComesFromTheCardOnlyAndIsCutSquare) {
  // A photo link names a file of the computer the card came from: a file of
  // that path here must not be shown.
  const std::string dir = testkit::TempDir("photo");
  const std::string path = dir + "/me.png";
  const std::string png = Png(8, 4);
  // The file really exists and holds a valid picture, so a null photo cannot be explained by a
  // missing file.
  testkit::WriteFile(path, png.data(), png.size());
  TPreviewContact linked;
  linked.ImageUrl = path;
  EXPECT_TRUE(ContactPhoto(linked).isNull());
  TPreviewContact stored;
  // The picture is 8 x 4, and the square takes the shorter side, which gives 4 x 4.
  stored.ImageData = B(png);
  EXPECT_EQ(ContactPhoto(stored).size(), QSize(4, 4));
  stored.ImageData = B("not a picture");
  EXPECT_TRUE(ContactPhoto(stored).isNull());
}

TEST_F(MailPreview, ManyContactsGetTheListAndInfoBar) {
  TfrmPreviewContact frame;
  frame.resize(500, 400);
  frame.show();
  // Three cards with bare line feeds; the card in the test for a single contact uses carriage
  // returns as well.
  Show(frame, "three.vcf", B("BEGIN:VCARD\nFN:A\nEND:VCARD\nBEGIN:VCARD\nFN:B\nEND:VCARD\nBEGIN:VCARD\nFN:C\nEND:VCARD\n"));
  EXPECT_TRUE(frame.lbContacts->isVisibleTo(&frame));
  EXPECT_TRUE(frame.laInfo->isVisibleTo(&frame));
  EXPECT_EQ(frame.lbContacts->count(), 3);
  // Contacts keep the order of the file, unlike the mailbox, which starts with its last message.
  EXPECT_EQ(frame.lblName->text(), "A");
  // The change of row reaches the frame during this call, so no events need to run before the next
  // check.
  frame.lbContacts->setCurrentRow(2);
  EXPECT_EQ(frame.lblName->text(), "C");
  EXPECT_EQ(frame.lblInfo->text(),
            FormatText(TextOf("s_PreviewMain", 54), {"3"}) + "    " + FormatText(TextOf("s_PreviewMain", 55), {"3"}));
}

}  // namespace

}  // namespace qmt_mail_frames_test
