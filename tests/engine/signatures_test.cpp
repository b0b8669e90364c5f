// The file-signature table: its rows, patterns and the two lookups.
#include <gtest/gtest.h>

#include "engine/e_uSignatures.h"

namespace qmt_signatures_test {

namespace {

class SignaturesTest : public ::testing::Test {
 protected:
  TFileSignatures table;
};

TEST_F(SignaturesTest, TableHasItsRowsInOrder) {
  ASSERT_EQ(Signatures.size(), 83u);
  EXPECT_EQ(Signatures[0].Ext, ".386");
  EXPECT_EQ(Signatures[29].Ext, ".jpg");
  EXPECT_EQ(Signatures[29].EndData, (TPattern{0xFF, 0xD9}));
  EXPECT_EQ(Signatures[79].Ext, ".zip");
  EXPECT_EQ(FileTypeGroupsLanguageID, (std::vector<int32_t>{5, 6, 7, 8, 9, 10, 11}));
  int deep = 0;
  for (const TSignature& s : Signatures) deep += s.CanDeepSearch ? 1 : 0;
  EXPECT_EQ(deep, 45) << "41 extensions, mp3 and mov with three rows each";
  EXPECT_EQ(Signatures[80].Ext, ".mov") << "the clip rows come after the rows whose numbers name folders";
  EXPECT_EQ(Signatures[81].Ext, ".mp4");
  for (size_t i = 35; i <= 37; ++i) {
    EXPECT_TRUE(Signatures[i].CanSplitIfLastByteNotNil);
    EXPECT_EQ(Signatures[i].MinSize, 1048576);
  }
  EXPECT_EQ(Signatures[29].DuplicateBeginData.size(), 5u);
  EXPECT_TRUE(Signatures[25].DuplicateBeginData.empty()) << "only the jpg row";
  EXPECT_EQ(Signatures[43].SameSignatures.size(), 4u);
  EXPECT_TRUE(Signatures[43].SameSignatures[3].Data.empty()) << "zip is the fallback";
  EXPECT_TRUE(Signatures[47].CanTruncate);
}

TEST_F(SignaturesTest, PatternText) {
  EXPECT_EQ(HexToPattern("FFD"), TPattern{0xFF});
  EXPECT_EQ(HexToPattern("xxXxxX0a"), (TPattern{-1, -1, -1, 0x0A}));
  EXPECT_TRUE(HexToPattern("").empty());
  const uint8_t any[] = {0x00, 0xFF};
  EXPECT_TRUE(PatternMatches(TPattern{-1, -1}, TBytesView(any, 2), 0));
}

TEST_F(SignaturesTest, Lookups) {
  const uint8_t jpeg[] = {0xFF, 0xD8, 0xFF};
  EXPECT_EQ(TFileSignatures::GetFileExtBySignature(TBytesView(jpeg, 3), 0), ".jpg");
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool found, same;
  };
  const Case cases[] = {
      {"photo.jpeg", {0xFF, 0xD8, 0xFF}, true, true},
      {"photo.JPG", {0xFF, 0xD8, 0xFE}, true, false},
      {"photo.jpg", {0xFF, 0xD8}, false, false},  // the header does not fit
      {"x.txt", {0xFF, 0xD8, 0xFF}, false, false},
      {"noext", {0xFF, 0xD8, 0xFF}, false, false},
      {"x.dll.mui", {'M', 'Z', 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0xFF, 0xFF, 0, 0}, true, true},
      {".dll.mui", {'M', 'Z', 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0xFF, 0xFF, 0, 0}, false, false},
  };
  for (const Case& c : cases) {
    bool found = true, same = true;
    TFileSignatures::CheckFileSignature(c.name, TBytesView(c.bytes), 0, found, same);
    EXPECT_EQ(found, c.found) << c.name;
    EXPECT_EQ(same, c.same) << c.name;
  }
}

TEST(Signatures, EmptiedWhenTheObjectIsFreed) {
  { TFileSignatures t; }
  EXPECT_TRUE(Signatures.empty());
  TMasterFileTypes types;
  TFileSignatures::AddFileType(types, 3, " Jpg ", " Photo ");
  EXPECT_EQ(types.at(0).Ext, ".Jpg");
  EXPECT_EQ(types.at(0).Caption, "Photo");
}

}  // namespace

}  // namespace qmt_signatures_test
