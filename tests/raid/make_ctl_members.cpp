// make_ctl_members SOURCE OUTDIR: lays SOURCE out as one set of each
// controller metadata kind, with 64 KiB stripes on sparse members of
// 200,000 sectors: OUTDIR/ddf5_{0,1,2}.img (big-endian DDF, RAID 5 left
// symmetric), intel0_{0,1}.img (Intel RAID 0; member k has the serial
// QMINTEL000k), hp5_{0,1,2}.img (HP RAID 5), promise0_{0,1}.img (Promise
// RAID 0) and 3ware5_{0,1,2}.img (3Ware RAID 5). The scan harness's listing
// check uses it.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/raid/ctl_gen.h"
#include "tests/raid/raid_stripe.h"

namespace {

// Every member image has this size, 102,400,000 bytes, whatever the source; the striped data and
// the controller's metadata must both fit in it.
constexpr int64_t kSectors = 200000;
constexpr int kUnit = 65536;

// The suffix is the member's index, giving ddf5_0.img and so on. The first failed write ends the
// set and leaves the files already written.
bool WriteAll(const std::string& dir, const std::string& name, std::vector<ctlgen::Image>& images) {
  for (size_t i = 0; i < images.size(); ++i)
    if (!ctlgen::Write(dir + "/" + name + "_" + std::to_string(i) + ".img", images[i])) return false;
  return true;
}

// Puts each member's striped data at the start of an image. Callers add the metadata to the same
// images before WriteAll, so l must be the layout that metadata describes.
std::vector<ctlgen::Image> Members(const stripe::Layout& l) {
  std::vector<ctlgen::Image> out(l.members.size());
  for (size_t i = 0; i < out.size(); ++i) {
    out[i].sectors = kSectors;
    out[i].At(0, l.members[i]);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_ctl_members SOURCE OUTDIR\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const stripe::Bytes src((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A source that cannot be opened also reads as empty, so this covers both.
  if (src.empty()) return 1;
  const std::string dir = argv[2];

  {  // DDF
    const stripe::Layout l = stripe::Make({rt5, rboLeftSynchronous, 3, 0, kUnit, "ddf"}, src);
    std::vector<ctlgen::Image> ims = Members(l);
    ctlgen::ddf::Group g;
    g.vds.push_back({ctlgen::ddf::Guid(5), "Photos", false});
    ctlgen::ddf::Config c;
    // Must be the guid given to the entry in g.vds, which ties this configuration to the name
    // Photos.
    c.guid = ctlgen::ddf::Guid(5);
    c.level = 5;
    // Goes with rboLeftSynchronous in the Setup above; the two have to change together.
    c.qualifier = 3;
    c.count = 3;
    // 2^7 = 128 sectors of 512 bytes, the 64 KiB of kUnit.
    c.stripeExponent = 7;
    c.blocks = uint64_t(l.memberSize / 512);
    c.size = uint64_t(l.logicalSize / 512);
    g.refs = {0x5EED0001, 0x5EED0002, 0x5EED0003};
    // refs and starts run in member order; the zero starts match Members, which puts the data at
    // 0.
    c.refs = g.refs;
    c.starts = {0, 0, 0};
    g.configs.push_back(c);
    for (size_t i = 0; i < ims.size(); ++i) ctlgen::ddf::Metadata(g, i, ims[i]);
    if (!WriteAll(dir, "ddf5", ims)) return 1;
  }
  {  // Intel
    const stripe::Layout l = stripe::Make({rt0, rboNone, 2, 0, kUnit, "intel"}, src);
    std::vector<ctlgen::Image> ims = Members(l);
    ctlgen::imsm::Set s;
    s.name = "Photos";
    s.level = 0;
    s.serials = {"QMINTEL0000", "QMINTEL0001"};
    s.perMember = uint64_t(l.memberSize / 512);
    s.size = uint64_t(l.logicalSize / 512);
    // Here the stripe is a plain count of sectors, 128, not an exponent as in the DDF set.
    s.stripe = kUnit / 512;
    for (size_t i = 0; i < ims.size(); ++i) ctlgen::imsm::Metadata(s, i, ims[i]);
    if (!WriteAll(dir, "intel0", ims)) return 1;
  }
  {  // HP: parity kept 16 rows on each member
    const stripe::Layout l = ctlgen::HeldParity(src, 3, kUnit, 16);
    std::vector<ctlgen::Image> ims = Members(l);
    ctlgen::hp::LogicalDrive ld;
    ld.id = 0x600508B1001C0005ull;
    ld.level = 3;
    ld.parityGroups = 1;
    ld.slots = {4, 5, 6};
    ld.size = uint64_t(l.logicalSize / 512);
    ld.memberSize = uint64_t(l.memberSize / 512);
    // Member i is in slot 4 + i, which has to agree with ld.slots.
    for (size_t i = 0; i < ims.size(); ++i) ctlgen::hp::Metadata(uint8_t(4 + i), {ld}, i == 2, ims[i]);
    if (!WriteAll(dir, "hp5", ims)) return 1;
  }
  {  // Promise
    const stripe::Layout l = stripe::Make({rt0, rboNone, 2, 0, kUnit, "promise"}, src);
    std::vector<ctlgen::Image> ims = Members(l);
    for (size_t i = 0; i < ims.size(); ++i) ctlgen::promise::Metadata("Photos", uint8_t(i), 7, 0, 2, 2, ims[i]);
    if (!WriteAll(dir, "promise0", ims)) return 1;
  }
  {  // 3Ware
    // Parity rotates right-asynchronously here, unlike in the DDF set, so the two RAID 5 sets
    // cannot share one layout.
    const stripe::Layout l = stripe::Make({rt5, rboRightAsynchronous, 3, 0, kUnit, "3ware"}, src);
    std::vector<ctlgen::Image> ims = Members(l);
    ctlgen::threeware::Unit u;
    u.level = 5;
    u.perGroup = 3;
    u.serial = "3WPHOTOS";  // no name: the serial names the unit
    u.positions = {0, 1, 2};
    u.memberSectors = uint64_t(l.memberSize / 512);
    for (size_t i = 0; i < ims.size(); ++i) ctlgen::threeware::Metadata(u, uint8_t(i), i == 1, ims[i]);
    if (!WriteAll(dir, "3ware5", ims)) return 1;
  }
  return 0;
}
