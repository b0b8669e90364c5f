// make_wss_members SOURCE OUTDIR: lays SOURCE out as a three-column parity
// Storage Spaces virtual disk (one row of 256 MiB slabs, 256 KiB stripes)
// over three GPT disks with one Storage Spaces partition each, written as
// OUTDIR/member0.img .. member2.img (sparse) with the pool database on every
// member. The scan harness's listing check uses it.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/containers/wss_gen.h"
#include "tests/raid/raid_stripe.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_wss_members SOURCE OUTDIR\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const stripe::Bytes src((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (src.empty()) return 1;
  const stripe::Layout l = stripe::Make({rt5, rboLeftSynchronous, 3, 0, 262144, "wss"}, src);
  using namespace wssgen;
  const Bytes pool = Guid(0xa1a2a3a4, 0xb1b2b3b4, 0xc1c2c3c4, 0xd1d2d3d4);
  std::vector<Bytes> entries = {PoolEntry(4, pool, "Pool", 9)};
  for (uint32_t i = 0; i < 3; ++i) entries.push_back(DiskEntry(2, i + 1, Guid(0x5eed1100 + i, 0x12345678, 0x9abcdef0, 0x0fedcba9), "Disk"));
  VDisk v;
  v.guid = Guid(0x76543210, 0xfedcba98, 0x13579bdf, 0x2468ace0);
  v.version = 11;
  v.resiliency = 3;
  v.columns = 3;
  v.size = 64 << 20;
  entries.push_back(VDiskEntry(v));
  for (uint32_t i = 0; i < 3; ++i) entries.push_back(SlabEntry(2, {1, 0, i, i + 1, 0}));
  for (uint32_t i = 0; i < 3; ++i) {
    Member m;
    m.poolGuid = pool;
    m.memberGuid = Guid(0x5eed1100 + i, 0x12345678, 0x9abcdef0, 0x0fedcba9);
    m.records = Records(entries);
    m.partitionBytes = 3 * kSlab;
    m.data.push_back({2 * kSlab, l.members[i]});
    if (!WriteImage(std::string(argv[2]) + "/member" + std::to_string(i) + ".img", m)) return 1;
  }
  return 0;
}
