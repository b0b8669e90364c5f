// The document, spreadsheet and page previews over files found on a FAT32
// image: each format's text against the reference tool that reads it
// (catdoc, unrtf, wpd2text, wps2text, xlrd, msoffcrypto-tool), the summary
// details, the readers' answers for the edge cases, the frames, and the safe
// HTML view that loads nothing from this computer or the network.
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>
#include <gtest/gtest.h>

#include <cstdlib>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "engine/e_uFiles.h"
#include "kit/uLanguage.h"
#include "preview/uDocReaders.h"
#include "preview/uHtmlHead.h"
#include "preview/uOfficeCrypto.h"
#include "preview/uPasswordNotice.h"
#include "preview/uPreviewDocument.h"
#include "preview/uPreviewGeneral.h"
#include "preview/uPreviewHtml.h"
#include "preview/uPreviewSheet.h"
#include "preview/uSafeHtmlView.h"
#include "preview/uSheetReaders.h"
#include "tests/preview/preview_testkit.h"
#include "tests/support/fat_fixture.h"
#include "tests/support/testkit.h"

namespace qmt_documents_test {

using previewkit::FoundFilesTest;

namespace {

// The tools' names and accents as a UTF-8 user sees them, whatever locale the
// machine itself runs in (a fresh system has none set).
[[maybe_unused]] const bool kUtf8Tools = setenv("LC_ALL", "C.UTF-8", 1) == 0;

using TBytes = std::vector<uint8_t>;

// Reads fixture documents back from a disk image and checks what the readers, detail builders,
// cards and frames make of them. A script builds the loose files and the image, and a global
// environment reads the image into one map before the first test. Tests take their bytes from that
// map through FoundFile, while outside tools get the path of the loose copy. DocText goes from a
// file name to its text, and Value and Cap look up a detail row by its caption, which needs the
// texts loaded first.
std::string Dir() { return std::string(QM_FIXTURE_CACHE) + "/docs"; }
std::string Loose(const std::string& name) { return Dir() + "/docs/" + name; }

void LoadTexts() {
  static bool done = false;
  if (done) return;
  done = true;
  LoadCommonTexts(QString::fromStdString(testkit::SourcePath("resources/Language")), "English");
}

// Every file of the image as the FAT reader finds it and the sector service
// reads it, made once per test program.
const std::map<std::string, TBytes>& Found() {
  // The map is handed out by reference and filled once. The made flag is set before the work
  // starts: if the script or the image fails, later calls return the same empty map instead of
  // trying again, and FoundFile then reports each file as missing.
  static std::map<std::string, TBytes> found;
  static bool made = false;
  if (made) return found;
  made = true;
  if (!testkit::Run("bash " + testkit::SourcePath("tests/fixtures/make_docs.sh") + " " + Dir())) return found;
  testkit::TEngine e;
  const int32_t n = e.AddImage(Dir() + "/docs_fat32.img");
  if (n < 0) return found;
  e.general.AnalyseSystem(n);
  // Folders and deleted entries are left out. The key is the bare name, so a second file of the
  // same name in another folder would replace the first.
  for (TFile& f : e.files.List)
    if (!f.FileInfo.blnFolder && !f.FileInfo.blnDeleted) found[f.FileInfo.strName] = e.ReadAll(f);
  return found;
}

// Returns a copy, so a test may change or cut the bytes without touching the shared map. A missing
// name records a failure and gives empty bytes, and the test goes on.
TBytes FoundFile(const std::string& name) {
  const auto& f = Found();
  const auto it = f.find(name);
  EXPECT_NE(it, f.end()) << name << " not found on the image";
  return it == f.end() ? TBytes{} : it->second;
}

// The part after the last dot picks the reader; a name without a dot would be taken whole, because
// npos + 1 wraps to 0. A failed read is recorded but does not stop the test. Pass out to get the
// summary fields as well as the text.
std::string DocText(const std::string& name, TDocContent* out = nullptr) {
  const TBytes d = FoundFile(name);
  const std::string ext = name.substr(name.rfind('.') + 1);
  TDocContent c;
  EXPECT_TRUE(ReadDocument(DocumentKindOf(ext), d.data(), d.size(), c)) << name;
  if (out) *out = c;
  return c.Text;
}

// Words of letters and digits only: the reference tools and this program
// differ in blank lines, code pages of accents and stray header lines.
std::vector<std::string> AsciiWords(const std::string& s) {
  // Each run of ASCII letters and digits becomes one word and any other byte ends it: "café
  // photos." gives caf and photos. A last word with nothing after it is pushed once the loop is
  // over.
  std::vector<std::string> out;
  std::string w;
  for (char c : s) {
    // The cast matters: a byte above 127 may be negative as a char, and std::isalnum is undefined
    // for such values.
    if (std::isalnum(static_cast<unsigned char>(c))) {
      w += c;
    } else {
      if (!w.empty()) out.push_back(w);
      w.clear();
    }
  }
  if (!w.empty()) out.push_back(w);
  return out;
}

// Error output is dropped so that warnings do not mix with the compared text. A tool that cannot
// run then shows up as empty output, which the callers assert against.
std::string Tool(const std::string& cmd) { return testkit::Capture(cmd + " 2>/dev/null"); }

// A missing group and a missing row give their own markers, so neither can pass for a row that is
// there but blank. The memo.wpd case depends on this: caption 6 must be empty while caption 11
// must be absent.
std::string Value(const TDetails& d, int group, const std::string& caption) {
  if (group < 0 || static_cast<size_t>(group) >= d.size()) return "<no group>";
  for (const TDetailItem& i : d[static_cast<size_t>(group)].Items)
    if (i.Caption == caption) return i.Value;
  return "<absent>";
}
std::string Cap(int i) { return TextOf("s_PreviewDetails", i).toStdString(); }

// The image is read once per program, before any test sets up its own
// engine services (the reading engine's services are globals while it lives).
class DocsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    LoadTexts();
    Found();
  }
};
// googletest takes ownership of the environment and deletes it. The constant is there to make the
// registration happen during static initialisation, before the tests run.
const ::testing::Environment* const kDocsEnvironment = ::testing::AddGlobalTestEnvironment(new DocsEnvironment);

TEST(DocumentFixtures, EveryFileIsFoundWithItsBytes) {
  const auto& found = Found();
  // Each manifest line holds size, hash and name, parted by tabs. A manifest that cannot be opened
  // gives no lines and the loop checks nothing, which the count at the end turns into a failure.
  std::ifstream man(Dir() + "/docs_fat32.manifest");
  int lines = 0;
  for (std::string line; std::getline(man, line); ++lines) {
    std::istringstream s(line);
    std::string size, sha, name;
    std::getline(s, size, '\t');
    std::getline(s, sha, '\t');
    std::getline(s, name, '\t');
    const auto it = found.find(name);
    ASSERT_NE(it, found.end()) << name;
    EXPECT_EQ(std::to_string(it->second.size()), size) << name;
    EXPECT_EQ(testkit::Sha256(it->second.data(), it->second.size()), sha) << name;
  }
  EXPECT_GT(lines, 15);
}

TEST(DocumentText, EachFormatAgainstItsReferenceTool) {
  // The exact comparison covers line breaks, tabs and accents; the word comparison with an
  // independent reader guards against a wrong expectation written by hand. Formats with an empty
  // tool have the first check only. For unrtf, the grep takes its header lines out beforehand.
  struct Case {
    const char* file;
    std::string tool;  // its output's words must equal ours; empty: none
    const char* exact;  // our whole text; nullptr: not checked
  } cases[] = {
      {"report.docx", "", "Quarterly report for 2021\nBig heading\nTabs\there\nCell A\nCell B"},
      {"story.odt", "", "Chapter one\nFirst line with   spaces\nStyled\tend\nafter break"},
      {"slides.odp", "", "Slide title\nSlide body"},
      {"budget.ods", "", "Item\nPrice\nTea\n3.5\nthird column"},
      {"letter.doc", "catdoc " + testkit::ShellQuote(Loose("letter.doc")),
       "Letter to Grandma\nDear Grandma,\nThank you for the caf\xc3\xa9 photos."},
      {"letter.rtf", "unrtf --text " + testkit::ShellQuote(Loose("letter.rtf")) + " | grep -a -v -e '^###' -e '^TITLE' -e '^---'",
       "Plain bold and italic under\nLarge caf\xc3\xa9 costs \xe2\x82\xac 5"},
      {"memo.wpd", "wpd2text " + testkit::ShellQuote(Loose("memo.wpd")), "Memo for the team\nWordPerfect text survives"},
      {"old.wri", "wps2text " + testkit::ShellQuote(Loose("old.wri")), "Write document line one\nSecond Write paragraph"},
  };
  for (const Case& c : cases) {
    const std::string ours = DocText(c.file);
    if (c.exact) {
      EXPECT_EQ(ours, c.exact) << c.file;
    }
    if (!c.tool.empty()) {
      const std::string theirs = Tool(c.tool);
      ASSERT_FALSE(theirs.empty()) << c.tool;
      // unrtf writes the euro's fallback "?" and the accent in Latin-1.
      std::vector<std::string> want = AsciiWords(theirs), got = AsciiWords(ours);
      EXPECT_EQ(got, want) << c.file << "\n" << theirs;
    }
  }
}

TEST(DocumentText, PalmDocPlainAndCompressedReadTheSame) {
  const std::string plain = DocText("plain.pdb"), packed = DocText("packed.pdb");
  EXPECT_NE(plain.find("The quick brown fox jumps over the lazy dog."), std::string::npos);
  EXPECT_EQ(plain, packed);
  EXPECT_GT(plain.size(), 150u);
}

TEST(DocumentText, PalmDocBackReferenceBeforeTheStartIsRefused) {
  // One text record whose first pair points 5 bytes back into nothing.
  TBytes pdb(78 + 16 + 2, 0);
  pdb[76] = 0;
  pdb[77] = 2;
  // The records follow the 78-byte header, two 8-byte list entries and 2 spare bytes: the first
  // starts at 96 and, being 16 bytes long, puts the second at 112. The insert calls below must
  // keep this order and length, or the offsets point elsewhere.
  const uint32_t rec0 = 78 + 16 + 2, rec1 = rec0 + 16;
  auto be32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) pdb[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
  };
  be32(78, rec0);
  be32(86, rec1);
  TBytes r0 = {0, 2, 0, 0, 0, 0, 0, 100, 0, 1, 0x10, 0, 0, 0, 0, 0};
  pdb.insert(pdb.end(), r0.begin(), r0.end());
  // The distance is in the bits above the lowest three: 0x2A >> 3 = 5.
  const TBytes r1 = {'a', 'b', 0x80, 0x2A, 'z'};  // distance 5 with 2 bytes out
  pdb.insert(pdb.end(), r1.begin(), r1.end());
  std::string text;
  // The reader reports success and keeps what came before the bad pair. The z after it is lost
  // too, so decoding stops there instead of skipping the pair.
  ASSERT_TRUE(ReadPalmDoc(pdb.data(), pdb.size(), text));
  EXPECT_EQ(text, "ab");
}

TEST(DocumentText, WordBinaryWithoutPieceTableOrEncrypted) {
  // The same WordDocument stream: alone (no table stream, so the text is
  // read from fcMin to fcMac), and with the encryption flag set.
  const std::string dir = testkit::TempDir("word_binary");
  const std::string q = testkit::ShellQuote(Loose("letter.doc"));
  // gsf cat lifts the WordDocument stream out of the fixture, and createole wraps it in a new
  // compound file with nothing else in it. The folder enc lets the changed copy keep the name
  // WordDocument.
  ASSERT_TRUE(testkit::Run("cd " + dir + " && gsf cat " + q + " WordDocument > WordDocument && "
                           "gsf createole alone.doc WordDocument >/dev/null 2>&1 && mkdir enc && "
                           "/usr/bin/python3 -c \"d=bytearray(open('WordDocument','rb').read()); d[0x0B]|=1; "
                           "open('enc/WordDocument','wb').write(d)\" && cd enc && gsf createole ../locked.doc WordDocument "
                           ">/dev/null 2>&1"));
  struct Case {
    const char* file;
    bool ok, password;
    std::string text;
  } cases[] = {{"alone.doc", true, false, "Letter to Grandma\nDear Grandma,\nThank you for the caf\xc3\xa9 photos."},
               {"locked.doc", false, true, ""}};
  for (const Case& c : cases) {
    const TBytes d = testkit::ReadFile(dir + "/" + c.file);
    TDocContent content;
    // An encrypted file fails to read but sets PasswordProtected, which is how a caller can tell
    // it from a damaged one.
    EXPECT_EQ(ReadDocument(dkWord, d.data(), d.size(), content), c.ok) << c.file;
    EXPECT_EQ(content.PasswordProtected, c.password) << c.file;
    EXPECT_EQ(content.Text, c.text) << c.file;
  }
}

TEST(DocumentDetails, SummaryGroupsByFormat) {
  LoadTexts();
  // Each value names a group, a caption number and the text expected there, so {1, 12, "5"} wants
  // 5 in the second group under caption 12. An empty string wants a row that is present but blank,
  // as with caption 16 of report.docx.
  struct Case {
    const char* file;
    size_t groups;
    std::vector<std::tuple<int, int, std::string>> values;  // group, caption text, value
  } cases[] = {
      {"report.docx", 3,
       {{0, 4, "report"}, {0, 9, "Microsoft Office Document"}, {0, 5, "Quarterly report"}, {0, 6, "Alice Writer"},
        {0, 10, "Normal.dotm"}, {1, 11, "3"}, {1, 12, "5"}, {1, 30, "11"}, {2, 7, "Acme Ltd"}, {2, 8, "Carol Boss"},
        {2, 14, "2021-06-15 10:20"}, {2, 15, "2021-06-16 11:00"}, {2, 16, ""}, {2, 17, "Bob Editor"}}},
      {"story.odt", 3,
       {{0, 9, "OpenOffice Document"}, {0, 5, "Odt title"}, {0, 6, "Dora Author"}, {0, 10, "Letter"},
        {1, 11, "2"}, {2, 14, "2021-06-15 10:20"}, {2, 17, "Eve Last"}}},
      {"letter.doc", 3,
       {{0, 5, "Letter title"}, {0, 6, "Grace Author"}, {0, 10, "Normal.dot"}, {1, 11, "1"}, {2, 7, "Grandma Inc"},
        {2, 8, "Ivy Manager"}, {2, 14, "2021-06-15 10:20"}, {2, 15, "2021-06-18 08:00"}, {2, 17, "Hank Saver"}}},
      // WordPerfect has no summary: the rows are there, empty, and no third group.
      {"memo.wpd", 2, {{0, 9, "WordPerfect Document"}, {0, 5, ""}, {0, 6, ""}, {0, 10, ""}, {1, 11, "<absent>"}}},
  };
  for (const Case& c : cases) {
    TDocContent content;
    DocText(c.file, &content);
    const std::string name(c.file);
    const TDetails d = DocumentDetails(name.substr(0, name.rfind('.')), DocumentKindOf(name.substr(name.rfind('.') + 1)),
                                       content);
    ASSERT_EQ(d.size(), c.groups) << c.file;
    for (const auto& [g, cap, v] : c.values) EXPECT_EQ(Value(d, g, Cap(cap)), v) << c.file << " row " << cap;
  }
}

class DocumentReader : public FoundFilesTest {
 protected:
  struct Answer {
    bool result;
    bool password;
    std::string text;
  };
  // Puts the bytes both in the found-file list and in the record, as the reader is given the
  // file's number and the record together. A new reader is made on each call, so one case cannot
  // affect the next.
  Answer Run(const std::string& name, const TBytes& bytes, TPreviewThreadTypes types) {
    LoadTexts();
    const int32_t i = AddFile(name, bytes);
    TPreviewDocument reader;
    TPreviewData d;
    d.Data = bytes;
    const bool r = reader.GetData(i, PreviewKey(name), d, types, [] { return false; });
    return {r, d.PasswordProtected, d.Text};
  }
};

TEST_F(DocumentReader, EdgeCases) {
  const TPreviewThreadTypes preview{ptPreview}, details{ptDetails}, thumb{ptThumbnail};
  TBytes wri = FoundFile("old.wri");
  wri[0] = 0x32;  // any first byte passes
  TBytes emptyDocx;
  {
    // A Word 2007 file whose body holds no text.
    const std::string dir = testkit::TempDir("empty_docx");
    // The package holds one entry, a body with a single empty paragraph, so it is a readable zip
    // and the refusals expected below come from the missing text.
    ASSERT_TRUE(testkit::Run("cd " + dir + " && /usr/bin/python3 -c \"import zipfile; z=zipfile.ZipFile('e.docx','w'); "
                             "z.writestr('word/document.xml','<w:document xmlns:w=\\\"x\\\"><w:body><w:p/></w:body></w:document>')\""));
    emptyDocx = testkit::ReadFile(dir + "/e.docx");
  }
  // The three answers are separate. A protected file says true for a preview or a card but false
  // for details, as it has none to give. An RTF preview says true with an empty Text, because the
  // frame formats it from the file's bytes.
  struct Case {
    const char* what;
    std::string name;
    TBytes bytes;
    TPreviewThreadTypes types;
    bool result, password;
    bool hasText;
  } cases[] = {
      {"an encrypted package named .docx shows the padlock", "locked.docx", FoundFile("locked.docx"), preview, true, true, false},
      {"... and gives no details", "locked.docx", FoundFile("locked.docx"), details, false, true, false},
      {"... and a card request succeeds without drawing", "locked.docx", FoundFile("locked.docx"), thumb, true, true, false},
      {"a .doc starting PK fails the signature", "notword.doc", FoundFile("notword.doc"), preview, false, false, false},
      {"a .wri with any first byte", "old.wri", wri, preview, true, false, true},
      {"an RTF preview alone needs no text", "letter.rtf", FoundFile("letter.rtf"), preview, true, false, false},
      {"RTF details are read", "letter.rtf", FoundFile("letter.rtf"), details, true, false, false},
      {"a .pdb is tried without a signature", "junk.pdb", testkit::RandomBytes(300, 7), preview, false, false, false},
      {"empty text gives False for a preview", "e.docx", emptyDocx, preview, false, false, false},
      {"... for details", "e.docx", emptyDocx, details, false, false, false},
      {"... and for a card", "e.docx", emptyDocx, thumb, false, false, false},
      {"a plain .doc", "letter.doc", FoundFile("letter.doc"), preview, true, false, true},
  };
  for (const Case& c : cases) {
    const Answer a = Run(c.name, c.bytes, c.types);
    EXPECT_EQ(a.result, c.result) << c.what;
    EXPECT_EQ(a.password, c.password) << c.what;
    EXPECT_EQ(!a.text.empty(), c.hasText) << c.what;
  }
}

TEST_F(DocumentReader, CardShowsTheBeginningOfTheText) {
  const int32_t i = AddFile("story.odt", FoundFile("story.odt"));
  TPreviewDocument reader;
  TPreviewData d;
  d.Data = FoundFile("story.odt");
  ASSERT_TRUE(reader.GetData(i, "odt", d, TPreviewThreadTypes{ptThumbnail}, nullptr));
  ASSERT_FALSE(d.Bitmap.isNull());
  // The card's corner is the background and the text leaves dark pixels.
  EXPECT_EQ(d.Bitmap.pixel(1, 1), 0xFFF9F9F9u);
  // Counts pixels darker than mid grey. The background is 0xF9 = 249, so a card without text would
  // give 0; a threshold of 20 shows drawn text without tying the test to a font.
  int dark = 0;
  for (int y = 0; y < d.Bitmap.height(); ++y)
    for (int x = 0; x < d.Bitmap.width(); ++x) dark += qGray(d.Bitmap.pixel(x, y)) < 128;
  EXPECT_GT(dark, 20);
}

TEST_F(DocumentReader, FrameShowsFormattingTextOrPadlock) {
  LoadTexts();
  TfrmPreviewDocument frame;
  frame.resize(500, 400);
  frame.ChangeLanguage();
  frame.show();
  struct Case {
    const char* what;
    std::string name;
    TBytes bytes;
    std::string text;  // the record's text
    bool password;
    bool rich;
  } cases[] = {
      {"a .docx shows formatted", "report.docx", FoundFile("report.docx"), "", false, true},
      {"an .rtf of two paragraphs shows formatted", "letter.rtf", FoundFile("letter.rtf"), "", false, true},
      {"an .rtf of one short line stays in the text box", "one.rtf", {}, "", false, false},
      {"an .odt shows its text", "story.odt", FoundFile("story.odt"), "Chapter one", false, false},
      {"a protected file shows the padlock", "locked.docx", FoundFile("locked.docx"), "", true, false},
  };
  const std::string one = "{\\rtf1 one line}";
  // Index 2 is the one.rtf row; a row put in above it would send these bytes to the wrong case.
  cases[2].bytes.assign(one.begin(), one.end());
  // One frame takes the cases in turn, so each has to undo the view left by the one before, such
  // as formatted text giving way to the text box.
  for (const Case& c : cases) {
    const int32_t i = AddFile(c.name, c.bytes);
    TPreviewData d;
    d.Data = c.bytes;
    d.Text = c.text;
    d.PasswordProtected = c.password;
    frame.Preview(i, &d);
    EXPECT_EQ(frame.laPassword->isVisibleTo(&frame), c.password) << c.what;
    EXPECT_EQ(frame.RichShown(), c.rich) << c.what;
    if (c.password) {
      EXPECT_EQ(frame.laPassword->lblPassword->text(), TextOf("s_PreviewMain", 34)) << c.what;
    }
    if (!c.rich && !c.password) {
      // The box shows the record's text as given. For one.rtf that is empty, though the file holds
      // the words "one line": the frame does not fill the text in.
      EXPECT_EQ(frame.meText->toPlainText().toStdString(), c.text) << c.what;
    }
  }
}

TEST(DocumentFormatting, DocxRunsKeepTheirLook) {
  TDocParagraphs paras;
  const TBytes d = FoundFile("report.docx");
  ASSERT_TRUE(ReadDocxParagraphs(d.data(), d.size(), paras));
  QTextDocument doc;
  FillRichDocument(doc, paras);
  struct Case {
    const char* word;
    bool bold, italic, underline;
    double size;
  } cases[] = {{"Quarterly", false, false, false, 0}, {"report", true, false, false, 0},
               {"2021", false, true, false, 0},       {"heading", false, false, true, 14}};
  for (const Case& c : cases) {
    // The search selects the first match from the top, and charFormat then describes the character
    // before the cursor, the word's last letter. A word that is not found gives a null cursor,
    // whose format would say nothing.
    QTextCursor cur = doc.find(QString::fromLatin1(c.word));
    ASSERT_FALSE(cur.isNull()) << c.word;
    const QTextCharFormat f = cur.charFormat();
    EXPECT_EQ(f.fontWeight() == QFont::Bold, c.bold) << c.word;
    EXPECT_EQ(f.fontItalic(), c.italic) << c.word;
    EXPECT_EQ(f.fontUnderline(), c.underline) << c.word;
    if (c.size > 0) {
      EXPECT_DOUBLE_EQ(f.fontPointSize(), c.size) << c.word;
    }
  }
}

TEST(DocumentFormatting, RtfControlWords) {
  // RTF writes values above 32767 as negatives: -3913 + 65536 = 61623, which is U+F0B7, or EF 82
  // B7 in UTF-8. In the \bin3 row the three bytes }}{ are data; read as braces they would close
  // the document and lose the b.
  struct Case {
    const char* what;
    std::string rtf;
    std::string text;
  } cases[] = {
      {"escaped braces and backslash", "{\\rtf1 a\\{b\\}c\\\\d}", "a{b}c\\d"},
      {"hex bytes in the code page", "{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8}", "\xd0\x9f\xd1\x80\xd0\xb8"},
      {"unicode with its fallback skipped", "{\\rtf1\\uc1 x\\u8364?y}", "x\xe2\x82\xac" "y"},
      {"a negative unicode value", "{\\rtf1 \\u-3913?}", "\xef\x82\xb7"},
      {"skipped destinations", "{\\rtf1{\\fonttbl{\\f0 Arial;}}{\\*\\unknown hidden}shown}", "shown"},
      {"paragraphs", "{\\rtf1 one\\par two}", "one\ntwo"},
      {"unbalanced closing braces end the document", "{\\rtf1 a}}}} b", "a"},
      {"a document cut short", "{\\rtf1 {\\b cut", "cut"},
      {"binary data may hold braces", "{\\rtf1 a{\\pict\\bin3 }}{}b}", "ab"},
  };
  for (const Case& c : cases) {
    TDocParagraphs p;
    ASSERT_TRUE(ReadRtfParagraphs(reinterpret_cast<const uint8_t*>(c.rtf.data()), c.rtf.size(), p)) << c.what;
    EXPECT_EQ(ParagraphsText(p), c.text) << c.what;
  }
  // Nesting far past any real document keeps its balance and ends.
  std::string deep = "{\\rtf1 " + std::string(100000, '{') + "x" + std::string(100000, '}') + " y}";
  TDocParagraphs p;
  // A reader that called itself for each brace would need 100000 nested calls here and could run
  // out of stack. The y after the closing braces must still be read, which shows that the count of
  // open groups came back to the document's own.
  ASSERT_TRUE(ReadRtfParagraphs(reinterpret_cast<const uint8_t*>(deep.data()), deep.size(), p));
  EXPECT_EQ(ParagraphsText(p), "x y");
}

// ------------------------------------------------------------ spreadsheets

TEST(Workbooks, XlsxSheetsActiveTabAndCells) {
  const TBytes d = FoundFile("stock.xlsx");
  TWorkbook b;
  ASSERT_EQ(ReadWorkbook("xlsx", d.data(), d.size(), "", b), wrOk);
  ASSERT_EQ(b.Sheets.size(), 3u);
  EXPECT_EQ(b.Sheets[0].Name, "Empty");
  EXPECT_EQ(b.Sheets[1].Name, "Data");
  EXPECT_EQ(b.Sheets[2].Name, "More");
  // Active counts from 1, so 2 means Sheets[1], the one named Data. The frame's tab index counts
  // from 0, and the same file opens there on tab 1.
  EXPECT_EQ(b.Active, 2);
  EXPECT_EQ(b.Sheets[0].Cells.size(), 0u);
  EXPECT_EQ(b.Sheets[1].Rows, 3u);
  EXPECT_EQ(b.Sheets[1].Cols, 2u);
  EXPECT_EQ(b.Sheets[2].Rows, 5u);
  EXPECT_EQ(b.Sheets[2].Cols, 3u);
  // The brackets around 12 tie the match to a whole cell, so a longer number would not pass. The
  // last checks make sure that markup typed into a cell comes out as text and not as tags.
  const std::string html = SheetToHtml(b.Sheets[1], kSheetHtmlLimit);
  for (const char* s : {"Name", "Qty", "Apples", ">12<", "TRUE", "&lt;b&gt;not markup&lt;/b&gt;"})
    EXPECT_NE(html.find(s), std::string::npos) << s;
  EXPECT_EQ(html.find("<b>not"), std::string::npos);
}

TEST(Workbooks, OdsRepeatsDoNotBecomeAMillionCells) {
  const TBytes d = FoundFile("budget.ods");
  TWorkbook b;
  ASSERT_TRUE(ReadOds(d.data(), d.size(), b));
  ASSERT_EQ(b.Sheets.size(), 2u);
  EXPECT_EQ(b.Sheets[0].Rows, 2u);
  EXPECT_EQ(b.Sheets[0].Cols, 2u);
  // The one filled cell sits in the third column, index 2. Empty cells before it move the position
  // but are not stored.
  ASSERT_EQ(b.Sheets[1].Cells.size(), 1u);
  EXPECT_EQ(b.Sheets[1].Cells[0].Col, 2u);
}

TEST(Workbooks, XlsAgainstXlrd) {
  const TBytes d = FoundFile("sheet.xls");
  TWorkbook b;
  ASSERT_EQ(ReadWorkbook("xls", d.data(), d.size(), "", b), wrOk);
  // The script prints each sheet's name, rows and columns, then row, column and value for each
  // cell that is not empty, going row by row. %g writes a float such as 3.0 as 3, the form the
  // reader's text must have.
  const std::string want = Tool(
      "/usr/bin/python3 -c \"import xlrd; b=xlrd.open_workbook('" + Loose("sheet.xls") +
      "')\nfor s in b.sheets():\n print(s.name, s.nrows, s.ncols)\n for r in range(s.nrows):\n  for c in range(s.ncols):\n"
      "   v=s.cell_value(r,c)\n   if v!='': print(r,c,('%g' % v) if isinstance(v,float) else v)\"");
  ASSERT_FALSE(want.empty());
  std::string got;
  // Built in the same layout and compared as one string, so the reader must also list its cells
  // row by row, left to right, and hold no empty ones.
  for (const TSheet& s : b.Sheets) {
    got += s.Name + " " + std::to_string(s.Rows) + " " + std::to_string(s.Cols) + "\n";
    for (const TSheetCell& c : s.Cells) got += std::to_string(c.Row) + " " + std::to_string(c.Col) + " " + c.Text + "\n";
  }
  EXPECT_EQ(got, want);
}

TEST(Workbooks, AgileEncryptionWithOpenSsl) {
  const TBytes enc = FoundFile("secret.xlsx");
  const TBytes plain = testkit::ReadFile(Loose("plain/secret_plain.xlsx"));
  // The reference tool decrypts the fixture back to the plain package.
  const std::string out = testkit::TempDir("msoffcrypto") + "/dec.xlsx";
  ASSERT_TRUE(testkit::Run("msoffcrypto-tool -p Secret-1 " + testkit::ShellQuote(Loose("secret.xlsx")) + " " + out));
  ASSERT_EQ(testkit::ReadFile(out), plain);
  // The second password differs only in the case of its first letter. An empty password on an
  // encrypted file also counts as wrong, not as a file without encryption.
  struct Case {
    const char* password;
    TOfficeDecryptResult result;
  } cases[] = {{"Secret-1", odDecrypted}, {"secret-1", odWrongPassword}, {"", odWrongPassword}};
  for (const Case& c : cases) {
    TBytes got;
    EXPECT_EQ(DecryptOfficePackage(enc.data(), enc.size(), c.password, got), c.result) << c.password;
    if (c.result == odDecrypted) {
      EXPECT_EQ(got, plain);
    }
  }
  // Standard encryption, as msoffcrypto-tool reads it too.
  const TBytes std = FoundFile("standard.xlsx");
  // The variable named std does not break std::string here: a name before :: is looked up among
  // namespaces and types only, while std.data() further down means the bytes.
  const std::string stdOut = testkit::TempDir("msoffcrypto_std") + "/dec.xlsx";
  ASSERT_TRUE(testkit::Run("msoffcrypto-tool -p Secret-1 " + testkit::ShellQuote(Loose("standard.xlsx")) + " " + stdOut));
  ASSERT_EQ(testkit::ReadFile(stdOut), plain);
  for (const Case& c : cases) {
    TBytes got;
    EXPECT_EQ(DecryptOfficePackage(std.data(), std.size(), c.password, got), c.result) << "standard " << c.password;
    if (c.result == odDecrypted) {
      EXPECT_EQ(got, plain);
    }
  }
  TBytes none;
  const TBytes doc = FoundFile("letter.doc");
  // letter.doc is a compound file too, as gsf can open it, but holds no encrypted package; the
  // answer has to say so rather than blame the password.
  EXPECT_EQ(DecryptOfficePackage(doc.data(), doc.size(), "x", none), odNotEncrypted);
}

class SheetReader : public FoundFilesTest {};

TEST_F(SheetReader, EdgeCases) {
  LoadTexts();
  const TPreviewThreadTypes preview{ptPreview}, details{ptDetails}, thumb{ptThumbnail};
  TBytes damaged = FoundFile("stock.xlsx");
  damaged.resize(100);
  // The order of the rows counts: the damaged workbook directly follows the encrypted one, so a
  // password state kept by the shared reader would show up there. The nosummary.xlt row reuses the
  // bytes refused as .xls, so the name check hangs on the extension.
  struct Case {
    const char* what;
    std::string name;
    TBytes bytes;
    TPreviewThreadTypes types;
    bool result, password;
  } cases[] = {
      {"an .xls without the summary name is refused", "nosummary.xls", FoundFile("nosummary.xls"), preview, false, false},
      {"an .xls with it opens", "sheet.xls", FoundFile("sheet.xls"), preview, true, false},
      {"the same bytes as .xlt are not tested for the name", "nosummary.xlt", FoundFile("nosummary.xls"), preview, true, false},
      {"an encrypted workbook counts as a preview", "secret.xlsx", FoundFile("secret.xlsx"), preview, true, true},
      {"... and as a card", "secret.xlsx", FoundFile("secret.xlsx"), thumb, true, true},
      {"... but gives no details", "secret.xlsx", FoundFile("secret.xlsx"), details, false, true},
      {"a damaged workbook after an encrypted one", "damaged.xlsx", damaged, preview, false, false},
      {"an ODS saved as .xlsx still opens", "budget.xlsx", FoundFile("budget.ods"), details, true, false},
      {"empty data", "none.xlsx", {}, preview, false, false},
  };
  TPreviewSpreadsheet reader;  // one reader for all: state must not leak
  for (const Case& c : cases) {
    const int32_t i = AddFile(c.name, c.bytes);
    TPreviewData d;
    d.Data = c.bytes;
    EXPECT_EQ(reader.GetData(i, PreviewKey(c.name), d, c.types, nullptr), c.result) << c.what;
    EXPECT_EQ(d.PasswordProtected, c.password) << c.what;
  }
}

TEST_F(SheetReader, TheEngineHandsEachKindToItsReader) {
  struct Case {
    const char* file;
    TPreviewType kind;
  } cases[] = {{"report.docx", ptDocument}, {"letter.rtf", ptDocument}, {"stock.xlsx", ptSpreadsheet},
               {"sheet.xls", ptSpreadsheet}, {"page.html", ptHtml}, {"secret.xlsx", ptSpreadsheet},
               // Zip bytes under a .doc name: not a document, and not text either.
               {"notword.doc", ptNone}};
  for (const Case& c : cases) {
    const int32_t i = AddFile(c.file, FoundFile(c.file));
    TPreviewEngine engine;
    TPreviewType got = ptNone;
    // Preview answers true even when no kind fits, as for notword.doc; the real answer is the kind
    // written to got, which must be ptNone there.
    ASSERT_TRUE(engine.Preview(i, TPreviewThreadTypes{ptPreview}, got, {}, nullptr)) << c.file;
    EXPECT_EQ(got, c.kind) << c.file;
  }
  TfrmPreviewGeneral host;
  EXPECT_NE(dynamic_cast<TfrmPreviewDocument*>(host.FrameOf(ptDocument)), nullptr);
  EXPECT_NE(dynamic_cast<TfrmPreviewSpreadsheet*>(host.FrameOf(ptSpreadsheet)), nullptr);
  EXPECT_NE(dynamic_cast<TfrmPreviewHtml*>(host.FrameOf(ptHtml)), nullptr);
}

TEST_F(SheetReader, DetailsAndTheCardOfTheFirstSheetWithContent) {
  LoadTexts();
  const int32_t i = AddFile("stock.xlsx", FoundFile("stock.xlsx"));
  TPreviewSpreadsheet reader;
  TPreviewData d;
  d.Data = FoundFile("stock.xlsx");
  ASSERT_TRUE(reader.GetData(i, "xlsx", d, TPreviewThreadTypes{ptDetails, ptThumbnail}, nullptr));
  EXPECT_EQ(Value(d.Details, 0, Cap(9)), "Microsoft Excel");
  EXPECT_EQ(Value(d.Details, 0, Cap(18)), "3");
  EXPECT_EQ(Value(d.Details, 1, Cap(19)), "Data");
  EXPECT_EQ(Value(d.Details, 1, Cap(20)), "3");
  EXPECT_EQ(Value(d.Details, 1, Cap(21)), "2");
  ASSERT_FALSE(d.Bitmap.isNull());
  EXPECT_LE(std::max(d.Bitmap.width(), d.Bitmap.height()), 120);
  // With the empty first sheet active, the card shows the next with content.
  TWorkbook b;
  const TBytes bytes = FoundFile("stock.xlsx");
  ASSERT_EQ(ReadWorkbook("xlsx", bytes.data(), bytes.size(), "", b), wrOk);
  // 1 is the sheet named Empty, as Active counts from 1; Apples is in Data, the sheet after it.
  b.Active = 1;
  EXPECT_NE(SpreadsheetThumbnailHtml(b).find("Apples"), std::string::npos);
  struct Names {
    const char* ext;
    const char* name;
  } names[] = {{"xlsx", "Microsoft Excel"}, {"xlam", "Microsoft Excel"}, {"xls", "Microsoft Excel 97-2003"},
               {"xlt", "Microsoft Excel 97-2003"}, {"xlw", ""}};
  for (const Names& n : names) EXPECT_EQ(SpreadsheetFormatName(n.ext), n.name) << n.ext;
}

TEST_F(SheetReader, FrameTabsPasswordAndForgetting) {
  LoadTexts();
  TfrmPreviewSpreadsheet frame;
  frame.resize(600, 400);
  frame.ChangeLanguage();
  frame.show();
  TDetails delivered;
  frame.OnDetailsReceived = [&](int32_t, const TDetails& d) { delivered = d; };
  const int32_t stock = AddFile("stock.xlsx", FoundFile("stock.xlsx"));
  const int32_t secret = AddFile("secret.xlsx", FoundFile("secret.xlsx"));
  const int32_t oldXls = AddFile("sheet.xls", FoundFile("sheet.xls"));
  // The record is gone once show returns, so the later tab changes and LoadWorkbook calls must
  // work from what the frame kept or can fetch itself.
  auto show = [&](int32_t i, const std::string& name) {
    TPreviewData d;
    d.Data = FoundFile(name);
    frame.Preview(i, &d);
  };
  show(stock, "stock.xlsx");
  ASSERT_TRUE(frame.SheetsShown());
  ASSERT_EQ(frame.tcMain->count(), 3);
  EXPECT_EQ(frame.tcMain->currentIndex(), 1);
  EXPECT_EQ(frame.tcMain->tabText(0), "Empty");
  EXPECT_TRUE(frame.HtmlView->toPlainText().contains("Apples"));
  EXPECT_EQ(Value(delivered, 1, Cap(19)), "Data");
  frame.tcMain->setCurrentIndex(2);
  EXPECT_TRUE(frame.HtmlView->toPlainText().contains("far cell"));

  show(secret, "secret.xlsx");
  ASSERT_TRUE(frame.PasswordShown());
  EXPECT_EQ(frame.laPassword->lblPassword->text(), TextOf("s_PreviewMain", 34));
  EXPECT_TRUE(frame.laPassword->btnPassword->isVisibleTo(&frame));
  // The password goes straight into the shared state that LoadWorkbook reads, in place of pressing
  // the button. Text 34 is shown when the file is first opened and text 38 after a wrong password.
  SheetPassword().Password = "wrong";
  frame.LoadWorkbook();
  ASSERT_TRUE(frame.PasswordShown());
  EXPECT_EQ(frame.laPassword->lblPassword->text(), TextOf("s_PreviewMain", 38));
  SheetPassword().Password = "Secret-1";
  frame.LoadWorkbook();
  ASSERT_TRUE(frame.SheetsShown());
  EXPECT_EQ(frame.tcMain->count(), 3);
  // Another file, then back: the password is asked again.
  show(oldXls, "sheet.xls");
  EXPECT_TRUE(frame.SheetsShown());
  EXPECT_EQ(frame.tcMain->tabText(0), "Prices");
  show(secret, "secret.xlsx");
  EXPECT_TRUE(frame.PasswordShown());
  // Text 34 and not 38: the password that worked earlier is gone, and its absence is not treated
  // as a failed try.
  EXPECT_EQ(frame.laPassword->lblPassword->text(), TextOf("s_PreviewMain", 34));
  // A damaged workbook shows neither sheets nor the padlock.
  TBytes damaged = FoundFile("stock.xlsx");
  damaged.resize(100);
  const int32_t bad = AddFile("bad.xlsx", damaged);
  TPreviewData d;
  d.Data = damaged;
  frame.Preview(bad, &d);
  EXPECT_FALSE(frame.SheetsShown());
  EXPECT_FALSE(frame.PasswordShown());
}

TEST(Workbooks, HostileShapesStayBounded) {
  struct Case {
    const char* what;
    std::string ref;
    bool ok;
    uint32_t col, row;
  } refs[] = {{"first", "A1", true, 0, 0},        {"absolute", "$AB$12", true, 27, 11},
              {"last column", "XFD1", true, 16383, 0}, {"past the last column", "XFE1", false, 0, 0},
              {"row 0", "A0", false, 0, 0},        {"past the last row", "A1048577", false, 0, 0},
              {"lower case", "a1", false, 0, 0},   {"trailing junk", "A1x", false, 0, 0}};
  // Column letters count in base 26 with A as 1: AB is 1 * 26 + 2 = 28, index 27, and XFD is 24 *
  // 676 + 6 * 26 + 4 = 16384, index 16383. Row 12 likewise becomes 11. The outputs are compared
  // only for accepted references, so their content after a refusal is left open.
  for (const Case& c : refs) {
    uint32_t col = 0, row = 0;
    EXPECT_EQ(ParseCellRef(c.ref.c_str(), col, row), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(std::make_pair(col, row), std::make_pair(c.col, c.row)) << c.what;
    }
  }
  EXPECT_EQ(ColumnName(0), "A");
  EXPECT_EQ(ColumnName(25), "Z");
  EXPECT_EQ(ColumnName(26), "AA");
  EXPECT_EQ(ColumnName(16383), "XFD");
  // A sheet that claims a huge used range exports within the limit.
  TSheet s;
  // 1048576 rows of 16384 columns claim 17179869184 cells while one is stored, in the very last
  // row and column. Writing out the claimed range would run far past the limit.
  s.Rows = 1048576;
  s.Cols = 16384;
  s.Cells.push_back({1048575, 16383, "corner", false});
  const std::string html = SheetToHtml(s, 100000);
  // The limit covers the closing tags as well, so the export has to keep room for them and stop
  // adding cells early.
  EXPECT_LE(html.size(), 100000u);
  EXPECT_NE(html.find("</table></body></html>"), std::string::npos);
}

// ------------------------------------------------------------------- pages

TEST(HtmlPages, DetailsFromTheHead) {
  LoadTexts();
  struct Case {
    const char* file;
    std::string title, description, keywords, author, charset;
  } cases[] = {
      {"page.html", "Holiday page", "Pictures & notes", "sea, sun", "Jo Walker", "UTF-8"},
      // A character set named only inside a content-type value is not found.
      {"ctype.html", "Old page", "", "", "", ""},
      {"markup.html", "", "", "", "", ""},
  };
  for (const Case& c : cases) {
    const TBytes d = FoundFile(c.file);
    const TDetails det = HtmlDetails(DecodeHtmlBytes(d).toStdString());
    // A blank expectation wants a row that is present and empty: a missing row would come back as
    // <absent> and fail.
    EXPECT_EQ(Value(det, 0, Cap(5)), c.title) << c.file;
    EXPECT_EQ(Value(det, 0, Cap(23)), c.description) << c.file;
    EXPECT_EQ(Value(det, 0, Cap(24)), c.keywords) << c.file;
    EXPECT_EQ(Value(det, 0, Cap(6)), c.author) << c.file;
    EXPECT_EQ(Value(det, 0, Cap(22)), c.charset) << c.file;
  }
}

TEST(HtmlPages, MetaValueRules) {
  // A value comes either from the content of a meta tag whose name is the key, or from an
  // attribute that itself bears the key. &#233; is é, C3 A9 in UTF-8. An unclosed quote runs to
  // the end of what was read, so the cut tag still gives "Jo W".
  struct Case {
    const char* what;
    std::string head;
    std::string key, value;
  } cases[] = {
      {"name without regard to case", "<meta NAME=\"Description\" content=\"d\">", "description", "d"},
      {"an attribute named like the key", "<meta CharSet=\"utf-8\">", "charset", "utf-8"},
      {"the first that gives a value wins", "<meta name=\"author\" content=\"a\"><meta name=\"author\" content=\"b\">",
       "author", "a"},
      {"an empty own attribute is skipped", "<meta charset=\"\"><meta charset=\"koi8-r\">", "charset", "koi8-r"},
      {"unquoted values", "<meta name=keywords content=one>", "keywords", "one"},
      {"single quotes and entities", "<meta name='author' content='A &amp; B &#233;'>", "author", "A & B \xc3\xa9"},
      {"not after the body starts", "<body><meta name=\"author\" content=\"x\">", "author", ""},
      {"not inside a comment", "<!-- <meta name=\"author\" content=\"x\"> -->", "author", ""},
      {"not inside a script", "<script>'<meta name=\"author\" content=\"x\">'</script>", "author", ""},
      {"a tag cut by the read limit", "<meta name=\"author\" content=\"Jo W", "author", "Jo W"},
  };
  for (const Case& c : cases) EXPECT_EQ(HtmlMetaValue(ScanHtmlHead(c.head), c.key), c.value) << c.what;
}

TEST(HtmlPages, ReaderAnswers) {
  LoadTexts();
  const TBytes page = FoundFile("page.html");
  // The page must be at least 120 bytes long for this copy, and the title check at the end relies
  // on the title lying within them.
  const TBytes cut(page.begin(), page.begin() + 120);
  struct Case {
    const char* what;
    TBytes bytes;
    TPreviewThreadTypes types;
    bool result;
  } cases[] = {
      {"markup without text still previews", FoundFile("markup.html"), TPreviewThreadTypes{ptPreview}, true},
      {"a file of blanks does not", FoundFile("blank.html"), TPreviewThreadTypes{ptPreview}, false},
      {"a page cut by the read limit shows as far as read", cut, TPreviewThreadTypes{ptPreview}, true},
      {"a card of a page", page, TPreviewThreadTypes{ptThumbnail}, true},
  };
  for (const Case& c : cases) {
    TPreviewHtml reader;
    TPreviewData d;
    d.Data = c.bytes;
    EXPECT_EQ(reader.GetData(d, c.types, nullptr), c.result) << c.what;
  }
  TPreviewHtml reader;
  TPreviewData d;
  d.Data = cut;
  ASSERT_TRUE(reader.GetData(d, TPreviewThreadTypes{ptPreview, ptDetails}, nullptr));
  EXPECT_EQ(Value(d.Details, 0, Cap(5)), "Holiday page");
}

TEST(SafeHtmlView, LoadsNothingFromDiskOrNetwork) {
  // A real picture on this computer, linked by absolute and relative paths:
  // a view that read it would hold its 40 x 30 pixels.
  const std::string dir = testkit::TempDir("safe_view");
  QImage real(40, 30, QImage::Format_RGB32);
  real.fill(Qt::red);
  ASSERT_TRUE(real.save(QString::fromStdString(dir + "/real.png")));
  const QString file = QUrl::fromLocalFile(QString::fromStdString(dir + "/real.png")).toString();
  TSafeHtmlView view;
  view.setSearchPaths({QString::fromStdString(dir)});  // even a caller's search path is not a source
  // Four sources must be turned down: the picture by absolute and by relative path, a system file
  // and a network address. The fifth, given.png, is handed in afterwards by SetResource and must
  // still appear.
  view.SetHtml("<p>x<img src=\"" + file + "\"><img src=\"real.png\"><img src=\"file:///etc/hostname\">"
               "<img src=\"http://example.invalid/r.png\"><img src=\"given.png\"></p>");
  QImage given(7, 5, QImage::Format_RGB32);
  given.fill(Qt::blue);
  QByteArray png;
  {
    QBuffer b(&png);
    b.open(QIODevice::WriteOnly);
    given.save(&b, "PNG");
  }
  view.SetResource("given.png", png);
  view.show();
  QApplication::processEvents();
  for (const QString& src : {file, QString("real.png"), QString("file:///etc/hostname"), QString("http://example.invalid/r.png")}) {
    const QVariant v = view.document()->resource(QTextDocument::ImageResource, QUrl(src));
    const QImage img = v.value<QImage>();
    // A refused picture may come back as nothing, width 0, or as a single pixel; the real one
    // would be 40 wide. The hostname file is no picture and would be narrow in either case, so the
    // count of refusals below is what covers it.
    EXPECT_LE(img.width(), 1) << src.toStdString();
  }
  EXPECT_GE(view.SafeDocument()->Refused().size(), 4);
  const QImage shown = view.document()->resource(QTextDocument::ImageResource, QUrl("given.png")).value<QImage>();
  EXPECT_EQ(shown.size(), QSize(7, 5));
  // The card renderer keeps the same rule: no red pixel of the real picture.
  const QImage card = RenderHtml("<img src=\"" + file + "\" width=\"40\" height=\"30\">", 60, 60, 1, Qt::white);
  ASSERT_FALSE(card.isNull());
  // The test picture is solid red and is asked for at 40 by 30, so if loaded it could leave up to
  // 1200 such pixels.
  int red = 0;
  for (int y = 0; y < card.height(); ++y)
    for (int x = 0; x < card.width(); ++x) red += card.pixel(x, y) == qRgb(255, 0, 0);
  EXPECT_EQ(red, 0);

  // The scheme decides, whatever its case, as QUrl turns HTTPS into https. A relative address has
  // no scheme and is refused.
  struct Link {
    const char* url;
    bool safe;
  } links[] = {{"http://a.example/", true}, {"HTTPS://a.example/x", true}, {"mailto:a@b.example", true},
               {"file:///etc/passwd", false}, {"javascript:alert(1)", false}, {"ftp://a.example/", false},
               {"relative/page.html", false}, {"smb://host/share", false}};
  for (const Link& l : links) EXPECT_EQ(IsSafeLink(QUrl(l.url)), l.safe) << l.url;
  bool opened = false;
  view.OnLinkClicked = [&](const QUrl&) { opened = true; };
  // The refused address goes first, while opened is still false. The second click then shows that
  // the handler is connected, so the silence after the first was a decision.
  emit view.anchorClicked(QUrl("file:///etc/passwd"));
  EXPECT_FALSE(opened);
  emit view.anchorClicked(QUrl("https://a.example/"));
  EXPECT_TRUE(opened);
}

}  // namespace

}  // namespace qmt_documents_test
