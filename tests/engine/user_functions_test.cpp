// Texts of sizes and times, names of files to be written, text utilities.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <new>

#include "engine/uFunctions.h"
#include "engine/uFunctionsUser.h"
#include "tests/support/testkit.h"

namespace qmt_user_functions_test {

namespace {

TEST(SizeTexts, UnitsAndRounding) {
  struct Case {
    int64_t size;
    int mode;
    const char* text;
  };
  const Case cases[] = {
      {1023, 0, "1023 bytes"}, {1536, 0, "1.5 KB"},       {1073741824, 0, "1 GB"},
      {-2048, 0, "2 KB"},      {1099511627776, 0, "1 TB"}, {1536, 1, "2 KB"},
      {1536, 2, "1 KB"},       {1024 + 51, 0, "1.05 KB"},  {1, 0, "1 byte"},
      {0, 0, "0 bytes"},
  };
  for (const Case& c : cases) EXPECT_EQ(SizeToText(c.size, c.mode), c.text) << c.size << " mode " << c.mode;
  EXPECT_EQ(UnsignedSizeToText(150LL << 30), "150 GB");
  EXPECT_EQ(UnsignedSizeToText(3LL << 29), "1.5 GB");
  // The C locale names no thousands separator: the program groups with a
  // comma there, as the interface's own number texts do.
  EXPECT_EQ(UnsignedSizeToText(2000LL << 30), "2,000 GB");
  EXPECT_EQ(SizeToTextWithBytes(0), "0 bytes");
  EXPECT_EQ(BytesToText(1), "1 byte");
  EXPECT_EQ(SizeToTextWithBytes(2048), "2 KB (2,048 bytes)");
  EXPECT_EQ(SecondsToTimeText(3725), "1:02:05");
  EXPECT_EQ(SecondsToTimeText(360000), "100:00:00");
}

TEST(TimeTexts, EmptyFatDatesAreBlank) {
  EXPECT_EQ(DateTimeToText("%d.%m.%Y", 0), "");
  EXPECT_EQ(DateTimeToText("%d.%m.%Y", EncodeDateTime(1980, 1, 1, 10, 0, 0)), "");
  EXPECT_EQ(DateTimeToText("%d.%m.%Y", EncodeDateTime(1980, 1, 2, 0, 0, 0)), "02.01.1980");
}

TEST(Names, SafeFileNameKeepsEveryComponentInside) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", "_"},           {".", "_"},         {"..", "__"},          {"a/b", "a_b"},
      {std::string("a\0b", 3), "a_b"}, {"x\x01y.txt", "x_y.txt"}, {"..\\up", ".._up"},
      {"photo.jpg", "photo.jpg"},      {"?EST.txt", "?EST.txt"},
      // Shortest-form UTF-8 without controls, or the byte is repaired: an
      // overlong '/' or ".." that a lenient target would decode, a C1
      // control from a FAT short-name byte, a cut sequence, a surrogate.
      {"over\xc0\xafslash", "over__slash"}, {"\xc0\xae\xc0\xae", "____"},
      {"c1\xc2\x90.txt", "c1__.txt"},      {"cut\xe5\x86", "cut__"},
      {"sur\xed\xa0\x80", "sur___"},       {"caf\xc3\xa9 \xe5\x86\x99\xf0\x9f\x93\xb7", "caf\xc3\xa9 \xe5\x86\x99\xf0\x9f\x93\xb7"},
      {"nbsp\xc2\xa0", "nbsp\xc2\xa0"},
  };
  for (const Case& c : cases) EXPECT_EQ(SafeFileName(c.in), c.out) << c.in;
  const std::string longName = std::string(300, 'a') + ".jpeg";
  const std::string cut = SafeFileName(longName);
  EXPECT_EQ(cut.size(), 255u);
  EXPECT_EQ(cut.substr(cut.size() - 5), ".jpeg");
  // A multi-byte character is never split.
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "\xC3\xA9";
  const std::string w = SafeFileName(wide);
  EXPECT_LE(w.size(), 255u);
  EXPECT_EQ(w.size() % 2, 0u);
}

TEST(Names, SafeJoinPathStaysInTheTarget) {
  EXPECT_EQ(SafeJoinPath("/t/out", {"dir", "a.jpg"}), "/t/out/dir/a.jpg");
  EXPECT_EQ(SafeJoinPath("/t/out", {"..", ".."}), "/t/out/__/__");
  EXPECT_EQ(SafeJoinPath("/t/out", {"a/../../b"}), "/t/out/a_.._.._b");
  EXPECT_EQ(SafeJoinPath("/t/out", {}), "") << "the folder itself is no file";
  EXPECT_EQ(SafeJoinPath("", {"a"}), "");
}

TEST(Names, InvalidSymbolsAndNumberedCopies) {
  EXPECT_EQ(ReplaceInvalidSymbols("a:b*c", '_'), "a_b_c");
  EXPECT_EQ(RemoveInvalidSymbols("a:b"), "ab");
  EXPECT_EQ(RemoveInvalidSymbols("::?"), "___");
  ReplaceSymbols = true;
  UnknownSymbols = "_";
  std::string name = "a:b.txt";
  EXPECT_EQ(CheckFileName(name, false), 1);
  EXPECT_EQ(name, "a_b.txt");
  ReplaceSymbols = false;
  ShowRenameDialog = [](bool, std::string& n, const std::string&) {
    n = "typed";
    return 7;
  };
  name = "a:b.txt";
  EXPECT_EQ(CheckFileName(name, false), 7);
  EXPECT_EQ(name, "typed");
  // A check that fails lets the name through no more than a closed dialog.
  ShowRenameDialog = [](bool, std::string&, const std::string&) -> int { throw std::bad_alloc(); };
  name = "a:b.txt";
  EXPECT_EQ(CheckFileName(name, false), 7);
  // A target that refuses "/" alone takes the name as it stands; one that
  // asks is told its own characters.
  name = "?MG_0010.jpg";
  EXPECT_EQ(CheckFileName(name, false, "/"), 1);
  EXPECT_EQ(name, "?MG_0010.jpg");
  std::string told;
  ShowRenameDialog = [&](bool, std::string&, const std::string& refused) {
    told = refused;
    return 7;
  };
  name = "a/b";
  EXPECT_EQ(CheckFileName(name, false, "/"), 7);
  EXPECT_EQ(told, "/");
  ReplaceSymbols = true;
  name = "?a/b";
  EXPECT_EQ(CheckFileName(name, false, "/"), 1);
  EXPECT_EQ(name, "?a_b");
  ReplaceSymbols = false;
  ShowRenameDialog = nullptr;
}

// The name written on a volume Windows reads, and when a target refuses the
// safe one: the characters Windows refuses and every byte that is not
// well-formed UTF-8 become the replacement character; trailing dots and
// blanks go; a device name is marked; well-formed text stays as it is.
TEST(Names, TargetFileNameReplacesWhatFatFamilyTargetsRefuse) {
  struct Case {
    const char* in;
    const char* symbols;
    const char* out;
  } cases[] = {
      {"?hoto.jpg", "_", "_hoto.jpg"},
      {"a*b?c<d>e|f\"g:h", "-", "a-b-c-d-e-f-g-h"},
      {"bad\xff.bin", "_", "bad_.bin"},
      {"cut\xe5\x86.jpg", "_", "cut__.jpg"},          // a sequence cut short
      {"over\xc0\xaf.jpg", "_", "over__.jpg"},        // an overlong '/'
      {"sur\xed\xa0\x80.jpg", "_", "sur___.jpg"},     // a UTF-16 surrogate
      {"\xe5\x86\x99\xe7\x9c\x9f.jpg", "_", "\xe5\x86\x99\xe7\x9c\x9f.jpg"},
      {"q:1", "", "q_1"},                            // no replacement set
      {"q:1", "?", "q_1"},                           // one the target refuses too
      {"new\nline", "_", "new_line"},
      {"tab\there\x01.txt", "_", "tab_here_.txt"},
      // Windows drops trailing dots and blanks, and so do the FAT drivers:
      // "a.jpg." would land on "a.jpg".
      {"a.jpg.", "_", "a.jpg"},
      {"dots...", "_", "dots"},
      {"blank.txt  ", "_", "blank.txt"},
      {"mixed . .", "_", "mixed"},
      {"...", "_", "_"},
      {" . ", "-", "-"},
      {" lead.txt", "_", " lead.txt"},                 // a leading blank is kept
      {"a.b.c", "_", "a.b.c"},
      // Device names, with any extension, any case, blanks before the dot.
      {"CON", "_", "CON_"},
      {"con.txt", "_", "con_.txt"},
      {"Aux.tar.gz", "_", "Aux_.tar.gz"},
      {"NUL .jpg", "_", "NUL _.jpg"},
      {"nul.", "_", "nul_"},
      {"COM1.jpg", "_", "COM1_.jpg"},
      {"lpt9", "-", "lpt9-"},
      {"COM\xc2\xb9.txt", "_", "COM\xc2\xb9_.txt"},
      {"CONIN$", "_", "CONIN$_"},
      {"CONSOLE.txt", "_", "CONSOLE.txt"},            // no device's name
      {"COM10.jpg", "_", "COM10.jpg"},
      {"LPT.txt", "_", "LPT.txt"},
      {"xcon.txt", "_", "xcon.txt"},
      {"?ON.txt", "_", "_ON.txt"},
  };
  const std::string saved = UnknownSymbols;
  for (const Case& c : cases) {
    UnknownSymbols = c.symbols;
    EXPECT_EQ(TargetFileName(c.in), c.out) << c.in;
  }
  UnknownSymbols = saved;
  // Cut to 255 bytes, a device name keeps its mark and no trailing dot.
  const std::string longExt = "CON." + std::string(251, 'x');
  EXPECT_EQ(TargetFileName(longExt), "CON_." + std::string(250, 'x'));
  const std::string longDots = std::string(250, 'a') + std::string(10, '.');
  EXPECT_EQ(TargetFileName(longDots), std::string(250, 'a'));
  for (int e : {EINVAL, EILSEQ, ENOENT}) EXPECT_TRUE(IsNameRefused(e)) << e;
  for (int e : {ENOSPC, EROFS, EACCES, EEXIST}) EXPECT_FALSE(IsNameRefused(e)) << e;
}

TEST(Names, FreeNamesCountFromTwoPastTakenOnes) {
  struct Case {
    const char* name;
    std::vector<const char*> taken;
    const char* free;
  };
  const std::vector<Case> cases = {
      {"photo.jpg", {"photo.jpg", "photo (2).jpg"}, "photo (3).jpg"},
      {"readme", {"readme"}, "readme (2)"},
      {"a.b.jpg", {"a.b.jpg"}, "a.b (2).jpg"},
      {".cfg", {".cfg"}, " (2).cfg"},  // a name that is all extension keeps it
  };
  for (const Case& c : cases) {
    const std::string dir = testkit::TempDir("free");
    for (const char* t : c.taken) testkit::WriteFile(dir + "/" + t, "x", 1);
    EXPECT_EQ(FreeFileName(dir, c.name), c.free) << c.name;
  }
  // A dangling link is a taken name: writing through it would leave the folder.
  const std::string dir = testkit::TempDir("freelink");
  std::filesystem::create_symlink("/nonexistent/elsewhere", dir + "/x (2).jpg");
  EXPECT_EQ(FreeFileName(dir, "x.jpg"), "x (3).jpg");
  EXPECT_EQ(NumberedFileName("/t/x.jpg", 2), "/t/x (2).jpg");
  EXPECT_EQ(NumberedFileName("/t.d/name", 3), "/t.d/name (3)");
}

TEST(Paths, NumberedNamesLeaveRoomForTheNumberWithinTheLimit) {
  std::string wide;
  while (wide.size() < 250) wide += "\u5199";  // three bytes a character
  struct Case {
    std::string name;
    int64_t n;
    std::string want;
  } cases[] = {
      {std::string(251, 'n') + ".jpg", 2, std::string(247, 'n') + " (2).jpg"},
      {std::string(255, 'n'), 12, std::string(250, 'n') + " (12)"},
      // A cut never splits a character.
      {wide + ".jpg", 2, wide.substr(0, 246) + " (2).jpg"},
      // A long tail after the last point is no extension.
      {"a." + std::string(253, 'e'), 2, ("a." + std::string(253, 'e')).substr(0, 251) + " (2)"},
  };
  for (const Case& c : cases) {
    const std::string got = NumberedFileName("/t/" + c.name, c.n);
    EXPECT_EQ(got, "/t/" + c.want) << c.name.size();
    EXPECT_LE(got.size() - 3, 255u);
    EXPECT_NE(SafeFileName(got.substr(3)), SafeFileName(c.name));
  }
}

TEST(Paths, ShortenPathKeepsTheEndOfALongName) {
  const std::string folder = "/" + std::string(179, 'f');
  const std::string name = std::string(20, 'x') + std::string(100, 'n');
  const std::string s = ShortenPath(folder + "/" + name);
  EXPECT_EQ(s, folder.substr(0, 158) + "/" + std::string(100, 'n'));
  EXPECT_EQ(ShortenPath("/short"), "/short");
}

TEST(TextUtilities, SmallHelpers) {
  EXPECT_EQ(LastPos("ab", "xxabyab"), 6);
  EXPECT_EQ(LastPos("q", "abc"), 0);
  EXPECT_LT(CompareNatural("img2", "img10"), 0);
  EXPECT_EQ(CompareNatural("ABC", "abc"), 0);
  EXPECT_EQ(TrimLines("\n\n  a  \n\n\n b\n"), "a\n\nb");
  EXPECT_EQ(CollapseSpaces("a   b  c"), "a b c");
  int64_t lines, words, chars;
  GetTextCounts("one two\n\nthree", lines, words, chars);
  EXPECT_EQ(lines, 3);
  EXPECT_EQ(words, 3);
  EXPECT_EQ(chars, 12);
  GetTextCounts("", lines, words, chars);
  EXPECT_EQ(lines, 0);
  GetTextCounts("\n", lines, words, chars);
  EXPECT_EQ(lines, 1) << "one empty line";
  EXPECT_EQ(WordToHex4(0xAB), "00AB");
  EXPECT_EQ(HexToChar("41"), "A");
  EXPECT_EQ(HexToChar("zz"), "");
  EXPECT_EQ(StripLinkScheme("http://example.org/"), "example.org");
}

}  // namespace

}  // namespace qmt_user_functions_test
