// The LVM2 metadata text parser: blocks, values, comments, lists written
// over several lines, lookups, and the volume groups built from the blocks.
#include <chrono>

#include <gtest/gtest.h>

#include "containers/e_uLVM.h"

namespace qmt_lvm_parse_test {

namespace {

TLVM::TVolumeGroups Parse(const std::string& text) {
  TLVM::TMetaBlock root;
  TLVM::ParseMetadata(text, root);
  TLVM::TVolumeGroups groups;
  for (const TLVM::TMetaBlock& b : root.Blocks) TLVM::ParseVolumeGroup(b, groups);
  return groups;
}

// One volume group whose one logical volume has the given body.
std::string WithVolume(const std::string& lvBody) {
  return "vg {\nid = \"g\"\nextent_size = 8192\nlogical_volumes {\nlv {\nid = \"l\"\n" + lvBody + "}\n}\n}\n";
}

struct ValueRow {
  const char* name;
  std::string text;
  const char* key;
  const char* want;
};

TEST(LvmParse, Values) {
  const ValueRow rows[] = {
      {"quotes and blanks go", "b {\n  name   =   \" quoted text \"  \n}", "name", "quoted text"},
      {"the first of two equal names counts", "b {\nx = 1\nx = 2\n}", "x", "1"},
      {"names differing in case are both kept, the first is found", "b {\nKey = 1\nkey = 2\n}", "key", "1"},
      {"a comment ends the line", "b {\nx = 5 # five\n}", "x", "5"},
      {"a # inside quotes cuts too", "b {\nx = \"a#b\"\n}", "x", "a"},
      {"a line without = is ignored", "b {\njunk\nx = 3\n}", "x", "3"},
      {"an empty name is ignored", "b {\n= 4\nx = 3\n}", "x", "3"},
      {"CR line ends", "b {\rx = 7\r}", "x", "7"},
      {"CR LF line ends", "b {\r\nx = 8\r\n}", "x", "8"},
      {"a list over lines joins with |", "b {\nx = [\n\"a\", 1,\n\"b\", 2\n]\n}", "x", "[\"a\", 1|\"b\", 2]"},
      {"a one-line list does not hold later lists open",
       "b {\ns = [\"A\", \"B\"]\nx = [\n\"a\",\n\"b\"\n]\n}", "x", "[\"a\"|\"b\"]"},
      {"a value outside blocks stays in the root", "x = 1\nb {\ny = 2\n}", "y", "2"},
  };
  for (const ValueRow& r : rows) {
    SCOPED_TRACE(r.name);
    TLVM::TMetaBlock root;
    TLVM::ParseMetadata(r.text, root);
    ASSERT_FALSE(root.Blocks.empty());
    EXPECT_EQ(root.Blocks.back().Name, "b");
    EXPECT_EQ(TLVM::GetString(root.Blocks.back(), r.key), r.want);
  }
  TLVM::TMetaBlock root;
  TLVM::ParseMetadata("b {\nKey = 1\nkey = 2\nn = 12x\nbig = 99999999999\n}", root);
  ASSERT_EQ(root.Blocks.size(), 1u);
  EXPECT_EQ(root.Blocks[0].Values.size(), 4u);
  EXPECT_EQ(TLVM::GetInt64(root.Blocks[0], "n"), 0);          // not a number
  EXPECT_EQ(TLVM::GetInt64(root.Blocks[0], "missing"), 0);
  EXPECT_EQ(TLVM::GetInt64(root.Blocks[0], "big"), 99999999999);
  EXPECT_EQ(TLVM::GetInt32(root.Blocks[0], "big"), 0);        // out of range
}

TEST(LvmParse, NestedBlocksAndTheirBounds) {
  TLVM::TMetaBlock root;
  TLVM::ParseMetadata("a {\nb {\nc {\nv = 1\n}\n}\nw = 2\n}\nd {\n}\n", root);
  ASSERT_EQ(root.Blocks.size(), 2u);
  EXPECT_EQ(root.Blocks[0].Name, "a");
  EXPECT_EQ(TLVM::GetString(root.Blocks[0], "w"), "2");
  ASSERT_EQ(root.Blocks[0].Blocks.size(), 1u);
  ASSERT_EQ(root.Blocks[0].Blocks[0].Blocks.size(), 1u);
  EXPECT_EQ(TLVM::GetString(root.Blocks[0].Blocks[0].Blocks[0], "v"), "1");
  EXPECT_EQ(root.Blocks[1].Name, "d");
  // A hostile depth ends without exhausting the stack.
  std::string deep;
  for (int i = 0; i < 20000; ++i) deep += "x {\n";
  TLVM::TMetaBlock hostile;
  TLVM::ParseMetadata(deep, hostile);
  EXPECT_LE(hostile.Blocks.size(), 1u);
}

// Text nested 200,000 deep, a list of as many lines and a block of as many
// values each parse in one pass: a copy of the rest of the text per
// level (or per list item, or per value) took minutes and gigabytes.
TEST(LvmParse, HostileShapesParseInLinearTime) {
  constexpr int kLines = 200000;
  const auto started = std::chrono::steady_clock::now();
  std::string deep;
  for (int i = 0; i < kLines; ++i) deep += "x {\n";
  deep += "v = 1\n";
  for (int i = 0; i < kLines; ++i) deep += "}\n";
  deep += "after {\nw = 2\n}\n";
  TLVM::TMetaBlock nested;
  TLVM::ParseMetadata(deep, nested);
  // The depth is cut, the text after the deep block is still read.
  ASSERT_EQ(nested.Blocks.size(), 2u);
  EXPECT_EQ(TLVM::GetString(nested.Blocks[1], "w"), "2");
  int levels = 0;
  for (const TLVM::TMetaBlock* b = &nested.Blocks[0]; !b->Blocks.empty(); b = &b->Blocks[0]) ++levels;
  EXPECT_LT(levels, 64);

  std::string list = "l = [\n";
  for (int i = 0; i < kLines; ++i) list += "\"a\",\n";
  list += "]\nafter = 3\n";
  TLVM::TMetaBlock listed;
  TLVM::ParseMetadata(list, listed);
  EXPECT_EQ(TLVM::GetString(listed, "after"), "3");

  std::string values;
  for (int i = 0; i < kLines; ++i) values += "k" + std::to_string(i) + " = 1\n";
  TLVM::TMetaBlock flat;
  TLVM::ParseMetadata(values, flat);
  EXPECT_EQ(flat.Values.size(), size_t(kLines));
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 20.0);
}

struct SegmentRow {
  const char* name;
  std::string lvBody;
  size_t segments;
  TLVM::TSegmentType type;
  std::vector<std::string> list;  // stripes as "pv:extent", raids as "meta|data"
};

std::vector<std::string> ListOf(const TLVM::TLogicalVolumeSegment& s) {
  std::vector<std::string> out;
  for (const auto& st : s.Stripes) out.push_back(st.PhysicalVolume + ":" + std::to_string(st.StartExtent));
  for (const auto& r : s.Raids) out.push_back(r.LogicalVolumeMeta + "|" + r.LogicalVolumeData);
  return out;
}

TEST(LvmParse, Segments) {
  const std::string linear =
      "segment1 {\nstart_extent = 0\nextent_count = 5\ntype = \"striped\"\nstripe_count = 1\nstripes = [\n\"pv0\", 0\n]\n}\n";
  const SegmentRow rows[] = {
      {"no segment_count: no segments", linear, 0, TLVM::stOther, {}},
      {"linear", "segment_count = 1\n" + linear, 1, TLVM::stStriped, {"pv0:0"}},
      {"segment_count 1 takes the first block only",
       "segment_count = 1\n" + linear + "segment2 {\ntype = \"striped\"\n}\n", 1, TLVM::stStriped, {"pv0:0"}},
      {"blocks not named segment are skipped", "segment_count = 1\nother {\ntype = \"raid1\"\n}\n" + linear, 1,
       TLVM::stStriped, {"pv0:0"}},
      {"stripes one pair per line",
       "segment_count = 1\nsegment1 {\ntype = \"striped\"\nstripe_count = 2\nstripes = [\n\"pv0\", 0,\n\"pv1\", 7\n]\n}\n", 1,
       TLVM::stStriped, {"pv0:0", "pv1:7"}},
      {"stripes on one line give nothing",
       "segment_count = 1\nsegment1 {\ntype = \"striped\"\nstripe_count = 2\nstripes = [\"pv0\", 0, \"pv1\", 7]\n}\n", 1,
       TLVM::stStriped, {}},
      {"stripes end at their count",
       "segment_count = 1\nsegment1 {\ntype = \"striped\"\nstripe_count = 1\nstripes = [\n\"pv0\", 0,\n\"pv1\", 7\n]\n}\n", 1,
       TLVM::stStriped, {"pv0:0"}},
      {"raid1 metadata and data pairs",
       "segment_count = 1\nsegment1 {\ntype = \"raid1\"\ndevice_count = 2\nraids = [\n\"m0\", \"d0\",\n\"m1\", \"d1\"\n]\n}\n",
       1, TLVM::stRaid1, {"m0|d0", "m1|d1"}},
      {"raid0 lists its data volumes",
       "segment_count = 1\nsegment1 {\ntype = \"raid0\"\nstripe_count = 2\nraid0_lvs = [\n\"a\",\n\"b\"\n]\n}\n", 1,
       TLVM::stRaid0, {"|a", "|b"}},
      {"no device count ends the list after one line",
       "segment_count = 1\nsegment1 {\ntype = \"raid5_ls\"\nraids = [\n\"m0\", \"d0\",\n\"m1\", \"d1\"\n]\n}\n", 1,
       TLVM::stRaid5_ls, {"m0|d0"}},
      {"an unknown type with a thin pool is thin", "segment_count = 1\nsegment1 {\ntype = \"Odd\"\nthin_pool = \"p\"\n}\n", 1,
       TLVM::stThin, {}},
      {"an unknown type alone is other", "segment_count = 1\nsegment1 {\ntype = \"cache\"\n}\n", 1, TLVM::stOther, {}},
      {"type names are taken without regard to case", "segment_count = 1\nsegment1 {\ntype = \"Thin-Pool\"\n}\n", 1,
       TLVM::stThinPool, {}},
      {"tiers of a tier pool", "segment_count = 1\nsegment1 {\ntype = \"tier-thin-pool\"\ntier_count = 1\ntiers = [\n\"t0\", 3\n]\n}\n",
       1, TLVM::stTierThinPool, {"t0:3"}},
  };
  for (const SegmentRow& r : rows) {
    SCOPED_TRACE(r.name);
    const TLVM::TVolumeGroups groups = Parse(WithVolume(r.lvBody));
    ASSERT_EQ(groups.size(), 1u);
    ASSERT_EQ(groups[0].LogicalVolumes.size(), 1u);
    const TLVM::TLogicalVolume& lv = groups[0].LogicalVolumes[0];
    ASSERT_EQ(lv.Segments.size(), r.segments);
    if (r.segments == 0) continue;
    EXPECT_EQ(lv.Segments[0].SegmentType, r.type);
    EXPECT_EQ(ListOf(lv.Segments[0]), r.list);
  }
}

TEST(LvmParse, SegmentTypeNames) {
  const std::pair<const char*, TLVM::TSegmentType> rows[] = {
      {"striped", TLVM::stStriped},   {"raid0", TLVM::stRaid0},       {"raid1", TLVM::stRaid1},
      {"raid4", TLVM::stRaid4},       {"raid5", TLVM::stRaid5},       {"raid5_la", TLVM::stRaid5_la},
      {"raid5_ra", TLVM::stRaid5_ra}, {"raid5_ls", TLVM::stRaid5_ls}, {"raid5_rs", TLVM::stRaid5_rs},
      {"raid6", TLVM::stRaid6},       {"raid6_zr", TLVM::stRaid6_zr}, {"raid6_nr", TLVM::stRaid6_nr},
      {"raid6_nc", TLVM::stRaid6_nc}, {"raid10", TLVM::stRaid10},     {"thin", TLVM::stThin},
      {"thin-pool", TLVM::stThinPool}, {"tier-thin-pool", TLVM::stTierThinPool}, {"mirror", TLVM::stOther}};
  for (const auto& [name, type] : rows) EXPECT_EQ(TLVM::SegmentTypeOf(name, ""), type) << name;
}

TEST(LvmParse, VolumeGroups) {
  const std::string text =
      "# a comment line\n"
      "vg0 {\n"
      "id = \"aaaa-bbbb\"\n"
      "extent_size = 8192\n"
      "Physical_Volumes {\n"
      "pv0 {\n id = \"p0\"\n device = \"/dev/sda2\"\n dev_size = 1000\n pe_start = 2048\n pe_count = 3\n}\n"
      "pv1 {\n id = \"p1\"\n}\n"
      "}\n"
      "logical_volumes {\n"
      "shown {\nid = \"s\"\nstatus = [\"READ\", \"visible\"]\n}\n"
      "hidden {\nid = \"h\"\nstatus = [\"READ\"]\n}\n"
      "}\n"
      "}\n"
      "vg0_again {\nid = \"aaaa-bbbb\"\n}\n"
      "contents = \"Text Format Volume Group\"\n";
  const TLVM::TVolumeGroups groups = Parse(text);
  ASSERT_EQ(groups.size(), 1u);
  const TLVM::TVolumeGroup& g = groups[0];
  EXPECT_EQ(g.Name, "vg0");
  EXPECT_EQ(g.ID, "aaaa-bbbb");
  EXPECT_EQ(g.ExtentSize, 8192);
  ASSERT_EQ(g.PhysicalVolumes.size(), 2u);
  EXPECT_EQ(g.PhysicalVolumes[0].Device, "/dev/sda2");
  EXPECT_EQ(g.PhysicalVolumes[0].DevSize, 1000);
  EXPECT_EQ(g.PhysicalVolumes[0].peStart, 2048);
  EXPECT_EQ(g.PhysicalVolumes[0].peCount, 3);
  EXPECT_EQ(g.PhysicalVolumes[1].Name, "pv1");
  ASSERT_EQ(g.LogicalVolumes.size(), 2u);
  EXPECT_TRUE(g.LogicalVolumes[0].Visible);
  EXPECT_FALSE(g.LogicalVolumes[1].Visible);
  EXPECT_EQ(g.LogicalVolumes[0].AddedDriveNumber, -1);
}

}  // namespace

}  // namespace qmt_lvm_parse_test
