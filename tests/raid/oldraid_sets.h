/*
 * Splits one source volume into the members of a striped, parity, mirrored or concatenated set,
 * adds the metadata of one RAID format, and pairs the images with the volumes expected back. A
 * builder gets its layout from Lay (the Apple concatenation cuts the source itself), fills in the
 * records through oldgen and writes one image per member. Built carries the result: Check folds
 * the outcome of each write into ok, so look at ok before using paths. Builders share constants
 * but no mutable state. Their file names repeat, however, so two cases run in one directory write
 * over the same m0.img, m1.img and so on. kCases ties each builder to its name and manufacturer.
 */
#pragma once
// Sets of the older Adaptec, Dawicontrol, Apple RAID, Areca and GEOM Vinum
// formats laid out from a source volume by the test generators: each case
// writes its member images (Apple and Vinum members also on GPT partitions
// typed by sgdisk) and says what the detection must find.
#include <string>
#include <vector>

#include "raid/raid_types.h"
#include "tests/raid/oldraid_gen.h"
#include "tests/raid/raid_stripe.h"

namespace oldsets {

using oldgen::Bytes;
using oldgen::Piece;

// In bytes. Formats that count in sectors get kUnit / 512 = 128, which is also the "128s" written
// out in the Vinum configurations, so those strings must change along with this value. The Apple
// sets use 32768 instead.
inline constexpr int64_t kUnit = 65536;

// What a case expects of one volume of its set.
struct Volume {
  std::string name;
  TRaidType type;
  TRaidBlockOrder order;
  // In bytes; 0 for the plain mirror, which has no stripes.
  int32_t block;
  // Members per group, not always the number of images: a mirror of two 2-disk stripes has four
  // images but a group of 2.
  int32_t group;
  bool redundant;  // still reads whole with one member left out
};
struct Built {
  bool ok = true;                  // every image was written
  std::vector<std::string> paths;  // member images in set order
  std::vector<Volume> volumes;
  // One list serves all volumes of the set: the two Areca volumes lie on the same four images in
  // the same order.
  std::vector<int> order;  // the member images of each volume, in member order
};
struct Case {
  const char* name;
  TRaidManufacturer maker;
  // A plain function pointer, so every builder has to keep this exact signature to fit in kCases.
  Built (*build)(const std::string& dir, const Bytes& src);
};

// Once ok is false it stays false. The write is an argument and so has already run before the
// call, which means that a failed image does not stop the later ones from being attempted.
inline void Check(Built& b, bool written) { b.ok = b.ok && written; }

inline stripe::Layout Lay(TRaidType t, TRaidBlockOrder o, int n, int unit, const Bytes& src) {
  return stripe::Make({t, o, n, 0, unit, ""}, src);
}
inline std::string PathOf(const std::string& dir, int i) { return dir + "/m" + std::to_string(i) + ".img"; }
inline std::vector<int> Upto(int n) {
  std::vector<int> v;
  for (int i = 0; i < n; ++i) v.push_back(i);
  return v;
}

// ---------------------------------------------------------------- builders

inline Built AdaptecStripe(const std::string& dir, const Bytes& src) {
  // The format's stripe is given in bytes here, while the sizes are in sectors.
  const stripe::Layout l = Lay(rt0, rboNone, 3, kUnit, src);
  oldgen::AdaptecArray a;
  a.level = 0;
  a.sectors = uint64_t(l.logicalSize / 512);
  a.stripe = kUnit;
  // The array record lists all three members by id and is identical on each image. What tells the
  // images apart is the id in the anchor, so the 0xAD00 + index here and in the anchor below must
  // agree.
  for (uint32_t k = 0; k < 3; ++k) a.members.push_back({0xAD00 + k, uint64_t(l.memberSize / 512)});
  Built b;
  for (int i = 0; i < 3; ++i) {
    // The 2048 extra sectors hold the metadata behind the data. With 1 MiB per member the data
    // fills sectors 0 to 2047, the record starts at 2064, and the anchor takes the last sector,
    // 4095, and points back to 2064.
    const int64_t sectors = l.memberSize / 512 + 2048;
    const int64_t record = l.memberSize / 512 + 16;
    b.paths.push_back(PathOf(dir, i));
    Check(b, oldgen::WriteImage(b.paths.back(), sectors * 512,
                                   {{0, l.members[size_t(i)]},
                                    {record * 512, oldgen::AdaptecRecord(a)},
                                    {(sectors - 1) * 512, oldgen::AdaptecAnchor(uint64_t(record), 0xAD00 + uint32_t(i))}}));
  }
  b.volumes = {{"Photos", rt0, rboNone, int32_t(kUnit), 3, false}};
  b.order = Upto(3);
  return b;
}

// Dawicontrol members: the data from sector 0, the record near the end (on
// the first member only 1025 sectors before it).
inline Built DawiSet(const std::string& dir, const std::vector<Bytes>& data, oldgen::DawiRecord r,
              const std::vector<std::pair<uint8_t, uint8_t>>& places) {
  // r is taken by value and serves as a template: the loop overwrites pos and group for each
  // member while the set-wide fields stay as the caller filled them. places needs at least one
  // entry per member of data, since it is indexed without a check.
  Built b;
  for (size_t i = 0; i < data.size(); ++i) {
    const int64_t sectors = int64_t(data[i].size()) / 512 + 2048;
    r.pos = places[i].first;
    r.group = places[i].second;
    // Covers both record positions in one set. With 1 MiB of data the image has 4096 sectors, so
    // the first member's record lands at sector 3071 and the others' at 4095. Both lie past the
    // data, which ends at sector 2047, because 1025 is less than the 2048 spare sectors.
    const int64_t back = i == 0 ? 1025 : 1;
    b.paths.push_back(PathOf(dir, int(i)));
    Check(b, oldgen::WriteImage(b.paths.back(), sectors * 512,
                                   {{0, data[i]}, {(sectors - back) * 512, oldgen::DawiSector(r)}}));
  }
  b.order = Upto(int(data.size()));
  return b;
}
inline Built DawiStripe(const std::string& dir, const Bytes& src) {
  const stripe::Layout l = Lay(rt0, rboNone, 2, kUnit, src);
  oldgen::DawiRecord r;
  r.level = 0;
  r.sectors = uint64_t(l.logicalSize / 512);
  r.stripeSectors = kUnit / 512;
  r.perGroup = 2;
  Built b = DawiSet(dir, l.members, r, {{0, 0}, {1, 0}});
  b.volumes = {{"", rt0, rboNone, int32_t(kUnit), 2, false}};
  return b;
}
inline Built DawiParity(const std::string& dir, const Bytes& src) {
  const stripe::Layout l = Lay(rt5, rboRightAsynchronous, 4, kUnit, src);
  oldgen::DawiRecord r;
  // The level field holds the format's own code, not the RAID number: 0 goes with the stripe, 1
  // with this RAID 5 and 2 with the mirror of stripes.
  r.level = 1;
  r.sectors = uint64_t(l.logicalSize / 512);
  r.stripeSectors = kUnit / 512;
  r.perGroup = 4;
  Built b = DawiSet(dir, l.members, r, {{0, 0}, {1, 0}, {2, 0}, {3, 0}});
  b.volumes = {{"", rt5, rboRightAsynchronous, int32_t(kUnit), 4, true}};
  return b;
}
inline Built DawiMirrorOfStripes(const std::string& dir, const Bytes& src) {
  const stripe::Layout l = Lay(rt0, rboNone, 2, kUnit, src);
  oldgen::DawiRecord r;
  r.level = 2;
  // The size of one stripe set, not of both copies together.
  r.sectors = uint64_t(l.logicalSize / 512);
  r.stripeSectors = kUnit / 512;
  r.perGroup = 2;
  // Images 2 and 3 repeat the data of 0 and 1. In each place the first number is the position
  // within the stripe and the second the copy, so {0, 1} is the first column of the second copy.
  Built b = DawiSet(dir, {l.members[0], l.members[1], l.members[0], l.members[1]}, r,
                    {{0, 0}, {1, 0}, {0, 1}, {1, 1}});
  b.volumes = {{"", rt01, rboNone, int32_t(kUnit), 2, true}};
  return b;
}

// Apple members: one af01 partition from sector 2048 whose length is no
// multiple of 4 KiB, the data at its start, the header in its last whole
// 4 KiB block and, for a nested set, the outer header 32 sectors below.
inline Built AppleSet(const std::string& dir, const std::vector<Bytes>& data, const std::vector<std::string>& ids,
               const std::vector<std::string>& sets, const std::vector<std::string>& plists,
               const std::string& outerPlist) {
  Built b;
  for (size_t i = 0; i < data.size(); ++i) {
    // Data that is a multiple of 8 sectors leaves 67 mod 8 = 3 sectors over at the end of the
    // partition. For 1 MiB the length is 2115 sectors; the last whole 4 KiB block starts at 2104,
    // and an outer header 32 sectors lower at 2072, still clear of the data that ends at 2048.
    const int64_t length = int64_t(data[i].size()) / 512 + 67;
    const int64_t header = oldgen::AppleHeaderSector(2048, length);
    b.paths.push_back(PathOf(dir, int(i)));
    // The partitioned disk has to exist before Patch puts the data and headers into it. The 2048
    // sectors after the partition leave room for the backup GPT at the end of the disk.
    Check(b, oldgen::GptDisk(b.paths.back(), (2048 + length + 2048) * 512, {{2048, length}}, "af01"));
    std::vector<Piece> pieces = {
        {2048 * 512, data[i]},
        {header * 512, oldgen::AppleHeader(sets[i], ids[i], data[i].size(), plists[i])}};
    // An empty outerPlist means a set that is not nested, and no second header is written.
    if (!outerPlist.empty())
      pieces.push_back({(header - 32) * 512, oldgen::AppleHeader("OUTER-SET", ids[i], 0, outerPlist)});
    Check(b, oldgen::Patch(b.paths.back(), pieces));
  }
  b.order = Upto(int(data.size()));
  return b;
}
inline Built AppleStripe(const std::string& dir, const Bytes& src) {
  const stripe::Layout l = Lay(rt0, rboNone, 2, 32768, src);
  // The chunk size is written in decimal here and as 0x8000 in the other Apple sets; both are
  // 32768, so the detection has to read either notation.
  const std::string p = oldgen::ApplePlist("Card", "Stripe", "32768", {"MEMBER-A", "MEMBER-B"});
  Built b = AppleSet(dir, l.members, {"MEMBER-A", "MEMBER-B"}, {"SET-1", "SET-1"}, {p, p}, "");
  b.volumes = {{"Card", rt0, rboNone, 32768, 2, false}};
  return b;
}
inline Built AppleConcat(const std::string& dir, const Bytes& src) {
  const size_t half = src.size() / 2;
  const std::string p = oldgen::ApplePlist("Card", "Concat", "0x8000", {"MEMBER-A", "MEMBER-B"});
  // The halves are consecutive parts of the source, not stripes. With an odd size the second
  // member is one byte longer.
  Built b = AppleSet(dir, {Bytes(src.begin(), src.begin() + long(half)), Bytes(src.begin() + long(half), src.end())},
                     {"MEMBER-A", "MEMBER-B"}, {"SET-2", "SET-2"}, {p, p}, "");
  b.volumes = {{"Card", rtJbod, rboNone, 32768, 2, false}};
  return b;
}
inline Built AppleMirrorOfStripes(const std::string& dir, const Bytes& src) {
  const stripe::Layout l = Lay(rt0, rboNone, 2, 32768, src);
  const std::string one = oldgen::ApplePlist("Inner1", "Stripe", "0x8000", {"A", "B"});
  const std::string two = oldgen::ApplePlist("Inner2", "Stripe", "0x8000", {"C", "D"});
  // The outer mirror names the two inner sets as its members, so these ids must match the set
  // names given to AppleSet below. Both inner sets get the same two stripe columns, which makes
  // either of them a complete copy.
  const std::string outer = oldgen::ApplePlist("Card", "Mirror", "", {"INNER-1", "INNER-2"});
  Built b = AppleSet(dir, {l.members[0], l.members[1], l.members[0], l.members[1]}, {"A", "B", "C", "D"},
                     {"INNER-1", "INNER-1", "INNER-2", "INNER-2"}, {one, one, two, two}, outer);
  b.volumes = {{"Card", rt01, rboNone, 32768, 2, true}};
  return b;
}

// Areca: four members, a RAID 5 volume from the first place and a RAID 0
// volume after it, both holding the photo volume.
inline Built ArecaTwoVolumes(const std::string& dir, const Bytes& src) {
  const stripe::Layout p = Lay(rt5, rboLeftSynchronous, 4, kUnit, src);
  const stripe::Layout s = Lay(rt0, rboNone, 4, kUnit, src);
  // First start unit that clears the RAID 5 area: a member area of 2.5 units gives 3. Rounding
  // down would let the RAID 0 data overwrite the end of the parity volume.
  const uint32_t second = uint32_t(stripe::CeilDiv(p.memberSize, oldgen::kArecaStartUnit));
  // The same volume table goes on all four members. A volume's start is stored in units of
  // kArecaStartUnit and its stripe in sectors; the byte position used for writing adds kArecaBias,
  // as it does for the first volume at start 0.
  const Bytes volumes = oldgen::ArecaVolumes(
      {{0, {"Parity", 3, uint32_t(p.logicalSize / 512), 0, uint16_t(kUnit / 512)}},
       {1, {"Stripe", 0, uint32_t(s.logicalSize / 512), second, uint16_t(kUnit / 512)}}});
  Built b;
  for (int i = 0; i < 4; ++i) {
    const int64_t stripeAt = int64_t(second) * oldgen::kArecaStartUnit + oldgen::kArecaBias;
    b.paths.push_back(PathOf(dir, i));
    // The member index in the head is the one metadata field that differs between the images. The
    // file runs 1 MiB past the RAID 0 data.
    Check(b, oldgen::WriteImage(b.paths.back(), stripeAt + s.memberSize + (1 << 20),
                                   {{0, oldgen::ArecaHead(4, 0x51, uint16_t(i), "Raid Set # 000")},
                                    {1024, volumes},
                                    {oldgen::kArecaBias, p.members[size_t(i)]},
                                    {stripeAt, s.members[size_t(i)]}}));
  }
  b.volumes = {{"Parity", rt5, rboLeftSynchronous, int32_t(kUnit), 4, true},
               {"Stripe", rt0, rboNone, int32_t(kUnit), 4, false}};
  b.order = Upto(4);
  return b;
}

// Vinum: every drive holds the same configuration; subdisks from sector 265
// of their drive, one column each (a copy each, all at plex offset 0, in a
// mirror). gpt: the drives are a505 partitions.
inline Built VinumPlex(const std::string& dir, const stripe::Layout& l, const std::string& org, bool gpt) {
  // Matches the bare word only. Any other organisation, such as "striped 128s", gets its columns
  // at rising plex offsets.
  const bool mirror = org == "mirror";
  const int n = int(l.members.size());
  // Built once, before the loop over the drives, since it has to describe all subdisks. The drive
  // names vd0, vd1 and so on must match those passed to VinumPieces, and the 265s must equal
  // kVinumData, where the member data is put.
  std::string config = "volume photos\nplex name photos.p0 org " + org + " vol photos\n";
  for (int i = 0; i < n; ++i)
    config += "sd name photos.p0.s" + std::to_string(i) + " drive vd" + std::to_string(i) + " len " +
              std::to_string(l.memberSize / 512) + "s driveoffset 265s plex photos.p0 plexoffset " +
              std::to_string(mirror ? 0 : i * kUnit / 512) + "s\n";
  Built b;
  for (int i = 0; i < n; ++i) {
    const int64_t start = gpt ? 2048 : 0;
    const int64_t length = oldgen::kVinumData + l.memberSize / 512 + 64;
    std::vector<Piece> pieces = oldgen::VinumPieces("vd" + std::to_string(i), config);
    pieces.push_back({oldgen::kVinumData * 512, l.members[size_t(i)]});
    // Pieces are laid out relative to the start of the drive. On a GPT disk the drive begins at
    // sector 2048, so each one moves up by 1 MiB; without GPT the shift is 0.
    for (Piece& p : pieces) p.at += start * 512;
    b.paths.push_back(PathOf(dir, i));
    if (gpt) {
      Check(b, oldgen::GptDisk(b.paths.back(), (start + length + 2048) * 512, {{start, length}}, "a505"));
      Check(b, oldgen::Patch(b.paths.back(), pieces));
    } else {
      Check(b, oldgen::WriteImage(b.paths.back(), length * 512, pieces));
    }
  }
  b.order = Upto(n);
  return b;
}
inline Built VinumStriped(const std::string& dir, const Bytes& src) {
  Built b = VinumPlex(dir, Lay(rt0, rboNone, 3, kUnit, src), "striped 128s", false);
  b.volumes = {{"photos", rt0, rboNone, int32_t(kUnit), 3, false}};
  return b;
}
inline Built VinumRaid5Gpt(const std::string& dir, const Bytes& src) {
  Built b = VinumPlex(dir, Lay(rt5, rboLeftAsynchronous, 4, kUnit, src), "raid5 128s", true);
  b.volumes = {{"photos", rt5, rboLeftAsynchronous, int32_t(kUnit), 4, true}};
  return b;
}
inline Built VinumStripedGpt(const std::string& dir, const Bytes& src) {
  // Uses the short form "s" of the organisation, as VinumRaid5 uses "r5", so that both spellings
  // of each are covered.
  Built b = VinumPlex(dir, Lay(rt0, rboNone, 2, kUnit, src), "s 128s", true);
  b.volumes = {{"photos", rt0, rboNone, int32_t(kUnit), 2, false}};
  return b;
}
// Four copies at one plex offset are one mirror of four, not a RAID 10.
inline Built VinumMirror4(const std::string& dir, const Bytes& src) {
  Built b = VinumPlex(dir, Lay(rt1, rboNone, 4, kUnit, src), "mirror", false);
  b.volumes = {{"photos", rt1, rboNone, 0, 4, true}};
  return b;
}
inline Built VinumRaid5(const std::string& dir, const Bytes& src) {
  Built b = VinumPlex(dir, Lay(rt5, rboLeftAsynchronous, 3, kUnit, src), "r5 128s", false);
  b.volumes = {{"photos", rt5, rboLeftAsynchronous, int32_t(kUnit), 3, true}};
  return b;
}

// The manufacturer in a row is the one the detection must name for that set.
inline const Case kCases[] = {
    {"adaptec_stripe", rmAdaptec, AdaptecStripe},
    {"dawicontrol_stripe", rmDawicontrol, DawiStripe},
    {"dawicontrol_parity", rmDawicontrol, DawiParity},
    {"dawicontrol_mirror_of_stripes", rmDawicontrol, DawiMirrorOfStripes},
    {"apple_stripe", rmApple, AppleStripe},
    {"apple_concat", rmApple, AppleConcat},
    {"apple_mirror_of_stripes", rmApple, AppleMirrorOfStripes},
    {"areca_two_volumes", rmAreca, ArecaTwoVolumes},
    {"vinum_striped", rmVinum, VinumStriped},
    {"vinum_raid5", rmVinum, VinumRaid5},
    {"vinum_mirror4", rmVinum, VinumMirror4},
    {"vinum_striped_gpt", rmVinum, VinumStripedGpt},
    {"vinum_raid5_gpt", rmVinum, VinumRaid5Gpt},
};

}  // namespace oldsets
