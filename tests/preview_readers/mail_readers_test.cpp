// The mail and contact readers on real files: messages written by python3's
// email package, a mailbox by its mailbox module and The Bat! bases by a
// writer of their tables, copied onto a FAT32 image and found there by the
// FAT reader; what the readers make of them is compared with python3's own
// reading. The container and card edge cases are small tables of bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "preview/uPreviewContactRead.h"
#include "preview/uPreviewMailGeneral.h"
#include "preview/uPreviewMailKinds.h"
#include "tests/support/fat_fixture.h"
#include "tests/support/testkit.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string Unhex(const std::string& h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

std::string MailFixture() {
  return testkit::Fixture("mail", "bash " + testkit::ShellQuote(testkit::SourcePath("tests/fixtures/make_mail.sh")) +
                                      " \"$OUT\"");
}

struct Expected {
  std::string from, to, subject, body;
  bool html = false;
  std::vector<std::vector<std::string>> attachments;  // name, id, sha256
};

std::map<std::string, std::vector<Expected>> ReadExpected(const std::string& dir) {
  std::map<std::string, std::vector<Expected>> out;
  std::ifstream in(dir + "/expected.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string file, index, key, hex;
    std::getline(row, file, '\t');
    std::getline(row, index, '\t');
    std::getline(row, key, '\t');
    std::getline(row, hex, '\t');
    auto& list = out[file];
    const size_t i = std::stoul(index);
    if (list.size() <= i) list.resize(i + 1);
    Expected& e = list[i];
    const std::string v = Unhex(hex);
    if (key == "from") e.from = v;
    else if (key == "to") e.to = v;
    else if (key == "subject") e.subject = v;
    else if (key == "body") e.body = v;
    else if (key == "html") e.html = v == "1";
    else if (key == "attachment") {
      std::vector<std::string> parts;
      std::string part;
      std::istringstream s(v);
      while (std::getline(s, part, '\x1f')) parts.push_back(part);
      parts.resize(3);
      e.attachments.push_back(parts);
    }
  }
  return out;
}

std::string ExtOf(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

bool ReadKind(const std::string& ext, const Bytes& data, TPreviewMails& mails, TPreviewMailJob job = {}) {
  TPreviewMailGeneral g;
  switch (PreviewMailTypeOf(ext)) {
    case pmSingleMail: return TPreviewMailSingle().GetData(g, data, mails, job, nullptr);
    case pmTheBatTBN: {
      TPreviewMailTheBatTBN r;
      r.HeadersOnlyNote = "headers only";
      return r.GetData(g, data, mails, job, nullptr);
    }
    case pmTheBatTBB: return TPreviewMailTheBatTBB().GetData(g, data, mails, job, nullptr);
    case pmThunderbird: return TPreviewMailThunderbird().GetData(g, data, mails, job, nullptr);
    default: return false;
  }
}

// Every file of the mail image by name, as the FAT reader finds it.
std::map<std::string, Bytes> FoundFiles(const std::string& image) {
  std::map<std::string, Bytes> out;
  testkit::TEngine e;
  const int32_t n = e.AddImage(image);
  EXPECT_GE(n, 0);
  if (n < 0) return out;
  AnalyseRunning = true;
  e.general.AnalyseSystem(n);
  AnalyseRunning = false;
  for (TFile& f : e.files.List)
    if (!f.FileInfo.blnFolder) out[e.PathOf(f)] = e.ReadAll(f);
  return out;
}

class MailOnFat : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new std::string(MailFixture());
    found = new std::map<std::string, Bytes>(FoundFiles(*dir + "/mail.img"));
    expected = new std::map<std::string, std::vector<Expected>>(ReadExpected(*dir));
  }
  static void TearDownTestSuite() {
    delete dir;
    delete found;
    delete expected;
  }
  static std::string* dir;
  static std::map<std::string, Bytes>* found;
  static std::map<std::string, std::vector<Expected>>* expected;
};
std::string* MailOnFat::dir = nullptr;
std::map<std::string, Bytes>* MailOnFat::found = nullptr;
std::map<std::string, std::vector<Expected>>* MailOnFat::expected = nullptr;

TEST_F(MailOnFat, HeadersBodiesAndAttachmentsAgreeWithPythonEmail) {
  ASSERT_FALSE(expected->empty());
  for (const auto& [name, wants] : *expected) {
    if (name == "blank.eml") continue;
    SCOPED_TRACE(name);
    ASSERT_TRUE(found->count(name)) << "not found on the image";
    const Bytes& data = found->at(name);
    TPreviewMails mails;
    ASSERT_TRUE(ReadKind(ExtOf(name), data, mails));
    ASSERT_EQ(mails.size(), wants.size());
    for (size_t i = 0; i < wants.size(); ++i) {
      SCOPED_TRACE(i);
      const TPreviewMail& m = mails[i];
      const Expected& w = wants[i];
      EXPECT_EQ(m.Header.SendFrom, w.from);
      std::string to = w.to;
      for (size_t p; (p = to.find('\n')) != std::string::npos;) to.replace(p, 1, ", ");
      EXPECT_EQ(m.Header.SendTo, to);
      EXPECT_EQ(m.Header.Theme, w.subject);
      EXPECT_EQ(m.Text.Body, w.body);
      EXPECT_EQ(m.Text.IsHtml, w.html);
      ASSERT_EQ(m.Attach.Names.size(), w.attachments.size());
      const bool base = ExtOf(name) == "tbn";
      TPreviewMailGeneral g;
      for (size_t k = 0; k < w.attachments.size(); ++k) {
        EXPECT_EQ(m.Attach.Names[k].Text, w.attachments[k][0]);
        EXPECT_EQ(m.Attach.Names[k].ID, w.attachments[k][1]);
        if (base) continue;
        const Bytes att = g.GetAttach(data, m.Attach.Start, m.Attach.Size, static_cast<int32_t>(k), ExtOf(name) == "tbb");
        EXPECT_EQ(testkit::Sha256(att.data(), att.size()), w.attachments[k][2]) << m.Attach.Names[k].Text;
      }
    }
  }
}

TEST_F(MailOnFat, MessagesWithoutSenderRecipientsAndSubjectAreRefused) {
  ASSERT_TRUE(found->count("blank.eml"));
  TPreviewMails mails;
  EXPECT_FALSE(ReadKind("eml", found->at("blank.eml"), mails));
  EXPECT_TRUE(mails.empty());
}

TEST_F(MailOnFat, MessageRangesPointAtTheMessagesInTheFile) {
  for (const std::string name : {"Inbox", "messages.tbb"}) {
    SCOPED_TRACE(name);
    const Bytes& data = found->at(name);
    TPreviewMails mails;
    ASSERT_TRUE(ReadKind(ExtOf(name), data, mails));
    int64_t last = -1;
    for (const TPreviewMail& m : mails) {
      EXPECT_GT(m.Attach.Start, last);
      EXPECT_GT(m.Attach.Size, 0);
      EXPECT_LE(m.Attach.Start + m.Attach.Size, static_cast<int64_t>(data.size()));
      last = m.Attach.Start;
    }
  }
}

TEST_F(MailOnFat, CardJobsReadTheLastMessageOnly) {
  // The damaged base ends before its third record, so its second message
  // is the last one the card can show.
  TPreviewMailJob card;
  card.Messages = false;
  card.ThumbnailOnly = true;
  {
    TPreviewMails mails;
    ASSERT_TRUE(ReadKind("", found->at("Inbox"), mails, card));
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].Header.Theme, "third");
  }
  {
    TPreviewMails mails;
    ASSERT_TRUE(ReadKind("tbb", found->at("messages.tbb"), mails, card));
    ASSERT_GE(mails.size(), 1u);
    EXPECT_EQ(mails[0].Header.Theme, "Привет, мир");
  }
  {
    TPreviewMails mails;
    ASSERT_TRUE(ReadKind("tbb", found->at("damaged.tbb"), mails, card));
    ASSERT_GE(mails.size(), 1u);
    EXPECT_EQ(mails[0].Header.Theme, "first");
  }
  {
    TPreviewMails mails;
    ASSERT_TRUE(ReadKind("tbn", found->at("headers.tbn"), mails, card));
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].Header.SendFrom, "Eve");
    EXPECT_EQ(mails[0].Text.Body, "\nheaders only");
  }
}

TEST_F(MailOnFat, AHeaderBaseWithoutMessagesAndAnUnknownKindAreNotMail) {
  TPreviewMails mails;
  EXPECT_FALSE(ReadKind("tbn", found->at("empty.tbn"), mails));
  EXPECT_FALSE(ReadKind("txt", found->at("alt_plain_html.eml"), mails));
  EXPECT_TRUE(mails.empty());
}

TEST_F(MailOnFat, ACardFileOnTheImageGivesItsNamedContacts) {
  ASSERT_TRUE(found->count("people.vcf"));
  TPreviewContacts cs;
  ASSERT_TRUE(ReadVCards(found->at("people.vcf"), false, cs, nullptr));
  ASSERT_EQ(cs.size(), 2u);
  EXPECT_EQ(cs[0].Name, "Ann Example");
  EXPECT_EQ(cs[0].Phones, std::vector<std::string>{"+1 555 0100"});
  EXPECT_EQ(cs[1].Name, "Doe John");
  EXPECT_EQ(cs[1].Company, "Acme");
}

// --- The Bat! bases and mailboxes from their tables ---

void Put32(Bytes& d, size_t at, uint32_t v) {
  if (d.size() < at + 4) d.resize(at + 4);
  for (int i = 0; i < 4; ++i) d[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

Bytes Field(uint32_t type, const std::string& text) {
  Bytes f(8);
  Put32(f, 0, type);
  Put32(f, 4, static_cast<uint32_t>(text.size()));
  f.insert(f.end(), text.begin(), text.end());
  return f;
}

// total: the size of the fields the block claims; INT32_MIN for their true size.
Bytes HeaderBlock(const std::vector<Bytes>& fields, int32_t total = INT32_MIN) {
  Bytes body;
  for (const Bytes& f : fields) body.insert(body.end(), f.begin(), f.end());
  Bytes b(12);
  Put32(b, 0, static_cast<uint32_t>(total == INT32_MIN ? static_cast<int32_t>(body.size()) : total));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// A header base whose `count` index entries point at the blocks in turn.
Bytes Tbn(const std::vector<Bytes>& blocks, uint32_t count) {
  Bytes d = {0xFF, 0x01, 0x42, 0x20, 0x34, 0x03};
  d.resize(512);
  const size_t desc = d.size();
  d.resize(desc + 32);
  const size_t index = d.size();
  d.resize(index + 64ull * count);
  Put32(d, 280, count);
  Put32(d, 284, static_cast<uint32_t>(desc));
  Put32(d, desc + 16, static_cast<uint32_t>(index));
  std::vector<size_t> at;
  for (const Bytes& b : blocks) {
    at.push_back(d.size());
    d.insert(d.end(), b.begin(), b.end());
  }
  for (uint32_t i = 0; i < count && !at.empty(); ++i) {
    const uint64_t h = at[i % at.size()];
    for (int k = 0; k < 7; ++k) d[index + 64ull * i + k] = static_cast<uint8_t>(h >> (8 * k));
  }
  return d;
}

TEST(TheBatHeaderBase, IndexAndFieldTable) {
  const Bytes good = HeaderBlock({Field(6, "Ann"), Field(13, "Subject A"), Field(15, "Bob")});
  const Bytes noSubject = HeaderBlock({Field(6, "Cy"), Field(1, "c.txt")});
  struct Case {
    const char* what;
    Bytes data;
    bool ok;
    size_t count;
    std::string lastFrom, lastTheme;
  } cases[] = {
      {"count 0", Tbn({good}, 0), false, 0, "", ""},
      {"count 70,000 reads the first 65536", Tbn({good}, 70000), true, 65536, "Ann", "Subject A"},
      {"first field 0 skips the entry", Tbn({HeaderBlock({Field(0, "x"), Field(6, "no")}), good}, 2), true, 1, "Ann", "Subject A"},
      {"first field 256 skips the entry", Tbn({HeaderBlock({Field(256, "x"), Field(6, "no")}), good}, 2), true, 1, "Ann", "Subject A"},
      {"a later field of type 0 ends the entry", Tbn({HeaderBlock({Field(6, "Dee"), Field(0, "x"), Field(13, "lost")})}, 1), true, 1, "Dee", ""},
      {"each entry starts empty", Tbn({good, noSubject}, 2), true, 2, "Cy", ""},
      {"a field longer than the file ends the entry", Tbn({HeaderBlock({Field(6, "Eli"), Bytes{13, 0, 0, 0, 0xFF, 0xFF, 0, 0}})}, 1), true, 1, "Eli", ""},
      {"total size of fields negative reads none", Tbn({HeaderBlock({Field(6, "Fay")}, -5)}, 1), true, 1, "", ""},
      {"an index past the end", [&] { Bytes d = Tbn({good}, 1); Put32(d, 512 + 16, 0x7FFFFFFF); return d; }(), false, 0, "", ""},
      {"a signature only", Bytes{0xFF, 0x01, 0x42, 0x20, 0x34, 0x03}, false, 0, "", ""},
      {"another signature", [&] { Bytes d = Tbn({good}, 1); d[0] = 0; return d; }(), false, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TPreviewMails mails;
    EXPECT_EQ(ReadKind("tbn", c.data, mails), c.ok);
    ASSERT_EQ(mails.size(), c.count);
    if (c.count) {
      EXPECT_EQ(mails.back().Header.SendFrom, c.lastFrom);
      EXPECT_EQ(mails.back().Header.Theme, c.lastTheme);
    }
  }
}

TEST(TheBatHeaderBase, AttachmentNamesAreOnePerLineAndOnlyTheEntrysOwn) {
  const Bytes d = Tbn({HeaderBlock({Field(6, "A"), Field(1, "one.txt\r\ntwo.jpg\n")}), HeaderBlock({Field(6, "B")})}, 2);
  TPreviewMails mails;
  ASSERT_TRUE(ReadKind("tbn", d, mails));
  ASSERT_EQ(mails.size(), 2u);
  ASSERT_EQ(mails[0].Attach.Names.size(), 2u);
  EXPECT_EQ(mails[0].Attach.Names[0].Text, "one.txt");
  EXPECT_EQ(mails[0].Attach.Names[1].Text, "two.jpg");
  EXPECT_TRUE(mails[1].Attach.Names.empty());
  EXPECT_EQ(mails[0].Attach.Start, 0);
}

TEST(TheBatHeaderBase, AHeaderOfCountlessTinyFieldsIsBounded) {
  // A block claiming 2 GiB of fields made of 9-byte fields: the walk stops
  // at its field bound instead of decoding the whole file, entry after entry.
  std::vector<Bytes> fields;
  for (int i = 0; i < 20000; ++i) fields.push_back(Field(2, "x"));
  fields.push_back(Field(6, "late sender"));
  const Bytes d = Tbn({HeaderBlock(fields, 0x7FFFFFFF)}, 2000);
  TPreviewMails mails;
  ASSERT_TRUE(ReadKind("tbn", d, mails));
  ASSERT_FALSE(mails.empty());
  EXPECT_EQ(mails[0].Header.SendFrom, "");
}

Bytes Tbb(const std::vector<std::string>& msgs, int damaged = -1, uint64_t lengthOverride = 0) {
  Bytes d = {0x20, 0x06, 0x79, 0x19};
  Put32(d, 4, 16);
  d.resize(16);
  for (size_t i = 0; i < msgs.size(); ++i) {
    Bytes head = {0x21, 0x09, 0x70, 0x19, 0x30, 0, 0, 0};
    head.resize(48);
    const uint64_t len = (lengthOverride && i + 1 == msgs.size()) ? lengthOverride : msgs[i].size();
    for (int k = 0; k < 8; ++k) head[36 + k] = static_cast<uint8_t>(len >> (8 * k));
    if (static_cast<int>(i) == damaged) head[2] ^= 0xFF;
    d.insert(d.end(), head.begin(), head.end());
    d.insert(d.end(), msgs[i].begin(), msgs[i].end());
  }
  return d;
}

std::string Msg(const std::string& subject) {
  return "From: a@example.com\r\nTo: b@example.com\r\nSubject: " + subject + "\r\n\r\nbody of " + subject + "\r\n";
}

TEST(TheBatMessageBase, RecordTable) {
  struct Case {
    const char* what;
    Bytes data;
    bool ok;
    std::vector<std::string> subjects;
  } cases[] = {
      {"three records", Tbb({Msg("a"), Msg("b"), Msg("c")}), true, {"a", "b", "c"}},
      {"a damaged marker ends the list", Tbb({Msg("a"), Msg("b"), Msg("c")}, 1), true, {"a"}},
      {"a length past the end ends the list", Tbb({Msg("a"), Msg("b")}, -1, 1ull << 62), true, {"a"}},
      {"a length of 2^64-1 ends the list", Tbb({Msg("a"), Msg("b")}, -1, ~0ull), true, {"a"}},
      {"an unreadable message ends the list", Tbb({Msg("a"), "\r\n\r\n", Msg("c")}), true, {"a"}},
      {"no record", Tbb({}), false, {}},
      {"another signature", [] { Bytes d = Tbb({Msg("a")}); d[1] = 0; return d; }(), false, {}},
      {"a first offset past the end", [] { Bytes d = Tbb({Msg("a")}); Put32(d, 4, 0xFFFFFFF0); return d; }(), false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TPreviewMails mails;
    EXPECT_EQ(ReadKind("tbb", c.data, mails), c.ok);
    std::vector<std::string> got;
    for (const TPreviewMail& m : mails) got.push_back(m.Header.Theme);
    EXPECT_EQ(got, c.subjects);
  }
}

TEST(Mailbox, SplitTable) {
  const std::string m1 = "From alice@example.com Mon Jan  1 00:00:00 2024\nFrom: alice@example.com\nSubject: one\n\nFrom the start\nhi\n";
  std::string far = "From bob Mon Jan  1 00:00:00 2024\n";
  for (int i = 0; i < 6; ++i) far += "X-Pad-" + std::to_string(i) + ": " + std::string(30, 'p') + "\n";
  far += "From: bob@example.com\nSubject: two\n\nwords From inside a line\n";
  struct Case {
    const char* what;
    std::string data;
    bool ok;
    std::vector<std::string> subjects;
  } cases[] = {
      {"messages split at From lines only", m1 + far, true, {"one", "two"}},
      {"first message at 8192", std::string(8191, 'x') + "\n" + m1, true, {"one"}},
      {"first message at 8193", std::string(8192, 'x') + "\n" + m1, false, {}},
      {"no separator", "Subject: x\n\nbody\n", false, {}},
      {"From: header only is no separator", "From: a@b\nSubject: x\n\nbody\n", false, {}},
      {"a piece that is no message is skipped", "From nobody\n\n\n" + far, true, {"two"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TPreviewMails mails;
    EXPECT_EQ(ReadKind("", B(c.data), mails), c.ok);
    std::vector<std::string> got;
    for (const TPreviewMail& m : mails) got.push_back(m.Header.Theme);
    EXPECT_EQ(got, c.subjects);
  }
}

TEST(MailMessage, RangesOutsideTheDataAreRefused) {
  const Bytes d = B(Msg("x"));
  TPreviewMailGeneral g;
  TPreviewMail m;
  const int64_t n = static_cast<int64_t>(d.size());
  struct Case {
    int64_t start, size;
    bool ok;
  } cases[] = {{0, n, true}, {0, n + 1, false}, {-1, n, false}, {1, n, false}, {n, 0, false},
               {INT64_MAX, INT64_MAX, false}, {0, INT64_MIN, false}};
  for (const Case& c : cases) EXPECT_EQ(g.ReadMail(d, c.start, c.size, m, nullptr), c.ok) << c.start << " " << c.size;
  EXPECT_TRUE(g.GetAttach(d, 0, n + 1, 0, false).empty());
}

TEST(MailMessage, AnAbortBeforeDecodingFailsTheRead) {
  TPreviewMailGeneral g;
  TPreviewMail m;
  EXPECT_FALSE(g.ReadMail(B(Msg("x")), m, [] { return true; }));
}

TEST(MailMessage, AnAttachmentStoredOutsideTheBaseIsNeverReadFromThisComputer) {
  // The part names a file of the computer the base came from; a file of
  // that path exists here, and its bytes must not come back.
  const std::string dir = testkit::TempDir("outside");
  const std::string path = dir + "/secret.txt";
  testkit::WriteFile(path, "secret", 6);
  const std::string msg = "From: a@b\r\nTo: c@d\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
                          "Content-Type: multipart/mixed; boundary=XX\r\n\r\n--XX\r\nContent-Type: text/plain\r\n\r\nhi\r\n"
                          "--XX\r\nContent-Type: application/octet-stream; name=\"secret.txt\"\r\n"
                          "Content-Disposition: attachment; filename=\"secret.txt\"\r\nX-Content-File: " + path +
                          "\r\n\r\n--XX--\r\n";
  const Bytes d = B(msg);
  TPreviewMailGeneral g;
  TPreviewMail m;
  ASSERT_TRUE(g.ReadMail(d, m, nullptr));
  ASSERT_EQ(m.Attach.Names.size(), 1u);
  EXPECT_TRUE(g.GetAttach(d, 0, static_cast<int64_t>(d.size()), 0, true).empty());
  EXPECT_TRUE(g.GetAttach(d, 0, static_cast<int64_t>(d.size()), 1, true).empty());
  EXPECT_TRUE(g.GetAttach(d, 0, static_cast<int64_t>(d.size()), -1, true).empty());
}

TEST(MailMessage, DeeplyNestedPartsAreBounded) {
  std::string msg = "From: a@b\r\nSubject: deep\r\nMIME-Version: 1.0\r\n";
  const int depth = 3000;
  for (int i = 0; i < depth; ++i)
    msg += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n--b" + std::to_string(i) + "\r\n";
  msg += "Content-Type: text/plain\r\n\r\ninnermost\r\n";
  TPreviewMailGeneral g;
  TPreviewMail m;
  ASSERT_TRUE(g.ReadMail(B(msg), m, nullptr));
  EXPECT_EQ(m.Header.Theme, "deep");
}

TEST(MailJoin, RecipientsJoinPairwiseThroughTheFormat) {
  EXPECT_EQ(JoinPairwise({}, "%s, %s"), "");
  EXPECT_EQ(JoinPairwise({"a"}, "%s, %s"), "a");
  EXPECT_EQ(JoinPairwise({"a", "b", "c"}, "%s, %s"), "a, b, c");
  EXPECT_EQ(JoinPairwise({"a", "b", "c"}, "[%s|%s]"), "[[a|b]|c]");
  EXPECT_EQ(JoinPairwise({"%s", "b"}, "%s; %s"), "%s; b");
}

// --- address cards ---

Bytes Utf16(const std::string& ascii, bool bigEndian, bool mark) {
  Bytes d;
  if (mark) d = bigEndian ? Bytes{0xFE, 0xFF} : Bytes{0xFF, 0xFE};
  for (char c : ascii) {
    if (bigEndian) d.push_back(0);
    d.push_back(static_cast<uint8_t>(c));
    if (!bigEndian) d.push_back(0);
  }
  return d;
}

TEST(VCard, EdgeCaseTable) {
  const std::string photo = std::string(600, 'A');  // 450 zero bytes
  std::string folded = "BEGIN:VCARD\r\nFN:Pic\r\nPHOTO;ENCODING=b:" + photo.substr(0, 300) + "\r\n " + photo.substr(300) +
                       "\r\nEND:VCARD\r\n";
  struct Case {
    const char* what;
    Bytes data;
    std::vector<std::string> names;
  } cases[] = {
      {"three cards, one nameless", B("BEGIN:VCARD\nFN:A\nEND:VCARD\nBEGIN:VCARD\nTEL:1\nEND:VCARD\nBEGIN:VCARD\nFN:C\nEND:VCARD\n"), {"A", "C"}},
      {"N only", B("BEGIN:VCARD\r\nN:Doe;John;;;\r\nEND:VCARD\r\n"), {"Doe John"}},
      {"FN wins over N", B("BEGIN:VCARD\r\nN:Doe;John\r\nFN:Johnny\r\nEND:VCARD\r\n"), {"Johnny"}},
      {"UTF-16 little-endian without mark", Utf16("BEGIN:VCARD\r\nFN:Lee\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:Max\r\nEND:VCARD\r\n", false, false), {"Lee", "Max"}},
      {"UTF-16 little-endian with mark", Utf16("BEGIN:VCARD\r\nFN:Lee\r\nEND:VCARD\r\n", false, true), {"Lee"}},
      {"UTF-16 big-endian without mark", Utf16("BEGIN:VCARD\r\nFN:Ola\r\nEND:VCARD\r\n", true, false), {"Ola"}},
      {"UTF-16 big-endian with mark", Utf16("BEGIN:VCARD\r\nFN:Ola\r\nEND:VCARD\r\n", true, true), {"Ola"}},
      {"text before BEGIN stays out", B("FN:Stray\r\nNOTE:x\r\nBEGIN:VCARD\r\nTEL:1\r\nEND:VCARD\r\n"), {}},
      {"no BEGIN is one card", B("FN:Loose\r\nTEL:1\r\n"), {"Loose"}},
      {"UTF-8 name", B("BEGIN:VCARD\nFN:Zoë Ünal\nEND:VCARD\n"), {"Zoë Ünal"}},
      {"Windows-1252 name", B("BEGIN:VCARD\nFN:Zo\xEB\nEND:VCARD\n"), {"Zoë"}},
      {"quoted-printable name", B("BEGIN:VCARD\nFN;ENCODING=QUOTED-PRINTABLE:Ren=C3=A9\nEND:VCARD\n"), {"René"}},
      {"empty file", Bytes{}, {}},
      {"folded photo", B(folded), {"Pic"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TPreviewContacts cs;
    EXPECT_EQ(ReadVCards(c.data, false, cs, nullptr), !c.names.empty());
    std::vector<std::string> got;
    for (const TPreviewContact& x : cs) got.push_back(x.Name);
    EXPECT_EQ(got, c.names);
  }
}

TEST(VCard, FieldsMapToTheContact) {
  const std::string photo(600, 'A');
  const std::string card =
      "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Jane Roe\r\nNICKNAME:JR\r\nORG:Acme;Labs\r\nTITLE:Chief\r\n"
      "TEL;WORK:+1 111\r\nTEL;CELL:+1 222\r\nEMAIL;INTERNET:jane@example.com\r\nURL:https://example.com/jane\r\n"
      "ADR;WORK:;;1 Main St;Springfield;;12345;USA\r\nADR;TYPE=WORK:;;2 Side St;Shelby;;6789;USA\r\n"
      "NOTE;ENCODING=QUOTED-PRINTABLE:Line one=0D=0ALine =\r\ntwo\r\n"
      "PHOTO;ENCODING=BASE64;TYPE=JPEG:" + photo.substr(0, 200) + "\r\n " + photo.substr(200, 200) + "\r\n  " +
      photo.substr(400) + "\r\n\r\nEND:VCARD\r\n";
  TPreviewContacts cs;
  ASSERT_TRUE(ReadVCards(B(card), false, cs, nullptr));
  ASSERT_EQ(cs.size(), 1u);
  const TPreviewContact& c = cs[0];
  EXPECT_EQ(c.Nickname, "JR");
  EXPECT_EQ(c.Company, "Acme Labs");
  EXPECT_EQ(c.JobTitle, "Chief");
  EXPECT_EQ(c.Phones, (std::vector<std::string>{"+1 111", "+1 222"}));
  EXPECT_EQ(c.Emails, std::vector<std::string>{"jane@example.com"});
  EXPECT_EQ(c.Urls, std::vector<std::string>{"https://example.com/jane"});
  // The bare WORK of vCard 2.1 and the TYPE=WORK of 3.0 and 4.0 both make
  // a work address.
  EXPECT_EQ(c.WorkAddress,
            (std::vector<std::string>{"1 Main St", "Springfield", "12345", "USA", "2 Side St", "Shelby", "6789", "USA"}));
  EXPECT_TRUE(c.HomeAddress.empty());
  EXPECT_EQ(c.Notes, "Line one\r\nLine two");
  EXPECT_EQ(c.ImageData, Bytes(450, 0));
  EXPECT_TRUE(c.ImageUrl.empty());
}

// Where an address goes, by the parameters phones and mail programs write.
TEST(VCard, AddressTypesAsExportersWriteThem) {
  const struct {
    const char* line;
    bool work;
  } cases[] = {
      {"ADR;WORK:;;1 St;Town", true},
      {"ADR;TYPE=WORK:;;1 St;Town", true},
      {"ADR;TYPE=work,postal:;;1 St;Town", true},
      {"ADR;TYPE=\"work\";PREF=1:;;1 St;Town", true},
      {"ADR;TYPE=HOME;TYPE=WORK:;;1 St;Town", true},
      {"ADR;TYPE=HOME:;;1 St;Town", false},
      {"ADR;TYPE=WORKSHOP:;;1 St;Town", false},
      {"ADR:;;1 St;Town", false},
  };
  for (const auto& c : cases) {
    TPreviewContacts cs;
    ASSERT_TRUE(ReadVCards(B(std::string("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:A\r\n") + c.line + "\r\nEND:VCARD\r\n"),
                           false, cs, nullptr))
        << c.line;
    ASSERT_EQ(cs.size(), 1u);
    const std::vector<std::string> want = {"1 St", "Town"};
    EXPECT_EQ(cs[0].WorkAddress, c.work ? want : std::vector<std::string>{}) << c.line;
    EXPECT_EQ(cs[0].HomeAddress, c.work ? std::vector<std::string>{} : want) << c.line;
  }
}

TEST(VCard, AShortPhotoValueIsALinkThatStaysText) {
  TPreviewContacts cs;
  ASSERT_TRUE(ReadVCards(B("BEGIN:VCARD\nFN:A\nPHOTO;VALUE=uri:/etc/passwd\nEND:VCARD\n"), false, cs, nullptr));
  EXPECT_EQ(cs[0].ImageUrl, "/etc/passwd");
  EXPECT_TRUE(cs[0].ImageData.empty());
}

TEST(VCard, ACardJobStopsAtTheFirstContactAndAnAbortFails) {
  const Bytes d = B("BEGIN:VCARD\nFN:A\nEND:VCARD\nBEGIN:VCARD\nFN:B\nEND:VCARD\n");
  TPreviewContacts cs;
  ASSERT_TRUE(ReadVCards(d, true, cs, nullptr));
  EXPECT_EQ(cs.size(), 1u);
  cs.clear();
  EXPECT_FALSE(ReadVCards(d, false, cs, [] { return true; }));
}

TEST(VCard, RecordSplitting) {
  struct Case {
    const char* line;
    std::vector<std::string> names, values;
  } cases[] = {
      {"TEL;TYPE=CELL:123", {"TEL", "TYPE=CELL"}, {"123"}},
      {"NOTE:a\\nb", {"NOTE"}, {"a", "b"}},
      {"ADR:;;Street;Town;;Zip;Land", {"ADR"}, {"", "Street", "Town", "Zip", "Land"}},
      {"URL:http://x.example/a:b", {"URL"}, {"http://x.example/a:b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const TVRecords r = SplitVCard(std::string("FN:x\n") + c.line + "\n");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].Names, c.names);
    EXPECT_EQ(r[1].Values, c.values);
  }
  // A space before the first colon makes a continuation line.
  const TVRecords r = SplitVCard("NOTE:first\nsecond part: more\n");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].Values, std::vector<std::string>{"first\nsecond part: more"});
}

std::string ContactXml(const std::string& inner) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<c:contact xmlns:c=\"http://schemas.microsoft.com/Contact\">" +
         inner + "</c:contact>";
}

TEST(ContactXml, EdgeCaseTable) {
  const std::string addr = [] {
    auto one = [](const char* label, const char* street) {
      return std::string("<c:PhysicalAddress><c:Street>") + street + "</c:Street><c:Locality>Town</c:Locality>"
             "<c:LabelCollection><c:Label>" + label + "</c:Label></c:LabelCollection></c:PhysicalAddress>";
    };
    return "<c:PhysicalAddressCollection>" + one("Personal", "Home 1") + one("Personal", "Home 2") +
           one("Business", "Work 1") + one("Business", "Work 2") + "</c:PhysicalAddressCollection>";
  }();
  struct Case {
    const char* what;
    std::string xml;
    bool ok;
    std::string name;
  } cases[] = {
      {"formatted name", ContactXml("<c:NameCollection><c:Name><c:FormattedName>Kim Lo</c:FormattedName></c:Name></c:NameCollection>"), true, "Kim Lo"},
      {"given and family name", ContactXml("<c:NameCollection><c:Name><c:GivenName> Kim </c:GivenName><c:FamilyName>Lo</c:FamilyName></c:Name></c:NameCollection>"), true, "Kim Lo"},
      {"no name at all is one space", ContactXml(""), true, " "},
      {"not XML", "BEGIN:VCARD", false, ""},
      {"no root", "<?xml version=\"1.0\"?>", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TPreviewContacts cs;
    EXPECT_EQ(ReadContactXml(B(c.xml), cs, nullptr), c.ok);
    if (c.ok) {
      ASSERT_EQ(cs.size(), 1u);
      EXPECT_EQ(cs[0].Name, c.name);
    }
  }
  TPreviewContacts cs;
  ASSERT_TRUE(ReadContactXml(B(ContactXml(addr)), cs, nullptr));
  EXPECT_EQ(cs[0].HomeAddress, (std::vector<std::string>{"Home 1", "Town"}));
  EXPECT_EQ(cs[0].WorkAddress, (std::vector<std::string>{"Work 1", "Town", "Work 2", "Town"}));
}

TEST(ContactXml, FieldsMapToTheContact) {
  const std::string xml = ContactXml(
      "<c:NameCollection><c:Name><c:FormattedName>Kim</c:FormattedName><c:Nickname>K</c:Nickname></c:Name></c:NameCollection>"
      "<c:PositionCollection><c:Position><c:Company>Co</c:Company><c:JobTitle>Boss</c:JobTitle></c:Position></c:PositionCollection>"
      "<c:PhoneNumberCollection><c:PhoneNumber><c:Number>1</c:Number></c:PhoneNumber><c:PhoneNumber/></c:PhoneNumberCollection>"
      "<c:EmailAddressCollection><c:EmailAddress><c:Address>k@example.com</c:Address></c:EmailAddress></c:EmailAddressCollection>"
      "<c:UrlCollection><c:Url><c:Value>http://k.example</c:Value></c:Url></c:UrlCollection>"
      "<c:Notes>note</c:Notes>"
      "<c:PhotoCollection><c:Photo><c:Url>C:\\pic.jpg</c:Url><c:Value>AAEC</c:Value></c:Photo></c:PhotoCollection>");
  TPreviewContacts cs;
  ASSERT_TRUE(ReadContactXml(B(xml), cs, nullptr));
  const TPreviewContact& c = cs[0];
  EXPECT_EQ(c.Nickname, "K");
  EXPECT_EQ(c.Company, "Co");
  EXPECT_EQ(c.JobTitle, "Boss");
  EXPECT_EQ(c.Phones, (std::vector<std::string>{"1", ""}));
  EXPECT_EQ(c.Emails, std::vector<std::string>{"k@example.com"});
  EXPECT_EQ(c.Urls, std::vector<std::string>{"http://k.example"});
  EXPECT_EQ(c.Notes, "note");
  EXPECT_EQ(c.ImageUrl, "C:\\pic.jpg");
  EXPECT_EQ(c.ImageData, (Bytes{0, 1, 2}));
}

TEST(ContactText, Decoding) {
  EXPECT_EQ(DecodeQuotedPrintable("a=3Db=\r\nc=ZZ"), "a=bc=ZZ");
  EXPECT_EQ(DecodeQuotedPrintable("caf=E9"), "café");
  EXPECT_EQ(DecodeBase64Loose("QU\r\n JD=="), B("ABC"));
  EXPECT_EQ(DecodeContactText({'a'}), "a");
  EXPECT_EQ(DecodeContactText({0xEF, 0xBB, 0xBF, 'h', 'i'}), "hi");
}

}  // namespace

namespace {

// The card's backward search must find what the forward split finds.
TEST(Mailbox, LastMessagesAgreeWithTheSplitFromTheEnd) {
  const std::string m = "From x Mon Jan  1 00:00:00 2024\nFrom: a@b\nSubject: s\n\nbody\nmore\n";
  struct Case {
    const char* what;
    std::string data;
  } cases[] = {
      {"one", m},
      {"three", m + m + m},
      {"no final line break", m + m.substr(0, m.size() - 1)},
      {"a preamble", "junk line\n" + m + m},
      {"a From word in a line", m + "x From y\n" + m},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes d = B(c.data);
    TPreviewMailThunderbird::TMailPoses all = TPreviewMailThunderbird::SplitMailbox(d);
    std::reverse(all.begin(), all.end());
    for (size_t n : {size_t{1}, size_t{2}, size_t{32}}) {
      const TPreviewMailThunderbird::TMailPoses last = TPreviewMailThunderbird::LastMessages(d, n);
      ASSERT_EQ(last.size(), std::min(n, all.size()));
      for (size_t i = 0; i < last.size(); ++i) {
        EXPECT_EQ(last[i].Start, all[i].Start);
        EXPECT_EQ(last[i].Size, all[i].Size);
      }
    }
  }
  EXPECT_TRUE(TPreviewMailThunderbird::LastMessages(B(std::string(9000, 'x') + "\n" + m), 1).empty());
}

}  // namespace
