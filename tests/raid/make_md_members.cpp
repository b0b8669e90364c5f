// make_md_members [--level 1|5|6] [--events N] [--faulty ROLE] [--only ROLE]
//                 [--chunk BYTES] VERSION SOURCE OUTDIR [DISKS]
// stripes SOURCE into the DISKS (3 to 16, 2 for a mirror too; default 4) members of a Linux md
// set (RAID 5 by default; RAID 5 and 6 left-symmetric, 64 KiB chunks unless
// --chunk says otherwise: a member of the set before a reshape) and
// writes each as OUTDIR/memberN.img with its superblock of VERSION (0.90,
// 1.0, 1.1, 1.2). --events sets the superblocks' update count (1 by
// default), --faulty marks a role faulty in every superblock written (as the
// kernel does once that disk failed) and --only writes one role's member:
// a member of an older state is the same command on the older volume with a
// lower count. The scan harness's checks and the recovery scoreboard use it.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/raid/md_superblock.h"
#include "tests/raid/raid_stripe.h"

namespace {

// Writes IMG to PATH leaving holes where whole 4 KiB blocks are zero: a
// card image is mostly free space, and the checks write sets of members
// dozens of times, which on a loaded machine took most of their time.
bool WriteSparse(const std::string& path, const mdgen::Bytes& img) {
  constexpr size_t kBlock = 4096;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::ftruncate(fd, static_cast<off_t>(img.size())) == 0;
  for (size_t at = 0; ok && at < img.size();) {
    const size_t n = std::min(kBlock, img.size() - at);
    const bool zero = std::all_of(img.begin() + std::ptrdiff_t(at), img.begin() + std::ptrdiff_t(at + n),
                                  [](uint8_t b) { return b == 0; });
    if (zero) {
      at += n;
      continue;
    }
    // A run of blocks with data goes out in one write.
    size_t end = at + n;
    while (end < img.size()) {
      const size_t m = std::min(kBlock, img.size() - end);
      if (std::all_of(img.begin() + std::ptrdiff_t(end), img.begin() + std::ptrdiff_t(end + m),
                      [](uint8_t b) { return b == 0; }))
        break;
      end += m;
    }
    for (size_t done = at; ok && done < end;) {
      const ssize_t got = ::pwrite(fd, img.data() + done, end - done, static_cast<off_t>(done));
      if (got < 0 && errno == EINTR) continue;
      ok = got > 0;
      if (ok) done += size_t(got);
    }
    at = end;
  }
  return ::close(fd) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  int level = 5, faulty = -1, only = -1, chunk = 65536;
  uint64_t events = 1;
  int a = 1;
  for (; a + 1 < argc && std::strncmp(argv[a], "--", 2) == 0; a += 2) {
    const std::string opt = argv[a];
    if (opt == "--level") level = std::atoi(argv[a + 1]);
    else if (opt == "--events") events = std::strtoull(argv[a + 1], nullptr, 10);
    else if (opt == "--faulty") faulty = std::atoi(argv[a + 1]);
    else if (opt == "--only") only = std::atoi(argv[a + 1]);
    else if (opt == "--chunk") chunk = std::atoi(argv[a + 1]);
    else return 2;
  }
  const int rest = argc - a;
  const int disks = rest == 4 ? std::atoi(argv[a + 3]) : 4;
  if ((rest != 3 && rest != 4) || disks < (level == 1 ? 2 : 3) || disks > 16 || (level != 1 && level != 5 && level != 6) ||
      events == 0 || chunk < 4096 || chunk > (1 << 24) || (chunk & (chunk - 1)) != 0) {
    std::fprintf(stderr,
                 "usage: make_md_members [--level 1|5|6] [--events N] [--faulty ROLE] [--only ROLE] [--chunk BYTES] "
                 "VERSION SOURCE OUTDIR [DISKS]\n");
    return 2;
  }
  const std::string version = argv[a];
  mdgen::Set s;
  if (version == "0.90") s.version = mdgen::Version::v090;
  else if (version == "1.0") s.version = mdgen::Version::v10;
  else if (version == "1.1") s.version = mdgen::Version::v11;
  else if (version == "1.2") s.version = mdgen::Version::v12;
  else return 2;
  // Read in one piece: a stream iterator's byte at a time cost more than
  // the striping itself.
  std::ifstream in(argv[a + 1], std::ios::binary | std::ios::ate);
  if (!in) return 1;
  stripe::Bytes src(static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0)));
  in.seekg(0);
  if (src.empty() || !in.read(reinterpret_cast<char*>(src.data()), std::streamsize(src.size()))) return 1;
  const stripe::Setup setup = level == 1   ? stripe::Setup{rt1, rboNone, disks, 0, chunk, "raid1"}
                              : level == 6 ? stripe::Setup{rt6, rboLeftSynchronousP_Q, disks, 0, chunk, "raid6"}
                                           : stripe::Setup{rt5, rboLeftSynchronous, disks, 0, chunk, "raid5"};
  const stripe::Layout l = stripe::Make(setup, src);
  s.level = level;
  s.layout = level == 1 ? 0 : 2;
  s.raidDisks = disks;
  s.chunkBytes = chunk;
  s.dataBytes = l.memberSize;
  std::vector<uint16_t> roles;
  if (faulty >= 0 && faulty < disks) {
    for (int i = 0; i < disks; ++i) roles.push_back(i == faulty ? 0xFFFE : uint16_t(i));
  }
  for (int i = 0; i < disks; ++i) {
    if (only >= 0 && i != only) continue;
    const mdgen::Bytes img = mdgen::MemberImage(s, {i, i, roles, events}, l.members[size_t(i)]);
    if (!WriteSparse(std::string(argv[a + 2]) + "/member" + std::to_string(i) + ".img", img)) return 1;
  }
  return 0;
}
