// The encoding table, the detection of the system's converters and the 8-bit
// conversions with their fallback tables.
#include <QComboBox>
#include <QMenu>
#include <cstring>

#include <gtest/gtest.h>
#include "views/hexviewer/ATBinHex.h"
#include "views/hexviewer/ATCodepages.h"

namespace qmt_codepages_test {

namespace {
QByteArray Bytes(std::initializer_list<uint8_t> b) {
  QByteArray out;
  for (uint8_t c : b) out += static_cast<char>(c);
  return out;
}

// Acts out a system that lacks the named converters; restores the real
// detection when it goes.
struct MissingPages {
  explicit MissingPages(std::vector<std::string> missing, bool all = false) {
    DetectInstalledCodePages([missing, all](const char* name) {
      if (all) return false;
      for (const auto& m : missing)
        if (m == name) return false;
      return true;
    });
  }
  ~MissingPages() { DetectInstalledCodePages(); }
};
}  // namespace

TEST(CodePages, NamesCarryTheirGroup) {
  EXPECT_EQ(EncodingName(vEncWEuroISO1), "Western European (ISO 8859-1)");
  EXPECT_EQ(EncodingName(vEncANSI), "ANSI (Windows)");
  EXPECT_EQ(EncodingName(vEncUnicodeBE), "Unicode (UTF-16 Big Endian)");
  EXPECT_EQ(EncodingName(vEncEBTurkishLatin5), "IBM EBCDIC (Turkish (Latin 5))");
  EXPECT_EQ(CodePageOf(vEncHebISO1), 38598);
  EXPECT_EQ(EncodingName(76), "");
}

TEST(CodePages, AlwaysFlaggedRowsAndUnflaggedUtf16) {
  for (int r : {0, 1, 2, 3, 4, 5, 72, 73}) EXPECT_TRUE(IsEncodingSupported(r)) << r;
  EXPECT_FALSE(IsEncodingSupported(vEncUnicodeLE));
  EXPECT_FALSE(IsEncodingSupported(vEncUnicodeBE));
  // glibc has these; the whole Windows list is not there (MacGreek is not).
  EXPECT_TRUE(IsEncodingSupported(vEncCyrKOI8R));
  EXPECT_TRUE(IsEncodingSupported(vEncEBUSCanada));
  EXPECT_FALSE(IsEncodingSupported(vEncGreekMac));
}

TEST(CodePages, EbcdicThroughSystemAndFallback) {
  const QByteArray abc = Bytes({0xC1, 0xC2, 0xC3});
  EXPECT_EQ(EncodingToWide(abc, vEncEBCDIC), "ABC");
  MissingPages gone({"IBM037"});
  EXPECT_FALSE(IsEncodingSupported(vEncEBUSCanada));
  EXPECT_EQ(EncodingToWide(abc, vEncEBCDIC), "ABC");
  // 0x4A is the fallback table's "[" position.
  EXPECT_EQ(EncodingToWide(Bytes({0x4A, 0xF0}), vEncEBCDIC), "[0");
}

TEST(CodePages, Koi8ThroughSystemAndFallback) {
  // KOI8-R C1 is the Cyrillic small a.
  EXPECT_EQ(EncodingToWide(Bytes({0x41, 0xC1}), vEncKOI8), QString::fromUtf16(u"A\u0430"));
  MissingPages gone({"KOI8-R"});
  // Without the page the byte goes to its Windows-1251 place (E0), read in
  // the ANSI page (Windows-1252): a grave.
  EXPECT_EQ(EncodingToWide(Bytes({0x41, 0xC1}), vEncKOI8), QString::fromUtf16(u"A\u00E0"));
}

TEST(CodePages, IsoFollowsTheAnsiPageAndFallsBack) {
  EXPECT_EQ(EncodingToWide(Bytes({0xE9}), vEncISO), QString(QChar(0xE9)));
  MissingPages gone({"ISO-8859-1"});
  // C1 controls read as "?" except the five that Windows-1252 leaves undefined.
  EXPECT_EQ(EncodingToWide(Bytes({0x80, 0xE9}), vEncISO), QString::fromUtf16(u"?\u00E9"));
}

TEST(CodePages, MissingRowConvertsToQuestionMark) {
  MissingPages gone({"CP850"});
  EXPECT_FALSE(IsEncodingSupported(vEncWEuroDOS));
  EXPECT_EQ(ConvertWithCodePage(Bytes({0x41, 0x42}), vEncWEuroDOS), "?");
  EXPECT_EQ(EncodingToWide(Bytes({0x41}), vEncWEuroDOS), "?");
}

TEST(CodePages, SinglePagesAndUnicodeRows) {
  EXPECT_EQ(EncodingToWide(Bytes({0x80}), vEncANSI), QString(QChar(0x20AC)));
  EXPECT_EQ(EncodingToWide(Bytes({0xC0}), vEncCyrWin), QString(QChar(0x0410)));
  EXPECT_EQ(EncodingToWide(Bytes({0x8E}), vEncMac), QString(QChar(0x00E9)));
  EXPECT_EQ(EncodingToWide(QByteArray("+AGEAYg-"), vEncUnicode7), "ab");
  EXPECT_EQ(EncodingToWide(QByteArray("\xC3\xA9"), vEncUnicode8), QString(QChar(0xE9)));
  EXPECT_EQ(EncodingToWide(QByteArray("AB"), vEncUnicodeLE), "");
  EXPECT_EQ(EncodingToWide(QByteArray(), vEncANSI), "");
}

TEST(CodePages, Utf16BytesAndHexDump) {
  const uint8_t be[] = {0x00, 0x41, 0x00, 0x42, 0x00};
  EXPECT_EQ(UTF16BytesToWide(be, 5, true), "AB");
  EXPECT_EQ(UTF16BytesToWide(be + 1, 4, false), "AB");
  EXPECT_EQ(UTF16BytesToWide(be, 1, false), "");
  EXPECT_EQ(HexDumpText(Bytes({0x4D, 0x5A, 0x90})), "4D 5A 90");
  EXPECT_EQ(HexDumpText(QByteArray()), "");
  QByteArray z = Bytes({0, 65, 0});
  ZeroBytesToBlanks(z);
  EXPECT_EQ(z, " A ");
}

TEST(CodePages, ListsOfASystemWithoutExtraPages) {
  MissingPages gone({}, true);
  TATBinHex viewer;
  QComboBox box;
  viewer.FillEncodingsList(&box);
  QStringList items;
  for (int i = 0; i < box.count(); ++i) items << box.itemText(i);
  EXPECT_EQ(items, QStringList({"ANSI (Windows)", "OEM (DOS)", "EBCDIC", "KOI8", "ISO", "Mac",
                                "--------------------", "Unicode (UTF-7)", "Unicode (UTF-8)",
                                "Unicode (UTF-16)", "Unicode (UTF-16 Big Endian)"}));
  // The menu: the Unicode rows follow the ungrouped ones directly, so they
  // get no submenu of their own.
  int leaves = 0, subs = 0;
  for (QAction* a : viewer.EncodingMenu()->actions()) {
    if (a->menu()) ++subs;
    else if (!a->isSeparator()) ++leaves;
  }
  EXPECT_EQ(leaves, 10);
  EXPECT_EQ(subs, 0);
}

}  // namespace qmt_codepages_test
