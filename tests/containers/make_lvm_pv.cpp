// make_lvm_pv OUT: writes an LVM2 physical volume of 8 MiB holding volume
// group vg0 with one linear logical volume "photos" of 5 extents, its text
// wrapped round the end of the metadata area.
// make_lvm_pv --group SOURCE OUTDIR: writes pv0.img .. pv3.img of volume
// group vgscan whose volumes each hold the image SOURCE: linear "photos",
// 2-stripe "striped", raid5_ls "parity" and the thin volumes "thin1" and
// "thin2" of a pool whose metadata thin_restore writes.
// The scan harness's checks of --detect use them.
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/containers/lvm_group_gen.h"
#include "tests/containers/lvm_thin_fixture.h"

namespace {

bool Write(const std::string& path, const lvmgen::Bytes& img) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(img.data()), std::streamsize(img.size()));
  return bool(out);
}

int Group(const std::string& source, const std::string& dir) {
  const lvmgen::Bytes src = lvmthinfix::Load(source);
  if (src.empty() || src.size() % lvmthinfix::kBlock != 0) {
    std::fprintf(stderr, "make_lvm_pv: %s is empty or not whole 64 KiB blocks\n", source.c_str());
    return 1;
  }
  lvmgen::Group g("vgscan", 4, 50);
  g.Linear("photos", 3, src);
  lvmgen::StripedVolume(g, "striped", 2, src, 65536);
  lvmgen::RaidVolume(g, "parity", "raid5_ls", {rt5, rboLeftSynchronous, 4, 0, 65536, ""}, src);
  const lvmthinfix::Pool pool = lvmthinfix::Make(src, int64_t(src.size()), dir);
  lvmthinfix::AddTo(g, pool, 2, 1, int64_t(src.size()), int64_t(src.size()));
  std::remove((dir + "/map.xml").c_str());
  std::remove((dir + "/meta.img").c_str());
  const std::vector<lvmgen::Bytes> images = g.Images();
  for (size_t i = 0; i < images.size(); ++i)
    if (!Write(dir + "/pv" + std::to_string(i) + ".img", images[i])) return 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 4 && std::string(argv[1]) == "--group") return Group(argv[2], argv[3]);
    if (argc != 2) {
      std::fprintf(stderr, "usage: make_lvm_pv OUT | make_lvm_pv --group SOURCE OUTDIR\n");
      return 2;
    }
    lvmgen::Pv p;
    p.text = lvmgen::Metadata("vg0", "VgId-aaaa", "PvId-bbbb", lvmgen::LinearVolume("photos", 5));
    p.textAt = p.mdaSize - 300;
    return Write(argv[1], lvmgen::Make(p)) ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_lvm_pv: %s\n", e.what());
    return 1;
  }
}
